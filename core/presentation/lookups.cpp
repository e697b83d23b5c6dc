/*
 * Answers questions about parsed slide XML by walking down a few named children at a time, and
 * keeps no state between calls. The placeholder searches share one path: shape_tree finds the
 * shape container, placeholder_of pulls the "ph" out of a shape, and a comparison of index or type
 * picks the shape. List styles are read through level_properties, then one attribute. Missing or
 * malformed input comes back as null, nullopt or a default such as 0, so callers test results.
 * Returned element pointers lead into the caller's tree and depend on it staying in place.
 */
#include "core/presentation/lookups.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/presentation/runs.hpp"

namespace ovisto::presentation {

namespace {

// from_chars takes no leading '+', so one is stripped by hand; a second sign, as in "+-5", still
// fails. T sets the range: "300" is none for std::uint8_t.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Comparing with the end of the text rejects trailing characters, so "12a" is none and not 12.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Unlike parse_unsigned this lets a '-' through, and exponents too: "1.8e3" reads as 1800.
std::optional<float> parse_float(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    float v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

// A result of 0 can mean a real zero, a missing attribute or unreadable text; callers that must
// tell these apart have to look at the attribute themselves.
std::int64_t emu(const xml::Element& element, std::string_view local_name) {
    auto text = element.attr(local_name);
    if (!text) return 0;
    std::string_view t = *text;
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return 0;
    // Parsed as a magnitude first so that the most negative value still reads.
    std::uint64_t mag = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), mag);
    if (ec != std::errc() || end != t.data() + t.size()) return 0;
    if (negative) {
        if (mag > static_cast<std::uint64_t>(INT64_MAX) + 1) return 0;
        // For "-9223372036854775808" the magnitude is INT64_MAX + 1, which has no positive int64
        // form to negate, so INT64_MIN is returned directly.
        return mag == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(mag);
    }
    if (mag > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    return static_cast<std::int64_t>(mag);
}

// A plain "id" is passed over: with id="256" and r:id="rId2" the result is "rId2". The prefix
// itself is not checked against a namespace.
std::optional<std::string> r_id(const xml::Element& element) {
    for (const auto& [name, value] : element.attrs) {
        auto colon = name.rfind(':');
        if (colon == std::string::npos) continue;
        if (std::string_view(name).substr(colon + 1) == "id") return value;
    }
    return std::nullopt;
}

std::string qualified(std::string_view prefix, std::string_view name) {
    return prefix.empty() ? std::string(name) : fmt::format("{}:{}", prefix, name);
}

// The result is a view into `name`; copy it before the string behind it changes or goes away.
std::string_view prefix_of(std::string_view name) {
    auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

std::optional<std::string> r_prefix(const xml::Element& element) {
    for (const auto& [name, value] : element.attrs) {
        if (!name.starts_with("xmlns:")) continue;
        // substr(6) drops "xmlns:", so "xmlns:r" gives "r". Only declarations on this very element
        // count, not those of its ancestors.
        if (value == kRelationshipsNs || value == kStrictRelationshipsNs) return name.substr(6);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }

const xml::Element* shape_tree(const xml::Element& root) {
    const xml::Element* c_sld = root.child("cSld");
    return c_sld ? c_sld->child("spTree") : nullptr;
}

xml::Element* shape_tree_mut(xml::Element& root) {
    xml::Element* c_sld = root.child_mut("cSld");
    return c_sld ? c_sld->child_mut("spTree") : nullptr;
}

// The first child whose local name starts with "nv", such as nvSpPr or nvPicPr, decides the
// answer; no later child is tried if it lacks "nvPr" or "ph".
const xml::Element* placeholder_of(const xml::Element& shape) {
    for (const xml::Element& e : shape.elements()) {
        if (!xml::local(e.name).starts_with("nv")) continue;
        const xml::Element* nv = e.child("nvPr");
        return nv ? nv->child("ph") : nullptr;
    }
    return nullptr;
}

std::string normalised_type(const xml::Element& placeholder) {
    std::string_view t = placeholder.attr("type").value_or("");
    if (t.empty() || t == "obj" || t == "body" || t == "subTitle") return "body";
    if (t == "title" || t == "ctrTitle") return "title";
    // Other types, such as "dt" or "ftr", pass through unchanged and so match only themselves.
    return std::string(t);
}

bool placeholder_matches(const xml::Element& a, const xml::Element& b) {
    return normalised_type(a) == normalised_type(b);
}

const xml::Element* find_placeholder(const xml::Element& root, const xml::Element& placeholder, bool by_index) {
    const xml::Element* tree = shape_tree(root);
    if (!tree) return nullptr;
    if (by_index) {
        if (auto idx = placeholder.attr("idx")) {
            for (const xml::Element& sp : tree->elements()) {
                if (!sp.is("sp")) continue;
                const xml::Element* ph = placeholder_of(sp);
                // Indexes are compared as text, so "1" and "01" differ, and a shape without "idx"
                // never matches here.
                if (ph && ph->attr("idx") == *idx) return &sp;
            }
        }
    }
    // Also reached after an index search without a hit, so by_index is a preference and not a
    // requirement. The first match in document order wins.
    const std::string want = normalised_type(placeholder);
    for (const xml::Element& sp : tree->elements()) {
        if (!sp.is("sp")) continue;
        const xml::Element* ph = placeholder_of(sp);
        if (ph && normalised_type(*ph) == want) return &sp;
    }
    return nullptr;
}

std::uint8_t paragraph_level(const xml::Element& paragraph) {
    const xml::Element* ppr = paragraph.child("pPr");
    if (!ppr) return 0;
    auto lvl = ppr->attr("lvl");
    if (!lvl) return 0;
    // Values above 255 don't fit the type and become level 0, just like text that is not a number.
    auto v = parse_unsigned<std::uint8_t>(*lvl);
    return v.value_or(0);
}

// Levels count from 0 in paragraphs but from 1 in element names: level 0 reads "lvl1pPr".
const xml::Element* level_properties(const xml::Element& list_style, std::uint8_t level) {
    return list_style.child(fmt::format("lvl{}pPr", static_cast<unsigned>(level) + 1));
}

std::optional<std::string> list_align(const xml::Element& list_style, std::uint8_t level) {
    const xml::Element* props = level_properties(list_style, level);
    if (!props) return std::nullopt;
    auto a = props->attr("algn");
    if (!a) return std::nullopt;
    return std::string(*a);
}

std::optional<float> list_size(const xml::Element& list_style, std::uint8_t level) {
    const xml::Element* props = level_properties(list_style, level);
    if (!props) return std::nullopt;
    const xml::Element* def = props->child("defRPr");
    if (!def) return std::nullopt;
    auto sz = def->attr("sz");
    if (!sz) return std::nullopt;
    auto v = parse_float(*sz);
    if (!v) return std::nullopt;
    // "sz" is in hundredths of a point: "1800" gives 18.0.
    return *v / 100.0f;
}

std::vector<std::string> body_text(const xml::Element& body) {
    std::vector<std::string> out;
    for (const xml::Element& p : body.elements()) {
        if (p.is("p")) out.push_back(runs::paragraph_text(p));
    }
    return out;
}

// The body and its children may need different prefixes: "p" and "a" give p:txBody holding
// a:bodyPr, a:lstStyle and a:p, in the order the schema demands. The format requires at least one
// paragraph, hence the empty "p".
xml::Element empty_text_body(std::string_view outer_prefix, std::string_view drawing_prefix) {
    return xml::Element(qualified(outer_prefix, "txBody"))
        .with_child(xml::Element(qualified(drawing_prefix, "bodyPr")))
        .with_child(xml::Element(qualified(drawing_prefix, "lstStyle")))
        .with_child(xml::Element(qualified(drawing_prefix, "p")));
}

const xml::Element* notes_body(const xml::Element& notes_root) {
    const xml::Element* tree = shape_tree(notes_root);
    if (!tree) return nullptr;
    for (const xml::Element& sp : tree->elements()) {
        if (!sp.is("sp")) continue;
        const xml::Element* ph = placeholder_of(sp);
        // Tests the literal type and not normalised_type, under which a placeholder with no type
        // or with "subTitle" would also count as the body.
        if (!ph || ph->attr("type") != "body") continue;
        return sp.child("txBody");
    }
    return nullptr;
}

}  // namespace ovisto::presentation
