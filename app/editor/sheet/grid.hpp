// The sheet grid's geometry (where columns, rows, headers and cells lie on screen, and what
// lies under a point) and its painting. Painting records shapes first and hands them to Dear
// ImGui's draw list afterwards, so a frame's picture can be read back in a test.
//
// Index: drag state and hits; axes; geometry; shapes; canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/editor/sheet/layout.hpp"
#include "app/editor/sheet/ops.hpp"
#include "app/ui/color.hpp"
#include "core/workbook/workbook.hpp"

namespace ovisto::desktop::sheet_editor::grid {

inline constexpr float kRowHeaderWidth = 52.0f;
inline constexpr float kColumnHeaderHeight = 24.0f;
inline constexpr float kResizeGrip = 4.0f;
inline constexpr std::uint32_t kMinColumns = 26;
inline constexpr std::uint32_t kExtraColumns = 10;
inline constexpr std::uint32_t kMinRows = 200;
inline constexpr std::uint32_t kExtraRows = 50;
inline constexpr float kCellFontSize = 13.0f;
inline constexpr float kHeaderFontSize = 12.0f;

// --- drag state and hits

// A pointer gesture on the grid, kept across frames.
struct Drag {
    enum class Kind : std::uint8_t { Cells, Columns, Rows, ResizeColumn, ResizeRow };
    Kind kind = Kind::Cells;
    std::uint32_t index = 0;  // start column or row; the one resized
    float size = 0;           // live size on screen of a resize
    friend bool operator==(const Drag&, const Drag&) = default;
};

struct Hit {
    enum class Kind : std::uint8_t { Cell, Column, Row, Corner, ColumnEdge, RowEdge };
    Kind kind = Kind::Cell;
    workbook::CellRef cell;   // Cell
    std::uint32_t index = 0;  // Column, Row and the edges
    friend bool operator==(const Hit&, const Hit&) = default;
};

// --- axes

// Columns laid out for a sheet: 10 past the last used one, at least 26; rows 50 past, at least 200.
std::pair<std::uint32_t, std::uint32_t> laid_out(const workbook::Sheet& sheet);
// (columns, rows); a resize in progress lays its column or row out at the live size.
std::pair<layout::Axis, layout::Axis> axes(const workbook::Sheet& sheet, const std::optional<Drag>& drag);

// --- geometry

struct Geometry {
    const layout::Axis& columns;
    const layout::Axis& rows;
    ImVec2 origin;  // screen position of the content's top-left corner
    ImVec2 scroll;  // content position shown at the visible area's top-left

    // Screen rectangle of one cell, and the union of a range's two corner cells.
    std::pair<ImVec2, ImVec2> cell_rect(workbook::CellRef cell) const;
    std::pair<ImVec2, ImVec2> range_rect(const workbook::CellRange& range) const;
    Hit hit(ImVec2 position) const;
    // The cell under or nearest to a point, headers ignored (selection drags).
    workbook::CellRef cell_at(ImVec2 position) const;
};

// --- keeping the selection in view

// The scroll that shows `cell` whole between the pinned headers of a view `size` points wide
// and high (without its scroll bars), moved as little as it can be; a cell larger than the
// view shows its top-left corner.
ImVec2 reveal(const layout::Axis& columns, const layout::Axis& rows, workbook::CellRef cell, ImVec2 scroll, ImVec2 size);
// How many rows a page moves: those wholly visible below the column headers from the view's
// first row, at least one.
std::uint32_t page_rows(const layout::Axis& rows, float scroll_y, float height);

// --- shapes

struct Shape {
    enum class Kind : std::uint8_t { Fill, Line, Outline, Text, Dashed };
    Kind kind = Kind::Fill;
    ImVec2 a{}, b{};          // rectangle corners, line ends, text position
    ui::Rgba colour;
    float width = 1;          // strokes
    std::string text;         // Text
    bool bold = false;        // Text
    bool italic = false;      // Text
    float size = 0;           // Text: font size
    ImVec2 clip_min{}, clip_max{};  // Text
    std::vector<ImVec2> path;       // Dashed: closed outline

    static Shape make(Kind kind, ImVec2 a, ImVec2 b, ui::Rgba colour) {
        Shape s;
        s.kind = kind;
        s.a = a;
        s.b = b;
        s.colour = colour;
        return s;
    }
};

// Sizes of laid-out text, all lines of it.
struct TextFont {
    bool bold = false;
    bool italic = false;
    float size = kCellFontSize;
};
// The size of `text` laid out in `font` and `colour`; the painter lays the same text out again
// and finds it in the text engine's cache.
using Measure = std::function<ImVec2(std::string_view text, const TextFont& font, ui::Rgba colour)>;
// The text engine's layout: "strong" for bold, proportional otherwise, slanted for italic,
// fallback faces for any script.
Measure text_measure();
// The size the text engine is given for text of `font`, so that it draws at the height of the
// baked faces the grid draws plain ASCII with: those are sized by their full line (ascent and
// descent), the engine by the em.
float engine_size(const TextFont& font);
// Hands recorded shapes to a draw list.
void render(ImDrawList* list, const std::vector<Shape>& shapes);

// --- canvas

struct Colors {
    ui::Rgba grid;         // the separator colour
    ui::Rgba border;       // text colour × 0.85
    ui::Rgba accent;
    ui::Rgba header_fill;  // faint background
    ui::Rgba header_text;  // weak text
    ui::Rgba text;
    bool dark = true;
    ui::Rgba background{};  // the grid's own, over the lines inside a merged area

    // From the theme last applied.
    static Colors from_theme();
    // The accent of the selection: RGB(96, 156, 250) dark, RGB(37, 99, 235) light.
    static ui::Rgba accent_for(bool dark);
};

inline constexpr ui::Rgba kErrorColor = ui::rgb(220, 38, 38);

struct Canvas {
    const layout::Axis& columns;
    const layout::Axis& rows;
    ImVec2 origin;
    ImVec2 view_min, view_max;  // visible content, content coordinates
    ImVec2 clip_min, clip_max;  // the painter's clip rectangle, screen coordinates
    const workbook::Workbook& book;
    const workbook::Sheet& sheet;
    Colors colors;
    Measure measure;
    std::vector<Shape> shapes;

    void paint(workbook::CellRef active, workbook::CellRef extent, const ops::Clip* clip, std::size_t sheet_index);
    void header(ImVec2 min, ImVec2 max, std::string_view label, bool highlighted);

    // Helpers of paint; with the fields above public, the canvas stays an aggregate.
    void cell(workbook::CellRef at, const workbook::Cell& cell);
    void fill(ImVec2 a, ImVec2 b, ui::Rgba c);
    void outline(ImVec2 a, ImVec2 b, ui::Rgba c, float width);
    void line(ImVec2 a, ImVec2 b, ui::Rgba c, float width = 1);
    std::uint32_t first_column_ = 0, end_column_ = 0;
    std::size_t sheet_index_ = 0;
    std::vector<workbook::CellRange> merged_{};  // the merged areas in view
};

}  // namespace ovisto::desktop::sheet_editor::grid
