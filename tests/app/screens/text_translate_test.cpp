/*
 * Drives the translation screen with fake jobs: each translation request lands in a list together
 * with its sender and cancel token, so a test decides when and how the job answers. A test sets
 * the screen's public fields, calls update with an explicit time, sends an answer through the
 * stored sender and calls update again to have it received. The Env built by the fixture leads
 * toasts, notices and the saved script back into fixture fields, where the tests read them. An
 * answer takes effect at an update, so the order send, update, expect matters throughout. Some
 * tests also draw headless ImGui frames, and the save tests write real files and read them back.
 */
#include "app/screens/text_translate.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <imgui.h>

#include "app/ui/headless.hpp"
#include "core/base/atomic_write.hpp"
#include "core/document/io.hpp"

namespace ovisto::desktop::screens::text_translate {
namespace {

using namespace std::chrono_literals;
using Done = JobEvent<Translated>::Done;

// One captured request: its arguments, the sending end of its channel and a copy of the token
// given to the screen. Copies of a token share their state, which is how a test sees that the
// screen cancelled the job.
struct Started {
    std::string text, source, target;
    Mode mode;
    JobSender<Translated> tx;
    CancelToken token;
};

struct Fixture : ::testing::Test {
    // The process id keeps parallel runs apart. The folder is emptied first because an earlier run
    // that was killed may have left files under the same id, and the history test needs to start
    // without a history file.
    Fixture() : dir(std::filesystem::temp_directory_path() / ("tt_test_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~Fixture() override { std::filesystem::remove_all(dir); }

    // The lambdas capture the fixture, so a screen built from these jobs must not run them after
    // the fixture is gone. The dialog and save jobs are left unset; tests that need them add their
    // own.
    TranslateJobs jobs() {
        TranslateJobs j;
        j.translate = [this](std::string text, std::string source, std::string target, Mode mode) {
            auto [tx, rx] = job_channel<Translated>();
            CancelToken token;
            // The sender is moved into the list and stays open there, so the job counts as running
            // until the test answers it. The token is copied here and once more into the returned
            // handle.
            started.push_back({text, source, target, mode, std::move(tx), token});
            return JobHandle<Translated>(std::move(rx), token);
        };
        j.languages = [] {
            auto [tx, rx] = job_channel<std::vector<widgets::Language>>();
            // The answer is sent before the handle is returned, so the list is already waiting in
            // the channel when the screen first looks.
            tx.send({JobEvent<std::vector<widgets::Language>>::Done{std::vector<widgets::Language>{
                {"uzn_Latn", "Uzbek"}, {"ru", "Russian"}, {"en", "English"}}}});
            return JobHandle<std::vector<widgets::Language>>(std::move(rx), CancelToken{});
        };
        j.model_missing = [this] { ++prompts; };
        return j;
    }
    // The values are given by position and several neighbours look alike: two language codes, and
    // three callbacks that each take one string_view. A change of order in Env has to be repeated
    // here with care.
    Env env() {
        return Env{i18n,
                   dir,
                   "uzn_Latn",
                   "en",
                   [](const JobError& e) { return "failed: " + e.text; },
                   [this](std::string_view t) { toasts.emplace_back(t); },
                   result_case,
                   [this](std::string_view c) { result_case = std::string(c); },
                   [this](std::string_view key) { notices.emplace_back(key); }};
    }

    I18n i18n{"en"};
    std::filesystem::path dir;
    std::vector<Started> started;
    std::vector<std::string> toasts;
    std::vector<std::string> notices;
    // Stands for the stored setting: the screen writes it through the callback in env(), and a
    // test reads it back here.
    std::string result_case = "latin";
    int prompts = 0;
};

TEST_F(Fixture, TranslatesAfterThePauseOnceAndCancelsTheEarlierJob) {
    TextTranslateScreen s(jobs());
    const Env e = env();
    s.target = "en";
    // The one real clock reading in this test. Later times are offsets from it passed to update,
    // so the pause is tested to the millisecond without sleeping.
    const auto t0 = Clock::now();
    s.input = "salom";
    s.edited_at = t0;
    // The pause lasts 800 ms and its last moment counts: at 799 ms nothing may start, at 800 ms
    // the request must be out.
    s.update(e, t0 + 799ms, false);
    EXPECT_TRUE(started.empty());
    s.update(e, t0 + 800ms, false);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].text, "salom");
    EXPECT_EQ(started[0].source, "auto");
    EXPECT_EQ(started[0].target, "en");
    s.update(e, t0 + 2s, false);  // the same text is not asked again
    EXPECT_EQ(started.size(), 1u);

