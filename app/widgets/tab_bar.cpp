/*
 * Draws one button per tab on a single line, marks the one at `selected`, and returns the index of
 * another tab pressed in this frame. It keeps no state: the caller stores the returned index and
 * passes it back as `selected` next frame.
 */
#include "app/widgets/tab_bar.hpp"

#include <imgui.h>

#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"

namespace ovisto::desktop::widgets {

std::optional<std::size_t> tab_bar(std::span<const Tab> tabs, std::size_t selected) {
    std::optional<std::size_t> clicked;
    const theme::Palette& p = theme::current();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 0));
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        // ImGui derives a button's ID from its label, so the index keeps tabs with equal captions
        // apart.
        ImGui::PushID(int(i));
        if (i > 0) ImGui::SameLine();
        const bool active = i == selected;
        const std::string caption = ui::icon_caption(tabs[i].first, tabs[i].second);
        ImGui::PushStyleColor(ImGuiCol_Button,
                              active ? ui::to_vec4(ui::scaled(p.accent, 0.14f)) : ImVec4(0, 0, 0, 0));
        if (active) ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(p.accent));
        // Pressing the tab that is already active reports nothing.
        if (ImGui::Button(caption.c_str()) && !active) clicked = i;
        if (active) ImGui::PopStyleColor();
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (active) {
            // The button is still the last item here, so these are its corners.
            const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x + 6, max.y - 2), ImVec2(max.x - 6, max.y),
                                                      ui::to_u32(p.accent), 1.0f);
        }
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    return clicked;
}

}  // namespace ovisto::desktop::widgets
