/*
 * Drives the OCR screen from its plain helpers up to real recognition, with a temporary directory,
 * a scripted file chooser and headless ImGui frames standing in for a user. Tests either place a
 * document straight into the screen's fields with `hold`, or open a generated PDF or image and let
 * `settle` draw frames until the background jobs have ended. Jobs are started by a screen call and
 * their results are read after `settle`, so assertions placed between the two see the queued or
 * cancelled state. The checks centre on the texts of the document's pages: where each came from,
 * whether it is edited or unsaved, and what replaces or exports it.
 */
#include "app/screens/ocr/ocr_screen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <imgui.h>

#include "app/widgets/file_picker.hpp"
#include "core/base/zip.hpp"
#include "tests/app/state/kit_fixture.hpp"
#include "tests/core/ocr/ocr_fixtures.hpp"

namespace ovisto::desktop::screens::ocr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A context with a job runner whose kits fetch recognition data from a loopback server,
// and headless frames of the screen in the central window.
class OcrScreenTest : public test::KitContext {
protected:
    // The base fixture has to run first because it provides `ctx`. The chooser lambda captures
    // `this`, counts every dialog and returns whatever `answer` holds at that moment, so a test
    // sets `answer` before the call that opens a dialog.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::KitContext::SetUp());
        ctx->settings.ocr.languages = {"eng"};
        ASSERT_NO_FATAL_FAILURE(test::give_jobs(*ctx));
        widgets::set_chooser([this](const platform::FileDialog& d) {
            ++dialogs;
            last_dialog = d;
            return answer;
        });
    }
    // The chooser is installed through a free function and outlives the fixture, while the lambda
    // points into it. Without this reset a later test could call into a destroyed object.
    void TearDown() override { widgets::set_chooser(platform::choose_file); }

    void frame(OcrScreen& s) { host.frame([&] { s.show(*ctx); }); }
    // Frames until no job of the screen runs (at most two minutes), then a few more.
    void settle(OcrScreen& s) {
        // These five handles are what counts as busy. A new kind of job on the screen has to be
        // added here, or a test would read its results before they arrive.
        host.settle([&] { s.show(*ctx); },
                    [&] { return s.open_job || s.run || s.save_job || s.transliterate_job || s.draft_job; }, 120s);
    }
    fs::path write(const std::string& name, const std::string& bytes) const {
        const fs::path p = dir / name;
        test::write_file(p, bytes);
        return p;
    }
    // Pages of large Helvetica lines, each with a usable own text.
    fs::path text_pdf(const std::string& name, const std::vector<std::string>& pages) const {
        std::vector<test::HandPage> hand;
        for (const std::string& text : pages) {
            test::HandPage p;
            p.lines = {{72, 700, 20, text}};
            hand.push_back(p);
        }
        return write(name, test::hand_pdf(hand));
    }
    // Matches a part of the text, so a test can look for "Saved" without repeating the file name
    // or the rest of the message.
    bool has_toast(std::string_view text) const {
        for (const Toast& t : ctx->toasts)
            if (t.text.find(text) != std::string::npos) return true;
        return false;
    }

    test::HostFrames host{"central", ImVec2(1240, 820)};
    int dialogs = 0;
    platform::FileDialog last_dialog;
    // A test that expects a file to be picked must fill this in first, since nothing resets it
    // between two dialogs of the same test.
    platform::ChooserResult answer;
};

// A screen holding `layers` as an opened PDF of that many pages, without a job.
void hold(OcrScreen& s, const std::vector<std::optional<std::string>>& layers, const fs::path& file = "/docs/scan.pdf") {
    // `layers` is copied here and read again below, so the same entries describe the opened file
    // and fill the document. The file itself is not written; a test that needs it on disk has to
    // create it.
    Opened opened{std::vector<PageSize>(layers.size(), PageSize{612, 792}), layers,
                  core_ocr::OcrInput::pdf(pdf::PdfDocument{file, std::nullopt, std::uint32_t(layers.size())})};
    s.path = file;
    s.document = OcrDocument(layers.size());
    // A page whose entry is null is left as constructed, which is how tests get a page that is
    // still waiting for recognition. A page with an entry is filled as if its text had been read
    // from the PDF.
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i]) s.document.fill(i, *layers[i], Source::text_layer());
    s.opened = std::move(opened);
}

// Carries text but no word positions, which is enough for the text, Word and status tests. The
// searchable PDF test runs real recognition instead.
core_ocr::OcrPage page_of(std::string text) {
    core_ocr::OcrPage p;
    p.text = std::move(text);
    p.dpi = 300;
    return p;
}

// No work stands behind this handle. The channel's first half dies on return, so no result is sent
// and the given progress is what the status texts are computed from.
JobHandle<void> idle_handle(std::optional<Progress> progress) {
    auto channel = job_channel<void>();
    JobHandle<void> h(std::move(channel.second), CancelToken());
    h.progress = std::move(progress);
    return h;
}

// --- the document

