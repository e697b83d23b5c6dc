/*
 * Parses style definitions and answers what a named style amounts to. Building a StyleSheet stores
 * each style with only its own properties, its parent's name and a copy of its element; nothing is
 * flattened, so a parent may be registered after its child. Lookups walk from a style to its
 * ancestors and merge back from the farthest to the nearest. An empty optional means "not set
 * here" and lets the ancestor's value through, which is why the parsers return none for text they
 * cannot read. The filter at the end removes what the model already carries, and registration uses
 * it to mark styles that hold nothing else.
 */
#include "core/document/odt/odt_styles.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/base/limits.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::document::odt {

namespace {

// Longest ancestry a chain follows; a loop of parents stops here.
constexpr std::size_t kMaxChain = 16;

// A decimal floating-point number with an optional sign, digits, fraction and exponent.
std::optional<float> parse_float(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t at = 0;
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no leading plus. A second sign, as
    // in "+-5", fails the digit test below.
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        at = 1;
    }
    std::string_view rest = s.substr(at);
    // from_chars would also take "inf" and "nan", which are no lengths.
    if (rest.empty() || !(std::isdigit(static_cast<unsigned char>(rest[0])) || rest[0] == '.')) return std::nullopt;
    float value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    // The whole text has to be used up, so "1.5x" gives none, and so does a number too large for a
    // float.
    if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return negative ? -value : value;
}

// "150%" as 1.5; anything else none.
std::optional<float> parse_percent(std::string_view text) {
    std::string_view t = trim(text);
    if (!t.ends_with('%')) return std::nullopt;
    // The inner trim lets "150 %" through as well.
    auto n = parse_float(trim(t.substr(0, t.size() - 1)));
    if (!n) return std::nullopt;
    return *n / 100.0f;
}

// Numeric weights count as bold from 600, so "500" is not and "700" is. Words other than "bold",
// such as "bolder", give false rather than "not set" and so override an inherited bold.
bool bold_of(std::string_view v) {
    if (v == "bold") return true;
    if (v == "normal") return false;
    auto n = parse_unsigned(v);
    return n && *n >= 600;
}

// Only the first word, the position, is used; the size after it is ignored. "super 58%" and "33%
// 58%" are superscript, "-33% 58%" is subscript, and "0% 100%" is baseline.
VerticalAlign vertical_of(std::string_view v) {
    std::string_view t = v;
    std::size_t begin = t.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return VerticalAlign::Baseline;
    t = t.substr(begin);
    std::string_view word = t.substr(0, t.find_first_of(" \t\r\n"));
    if (word == "super") return VerticalAlign::Superscript;
    if (word == "sub") return VerticalAlign::Subscript;
    if (word.ends_with('%')) {
        auto n = parse_float(trim(word.substr(0, word.size() - 1)));
        if (!n) return VerticalAlign::Baseline;
        float r = *n / 100.0f;
        if (r > 0) return VerticalAlign::Superscript;
        if (r < 0) return VerticalAlign::Subscript;
    }
    return VerticalAlign::Baseline;
}

// Left and right are taken as in left-to-right text: "right" becomes End, and "left", "start" or
// an unknown word becomes Start.
Align align_of(std::string_view v) {
    if (v == "center") return Align::Center;
    if (v == "end" || v == "right") return Align::End;
    if (v == "justify") return Align::Justify;
    return Align::Start;
}

