// The page menus and the line-spacing menu.
#include "app/editor/ribbon_menus.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/editor/ui_pieces.hpp"
#include "app/editor/units.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"

namespace ovisto::desktop::editor::ribbon {

using rich::Command;

// --- formatting

std::string format_number(float value) {
    // Rounding to two decimals comes first, so 2.499 becomes "2.50" and then "2.5". The format
    // always writes a point, which stops the loop before it can eat the zeros of a whole number:
    // 20 goes from "20.00" to "20." and then "20".
    std::string text = fmt::format("{:.2f}", value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    // A small negative such as -0.001 prints as "-0.00" and is trimmed to "-0", so the sign is
    // dropped here.
    if (text == "-0") text = "0";
    return text;
}

std::string paper_label(const I18n& i18n, Paper paper) {
    const auto [width, height] = dialogs::paper_size(paper);
    return fmt::format("{}   {} × {} {}", dialogs::paper_name(paper), format_number(pt_to_cm(width)),
                       format_number(pt_to_cm(height)), i18n.t("editor.unit_cm"));
}

std::string preset_detail(const I18n& i18n, MarginPreset preset) {
    const dialogs::PresetMargins m = dialogs::preset_margins(preset);
    return i18n.tf("editor.margins_detail", {{"top", format_number(m.top)},
                                             {"bottom", format_number(m.bottom)},
                                             {"left", format_number(m.left)},
                                             {"right", format_number(m.right)}});
}

// --- page

namespace {

// The presets in points, as the documents store them (cm × 28.346457 in single precision).
struct PresetPoints {
    // The aggregates below are filled in this order, right before left. Only Official has sides
    // that differ, so a swap would show there alone: 42.519688 pt is 1.5 cm on the right,
    // 85.039375 pt is 3 cm on the left.
    float top_bottom, right, left;
};
PresetPoints preset_points(MarginPreset preset) {
    switch (preset) {
        case MarginPreset::Normal:
            return {72.0f, 72.0f, 72.0f};
        case MarginPreset::Narrow:
            return {36.0f, 36.0f, 36.0f};
        case MarginPreset::Moderate:
            return {72.0f, 54.141735f, 54.141735f};
        case MarginPreset::Wide:
            return {72.0f, 144.0f, 144.0f};
        case MarginPreset::Official:
            return {56.692917f, 42.519688f, 85.039375f};
    }
    return {72.0f, 72.0f, 72.0f};
}

// The command carries the whole page setup, not just the changed part, so `page` has to start as a
// copy of the current one, as the with_ functions below make it.
void push_page(Bar& bar, const PageSetup& page) {
    bar.actions.push_back(RibbonAction::of(Command::page_setup(page)));
}

}  // namespace

PageSetup with_paper(const PageSetup& page, Paper paper) {
    PageSetup out = page;
    const auto [width, height] = dialogs::paper_size(paper);
    // The paper size is the portrait one, so the sides are swapped for a page that is wider than
    // high: a 500 × 700 paper put on an 800 × 600 page comes out as 700 × 500.
    const bool landscape = page.width > page.height;
    out.width = landscape ? height : width;
    out.height = landscape ? width : height;
    return out;
}

PageSetup with_preset(const PageSetup& page, MarginPreset preset) {
    PageSetup out = page;
    const PresetPoints p = preset_points(preset);
    out.margin_top = p.top_bottom;
    out.margin_bottom = p.top_bottom;
    out.margin_right = p.right;
    out.margin_left = p.left;
    return out;
}

PageSetup with_orientation(const PageSetup& page, Orientation orientation) {
    PageSetup out = page;
    // Sorting the sides first makes the result independent of how the page lies now: 800 × 600
    // turned to portrait gives 600 × 800, and asking for portrait again changes nothing. The
    // margins are not turned with the sides.
    const float shorter = std::min(page.width, page.height), longer = std::max(page.width, page.height);
    const bool portrait = orientation == Orientation::Portrait;
    out.width = portrait ? shorter : longer;
    out.height = portrait ? longer : shorter;
    return out;
}

bool attach_menu_begin(const BigResponse& button, const char* popup_id) {
    ImGuiContext& g = *GImGui;
    // The storage belongs to the window that holds the button. It must be fetched before
    // BeginPopup, which makes the popup the current window. Both keys are derived from the popup's
    // ID, so several menus can share one storage.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID popup = ImGui::GetID(popup_id);
    const ImGuiID shown_key = ImHashStr("menu-shown", 0, popup);
    const ImGuiID open_at_press = ImHashStr("menu-open-at-press", 0, popup);
    // Pressing the button is a click outside the open menu, which closes it at the end of
    // that frame; remembering that it was open makes the release close it instead of
    // opening it again.
    if (button.id != 0 && g.ActiveId == button.id && g.ActiveIdPreviousFrame != button.id)
        storage->SetBool(open_at_press, storage->GetBool(shown_key));
    // If the menu was closed at the press, the flag is false and the popup opens. If it was open,
    // the flag is true, the popup stays closed and the flag is cleared for the next click.
    if (button.clicked) {
        if (!storage->GetBool(open_at_press)) ImGui::OpenPopup(popup_id);
        storage->SetBool(open_at_press, false);
    }
    ImGui::SetNextWindowPos(ImVec2(button.min.x, button.max.y));
    const bool open = ImGui::BeginPopup(popup_id);
    // Written after the check above, so a press in the next frame reads whether the menu was
    // showing in the frame before it.
    storage->SetBool(shown_key, open);
    // Keyboard navigation is off, so the toolkit would leave the menu open on Escape.
    if (open && ui::consume_key(ImGuiKey_Escape)) ImGui::CloseCurrentPopup();
    // Still true in the frame where Escape closes the popup: BeginPopup has succeeded, so the body
    // is drawn and attach_menu_end is due all the same.
    return open;
}

// Only to be called after attach_menu_begin returned true, since ImGui allows EndPopup only when
// BeginPopup did.
void attach_menu_end() { ImGui::EndPopup(); }

void paper_menu_body(Bar& bar, const PageSetup& page) {
    const std::optional<Paper> current = page.paper();
    for (Paper paper : dialogs::kPapers) {
        // ImGui takes the entry's ID from the part after ###, so the ID stays the same when the
        // translated text before it changes.
        const std::string label = paper_label(bar.i18n, paper) + "###paper-" + std::to_string(int(paper));
        if (ImGui::Selectable(label.c_str(), current == paper)) push_page(bar, with_paper(page, paper));
    }
}

void margins_menu_body(Bar& bar, std::optional<MarginPreset> matching, const PageSetup& page) {
    for (MarginPreset preset : dialogs::kPresets) {
        const std::string label = bar.t(dialogs::preset_key(preset)) + "\n" +
                                  preset_detail(bar.i18n, preset) + "###preset-" +
                                  std::to_string(int(preset));
        if (ImGui::Selectable(label.c_str(), matching == preset)) push_page(bar, with_preset(page, preset));
    }
    ImGui::Separator();
    const std::string custom = bar.t("editor.custom_margins") + "###custom-margins";
    if (ImGui::MenuItem(custom.c_str()))
        bar.actions.push_back(RibbonAction::of(RibbonAction::Kind::PageSetup));
}

void orientation_menu_body(Bar& bar, const PageSetup& page) {
    // Strictly wider counts as landscape, so a square page marks the portrait entry and exactly
    // one of the two is marked.
    const bool landscape = page.width > page.height;
    const std::string portrait = bar.t("editor.portrait") + "###portrait";
    if (ImGui::Selectable(portrait.c_str(), !landscape))
        push_page(bar, with_orientation(page, Orientation::Portrait));
    const std::string wide = bar.t("editor.landscape") + "###landscape";
    if (ImGui::Selectable(wide.c_str(), landscape))
        push_page(bar, with_orientation(page, Orientation::Landscape));
}

void paper_menu(Bar& bar, const PageSetup& page) {
    const BigResponse button = bar.big_with(ui::utf8(0xE230), "editor.paper_size", false, std::nullopt, true);
    attached_menu(button, "paper-menu", [&] { paper_menu_body(bar, page); });
}

void margins_menu(Bar& bar, const PageSetup& page) {
    const BigResponse button = bar.big_with(ui::utf8(0xE626), "editor.margins", false, std::nullopt, true);
    const std::optional<MarginPreset> matching = dialogs::matching(page);
    attached_menu(button, "margins-menu", [&] { margins_menu_body(bar, matching, page); });
}

void orientation_menu(Bar& bar, const PageSetup& page) {
    const BigResponse button =
        bar.big_with(ui::utf8(0xEDF2), "editor.orientation", false, std::nullopt, true);
    attached_menu(button, "orientation-menu", [&] { orientation_menu_body(bar, page); });
}

// --- spacing

bool spacing_selected(std::optional<float> line_height, float factor) {
    // The tolerance absorbs small differences in a stored value: 1.495 marks 1.5, while 1.2 marks
    // nothing. The closest entries lie 0.15 apart, so at most one can be marked.
    return std::fabs(line_height.value_or(1.15f) - factor) < 0.01f;
}

SpaceEntry space_entry(std::optional<float> space, bool before) {
    // Unset, zero and negative spacing all offer the add entry with 12 pt; a spacing of 6 pt
    // offers removal, which sets 0.
    const bool remove = space && *space > 0.0f;
    if (before)
        return {remove ? "editor.remove_space_before" : "editor.add_space_before",
                remove ? 0.0f : kAddedSpace};
    return {remove ? "editor.remove_space_after" : "editor.add_space_after", remove ? 0.0f : kAddedSpace};
}

void spacing_menu(Bar& bar, const rich::RichEditor& editor) {
    const rich::ParagraphFormat& format = editor.paragraph_format;
    pieces::text_weak(bar.t("editor.line_spacing"));
    for (std::size_t i = 0; i < kLineSpacings.size(); ++i) {
        const float factor = kLineSpacings[i];
        const std::string label = format_number(factor) + "###spacing-" + std::to_string(i);
        if (ImGui::Selectable(label.c_str(), spacing_selected(format.line_height, factor)))
            bar.actions.push_back(RibbonAction::of(Command::line_spacing(factor)));
    }
    ImGui::Separator();
    // The label and the value come from the same SpaceEntry, so the command sent is the one the
    // label offers.
    const SpaceEntry before = space_entry(format.space_before, true);
    if (ImGui::MenuItem((bar.t(before.key) + "###space-before").c_str()))
        bar.actions.push_back(RibbonAction::of(Command::space_before(before.value)));
    const SpaceEntry after = space_entry(format.space_after, false);
    if (ImGui::MenuItem((bar.t(after.key) + "###space-after").c_str()))
        bar.actions.push_back(RibbonAction::of(Command::space_after(after.value)));
    ImGui::Separator();
    if (ImGui::MenuItem((bar.t("editor.paragraph_settings") + "###paragraph-settings").c_str()))
        bar.actions.push_back(RibbonAction::of(RibbonAction::Kind::ParagraphSettings));
}

}  // namespace ovisto::desktop::editor::ribbon
