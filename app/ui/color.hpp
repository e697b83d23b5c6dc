// Colours: the palette is written as premultiplied RGBA (the convention of the
// colours we are given); Dear ImGui draws straight alpha, so convert once here.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <imgui.h>

namespace ovisto::desktop::ui {

struct Rgba {  // premultiplied, 0..255
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    constexpr bool operator==(const Rgba&) const = default;
};

constexpr Rgba rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
constexpr Rgba hex(std::uint32_t rrggbb) {
    return {std::uint8_t(rrggbb >> 16), std::uint8_t(rrggbb >> 8), std::uint8_t(rrggbb), 255};
}
// Black (or any colour) at a straight alpha, stored premultiplied.
constexpr Rgba with_alpha(Rgba c, std::uint8_t a) {
    return {std::uint8_t((c.r * a + 127) / 255), std::uint8_t((c.g * a + 127) / 255),
            std::uint8_t((c.b * a + 127) / 255), a};
}

// Multiplies all four premultiplied channels by f: floor(c * f + 0.5), within 0..255.
inline Rgba scaled(Rgba c, float f) {
    auto ch = [f](std::uint8_t v) {
        return std::uint8_t(std::clamp(std::floor(float(v) * f + 0.5f), 0.0f, 255.0f));
    };
    return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

// Straight-alpha float colour for Dear ImGui.
inline ImVec4 to_vec4(Rgba c) {
    if (c.a == 0) return {0, 0, 0, 0};
    const float a = float(c.a) / 255.0f;
    auto un = [a](std::uint8_t v) { return std::min(1.0f, float(v) / 255.0f / a); };
    return {un(c.r), un(c.g), un(c.b), a};
}
inline ImU32 to_u32(Rgba c) { return ImGui::ColorConvertFloat4ToU32(to_vec4(c)); }

// WCAG relative luminance of an opaque colour, and the contrast ratio of two (1 to 21).
inline double luminance(Rgba c) {
    auto lin = [](std::uint8_t v) {
        const double s = double(v) / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}
inline double contrast(Rgba a, Rgba b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}
// White or near-black, whichever reads better on `fill`.
inline Rgba text_on(Rgba fill) {
    constexpr Rgba white = rgb(255, 255, 255), ink = rgb(14, 16, 20);
    return contrast(white, fill) >= contrast(ink, fill) ? white : ink;
}
inline Rgba from_vec4(ImVec4 c) {
    auto ch = [](float v) { return std::uint8_t(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)); };
    return {ch(c.x), ch(c.y), ch(c.z), 255};
}

}  // namespace ovisto::desktop::ui