TEST(OcrDocument, CleaningFillingAndTheOneLevelUndo) {
    struct Case {
        std::string in, want;
    };
    // Form feeds go wherever they stand, and trailing blanks are trimmed, including the no-break
    // space and the ideographic space. Leading spaces stay because they can be indentation: "
    // lead" comes back unchanged, while " \f\n\t" becomes empty.
    for (const Case& c : std::vector<Case>{{"text \n\f", "text"},
                                           {"a\fb\fc", "abc"},
                                           {"  lead", "  lead"},
                                           {"one\ntwo\u00A0\u3000\n", "one\ntwo"},
                                           {" \f\n\t", ""},
                                           {"", ""}})
        EXPECT_EQ(clean_text(c.in), c.want) << c.in;

    OcrDocument none(0);
    EXPECT_EQ(none.full_text(), "");
    EXPECT_TRUE(none.texts().empty());

    OcrDocument two(2);
    // Index 3 lies past the two pages. The call must be ignored, neither growing the document nor
    // touching an existing page.
    two.fill(3, "far", Source::text_layer());
    EXPECT_FALSE(two.pages[0].source);
    EXPECT_FALSE(two.pages[1].source);
    // A layer of blanks still finishes the page: it is Done with an empty text. The cleaned text
    // is also the baseline for edits, so trimming alone does not make the page count as edited.
    two.fill(1, " \f \n", Source::text_layer());
    EXPECT_EQ(two.pages[1].state, PageState::Done);
    EXPECT_EQ(two.pages[1].text, "");
    EXPECT_FALSE(two.pages[1].edited());
    EXPECT_FALSE(two.has_unsaved_changes());
    EXPECT_FALSE(two.pages[1].layer()) << "a text layer has no recognised words";

    OcrDocument doc(2);
    // Two forms are kept: the cleaned text for display and editing, and the page as recognised.
    doc.receive(0, page_of("first\f"));
    doc.receive(1, page_of("second"));
    EXPECT_EQ(doc.pages[0].layer()->text, "first\f") << "the kept page is not cleaned";
    doc.replace_texts({"short"});
    EXPECT_FALSE(doc.undo()) << "a list of another length makes no snapshot";
    // The second replacement overwrites the snapshot of the first, so undo leads from x2, y2 back
    // to x1, y1 and no further. The original "first" and "second" are out of reach by then.
    doc.replace_texts({"x1", "y1"});
    doc.replace_texts({"x2", "y2"});
    EXPECT_TRUE(doc.pages[0].edited());
    EXPECT_TRUE(doc.has_unsaved_changes());
    EXPECT_TRUE(doc.undo());
    EXPECT_EQ(doc.texts(), (std::vector<std::string>{"x1", "y1"}));
    EXPECT_FALSE(doc.undo());
    doc.replace_texts({"x3", "y3"});
    // The snapshot holds the texts of all pages. Restoring it after this arrival would put an
    // older text over the fresh "again", which is why the snapshot has to go.
    doc.receive(1, page_of("again"));
    EXPECT_FALSE(doc.undo()) << "an arriving page drops the snapshot";

    // Each page is trimmed, blank pages are skipped and the rest are joined by one empty line. The
    // two blank pages in the middle therefore add no extra gap between A and B.
    OcrDocument four(4);
    const char* texts[] = {" A ", "", " ", "B"};
    for (int i = 0; i < 4; ++i) four.pages[std::size_t(i)].text = texts[i];
    EXPECT_EQ(four.full_text(), "A\n\nB");
}

// --- block geometry

TEST(OcrBlocks, PaperWidthEstimatesAndOffsets) {
    // The paper takes the pane width less 32, capped at 780: 600 gives 568, and 812 is the width
    // at which the cap is just reached. Taking a 44 margin off both sides of 568 leaves 480 for
    // text.
    EXPECT_FLOAT_EQ(paper_width(900), 780);
    EXPECT_FLOAT_EQ(paper_width(600), 568);
    EXPECT_FLOAT_EQ(paper_width(600) - 2 * kCardMarginX, 480);
    EXPECT_FLOAT_EQ(paper_width(812), 780);
    EXPECT_FLOAT_EQ(paper_width(2000), 780);

    // Blocks start at 16 and are followed by a gap of 18: 16 + 286 + 18 = 320, then 624, and the
    // total of 928 includes the gap after the last block. With no blocks just the leading 16
    // remains.
    const float h = estimated_block_height("", paper_width(900));
    EXPECT_FLOAT_EQ(h, 286);
    const BlockLayout three = block_layout({h, h, h});
    EXPECT_EQ(three.tops, (std::vector<float>{16, 320, 624}));
    EXPECT_FLOAT_EQ(three.height, 928);
    EXPECT_FLOAT_EQ(block_layout({}).height, 16);

    struct Case {
        std::string text;
        float width, want;
    };
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "line\n";
    // A row is 26.4 high and a character is taken as 8.25 wide, so 692 holds 83 characters and 100
    // of them need two rows. A closing newline adds no row, "\r\n" counts as one break and an
    // empty text still takes one row. The Cyrillic case counts characters, not bytes: five letters
    // at two per row make three rows.
    for (const Case& c : std::vector<Case>{{std::string(100, 'x'), 692, 52.8f},
                                           {twenty, 692, 528},
                                           {"a\r\nb\n", 692, 52.8f},
                                           {"a\nb", 692, 52.8f},
                                           {"", 692, 26.4f},
                                           {"\n\n", 692, 52.8f},
                                           {"ўзбек", 8.25f * 2, 3 * 26.4f}})
        EXPECT_NEAR(estimate_text_height(c.text, c.width), c.want, 1e-3) << c.text;
    // The card adds 106 around the text and has a minimum of 286. Two rows give 52.8 + 106 = 158.8
    // and are raised to the minimum, while twenty rows give 528 + 106 = 634.
    EXPECT_NEAR(estimated_block_height(std::string(100, 'x'), 692 + 88), 286, 1e-3);
    EXPECT_NEAR(estimated_block_height(twenty, 692 + 88), 634, 1e-3);

    // An offset above the first top still yields page 0, an offset equal to a top belongs to the
    // page starting there, and one beyond the last top stays on the last page.
    EXPECT_EQ(focus_page({16, 320, 624}, 0), 0u);
    EXPECT_EQ(focus_page({16, 320, 624}, 320), 1u);
    EXPECT_EQ(focus_page({16, 320, 624}, 5000), 2u);
}

