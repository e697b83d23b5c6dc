/*
 * Draws the step markers at the top of a wizard page and the button row at its bottom. Both
 * stepper overloads end in draw_steps, which asks step_look and connector_colour for the colours
 * of each marker and line and paints them over placeholder items that hold the layout. footer
 * draws Back and Next and returns which was clicked. Nothing is stored between calls; the caller
 * passes the current step, counted from 0, each time.
 */
#include "app/widgets/stepper.hpp"

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::widgets::stepper {

namespace {

constexpr char32_t kBackGlyph = 0xE058;

// The number on a filled marker: white, unless white would not read on the dark style's
// lighter accent.
ui::Rgba on_accent(bool dark) { return ui::text_on(accent(dark)); }

// The accent-filled button of a page: strong text at 15, at least 120 × 36.
bool next_button(std::string_view text, bool enabled) {
    const bool dark = dark_style();
    const ui::Rgba fill = accent(dark);
    ui::FontScope strong(ui::Family::Strong, 15.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, ui::to_vec4(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_vec4(ui::scaled(fill, 0.9f)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::to_vec4(ui::scaled(fill, 0.8f)));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(on_accent(dark)));
    const std::string label = ui::label_id(text, "wizard_next");
    // The last argument leaves out whatever follows "##", so a hidden id in the label does not
    // widen the button.
    const ImVec2 natural = ImGui::CalcTextSize(label.c_str(), nullptr, true);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The minimum is a floor, not a fixed size: with a side padding of 8, text 70 wide gives 120
    // and text 150 wide gives 166, so long translations are not cut.
    const ImVec2 size(std::max(120.0f, natural.x + style.FramePadding.x * 2.0f),
                      std::max(36.0f, natural.y + style.FramePadding.y * 2.0f));
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label.c_str(), size);
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    return clicked && enabled;
}

void draw_steps(const I18n& i18n, std::span<const std::string_view> steps, std::size_t current) {
    const bool dark = dark_style();
    const theme::Palette& p = theme::current();
    // Only the horizontal spacing changes; SameLine uses it between marker, label and connector.
    // It is popped before the closing space is added.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, ImGui::GetStyle().ItemSpacing.y));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImFont* number_font = ui::font(ui::Family::Strong, 11.0f);
    ImGui::BeginGroup();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // No line is drawn before the first marker, which also keeps connector_colour to steps
        // above 0.
        if (i > 0) {
            ImGui::SameLine();
            ImGui::Dummy(ImVec2(kConnectorWidth, kMarkerSize));
            const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
            const float y = (min.y + max.y) * 0.5f;
            draw->AddLine(ImVec2(min.x, y), ImVec2(max.x, y), ui::to_u32(connector_colour(i, current, dark)), 1.5f);
            ImGui::SameLine();
        }
        const StepLook look = step_look(i, current, dark);
        ImGui::Dummy(ImVec2(kMarkerSize, kMarkerSize));
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        const ImVec2 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
        if (look.fill) draw->AddCircleFilled(centre, 9.0f, ui::to_u32(*look.fill), 24);
        // The stroke is centred on its radius: 8.25 plus half of 1.5 reaches 9, so the outline
        // ends exactly at the rim of the filled circle and inside the 18-point marker.
        draw->AddCircle(centre, 9.0f - 0.75f, ui::to_u32(look.outline), 24, 1.5f);
        const std::string number = std::to_string(i + 1);
        const ImVec2 extent = number_font->CalcTextSizeA(11.0f, FLT_MAX, 0.0f, number.c_str());
        draw->AddText(number_font, 11.0f, ImVec2(centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f),
                      ui::to_u32(look.number), number.c_str());
        ImGui::SameLine();
        {
            ui::FontScope size(look.strong_label ? ui::Family::Strong : ui::Family::Proportional, 12.5f);
            const float line = ImGui::GetTextLineHeight();
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (kMarkerSize - line) * 0.5f));
            ui::text_colored(i18n.t(steps[i]), look.strong_label ? p.text : p.weak_text);
        }
    }
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
}

}  // namespace

// With current = 1, step 0 is filled with a plain label, step 1 is filled with a strong label, and
// step 2 is hollow.
StepLook step_look(std::size_t step, std::size_t current, bool dark) {
    const theme::Palette p = theme::palette(dark);
    if (step > current) return {std::nullopt, p.border, p.weak_text, false};
    return {accent(dark), accent(dark), on_accent(dark), step == current};
}

// With current = 1, the line leading to step 1 has the accent and the one leading to step 2 the
// border colour.
ui::Rgba connector_colour(std::size_t step, std::size_t current, bool dark) {
    return step > current ? theme::palette(dark).border : accent(dark);
}

void stepper(const I18n& i18n, std::span<const std::string_view> steps, std::size_t current) {
    draw_steps(i18n, steps, current);
}

void stepper(const I18n& i18n, std::initializer_list<std::string_view> steps, std::size_t current) {
    // The span only points into the list's backing array, which lives until the call ends; it must
    // not be kept beyond that.
    draw_steps(i18n, std::span<const std::string_view>(steps.begin(), steps.size()), current);
}

FooterAction footer(const I18n& i18n, bool show_back, std::string_view next_key, bool next_enabled) {
    FooterAction result = FooterAction::None;
    ImGui::Dummy(ImVec2(0.0f, 24.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6.0f));
    ImGui::Separator();
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    const float top = ImGui::GetCursorPosY();
    constexpr float kRow = 36.0f;
    if (show_back) {
        ui::centre_vertically(ImGui::GetFrameHeight(), kRow);
        if (ImGui::Button(ui::label_id(ui::icon_caption(kBackGlyph, i18n.t("wizard.back")), "wizard_back").c_str()))
            result = FooterAction::Back;
        ImGui::SameLine();
    }
    // Returns to the row's top, so Next lands at the same height whether or not Back was drawn and
    // moved the cursor.
    ImGui::SetCursorPosY(top);
    {
        ui::RightToLeft row("wizard_footer", kRow);
        row.next();
        // Checked after Back, so Next would win if both reported a click in one frame.
        if (next_button(i18n.t(next_key), next_enabled)) result = FooterAction::Next;
    }
    return result;
}

}  // namespace ovisto::desktop::widgets::stepper
