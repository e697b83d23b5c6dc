/*
 * Tests the document translation panel from its text helpers up to whole jobs. The helper tests
 * work on plain values, with a small hand-made extraction standing for a presentation. The others
 * draw the panel in a hosted ImGui window, where a preparation job must finish and fill the
 * extraction and the selection before a translation can be started. Jobs run in the background, so
 * those tests keep drawing frames until neither job is left and only then read the results.
 */
#include "app/viewer/doc_translate_panel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/base/atomic_write.hpp"
#include "core/base/zip.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::widgets {
namespace {

namespace fs = std::filesystem;
using doc_translate::DocSegment;
using doc_translate::SegmentGroup;
using doc_translate::locate::Section;

// Each segment's id equals its index in the vector, and the groups refer to segments by that id.
// Two groups hold two segments, so a filter can hide one of a pair and leave the other visible.
Extraction sample() {
    Extraction ex;
    ex.format = DocFormat::Presentation;
    const char* texts[] = {"Opening slide", "Quarter one", "Quarter two", "Speaker notes", "Closing words"};
    for (SegmentId id = 0; id < 5; ++id) ex.segments.push_back({{}, texts[id], texts[id], id});
    ex.groups = {{Section::slide(1), {0}}, {Section::slide(2), {1, 2}}, {Section::notes(4), {3, 4}}};
    return ex;
}

// The order of the members matters: they are initialised in order of declaration, and the context
// needs the paths, which need the folder. They are destroyed in reverse, so the folder goes last.
struct Frame {
    test::TempDir dir;
    AppPaths paths = test::app_paths(dir);
    std::unique_ptr<AppCtx> ctx = test::app_context(paths);
    test::HostFrames host{"viewer", ImVec2(420, 800)};