// A property whose attribute is absent stays unset so that it can be inherited. The font faces
// must be complete before this runs, as names are turned into families here and not at lookup.
TextProps read_text_props(const xml::Element& p, const std::map<std::string, std::string, std::less<>>& faces) {
    TextProps t;
    if (auto v = p.qattr("fo:font-size")) t.size = parse_length(*v);
    std::string family;
    // A face name goes before a plain family. A name that was never declared is used as the family
    // itself.
    if (auto v = p.qattr("style:font-name")) {
        auto it = faces.find(*v);
        family = it != faces.end() ? it->second : std::string(*v);
    } else if (auto f = p.qattr("fo:font-family")) {
        family = family_name(*f);
    }
    if (!family.empty()) t.font = Symbol::intern(family);
    if (auto v = p.qattr("fo:color")) t.color = parse_color(*v);
    if (auto v = p.qattr("fo:background-color")) t.highlight = parse_color(*v);
    if (auto v = p.qattr("fo:font-weight")) t.bold = bold_of(*v);
    // Oblique text counts as italic, too.
    if (auto v = p.qattr("fo:font-style")) t.italic = *v != "normal";
    // The model knows only on or off, so dotted, wavy and solid lines all read as underlined.
    if (auto v = p.qattr("style:text-underline-style")) t.underline = *v != "none";
    if (auto v = p.qattr("style:text-line-through-style")) t.strike = *v != "none";
    if (auto v = p.qattr("style:text-position")) t.vertical = vertical_of(*v);
    if (auto v = p.qattr("text:display")) t.hidden = *v == "none";
    // Capitals over small capitals, as office suites draw text that asks for both.
    auto transform = p.qattr("fo:text-transform");
    auto variant = p.qattr("fo:font-variant");
    if (transform && *transform == "uppercase") {
        t.caps = Caps::All;
    } else if (variant && *variant == "small-caps") {
        t.caps = Caps::Small;
    } else if (transform || variant) {
        // Either attribute with another value is an explicit "no capitals": "normal" under a
        // small-caps parent switches them off, while leaving both out inherits them.
        t.caps = Caps::None;
    }
    return t;
}

void read_paragraph_props(const xml::Element& p, StyleProps& s) {
    // Only proportional heights are kept: "150%" gives 1.5, and a fixed "14pt" leaves the property
    // unset.
    if (auto v = p.qattr("fo:line-height")) s.line_height = parse_percent(*v);
    if (auto v = p.qattr("fo:margin-top")) s.space_before = parse_length(*v);
    if (auto v = p.qattr("fo:margin-bottom")) s.space_after = parse_length(*v);
    if (auto v = p.qattr("fo:margin-left")) s.indent_left = parse_length(*v);
    if (auto v = p.qattr("fo:margin-right")) s.indent_right = parse_length(*v);
    if (auto v = p.qattr("fo:text-indent")) s.indent_first = parse_length(*v);
    // Any value but "page" gives false, not unset, so "auto" cancels a break set by a parent
    // style.
    if (auto v = p.qattr("fo:break-before")) s.break_before = *v == "page";
    if (auto v = p.qattr("fo:break-after")) s.break_after = *v == "page";
    // Every border other than "none" counts as a rule, whatever its width or colour.
    if (auto v = p.qattr("fo:border-bottom")) s.rule = *v != "none";
    if (auto v = p.qattr("fo:text-align")) s.align = align_of(*v);
}

// An unset source must leave the target alone, or a child style would wipe out what its parents
// set.
template <class T>
void over(std::optional<T>& into, const std::optional<T>& from) {
    if (from) into = from;
}

}  // namespace

// Takes digits with at most one leading plus, and nothing around them: "+3" gives 3, while "-1", "
// 3", "3x", a lone "+" and numbers beyond 64 bits give none.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The argument wins wherever it is set, so callers merge ancestors first. A property added to the
// struct needs its own line here, or styles will not pass it on.
void TextProps::merge(const TextProps& o) {
    over(size, o.size);
    over(font, o.font);
    over(color, o.color);
    over(highlight, o.highlight);
    over(bold, o.bold);
    over(italic, o.italic);
    over(underline, o.underline);
    over(strike, o.strike);
    over(vertical, o.vertical);
    over(hidden, o.hidden);
    over(caps, o.caps);
}

void StyleProps::merge(const StyleProps& o) {
    text.merge(o.text);
    over(line_height, o.line_height);
    over(space_before, o.space_before);
    over(space_after, o.space_after);
    over(indent_left, o.indent_left);
    over(indent_right, o.indent_right);
    over(indent_first, o.indent_first);
    over(break_before, o.break_before);
    over(break_after, o.break_after);
    over(rule, o.rule);
    over(align, o.align);
}

// --- building and registering

