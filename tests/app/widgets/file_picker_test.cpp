/*
 * Checks how picked files are filtered, how dialogs are described and how a choice or a row edit
 * changes the list, then runs the whole list widget in headless frames. The dialog tests swap the
 * process-wide chooser for a lambda that answers at once, so no system window opens. Those lambdas
 * hold references to locals of the test, so each of these tests puts the platform chooser back
 * before it ends. The last test covers page margins and accent colours.
 */
#include "app/widgets/file_picker.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <functional>

#include "app/state/i18n.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/headless.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::widgets {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(FilePicker, AcceptedKeepsTheOrderOfKnownKindsOnly) {
    const FileKind pdf_and_images[] = {FileKind::Pdf, FileKind::Image};
    // The result follows the order of the input and not of the kinds: b.PNG stays ahead of a.pdf
    // although Pdf is named first. Case is ignored, and d.docx is dropped because its kind was not
    // asked for.
    EXPECT_EQ(accepted(Paths{"b.PNG", "notes.txt", "a.pdf", "x", "c.jpeg", "d.docx"}, pdf_and_images),
              (Paths{"b.PNG", "a.pdf", "c.jpeg"}));
    EXPECT_TRUE(accepted(std::filesystem::path("/x/y.Pdf"), pdf_and_images));
    // The last extension decides, so .pdf in the middle of a name does not count.
    EXPECT_FALSE(accepted(std::filesystem::path("/x/y.pdf.bak"), pdf_and_images));
}

TEST(FilePicker, DialogsCarryNamedFiltersInOrder) {
    i18n::I18n en("en");
    en.locale = i18n::Locale::En;
    const FileKind kinds[] = {FileKind::Image, FileKind::Pdf};
    platform::FileDialog d = documents_dialog(dialog(en, kinds), en);
    // One filter for each kind, in the order given, plus the combined one that documents_dialog
    // adds at the end.
    ASSERT_EQ(d.filters.size(), 3u);
    EXPECT_EQ(d.filters[0].name, "Images");
    EXPECT_EQ(d.filters[0].patterns.front(), "*.png");
    // Patterns are listed in capitals as well, which matters where a dialog matches them
    // case-sensitively.
    EXPECT_NE(std::find(d.filters[0].patterns.begin(), d.filters[0].patterns.end(), "*.WEBP"),
              d.filters[0].patterns.end());
    EXPECT_EQ(d.filters[1].name, "PDF documents");
    EXPECT_EQ(d.filters[2].name, "All supported documents");
    EXPECT_NE(std::find(d.filters[2].patterns.begin(), d.filters[2].patterns.end(), "*.docx"),
              d.filters[2].patterns.end());
    EXPECT_TRUE(dialog(en, {}).filters.empty());
    i18n::I18n uz("uz");
    uz.locale = i18n::Locale::Uz;
    EXPECT_EQ(dialog(uz, kinds).filters[0].name, "Rasmlar");
}

TEST(FilePicker, ChoicesAppendOrReplaceAndCancelChangesNothing) {
    using Outcome = platform::ChooserResult::Outcome;
    Paths list{"a.pdf", "b.pdf", "c.pdf"};
    const platform::ChooserResult one{Outcome::Chosen, "d.pdf", {"d.pdf"}, {}};
    const platform::ChooserResult two{Outcome::Chosen, "e.pdf", {"e.pdf", "f.pdf"}, {}};
    // A default-made result counts as cancelled, so the list keeps its three entries.
    const platform::ChooserResult cancelled{};
    EXPECT_FALSE(apply_choice(list, cancelled, false));
    EXPECT_EQ(list.size(), 3u);
    // Without append the new choice replaces the whole list; with append, below, the two new files
    // go after d.pdf.
    EXPECT_TRUE(apply_choice(list, one, false));
    EXPECT_EQ(list, (Paths{"d.pdf"}));
    EXPECT_TRUE(apply_choice(list, two, true));
    EXPECT_EQ(list, (Paths{"d.pdf", "e.pdf", "f.pdf"}));

    // Traced: d, e, f with entry 1 swapped with its next gives d, f, e, and removing entry 0
    // leaves f, e. Done the other way round, the removal would shift the indexes the swap relies
    // on.
    EXPECT_TRUE(apply_row_edits(list, {.swap_with_next = 1, .remove = 0}));
    EXPECT_EQ(list, (Paths{"f.pdf", "e.pdf"})) << "the swap first, then the removal";
    // With two entries left, entry 1 has no next one and entry 5 does not exist; both edits are
    // ignored and no change is reported.
    EXPECT_FALSE(apply_row_edits(list, {.swap_with_next = 1, .remove = 5}));
}

