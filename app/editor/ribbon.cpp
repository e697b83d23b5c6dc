/*
 * Turns ribbon clicks into RibbonAction values and draws the buttons they come from. Bar::command
 * appends its action itself, while big_with returns a BigResponse and leaves it to the caller what
 * a click does, such as opening a menu at the returned rectangle. Both build their tooltip with
 * tip, and big_with draws through big_button, which gets its width from big_button_size. Actions
 * gather in Bar::actions in the order the clicks are seen.
 */
#include "app/editor/ribbon.hpp"

#include <algorithm>
#include <cfloat>
#include <utility>

#include <imgui_internal.h>

#include "app/editor/ui_pieces.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::editor::ribbon {

// --- actions

RibbonAction RibbonAction::of(rich::Command command) {
    RibbonAction a;
    a.kind = Kind::Command;
    a.command = std::move(command);
    return a;
}

RibbonAction RibbonAction::of(Kind kind) {
    RibbonAction a;
    a.kind = kind;
    return a;
}

RibbonAction RibbonAction::of(ScreenAction action) {
    RibbonAction a;
    a.kind = Kind::Screen;
    a.screen = action;
    return a;
}

RibbonAction RibbonAction::spell_language(std::string code) {
    RibbonAction a;
    a.kind = Kind::ChooseSpellLanguage;
    a.language = std::move(code);
    return a;
}

RibbonAction RibbonAction::spell_check(bool on) {
    RibbonAction a;
    a.kind = Kind::SpellCheck;
    a.flag = on;
    return a;
}

// The kinds from 32 up are their own tags, so PageSetup gives 33; Kind::Command instead yields the
// tag of the command it carries.
std::uint8_t RibbonAction::tag() const {
    return kind == Kind::Command ? static_cast<std::uint8_t>(command.tag) : static_cast<std::uint8_t>(kind);
}

// --- buttons

std::string Bar::t(std::string_view key) const { return std::string(i18n.t(key)); }

std::string Bar::tip(const I18n& i18n, std::string_view key,
                     const std::optional<shortcuts::Combo>& shortcut) {
    std::string text(i18n.t(key));
    if (shortcut) text += " (" + shortcuts::format(*shortcut) + ")";
    return text;
}

void Bar::command(std::string_view icon, std::string_view tip_key, bool selected, rich::Command command) {
    // Built before the click test because the shortcut is looked up from `command`, which a click
    // moves away.
    const std::string tooltip = tip(i18n, tip_key, shortcuts::shortcut_for(command));
    if (widgets::sized_tool_button(tip_key, icon, tooltip, ImVec2(30, 30), 17.0f, selected))
        actions.push_back(RibbonAction::of(std::move(command)));
}

BigResponse Bar::big_with(std::string_view icon, std::string_view label_key, bool selected,
                          const std::optional<shortcuts::Combo>& shortcut, bool with_caret) const {
    BigResponse response = big_button(icon, t(label_key), tip(i18n, label_key, shortcut), selected, compact, with_caret);
    // Recorded even for a clipped button, since big_button fills min and max before it can return
    // early. Buttons sharing a label key share one entry, and the later one wins.
    if (places) (*places)[std::string(label_key)] = {response.min.x, response.min.y, response.max.x, response.max.y};
    return response;
}

ui::Rgba accent() { return widgets::accent(widgets::dark_style()); }
ui::Rgba selected_fill() { return ui::scaled(accent(), 0.16f); }

// The caption gets 12 px of room, held between 50 and 104: a 30 px caption gives 50, a 70 px one
// 82, and one at the 92 px wrap width just reaches 104.
ImVec2 big_button_size(float caption_width, bool compact) {
    if (compact) return {40.0f, 62.0f};
    return {std::clamp(caption_width + 12.0f, 50.0f, 104.0f), 62.0f};
}

namespace {

constexpr float kCaptionSize = 11.5f;
constexpr float kCaptionWrap = 92.0f;
constexpr float kIconSize = 22.0f;

}  // namespace

BigResponse big_button(std::string_view icon, std::string_view label, std::string_view tooltip, bool selected,
                       bool compact, bool with_caret) {
    std::string caption(label);
    if (with_caret) caption += " " + ui::utf8(0xE136);  // caret-down
    // Comes from an enclosing BeginDisabled, so callers do not pass it; it outranks `selected` in
    // the choice of colour.
    const bool enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    const theme::Palette& palette = theme::current();
    const ui::Rgba colour = !enabled ? palette.weak_text : selected ? accent() : palette.text;

    ImFont* caption_font = ui::font(ui::Family::Proportional, kCaptionSize);
    ImVec2 caption_extent{0, 0};
    if (!compact)
        caption_extent = caption_font->CalcTextSizeA(kCaptionSize, FLT_MAX, kCaptionWrap, caption.data(),
                                                     caption.data() + caption.size());
    const ImVec2 size = big_button_size(caption_extent.x, compact);

    BigResponse response;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The label is part of the id, so two big buttons with one label under the same id stack would
    // clash.
    const std::string id_text = std::string(label) + "##big";
    response.id = window->GetID(id_text.c_str());
    const ImVec2 at = window->DC.CursorPos;
    const ImRect rect(at, ImVec2(at.x + size.x, at.y + size.y));
    ImGui::ItemSize(size);
    response.min = rect.Min;
    response.max = rect.Max;
    // A clipped button returns with its id and rectangle set but no click or hover; ItemSize has
    // already taken its layout space.
    if (!ImGui::ItemAdd(rect, response.id)) return response;
    bool held = false;
    response.clicked = ImGui::ButtonBehavior(rect, response.id, &response.hovered, &held) && enabled;
    // ButtonBehavior reports no hover for a disabled item; this second test adds it so the tooltip
    // still shows. The hover fill below therefore also asks for `enabled`.
    response.hovered = response.hovered || ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);

    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (selected)
        draw->AddRectFilled(rect.Min, rect.Max, ui::to_u32(selected_fill()), 8.0f);
    else if (response.hovered && enabled)
        draw->AddRectFilled(rect.Min, rect.Max, ui::to_u32(palette.hovered_fill), 8.0f);

    const float centre_x = (rect.Min.x + rect.Max.x) * 0.5f;
    const float icon_y = compact ? (rect.Min.y + rect.Max.y) * 0.5f : rect.Min.y + 16.0f;
    ImFont* icon_font = ui::font(ui::Family::Proportional, kIconSize);
    const ImVec2 icon_extent =
        icon_font->CalcTextSizeA(kIconSize, FLT_MAX, 0.0f, icon.data(), icon.data() + icon.size());
    draw->AddText(icon_font, kIconSize,
                  ImVec2(centre_x - icon_extent.x * 0.5f, icon_y - icon_extent.y * 0.5f), ui::to_u32(colour),
                  icon.data(), icon.data() + icon.size());
    if (!compact)
        draw->AddText(caption_font, kCaptionSize,
                      ImVec2(centre_x - caption_extent.x * 0.5f, rect.Min.y + 30.0f), ui::to_u32(colour),
                      caption.data(), caption.data() + caption.size(), kCaptionWrap);

    // With the caption visible, a tooltip equal to the label is left out, while one that adds a
    // shortcut is shown. The test uses `label`, not `caption`, so an appended caret makes no
    // difference.
    if (response.hovered && (compact || tooltip != label)) pieces::hover_text(tooltip);
    return response;
}

}  // namespace ovisto::desktop::editor::ribbon