StyleSheet StyleSheet::build(std::span<const xml::Element* const> roots) {
    StyleSheet sheet;
    // Font faces first, so that styles of either part can name faces of the other.
    for (const xml::Element* root : roots) {
        if (const xml::Element* decls = root->child("font-face-decls")) {
            // A face declared again in a later root replaces the earlier one.
            for (auto& [name, family] : font_faces(*decls)) sheet.font_faces_.insert_or_assign(name, family);
        }
    }
    for (const xml::Element* root : roots) {
        for (const xml::Element& container : root->elements()) {
            // Which container a style came from is remembered, since chain can stop at the first
            // style that is not automatic.
            bool automatic = container.is("automatic-styles");
            if (!automatic && !container.is("styles")) continue;
            for (const xml::Element& e : container.elements()) sheet.register_style(e, automatic);
        }
    }
    return sheet;
}

// Handles list styles, default styles and ordinary styles, and ignores other elements. A list or
// ordinary style without a name is dropped because nothing could refer to it.
void StyleSheet::register_style(const xml::Element& e, bool automatic) {
    if (e.is("list-style")) {
        auto name = e.attr("name");
        if (!name) return;
        ListKinds kinds;
        // Levels the style does not describe read as bullets.
        kinds.fill(ListKind::Bullet);
        LevelNumbers numbers;
        for (const xml::Element& level_style : e.elements()) {
            ListKind kind;
            if (level_style.is("list-level-style-number")) {
                kind = ListKind::Numbered;
            } else if (level_style.is("list-level-style-bullet") || level_style.is("list-level-style-image")) {
                kind = ListKind::Bullet;
            } else {
                continue;
            }
            // Levels count from 1 in the file and from 0 in the arrays, so level 3 fills slot 2. A
            // missing, unreadable or zero level is taken as 1, which keeps the index below from
            // wrapping.
            std::uint64_t level = 1;
            if (auto v = level_style.attr("level")) {
                auto n = parse_unsigned(*v);
                if (n && *n > 0) level = *n;
            }
            if (level > kinds.size()) continue;
            kinds[level - 1] = kind;
            if (kind == ListKind::Numbered) {
                LevelNumber n;
                n.prefix = std::string(level_style.attr("num-prefix").value_or(""));
                n.suffix = std::string(level_style.attr("num-suffix").value_or(""));
                // An absent format means decimal, but one present and empty means that no number
                // is shown.
                const std::string_view f = level_style.attr("num-format").value_or("1");
                n.format = f == "a"   ? metrics::NumberFormat::LowerLetter
                           : f == "A" ? metrics::NumberFormat::UpperLetter
                           : f == "i" ? metrics::NumberFormat::LowerRoman
                           : f == "I" ? metrics::NumberFormat::UpperRoman
                           : f.empty() ? metrics::NumberFormat::None
                                       : metrics::NumberFormat::Decimal;
                if (auto v = level_style.attr("start-value")) {
                    const auto start = parse_unsigned(*v);
                    if (start && *start < 1'000'000) n.start = static_cast<std::uint32_t>(*start);
                }
                if (auto v = level_style.attr("display-levels")) {
                    const auto shown = parse_unsigned(*v);
                    // Capped at the level itself: a level 2 item asking for 5 levels shows 2, as
                    // it has no more numbers above it.
                    if (shown && *shown >= 1) n.display = static_cast<std::uint8_t>(std::min<std::uint64_t>(*shown, level));
                }
                numbers[level - 1] = std::move(n);
            }
        }
        // Both tables are written under the same name, even for a pure bullet list, so they always
        // know the same styles.
        list_kinds_.insert_or_assign(std::string(*name), kinds);
        list_numbers_.insert_or_assign(std::string(*name), std::move(numbers));
        return;
    }
    if (e.is("default-style")) {
        const xml::Element* t = e.child("text-properties");
        // Only the paragraph family's default is kept, and a later one replaces it whole instead
        // of merging.
        if (t && e.attr("family") == "paragraph") default_text_ = read_text_props(*t, font_faces_);
        return;
    }
    if (!e.is("style")) return;
    auto name = e.attr("name");
    auto family = e.attr("family");
    if (!name || !family) return;
    StyleEntry entry;
    // The element is kept whole because later lookups read attributes that the properties do not
    // hold, such as the master page name, the outline level and the column width.
    entry.element = e;
    if (auto parent = e.attr("parent-style-name")) entry.parent = std::string(*parent);
    if (const xml::Element* t = e.child("text-properties")) entry.props.text = read_text_props(*t, font_faces_);
    if (const xml::Element* p = e.child("paragraph-properties")) read_paragraph_props(*p, entry.props);
    entry.automatic = automatic;
    // Judged on the style's own content only; what its parent sets plays no part.
    entry.bare = adds_nothing(strip_modeled(e));
    // The family is part of the key because a paragraph style and a text style may share a name.
    styles_.insert_or_assign(std::pair<std::string, std::string>(*family, *name), std::move(entry));
}

