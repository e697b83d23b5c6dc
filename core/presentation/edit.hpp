// What the editing side of the slide model shares with the view: the outline kind of a shape
// and the selectable items of a slide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

}  // namespace ovisto::presentation::edit
