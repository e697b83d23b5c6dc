/*
 * Turns WordprocessingML elements and attribute strings into plain values and back, and makes
 * small structural edits to element trees. Attribute text goes through the strict number parsers,
 * lengths are divided by 20 on the way in and multiplied by 20 and rounded on the way out, and
 * text that cannot be read generally comes back as an empty optional. Elements are looked up by
 * local name, while the ones built here get the literal "w:" prefix. The reading helpers are
 * templates over the owning tree and the view tree; the editing helpers work on the owning tree
 * alone. The only shared data is a constant colour table.
 */
#include "core/document/docx/docx_util.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace ovisto::document::docx {

using xml::Element;
using xml::Node;

// --- namespaces and numbers

Element w(std::string_view local_name) {
    std::string name;
    name.reserve(2 + local_name.size());
    name += "w:";
    name += local_name;
    return Element(std::move(name));
}

namespace {

// Parses through 64 bits and then checks the range of T, so "255" and "+7" are read as a uint8_t
// but "256" gives nothing instead of wrapping to 0. Empty text, a lone "+", spaces and a minus
// sign give nothing too.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    // `from_chars` does not accept a leading plus, so one is dropped here; a second one fails the
    // digit check below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (v > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(v);
}

}  // namespace

std::optional<std::uint8_t> parse_u8(std::string_view text) { return parse_unsigned<std::uint8_t>(text); }
std::optional<std::uint64_t> parse_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }

// The sign is taken off first because `from_chars` rejects "+", then put back on the result. The
// whole text must be used up: "-1.5e2" gives -150, while "12pt" gives nothing.
std::optional<double> parse_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Only digits, one point and an exponent: no "inf", "nan", hexadecimal or a second sign.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.'))
        return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // Values beyond the range of the model's lengths count as unreadable too.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) ||
        v > static_cast<double>(std::numeric_limits<float>::max()))
        return std::nullopt;
    return negative ? -v : v;
}

// --- children and copies

Element& child_entry(Element& element, std::string_view local_name) {
    // A missing child is appended at the end, which need not be its place in the schema;
    // `sort_by_schema` can restore the order. The reference points into the child list, so do not
    // hold it across later changes to that list.
    if (Element* e = element.child_mut(local_name)) return *e;
    element.push(w(local_name));
    return *element.children.back().as_element();
}

template <class E>
Element wrapper_head(const E& element) {
    // Starts from the shallow copy and adds back only the property children, those whose local
    // name ends in "Pr", such as "rPr" or "sdtPr". `copy_of` makes owned elements, so the result
    // can outlive a view tree.
    Element head = element.shallow();
    for (const E& c : element.elements()) {
        std::string_view l = xml::local(c.name);
        if (l.size() >= 2 && l.ends_with("Pr")) head.push(xml::copy_of(c));
    }
    return head;
}

// The kept children stay in the element's own order, not the order of `names`, and repeated ones
// are all kept. Only direct children are looked at.
Element properties_only(const Element& element, std::span<const std::string_view> names) {
    Element copy = element.shallow();
    for (const Element& c : element.elements()) {
        std::string_view l = xml::local(c.name);
        if (std::find(names.begin(), names.end(), l) != names.end()) copy.push(c);
    }
    return copy;
}

namespace {

// Collects matches in document order, looking through content controls and custom XML wrappers
// however deeply they nest. A match is not searched further, so a table inside a found table is
// not listed.
template <class E>
void content_walk(const E& element, std::string_view name, std::vector<const E*>& out) {
    for (const E& c : element.elements()) {
        if (c.is(name)) {
            out.push_back(&c);
        } else if (c.is("sdt") || c.is("customXml")) {
            // An "sdt" keeps its content one level down in "sdtContent", whereas "customXml" holds
            // it directly; without that child the wrapper itself is walked.
            const E* content = c.child("sdtContent");
            content_walk(content ? *content : c, name, out);
        }
    }
}

}  // namespace

// The pointers refer into the tree of `element`, so they are good only while that tree is alive
// and unchanged.
template <class E>
std::vector<const E*> content_children(const E& element, std::string_view name) {
    std::vector<const E*> out;
    content_walk(element, name, out);
    return out;
}

