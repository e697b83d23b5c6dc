// Pure functions over the XML of slides, layouts, masters and notes slides: attribute readers
// (EMU values, relationship ids), shape trees, placeholders and their matching, list levels and
// list styles, paragraph texts, the empty text body and the body of a notes slide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/package/xml.hpp"

namespace ovisto::presentation {

namespace xml = document::xml;

inline constexpr std::string_view kDrawingNs = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kRelationshipsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kStrictRelationshipsNs = "http://purl.oclc.org/ooxml/officeDocument/relationships";

// The first attribute with this local name as a signed 64-bit decimal; 0 when missing or invalid.
std::int64_t emu(const xml::Element& element, std::string_view local_name);
// The first prefixed attribute whose local name is "id" (r:id in any prefix).
std::optional<std::string> r_id(const xml::Element& element);
// "prefix:name", or the bare name for an empty prefix.
std::string qualified(std::string_view prefix, std::string_view name);
// The part of a qualified name before its first ':', empty without one.
std::string_view prefix_of(std::string_view qualified_name);
// The prefix an "xmlns:" attribute of the element binds to the relationships namespace
// (transitional or Strict).
std::optional<std::string> r_prefix(const xml::Element& element);

// Unsigned decimals with an optional leading '+'; none when empty, signed '-', not decimal or
// out of range.
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);

// "spTree" of the first "cSld" of a slide, layout, master or notes root.
const xml::Element* shape_tree(const xml::Element& root);
xml::Element* shape_tree_mut(xml::Element& root);
// The "ph" under the shape's non-visual properties.
const xml::Element* placeholder_of(const xml::Element& shape);
// "body" for absent, empty, obj, body and subTitle; "title" for title and ctrTitle.
std::string normalised_type(const xml::Element& placeholder);
bool placeholder_matches(const xml::Element& a, const xml::Element& b);
// The "sp" of a layout or master whose placeholder corresponds to `placeholder`: by "idx"
// first when asked, else by normalised type.
const xml::Element* find_placeholder(const xml::Element& root, const xml::Element& placeholder, bool by_index);
// "lvl" of the first "pPr": 0 when absent or invalid.
std::uint8_t paragraph_level(const xml::Element& paragraph);
// "lvl{level+1}pPr" among a list style's children.
const xml::Element* level_properties(const xml::Element& list_style, std::uint8_t level);
std::optional<std::string> list_align(const xml::Element& list_style, std::uint8_t level);
// Points.
std::optional<float> list_size(const xml::Element& list_style, std::uint8_t level);
// One text per "p" child.
std::vector<std::string> body_text(const xml::Element& body);
// "txBody" with empty "bodyPr", "lstStyle" and "p".
xml::Element empty_text_body(std::string_view outer_prefix, std::string_view drawing_prefix);
// The "txBody" of the first body placeholder of a notes slide.
const xml::Element* notes_body(const xml::Element& notes_root);

}  // namespace ovisto::presentation