    // A new edit starts a new job and cancels the running one; its late answer is never read.
    s.input = "salom dunyo";
    s.edited_at = t0 + 3s;
    s.update(e, t0 + 4s, false);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE(started[0].token.is_cancelled());
    EXPECT_FALSE(started[1].token.is_cancelled());
    // The second job stays silent, so an output after this update could come only from the
    // replaced job's channel.
    started[0].tx.send({Done{Translated{"hello", hybrid::Source{}}}});
    s.update(e, t0 + 4s, false);
    EXPECT_TRUE(s.output.empty());

    // Ctrl+Return repeats an unchanged text at once.
    s.update(e, t0 + 4s, true);
    EXPECT_EQ(started.size(), 3u);
    EXPECT_TRUE(started[1].token.is_cancelled());

    // Blank, over-long, or an incomplete pair: nothing starts by itself.
    struct Case {
        // The blank case includes U+3000, a space of three bytes in UTF-8, so a check for ASCII
        // blanks alone would not pass. The long case is exactly one character over the limit. The
        // last two have equal codes and no target.
        std::string input, source, target;
    } quiet[] = {{" \n\u3000", "auto", "en"},
                 {std::string(kAutoMaxChars + 1, 'a'), "auto", "en"},
                 {"text", "en", "en"},
                 {"text", "auto", ""}};
    for (const auto& c : quiet) {
        TextTranslateScreen q(jobs());
        q.input = c.input;
        q.source = c.source;
        q.target = c.target;
        // The edit is a full second old at the update below, so the pause is over and only the
        // text or the pair can hold the request back.
        q.edited_at = t0;
        // The list still holds the requests made earlier in this test, so each case compares with
        // the count just before it instead of with zero.
        const auto before = started.size();
        q.update(e, t0 + 1s, false);
        EXPECT_EQ(started.size(), before) << c.source << "->" << c.target;
    }
    // Ctrl+Return has no length limit.
    TextTranslateScreen big(jobs());
    big.target = "en";
    // ASCII letters take one byte each, so the byte size checked below equals the number of
    // characters.
    big.input = std::string(kAutoMaxChars + 1, 'a');
    // No edit time is set here: an explicit request does not depend on the pause.
    big.update(e, t0, true);
    EXPECT_EQ(started.back().text.size(), kAutoMaxChars + 1);
}

TEST_F(Fixture, HistoryRecordsAcceptedResultsOnly) {
    TextTranslateScreen s(jobs());
    const Env e = env();
    s.target = "en";
    s.input = "kitob";
    s.update(e, Clock::now(), true);
    ASSERT_EQ(started.size(), 1u);
    // A failure: error shown, no entry, no automatic retry of the same text.
    started[0].tx.send({Done{std::unexpected(JobError::failed("server down"))}});
    s.update(e, Clock::now(), false);
    EXPECT_EQ(s.error, "failed: server down");
    EXPECT_FALSE(s.request);
    // Either state is fine after a failure: a history that was not loaded yet, or one that is
    // loaded and empty.
    EXPECT_TRUE(!s.history || s.history->entries.empty());
    EXPECT_FALSE(std::filesystem::exists(history::history_file(dir)));
    // Dates the edit past the pause, so the automatic path would be due. It must stay quiet
    // because this text was already asked, even though it failed.
    s.edited_at = Clock::now() - 1s;
    s.update(e, Clock::now(), false);
    EXPECT_EQ(started.size(), 1u);

    // A result for a text the user changed meanwhile is dropped.
    s.update(e, Clock::now(), true);
    ASSERT_EQ(started.size(), 2u);
    // Changed while the job for "kitob" is still running, so the answer "book" no longer belongs
    // to the text on screen.
    s.input = "kitoblar";
    started[1].tx.send({Done{Translated{"book", hybrid::Source{}}}});
    // Without an edit time the new text does not start its own job in the same update, which keeps
    // the request count at two for the next step.
    s.edited_at.reset();
    s.update(e, Clock::now(), false);
    EXPECT_TRUE(s.output.empty());
    EXPECT_TRUE(!s.history || s.history->entries.empty());

    // An accepted result: output, source, an entry saved to the history file.
    s.update(e, Clock::now(), true);
    ASSERT_EQ(started.size(), 3u);
    EXPECT_FALSE(s.error);
    started[2].tx.send(
        {Done{Translated{"books", hybrid::Source{hybrid::Source::Kind::OfflineModel, "tiny"}}}});
    s.update(e, Clock::now(), false);
    EXPECT_EQ(s.output, "books");
    ASSERT_TRUE(s.source_used);
    EXPECT_EQ(s.source_used->model, "tiny");
    // Loaded afresh from disk, not taken from the screen's memory. The single entry also proves
    // that the failed request and the dropped answer left nothing behind.
    const auto loaded = history::History::load(dir);
    ASSERT_EQ(loaded.entries.size(), 1u);
    EXPECT_EQ(loaded.entries[0].input, "kitoblar");
    EXPECT_EQ(loaded.entries[0].output, "books");
    // The entry keeps the pair as it was asked, so the source stays "auto".
    EXPECT_EQ(loaded.entries[0].direction, (history::Direction{history::Translate{"auto", "en"}}));
    EXPECT_TRUE(toasts.empty());
}

TEST_F(Fixture, MissingOfflineModelPromptsOnce) {
    TextTranslateScreen s(jobs());
    const Env e = env();
    s.target = "en";
    s.input = "a";
    // Both rounds ask explicitly, since the same text would not be sent twice by itself. Both fail
    // for want of the model, yet the prompt opens in the first round only.
    for (int i = 0; i < 2; ++i) {
        s.update(e, Clock::now(), true);
        JobError gap{JobError::Kind::Model, "", ModelGap::not_installed(), false, {}};
        started.back().tx.send({Done{std::unexpected(gap)}});
        s.update(e, Clock::now(), false);
    }
    EXPECT_EQ(prompts, 1);
    // The second failure brings no prompt, but its error still has to be on the screen.
    EXPECT_TRUE(s.error);
}

TEST_F(Fixture, HandedTextTranslatesAtOnceAndFramesDraw) {
    TextTranslateScreen s(jobs());
    const Env e = env();
    // No edit time, target or language list has been set by the test, so the frames below must
    // supply what the request needs.
    s.apply_intent(Intent::with_text("matn"));
    ui::Headless ui;
    // Several frames, because the language list has to be received before a default target can be
    // filled in, and a request needs a target.
    for (int i = 0; i < 3; ++i) {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 700));
            ImGui::Begin("screen");
            s.update(e, Clock::now(), false);
            s.draw(e, Clock::now(), false);
            ImGui::End();
        });
    }
    EXPECT_EQ(s.target, "en");  // the default target once the list is there
    ASSERT_GE(started.size(), 1u);
    EXPECT_EQ(started[0].text, "matn");
    // The later frames see the same text again and must not repeat the request.
    EXPECT_EQ(started.size(), 1u);

    // Transliterate mode fills the script variants and converts at once on the pair change.
    s.mode = Mode::Transliterate;
    // These codes belong to the Translate mode and have no meaning as script variants, so the
    // screen has to replace both before it can convert.
    s.source = "auto";
    s.target = "en";
    ui.frames(2, [&] {
        ImGui::Begin("screen");
        s.update(e, Clock::now(), false);
        s.draw(e, Clock::now(), false);
        ImGui::End();
    });
    EXPECT_EQ(s.source, "uz_latin");
    EXPECT_EQ(s.target, "uz_cyrillic");
    // The text is still "matn": a change of mode and pair is enough to make an already answered or
    // running text due again.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].mode, Mode::Transliterate);
}