// Works together with `append_visible`: this one decides what a single element adds, that one
// loops over the children. Only "t" elements give their text; other elements are just searched for
// children, so the characters of a "delText" are left out.
template <class E>
void append_visible_child(const E& c, std::string& out) {
    if (c.is("p")) {
        // The break goes before a paragraph and only when `out` has text not already ending in
        // one: "a" and "b" give "a\nb", with no trailing newline, and empty paragraphs between
        // them add no blank lines. Text the caller already had in `out` counts as well.
        if (!out.empty() && out.back() != '\n') out.push_back('\n');
        append_visible(c, out);
    } else if (c.is("t")) {
        c.append_text(out);
    } else if (c.is("tab")) {
        out.push_back('\t');
    } else if (c.is("br") || c.is("cr")) {
        // A line break inside a kept object (a nested table's cell) still parts its words.
        out += "\u2028";
    } else if (c.is("Fallback")) {
        // Alternate content's fallback repeats what its choice shows.
    } else {
        append_visible(c, out);
    }
}

template <class E>
void append_visible(const E& element, std::string& out) {
    for (const E& c : element.elements()) append_visible_child(c, out);
}

template <class E>
std::string visible_text(const E& element) {
    std::string out;
    append_visible(element, out);
    return out;
}

Element wel() { return Element("w:body"); }

std::optional<Element> only_child(std::span<const Node> nodes, std::string_view local_name) {
    // Counts nodes of all kinds, so white space text beside the element already makes this fail.
    // The result is a copy.
    if (nodes.size() != 1) return std::nullopt;
    const Element* e = nodes.front().as_element();
    if (!e || !e->is(local_name)) return std::nullopt;
    return *e;
}

// An "rPr" without children is ignored, but one with formatting takes the place of the single
// allowed child and makes the answer no. What `page_break_run` builds passes this test.
bool is_page_break_run(const Element& element) {
    if (!element.is("r")) return false;
    const Element* only = nullptr;
    for (const Element& c : element.elements()) {
        if (c.is("rPr") && c.children.empty()) continue;
        if (only) return false;
        only = &c;
    }
    return only && only->is("br") && only->attr("type") == std::optional<std::string_view>("page");
}

Element page_break_run() { return w("r").with_child(w("br").with_attr("w:type", "page")); }

// --- reading values

template <class E>
bool is_on(const E& element) {
    // A toggle element without a value means on, and so does any value other than the four listed.
    auto v = element.attr("val");
    if (!v) return true;
    return !(*v == "0" || *v == "off" || *v == "none" || *v == "false");
}

// The counts matter: an extra attribute or child means the element says more than this one value.
template <class E>
bool only_val(const E& element, std::string_view value) {
    return element.children.empty() && element.attrs.size() == 1 && xml::local(element.attrs[0].first) == "val" &&
           element.attrs[0].second == value;
}

Align read_align(std::string_view value) {
    if (value == "center") return Align::Center;
    if (value == "right" || value == "end") return Align::End;
    if (value == "both" || value == "justify" || value == "distribute") return Align::Justify;
    return Align::Start;
}

// Outline levels count from 0 and headings from 1, with everything deeper folded into heading 3:
// "0" gives heading 1, "2" and "8" give heading 3, "9" gives none. The first "outlineLvl" decides,
// even when its value is unreadable.
std::optional<Role> outline_heading(std::span<const Node> children) {
    for (const Node& n : children) {
        const Element* e = n.as_element();
        if (!e || !e->is("outlineLvl")) continue;
        auto v = e->attr("val");
        if (!v) return std::nullopt;
        auto level = parse_u8(*v);
        if (!level || *level > 8) return std::nullopt;
        return Role::heading(static_cast<std::uint8_t>(std::min<int>(*level, 2) + 1));
    }
    return std::nullopt;
}

// An exact match on three attributes. The fill is compared as text with the upper-case form `hex`
// writes, so "ffff00" does not match yellow.
template <class E>
bool is_shading(const E& element, Rgb colour) {
    if (!element.is("shd") || !element.children.empty() || element.attrs.size() != 3) return false;
    auto val = element.attr("val");
    return val == "clear" && element.attr("color") == "auto" && element.attr("fill") == hex(colour);
}

// --- editing

void remove_children(std::vector<Node>& children, const std::function<bool(const Element&)>& select) {
    std::erase_if(children, [&](const Node& n) {
        const Element* e = n.as_element();
        return e && select(*e);
    });
}

void remove_named(std::vector<Node>& children, std::string_view local_name) {
    remove_children(children, [&](const Element& e) { return e.is(local_name); });
}