const StyleEntry* StyleSheet::get(std::string_view family, std::string_view name) const {
    auto it = styles_.find(std::pair<std::string_view, std::string_view>(family, name));
    return it == styles_.end() ? nullptr : &it->second;
}

// --- chains and resolution

std::vector<const StyleEntry*> StyleSheet::chain(std::string_view family, std::optional<std::string_view> name,
                                                 bool all) const {
    // Lists the style itself first and its ancestors after it, all in one family. For an automatic
    // P1 based on Text_20_body based on Standard, asking for all gives three entries and otherwise
    // just P1. An unknown name gives an empty list, and an unknown parent ends it.
    std::vector<const StyleEntry*> out;
    if (!name) return out;
    const StyleEntry* e = get(family, *name);
    while (e && out.size() < kMaxChain) {
        if (!all && !e->automatic) break;
        out.push_back(e);
        if (!e->parent) break;
        e = get(family, *e->parent);
    }
    return out;
}

StyleProps StyleSheet::resolve_with(std::optional<std::string_view> name, bool all) const {
    StyleProps out;
    auto entries = chain("paragraph", name, all);
    // Walked backwards so that the nearest style is merged last: 6pt after the paragraph in the
    // parent and 0pt in the style itself resolve to 0pt.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) out.merge((*it)->props);
    return out;
}

TextProps StyleSheet::inherited_text(std::optional<std::string_view> name) const {
    // The document default goes in first, so any style in the chain that sets a property overrides
    // it.
    TextProps out = default_text_;
    auto entries = chain("paragraph", name, true);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) out.merge((*it)->props.text);
    return out;
}

TextProps StyleSheet::span(std::optional<std::string_view> name, const TextProps& base) const {
    TextProps out = base;
    // Only automatic styles are applied: a span that names a common style directly gets the base
    // back unchanged.
    auto entries = chain("text", name, false);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) out.merge((*it)->props.text);
    return out;
}

// The nearest known name decides, so an automatic style based on Title reads as a title. Headings
// are not recognised here; a heading style without one of these ancestors gives body.
Role StyleSheet::role_of(std::optional<std::string_view> name) const {
    for (const StyleEntry* e : chain("paragraph", name, true)) {
        auto n = e->element.attr("name");
        if (!n) continue;
        if (*n == "Title") return Role::title();
        if (*n == "Quotations") return Role::quote();
        if (*n == "Preformatted_20_Text") return Role::code();
    }
    return Role::body();
}

// Uses the same names role_of looks for, so a title, quote or code paragraph given this style
// reads back with the same role.
std::string StyleSheet::role_style(Role role) const {
    switch (role.tag) {
        case Role::Tag::Body:
            return "Standard";
        case Role::Tag::Title:
            return "Title";
        case Role::Tag::Heading:
            return heading_style(role.level);
        case Role::Tag::Quote:
            return "Quotations";
        case Role::Tag::Code:
            return "Preformatted_20_Text";
    }
    return "Standard";
}

// Looks for common paragraph styles declared for this outline level. If "Heading_20_2" is among
// those for level 2 it is taken; with only "Section" and "Chapter" the result is "Chapter", the
// first in order. With no candidate the usual name is returned although the sheet may not hold
// such a style.
std::string StyleSheet::heading_style(std::uint8_t level) const {
    const std::string wanted = std::to_string(level);
    const std::string preferred = "Heading_20_" + wanted;
    std::vector<std::string_view> candidates;
    for (const auto& [key, entry] : styles_) {
        if (entry.automatic || key.first != "paragraph") continue;
        auto v = entry.element.attr("default-outline-level");
        if (v && *v == wanted) candidates.push_back(key.second);
    }
    if (candidates.empty()) return preferred;
    // Sorted both for the binary search and to make the fallback the alphabetically first name.
    std::sort(candidates.begin(), candidates.end());
    if (std::binary_search(candidates.begin(), candidates.end(), std::string_view(preferred))) return preferred;
    return std::string(candidates.front());
}

