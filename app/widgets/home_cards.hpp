// The painted pieces of the home screen: a clickable card surface with hover colours, a
// glyph badge, text laid out within a width and a number of rows, the responsive grid of
// action tiles and the row of the recent-files list. Immediate mode: nothing is kept
// between frames; lengths are points, colours premultiplied.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/ui/color.hpp"
#include "app/ui/fonts.hpp"

namespace ovisto::desktop::i18n {
class I18n;
}

namespace ovisto::desktop::widgets::home_cards {

// --- how long ago a file changed

struct Age {
    enum class Unit : std::uint8_t { Now, Minutes, Hours, Days, Months, Years };
    Unit unit = Unit::Now;
    std::uint64_t count = 0;  // 0 for Now

    // The age of `seconds` whole seconds: below a minute "now", then minutes, hours, days,
    // 30-day months and 365-day years, each count truncated.
    static Age of(std::uint64_t seconds);
    // The catalogue text, the count filled in.
    std::string text(const i18n::I18n& tr) const;
    bool operator==(const Age&) const = default;
};

// --- surface

struct Stroke {
    float width = 0;
    ui::Rgba colour{0, 0, 0, 0};
};
struct Margin {
    std::int8_t left = 0, right = 0, top = 0, bottom = 0;
};
struct SurfaceStyle {
    ui::Rgba fill;
    ui::Rgba hover_fill;
    Stroke stroke;
    Stroke hover_stroke;
    Margin margin;
};
struct SurfaceResponse {
    bool clicked = false;
    bool hovered = false;
    ImVec2 min, max;
};
// A framed area `width` wide and at least `min_height` tall, corner radius 12, whose fill and
// outline follow the pointer; `content` draws inside the margins and gets the inner width.
// A click anywhere on it, margins included, is its click (items inside keep their own).
SurfaceResponse surface(std::string_view id, float width, float min_height, const SurfaceStyle& style,
                        const std::function<void(float inner_width)>& content);

// A square of `size` with corner radius 10 in `fill`, the glyph centred at half the size.
void badge(std::string_view glyph, ui::Rgba colour, ui::Rgba fill, float size);

// --- text within bounds

struct Laid {
    std::vector<std::string> lines;
    ImFont* font = nullptr;
    float size = 0;
    ui::Rgba colour;
    float width = 0;   // the widest line
    float height = 0;  // lines × size
};
// Wrapped at max(width, 1), at most `rows` rows, "…" ending text that does not fit. Words are
// broken only when one row is allowed (or a single word is wider than the width).
Laid clamped(std::string_view text, ui::Family family, float size, ui::Rgba colour, float width, std::size_t rows);
// Paints the lines from `top_left`; `centred_in` > 0 centres each line in that width.
void paint(ImDrawList* draw, ImVec2 top_left, const Laid& laid, float centred_in = 0);
// Reserves the laid text's size at the cursor and paints it there.
void text_item(const Laid& laid, float centred_in = 0);

// --- tile grid

struct Tile {
    std::string glyph;
    std::string title;
    std::string hint;
    ui::Rgba colour;
};
inline constexpr float kTileGap = 12.0f;
struct GridMetrics {
    std::size_t columns = 1;
    float tile_width = 0;
    float text_width = 1;  // for measuring
};
// n = floor(A / 200) within 1..4; w = (A - 12 (n - 1)) / n; t = w - 78, at least 1.
GridMetrics grid_metrics(float available);
// The row height of some tiles: the tallest title + 2 + hint + 28, at least 78.
float tile_row_height(std::span<const Tile> row, float text_width);
// The index of the tile clicked in this frame.
std::optional<std::size_t> tile_grid(std::string_view id, std::span<const Tile> tiles);

// --- list row

struct RowButton {
    std::string glyph;
    std::string tooltip;
    bool enabled = true;
};
struct ListRow {
    std::string glyph;
    std::string title;
    std::string folder;
    std::string detail;
    ui::Rgba colour;
    bool exists = true;
};
struct RowOutcome {
    std::optional<std::size_t> button;
    bool clicked = false;
};
inline constexpr float kRowHeight = 60.0f;
inline constexpr float kRowButton = 34.0f;
// The left edges of `count` buttons placed from the right of a row ending at `right`, in
// button order, and where the detail text ends (8 before the first button).
struct RowButtons {
    std::vector<float> left;
    float detail_right = 0;
};
RowButtons row_buttons(float right, std::size_t count, float item_spacing_x);
RowOutcome list_row(std::string_view id, const ListRow& row, std::span<const RowButton> buttons);

}  // namespace ovisto::desktop::widgets::home_cards