TEST_F(Fixture, ScriptChoiceRetranslatesAndHistoryEntriesComeBack) {
    TextTranslateScreen s(jobs());
    const Env e = env();
    s.target = "uzn_Latn";
    s.source = "en";
    s.input = "book";
    const auto t0 = Clock::now();
    s.update(e, t0, true);
    ASSERT_EQ(started.size(), 1u);
    started[0].tx.send({Done{Translated{"kitob", hybrid::Source{}}}});
    s.update(e, t0, false);
    ASSERT_EQ(s.output, "kitob");

    // The chosen script is saved and the same text goes out again by itself.
    s.choose_script(e, translate::Script::Latin, t0);  // already Latin: nothing
    EXPECT_EQ(result_case, "latin");
    s.update(e, t0 + 1s, false);
    EXPECT_EQ(started.size(), 1u);
    // The next update runs at the very moment of the choice, so a request there shows that a
    // script change does not wait for the pause.
    s.choose_script(e, translate::Script::Cyrillic, t0 + 1s);
    // The stored word is compared letter by letter, and it is "cyrill", not "cyrillic".
    EXPECT_EQ(result_case, "cyrill");
    s.update(e, t0 + 1s, false);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].text, "book");

    // A history entry replaces the screen's text and ends the running job.
    history::HistoryEntry entry{
        translate::Transliteration{translate::ScriptLanguage::Uzbek, translate::Script::Cyrillic}, "китоб",
        "kitob", 1};
    // Set so that the test can see it cleared: the entry's text did not come from this document.
    s.document = dir / "a.txt";
    s.apply_history(entry);
    // The job started by the script choice was never answered, so it is still running when the
    // entry arrives.
    EXPECT_TRUE(started[1].token.is_cancelled());
    EXPECT_FALSE(s.request);
    EXPECT_EQ(s.mode, Mode::Transliterate);
    // The entry stores one script, the one converted from. Cyrillic therefore becomes the source
    // variant and Latin, the other script, the target.
    EXPECT_EQ(s.source, "uz_cyrillic");
    EXPECT_EQ(s.target, "uz_latin");
    EXPECT_EQ(s.input, "китоб");
    EXPECT_EQ(s.output, "kitob");
    EXPECT_FALSE(s.document);
    s.update(e, t0 + 5s, false);  // the shown entry is not translated again
    EXPECT_EQ(started.size(), 2u);
}