std::optional<std::string> StyleSheet::master_page(const xml::Element* element) const {
    if (!element) return std::nullopt;
    std::string_view family = element->is("table") ? "table" : "paragraph";
    for (const StyleEntry* e : chain(family, element->attr("style-name"), true)) {
        if (auto v = e->element.attr("master-page-name")) {
            // An empty name is a setting of its own: it ends the search with none instead of
            // letting a parent's master page through.
            if (v->empty()) return std::nullopt;
            return std::string(*v);
        }
    }
    return std::nullopt;
}

// A column count past the table column cap drops the widths instead of building a list of
// billions from one attribute.
std::vector<float> StyleSheet::column_widths(std::span<const xml::Element* const> elements) const {
    // All or nothing: one column without a readable width empties the whole list. A column 1in
    // wide and repeated 3 times gives 72, 72, 72.
    std::vector<const xml::Element*> columns;
    for (const xml::Element* e : elements) {
        if (e->is("table-column")) {
            columns.push_back(e);
        } else {
            // Columns can sit inside wrappers, such as the header columns, so other elements are
            // searched for them.
            e->collect("table-column", columns);
        }
    }
    std::vector<float> widths;
    std::uint64_t total = 0;
    for (const xml::Element* c : columns) {
        std::uint64_t count = 1;
        // An unreadable repeat count is taken as 1; a plain zero is kept and adds no width.
        if (auto v = c->attr("number-columns-repeated")) count = parse_unsigned(*v).value_or(1);
        auto style_name = c->attr("style-name");
        if (!style_name) return {};
        const StyleEntry* style = get("table-column", *style_name);
        if (!style) return {};
        const xml::Element* props = style->element.child("table-column-properties");
        if (!props) return {};
        auto attr = props->qattr("style:column-width");
        if (!attr) return {};
        auto width = parse_length(*attr);
        if (!width) return {};
        total += count;
        if (total > limits::kOdtMaxTableColumns) return {};
        widths.insert(widths.end(), static_cast<std::size_t>(count), *width);
    }
    return widths;
}

// --- lengths, colours, fonts

std::optional<float> parse_length(std::string_view text) {
    // Gives points: "1in" is 72, "2.54cm" about 72 and "96px" 72. The unit is required and
    // case-sensitive, so a bare "0" or a percentage gives none. Negative lengths pass, as hanging
    // indents need them.
    std::string_view t = trim(text);
    if (t.size() < 2) return std::nullopt;
    struct Unit {
        std::string_view name;
        float factor;
    };
    static constexpr Unit kUnits[] = {{"pt", 1.0f},       {"pc", 12.0f},         {"in", 72.0f},
                                      {"cm", 28.346457f}, {"mm", 2.8346457f}, {"px", 0.75f}};
    for (const Unit& u : kUnits) {
        if (!t.ends_with(u.name)) continue;
        auto n = parse_float(trim(t.substr(0, t.size() - u.name.size())));
        // No unit here is the ending of another, so once one fits there is no use in trying the
        // rest.
        if (!n) return std::nullopt;
        return *n * u.factor;
    }
    return std::nullopt;
}