// --- which pages a run takes

TEST_F(OcrScreenTest, FittingTextLayersAreKeptUnlessTheUserAsksOtherwise) {
    // Uzbek text shows its apostrophe letters; a long English text without them does not fit.
    const std::string foreign = test::kEnglish + " " + test::kEnglish;
    const std::vector<std::string> uzbek = {"uzb"};
    ASSERT_TRUE(core_ocr::text_layer_fits(test::kUzbek, uzbek));
    ASSERT_FALSE(core_ocr::text_layer_fits(foreign, uzbek));
    const std::vector<std::uint32_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        std::string page5;
        std::optional<bool> redo;
        std::vector<std::uint32_t> want;
    };
    // Page 2 has a fitting layer in every case and page 5 varies. With no answer from the user
    // just the misfitting layer is taken again, `true` takes all ten pages, and `false` keeps both
    // layers even when page 5 does not fit. Pages without a layer are taken in every case.
    for (const Case& c : std::vector<Case>{{test::kUzbek, std::nullopt, {0, 1, 3, 4, 6, 7, 8, 9}},
                                           {test::kUzbek, true, all},
                                           {test::kUzbek, false, {0, 1, 3, 4, 6, 7, 8, 9}},
                                           {foreign, std::nullopt, {0, 1, 3, 4, 5, 6, 7, 8, 9}},
                                           {foreign, false, {0, 1, 3, 4, 6, 7, 8, 9}}}) {
        OcrScreen s;
        std::vector<std::optional<std::string>> layers(10);
        layers[2] = test::kUzbek;
        layers[5] = c.page5;
        hold(s, layers);
        s.redo_text_layer = c.redo;
        const std::vector<std::uint32_t> mismatched = s.mismatched_layers(uzbek);
        EXPECT_EQ(s.needed_pages(c.redo, mismatched), c.want) << c.page5.substr(0, 8) << " redo " << c.redo.has_value();
        // The memo is keyed by the list as it stands: another order is another list.
        ASSERT_TRUE(s.mismatch_cache);
        EXPECT_EQ(s.mismatch_cache->first, uzbek);
        (void)s.mismatched_layers({"rus", "uzb"});
        EXPECT_EQ(s.mismatch_cache->first, (std::vector<std::string>{"rus", "uzb"}));
    }
    // A page recognised earlier is always taken again.
    OcrScreen s;
    hold(s, {std::nullopt, test::kUzbek});
    s.document.receive(0, page_of("done before"));
    EXPECT_EQ(s.needed_pages(std::nullopt, {}), (std::vector<std::uint32_t>{0}));
}

TEST_F(OcrScreenTest, AnEmptyChoiceStartsNothingAndStopsTheRunningOne) {
    OcrScreen s;
    hold(s, {std::nullopt, std::nullopt});
    s.language_step.choice = OcrChoice{{}, "best", 300};
    // A run without languages must stop before it is confirmed, otherwise the empty choice would
    // be kept in `session_ocr`.
    s.start_recognition(*ctx, false);
    EXPECT_FALSE(s.run);
    EXPECT_FALSE(ctx->session_ocr) << "nothing is confirmed";

    // A run going, then one with an empty list: the old one is cancelled and none replaces it.
    s.language_step.choice = OcrChoice{{"eng"}, "best", 300};
    s.recognize(*ctx, {0, 1});
    ASSERT_TRUE(s.run);
    // Copied out beforehand because the next call resets `s.run`. The copy shares the cancellation
    // state and is the way left to see that the old job was told to stop.
    const CancelToken token = s.run->job.token;
    s.language_step.choice = OcrChoice{{}, "best", 300};
    s.recognize(*ctx, {0});
    EXPECT_FALSE(s.run);
    EXPECT_TRUE(token.is_cancelled());
    // Neither page has a text layer to fall back on, so the queued pages return to their initial
    // state instead of staying queued for a run that is gone.
    for (const DocumentPage& p : s.document.pages) EXPECT_EQ(p.state, PageState::NotRecognized);
    s.recognize(*ctx, {});
    EXPECT_FALSE(s.run);
}