TEST(TextTranslateHelpers, SwapPreviewTitles) {
    std::string a = "auto", b = "ru";
    // "auto" cannot be a target, so the third argument takes its place: ("auto", "ru") turns into
    // ("ru", "uzn_Latn").
    swap_languages(a, b, "uzn_Latn");
    EXPECT_EQ(a, "ru");
    EXPECT_EQ(b, "uzn_Latn");
    // Both codes are real now, so they simply change places and the substitute "x" must not
    // appear.
    swap_languages(a, b, "x");
    EXPECT_EQ(a, "uzn_Latn");
    EXPECT_EQ(b, "ru");

    // Runs of spaces, tabs and line breaks become one space, and the ends are trimmed.
    EXPECT_EQ(preview("  one\n\ttwo   three "), "one two three");
    const std::string long_text(100, 'x');
    EXPECT_EQ(preview(long_text), std::string(80, 'x') + "\u2026");
    std::string cyr;
    // Each letter takes two bytes, 162 in all. The limit counts characters: 80 letters and the
    // ellipsis make 81, while a cut at 80 bytes would leave only 40 letters.
    for (int i = 0; i < 81; ++i) cyr += "ж";
    EXPECT_EQ(char_count(preview(cyr)), 81u);

    const I18n i18n("en");
    // The list knows Russian alone, so "de" below falls back to its bare code. "auto" gets its
    // translated label as a source but stays as it is on the target side.
    const std::vector<widgets::Language> list = {{"ru", "Russian"}};
    EXPECT_EQ(direction_title(i18n, list, history::Translate{"auto", "ru"}),
              std::string(i18n.t("text_translate.auto")) + " \xEE\x81\xAC Russian");
    EXPECT_EQ(direction_title(i18n, list, history::Translate{"de", "auto"}), "de \xEE\x81\xAC auto");
    // The direction holds only the script converted from; the title works out the other one, so
    // Latin gives "Latin" and then "Cyrillic".
    EXPECT_EQ(direction_title(
                  i18n, list,
                  translate::Transliteration{translate::ScriptLanguage::Uzbek, translate::Script::Latin}),
              "Uzbek: Latin \xEE\x81\xAC Cyrillic");
}

