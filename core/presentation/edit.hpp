// What the editing side of the slide model shares with the view: the outline kind of a shape
// and the selectable items of a slide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <string_view>

#include "core/presentation/view_types.hpp"

namespace ovisto::presentation::edit {

enum class Geometry : std::uint8_t { Rect, RoundRect, Ellipse, RightArrow, Other };

// The shape's outline from its "prstGeom" (a custom geometry is Other).
Geometry geometry_of(const xml::Element& shape);
// The "prst" written for an insertable geometry; empty for Other.
std::string_view preset_of(Geometry geometry);
// The base of an inserted shape's name ("Rectangle"); empty for Other.
std::string_view name_base_of(Geometry geometry);

enum class ItemKind : std::uint8_t { Text, Table, Object, Group };

// One top-level element of a slide's shape tree that can be selected, moved or deleted.
struct SlideItem {
    std::optional<Frame> frame;
    ItemKind kind = ItemKind::Text;
    ObjectKind object = ObjectKind::Other;  // kind Object only
    std::size_t index = 0;                  // into shapes (Text) or tables (Table)
    std::size_t node = 0;                   // among the shape tree's child nodes
    bool operator==(const SlideItem&) const = default;
};

// The text body an edit addresses: a text shape of the view, or a table cell counted by its
// physical "tr" and "tc" elements.
struct TextTarget {
    struct Shape {
        std::size_t index = 0;
        bool operator==(const Shape&) const = default;
    };
    struct Cell {
        std::size_t table = 0;
        std::size_t row = 0;
        std::size_t column = 0;
        bool operator==(const Cell&) const = default;
    };
    std::variant<Shape, Cell> value;
    static TextTarget shape(std::size_t index) { return {Shape{index}}; }
    static TextTarget cell(std::size_t table, std::size_t row, std::size_t column) { return {Cell{table, row, column}}; }
    bool operator==(const TextTarget&) const = default;
};
// "Shape(3)", "Cell { table: 0, row: 1, column: 2 }".
std::string debug_text(const TextTarget& target);

// --- XML helpers of item editing
// "nvSpPr"/"nvPicPr" holding "cNvPr" (id, "{base} {id-1}"), the kind element and "nvPr".
xml::Element non_visual(std::string_view prefix, std::string_view container, std::uint32_t id,
                        std::string_view name_base, xml::Element kind);
// Sets "off" and "ext" of a transform; a negative size is written as 0.
void write_frame(xml::Element& xfrm, std::string_view prefix, const Frame& frame);
// The first child of that local name, else a new one at `position` (limited to the end).
xml::Element& child_or_insert(xml::Element& element, std::string_view prefix, std::string_view local_name,
                              std::size_t position);
// Values of every prefixed, non-namespace attribute of the subtree (relationship ids).
void prefixed_values(const xml::Element& element, std::set<std::string, std::less<>>& out);
// The cell's "txBody", created before "tcPr"/"extLst" when missing.
xml::Element& ensure_cell_body(xml::Element& cell);
xml::Element xfrm(std::string_view prefix, const Frame& frame);
xml::Element preset(std::string_view prefix, std::string_view name);

}  // namespace ovisto::presentation::edit