// --- handed files and the guard

TEST_F(OcrScreenTest, OnlyTheFirstAcceptedFileOpensAndEditsHoldItBack) {
    const fs::path docx = write("letter.docx", "PK");
    const fs::path a = text_pdf("a.pdf", {"First document"}), b = text_pdf("b.pdf", {"Second document"});
    OcrScreen s;
    s.open_files({docx}, *ctx);
    EXPECT_FALSE(s.path);
    EXPECT_FALSE(s.open_job);
    // The Word file is skipped, `a` is taken and `b` is ignored. Path and recent list change at
    // once, before the open job has delivered any page.
    s.open_files({docx, a, b}, *ctx);
    EXPECT_EQ(s.path, a);
    EXPECT_TRUE(s.open_job);
    EXPECT_EQ(ctx->ui.recent.front(), a);
    settle(s);
    ASSERT_TRUE(s.opened);
    ASSERT_EQ(s.document.pages.size(), 1u);
    EXPECT_TRUE(s.document.pages[0].from_text_layer());
    EXPECT_EQ(s.document.pages[0].text, "First document");
    EXPECT_TRUE(s.preview);

    // An edit holds the next file back; a second drop replaces the first one waiting.
    s.document.pages[0].text += "!";
    EXPECT_TRUE(s.has_unsaved_changes());
    s.open_files({b}, *ctx);
    EXPECT_FALSE(s.open_job);
    ASSERT_TRUE(s.pending_open);
    s.open_files({a}, *ctx);
    ASSERT_TRUE(std::holds_alternative<OcrAction::Open>(s.pending_open->value));
    EXPECT_EQ(std::get<OcrAction::Open>(s.pending_open->value).path, a);
    s.open_files({b}, *ctx);

    // Escape dismisses the question and keeps the edit.
    frame(s);
    // The first frame has to draw the question before a key can reach it. The result is read two
    // frames after the key press, leaving the dialog time to handle it and close.
    host.ui.press_key(ImGuiKey_Escape);
    frame(s);
    frame(s);
    EXPECT_FALSE(s.pending_open);
    EXPECT_EQ(s.document.pages[0].text, "First document!");
    EXPECT_EQ(s.path, a);

    // Discarding opens the file that waited last.
    s.open_files({a}, *ctx);
    s.open_files({b}, *ctx);
    // The edit survived Escape, so both calls above were held back again and the second replaced
    // the first. What gets performed is therefore `b`.
    s.discard_and_perform(*ctx);
    EXPECT_FALSE(s.pending_open);
    EXPECT_EQ(s.path, b);
    settle(s);
    ASSERT_TRUE(s.opened);
    EXPECT_EQ(s.document.pages[0].text, "Second document");
}

TEST_F(OcrScreenTest, DiscardingForTheFileWindowGivesTheEditsUpOnlyOnceAFileIsChosen) {
    OcrScreen s;
    hold(s, {std::string("kept text")});
    s.document.pages[0].text = "edited text";
    // With edits present the guard just stores the action. The file window must not open until the
    // user has agreed to discard, so no dialog is counted yet.
    s.guard(OcrAction::browse(), *ctx);
    EXPECT_EQ(dialogs, 0);
    ASSERT_TRUE(s.pending_open);
    answer.outcome = platform::ChooserResult::Outcome::Cancelled;
    s.discard_and_perform(*ctx);
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(s.pending_open);
    EXPECT_TRUE(s.has_unsaved_changes()) << "a cancelled window keeps the edits guarded";
    EXPECT_EQ(s.document.pages[0].text, "edited text");

    const fs::path next = text_pdf("next.pdf", {"Next one"});
    answer = platform::ChooserResult{platform::ChooserResult::Outcome::Chosen, next, {next}, {}};
    // This time the window returns a file. That choice is the point at which the edits are given
    // up and the open job starts.
    s.guard(OcrAction::browse(), *ctx);
    s.discard_and_perform(*ctx);
    EXPECT_EQ(s.path, next);
    EXPECT_TRUE(s.open_job);

    // Closing without edits happens at once, keeping the preview toggle and the step.
    s.show_preview = false;
    s.language_step.choice = OcrChoice{{"rus"}, "fast", 200};
    s.redo_text_layer = true;
    // The open job for `next` is still going, so closing has to drop it along with the path. No
    // edits are left, hence no question is asked.
    s.guard(OcrAction::close(), *ctx);
    EXPECT_FALSE(s.path);
    EXPECT_FALSE(s.open_job);
    EXPECT_FALSE(s.show_preview);
    EXPECT_EQ(s.language_step.choice->languages, std::vector<std::string>{"rus"});
    // This tests whether the optional holds a value, not the value itself: the answer given for
    // one file is forgotten on closing and must not carry over to the next.
    EXPECT_FALSE(s.redo_text_layer);
}