// Emptying the input empties the result in both modes, and a job still running for the old
// text is cancelled.
TEST_F(Fixture, EmptyingTheInputClearsTheResult) {
    for (Mode m : {Mode::Transliterate, Mode::Translate}) {
        TextTranslateScreen s(jobs());
        const Env e = env();
        s.mode = m;
        // Each mode has its own set of codes, so the pair must be chosen to match the mode.
        s.source = m == Mode::Translate ? "uzn_Latn" : "uz_latin";
        s.target = m == Mode::Translate ? "en" : "uz_cyrillic";
        s.input = "salom";
        // Starts the job directly, without the pause, and the update after the answer receives it.
        s.start(e);
        started.back().tx.send({Done{Translated{"салом", hybrid::Source{}}}});
        s.update(e, Clock::now(), false);
        ASSERT_EQ(s.output, "салом");

        s.input.clear();
        // The edit is only just made, so the pause cannot be over at the next update. Clearing the
        // result does not wait for it.
        s.edited_at = Clock::now();
        s.update(e, Clock::now(), false);
        EXPECT_TRUE(s.output.empty());
        EXPECT_FALSE(s.error);

        s.input = "dunyo";
        s.start(e);
        // A copy is enough to watch the job, since the cancelled state is shared with the handle
        // the screen holds.
        const CancelToken running = started.back().token;
        // Blanks alone count as an empty text, so this must end the job in the same way as
        // clearing the field.
        s.input = "  ";
        s.edited_at = Clock::now();
        s.update(e, Clock::now(), false);
        EXPECT_TRUE(running.is_cancelled());
        EXPECT_FALSE(s.request);
        EXPECT_TRUE(s.output.empty());
    }
}

// A service that takes the request and never answers: the running translation ends from its
// button or from Escape, its late answer is never shown, nothing starts again by itself, and
// Translate (or Ctrl+Return) asks again.
TEST_F(Fixture, ARunningTranslationEndsFromItsCancelButtonOrEscape) {
    for (bool by_key : {false, true}) {
        SCOPED_TRACE(by_key ? "Escape" : "the button");
        // Requests of the first pass are dropped, so the indexes 0 and 1 below mean this pass's
        // own jobs.
        started.clear();
        TextTranslateScreen s(jobs());
        const Env e = env();
        s.source = "uzn_Latn";
        s.target = "en";
        s.input = "salom";
        // Planted before the start so that the test can tell whether an old answer is left on
        // screen after the cancel.
        s.output = "an answer to an earlier text";
        s.start(e);
        ASSERT_EQ(started.size(), 1u);
        ui::Headless ui;
        auto frame = [&] {
            ui.frame([&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1240, 640));
                ImGui::Begin("screen", nullptr, ImGuiWindowFlags_NoTitleBar);
                // The update runs before the drawing, so each frame shows the state after that
                // frame's answers and edits.
                s.update(e, Clock::now(), false);
                s.draw(e, Clock::now(), false);
                ImGui::End();
            });
        };
        frame();
        frame();
        // The place is the rectangle recorded while the button was drawn, so the frames above must
        // have run first. A missing entry means that no button was drawn.
        const auto place = ui.host.places.find("text_translate_cancel");
        ASSERT_NE(place, ui.host.places.end()) << "no cancel beside the running translation";
        const auto [left, top, right, bottom] = place->second;
        // The button must lie inside the window, or the click on its centre would miss it.
        EXPECT_LE(right, 1240.0f);
        EXPECT_LE(bottom, 640.0f);
        if (by_key)
            ui.press_key(ImGuiKey_Escape);
        else
            ui.click(ImVec2((left + right) / 2, (top + bottom) / 2));
        // The key or click is only queued above; it takes effect in the frames that follow.
        for (int i = 0; i < 3; ++i) frame();
        EXPECT_TRUE(started[0].token.is_cancelled());
        EXPECT_FALSE(s.request);
        EXPECT_TRUE(s.output.empty()) << "an old answer beside the cancelled text";
        EXPECT_FALSE(s.error) << "a cancel is no failure";

        started[0].tx.send({Done{Translated{"late", hybrid::Source{}}}});
        // Puts the edit exactly one pause back, so the text would be due at once. Only the rule
        // that a cancelled text is not sent again holds it.
        s.edited_at = Clock::now() - kAutoDelay;
        for (int i = 0; i < 3; ++i) frame();
        EXPECT_TRUE(s.output.empty());
        EXPECT_EQ(started.size(), 1u) << "the cancelled text was sent again by itself";
        EXPECT_TRUE(s.bar_fit.shown[1]) << "no Translate to ask again";

        // An explicit request lifts that hold and sends the same text as a new job.
        s.update(e, Clock::now(), true);
        ASSERT_EQ(started.size(), 2u);
        EXPECT_EQ(started[1].text, "salom");
    }
}