// Orders children by their position in `order`; unlisted elements and non-element nodes share the
// last rank. With order a, b, c, the children c, x, a get ranks 2, 3, 0 and end up as a, c, x.
void sort_by_schema(std::vector<Node>& children, std::span<const std::string_view> order) {
    auto key = [&](const Node& n) -> std::size_t {
        const Element* e = n.as_element();
        if (!e) return order.size();
        std::string_view l = xml::local(e->name);
        auto it = std::find(order.begin(), order.end(), l);
        return static_cast<std::size_t>(it - order.begin());
    };
    std::vector<std::size_t> keys;
    keys.reserve(children.size());
    bool sorted = true;
    for (const Node& n : children) {
        keys.push_back(key(n));
        if (keys.size() > 1 && keys[keys.size() - 2] > keys.back()) sorted = false;
    }
    // Children already in order are left untouched, so no node is moved.
    if (sorted) return;
    std::vector<std::size_t> index(children.size());
    for (std::size_t i = 0; i < index.size(); ++i) index[i] = i;
    // Indices are sorted rather than nodes, so the ranks stay lined up with the original
    // positions. The sort must be stable to keep repeated elements of one name in their existing
    // order.
    std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<Node> out;
    out.reserve(children.size());
    for (std::size_t i : index) out.push_back(std::move(children[i]));
    children = std::move(out);
}

// Matches by local name, so an attribute goes whatever its prefix.
void remove_attrs(Element& element, std::span<const std::string_view> names) {
    std::erase_if(element.attrs, [&](const xml::Attribute& a) {
        return std::find(names.begin(), names.end(), xml::local(a.first)) != names.end();
    });
}

// Removes direct children that carry nothing, so call it after the edits that may have emptied
// them. A child with an attribute or any text inside stays.
void prune(Element& element, std::string_view local_name) {
    remove_children(element.children,
                    [&](const Element& e) { return e.is(local_name) && e.attrs.empty() && e.children.empty(); });
}

// --- colours