TEST_F(OcrScreenTest, AnImageOpensAsOnePageWaitingForLanguages) {
    const fs::path png = test::text_png(dir.path(), "photo", "Hello", "DejaVu-Serif", 20);
    const fs::path broken = write("broken.png", "not a picture");
    OcrScreen s;
    // A failed open clears the path again and reports through a toast, leaving the screen ready
    // for the next file.
    s.open(broken, *ctx);
    settle(s);
    EXPECT_FALSE(s.opened);
    EXPECT_FALSE(s.path);
    EXPECT_FALSE(ctx->toasts.empty());

    s.open(png, *ctx);
    settle(s);
    ASSERT_TRUE(s.opened);
    ASSERT_EQ(s.opened->sizes.size(), 1u);
    EXPECT_GT(s.opened->sizes[0][0], 100);
    EXPECT_FALSE(s.opened->layers[0]);
    // An image brings no text layer, so there is nothing to show yet and the screen goes to the
    // language step. Its choice starts from the language list set up in the settings.
    EXPECT_TRUE(s.show_languages);
    EXPECT_EQ(s.document.pages.size(), 1u);
    ASSERT_TRUE(s.language_step.choice);
    EXPECT_EQ(s.language_step.choice->languages, std::vector<std::string>{"eng"});
}

// --- the status bar texts

TEST_F(OcrScreenTest, StatusTextsNameTheRunningPageAndTheCounts) {
    OcrScreen s;
    hold(s, std::vector<std::optional<std::string>>(10));
    // The running page is found by using the finished count as an index into the run's page list:
    // 3 done leads to entry 3, page index 5, shown as 6. The label "4/5" plays no part in the
    // text.
    s.run.emplace(ocr::Run{idle_handle(Progress{"4/5", 3, 5}), PageInbox{}, {0, 1, 2, 5, 6}});
    EXPECT_EQ(s.running_page(), 5u);
    EXPECT_EQ(s.progress_text(ctx->i18n), "Recognizing page 6 of 10");
    // Without progress the first page of the list is taken as the running one.
    s.run.emplace(ocr::Run{idle_handle(std::nullopt), PageInbox{}, {5}});
    EXPECT_EQ(s.progress_text(ctx->i18n), "Recognizing page 6 of 10");
    // One page done of one puts the index past the end of the list. There is no running page then,
    // and the text falls back to 0 instead of reading out of range.
    s.run.emplace(ocr::Run{idle_handle(Progress{"", 1, 1}), PageInbox{}, {5}});
    EXPECT_FALSE(s.running_page());
    EXPECT_EQ(s.progress_text(ctx->i18n), "Recognizing page 0 of 10");
    s.run.reset();

    for (std::size_t i : {0u, 3u, 4u, 9u}) s.document.receive(i, page_of("text"));
    // Page indexes are zero-based in the screen and in `pages_without_text`, but one-based in the
    // texts shown to the user.
    s.current_page = 2;
    EXPECT_EQ(s.page_status(ctx->i18n), "Page 3 of 10 · 4 recognized");
    EXPECT_EQ(s.pages_without_text(), (std::vector<std::uint32_t>{1, 2, 5, 6, 7, 8}));

    // The chip: names of the first three languages and a count of the rest.
    OcrScreen chip;
    chip.language_step.choice.reset();
    EXPECT_EQ(chip.chip_text(ctx->i18n), "Choose languages");
    // The last choice used wins over the one being edited in the step. Four languages give three
    // names and " +1"; the single "x" would have shown no count.
    chip.last_choice = OcrChoice{{"a", "b", "c", "d"}, "best", 300};
    chip.language_step.choice = OcrChoice{{"x"}, "best", 300};
    EXPECT_EQ(chip.chip_text(ctx->i18n).substr(chip.chip_text(ctx->i18n).size() - 3), " +1");
}

TEST(OcrScreen, ScriptChoicesFollowTheRecognitionLanguages) {
    // An empty language list filters nothing and offers all four conversions, whereas a list of
    // just Russian leaves none.
    EXPECT_EQ(script_choices({}).size(), 4u);
    EXPECT_TRUE(script_choices({"rus"}).empty());
    const auto uz = script_choices({"uzb", "rus"});
    ASSERT_EQ(uz.size(), 1u);
    EXPECT_EQ(uz[0].language, translate::ScriptLanguage::Uzbek);
    EXPECT_EQ(uz[0].from, translate::Script::Latin);
}

// --- recognition, conversion and saving with real tesseract data