// Only text and Word files are offered, and the Word file is a real document.
TEST_F(Fixture, AFailureClearsTheOutputAndSwapStillMovesTheLastGoodResult) {
    TextTranslateScreen s(jobs());
    const Env e = env();
    s.source = "uzn_Latn";
    s.target = "en";
    s.input = "salom";
    s.start(e);
    started.back().tx.send({Done{Translated{"hello", hybrid::Source{}}}});
    s.update(e, Clock::now(), false);
    ASSERT_EQ(s.output, "hello");

    // Offline now: the old answer must not stand beside the error.
    s.input = "salom dunyo";
    // The output still shows "hello" at this point, which makes the check for an empty output
    // after the failure meaningful.
    s.start(e);
    started.back().tx.send({Done{std::unexpected(JobError{JobError::Kind::Offline, "down", {}, false, {}})}});
    s.update(e, Clock::now(), false);
    ASSERT_TRUE(s.error);
    // The message goes on to the next step: an offline model and where it comes from.
    EXPECT_NE(s.error->find(std::string(i18n.t("doc_screens.offline_translate_hint"))), std::string::npos) << *s.error;
    EXPECT_TRUE(s.output.empty());
    EXPECT_FALSE(s.source_used);

    // A service that answered with an error is no reason to go offline: no such hint then.
    s.input = "salom olam";
    s.start(e);
    // Both failures have the kind Offline. They differ in the last field, where
    // "net.service_error" marks a service that was reached and answered, so the kind alone must
    // not decide about the hint.
    started.back().tx.send(
        {Done{std::unexpected(JobError{JobError::Kind::Offline, "HTTP 503", {}, false, "net.service_error"})}});
    s.update(e, Clock::now(), false);
    ASSERT_TRUE(s.error);
    EXPECT_EQ(s.error->find(std::string(i18n.t("doc_screens.offline_translate_hint"))), std::string::npos) << *s.error;

    // Swap after the failure: the pair and the last good text, as after a success.
    s.swap(e, Clock::now());
    EXPECT_EQ(s.source, "en");
    EXPECT_EQ(s.target, "uzn_Latn");
    EXPECT_EQ(s.input, "hello");
    EXPECT_FALSE(s.error);
    EXPECT_TRUE(s.output.empty());

    // With nothing to move, only the codes change.
    TextTranslateScreen fresh(jobs());
    fresh.source = "ru";
    fresh.target = "en";
    fresh.input = "privet";
    // This screen has never had a result, so the user's own text has to survive the swap.
    fresh.swap(e, Clock::now());
    EXPECT_EQ(fresh.input, "privet");
    EXPECT_EQ(fresh.source, "en");
}

