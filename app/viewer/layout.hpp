// Where pages stand on screen and the small rules of moving through them: the vertical
// page layout, the visible range of a scroll viewport, zoom steps and fitting, the page
// field, the go-to rule, the keys of the page view and where a search hit falls on a
// rotated page. Pure functions over numbers; the viewer and the recognition screen's
// preview share them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ovisto::desktop::viewer {

inline constexpr float kPageGap = 16.0f;
inline constexpr float kMinZoom = 0.25f;
inline constexpr float kMaxZoom = 5.0f;
inline constexpr float kZoomStep = 1.2f;
// The widest thumbnail, in screen points.
inline constexpr float kThumbnailWidth = 120.0f;

using PageSize = std::array<float, 2>;  // width, height

struct PageLayout {
    std::vector<float> tops;      // top edge of each page from the top of the content
    std::vector<PageSize> sizes;  // on screen, after rotation
    float height = 0;             // the whole content
    float widest = 0;             // 0 without pages

    // Sizes in points; rotation in clockwise quarter turns.
    static PageLayout make(std::span<const PageSize> sizes, std::uint8_t rotation, float zoom, float gap = kPageGap);

    // The pages a viewport from y0 to y1 (content coordinates) shows: [first, end) and the
    // page under its middle. Without pages: (0, 0) and 0.
    struct Visible {
        std::size_t first = 0;
        std::size_t end = 0;
        std::size_t centre = 0;
        bool operator==(const Visible&) const = default;
    };
    Visible visible(float y0, float y1) const;
};

// The fit-width zoom for `available` points when the widest page is `widest` at zoom 1.
float fit_zoom(float widest, float available);
float zoom_in(float zoom);
float zoom_out(float zoom);
float clamp_zoom(float zoom);
// The render scale for a zoom on a display: quarter steps, never below 0.25.
float render_scale(float zoom, float pixels_per_point);
// Thumbnails are at most 120 points wide.
float thumbnail_zoom(float widest);

// The page (0-based) to go to for page `page` in a document of `count` pages; none without pages.
std::optional<std::size_t> go_to_target(std::size_t page, std::size_t count);
// The page field's text: an unsigned decimal (optional '+', digits only, surrounding white space
// ignored), 0 meaning the first page and anything past the end the last. None when it does not parse
// or there are no pages.
std::optional<std::size_t> page_field_target(std::string_view text, std::size_t count);

// The keys of the page view in one frame, and what they ask for.
struct KeyInput {
    bool right = false, left = false;
    bool zoom_in = false, zoom_out = false;  // Ctrl + Plus or Equals, Ctrl + Minus
    bool find = false;                       // Ctrl + F
    bool escape = false;
    bool text_focus = false;  // a widget takes keyboard input
    bool menu_open = false;   // a menu or drop-down list is open over the view: Escape is its own
};
struct KeyEffects {
    int turn = 0;  // +1 next page, −1 previous page
    bool zoom_in = false, zoom_out = false;
    bool open_search = false;
    bool close_search = false;
    bool close_menu = false;  // the open menu, the innermost thing Escape closes
    bool operator==(const KeyEffects&) const = default;
};
KeyEffects key_effects(const KeyInput& keys, bool search_open);

// A hit rectangle (x, y, width, height in points of the unrotated page) as it shows on the
// page turned `rotation` quarter turns at `zoom`: x0, y0, x1, y1 from the page rectangle's corner.
std::array<float, 4> highlight_rect(const std::array<float, 4>& rect, float zoom, PageSize page,
                                    std::uint8_t rotation);

}  // namespace ovisto::desktop::viewer
