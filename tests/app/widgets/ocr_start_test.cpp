// The recognition language step in frames: the first choice, the chips (a double click picks
// one language and starts), extra chips and their names, the other-languages search, Enter,
// the download marks, the catalogue job, and the PDF text-layer notice a host passes in.
#include "app/widgets/ocr_start.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "tests/app/app_fixture.hpp"
#include "app/screens/screen_jobs.hpp"
#include "core/base/ascii.hpp"
#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::desktop::screens::ocr_start {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Codes = std::vector<std::string>;

class StepTest : public test::AppTest {
protected:
    void SetUp() override {
        settings = test::loopback_settings();
        settings.ocr.languages.clear();
        settings.ocr.variant = "best";
        settings.ocr.dpi = 300;
        make_context();
    }
    // A context over the settings as the test left them.
    void make_context() { AppTest::make_context(settings); }
    void install(const std::string& code) {
        test::write_bytes(paths.data / "tessdata" / "best" / (code + ".traineddata"), test::traineddata_bytes());
    }
    // A Karakalpak interface whose saved choice is Karakalpak (Latin) and English, with only
    // Uzbek and English installed.
    void karakalpak_saved_with_uzbek_and_english_installed() {
        settings.ui_language = "kaa";
        settings.ocr.languages = {"kaa_Latn", "eng"};
        make_context();
        install("uzb");
        install("eng");
    }

    void draw() {
        const std::optional<std::string_view> label =
            caption ? std::optional<std::string_view>(*caption) : std::nullopt;
        starts += (extra ? step.ui_with(*ctx, label, extra) : step.ui(*ctx, label)) ? 1 : 0;
    }
    void frames(int n) { host.frames(n, [&] { draw(); }); }
    bool run_until(const std::function<bool()>& done) { return host.run_until([&] { draw(); }, done); }
    bool loaded() { return run_until([&] { return !step.options.empty(); }); }
    ImGuiID id_in(std::initializer_list<std::string_view> scopes, const char* label) { return host.id_in(scopes, label); }
    ImGuiID chip_id(std::string_view code, bool extra_row = false) {
        return extra_row ? id_in({"ocr_start", "extra", code}, "###chip") : id_in({"ocr_start", code}, "###chip");
    }
    // Where the pointer hovers the item, found by sweeping the upper part of the window.
    std::optional<ImVec2> locate(ImGuiID target) {
        return host.locate([&] { draw(); }, target, ImVec2(900, 420), ImVec2(24, 8));
    }
    void click(ImVec2 at) { host.click([&] { draw(); }, at); }
    void press(ImGuiID id) { host.press([&] { draw(); }, id); }

    config::Settings settings;
    test::HostFrames host{"host", ImVec2(900, 760)};
    LanguageStep step;
    std::optional<std::string> caption = std::string("Start");
    Extra extra;
    int starts = 0;
};

TEST(OcrStartLabels, MainLanguagesAreNamedByTheCatalogueAndOthersByCode) {
    const I18n en("en");
    const std::map<std::string, std::string> expected = {
        {"kaa_Latn", "Karakalpak (Latin)"}, {"kaa_cyrl", "Karakalpak (Cyrillic)"}, {"uzb", "Uzbek (Latin)"},
        {"uzb_cyrl", "Uzbek (Cyrillic)"},   {"rus", "Russian"},                    {"eng", "English"},
        {"kaa_latn", "kaa_latn"},  // the codes compare byte for byte
        {"UZB", "UZB"},           {"deu", "deu"},
    };
    for (const auto& [code, label] : expected) {
        EXPECT_EQ(language_label(en, code), label) << code;
        EXPECT_EQ(is_primary(code), label != code) << code;
    }
    const I18n uz("uz");
    EXPECT_EQ(language_label(uz, "uzb"), "O\u02BBzbek (lotin)");

    LanguageStep step;
    step.options = {{"deu", "German", false}, {"uzb", "Uzbek", true}};
    EXPECT_EQ(step.label(en, "deu"), "German");
    EXPECT_EQ(step.label(en, "uzb"), "Uzbek (Latin)") << "a main language keeps its own label";
    EXPECT_EQ(step.label(en, "zzz"), "zzz");
}