// The output bar at narrow and wide widths, in every interface language and with its
// widest contents (a failure with the retry button, the script choice, copy and save): the
// right group keeps its room, the left group keeps the retry before the history and puts the
// rest in "more", and nothing of one group lies over the other or past the pane.
TEST_F(Fixture, TheOutputBarsGroupsNeverMeet) {
    // The plain jobs have no save function. It is added so that the bar can carry its widest
    // contents; the test itself never calls it.
    TranslateJobs with_save = jobs();
    with_save.save_file = [](std::string, std::string) {
        auto [tx, rx] = job_channel<Chosen>();
        return JobHandle<Chosen>(std::move(rx), CancelToken{});
    };
    // A true flag demands that everything fits at that width. A false one demands nothing, so a
    // short language may still fit whole at 860.
    const struct {
        float width;
        bool whole;
    } cases[] = {{520, false}, {700, false}, {860, false}, {1240, true}, {1600, true}};
    for (i18n::Locale locale : i18n::kLocales) {
        // Set before the Env is built, so every text in this round comes from the same language.
        i18n.locale = locale;
        const Env e = env();
        for (const auto& c : cases) {
            for (bool failed : {true, false}) {
                SCOPED_TRACE(std::string(i18n::locale_code(locale)) + " at " + std::to_string(int(c.width)) +
                             (failed ? " after a failure" : " with a result"));
                TextTranslateScreen s(with_save);
                s.source = "en";
                s.target = "uzn_Latn";
                s.input = "a long enough text to translate";
                if (failed)
                    s.error = "The translation service could not be reached; the whole sentence says why at length.";
                else
                    s.output = "tarjima";
                ui::Headless ui;
                ui.frames(4, [&] {
                    ImGui::SetNextWindowPos(ImVec2(0, 0));
                    ImGui::SetNextWindowSize(ImVec2(c.width, 640));
                    ImGui::Begin("screen", nullptr, ImGuiWindowFlags_NoTitleBar);
                    // Only drawn, never updated, so no request starts and the fields set by hand
                    // above are exactly what the bar shows.
                    s.draw(e, Clock::now(), false);
                    ImGui::End();
                });
                const ui::BarFit& fit = s.bar_fit;
                const ui::BarExtent& at = s.bar_extent;
                if (c.whole) {
                    EXPECT_TRUE(fit.whole);
                }
                // Whatever left the bar must still be within reach through the "more" button.
                if (!fit.whole) {
                    EXPECT_TRUE(fit.more);
                }
                if (failed) {
                    EXPECT_TRUE(fit.shown[1]) << "the retry stays on the bar";
                }
                // Half a point of slack absorbs rounding in the layout.
                EXPECT_LE(at.left_end, at.right_start + 0.5f) << "the left group reaches into the right group";
                EXPECT_LE(at.right_end, at.row_end + 0.5f) << "the right group passes the pane";
                // Guards the two checks above: an empty right group, or extents that were never
                // filled in, would pass them without proving anything.
                EXPECT_GT(at.right_end, at.right_start);
            }
        }
    }
}

TEST_F(Fixture, OneChooserAtATimeAndItsOutcomes) {
    TranslateJobs j = jobs();
    int opened = 0, saves = 0;
    // The senders are made inside the jobs but needed later by the test. Opening the dialog again
    // replaces the stored sender, so it always belongs to the latest chooser.
    std::optional<JobSender<Chosen>> open_tx, save_tx;
    j.open_dialog = [&] {
        ++opened;
        auto [tx, rx] = job_channel<Chosen>();
        open_tx.emplace(std::move(tx));
        return JobHandle<Chosen>(std::move(rx), CancelToken{});
    };
    j.save_file = [&](std::string suggested, std::string text) {
        ++saves;
        EXPECT_EQ(suggested, "translation.txt");
        EXPECT_EQ(text, "hello");
        auto [tx, rx] = job_channel<Chosen>();
        save_tx.emplace(std::move(tx));
        return JobHandle<Chosen>(std::move(rx), CancelToken{});
    };
    TextTranslateScreen s(std::move(j));
    const Env e = env();
    // Opening and saving share one chooser slot. While the first dialog is unanswered, both the
    // second browse and the save must be ignored.
    s.browse();
    s.browse();  // a second click while the chooser is open
    s.output = "hello";
    s.save();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(saves, 0);
    // The chooser fails: an error in the interface language, not a silent cancel.
    open_tx->send({JobEvent<Chosen>::Done{Chosen{std::nullopt, "zenity exit status 255", std::nullopt}}});
    s.update(e, Clock::now(), false);
    // The slot is free again after a failure too; otherwise the save below would be ignored.
    EXPECT_FALSE(s.chooser);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], i18n.t("files.chooser_failed"));

    s.save();
    EXPECT_EQ(saves, 1);
    // A chosen path and no error means success. It is reported as a notice by key, while the
    // failure above came as a toast already put into words.
    save_tx->send({JobEvent<Chosen>::Done{Chosen{std::filesystem::path("/x/t.txt"), std::nullopt, std::nullopt}}});
    s.update(e, Clock::now(), false);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "common.saved");

    // A cancel says nothing.
    s.browse();
    // A result with neither path nor error is the user's cancel, so the toast count stays at the
    // one from the failure and no file is read.
    open_tx->send({JobEvent<Chosen>::Done{Chosen{}}});
    s.update(e, Clock::now(), false);
    EXPECT_EQ(toasts.size(), 1u);
    EXPECT_FALSE(s.reading);
}

