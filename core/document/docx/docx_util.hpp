// Small functions over the XML tree that the DOCX reader and writer share: finding or making
// children, copies with only some children, looking through content controls, toggles,
// alignment and outline levels, plain shading, visible text, schema order of property
// children, attribute and empty-child removal, colours, lengths, and the kept wrapper markup
// of a run. Names are compared by local name, exactly; none of these fails.
//
// Index: namespaces and numbers; children and copies; reading values; editing;
// colours; lengths; run wrapper markup.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/model.hpp"
#include "core/document/package/xml.hpp"
#include "core/document/package/xml_view.hpp"

namespace ovisto::document::docx {

// --- namespaces and numbers

inline constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kDrawingNs =
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";

// "w:" + local name, no attributes.
xml::Element w(std::string_view local_name);

// Unsigned decimals: one optional leading '+', then digits only, within the type's range.
std::optional<std::uint8_t> parse_u8(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);
// A decimal floating-point number (an optional sign, digits, fraction, exponent); none for
// anything else and for values that are not finite.
std::optional<double> parse_number(std::string_view text);

// --- children and copies

// The first child element of that local name, appended as "w:<name>" when missing.
xml::Element& child_entry(xml::Element& element, std::string_view local_name);
// Name, attributes and only the children whose local name ends in "Pr" (at least two long).
// These take an element or a view (`E`).
template <class E>
xml::Element wrapper_head(const E& element);
// Name, attributes and only the children of the listed local names.
xml::Element properties_only(const xml::Element& element, std::span<const std::string_view> names);
// Children of a two-letter local name ("tr", "tc"), looking through "sdt" (into its
// "sdtContent") and "customXml" wrappers, in document order.
template <class E>
std::vector<const E*> content_children(const E& element, std::string_view name);
// The visible text: "t" texts, a tab per "tab", a line feed before each "p" that follows text.
template <class E>
void append_visible(const E& element, std::string& out);
// What one child adds to its parent's visible text.
template <class E>
void append_visible_child(const E& child, std::string& out);
template <class E>
std::string visible_text(const E& element);
// A new empty "w:body".
xml::Element wel();
// A copy of the node when `nodes` is exactly one element of that local name.
std::optional<xml::Element> only_child(std::span<const xml::Node> nodes, std::string_view local_name);

// A run that holds only a page break ("w:r" with one "w:br" of type "page"), and a new one.
bool is_page_break_run(const xml::Element& element);
xml::Element page_break_run();

// --- reading values

// A toggle ("b", "i"...): off only for a first "val" of "0", "off", "none" or "false".
template <class E>
bool is_on(const E& element);
// No children and exactly one attribute, "val", equal to `value`.
template <class E>
bool only_val(const E& element, std::string_view value);
Align read_align(std::string_view value);
// The heading an "outlineLvl" child implies: 0 and 1 give levels 1 and 2, 2..8 level 3.
std::optional<Role> outline_heading(std::span<const xml::Node> children);
// A "shd" that stands for exactly this colour: val "clear", color "auto", fill the colour.
template <class E>
bool is_shading(const E& element, Rgb colour);

// --- editing

void remove_children(std::vector<xml::Node>& children, const std::function<bool(const xml::Element&)>& select);
void remove_named(std::vector<xml::Node>& children, std::string_view local_name);

// The ECMA-376 orders of property children.
inline constexpr std::array<std::string_view, 36> kParagraphOrder = {
    "pStyle", "keepNext", "keepLines", "pageBreakBefore", "framePr", "widowControl", "numPr",
    "suppressLineNumbers", "pBdr", "shd", "tabs", "suppressAutoHyphens", "kinsoku", "wordWrap",
    "overflowPunct", "topLinePunct", "autoSpaceDE", "autoSpaceDN", "bidi", "adjustRightInd",
    "snapToGrid", "spacing", "ind", "contextualSpacing", "mirrorIndents", "suppressOverlap", "jc",
    "textDirection", "textAlignment", "textboxTightWrap", "outlineLvl", "divId", "cnfStyle", "rPr",
    "sectPr", "pPrChange"};
inline constexpr std::array<std::string_view, 40> kRunOrder = {
    "rStyle", "rFonts", "b", "bCs", "i", "iCs", "caps", "smallCaps", "strike", "dstrike",
    "outline", "shadow", "emboss", "imprint", "noProof", "snapToGrid", "vanish", "webHidden",
    "color", "spacing", "w", "kern", "position", "sz", "szCs", "highlight", "u", "effect", "bdr",
    "shd", "fitText", "vertAlign", "rtl", "cs", "em", "lang", "eastAsianLayout", "specVanish",
    "oMath", "rPrChange"};
inline constexpr std::array<std::string_view, 18> kCellOrder = {
    "cnfStyle", "tcW", "gridSpan", "hMerge", "vMerge", "tcBorders", "shd", "noWrap", "tcMar",
    "textDirection", "tcFitText", "vAlign", "hideMark", "headers", "cellIns", "cellDel",
    "cellMerge", "tcPrChange"};
inline constexpr std::array<std::string_view, 22> kSectionOrder = {
    "headerReference", "footerReference", "footnotePr", "endnotePr", "type", "pgSz", "pgMar",
    "paperSrc", "pgBorders", "lnNumType", "pgNumType", "cols", "formProt", "vAlign", "noEndnote",
    "titlePg", "textDirection", "bidi", "rtlGutter", "docGrid", "printerSettings", "sectPrChange"};
// Stable sort by position in `order` (unknown names and text last); nothing moves when
// already in order.
void sort_by_schema(std::vector<xml::Node>& children, std::span<const std::string_view> order);
void remove_attrs(xml::Element& element, std::span<const std::string_view> names);
// Removes the children of that local name that have neither attributes nor children.
void prune(xml::Element& element, std::string_view local_name);

// --- colours

std::optional<std::string_view> highlight_name(Rgb colour);
// "highlight" by name (only the first one counts), else the fill of the first "shd".
std::optional<Rgb> read_highlight(std::span<const xml::Node> rpr_children);
std::optional<Rgb> read_highlight(std::span<const xml::ViewNode> rpr_children);
// Exactly six hexadecimal digits, red, green, blue.
std::optional<Rgb> parse_hex(std::string_view text);
// Six upper-case hexadecimal digits.
std::string hex(Rgb colour);

// --- lengths

// Points to twips, rounded half away from zero and clamped to 64 bits; NaN gives 0.
std::int64_t to_twips(double points);
// The attribute's value in twips as points.
template <class E>
std::optional<float> twips(const E& element, std::string_view local_name);
// Writes "w:<name>" in twips unless the kept value is within 0.01 pt of `points`.
void set_twips(xml::Element& element, std::string_view local_name, float points);
struct Indents {
    float left = 0;
    float right = 0;
    float first = 0;
};
Indents indent_of(std::span<const xml::Attribute> attrs);

// --- run wrapper markup

// A "w:r" holding only `rpr`, wrapped in copies of `wrappers` (the first outermost); none
// when both are empty.
std::optional<Native> run_native(std::span<const xml::Element> wrappers, const std::optional<xml::Element>& rpr);

}  // namespace ovisto::document::docx