TEST(OcrStartChoice, ToggleAndSelectOnlyEditTheChoice) {
    LanguageStep step;
    step.toggle("uzb");
    step.select_only("uzb");
    EXPECT_FALSE(step.choice) << "without a choice nothing happens";

    step.choice = OcrChoice{{"rus", "eng", "rus"}, "best", 300};
    struct Case {
        bool only;
        std::string code;
        Codes after;
    } cases[] = {
        {false, "rus", {"eng", "rus"}},  // the first equal entry goes, the others keep their order
        {false, "uzb", {"eng", "rus", "uzb"}},
        {false, "eng", {"rus", "uzb"}},
        {true, "kaa_Latn", {"kaa_Latn"}},
        {false, "kaa_Latn", {}},
    };
    for (const Case& c : cases) {
        if (c.only) {
            step.select_only(c.code);
        } else {
            step.toggle(c.code);
        }
        EXPECT_EQ(step.choice->languages, c.after) << c.code;
    }
    EXPECT_EQ(step.choice->variant, "best");
    EXPECT_EQ(step.choice->dpi, 300u);
}

TEST_F(StepTest, FirstDisplayTakesTheRecommendedLanguagesThenTheConfirmedChoice) {
    settings.ui_language = "uz";
    make_context();
    frames(1);
    ASSERT_TRUE(step.choice);
    EXPECT_EQ(step.choice->languages, (Codes{"uzb", "uzb_cyrl", "eng"}));
    EXPECT_EQ(step.choice->variant, "best");

    // Set once: a later confirmed choice of the application does not replace the user's.
    ctx->session_ocr = OcrChoice{{"rus"}, "fast", 400};
    frames(1);
    EXPECT_EQ(step.choice->languages, (Codes{"uzb", "uzb_cyrl", "eng"}));
    // A host that gets a new document takes the application's choice again.
    step.search = "ru";
    step.others_open = true;
    step.reset(*ctx);
    EXPECT_EQ(step.choice, (OcrChoice{{"rus"}, "fast", 400}));
    EXPECT_TRUE(step.search.empty());
    EXPECT_FALSE(step.others_open);
    EXPECT_EQ(starts, 0);
}

// A Karakalpak first run with only Uzbek and English data: those are chosen once the list
// says so, the missing Karakalpak ones are named, and the application's choice follows.
TEST_F(StepTest, AFirstRunChoosesOnlyInstalledLanguagesAndNamesTheMissingOnes) {
    settings.ui_language = "kaa";
    make_context();
    install("uzb");
    install("eng");
    frames(1);
    ASSERT_TRUE(step.choice);
    ASSERT_TRUE(loaded());
    frames(1);
    EXPECT_EQ(step.choice->languages, (Codes{"uzb", "eng"}));
    EXPECT_EQ(step.left_out(*ctx), (Codes{"kaa_Latn", "kaa_cyrl"}));
    EXPECT_EQ(ctx->ocr_choice().languages, (Codes{"uzb", "eng"}));
    // Once the user changes the choice the note is gone; a new load keeps what they chose.
    step.toggle("kaa_Latn");
    EXPECT_TRUE(step.left_out(*ctx).empty());
    step.options.clear();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(step.choice->languages, (Codes{"uzb", "eng", "kaa_Latn"}));

    // A choice the user saved is never narrowed.
    settings.ocr.languages = {"kaa_Latn"};
    make_context();
    LanguageStep saved;
    host.run_until([&] { saved.ui(*ctx, std::nullopt); }, [&] { return !saved.options.empty(); });
    ASSERT_FALSE(saved.options.empty());
    EXPECT_EQ(saved.choice->languages, (Codes{"kaa_Latn"}));
    EXPECT_TRUE(saved.left_out(*ctx).empty());
}