std::optional<Rgb> parse_color(std::string_view text) {
    // Only the six-digit form is a colour; "#fff" and "transparent" give none.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::uint8_t v[3];
    for (int i = 0; i < 3; ++i) {
        // Pair i starts at index 1 + 2i, past the "#". In "#1a2b3c" the second pair is "2b", which
        // is 2 * 16 + 11 = 43.
        int hi = hex(text[1 + 2 * i]), lo = hex(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        v[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgb{v[0], v[1], v[2]};
}

std::string family_name(std::string_view text) {
    // Only the first family of a list is kept: "'Some Serif', serif" gives Some Serif. Without a
    // comma the whole text is used.
    std::string_view t = trim(text.substr(0, text.find(',')));
    while (!t.empty() && (t.front() == '\'' || t.front() == '"')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == '\'' || t.back() == '"')) t.remove_suffix(1);
    return std::string(t);
}

std::vector<std::pair<std::string, std::string>> font_faces(const xml::Element& decls) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const xml::Element& face : decls.elements()) {
        if (!face.is("font-face")) continue;
        auto name = face.attr("name");
        if (!name) continue;
        auto family = face.attr("font-family");
        // A face that names no family stands for a family of its own name.
        out.emplace_back(std::string(*name), family ? family_name(*family) : std::string(*name));
    }
    return out;
}

// --- the modelled-property filter

bool modeled_text(std::string_view name) {
    // Not the same set as read_text_props reads: capitals and hidden text are read there but are
    // absent here, so a style using them is not bare. Other names, such as the font pitch, are
    // dropped without being read.
    static constexpr std::string_view kNames[] = {
        "fo:font-size",
        "fo:font-family",
        "style:font-name",
        "style:font-family-generic",
        "style:font-pitch",
        "style:font-charset",
        "style:font-style-name",
        "fo:font-weight",
        "style:font-weight-asian",
        "style:font-weight-complex",
        "fo:font-style",
        "style:font-style-asian",
        "style:font-style-complex",
        "fo:color",
        "fo:background-color",
        "style:text-underline-style",
        "style:text-underline-width",
        "style:text-underline-color",
        "style:text-line-through-style",
        "style:text-line-through-type",
        "style:text-position",
        "officeooo:rsid",
        "officeooo:paragraph-rsid",
    };
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

bool modeled_paragraph(std::string_view name, std::string_view value) {
    if (name == "fo:text-align" || name == "fo:break-before" || name == "fo:break-after") return true;
    if (name == "fo:margin-top" || name == "fo:margin-bottom" || name == "fo:margin-left" ||
        name == "fo:margin-right" || name == "fo:text-indent") {
        // Here the value matters: "12pt" fits the model and is dropped, while a margin of "10%"
        // cannot be read as a length and has to stay.
        return parse_length(value).has_value();
    }
    if (name == "fo:line-height") return parse_percent(value).has_value();
    return false;
}

// True for an element with no attributes and nothing but white space inside. Any child element
// makes it false, even an empty one.
bool adds_nothing(const xml::Element& stripped) {
    if (!stripped.attrs.empty()) return false;
    return std::all_of(stripped.children.begin(), stripped.children.end(), [](const xml::Node& n) {
        const std::string* t = n.as_text();
        return t && t->find_first_not_of(" \t\r\n") == std::string::npos;
    });
}

xml::Element strip_modeled(const xml::Element& style) {
    xml::Element out(style.name);
    for (const auto& a : style.attrs) {
        // Name, family and parent say which style this is, not what it looks like, so they do not
        // count as content.
        if (a.first == "style:name" || a.first == "style:family" || a.first == "style:display-name" ||
            a.first == "style:parent-style-name") {
            continue;
        }
        out.attrs.push_back(a);
    }
    for (const xml::Node& n : style.children) {
        const xml::Element* c = n.as_element();
        if (!c) {
            // Text nodes are carried over as they are; the white space between elements is
            // discounted by adds_nothing.
            out.children.push_back(n);
            continue;
        }
        xml::Element copy = *c;
        if (c->is("paragraph-properties")) {
            std::erase_if(copy.attrs, [](const xml::Attribute& a) { return modeled_paragraph(a.first, a.second); });
        } else if (c->is("text-properties")) {
            std::erase_if(copy.attrs, [](const xml::Attribute& a) { return modeled_text(a.first); });
        }
        // A properties element emptied by the filter is left out, as its mere presence would make
        // the style look as if it added something. With a colour and a letter spacing, the element
        // stays and holds only the spacing.
        if (adds_nothing(copy)) continue;
        out.children.emplace_back(std::move(copy));
    }
    return out;
}

}  // namespace ovisto::document::odt
