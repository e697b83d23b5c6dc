// The round picture of the user: the downloaded avatar, or a coloured disc with the
// initials of the name. Used by the title bar's account menu and by the profile screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/ui/color.hpp"

namespace ovisto::desktop::widgets::avatar {

// The disc colours, chosen by the seed.
inline constexpr ui::Rgba kPalette[8] = {
    ui::hex(0x2563EB), ui::hex(0x7C3AED), ui::hex(0x0891B2), ui::hex(0xEA580C),
    ui::hex(0x059669), ui::hex(0xDB2777), ui::hex(0xCA8A04), ui::hex(0x4F46E5),
};

// The seed's magnitude modulo 8, taken without negating (INT64_MIN has no positive twin).
std::size_t colour_index(std::int64_t seed);

// See core's initials.
std::string initials(std::string_view name);

// Reserves `size` × `size` points that react to clicks and paints the picture; a ring and
// the pointing hand while hovered. The caller reads hover and click from the last item.
bool avatar(ImTextureID texture, std::string_view name, std::int64_t seed, float size);

}  // namespace ovisto::desktop::widgets::avatar