// A saved choice with a language whose data is missing (Karakalpak, with only Uzbek and English
// installed) is told before the run: what is missing, that it downloads as the run starts and
// what a run without a connection reads with, in the interface language; one click keeps the
// installed languages alone. With nothing installed it says how to recognise offline.
TEST_F(StepTest, AChoiceWithMissingDataIsToldBeforeTheRun) {
    karakalpak_saved_with_uzbek_and_english_installed();
    ASSERT_TRUE(loaded());
    frames(1);
    EXPECT_EQ(step.choice->languages, (Codes{"kaa_Latn", "eng"})) << "a saved choice is never narrowed unasked";
    EXPECT_EQ(step.missing_chosen(), (Codes{"kaa_Latn"}));
    auto drawn = [&] { return host.logged([&] { draw(); }); };
    for (i18n::Locale locale : i18n::kLocales) {
        ctx->i18n.locale = locale;
        SCOPED_TRACE(std::string(i18n::locale_code(locale)));
        const std::string text = step.missing_text(ctx->i18n);
        EXPECT_EQ(text, ctx->i18n.tf("ocr_start.missing_some", {{"languages", ctx->i18n.t("ocr_start.kaa_latn")},
                                                                {"installed", ctx->i18n.t("ocr_start.eng")}}));
        EXPECT_NE(drawn().find(text), std::string::npos);
    }
    ctx->i18n.locale = i18n::Locale::Kaa;
    const std::string told = step.missing_text(ctx->i18n);
    EXPECT_EQ(starts, 0) << "the notice starts nothing";
    press(id_in({"ocr_start", "missing", "use_installed"}, "link"));
    EXPECT_EQ(step.choice->languages, (Codes{"eng"}));
    EXPECT_TRUE(step.missing_chosen().empty());
    EXPECT_TRUE(step.missing_text(ctx->i18n).empty());
    EXPECT_EQ(drawn().find(told), std::string::npos);

    // Nothing chosen is installed: the run needs the download, or the data imported.
    step.select_only("kaa_cyrl");
    const std::string alone = step.missing_text(ctx->i18n);
    EXPECT_NE(alone.find(std::string(ctx->i18n.t("ocr_start.kaa_cyrl"))), std::string::npos) << alone;
    EXPECT_NE(alone.find(std::string(ctx->i18n.t("doc_screens.ocr_offline_import"))), std::string::npos) << alone;
    step.use_installed();
    EXPECT_EQ(step.choice->languages, (Codes{"kaa_cyrl"})) << "a choice is never emptied";
}

