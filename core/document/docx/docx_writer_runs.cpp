// The run level of the writer: character formatting edited into the kept run properties,
// text, breaks, note references, field placeholders, drawings and kept objects; then the
// wrappers around runs (hyperlinks, simple fields, tracked changes) rebuilt and shared
// between neighbouring runs.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/base/bytes16.hpp"
#include "core/document/chars.hpp"
#include "core/document/docx/docx_util.hpp"
#include "core/document/docx/docx_writer.hpp"

namespace ovisto::document::docx {

using xml::Element;
using xml::Node;

namespace {

// Both addresses are declared on the elements new_drawing builds; kPictureNs is also the uri of
// a:graphicData, which tells a reader what kind of object lies inside, so the two uses must agree.
constexpr std::string_view kDrawingMainNs = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kPictureNs = "http://schemas.openxmlformats.org/drawingml/2006/picture";

// Rounded half away from zero into [lo, hi]; NaN gives 0.
template <class T>
T saturate(double v) {
    // NaN has to go first: it fails both range comparisons below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(v)) return 0;
    v = std::round(v);
    // For an unsigned T the minimum is 0, so a negative value becomes 0.
    if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    // The largest int64 turns into 2^63 as a double, one above the real maximum; comparing with >=
    // catches that value before the cast, where it would be out of range.
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Compares local names, so the prefix the document uses does not matter: "w:b" matches "b".
bool name_in(const Element& e, std::span<const std::string_view> names) {
    const std::string_view l = xml::local(e.name);
    for (auto n : names)
        if (l == n) return true;
    return false;
}

Element attr_el(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string_view>> attrs) {
    Element e{std::string(name)};
    // Names and values are copied into the element, so the views passed in need only live for the
    // call; attributes are written in the order given.
    for (auto& [k, v] : attrs) e.attrs.emplace_back(std::string(k), std::string(v));
    return e;
}

}  // namespace

// The schema fixes the order inside numPr: ilvl first, then numId.
Element num_pr(std::uint8_t level, std::string_view num_id) {
    Element e = w("numPr");
    e.push(w("ilvl").with_attr("w:val", std::to_string(level)));
    e.push(w("numId").with_attr("w:val", num_id));
    return e;
}

// The properties go in before the content because rPr has to be the first child of a run. Without
// them the run starts with its content.
Element run_with(std::optional<Element> rpr, std::vector<Element> elements) {
    Element r = w("r");
    if (rpr) r.push(std::move(*rpr));
    r.extend_elements(std::move(elements));
    return r;
}

namespace {

// The bytes that may begin a character text_run writes as an element of its own: a tab, a line
// feed, and the lead bytes of U+00AD, U+2011, U+2028 and U+FFFC.
struct SpecialLeads {
    // Indexed by byte value. A hit only marks a candidate: 0xC2 also leads U+00A9 and 0xE2 also
    // leads U+201C, so run_text_markup still compares the whole character.
    std::array<bool, 256> is{};
    constexpr SpecialLeads() {
        for (int c : {int{'\t'}, int{'\n'}, 0xC2, 0xE2, 0xEF}) is[c] = true;
    }
};
constexpr SpecialLeads kSpecialLeads;

// Eight ASCII bytes at `p`, none of them a tab, a line feed or another byte below 0x0B.
bool plain_ascii8(const char* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    // With every high bit clear, a byte below 0x0B is the only way to borrow into its own.
    return (x & kHighs) == 0 && ((x - kOnes * 0x0B) & ~x & kHighs) == 0;
}

}  // namespace

// Appends to `markup` without clearing it. The loop only looks for characters that need an element
// of their own; the text between them is escaped and copied in whole stretches. With text_name
// "t", an "a", a tab and a "b" become a t element, a tab element and a second t element.
void run_text_markup(std::string_view text, std::string_view text_name, std::string& markup) {
    // The 48 covers the tags around one stretch of text, which take 44 characters for delText;
    // escapes and further elements make the string grow as needed.
    markup.reserve(markup.size() + text.size() + 48);
    // The text since the last break element, a stretch of `text` as it stands.
    std::size_t from = 0;
    // Writes the stretch from `from` up to `to`, and nothing when it is empty, so two breaks in a
    // row get no empty text element between them. It leaves `from` alone; the loop moves it. The
    // preserve attribute keeps leading and trailing spaces from being dropped by a reader.
    auto flush = [&](std::size_t to) {
        if (to > from) {
            markup += "<w:";
            markup += text_name;
            markup += " xml:space=\"preserve\">";
            xml::escape_into(text.substr(from, to - from), false, markup);
            markup += "</w:";
            markup += text_name;
            markup.push_back('>');
        }
    };
    // Plain char may be signed; without the cast, bytes above 0x7F would be negative and index
    // outside the table.
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    std::size_t i = 0;
    while (i < text.size()) {
#if defined(__SSE2__)
        // Sixteen bytes at a time: ASCII but tabs, line feeds and the bytes below them, and
        // characters of two bytes but those led by 0xC2.
        if (i + 16 <= text.size()) {
            const Bytes16 b(text.data() + i);
            // The ones at the low end of the mask count the plain bytes from i on. With "abc" and
            // then a tab, k is 3; the next round starts at the tab, gets 0 and falls through to
            // the steps below.
            const int k = std::countr_one(b.ascii_from(0x0B) | b.two_byte(0xC3, 0xDF));
            if (k > 0) {
                i += static_cast<std::size_t>(k);
                continue;
            }
        }
#endif
        // Serves builds without SSE2, and the last stretch of a text when fewer than sixteen bytes
        // are left.
        if (i + 8 <= text.size() && plain_ascii8(text.data() + i)) {
            i += 8;
            continue;
        }
        // ASCII and continuation bytes are text as they are, but for tabs and line feeds; so
        // are the characters of two bytes but those led by 0xC2.
        const unsigned char c = byte(i);
        // The table test is needed here because tabs and line feeds are also below 0xC0.
        if (c < 0xC0 && !kSpecialLeads.is[c]) {
            ++i;
            continue;
        }
        if (c >= 0xC3 && c <= 0xDF) {
            // A text cut off in the middle of a character would otherwise push i past the end.
            i = std::min(i + 2, text.size());
            continue;
        }
        // The lead byte gives the length of the character; a tab or a line feed keeps the length
        // 1.
        std::size_t len = 1;
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        // A character cut short at the end gets only the bytes that are there, so it equals none
        // of the special characters below and stays ordinary text.
        if (i + len > text.size()) len = text.size() - i;
        // Only a tab, a line feed and characters led by these bytes are written otherwise.
        if (!kSpecialLeads.is[c]) {
            i += len;
            continue;
        }
        const std::string_view ch = text.substr(i, len);
        // Stays null for U+FFFC, which passes the whole chain: the text before it is flushed, no
        // element is written, and `from` moves beyond it, so the character itself is dropped.
        const char* special = nullptr;
        if (ch == "\t") special = "tab";
        else if (ch == "\n" || ch == "\u2028") special = "br";
        else if (ch == "\u00AD") special = "softHyphen";
        else if (ch == "\u2011") special = "noBreakHyphen";
        else if (ch != "\uFFFC") {
            // Another character with the same lead byte, such as U+201C beside U+2011, remains
            // part of the current stretch.
            i += len;
            continue;
        }
        // The pending text must go out before the element to keep the reading order.
        flush(i);
        if (special) {
            markup += "<w:";
            markup += special;
            markup += "/>";
        }
        i += len;
        // The next stretch starts after the special character, which therefore never appears as
        // text too.
        from = i;
    }
    // Writes what follows the last special character, or the whole text when there was none.
    flush(text.size());
}

Element text_run(std::string_view text, std::optional<Element> rpr, std::string_view text_name) {
    // The run's content goes straight into markup, as writing its text and break elements
    // would put it: a long document's runs make no element per piece of text.
    std::string markup;
    run_text_markup(text, text_name, markup);
    Element r = w("r");
    if (rpr) r.push(std::move(*rpr));
    // An empty text, or one made up of U+FFFC alone, gives no markup; the run then holds at most
    // its properties.
    if (!markup.empty()) r.push(Node::raw(std::move(markup)));
    return r;
}

// Changes `rpr` only where its state differs from `on`. With `on` set and a kept dstrike, the
// names "strike" and "dstrike" count as present, so the double line stays and `element` is not
// used.
void apply_toggle(Element& rpr, std::span<const std::string_view> names, bool on, Element element) {
    bool present = false;
    for (const Element& c : rpr.elements())
        if (name_in(c, names) && is_on(c)) present = true;
    if (on && !present) {
        // Elements of these names that are switched off go first; otherwise an explicit off would
        // stand beside the new element.
        remove_children(rpr.children, [&](const Element& c) { return name_in(c, names); });
        rpr.push(std::move(element));
    } else if (!on && present) {
        // Only elements that are on are removed. An explicit off stays, since it may be what
        // overrides a style that switches the property on.
        remove_children(rpr.children, [&](const Element& c) { return name_in(c, names) && is_on(c); });
    }
}

namespace {

// Whether the kept EMU value of `name` is within 0.01 pt of `points`.
template <class E>
bool fits(const E& element, std::string_view name, float points) {
    auto v = element.attr(name);
    auto n = v ? parse_number(*v) : std::nullopt;
    // A point is 12700 EMU, so a kept 914400 is 72 pt and the tolerance is 127 EMU. The sign of
    // the kept value is ignored; a missing or unreadable value never fits.
    return n && std::fabs(std::fabs(*n) / 12700.0 - points) < 0.01;
}

// These overloads hide the difference between a tree that can be changed and a read-only view, so
// for_each_extent and drawing_fits are written once.
auto elements_of(Element& e) { return e.elements_mut(); }
Element* child_of(Element& e, std::string_view name) { return e.child_mut(name); }
auto elements_of(const xml::ViewElement& e) { return e.elements(); }
const xml::ViewElement* child_of(const xml::ViewElement& e, std::string_view name) { return e.child(name); }

// Calls `visit` with the extent and the shape's extent (either may be null) of each drawing
// inside a kept "w:drawing": a tree to change or a view to look at.
template <class E, class F>
void for_each_extent(E& drawing, F&& visit) {
    for (E& c : elements_of(drawing)) {
        // Walks from the inline or anchor element down to the size of the picture's shape. Once a
        // step is missing `at` stays null, and `visit` gets null for that extent.
        E* at = &c;
        for (std::string_view step : {"graphic", "graphicData", "pic", "spPr", "xfrm", "ext"}) {
            at = at ? child_of(*at, step) : nullptr;
        }
        visit(child_of(c, "extent"), at);
    }
}

// A kept drawing whose every extent already says this size.
template <class E>
bool drawing_fits(const E& drawing, float width, float height) {
    // Extents that are missing are skipped, so a drawing without any counts as fitting and is kept
    // as it is.
    bool all = true;
    for_each_extent(drawing, [&](const E* extent, const E* ext) {
        for (const E* e : {extent, ext}) {
            if (e && !(fits(*e, "cx", width) && fits(*e, "cy", height))) all = false;
        }
    });
    return all;
}

}  // namespace

// Handles each side separately: an attribute that already fits keeps its exact EMU value, and one
// that does not is removed and added again at the end. 72 pt becomes 914400. A null element is
// accepted, as for_each_extent may pass one.
void resize_drawing(Element* element, float width, float height) {
    if (!element) return;
    auto fit = [&](std::string_view name, float points) {
        if (fits(*element, name, points)) return;
        remove_attrs(*element, std::array<std::string_view, 1>{name});
        element->attrs.emplace_back(std::string(name),
                                    std::to_string(saturate<std::int64_t>(static_cast<double>(points) * 12700.0)));
    };
    fit("cx", width);
    fit("cy", height);
}

// Edits `rpr` to say what the run's style says, touching an element only where the two disagree,
// so kept details the style cannot express survive. New elements are pushed at the end and put in
// schema order afterwards. `link_change` matters only for the character style at the end.
void Writer::apply_run_style(Element& rpr, const Run& run, LinkChange link_change) {
    const RunStyle& s = run.style;
    static constexpr std::string_view kB[] = {"b"};
    static constexpr std::string_view kI[] = {"i"};
    static constexpr std::string_view kU[] = {"u"};
    static constexpr std::string_view kS[] = {"strike", "dstrike"};
    // A toggle that is off and has no element of its names leaves the properties as they are.
    const auto any_of_names = [&](std::span<const std::string_view> names) {
        for (const Element& c : rpr.elements())
            if (name_in(c, names)) return true;
        return false;
    };
    if (s.bold || any_of_names(kB)) apply_toggle(rpr, kB, s.bold, w("b"));
    if (s.italic || any_of_names(kI)) apply_toggle(rpr, kI, s.italic, w("i"));
    // "single" is for a newly added underline; one that is already on keeps its own kind.
    if (s.underline || any_of_names(kU)) apply_toggle(rpr, kU, s.underline, w("u").with_attr("w:val", "single"));
    if (s.strike || any_of_names(kS)) apply_toggle(rpr, kS, s.strike, w("strike"));
    static constexpr std::string_view kHidden[] = {"vanish"};
    static constexpr std::string_view kCaps[] = {"caps"};
    static constexpr std::string_view kSmallCaps[] = {"smallCaps"};
    if (s.hidden || any_of_names(kHidden)) apply_toggle(rpr, kHidden, s.hidden, w("vanish"));
    if (s.caps == Caps::All || any_of_names(kCaps)) apply_toggle(rpr, kCaps, s.caps == Caps::All, w("caps"));
    // Small capitals under capitals stay as they were: capitals win where both are on.
    if (s.caps == Caps::Small || (s.caps == Caps::None && any_of_names(kSmallCaps)))
        apply_toggle(rpr, kSmallCaps, s.caps == Caps::Small, w("smallCaps"));

    // A run without a size leaves a kept sz alone.
    if (s.size) {
        const Element* sz = rpr.child("sz");
        auto v = sz ? sz->attr("val") : std::nullopt;
        auto n = v ? parse_number(*v) : std::nullopt;
        // The file counts in half points: a kept "21" is 10.5 pt and stays when the style says
        // 10.5. Both sides are compared as float, the type of the style's size.
        if (!(n && static_cast<float>(*n * 0.5) == *s.size)) {
            remove_named(rpr.children, "sz");
            rpr.push(w("sz").with_attr("w:val", std::to_string(saturate<std::uint32_t>(*s.size * 2.0))));
        }
    }

    {
        const Element* color = rpr.child("color");
        auto v = color ? color->attr("val") : std::nullopt;
        // A value that is not hexadecimal, such as "auto", counts as no colour: it stays while the
        // style has none and is replaced once the style sets one.
        auto current = v ? parse_hex(*v) : std::nullopt;
        if (current) {
            if (current != s.color) {
                remove_children(rpr.children, [](const Element& c) {
                    auto cv = c.attr("val");
                    return c.is("color") && cv && parse_hex(*cv);
                });
                if (s.color) {
                    // The removal above took only hexadecimal colours; this one takes the others
                    // too, so the new colour is the only one left.
                    remove_named(rpr.children, "color");
                    rpr.push(w("color").with_attr("w:val", hex(*s.color)));
                }
            }
        } else if (s.color) {
            remove_named(rpr.children, "color");
            rpr.push(w("color").with_attr("w:val", hex(*s.color)));
        }
    }

    {
        bool rewrite = false;
        const Element* fonts = rpr.child("rFonts");
        // A theme font takes precedence over the plain names, so they are not compared here; the
        // theme reference is given up only when the style names a font.
        if (fonts && fonts->attr("asciiTheme")) {
            rewrite = s.font.has_value();
        } else {
            auto v = fonts ? fonts->attr("ascii") : std::nullopt;
            if (!v && fonts) v = fonts->attr("hAnsi");
            if (v) {
                // Also true when the style has no font, in which case the kept name is taken away.
                rewrite = !(s.font && Symbol::intern(*v) == *s.font);
            } else {
                rewrite = s.font.has_value();
            }
        }
        if (rewrite) {
            Element& f = child_entry(rpr, "rFonts");
            static constexpr std::string_view kNames[] = {"ascii", "hAnsi", "asciiTheme", "hAnsiTheme"};
            // Only the Latin names and their theme counterparts are removed; the eastAsia and cs
            // attributes stay, so the fonts for other scripts are not lost. The theme attributes
            // must go, or they would win over the new names.
            remove_attrs(f, kNames);
            if (s.font) {
                f.attrs.emplace_back("w:ascii", std::string(s.font->name()));
                f.attrs.emplace_back("w:hAnsi", std::string(s.font->name()));
            }
            prune(rpr, "rFonts");
        }
    }

    {
        auto current = read_highlight(rpr.children);
        // Nothing is done when both agree or when neither has a highlight.
        if (!(s.highlight && current == s.highlight) && (current || s.highlight)) {
            remove_children(rpr.children, [](const Element& c) {
                if (c.is("highlight")) return true;
                if (!c.is("shd")) return false;
                // A shading whose fill is not a hexadecimal colour, such as "auto", is not a
                // highlight and stays.
                auto f = c.attr("fill");
                return f && parse_hex(*f).has_value();
            });
            if (s.highlight) {
                // The highlight element accepts only a fixed set of colour names; any other colour
                // is written as a shading with that fill.
                if (auto name = highlight_name(*s.highlight)) {
                    rpr.push(w("highlight").with_attr("w:val", *name));
                } else {
                    rpr.push(w("shd").with_attr("w:val", "clear").with_attr("w:color", "auto").with_attr("w:fill",
                                                                                                 hex(*s.highlight)));
                }
            }
        }
    }

    {
        // A missing vertAlign and any value but the two below count as baseline, so such an
        // element stays when the style is baseline as well.
        VerticalAlign current = VerticalAlign::Baseline;
        if (const Element* va = rpr.child("vertAlign")) {
            auto v = va->attr("val");
            if (v == "superscript") current = VerticalAlign::Superscript;
            else if (v == "subscript") current = VerticalAlign::Subscript;
        }
        if (current != s.vertical) {
            remove_named(rpr.children, "vertAlign");
            if (s.vertical != VerticalAlign::Baseline) {
                rpr.push(w("vertAlign").with_attr(
                    "w:val", s.vertical == VerticalAlign::Superscript ? "superscript" : "subscript"));
            }
        }
    }

    // The schema prescribes the order of run properties, while the steps above push at the end.
    sort_by_schema(rpr.children, kRunOrder);

    std::optional<Preset> preset;
    // A note reference is given its style only when the run has no kept wrapper, and it comes
    // before the hyperlink style when both would apply.
    if (run.note && !run.wrapper) preset = Preset::footnote_reference();
    else if (link_change == LinkChange::Added) preset = Preset::hyperlink();
    // A character style the run already has is never replaced. The new one is pushed last and
    // belongs first, hence the second sort.
    if (preset && !rpr.child("rStyle")) {
        rpr.push(w("rStyle").with_attr("w:val", ensure_style(*preset)));
        sort_by_schema(rpr.children, kRunOrder);
    }
    if (link_change == LinkChange::Removed) {
        // Only the hyperlink style goes with the link; any other character style on the run stays.
        if (const Element* rs = rpr.child("rStyle"); rs && rs->attr("val") == parts().styles.canonical(Preset::hyperlink())) {
            remove_named(rpr.children, "rStyle");
        }
    }
}

// Builds an inline drawing for an image that has no kept one. The bytes are stored once per image
// index: a later use finds the relationship in image_rels and shares the part, but gets a drawing
// id of its own.
Element Writer::new_drawing(std::size_t index, const Image& image) {
    std::string rid;
    if (auto it = image_rels.find(index); it != image_rels.end()) {
        rid = it->second;
    } else {
        std::string ext = package::image_extension(image);
        std::string_view content_type = package::media_type(ext);
        if (ext.empty()) {
            // A format nobody could tell is still kept, as opaque bytes.
            ext = "bin";
            content_type = "application/octet-stream";
        }
        const std::string dir(opc::directory(parts().main));
        // The part is placed in "media" below the main part's directory, under a name not yet
        // taken in the package.
        const std::string name = package.unique_name(opc::resolve_target(dir, "media/ovisto_image"), ext);
        package.put(name, std::string(image.data.view()));
        // changed_parts is called only when the extension has no content type yet, so the types
        // are not touched without need.
        if (!parts().types.default_type(ext)) changed_parts().types.ensure_default(ext, content_type);
        // The target is written relative to the directory of the main part, as relationship
        // targets are resolved from there.
        rid = current_rels().insert(kImageType, opc::relative_to(dir, name), false);
        image_rels[index] = rid;
    }
    // Drawing ids should not repeat within a document, so the counter moves on for every drawing,
    // also for a repeated image.
    drawing_id += 1;
    const std::string id = std::to_string(drawing_id);
    const auto [wpt, hpt] = package::image_extent(image);
    // The same two strings go into wp:extent and a:ext below, the pair drawing_fits compares when
    // a kept drawing is written again. A negative extent becomes 0.
    const std::string cx = std::to_string(saturate<std::uint64_t>(static_cast<double>(wpt) * 12700.0));
    const std::string cy = std::to_string(saturate<std::uint64_t>(static_cast<double>(hpt) * 12700.0));
    const std::string name = fmt::format("Picture {}", id);

    // The prefixes a and pic are declared on the elements built here; w, wp and r are not, and
    // rely on an enclosing element to declare them.
    Element inline_el = attr_el("wp:inline", {{"distT", "0"}, {"distB", "0"}, {"distL", "0"}, {"distR", "0"}});
    inline_el.push(attr_el("wp:extent", {{"cx", cx}, {"cy", cy}}));
    inline_el.push(attr_el("wp:docPr", {{"id", id}, {"name", name}}));
    Element frame("wp:cNvGraphicFramePr");
    frame.push(attr_el("a:graphicFrameLocks", {{"xmlns:a", kDrawingMainNs}, {"noChangeAspect", "1"}}));
    inline_el.push(std::move(frame));
    Element graphic = attr_el("a:graphic", {{"xmlns:a", kDrawingMainNs}});
    Element data = attr_el("a:graphicData", {{"uri", kPictureNs}});
    Element pic = attr_el("pic:pic", {{"xmlns:pic", kPictureNs}});
    Element nv("pic:nvPicPr");
    nv.push(attr_el("pic:cNvPr", {{"id", "0"}, {"name", name}}));
    nv.push(Element("pic:cNvPicPr"));
    pic.push(std::move(nv));
    Element fill("pic:blipFill");
    // The relationship id is the only link between the drawing and the image bytes.
    fill.push(attr_el("a:blip", {{"r:embed", rid}}));
    fill.push(Element("a:stretch").with_child(Element("a:fillRect")));
    pic.push(std::move(fill));
    Element sppr("pic:spPr");
    Element xfrm("a:xfrm");
    xfrm.push(attr_el("a:off", {{"x", "0"}, {"y", "0"}}));
    xfrm.push(attr_el("a:ext", {{"cx", cx}, {"cy", cy}}));
    sppr.push(std::move(xfrm));
    sppr.push(attr_el("a:prstGeom", {{"prst", "rect"}}).with_child(Element("a:avLst")));
    pic.push(std::move(sppr));
    data.push(std::move(pic));
    graphic.push(std::move(data));
    inline_el.push(std::move(graphic));
    return w("drawing").with_child(std::move(inline_el));
}

// Gives the elements for one run, possibly none. The kinds are tried in a fixed order and the
// first match returns: note, endnote, field, image, kept object, text. An index outside its table
// produces no reference or picture instead of an error.
Result<std::vector<Element>> Writer::run(const Run& run, std::optional<Element> rpr_template, bool deleted,
                                         LinkChange link_change) {
    Element rpr = rpr_template ? std::move(*rpr_template) : w("rPr");
    apply_run_style(rpr, run, link_change);
    std::optional<Element> props;
    // Properties with nothing in them are left out rather than written as an empty rPr.
    if (!rpr.children.empty()) props = std::move(rpr);
    std::vector<Element> out;

    if (run.note) {
        if (*run.note < note_ids.size()) {
            std::vector<Element> kids;
            kids.push_back(w("footnoteReference").with_attr("w:id", note_ids[*run.note]));
            out.push_back(run_with(std::move(props), std::move(kids)));
        }
        return out;
    }
    // An endnote that still has its kept object is not rebuilt here but goes on to the branch for
    // kept objects.
    if (run.endnote && *run.endnote < endnote_ids.size() && !kept_view(run.native ? &*run.native : nullptr)) {
        Element rpr = props ? std::move(*props) : w("rPr");
        remove_named(rpr.children, "vertAlign");
        rpr.push(w("vertAlign").with_attr("w:val", "superscript"));
        std::vector<Element> kids;
        kids.push_back(w("endnoteReference").with_attr("w:id", endnote_ids[*run.endnote]));
        out.push_back(run_with(std::move(rpr), std::move(kids)));
        return out;
    }
    if (run.field) {
        // The "1" is a placeholder result; the instruction is in the fldSimple wrapper that
        // paragraph_content puts around the run, and a word processor computes the number from it.
        out.push_back(text_run("1", std::move(props), "t"));
        return out;
    }
    if (run.image) {
        if (*run.image >= document.images.size()) return out;
        const Image& image = document.images[*run.image];
        const auto [wpt, hpt] = package::image_extent(image);
        // The kept drawing as it stands, written without a tree of its own: each picture's
        // drawing is its own markup, so it is read as a view and let go.
        std::string markup;
        if (auto drawing = kept_once(image.native); drawing && drawing_fits(drawing->root(), wpt, hpt)) {
            drawing->root().write(markup);
            Element r = w("r");
            if (props) r.push(std::move(*props));
            r.push(Node::raw(std::move(markup)));
            out.push_back(std::move(r));
            return out;
        }
        // Reached when the kept drawing has another size or could not be used as a view. Both
        // extents are set, so the frame and the picture in it stay the same size.
        if (auto kept = kept_tree(image.native)) {
            for_each_extent(*kept, [&](Element* extent, Element* ext) {
                resize_drawing(extent, wpt, hpt);
                resize_drawing(ext, wpt, hpt);
            });
            std::vector<Element> kids;
            kids.push_back(std::move(*kept));
            out.push_back(run_with(std::move(props), std::move(kids)));
            return out;
        }
        std::vector<Element> kids;
        // An image with nothing kept gets a drawing made from scratch.
        kids.push_back(new_drawing(*run.image, image));
        out.push_back(run_with(std::move(props), std::move(kids)));
        return out;
    }
    if (run.native) {
        if (auto kept = kept_tree(run.native)) {
            // A kept run hands its children to a new run that carries the edited properties. Any
            // other kept element goes out as it is, and the properties are not used.
            if (kept->is("r")) {
                std::vector<Element> kids;
                for (Element& c : kept->elements_mut()) kids.push_back(std::move(c));
                out.push_back(run_with(std::move(props), std::move(kids)));
            } else {
                out.push_back(std::move(*kept));
            }
        } else {
            // The properties are copied, not moved, because every picture in the loop below needs
            // them again.
            if (!run.native->text.empty()) out.push_back(text_run(run.native->text, props, "t"));
            // Another format's object (a text box): the pictures inside it follow its text.
            for (std::size_t i : run.shown_images) {
                if (i >= document.images.size()) continue;
                std::vector<Element> kids;
                kids.push_back(new_drawing(i, document.images[i]));
                out.push_back(run_with(props, std::move(kids)));
            }
        }
        return out;
    }
    if (run.text.empty()) return out;
    // Text inside a deletion has to be written as delText.
    out.push_back(text_run(run.text.view(), std::move(props), deleted ? "delText" : "t"));
    return out;
}

// --- wrappers

namespace {

// The wrappers open around the runs being written, outermost first. A wrapper's start tag goes
// out with the first content inside it, so one that gets none is written whole, as its element
// would be.
class OpenWrappers {
public:
    // Holds a reference, so the string must outlive this object.
    explicit OpenWrappers(std::string& out) : out_(out) {}