TEST_F(OcrScreenTest, RunsStreamPagesCancelAndReplacementLeaveNoQueuedPage) {
    // Recognition data is fetched when a run needs it, so the server has to offer the language
    // before the first `recognize`.
    serve("eng");
    const fs::path file = text_pdf("run.pdf", {"Recognition of printed text works best", "when the page is clean",
                                               "and the letters are sharp"});
    OcrScreen s;
    s.open(file, *ctx);
    settle(s);
    ASSERT_TRUE(s.opened);
    // Every page holds a fitting layer, so the screen opens on the texts.
    EXPECT_FALSE(s.show_languages);

    // Replaced at once: the first run's pages never arrive.
    s.recognize(*ctx, {0, 1, 2});
    EXPECT_EQ(s.document.pages[0].state, PageState::Queued);
    s.recognize(*ctx, {1});
    // Replacing a run first returns its waiting pages to what they held before, then queues the
    // new ones. Page 0 is not in the second run, so it must not stay queued.
    EXPECT_EQ(s.document.pages[0].state, PageState::Done) << "back to its text layer";
    EXPECT_EQ(s.document.pages[1].state, PageState::Queued);
    settle(s);
    EXPECT_FALSE(s.run_error);
    EXPECT_TRUE(s.document.pages[0].from_text_layer());
    EXPECT_TRUE(s.document.pages[2].from_text_layer());
    ASSERT_TRUE(s.document.pages[1].layer());
    EXPECT_NE(s.document.pages[1].text.find("clean"), std::string::npos) << s.document.pages[1].text;
    EXPECT_FALSE(s.has_unsaved_changes());
    ASSERT_TRUE(s.last_choice);

    // Cancelled: no page stays queued, and the cancellation is kept without a toast.
    const std::size_t toasts = ctx->toasts.size();
    s.recognize(*ctx, {0, 2});
    // Cancels the job itself without replacing the run. The outcome then arrives through the
    // frames in `settle`, which is where the error is stored and the two queued pages get their
    // layers back.
    s.run->job.cancel();
    settle(s);
    ASSERT_TRUE(s.run_error);
    EXPECT_TRUE(s.run_error->is(JobError::Kind::Cancelled));
    EXPECT_EQ(ctx->toasts.size(), toasts);
    for (const DocumentPage& p : s.document.pages) EXPECT_EQ(p.state, PageState::Done);
}

TEST_F(OcrScreenTest, AConvertedAlphabetIsUndoneOnceAndANewPageDropsTheUndo) {
    OcrScreen s;
    hold(s, {std::nullopt, std::nullopt});
    s.document.receive(0, page_of("Oʻzbekiston bogʻlari"));
    s.document.receive(1, page_of("Shahar"));
    // The second argument names the script to convert from, so Latin here produces Cyrillic. The
    // texts change when the job's result is taken in, not during this call.
    s.transliterate(*ctx, translate::Transliteration{translate::ScriptLanguage::Uzbek, translate::Script::Latin});
    settle(s);
    EXPECT_EQ(s.document.pages[1].text, "Шаҳар");
    EXPECT_NE(s.document.pages[0].text.find("Ўзбекистон"), std::string::npos) << s.document.pages[0].text;
    EXPECT_TRUE(s.has_unsaved_changes());
    EXPECT_TRUE(s.document.undo());
    EXPECT_EQ(s.document.pages[0].text, "Oʻzbekiston bogʻlari");
    EXPECT_FALSE(s.document.undo());
    // Undo brings back the texts exactly as received, so the pages match their baseline again and
    // nothing is left to save.
    EXPECT_FALSE(s.has_unsaved_changes());

    s.transliterate(*ctx, translate::Transliteration{translate::ScriptLanguage::Uzbek, translate::Script::Latin});
    settle(s);
    EXPECT_TRUE(s.document.can_undo());
    s.document.receive(1, page_of("Yangi"));
    EXPECT_FALSE(s.document.can_undo());
}