// A run that starts without the step (a picture read for translation or a question, a page
// recognised from a panel, a conversion to Word) says the same before it: a notice naming the
// languages without data and what a run without a connection reads with. A document whose text
// is in the file, and a choice whose data is all there, are told nothing.
TEST_F(StepTest, ARunWithoutTheStepIsToldOfMissingDataToo) {
    karakalpak_saved_with_uzbek_and_english_installed();
    const OcrChoice choice = ctx->ocr_choice();
    EXPECT_EQ(missing_installed(*ctx, choice), (Codes{"kaa_Latn"}));
    const std::string expected =
        ctx->i18n.tf("ocr_start.missing_some", {{"languages", ctx->i18n.t("ocr_start.kaa_latn")},
                                                {"installed", ctx->i18n.t("ocr_start.eng")}});
    const struct {
        const char* file;
        bool told;
    } cases[] = {{"scan.png", true}, {"scan.PDF", true}, {"letter.docx", false}, {"notes.txt", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ctx->toasts.clear();
        EXPECT_EQ(warn_missing_data(*ctx, choice, paths.data / c.file), c.told);
        ASSERT_EQ(ctx->toasts.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(ctx->toasts.front().text, expected);
        }
    }

    // Through the text translation screen's reading of a picture: told as the reading starts.
    ctx->toasts.clear();
    const fs::path picture = paths.data / "scan.png";
    test::write_bytes(picture, "not a picture");
    JobHandle<std::string> reading = screen_jobs::translate_jobs(*ctx).extract_text(picture);
    ASSERT_EQ(ctx->toasts.size(), 1u);
    EXPECT_EQ(ctx->toasts.front().text, expected);
    reading.cancel();

    ctx->toasts.clear();
    install("kaa_Latn");
    EXPECT_FALSE(warn_missing_data(*ctx, choice));
    EXPECT_FALSE(warn_missing_data(*ctx, choice, paths.data / "scan.png"));
    EXPECT_TRUE(ctx->toasts.empty());
}

// Double-clicking "uzb" while "rus" and "eng" are chosen leaves exactly ["uzb"] and starts,
// with or without a start button.
TEST_F(StepTest, DoubleClickPicksOneLanguageAndStarts) {
    for (bool with_caption : {true, false}) {
        SCOPED_TRACE(with_caption);
        if (!with_caption) caption.reset();
        step.choice = OcrChoice{{"rus", "eng"}, "best", 300};
        starts = 0;
        const auto at = locate(chip_id("uzb"));
        ASSERT_TRUE(at);
        click(*at);
        EXPECT_EQ(step.choice->languages, (Codes{"rus", "eng", "uzb"})) << "the first click toggles";
        EXPECT_EQ(starts, 0);
        click(*at);
        EXPECT_EQ(step.choice->languages, (Codes{"uzb"}));
        EXPECT_EQ(starts, 1);
        host.ui.move_mouse(ImVec2(-1, -1));
        frames(20);  // past the double-click time: the next click is a single one again
        // The chips may have moved meanwhile (the choice changed, a catalogue job ended).
        const auto again = locate(chip_id("uzb"));
        ASSERT_TRUE(again);
        click(*again);
        EXPECT_TRUE(step.choice->languages.empty()) << "a single click toggles it off";
        EXPECT_EQ(starts, 1);
    }
}

TEST_F(StepTest, EnterStartsOnlyWhenNoFieldHasTheKeyboard) {
    step.choice = OcrChoice{{"eng"}, "best", 300};
    step.others_open = true;
    frames(2);
    const auto field = locate(id_in({"ocr_start", "others"}, "##ocr-start-search"));
    ASSERT_TRUE(field);
    click(*field);
    ASSERT_NE(ImGui::GetCurrentContext()->ActiveId, 0u) << "the search field has the keyboard";
    host.ui.press_key(ImGuiKey_Enter);
    frames(3);
    EXPECT_EQ(starts, 0) << "Enter in the search field does not start";

    ASSERT_EQ(ImGui::GetCurrentContext()->ActiveId, 0u);
    host.ui.press_key(ImGuiKey_Enter);
    frames(2);
    EXPECT_EQ(starts, 1) << "Enter elsewhere does";

    step.choice->languages.clear();
    host.ui.press_key(ImGuiKey_Enter);
    frames(2);
    EXPECT_EQ(starts, 1) << "not with an empty choice";

    step.choice->languages = {"eng"};
    caption.reset();
    host.ui.press_key(ImGuiKey_Enter);
    frames(2);
    EXPECT_EQ(starts, 1) << "without a start button Enter is not watched";
}

TEST_F(StepTest, ChosenCodesThatAreNotMainLanguagesGetChipsOfTheirOwn) {
    install("eng");
    step.choice = OcrChoice{{"deu", "uzb", "zzz"}, "best", 300};
    // Before the first frame: the catalogue job may well end within that frame.
    EXPECT_EQ(step.label(ctx->i18n, "deu"), "deu") << "named by code until the list arrives";
    for (std::string_view code : {"uzb", "deu", "eng"})
        EXPECT_FALSE(step.needs_download(code)) << code << ": no download mark before the catalogue";
    frames(1);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(step.label(ctx->i18n, "deu"), "German");
    EXPECT_EQ(step.label(ctx->i18n, "zzz"), "zzz") << "neither in the catalogue nor installed";
    EXPECT_TRUE(step.needs_download("uzb"));
    EXPECT_TRUE(step.needs_download("deu"));
    EXPECT_FALSE(step.needs_download("eng")) << "installed";
    EXPECT_FALSE(step.needs_download("zzz")) << "unknown codes get no mark";
    for (const LanguageOption& o : step.options) EXPECT_TRUE(o.code != "osd" && o.code != "equ");
    EXPECT_TRUE(std::is_sorted(step.options.begin(), step.options.end(),
                               [](const LanguageOption& a, const LanguageOption& b) { return a.code < b.code; }));

    const auto at = locate(chip_id("deu", true));
    ASSERT_TRUE(at) << "the extra row holds deu";
    click(*at);
    EXPECT_EQ(step.choice->languages, (Codes{"uzb", "zzz"}));
    EXPECT_FALSE(locate(chip_id("deu", true)));
    EXPECT_EQ(starts, 0);
}

TEST_F(StepTest, SearchListsEveryOptionWhoseCodeOrNameHoldsTheQuery) {
    ASSERT_TRUE(loaded());
    for (const char* query : {"RU", "  ru ", "Ru"}) {
        step.search = query;
        std::vector<std::string> listed;
        for (const LanguageOption* o : step.listed(ctx->i18n)) listed.push_back(o->code);
        std::vector<std::string> expected;
        for (const LanguageOption& o : step.options)
            if (ascii_lower(o.code).find("ru") != std::string::npos ||
                ascii_lower(o.label).find("ru") != std::string::npos)
                expected.push_back(o.code);
        EXPECT_EQ(listed, expected) << query;
        EXPECT_NE(std::find(listed.begin(), listed.end(), "rus"), listed.end());
        EXPECT_NE(std::find(listed.begin(), listed.end(), "bel"), listed.end()) << "Belarusian, by name";
        EXPECT_LT(listed.size(), step.options.size());
    }
    step.search = " ";
    EXPECT_EQ(step.listed(ctx->i18n).size(), step.options.size());
    step.search = "no language is called this";
    EXPECT_TRUE(step.listed(ctx->i18n).empty());
}

// A cached catalogue that does not parse is no failure of the step: it goes aside and the
// built-in catalogue lists the languages at once, with no retry pending.
TEST_F(StepTest, ABrokenCatalogueCacheIsSetAsideAndTheBuiltInOneLists) {
    settings.models.catalog_url = "http://127.0.0.1:9/catalog.toml";
    make_context();
    const fs::path cache = paths.data / "tessdata" / "catalog.toml";
    test::write_bytes(cache, "[[languages]\ncode = ");
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(step.retry_at);
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_TRUE(fs::exists(cache.string() + ".invalid"));
    frames(5);
    EXPECT_FALSE(step.catalog_job) << "no new job while nothing changed";
}

TEST(OcrStartNotice, TextFollowsTheMismatchUntilTheUserDecides) {
    const I18n en("en");
    struct Case {
        std::size_t found, mismatched, total;
        std::optional<bool> redo;
        std::string text;
    } cases[] = {
        {3, 2, 10, std::nullopt,
         "The PDF text on 2 pages does not match the chosen language — those pages will be recognized again"},
        {3, 0, 10, std::nullopt, "3 of 10 pages already contain text in the PDF — it is shown as is."},
        {3, 2, 10, false, "3 of 10 pages already contain text in the PDF — it is shown as is."},
        {3, 7, 10, false, "3 of 10 pages already contain text in the PDF — it is shown as is."},
        {3, 2, 10, true, "3 of 10 pages already contain text in the PDF — it is shown as is."},
        {1, 1, 4, std::nullopt,
         "The PDF text on 1 page does not match the chosen language — that page will be recognized again"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_layer_text(en, c.found, c.mismatched, c.total, c.redo), c.text) << c.found << c.mismatched;
}

// The OCR screen's hook as the step's `extra`: 3 text-layer pages of 10, 2 mismatched: the box
// is ticked; unticking switches the notice for good. Without text pages nothing is drawn.
TEST_F(StepTest, TextLayerNoticeAsTheHostsExtra) {
    std::size_t found = 3, mismatched = 2;
    std::optional<bool> redo;
    float drawn = 0;
    extra = [&] {
        const float before = ImGui::GetCursorPosY();
        text_layer_notice(ctx->i18n, found, mismatched, 10, redo);
        drawn = ImGui::GetCursorPosY() - before;
    };
    frames(2);
    EXPECT_GT(drawn, 0.0f);
    const ImGuiID box = id_in({"ocr_start", "text_layer"}, "###redo");
    ASSERT_TRUE(locate(box)) << "the checkbox is drawn";
    host.ui.move_mouse(ImVec2(-1, -1));
    press(box);
    EXPECT_EQ(redo, false);
    mismatched = 9;
    frames(1);
    EXPECT_EQ(text_layer_text(ctx->i18n, found, mismatched, 10, redo),
              "3 of 10 pages already contain text in the PDF — it is shown as is.");
    press(box);
    EXPECT_EQ(redo, true);

    found = 0;
    frames(2);
    EXPECT_EQ(drawn, 0.0f) << "a PDF without text of its own: no notice, no checkbox";
    EXPECT_EQ(starts, 0);
}

}  // namespace
}  // namespace ovisto::desktop::screens::ocr_start
