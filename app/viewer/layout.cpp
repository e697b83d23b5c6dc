/*
 * Turns page sizes and a zoom into positions on a vertical strip, then answers questions about
 * that strip. The layout is built once for a given rotation and zoom, and its sorted page tops let
 * the visible range be found by binary search. The other functions keep no state: zooms are
 * clamped to one range, page numbers to the pages that exist, and keys become requests the caller
 * carries out.
 */
#include "app/viewer/layout.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace ovisto::desktop::viewer {

// The gap stands before the first page and after each one. Two pages 200 high at zoom 1 with gap
// 16 get tops 16 and 232 and a height of 448.
PageLayout PageLayout::make(std::span<const PageSize> sizes, std::uint8_t rotation, float zoom, float gap) {
    PageLayout layout;
    layout.tops.reserve(sizes.size());
    layout.sizes.reserve(sizes.size());
    const bool turned = rotation % 2 == 1;
    float y = gap;
    for (const auto& [w, h] : sizes) {
        const PageSize shown = turned ? PageSize{h * zoom, w * zoom} : PageSize{w * zoom, h * zoom};
        layout.tops.push_back(y);
        layout.sizes.push_back(shown);
        y += shown[1] + gap;
        if (!std::isnan(shown[0])) layout.widest = std::max(layout.widest, shown[0]);
    }
    layout.height = y;
    return layout;
}

PageLayout::Visible PageLayout::visible(float y0, float y1) const {
    const std::size_t n = tops.size();
    if (n == 0) return {};
    // The last page whose top is at or above y.
    auto last_at = [&](float y) -> std::size_t {
        // A position in a gap belongs to the page above it, and one above the first page to page
        // 0.
        auto it = std::upper_bound(tops.begin(), tops.end(), y);
        const std::size_t i = it == tops.begin() ? 0 : std::size_t(it - tops.begin()) - 1;
        return std::min(i, n - 1);
    };
    const std::size_t first = last_at(y0);
    const std::size_t last = last_at(y1);
    return {first, std::max(first, last) + 1, last_at((y0 + y1) * 0.5f)};
}

float clamp_zoom(float zoom) { return std::clamp(zoom, kMinZoom, kMaxZoom); }

float fit_zoom(float widest, float available) {
    // Written as a negation so that NaN also gives 1, not just zero or less.
    if (!(widest > 0.0f)) return 1.0f;
    return clamp_zoom((available - 32.0f) / widest);
}

float zoom_in(float zoom) { return clamp_zoom(zoom * kZoomStep); }
float zoom_out(float zoom) { return clamp_zoom(zoom / kZoomStep); }

// Rounds up: zoom 1.1 at 1 pixel per point gives 1.25, so the render is never smaller than what is
// drawn.
float render_scale(float zoom, float pixels_per_point) {
    return std::max(std::ceil(zoom * pixels_per_point * 4.0f) / 4.0f, 0.25f);
}

float thumbnail_zoom(float widest) { return kThumbnailWidth / std::max(widest, 1.0f); }

std::optional<std::size_t> go_to_target(std::size_t page, std::size_t count) {
    if (count == 0) return std::nullopt;
    return std::min(page, count - 1);
}

std::optional<std::size_t> page_field_target(std::string_view text, std::size_t count) {
    if (count == 0) return std::nullopt;
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tests before multiplying, so a number too big for 64 bits gives none instead of wrapping
        // to a wrong page.
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    const std::uint64_t k = number == 0 ? 1 : std::min<std::uint64_t>(number, count);
    return go_to_target(std::size_t(k - 1), count);
}

KeyEffects key_effects(const KeyInput& keys, bool search_open) {
    KeyEffects out;
    // Text focus holds back page turns alone; zoom and search keys still work.
    if (!keys.text_focus) {
        if (keys.right) out.turn += 1;
        if (keys.left) out.turn -= 1;
    }
    out.zoom_in = keys.zoom_in;
    out.zoom_out = keys.zoom_out;
    out.open_search = keys.find;
    // Escape closes the innermost open thing: a menu over the search bar before the bar.
    out.close_menu = keys.escape && keys.menu_open;
    out.close_search = !keys.find && keys.escape && !keys.menu_open && search_open;
    return out;
}

// Corners are reordered as they turn, keeping x0 below x1. On a 100 by 200 page, the hit (10, 20,
// 30, 40) at one turn and zoom 1 becomes 140, 10, 180, 40.
std::array<float, 4> highlight_rect(const std::array<float, 4>& rect, float zoom, PageSize page,
                                    std::uint8_t rotation) {
    const float x0 = rect[0] * zoom, x1 = (rect[0] + rect[2]) * zoom;
    const float y0 = rect[1] * zoom, y1 = (rect[1] + rect[3]) * zoom;
    const float W = page[0] * zoom, H = page[1] * zoom;
    switch (rotation % 4) {
        case 1:
            return {H - y1, x0, H - y0, x1};
        case 2:
            return {W - x1, H - y1, W - x0, H - y0};
        case 3:
            return {y0, W - x1, y1, W - x0};
        default:
            return {x0, y0, x1, y1};
    }
}

}  // namespace ovisto::desktop::viewer