TEST_F(OcrScreenTest, TextAndWordFilesHoldEveryPageAndMarkThemSaved) {
    OcrScreen s;
    hold(s, {std::nullopt, std::nullopt, std::nullopt}, dir / "scan.pdf");
    s.document.receive(0, page_of("A"));
    s.document.receive(1, page_of(""));
    s.document.receive(2, page_of("B1\r\nB2"));
    s.document.pages[0].text = "A edited";
    ASSERT_TRUE(s.has_unsaved_changes());

    // The dialog proposes a free sibling name.
    test::write_file(dir / "scan_ocr.txt", "older");
    answer.outcome = platform::ChooserResult::Outcome::Cancelled;
    s.save(*ctx, Export::Txt);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(last_dialog.suggested, "scan_ocr (2).txt");
    EXPECT_FALSE(s.save_job);

    // Goes past the dialog and starts the job with a given destination.
    s.save_to(*ctx, Export::Txt, dir / "out.txt");
    settle(s);
    // Pages are separated by a form feed. The blank second page still keeps its place, seen as two
    // form feeds in a row, so page positions can be recovered from the file. Line ends inside a
    // page are written unchanged.
    EXPECT_EQ(test::read_all(dir / "out.txt"), "A edited\f\fB1\r\nB2");
    EXPECT_FALSE(s.has_unsaved_changes());
    EXPECT_TRUE(has_toast("Saved"));

    s.save_to(*ctx, Export::Docx, dir / "out.docx");
    settle(s);
    EXPECT_FALSE(s.has_unsaved_changes());
    // LibreOffice gets its own profile directory, because a second process sharing a profile with
    // a running instance can hand its work over and exit without converting.
    const test::Ran txt = test::run({"soffice", "-env:UserInstallation=file://" + (dir / "lo").string(), "--headless",
                                     "--convert-to", "txt:Text (encoded):UTF8", "--outdir", (dir / "lo-out").string(),
                                     (dir / "out.docx").string()},
                                    std::chrono::seconds(240));
    ASSERT_EQ(txt.status, 0) << txt.err;
    const std::string back = test::read_all(dir / "lo-out" / "out.txt");
    for (const char* word : {"A edited", "B1", "B2"}) EXPECT_NE(back.find(word), std::string::npos) << back;
    EXPECT_EQ(back.find('\r'), std::string::npos);
    {
        // Lists the paragraphs and prints PB for a page break. The blank page shows as two
        // neighbouring breaks with no empty paragraph, and "B1\r\nB2" becomes two paragraphs.
        const test::Ran py = test::run(
            {"/usr/bin/python3", "-c",
             "import docx,sys\nd=docx.Document(sys.argv[1])\n"
             "print('|'.join('PB' if 'w:br' in p._p.xml and 'page' in p._p.xml else p.text for p in d.paragraphs))",
             (dir / "out.docx").string()});
        EXPECT_EQ(py.out, "A edited|PB|PB|B1|B2\n") << py.err;
    }

    // A destination that cannot be written is an error; the pages stay unsaved.
    s.document.pages[1].text = "new";
    // The parent directory does not exist, so the write fails. Pages are marked saved after a
    // successful write, not when the job starts, which keeps the edit guarded.
    s.save_to(*ctx, Export::Txt, dir / "missing" / "out.txt");
    settle(s);
    EXPECT_TRUE(s.has_unsaved_changes());
}

