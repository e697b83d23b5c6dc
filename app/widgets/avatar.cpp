/*
 * Paints the user's round picture as one clickable square item. The square is reserved first, then
 * filled through the window's draw list: with the texture when there is one, otherwise with a disc
 * coloured by colour_index and the centred initials. Draw-list calls add no further item, so after
 * avatar() returns the square is still ImGui's last item.
 */
#include "app/widgets/avatar.hpp"

#include <algorithm>
#include <cmath>

#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "core/net/auth.hpp"

namespace ovisto::desktop::widgets::avatar {

// A seed of -13 leaves -5 and yields 5; the result stays within 0 to 7 and so fits kPalette.
std::size_t colour_index(std::int64_t seed) {
    // |seed| mod 8 == (-seed) mod 8 for negative seeds; the remainder never overflows.
    const std::int64_t r = seed % 8;
    return std::size_t(r < 0 ? -r : r);
}

// The leading :: picks the core function; an unqualified call would land here again.
std::string initials(std::string_view name) { return ::ovisto::initials(name); }

bool avatar(ImTextureID texture, std::string_view name, std::int64_t seed, float size) {
    // The id is fixed, so two avatars in one window need different id scopes around them.
    const bool clicked = ImGui::InvisibleButton("##avatar", ImVec2(size, size));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const ImVec2 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float radius = size * 0.5f;
    if (texture != ImTextureID{}) {
        const float rounding = std::clamp(std::floor(radius), 0.0f, 255.0f);
        draw->AddImageRounded(texture, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, rounding);
    } else {
        draw->AddCircleFilled(centre, radius, ui::to_u32(kPalette[colour_index(seed)]), 48);
        const std::string text = initials(name);
        const float text_size = 0.4f * size;
        ImFont* font = ui::font(ui::Family::Strong, text_size);
        const ImVec2 extent = font->CalcTextSizeA(text_size, FLT_MAX, 0.0f, text.c_str());
        draw->AddText(font, text_size, ImVec2(centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f),
                      IM_COL32_WHITE, text.c_str());
    }
    if (hovered) {
        const ui::Rgba ring = theme::current().dark ? ui::hex(0x609CFA) : ui::hex(0x2563EB);
        // With a stroke of 2 the ring covers radius to radius + 2, just outside the picture.
        draw->AddCircle(centre, radius + 1.0f, ui::to_u32(ring), 48, 2.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    return clicked;
}

}  // namespace ovisto::desktop::widgets::avatar