    std::size_t size() const { return open_.size(); }
    const Element& operator[](std::size_t i) const { return open_[i].head; }
    // Writes nothing yet; the start tag waits for content() or close_to.
    void push(Element head) { open_.push_back({std::move(head), false}); }
    // Where content of the innermost wrapper goes, once every start tag is out.
    std::string& content() {
        // Goes from the outermost wrapper inwards so that the tags nest. Since all pending ones
        // are started together, the started wrappers always come before the unstarted ones.
        for (Open& o : open_) {
            if (o.started) continue;
            o.head.write_open(out_);
            o.started = true;
        }
        return out_;
    }
    // Closes from the innermost outwards until `keep` wrappers are left.
    void close_to(std::size_t keep) {
        while (open_.size() > keep) {
            Open last = std::move(open_.back());
            // The entry must be off the list before content() is called below; otherwise its own
            // start tag would be written and the whole element after it.
            open_.pop_back();
            if (last.started) {
                last.head.write_close(out_);
            } else {
                // No content came, so the element is written whole, inside the outer wrappers,
                // which content() starts if needed.
                last.head.write(content());
            }
        }
    }

private:
    struct Open {
        Element head;
        bool started = false;
    };
    std::string& out_;
    std::vector<Open> open_;
};

// A run that Writer::run writes as text in its properties.
bool text_only(const Run& r) { return !r.note && !r.field && !r.image && !r.native; }

}  // namespace

// Returns the properties as markup, cached by the kept element's address and the run's style. The
// result may depend on nothing else, so this is only for runs without a note and with an unchanged
// link, for which apply_run_style picks no preset style. The address as key requires the kept
// elements to stay where they are.
const std::string& Writer::run_properties(const Element* kept, const Run& run) {
    // A document's runs share a handful of kept properties and styles; a style that never
    // compares equal (a NaN size) is made each time.
    Variants<std::pair<RunStyle, std::string>>& variants = run_properties_[kept];
    if (const auto* known = variants.find([&](const auto& v) { return v.first == run.style; })) return known->second;
    Element rpr = kept ? *kept : w("rPr");
    apply_run_style(rpr, run, LinkChange::Kept);
    std::string markup;
    // An empty string stands for no properties at all; paragraph_content checks for it.
    if (!rpr.children.empty()) rpr.write(markup);
    return variants.keep({run.style, std::move(markup)}).second;
}

// For each run, lists the wrappers it needs from the outermost in, corrects that list to match the
// run's link, field and revision, then closes and opens only what differs from the run before.
// Neighbours with equal wrappers thus share one element.
Status Writer::paragraph_content(const std::vector<Run>& runs, std::string& out) {
    OpenWrappers open(out);
    // Two content controls side by side differ in their properties alone.
    auto same_head = [](const Element& a, const Element& b) {
        return a.name == b.name && a.attrs == b.attrs && (!a.is("sdt") || a.children == b.children);
    };
    static constexpr std::string_view kIdAttrs[] = {"id"};
    static constexpr std::string_view kInstr[] = {"instr"};

    for (const Run& r : runs) {
        std::vector<Element> heads;
        const Element* rpr = nullptr;
        if (const Element* chain = kept_view(r.wrapper)) {
            // Walks the kept chain down to its run. An insertion around a hyperlink around a run
            // gives the heads ins and hyperlink, and `rpr` points at the properties of that run,
            // or stays null if it has none.
            const Element* at = chain;
            while (at) {
                if (at->is("r")) {
                    rpr = at->child("rPr");
                    break;
                }
                heads.push_back(wrapper_head(*at));
                const Element* next = nullptr;
                for (const Element& c : at->elements()) {
                    // Skips property elements such as sdtPr, so that the walk follows the content.
                    if (!xml::local(c.name).ends_with("Pr")) {
                        next = &c;
                        break;
                    }
                }
                at = next;
            }
        }
        auto find_first = [&](auto pred) -> std::ptrdiff_t {
            for (std::size_t i = 0; i < heads.size(); ++i)
                if (pred(heads[i])) return static_cast<std::ptrdiff_t>(i);
            return -1;
        };

        // Hyperlink.
        LinkChange link_change = LinkChange::Kept;
        const std::ptrdiff_t hl = find_first([](const Element& h) { return h.is("hyperlink"); });
        if (hl < 0 && r.style.link) {
            // A new link goes in front, as the outermost wrapper, so a tracked change on the run
            // lies inside it.
            Element h = w("hyperlink").with_attr("r:id", current_rels().link(r.style.link->name()));
            heads.insert(heads.begin(), std::move(h));
            link_change = LinkChange::Added;
        } else if (hl >= 0 && r.style.link) {
            // Only the relationship id is replaced; other attributes of the kept hyperlink stay.
            remove_attrs(heads[hl], kIdAttrs);
            heads[hl].attrs.emplace_back("r:id", current_rels().link(r.style.link->name()));
        } else if (hl >= 0) {
            const Element& h = heads[hl];
            // A run without a link in its style keeps a hyperlink that still has a target of its
            // own, such as an anchor in the document; one with no target is dropped.
            if (!h.attr("id") && !h.attr("anchor") && !h.attr("docLocation")) {
                heads.erase(heads.begin() + hl);
                link_change = LinkChange::Removed;
            }
        }

        // Field.
        std::ptrdiff_t field_at = -1;
        if (r.field) {
            const std::string_view instr = *r.field == Field::Page ? " PAGE " : " NUMPAGES ";
            field_at = find_first([](const Element& h) { return h.is("fldSimple"); });
            if (field_at >= 0) {
                auto cur = heads[field_at].attr("instr");
                // An instruction that already means this field is left as it stands, so switches
                // in it survive.
                if (!(cur && field_kind(*cur) == r.field)) {
                    remove_attrs(heads[field_at], kInstr);
                    heads[field_at].attrs.emplace_back("w:instr", std::string(instr));
                }
            } else {
                // A new field goes outside the first tracked change, or innermost when there is
                // none.
                std::ptrdiff_t at = find_first([](const Element& h) { return h.is("ins") || h.is("del"); });
                if (at < 0) at = static_cast<std::ptrdiff_t>(heads.size());
                heads.insert(heads.begin() + at, w("fldSimple").with_attr("w:instr", instr));
                field_at = at;
            }
        }

        // Tracked change.
        std::ptrdiff_t rev = -1;
        // Without a break the last match wins, so `rev` is the innermost tracked change.
        for (std::size_t i = 0; i < heads.size(); ++i)
            if (heads[i].is("ins") || heads[i].is("del")) rev = static_cast<std::ptrdiff_t>(i);
        const std::string author = r.revision && r.revision->author ? std::string(r.revision->author->name()) : "";
        if (rev < 0 && r.revision) {
            Element e = w(r.revision->kind == RevisionKind::Delete ? "del" : "ins");
            // The counter gives each new change an id of its own; a kept change keeps the id it
            // has.
            e.attrs.emplace_back("w:id", std::to_string(revision_id++));
            e.attrs.emplace_back("w:author", author);
            if (r.revision->date) e.attrs.emplace_back("w:date", std::string(r.revision->date->name()));
            heads.push_back(std::move(e));
        } else if (rev >= 0 && !r.revision) {
            heads.erase(heads.begin() + rev);
        } else if (rev >= 0) {
            Element& h = heads[rev];
            const std::string_view wanted = r.revision->kind == RevisionKind::Delete ? "del" : "ins";
            // Switching between insertion and deletion only renames the element; its id and date
            // stay.
            if (xml::local(h.name) != wanted) h.name = fmt::format("w:{}", wanted);
            if (h.attr("author").value_or("") != author) h.set_attr("w:author", author);
        }

        // Must follow the edits above, which can add, remove or rename a deletion, and come before
        // the heads are moved away. A deletion at any depth counts.
        const bool deleted = std::any_of(heads.begin(), heads.end(), [](const Element& h) { return h.is("del"); });

        // Sharing with the open wrappers.
        if (r.field) field_at = find_first([](const Element& h) { return h.is("fldSimple"); });
        std::size_t match = 0;
        // Counts the wrappers shared from the outside in. With hyperlink and ins open and only the
        // same hyperlink wanted, match is 1 and just the ins is closed.
        while (match < open.size() && match < heads.size() && same_head(open[match], heads[match])) {
            // A field is never shared: two page numbers side by side would otherwise merge into a
            // single field.
            if (r.field && static_cast<std::ptrdiff_t>(match) == field_at) break;
            ++match;
        }
        // The old wrappers must be closed before new ones are pushed, since the list is also the
        // nesting.
        open.close_to(match);
        for (std::size_t i = match; i < heads.size(); ++i) open.push(std::move(heads[i]));

        if (text_only(r) && link_change == LinkChange::Kept) {
            // The markup `run` gives, without its elements: the properties are made once per
            // distinct kept properties and style.
            if (r.text.empty()) continue;
            // Fetching the string writes the pending start tags, so it comes after the check for
            // empty text.
            std::string& content = open.content();
            const std::string& props = run_properties(rpr, r);
            const std::size_t at = content.size();
            content += "<w:r>";
            content += props;
            const std::size_t text_at = content.size();
            run_text_markup(r.text.view(), deleted ? "delText" : "t", content);
            // Nothing was added when the text held only U+FFFC and there are no properties; the
            // start tag is then taken back and the run written as an empty element.
            if (props.empty() && content.size() == text_at) {
                content.resize(at);
                content += "<w:r/>";
            } else {
                content += "</w:r>";
            }
            continue;
        }
        // `run` consumes its template, so it gets a copy; the kept properties belong to the
        // wrapper and serve other runs.
        auto elements = run(r, rpr ? std::optional<Element>(*rpr) : std::nullopt, deleted, link_change);
        // On failure `out` is left partly written, with wrappers possibly still open.
        if (!elements) return std::unexpected(elements.error());
        // content() is called only when there is an element to write, so a run that gives none
        // does not start its wrappers.
        for (const Element& e : *elements) e.write(open.content());
    }
    // Closes whatever the last run left open; no wrapper reaches beyond these runs.
    open.close_to(0);
    return {};
}

}  // namespace ovisto::document::docx
