// Slide tables: a "graphicFrame" holding a DrawingML "tbl", read into its view, and the two
// edits on the XML that text editing and resizing need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/presentation/view_types.hpp"

namespace ovisto::presentation::table {

struct TableCell {
    std::vector<TextParagraph> paragraphs;
    // Spans stay as read (a hostile deck may state anything); the renderer clamps them.
    std::uint64_t grid_span = 1;
    std::uint64_t row_span = 1;
    std::optional<Rgb> fill;
    bool merged = false;  // covered by a neighbour's span
    TextAnchor anchor = TextAnchor::Top;

    std::string text() const;
    bool operator==(const TableCell&) const = default;
};

struct TableRow {
    std::vector<TableCell> cells;
    std::int64_t height = 0;
    bool operator==(const TableRow&) const = default;
};

struct SlideTable {
    std::optional<Frame> frame;
    std::vector<std::int64_t> columns;
    std::vector<TableRow> rows;
    std::vector<std::size_t> path;  // child indices from the shape tree to the graphic frame
    bool hidden = false;
    std::uint32_t order = 0;  // as TextShape::order
    bool operator==(const SlideTable&) const = default;
};

SlideTable read_table(const xml::Element& tbl, std::optional<Frame> frame, const Palette& palette,
                      std::vector<std::size_t> path, double scale_x, double scale_y);
// Rewrites every "gridCol" "w" and "tr" "h" scaled and rounded.
void scale_table(xml::Element& tbl, double scale_x, double scale_y);
// 1 when absent or invalid; a written "0" gives 0.
std::uint64_t span(const xml::Element& cell, std::string_view attribute);
// The column-th "tc" of the row-th "tr".
xml::Element* cell_mut(xml::Element& tbl, std::size_t row, std::size_t column);

}  // namespace ovisto::presentation::table

namespace ovisto::presentation {
using table::SlideTable;
using table::TableCell;
using table::TableRow;
}  // namespace ovisto::presentation
