/*
 * Translates between the outline of a shape in its markup and the Geometry enum, and from the enum
 * to the words written for a new shape. The three functions list the same four presets, so a new
 * one has to be added to each.
 */
#include "core/presentation/edit.hpp"

namespace ovisto::presentation::edit {

Geometry geometry_of(const xml::Element& shape) {
    const xml::Element* sppr = shape.child("spPr");
    // Missing markup at any step counts as a rectangle, while a preset that is named but not
    // listed, such as "triangle", is Other.
    if (!sppr) return Geometry::Rect;
    // Tested first, so a custom outline wins even if a preset stands beside it.
    if (sppr->child("custGeom")) return Geometry::Other;
    const xml::Element* prst = sppr->child("prstGeom");
    if (!prst) return Geometry::Rect;
    auto name = prst->attr("prst");
    if (!name) return Geometry::Rect;
    if (*name == "rect") return Geometry::Rect;
    if (*name == "roundRect") return Geometry::RoundRect;
    if (*name == "ellipse") return Geometry::Ellipse;
    if (*name == "rightArrow") return Geometry::RightArrow;
    return Geometry::Other;
}

std::string_view preset_of(Geometry g) {
    switch (g) {
        case Geometry::Rect: return "rect";
        case Geometry::RoundRect: return "roundRect";
        case Geometry::Ellipse: return "ellipse";
        case Geometry::RightArrow: return "rightArrow";
        case Geometry::Other: break;
    }
    return {};
}

std::string_view name_base_of(Geometry g) {
    switch (g) {
        case Geometry::Rect: return "Rectangle";
        case Geometry::RoundRect: return "Rounded Rectangle";
        case Geometry::Ellipse: return "Oval";
        case Geometry::RightArrow: return "Right Arrow";
        case Geometry::Other: break;
    }
    return {};
}

}  // namespace ovisto::presentation::edit
