// core/document/odt: reading (and, later, writing) OpenDocument text, zip packages and flat XML.
// The styles of one OpenDocument text: common and automatic styles of both parts, list styles
// and font faces, with the rules for lengths, colours, inheritance and paragraph roles that the
// reader and the writer share.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/metrics.hpp"
#include "core/document/model.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::document::odt {

// What a style states about characters; unset members are inherited.
struct TextProps {
    std::optional<float> size;
    std::optional<Symbol> font;
    std::optional<Rgb> color;
    // Unset, stated as none (an unreadable value such as "transparent"), or a colour.
    std::optional<std::optional<Rgb>> highlight;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<bool> strike;
    std::optional<VerticalAlign> vertical;
    std::optional<bool> hidden;  // text:display="none"
    std::optional<Caps> caps;    // fo:text-transform="uppercase", fo:font-variant="small-caps"

    // Every stated member of `over` replaces ours.
    void merge(const TextProps& over);
    bool operator==(const TextProps&) const = default;
};

// What a style states: the text group and the paragraph group.
struct StyleProps {
    TextProps text;
    std::optional<float> line_height;  // a ratio, 1.15 for 115 %
    std::optional<float> space_before;
    std::optional<float> space_after;
    std::optional<float> indent_left;
    std::optional<float> indent_right;
    std::optional<float> indent_first;
    std::optional<bool> break_before;
    std::optional<bool> break_after;
    std::optional<bool> rule;  // a bottom border: the paragraph draws a horizontal rule
    std::optional<Align> align;

    void merge(const StyleProps& over);
    bool operator==(const StyleProps&) const = default;
};

// One registered "style:style".
struct StyleEntry {
    xml::Element element;  // a deep copy as read
    std::optional<std::string> parent;
    StyleProps props;
    bool automatic = false;  // from "automatic-styles", or added by the writer
    // Whether the style adds nothing once its modelled properties are stripped (worked out once
    // at registration: readers ask for every paragraph and run).
    bool bare = false;
};

// The ten list kinds of a list style, levels 1 to 10.
using ListKinds = std::array<ListKind, 10>;

// How a numbered level of a list style writes its number.
struct LevelNumber {
    std::string prefix, suffix;
    metrics::NumberFormat format = metrics::NumberFormat::Decimal;
    std::uint32_t start = 1;
    std::uint8_t display = 1;  // levels shown, this one and those above it ("1.2.")
};
using LevelNumbers = std::array<std::optional<LevelNumber>, 10>;

class StyleSheet {
public:
    // Registers the styles of the given part roots in order: for a package "styles.xml" (when
    // there is one) and then "content.xml"; for a flat document the single root. A later
    // registration under the same family and name replaces the earlier one.
    static StyleSheet build(std::span<const xml::Element* const> roots);

    // Registers one child of a styles container ("style:style" or "text:list-style"); other
    // elements are ignored.
    void register_style(const xml::Element& element, bool automatic);

    const StyleEntry* get(std::string_view family, std::string_view name) const;
    // The named style and its ancestors, nearest first, at most 16 entries. With `all` false
    // only automatic entries are taken, stopping before the first common style.
    std::vector<const StyleEntry*> chain(std::string_view family, std::optional<std::string_view> name,
                                         bool all) const;
    // The paragraph style's properties merged from its farthest ancestor to itself.
    StyleProps resolve_with(std::optional<std::string_view> name, bool all) const;
    // A text style's automatic chain applied over `base`.
    TextProps span(std::optional<std::string_view> name, const TextProps& base) const;
    // The paragraph role a style name means (title, quote, code, else body).
    Role role_of(std::optional<std::string_view> name) const;
    // The common paragraph style name that stands for a role.
    std::string role_style(Role role) const;
    std::string heading_style(std::uint8_t level) const;
    // The master page the element's style asks for ("p", "h" and "table" elements).
    std::optional<std::string> master_page(const xml::Element* element) const;
    // Column widths in points, one per counted column; empty unless every column has one.
    std::vector<float> column_widths(std::span<const xml::Element* const> columns) const;

    // What the paragraph style states about characters with everything it inherits: its common
    // ancestors and the default paragraph style under them.
    TextProps inherited_text(std::optional<std::string_view> name) const;

    const std::map<std::string, ListKinds, std::less<>>& list_kinds() const { return list_kinds_; }
    const std::map<std::string, LevelNumbers, std::less<>>& list_numbers() const { return list_numbers_; }
    const std::map<std::string, std::string, std::less<>>& fonts() const { return font_faces_; }
    // A face the writer declares: face name to family.
    void add_font_face(std::string name, std::string family) { font_faces_.insert_or_assign(std::move(name), std::move(family)); }

private:
    // (family, name) keys looked up without building strings.
    struct KeyLess {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return std::pair<std::string_view, std::string_view>(a.first, a.second) <
                   std::pair<std::string_view, std::string_view>(b.first, b.second);
        }
    };
    std::map<std::pair<std::string, std::string>, StyleEntry, KeyLess> styles_;
    std::map<std::string, ListKinds, std::less<>> list_kinds_;
    std::map<std::string, LevelNumbers, std::less<>> list_numbers_;
    std::map<std::string, std::string, std::less<>> font_faces_;
    // The text properties of "style:default-style" for paragraphs.
    TextProps default_text_;
};

// An ODF length ("2.54cm", "12pt", "1in", "3pc", "10mm", "16px") in points; units are lower case.
std::optional<float> parse_length(std::string_view text);
// "#rrggbb" (either case) and nothing else.
std::optional<Rgb> parse_color(std::string_view text);
// The first family of a font-family list, without quotes.
std::string family_name(std::string_view text);
// The (face name, family) pairs of a "font-face-decls" element in document order.
std::vector<std::pair<std::string, std::string>> font_faces(const xml::Element& decls);

// A copy of a style element without its identity attributes and without the properties the
// document model represents: what is left is what a kept style adds.
xml::Element strip_modeled(const xml::Element& style);
// Whether a stripped style adds nothing: no attributes, and no children but white space (a
// flat file's indentation).
bool adds_nothing(const xml::Element& stripped);
// Whether a "text-properties" attribute (qualified name) is one the model represents.
bool modeled_text(std::string_view name);
// Whether a "paragraph-properties" attribute with this value is one the model represents.
bool modeled_paragraph(std::string_view name, std::string_view value);

// An unsigned decimal number with an optional leading "+" (no sign, blanks or overflow).
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

}  // namespace ovisto::document::odt
