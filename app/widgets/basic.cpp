/*
 * Lays out the shared page frame and paints the small text and button pieces placed in it.
 * begin_page opens a child window, centres a column in it and pushes the wrap position and item
 * width that the content relies on; end_page undoes them in reverse, so the two must be called as
 * a pair. The other functions work in whatever window is current and take their colours from the
 * current theme. Those that react to the mouse report it for this frame through their return
 * value.
 */
#include "app/widgets/basic.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"

namespace ovisto::desktop::widgets {

ui::Rgba accent(bool dark) { return dark ? ui::hex(0x609CFA) : ui::hex(0x2563EB); }

ui::Rgba accent_at(bool dark, float f) { return ui::scaled(accent(dark), f); }

bool dark_style() { return theme::current().dark; }

// 1200 points give a width of 920 and a margin of 140; 600 give 600 and 0. A negative width is
// treated as zero, so neither result drops below 0.
PageColumns page_columns(float available) {
    const float width = std::min(std::max(available, 0.0f), kPageMaxWidth);
    return {std::max((available - width) * 0.5f, 0.0f), width};
}

// Opens, in this order, the child window, the indent, the group, the item width and the wrap
// position. The columns are measured inside the child, after its padding and scroll bar have taken
// their share.
void begin_page(std::string_view id) {
    const std::string name(id);
    ImGui::BeginChild(name.c_str(), ImGui::GetContentRegionAvail(), false);
    const PageColumns cols = page_columns(ImGui::GetContentRegionAvail().x);
    // Indent(0) would apply the style's default indent instead of none, hence the test. The indent
    // needs no counterpart in end_page: it belongs to the child window, which starts again without
    // it in the next frame.
    if (cols.margin > 0) ImGui::Indent(cols.margin);
    ImGui::BeginGroup();
    ImGui::PushItemWidth(cols.width);
    ImGui::Dummy(ImVec2(cols.width, 24.0f));
    // The column's right edge: wrapped text, full-width items and right-aligned rows stop at
    // it (the child window sets its own rectangles anew in the next frame).
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + cols.width);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float right = ImGui::GetCursorScreenPos().x + cols.width;
    window->WorkRect.Max.x = std::min(window->WorkRect.Max.x, right);
    window->ContentRegionRect.Max.x = std::min(window->ContentRegionRect.Max.x, right);
}

// The bottom space is added while the group is still open, so it counts towards the height that
// scrolls. EndChild is required whatever BeginChild returned.
void end_page() {
    ImGui::Dummy(ImVec2(0, 24.0f));
    ImGui::PopTextWrapPos();
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    ImGui::EndChild();
}

void heading(std::string_view icon, std::string_view title, std::string_view subtitle) {
    const bool dark = dark_style();
    {
        ui::FontScope big(ui::Family::Proportional, 26.0f);
        ui::text_colored(icon, accent(dark));
    }
    // The title and subtitle form one group, so both stand to the right of the icon.
    ImGui::SameLine();
    ImGui::BeginGroup();
    {
        theme::StyleScope style(theme::TextStyle::Heading);
        ui::text(title);
    }
    if (!subtitle.empty()) ui::text_weak(subtitle);
    ImGui::EndGroup();
    ImGui::Dummy(ImVec2(0, 12.0f));
}

void section_title(std::string_view text) {
    ImGui::Dummy(ImVec2(0, 6.0f));
    ui::FontScope strong(ui::Family::Strong, 16.0f);
    ui::text(text);
}

// True in the frame the mouse button goes down on the text, not on release as with a button.
bool plain_label(std::string_view text) {
    ui::text(text);
    return ImGui::IsItemClicked();
}

void hint(std::string_view text) {
    theme::StyleScope small(theme::TextStyle::Small);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(theme::current().weak_text));
    ui::text_wrapped(text);
    ImGui::PopStyleColor();
}

bool sized_tool_button(std::string_view id, std::string_view glyph, std::string_view tooltip, ImVec2 size,
                       float glyph_size, bool active) {
    const std::string name(id);
    // The flag comes from an enclosing BeginDisabled; it greys the glyph and suppresses the hover
    // fill, the tooltip and the click.
    const bool disabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    const bool clicked = ImGui::InvisibleButton(name.c_str(), size);
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const theme::Palette& p = theme::current();
    const bool dark = p.dark;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (active)
        draw->AddRectFilled(min, max, ui::to_u32(accent_at(dark, 0.16f)), 8.0f);
    else if (hovered && !disabled)
        draw->AddRectFilled(min, max, ui::to_u32(p.hovered_fill), 8.0f);
    // Disabled wins over active for the glyph's colour, while the accent fill behind an active
    // button stays.
    const ui::Rgba colour = disabled ? p.weak_text : active ? accent(dark) : p.text;
    ImFont* font = ui::font(ui::Family::Proportional, glyph_size);
    const std::string text(glyph);
    const ImVec2 extent = font->CalcTextSizeA(glyph_size, FLT_MAX, 0.0f, text.c_str());
    draw->AddText(font, glyph_size,
                  ImVec2(min.x + (max.x - min.x - extent.x) * 0.5f, min.y + (max.y - min.y - extent.y) * 0.5f),
                  ui::to_u32(colour), text.c_str());
    if (hovered && !disabled && !tooltip.empty()) ui::hover_text(tooltip);
    return clicked && !disabled;
}

bool link(std::string_view text, std::string_view id) {
    ImGui::PushID(id.data(), id.data() + id.size());
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    // The position is taken before the button moves the cursor; the text and its underline are
    // painted there afterwards.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // ImGui does not accept a button with a zero side, so an empty text still gets one point.
    const bool clicked = ImGui::InvisibleButton("link", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    const ImU32 colour = ui::to_u32(accent(dark_style()));
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddText(at, colour, text.data(), text.data() + text.size());
    if (ImGui::IsItemHovered()) {
        list->AddLine(ImVec2(at.x, at.y + size.y), ImVec2(at.x + size.x, at.y + size.y), colour, 1.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    ImGui::PopID();
    return clicked;
}

}  // namespace ovisto::desktop::widgets
