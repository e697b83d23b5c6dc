// The outline a slide shape is drawn with when it is none of the editor's own outlines: the
// paths of its custom geometry ("custGeom") or the figure of a common preset, curves made
// lines, in fractions of its frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/package/xml.hpp"

namespace ovisto::presentation {

namespace xml = document::xml;

// One figure of an outline: points in fractions of the frame ((0, 0) its top-left corner,
// (1, 1) its bottom-right), joined by lines.
struct Figure {
    std::vector<std::pair<float, float>> points;
    bool closed = false;
    bool filled = true;   // the path's "fill" is not "none"
    bool stroked = true;  // the path's "stroke" is not off
    bool operator==(const Figure&) const = default;
};

// The outline of a shape's "spPr" drawn `cx` × `cy` EMU: its custom paths, else the figure of
// a preset known here. Empty when it has neither, when a path names what cannot be worked out
// (a guide, an unknown command) or when it would pass limits::kShapeOutlineMaxPoints: such a
// shape is drawn without an outline, never as its box.
std::vector<Figure> outline_of(const xml::Element& shape_properties, std::int64_t cx, std::int64_t cy);

}  // namespace ovisto::presentation