    // Draws one frame and hands back what the panel answered in it; false means that the panel
    // asked to be closed.
    bool side(DocTranslatePanel& panel) {
        bool open = true;
        host.frame([&] { open = panel.ui(*ctx, true); });
        return open;
    }
    // Frames until the panel's jobs are done (at most 60 s), then one more.
    void settle(DocTranslatePanel& panel) {
        // The first callback draws the panel and the second says whether it is still busy. Both
        // jobs are watched, because a test may settle after the preparation as well as after the
        // translation.
        host.settle([&] { panel.ui(*ctx, true); }, [&] { return panel.prepare_job || panel.translate_job; },
                    std::chrono::seconds(60), std::chrono::milliseconds(100), 1);
    }
};

// Builds the smallest package the tests need: a relationship part that points to the main
// document, and that document around the given body. The body goes in as it is, so the caller must
// pass well-formed markup with its special characters already escaped.
std::string docx_with(const std::string& body) {
    auto z = zip::build(
        {{"_rels/.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
          "officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
         {"word/document.xml",
          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
              "</w:body></w:document>"}});
    EXPECT_TRUE(z.has_value());
    return *z;
}

TEST(DocTranslatePanel, PreviewAndUnitTexts) {
    // Runs of white space become one blank and the ends are trimmed. The limit is 90 characters,
    // not bytes: each Cyrillic letter here takes two bytes in UTF-8, yet 90 of them are kept
    // before the ellipsis.
    const struct {
        std::string in, want;
    } previews[] = {
        {"  two\n\twords  ", "two words"},
        {std::string(90, 'a'), std::string(90, 'a')},
        {std::string(91, 'b'), std::string(90, 'b') + "…"},
        {"", ""},
        {[] { std::string s; for (int i = 0; i < 95; ++i) s += "ж"; return s; }(),
         [] { std::string s; for (int i = 0; i < 90; ++i) s += "ж"; return s + "…"; }()},
    };
    for (const auto& c : previews) EXPECT_EQ(preview(c.in), c.want) << c.in;

    const I18n i18n("en");
    // Progress counts in thousandths of a unit: 4500 of 12000 is 4500 / 1000 = 4 finished slides,
    // so the fifth is being worked on. At 3000 of 3000 that sum would give part 4, so it is capped
    // at 3. A total below one whole unit, or the flag set to true, gives no text.
    const struct {
        DocFormat format;
        Progress progress;
        std::optional<std::string> want;
    } units[] = {
        {DocFormat::Word, {"", 0, 3000, false}, "Translating part 1 of 3"},
        {DocFormat::Word, {"", 1000, 3000, false}, "Translating part 2 of 3"},
        {DocFormat::Word, {"", 2999, 3000, false}, "Translating part 3 of 3"},
        {DocFormat::Word, {"", 3000, 3000, false}, "Translating part 3 of 3"},
        {DocFormat::Presentation, {"", 4500, 12000, false}, "Translating slide 5 of 12"},
        {DocFormat::Spreadsheet, {"", 0, 2000, false}, "Translating sheet 1 of 2"},
        {DocFormat::OpenDocument, {"", 0, 1000, false}, "Translating part 1 of 1"},
        {DocFormat::Word, {"", 0, 500, false}, std::nullopt},
        {DocFormat::Word, {"", 10, 5000, true}, std::nullopt},
    };
    for (const auto& c : units) EXPECT_EQ(unit_progress(i18n, c.format, c.progress), c.want) << c.progress.done;
    EXPECT_EQ(unit_count(i18n, DocFormat::Presentation, 12), "12 slides");
    EXPECT_EQ(unit_count(i18n, DocFormat::Presentation, 1), "1 slide");
    EXPECT_EQ(unit_count(i18n, DocFormat::Spreadsheet, 3), "3 sheets");
    EXPECT_EQ(unit_count(i18n, DocFormat::OpenDocument, 1), "1 part");
    EXPECT_EQ(section_label(i18n, Section::notes(4)), "Notes 4");
    EXPECT_EQ(section_label(i18n, Section::sheet("Data")), "Sheet «Data»");
    EXPECT_EQ(section_label(i18n, Section::shared_strings()), "Unused cells");
    using translate::Script;
    using translate::ScriptLanguage;
    // Without a conversion the suffix is the target language. With one the target is ignored, and
    // the suffix names the script converted to, while the value holds the script converted from:
    // Latin gives a Cyrillic suffix.
    EXPECT_EQ(output_suffix(std::nullopt, "kaa"), "kaa");
    EXPECT_EQ(output_suffix(translate::Transliteration{ScriptLanguage::Uzbek, Script::Latin}, "kaa"), "uz_cyrillic");
    EXPECT_EQ(output_suffix(translate::Transliteration{ScriptLanguage::Uzbek, Script::Cyrillic}, ""), "uz_latin");
    EXPECT_EQ(output_suffix(translate::Transliteration{ScriptLanguage::Karakalpak, Script::Latin}, ""), "kaa_cyrillic");
}

TEST(DocTranslatePanel, FilterAndGroupCheckBoxActOnVisibleSegments) {
    const auto ex = sample();
    std::unordered_set<SegmentId> selection = {0, 1, 2, 3, 4};
    // A filter that matches nothing hides every group.
    for (const auto& g : ex.groups) EXPECT_TRUE(visible_segments(ex, g, "zebra").empty());
    // The filter is trimmed, ignores case and is matched as one phrase: "quarter t" finds "Quarter
    // two" but not "Quarter one".
    const auto quarter = visible_segments(ex, ex.groups[1], "  QUARTER t ");
    ASSERT_EQ(quarter.size(), 1u);
    EXPECT_EQ(quarter[0]->id, 2u);
    // Only the segments passed in are changed, so segment 1, hidden by the filter, stays selected.
    set_group(selection, quarter, false);
    EXPECT_EQ(selection, (std::unordered_set<SegmentId>{0, 1, 3, 4}));
    const auto all_of_slide = visible_segments(ex, ex.groups[1], "");
    // One unselected segment is enough to leave the group unchecked.
    EXPECT_FALSE(group_checked(selection, all_of_slide));
    set_group(selection, all_of_slide, true);
    EXPECT_TRUE(group_checked(selection, all_of_slide));
    // A group with nothing visible counts as unchecked, although "all of them are selected" would
    // hold for an empty list.
    EXPECT_FALSE(group_checked(selection, {}));
    EXPECT_EQ(selection.size(), 5u);
}

TEST(DocTranslatePanel, RunButtonNeedsAChoiceAndATargetOrAConversion) {
    DocTranslatePanel panel;
    // A selection is needed in every case; beyond that either a target language or a conversion
    // will do.
    const struct {
        std::unordered_set<SegmentId> selection;
        std::string target;
        bool convert;
        bool want;
    } cases[] = {
        {{1}, "kaa", false, true},
        {{}, "kaa", false, false},
        {{1}, "", false, false},
        {{1}, "", true, true},
        {{}, "", true, false},
    };
    for (const auto& c : cases) {
        panel.selection = c.selection;
        panel.target = c.target;
        // One panel serves all the cases, so the conversion set by an earlier one has to be taken
        // away first.
        panel.mode.reset();
        if (c.convert) panel.mode = translate::Transliteration{};
        EXPECT_EQ(panel.can_run(), c.want) << c.target << c.convert;
    }
}

TEST(DocTranslatePanel, PreparesSelectsEverythingAndConvertsAFile) {
    Frame f;
    const auto source = f.dir / "report.docx";
    ASSERT_TRUE(write_atomic(source, docx_with("<w:p><w:r><w:t>Salom dunyo</w:t></w:r></w:p>"
                                               "<w:p><w:r><w:t>Ikkinchi qator</w:t></w:r></w:p>")));
    auto panel = DocTranslatePanel::create(source, *f.ctx);
    EXPECT_EQ(panel.target, f.ctx->settings.translate.default_target);
    f.settle(panel);
    ASSERT_TRUE(panel.extraction);
    EXPECT_EQ(panel.prepared, source);
    EXPECT_EQ(panel.selection.size(), 2u);

    // The script given is the one the text is in now, so Latin here means a conversion to
    // Cyrillic. Ids follow the order of the paragraphs, and erasing 1 leaves out the second.
    panel.mode = translate::Transliteration{translate::ScriptLanguage::Uzbek, translate::Script::Latin};
    panel.selection.erase(1);
    // The use is counted when the job starts, not when it finishes, so the check comes before
    // settling.
    const auto before = f.ctx->ui.usage.transliterations;
    panel.start(*f.ctx);
    EXPECT_EQ(f.ctx->ui.usage.transliterations, before + 1);
    panel.selection.insert(1);  // changes after the start do not reach the job
    f.settle(panel);
    ASSERT_TRUE(panel.result);
    EXPECT_EQ(panel.result->output, f.dir / "report.uz_cyrillic.docx");
    // The leading 1 is the single segment chosen at the start; had the later insertion reached the
    // job, both would have been converted.
    EXPECT_EQ(panel.result->report, (doc_translate::TranslationReport{1, 0, 0, false}));
    // Reading the output back shows that a paragraph left out of the selection is still in the new
    // file, with its text unchanged.
    auto out = doc_translate::extract_file(panel.result->output);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->segments.at(0).plain, "Салом дунё");
    EXPECT_EQ(out->segments.at(1).plain, "Ikkinchi qator");
    // The side panel's close button ends it in that frame.
    EXPECT_TRUE(f.side(panel));
}

TEST(DocTranslatePanel, LegacyFileWithoutOfficeSuiteShowsTheMissingToolDialog) {
    Frame f;
    f.ctx->settings.tools.soffice_path = std::string("/nonexistent/soffice");
    const auto source = f.dir / "deck.ppt";
    ASSERT_TRUE(write_atomic(source, "not really a deck"));
    // No office suite is handed to the preparation.
    DocTranslatePanel panel;
    // The panel is filled by hand instead of through create, so the outcome does not depend on
    // whether the machine has an office suite.
    panel.path = source;
    // The task runs on another thread, so it captures the path and the folder by value rather than
    // referring to the fixture.
    panel.prepare_job.emplace(f.ctx->jobs->spawn([source, imported = f.paths.imported()](JobContext& job) {
        return prepare(source, std::nullopt, imported, job);
    }));
    f.settle(panel);
    EXPECT_FALSE(panel.extraction);
    // The failed preparation reaches the user through the shared context, which asks for the
    // dialog, while the panel stays without an extraction and so cannot run.
    EXPECT_EQ(f.ctx->missing_tool, std::optional<std::uint8_t>(0));
    EXPECT_FALSE(panel.can_run());
}

// A short window (the side panel and the page, in Karakalpak's long labels) leaves the list of
// paragraphs a usable height; what does not fit scrolls with the panel as a whole.
TEST(DocTranslatePanel, TheParagraphListKeepsAUsableHeightInAShortWindow) {
    for (const bool page : {false, true})
        for (const float height : {240.0f, 400.0f, 640.0f}) {
            SCOPED_TRACE(std::string(page ? "page" : "side panel") + " " + std::to_string(int(height)) + " high");
            test::TempDir dir;
            AppPaths paths = test::app_paths(dir);
            std::unique_ptr<AppCtx> ctx = test::app_context(paths);
            ctx->i18n.locale = i18n::Locale::Kaa;
            test::HostFrames host{"viewer", ImVec2(320, height)};
            DocTranslatePanel panel;
            // The state after a finished preparation is set up by hand: the prepared path equals
            // the current one and an extraction is present. The file itself does not exist.
            panel.path = dir / "deck.pptx";
            panel.prepared = panel.path;
            panel.extraction = sample();
            for (SegmentId id = 0; id < 5; ++id) panel.selection.insert(id);
            // ImGui lays out scrolling from the content size measured in the frame before, so a
            // single frame would not show the final sizes.
            host.frames(3, [&] {
                if (page)
                    (void)panel.page_ui(*ctx);
                else
                    (void)panel.ui(*ctx, true);
            });
            ImGuiWindow* tree = nullptr;
            ImGuiWindow* host_window = nullptr;
            for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
                // ImGui puts the parent's name before a child window's and an id after it, hence
                // the search for a part of the name. Windows stay in the list when they are no
                // longer drawn, so Active picks one from the last frame.
                if (std::string_view(w->Name).find("/doc-translate-tree_") != std::string_view::npos && w->Active)
                    tree = w;
                if (std::string_view(w->Name) == "viewer") host_window = w;
            }
            ASSERT_NE(host_window, nullptr);
            // Half a pixel of tolerance below absorbs the rounding of window sizes.
            const float rows = ImGui::GetFrameHeightWithSpacing() * float(kLeastTreeRows);
            if (tree != nullptr) {
                EXPECT_GE(tree->Size.y, rows - 0.5f) << "a list too short to review";
            } else {
                // No list of its own: the panel scrolls as a whole, with every paragraph in it.
                EXPECT_GT(host_window->ScrollMax.y, 0.0f) << "the paragraphs are cut off";
                EXPECT_GT(host_window->ContentSize.y, height);
            }
            // The two ends are fixed: 640 must have a list of its own and 240 must not. At 400
            // either layout passes, as long as it meets the checks of its branch above.
            if (height >= 640.0f) {
                EXPECT_NE(tree, nullptr) << "a tall window gives the list its own scroll";
            }
            if (height <= 240.0f) {
                EXPECT_EQ(tree, nullptr) << "a strip of a list in a short window";
            }
        }
}

TEST(DocTranslatePanel, CloseButtonEndsTheSidePanelInThatFrame) {
    Frame f;
    DocTranslatePanel panel;
    panel.path = f.dir / "x.docx";
    // ImGui takes the id only from the part after "###", so the button is found whatever its
    // visible label is.
    const ImGuiID close = f.host.id_in({}, "###doc-translate-close");
    // The panel is drawn while the button is being looked for, and the check inside makes sure
    // that the search alone never closes it.
    const std::optional<ImVec2> at = f.host.locate([&] { EXPECT_TRUE(panel.ui(*f.ctx, true)); }, close,
                                                   ImVec2(420, 60), ImVec2(6, 4), ImVec2(200, 2));
    ASSERT_TRUE(at);
    // The click spans two frames, because an ImGui button fires when the mouse is released over it
    // and not when it is pressed.
    f.host.ui.click(*at);
    EXPECT_TRUE(f.side(panel));   // pressed
    EXPECT_FALSE(f.side(panel));  // released: closed in this frame
}

}  // namespace
}  // namespace ovisto::desktop::widgets