TEST(TextTranslateSave, NamesWithoutAnExtensionGetTheFilters) {
    // The extension is what follows the last dot, except that a leading dot starts a hidden name:
    // "v1.2" has one and stays, ".hidden" has none and gets ".txt". The case of the name is kept.
    struct Case {
        const char* chosen;
        const char* saved;
    } cases[] = {{"/d/notes", "/d/notes.txt"},
                 {"/d/notes.md", "/d/notes.md"},
                 {"/d/Report.DOCX", "/d/Report.DOCX"},
                 {"/d/v1.2", "/d/v1.2"},  // has an extension as the user typed it: kept
                 {"/d/.hidden", "/d/.hidden.txt"}};
    for (const Case& c : cases) EXPECT_EQ(with_save_extension(c.chosen).string(), c.saved) << c.chosen;
    const I18n ru("ru");
    // The message for the user has to name the file, without the wording of the internal error
    // category.
    CoreError refused = CoreError::config("unsupported file type: .odt");
    refused.path = "/d/t.odt";
    const std::string text = save_error_text(ru, refused);
    EXPECT_NE(text.find("t.odt"), std::string::npos) << text;
    EXPECT_EQ(text.find("configuration error"), std::string::npos) << text;
}

TEST(TextTranslateSave, PlainTextAndRealWordFiles) {
    EXPECT_EQ(save_kind("a.TXT"), SaveKind::Text);
    EXPECT_EQ(save_kind("a.md"), SaveKind::Text);
    EXPECT_EQ(save_kind("a.docx"), SaveKind::Word);
    // The whole extension has to match, so "doc" is not taken for "docx", and a name without an
    // extension has no kind.
    for (const char* refused : {"a.doc", "a.odt", "a.rtf", "a.pdf", "a"})
        EXPECT_FALSE(save_kind(refused)) << refused;

    const auto dir = std::filesystem::temp_directory_path() / ("tt_save_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Holds what a Word file could lose: characters that XML must escape, a line break and letters
    // outside ASCII.
    const std::string text = "Birinchi qator <&>\nИккинчи қатор";
    ASSERT_TRUE(save_translation(dir / "t.txt", text));
    EXPECT_EQ(*read_file(dir / "t.txt"), text);
    // The refusal must come before anything is written, so no empty file may be left under the
    // chosen name.
    EXPECT_FALSE(save_translation(dir / "t.odt", text));
    EXPECT_FALSE(std::filesystem::exists(dir / "t.odt"));
    ASSERT_TRUE(save_translation(dir / "t.docx", text));
    // An absent LibreOffice fails the test instead of skipping it, because the check of the Word
    // file would otherwise vanish unnoticed.
    ASSERT_EQ(std::system("command -v soffice >/dev/null"), 0) << "LibreOffice is needed";
    // HOME points to the test folder, so the converter keeps its profile there and not in the
    // user's own. The time limit stops a hanging converter from blocking the run.
    const std::string cmd =
        "cd '" + dir.string() + "' && HOME='" + dir.string() +
        "' timeout 120 soffice --headless --convert-to txt:Text --outdir out t.docx >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto back = read_file(dir / "out" / "t.txt");
    ASSERT_TRUE(back);
    EXPECT_NE(back->find("Birinchi qator <&>"), std::string::npos) << *back;
    EXPECT_NE(back->find("Иккинчи қатор"), std::string::npos) << *back;
    std::filesystem::remove_all(dir);
}

TEST(TextTranslateSave, WordFileReadsBackAsADocument) {
    const auto dir = std::filesystem::temp_directory_path() / ("tt_docx_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // One text with both kinds of line end and an empty line: "\r\n" must count as a single break,
    // and the empty line must survive.
    ASSERT_TRUE(save_translation(dir / "t.docx", "Birinchi qator <&>\r\nИккинчи қатор\n\nOxirgi"));
    auto doc = document::read_path(dir / "t.docx", document::DocFormat::Docx);
    ASSERT_TRUE(doc) << doc.error().display();
    std::vector<std::string> lines;
    for (const auto& block : doc->blocks) {
        const auto* p = std::get_if<document::Paragraph>(&block);
        // Asserted before the use below, since get_if gives null for any other kind of block.
        ASSERT_TRUE(p);
        lines.push_back(p->text());
    }
    // Three breaks give four paragraphs, the third of them empty, and no "\r" is left at the end
    // of the first.
    EXPECT_EQ(lines, (std::vector<std::string>{"Birinchi qator <&>", "Иккинчи қатор", "", "Oxirgi"}));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ovisto::desktop::screens::text_translate