namespace {

struct NamedColour {
    Rgb colour;
    std::string_view name;
};

// Read in both directions, by colour and by name. Each colour and each name occurs once, so a name
// read from a document maps back to itself. Names are compared with case.
constexpr NamedColour kHighlights[] = {
    {{0, 0, 0}, "black"},           {{0, 0, 255}, "blue"},          {{0, 255, 255}, "cyan"},
    {{0, 255, 0}, "green"},         {{255, 0, 255}, "magenta"},     {{255, 0, 0}, "red"},
    {{255, 255, 0}, "yellow"},      {{255, 255, 255}, "white"},     {{0, 0, 128}, "darkBlue"},
    {{0, 128, 128}, "darkCyan"},    {{0, 128, 0}, "darkGreen"},     {{128, 0, 128}, "darkMagenta"},
    {{128, 0, 0}, "darkRed"},       {{128, 128, 0}, "darkYellow"},  {{128, 128, 128}, "darkGray"},
    {{192, 192, 192}, "lightGray"},
};

// Needs at least two characters, which `parse_hex` ensures by its length check. "1F" gives 1 * 16
// + 15 = 31.
std::optional<std::uint8_t> hex_pair(std::string_view two) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // The standard integer parser also takes a '+' before a single digit.
    if (two[0] == '+') {
        int d = digit(two[1]);
        if (d < 0) return std::nullopt;
        return static_cast<std::uint8_t>(d);
    }
    int hi = digit(two[0]);
    int lo = digit(two[1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

}  // namespace

std::optional<std::string_view> highlight_name(Rgb colour) {
    for (const auto& h : kHighlights) {
        if (h.colour == colour) return h.name;
    }
    return std::nullopt;
}

namespace {

// A "highlight" wins over a "shd" wherever they stand, hence the two passes. Once a "highlight" is
// found, an unknown or missing value ends the search with nothing and the shading is not
// consulted.
template <class N>
std::optional<Rgb> highlight_of(std::span<const N> rpr_children) {
    for (const N& n : rpr_children) {
        const auto* e = n.as_element();
        if (!e || !e->is("highlight")) continue;
        auto v = e->attr("val");
        if (!v) return std::nullopt;
        for (const auto& h : kHighlights) {
            if (h.name == *v) return h.colour;
        }
        return std::nullopt;
    }
    for (const N& n : rpr_children) {
        const auto* e = n.as_element();
        if (!e || !e->is("shd")) continue;
        auto fill = e->attr("fill");
        if (!fill) return std::nullopt;
        // A fill of "auto" is not six characters long, so it gives no colour.
        return parse_hex(*fill);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Rgb> read_highlight(std::span<const Node> rpr_children) { return highlight_of(rpr_children); }
std::optional<Rgb> read_highlight(std::span<const xml::ViewNode> rpr_children) { return highlight_of(rpr_children); }

std::optional<Rgb> parse_hex(std::string_view text) {
    // Exactly six characters, without a leading "#"; both letter cases are accepted.
    if (text.size() != 6) return std::nullopt;
    auto r = hex_pair(text.substr(0, 2));
    auto g = hex_pair(text.substr(2, 2));
    auto b = hex_pair(text.substr(4, 2));
    if (!r || !g || !b) return std::nullopt;
    return Rgb{*r, *g, *b};
}

std::string hex(Rgb colour) { return fmt::format("{:02X}{:02X}{:02X}", colour.r, colour.g, colour.b); }

// --- lengths

std::int64_t to_twips(double points) {
    // A twip is a twentieth of a point: 12.34 points are 246.8, rounded to 247.
    double v = points * 20.0;
    if (std::isnan(v)) return 0;
    v = std::round(v);  // half away from zero
    // As a double this literal becomes 2^63, one more than the largest int64, so the test has to
    // be >=. Clamping comes before the cast because converting an out-of-range double is
    // undefined.
    constexpr double kMax = 9223372036854775807.0;
    if (v >= kMax) return std::numeric_limits<std::int64_t>::max();
    if (v <= -kMax) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Gives points: "240" reads as 12. A missing and an unreadable attribute look the same to the
// caller.
template <class E>
std::optional<float> twips(const E& element, std::string_view local_name) {
    auto v = element.attr(local_name);
    if (!v) return std::nullopt;
    auto n = parse_number(*v);
    if (!n) return std::nullopt;
    return static_cast<float>(*n / 20.0);
}

void set_twips(Element& element, std::string_view local_name, float points) {
    // A stored value within 0.01 points of the wanted one is left as written, so saving an
    // unchanged length does not rewrite it: "240.1" stays for 12 points.
    if (auto v = element.attr(local_name)) {
        if (auto n = parse_number(*v); n && std::fabs(std::fabs(*n) / 20.0 - static_cast<double>(points)) < 0.01) return;
    }
    element.set_attr(fmt::format("w:{}", local_name), fmt::format("{}", to_twips(points)));
}

Indents indent_of(std::span<const xml::Attribute> attrs) {
    auto first = [&](std::string_view name) -> std::optional<double> {
        for (const auto& a : attrs) {
            if (xml::local(a.first) == name) return parse_number(a.second);
        }
        return std::nullopt;
    };
    Indents out;
    auto pick = [&](std::string_view a, std::string_view b) {
        // An unreadable "left" counts as absent, so "start" gets its turn, then 0. The same holds
        // for "right" and "end".
        if (auto v = first(a)) return static_cast<float>(*v / 20.0);
        if (auto v = first(b)) return static_cast<float>(*v / 20.0);
        return 0.0f;
    };
    out.left = pick("left", "start");
    out.right = pick("right", "end");
    // A hanging indent is stored as a positive number but moves the first line back, so "360"
    // becomes -18 points. When readable it wins over "firstLine", even at 0.
    if (auto h = first("hanging")) {
        out.first = static_cast<float>(-(*h / 20.0));
    } else if (auto f = first("firstLine")) {
        out.first = static_cast<float>(*f / 20.0);
    }
    return out;
}

// --- run wrapper markup

std::optional<Native> run_native(std::span<const Element> wrappers, const std::optional<Element>& rpr) {
    // With neither wrappers nor properties there is no markup to keep, so nothing is returned
    // rather than an empty run.
    if (wrappers.empty() && !rpr) return std::nullopt;
    Element inner = w("r");
    if (rpr) inner.push(*rpr);
    // `wrappers` runs from the outermost inwards, so the nesting is built from its end: wrappers
    // A, B give A around B around the run. Each wrapper is copied and the inner element goes after
    // the children it already has.
    for (auto it = wrappers.rbegin(); it != wrappers.rend(); ++it) {
        Element outer = *it;
        outer.push(std::move(inner));
        inner = std::move(outer);
    }
    Native n;
    n.format = DocFormat::Docx;
    inner.write(n.markup);
    return n;
}

// --- both trees

#define OVISTO_DOCX_UTIL_FOR(E)                                                              \
    template Element wrapper_head<E>(const E&);                                              \
    template std::vector<const E*> content_children<E>(const E&, std::string_view);          \
    template void append_visible<E>(const E&, std::string&);                                 \
    template void append_visible_child<E>(const E&, std::string&);                           \
    template std::string visible_text<E>(const E&);                                          \
    template std::optional<float> twips<E>(const E&, std::string_view);                      \
    template bool is_on<E>(const E&);                                                        \
    template bool only_val<E>(const E&, std::string_view);                                   \
    template bool is_shading<E>(const E&, Rgb);
// The template bodies live in this source file, so other files can link only against the
// instantiations made here. A new template used elsewhere needs its own line in the macro, which
// covers both tree types.
OVISTO_DOCX_UTIL_FOR(xml::Element)
OVISTO_DOCX_UTIL_FOR(xml::ViewElement)
#undef OVISTO_DOCX_UTIL_FOR

}  // namespace ovisto::document::docx