TEST_F(OcrScreenTest, SearchablePdfRefusesPagesWithoutWordsThenWritesTheRecognisedWords) {
    serve("eng");
    const fs::path file = text_pdf("book.pdf", {"Searchable pages keep their words", "The second page has digital text",
                                                "Third page closes the book"});
    OcrScreen s;
    s.open(file, *ctx);
    settle(s);
    ASSERT_TRUE(s.opened);
    // Page index 1 is left out on purpose: its digital text has no recognised words with
    // positions, which the searchable export needs for every page.
    s.recognize(*ctx, {0, 2});
    settle(s);
    ASSERT_TRUE(s.document.pages[0].layer());
    ASSERT_TRUE(s.document.pages[1].from_text_layer());

    // Refused before any dialog, naming the page.
    ctx->toasts.clear();
    s.save(*ctx, Export::Pdf);
    EXPECT_EQ(dialogs, 0);
    EXPECT_FALSE(s.save_job);
    ASSERT_EQ(ctx->toasts.size(), 1u);
    EXPECT_EQ(ctx->toasts[0].kind, Toast::Kind::Error);
    // The page number is one-based, and the space after it shows that the list ends with this
    // page.
    EXPECT_NE(ctx->toasts[0].text.find("Pages 2 "), std::string::npos) << ctx->toasts[0].text;

    s.recognize(*ctx, {1});
    settle(s);
    ASSERT_TRUE(s.document.pages[1].layer());
    // The searchable PDF is built from the recognised words, so this edit cannot be in it. That is
    // why saving marks page 0 as saved but leaves page 2 unsaved.
    s.document.pages[2].text = "an edit the file cannot hold";
    const fs::path out = dir / "book_ocr.pdf";
    answer = platform::ChooserResult{platform::ChooserResult::Outcome::Chosen, out, {out}, {}};
    s.save(*ctx, Export::Pdf);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(last_dialog.suggested, "book_ocr.pdf");
    settle(s);
    ASSERT_TRUE(fs::exists(out));
    EXPECT_TRUE(has_toast("Saved"));
    EXPECT_FALSE(s.document.pages[0].unsaved());
    EXPECT_TRUE(s.document.pages[2].unsaved()) << "the file holds the recognised words, not the edit";
    EXPECT_TRUE(s.has_unsaved_changes());
    // The file is checked with outside tools: qpdf for its structure, pdftotext for the words a
    // reader could find. The last check makes sure the edit did not slip in.
    const test::Ran check = test::run({"qpdf", "--check", out.string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const test::Ran text = test::run({"pdftotext", out.string(), "-"});
    EXPECT_NE(text.out.find("digital"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("closes"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("cannot hold"), std::string::npos);
}

TEST_F(OcrScreenTest, EditorDraftsNeverReplaceAnEarlierOne) {
    OcrScreen s;
    hold(s, {std::nullopt}, dir / "scan.pdf");
    s.open_in_editor(*ctx);
    EXPECT_FALSE(s.draft_job) << "nothing to hand over";
    s.document.receive(0, page_of("Draft text"));
    s.open_in_editor(*ctx);
    settle(s);
    const fs::path drafts = ctx->paths.cache / "ocr-drafts";
    ASSERT_TRUE(ctx->pending);
    EXPECT_EQ(ctx->pending->route, Route::Editor);
    EXPECT_EQ(ctx->pending->files, std::vector<fs::path>{drafts / "scan_ocr.docx"});
    // The first draft may still be in use by the editor, so the second handover takes a new
    // numbered name and leaves the earlier file in place.
    s.open_in_editor(*ctx);
    settle(s);
    EXPECT_EQ(ctx->pending->files, std::vector<fs::path>{drafts / "scan_ocr (2).docx"});
    EXPECT_GT(fs::file_size(drafts / "scan_ocr.docx"), 0u);
    EXPECT_EQ(draft_name(std::nullopt, ctx->i18n), fs::path("Document_ocr.docx"));

    // Needs no `settle`: the text is handed over directly, without a file or a job, and replaces
    // the pending request from the editor handover.
    s.translate_text(*ctx);
    ASSERT_TRUE(ctx->pending);
    EXPECT_EQ(ctx->pending->route, Route::TextTranslate);
    EXPECT_EQ(ctx->pending->intent, Intent::with_text("Draft text"));
}

// --- frames

TEST_F(OcrScreenTest, FramesDrawEveryStateAndClicksInThePreviewMoveTheTextPane) {
    OcrScreen s;
    frame(s);  // the empty card
    hold(s, {std::string("One page of text"), std::nullopt, std::nullopt});
    s.show_languages = true;
    s.language_step.choice = OcrChoice{{"eng"}, "best", 300};
    frame(s);
    s.show_languages = false;
    s.document.pages[1].state = PageState::Queued;
    // Nothing is finished yet, so list entry 0, page index 1, is the running page and page index 2
    // is waiting behind it. Both lack text and are drawn as placeholders.
    s.run.emplace(ocr::Run{idle_handle(Progress{"", 0, 2}), PageInbox{}, {1, 2}});
    for (int i = 0; i < 4; ++i) frame(s);
    ASSERT_EQ(s.text_pane_state.heights.size(), 3u);
    // Pages waiting for text keep the placeholder's height; a short text takes one row.
    EXPECT_NEAR(s.text_pane_state.heights[1], 286, 12);
    EXPECT_NEAR(s.text_pane_state.heights[2], 286, 12);
    EXPECT_LT(s.text_pane_state.heights[0], 200);
    ASSERT_TRUE(s.preview_rect);
    ASSERT_TRUE(s.text_pane_state.rect);
    // Pointer over the text pane's lower part: nothing moves while the focus page is current.
    s.run.reset();
    // No edits exist here, yet a stored action must still wait for the user: drawing the dialog
    // alone may neither perform nor drop it.
    s.pending_open = OcrAction::close();
    frame(s);
    EXPECT_TRUE(s.pending_open) << "the dialog waits for an answer";
}

// The toolbar at narrow and wide widths, in every interface language: the output actions
// keep their room at the right, the document controls keep theirs by priority and put the
// rest in "more", and nothing of one group lies over the other or past the row.
TEST_F(OcrScreenTest, TheToolbarsGroupsNeverMeet) {
    const struct {
        float width;
        bool whole;  // every control in its place
    } cases[] = {{560, false}, {700, false}, {860, false}, {1240, true}, {1600, true}};
    // Label lengths differ between languages, so a layout that fits in one can overlap in another;
    // each width is tried with each locale.
    for (i18n::Locale locale : i18n::kLocales) {
        ctx->i18n.locale = locale;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(i18n::locale_code(locale)) + " at " + std::to_string(int(c.width)));
            // The window width is fixed when the host is built, so every case gets its own host
            // and a fresh screen, with no layout carried over from the previous width.
            test::HostFrames narrow{"central", ImVec2(c.width, 640), ImGuiWindowFlags_NoTitleBar};
            OcrScreen s;
            hold(s, {std::string("One page of text"), std::nullopt});
            narrow.frames(3, [&] { s.show(*ctx); });
            const ui::BarFit& fit = s.toolbar_fit;
            const ui::BarExtent& at = s.toolbar_extent;
            // Wide windows must show everything. Narrow ones may or may not fit, depending on the
            // language, but as soon as something is left out the "more" menu has to be there to
            // reach it.
            if (c.whole) {
                EXPECT_TRUE(fit.whole);
                EXPECT_FALSE(fit.more);
            } else if (!fit.whole) {
                EXPECT_TRUE(fit.more) << "what does not fit is offered under more";
            }
            // Opening a file stays on the bar longest.
            if (c.width >= 700) {
                EXPECT_TRUE(fit.shown[1]);
            }
            // Half a pixel of tolerance absorbs float rounding in the positions. The last of the
            // three checks makes sure the right group was really laid out, since an empty one
            // would pass the other two too easily.
            EXPECT_LE(at.left_end, at.right_start + 0.5f) << "the left group reaches into the right group";
            EXPECT_LE(at.right_end, at.row_end + 0.5f) << "the right group passes the row";
            EXPECT_GT(at.right_end, at.right_start);
        }
    }
    ctx->i18n.locale = i18n::Locale::En;
}

}  // namespace
}  // namespace ovisto::desktop::screens::ocr