TEST(FilePicker, SaveDialogStartsInTheSuggestedFolder) {
    platform::FileDialog seen;
    set_chooser([&](const platform::FileDialog& d) {
        seen = d;
        return platform::ChooserResult{platform::ChooserResult::Outcome::Chosen, "/out/x.pdf", {"/out/x.pdf"}, {}};
    });
    // The returned path is the one the chooser answered with; the suggestion merely fills in the
    // dialog.
    EXPECT_EQ(save_dialog({}, "/srv/docs/report_merge.pdf"), std::filesystem::path("/out/x.pdf"));
    EXPECT_TRUE(seen.save);
    EXPECT_EQ(seen.start_dir, "/srv/docs");
    EXPECT_EQ(seen.suggested, "report_merge.pdf");
    // A bare name has no folder part, so the start folder stays empty.
    save_dialog({}, "bare.pdf");
    EXPECT_TRUE(seen.start_dir.empty());
    EXPECT_EQ(seen.suggested, "bare.pdf");
    set_chooser([](const platform::FileDialog& d) { return platform::choose_file(d); });
}

// Headless frames: the choose button opens a several-files chooser and appends the answer;
// the remove button of row 0 leaves the other row alone.
TEST(FilePicker, FramesOfTheFileList) {
    i18n::I18n en("en");
    en.locale = i18n::Locale::En;
    ui::Headless ui;
    int asked = 0;
    set_chooser([&](const platform::FileDialog& d) {
        ++asked;
        EXPECT_TRUE(d.multiple);
        return platform::ChooserResult{platform::ChooserResult::Outcome::Chosen, "a.pdf", {"a.pdf", "b.pdf"}, {}};
    });
    Paths list;
    const FileKind kinds[] = {FileKind::Pdf};
    bool changed = false;
    // Draws the list; true when the item `id` (made inside the window) is hovered.
    auto draw = [&](const std::function<ImGuiID()>& id) {
        bool hovered = false;
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(800, 600));
            ImGui::Begin("picker");
            // file_list reports a change in the frame it happens, so the flag is accumulated. The
            // call stands left of the || because otherwise the list would not be drawn once the
            // flag is set.
            changed = file_list(en, list, kinds, true) || changed;
            // The id is made between Begin and End because ImGui hashes it with the current
            // window's id stack; outside, the same caption would give another id.
            hovered = GImGui->HoveredId != 0 && GImGui->HoveredId == id();
            ImGui::End();
        });
        return hovered;
    };
    // Moves the mouse down one column in steps of 3 and draws a frame at each stop until the item
    // is hovered. This finds a button without fixing its height in the test, as long as the button
    // is taller than a step.
    auto find = [&](float x, const std::function<ImGuiID()>& id) -> std::optional<ImVec2> {
        for (float y = 4; y < 600; y += 3) {
            ui.move_mouse(ImVec2(x, y));
            if (draw(id)) return ImVec2(x, y);
        }
        return std::nullopt;
    };
    auto choose_id = [] { return ImGui::GetID("###choose"); };
    // ImGui finds the hovered window from earlier frames, so the window has to exist before the
    // search begins.
    for (int i = 0; i < 2; ++i) draw(choose_id);
    const auto button = find(400, choose_id);
    ASSERT_TRUE(button) << "the choose button is centred";
    EXPECT_EQ(asked, 0) << "no click, no chooser";
    ui.click(*button);
    for (int i = 0; i < 3; ++i) draw(choose_id);
    // Several frames ran after the click, so this also shows that one click opens the chooser
    // once.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(changed);
    EXPECT_EQ(list, (Paths{"a.pdf", "b.pdf"}));

    // Cleared so that the check below sees the removal and not the earlier choice.
    changed = false;
    auto remove_id = [] {
        // Rebuilds the widget's own id: the row index is pushed first, and with ## the whole
        // caption is hashed, so the icon has to match too.
        ImGui::PushID(0);
        const ImGuiID id = ImGui::GetID((ui::utf8(0xE4F6) + "##remove").c_str());
        ImGui::PopID();
        return id;
    };
    const auto remove = find(786, remove_id);
    ASSERT_TRUE(remove) << "row 0's remove button sits at the right edge";
    ui.click(*remove);
    for (int i = 0; i < 3; ++i) draw(remove_id);
    EXPECT_TRUE(changed);
    EXPECT_EQ(list, (Paths{"b.pdf"}));
    set_chooser([](const platform::FileDialog& d) { return platform::choose_file(d); });
}

TEST(BasicWidgets, PageColumnsAndAccent) {
    EXPECT_EQ(page_columns(700).margin, 0.0f);
    EXPECT_EQ(page_columns(700).width, 700.0f);
    // The column is 920 wide and centred: (1200 - 920) / 2 = 140 on each side. At 700 the page is
    // narrower than that and takes the full width.
    EXPECT_EQ(page_columns(1200).margin, 140.0f);
    EXPECT_EQ(page_columns(1200).width, 920.0f);
    // The opacity becomes alpha by rounding, 0.16 * 255 = 40.8 to 41 and 0.12 * 255 = 30.6 to 31.
    // The colour channels shrink along with it, as in premultiplied colours, which is why the 0.12
    // values are lower.
    EXPECT_EQ(accent_at(false, 0.16f), (ui::Rgba{6, 16, 38, 41}));
    EXPECT_EQ(accent_at(true, 0.16f), (ui::Rgba{15, 25, 40, 41}));
    EXPECT_EQ(accent_at(false, 0.12f), (ui::Rgba{4, 12, 28, 31}));
    EXPECT_EQ(accent_at(true, 0.12f), (ui::Rgba{12, 19, 30, 31}));
}

}  // namespace
}  // namespace ovisto::desktop::widgets
