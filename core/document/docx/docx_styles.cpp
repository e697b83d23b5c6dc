/*
 * Reads the style table of a docx package into a list of definitions and answers what a style id
 * means: its role, list, look and page break. Those answers come from walking the basedOn links
 * between definitions, nearest style first. The same object holds the XML tree, which starts out
 * filtered when it was read from bytes and is replaced by the whole one in complete(). ensure()
 * adds missing preset styles to the tree and the definitions together, so the two stay in step.
 * Presets tie the pieces together: they map between roles, normalised style names and standard
 * ids.
 */
#include "core/document/docx/docx_styles.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/document/chars.hpp"
#include "core/document/docx/docx_util.hpp"

namespace ovisto::document::docx {

using xml::Element;

// --- presets

std::optional<Preset> Preset::of_role(Role role) {
    switch (role.tag) {
        case Role::Tag::Body:
            return std::nullopt;
        case Role::Tag::Title:
            return Preset{Tag::Title, 0};
        case Role::Tag::Heading:
            // Headings have three levels here, so a role level of 0 becomes 1 and a level of 6
            // becomes 3.
            return Preset{Tag::Heading, static_cast<std::uint8_t>(std::clamp<int>(role.level, 1, 3))};
        case Role::Tag::Quote:
            return Preset{Tag::Quote, 0};
        case Role::Tag::Code:
            return Preset{Tag::Code, 0};
    }
    return std::nullopt;
}

// Expects a key already passed through style_key(), so "Heading 1" has to arrive as "heading1"; an
// unnormalised name matches nothing.
std::optional<Preset> Preset::of_key(std::string_view key) {
    if (key == "title") return Preset{Tag::Title, 0};
    if (key == "quote" || key == "intensequote") return Preset{Tag::Quote, 0};
    if (key == "code" || key == "sourcecode" || key == "htmlpreformatted") return Preset{Tag::Code, 0};
    if (key == "hyperlink") return hyperlink();
    if (key == "footnotereference") return footnote_reference();
    // The length test leaves a bare "heading" without a preset, since it has no digits to parse.
    // "heading0" is refused below, while "heading7" is accepted and lowered to level 3.
    if (key.size() > 7 && key.starts_with("heading")) {
        auto n = parse_u8(key.substr(7));
        if (!n || *n == 0) return std::nullopt;
        return Preset{Tag::Heading, static_cast<std::uint8_t>(std::min<int>(*n, 3))};
    }
    return std::nullopt;
}

// Character presets have no role of their own and fall to body. Callers that need to tell them
// apart have to test is_paragraph() first, as Styles::role() does.
Role Preset::role() const {
    switch (tag) {
        case Tag::Title:
            return Role::title();
        case Tag::Heading:
            return Role::heading(level);
        case Tag::Quote:
            return Role::quote();
        case Tag::Code:
            return Role::code();
        default:
            return Role::body();
    }
}

// Each name must lead back to its own preset through style_key() and of_key(): "heading 2" becomes
// "heading2", "HTML Preformatted" becomes "htmlpreformatted". canonical() finds existing styles by
// that key, so a name that broke the round trip would no longer be recognised.
std::string Preset::name() const {
    switch (tag) {
        case Tag::Title:
            return "Title";
        case Tag::Heading:
            return fmt::format("heading {}", level);
        case Tag::Quote:
            return "Quote";
        case Tag::Code:
            return "HTML Preformatted";
        case Tag::Hyperlink:
            return "Hyperlink";
        case Tag::FootnoteReference:
            return "footnote reference";
    }
    return {};
}

// Apart from case and spaces these ids equal the names, so style_key() gives the same key for
// both. Styles::role() relies on that to understand an id that has no definition.
std::string Preset::standard_id() const {
    switch (tag) {
        case Tag::Title:
            return "Title";
        case Tag::Heading:
            return fmt::format("Heading{}", level);
        case Tag::Quote:
            return "Quote";
        case Tag::Code:
            return "HTMLPreformatted";
        case Tag::Hyperlink:
            return "Hyperlink";
        case Tag::FootnoteReference:
            return "FootnoteReference";
    }
    return {};
}

// Drops white space and lowers case, so that "Heading 1", "heading 1" and "Heading1" share the key
// "heading1". ASCII is handled byte by byte; other text is decoded one character at a time.
std::string style_key(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[at]);
        if (b < 0x80) {
            ++at;
            if (b == ' ' || (b >= 0x09 && b <= 0x0D)) continue;
            out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b));
            continue;
        }
        std::size_t len = 1;
        char32_t c = chars::decode(text, at, &len);
        at += len;
        if (chars::is_white_space(c)) continue;
        if (c == 0x130) {  // the one character whose full lower case is two characters
            // The bytes CC 87 are U+0307, the combining dot above. utf8proc_tolower returns a
            // single code point and so cannot produce this pair.
            out += "i\xCC\x87";
            continue;
        }
        chars::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

// --- definitions

namespace {

// Without a numId value there is no list, whatever the level says. A missing or unreadable level
// counts as 0. A numId of "0" is kept as written, and as a present value it ends the search in
// Styles::list().
std::optional<ListRef> list_of(const Element& numpr) {
    const Element* num = numpr.child("numId");
    if (!num) return std::nullopt;
    auto val = num->attr("val");
    if (!val) return std::nullopt;
    std::uint8_t level = 0;
    if (const Element* ilvl = numpr.child("ilvl")) {
        if (auto v = ilvl->attr("val")) level = parse_u8(*v).value_or(0);
    }
    return ListRef{std::string(*val), level};
}

}  // namespace

// Lays a more specific look over this one. The tests ask whether a value is present, not whether
// it is non-zero, so a space_before of 0 replaces an inherited 12. Looks have to be applied base
// first: the positions in over.tabs_cleared act on the tabs gathered so far and are not carried
// along for later.
void TextLook::apply(const TextLook& over) {
    if (over.space_before) space_before = over.space_before;
    if (over.space_after) space_after = over.space_after;
    if (over.line_height) line_height = over.line_height;
    if (over.font) font = over.font;
    if (over.size) size = over.size;
    if (over.contextual) contextual = over.contextual;
    if (over.bold) bold = over.bold;
    if (over.italic) italic = over.italic;
    if (over.hidden) hidden = over.hidden;
    if (over.caps) caps = over.caps;
    if (over.right_to_left) right_to_left = over.right_to_left;
    // Clearing comes before adding, so a look that clears a position and also sets a stop there
    // keeps its own stop. Positions less than 0.5 apart count as the same, which absorbs rounding.
    for (float at : over.tabs_cleared)
        std::erase_if(tabs, [&](const TabStop& t) { return std::abs(t.position - at) < 0.5f; });
    for (const TabStop& t : over.tabs) {
        // A new stop replaces an inherited one at the same place: a right stop at 72.2 removes a
        // left stop at 72.
        std::erase_if(tabs, [&](const TabStop& u) { return std::abs(u.position - t.position) < 0.5f; });
        // The binary search needs the tabs sorted by position. read_tabs() sorts them and
        // inserting at this point keeps them so.
        tabs.insert(std::upper_bound(tabs.begin(), tabs.end(), t,
                                     [](const TabStop& a, const TabStop& b) { return a.position < b.position; }),
                    t);
    }
}

// Either pointer may be null, and what is not given stays unset so that apply() lets the inherited
// value through.
TextLook TextLook::parse(const Element* ppr, const Element* rpr) {
    TextLook out;
    if (const Element* sp = ppr ? ppr->child("spacing") : nullptr) {
        auto pt = [&](std::string_view name) -> std::optional<float> {
            auto v = sp->attr(name);
            auto n = v ? parse_number(*v) : std::nullopt;
            if (!n) return std::nullopt;
            // Spacing is written in twentieths of a point, so "240" gives 12 points.
            return static_cast<float>(*n / 20.0);
        };
        auto on = [&](std::string_view name) {
            auto v = sp->attr(name);
            return v && (*v == "1" || *v == "on" || *v == "true");
        };
        // Automatic spacing is what browsers give a paragraph: 14 points.
        out.space_before = on("beforeAutospacing") ? std::optional(14.0f) : pt("before");
        out.space_after = on("afterAutospacing") ? std::optional(14.0f) : pt("after");
        auto rule = sp->attr("lineRule");
        // The line value is in 240ths of a line only under the "auto" rule, which is also the
        // default when no rule is given: "360" gives 1.5. Under other rules it is a length, not a
        // factor, so line_height stays unset.
        if (auto v = sp->attr("line"); v && (!rule || *rule == "auto")) {
            if (auto n = parse_number(*v)) out.line_height = static_cast<float>(*n / 240.0);
        }
    }
    if (const Element* c = ppr ? ppr->child("contextualSpacing") : nullptr) out.contextual = is_on(*c);
    if (const Element* tabs = ppr ? ppr->child("tabs") : nullptr) out.read_tabs(*tabs);
    if (const Element* bidi = ppr ? ppr->child("bidi") : nullptr) out.right_to_left = is_on(*bidi);
    if (const Element* f = rpr ? rpr->child("rFonts") : nullptr) {
        // A theme font takes precedence over a literal name on the same element. It is stored as
        // the marker "+major" or "+minor", not as a font name, so users of the look have to
        // resolve it.
        if (auto t = f->attr("asciiTheme")) {
            out.font = t->starts_with("major") ? "+major" : "+minor";
        } else if (auto a = f->attr("ascii")) {
            out.font = std::string(*a);
        } else if (auto h = f->attr("hAnsi")) {
            out.font = std::string(*h);
        }
    }
    if (rpr) {
        if (const Element* e = rpr->child("b")) out.bold = is_on(*e);
        if (const Element* e = rpr->child("i")) out.italic = is_on(*e);
        if (const Element* e = rpr->child("vanish")) out.hidden = is_on(*e);
        if (const Element* e = rpr->child("smallCaps")) out.caps = is_on(*e) ? Caps::Small : Caps::None;
        // Read after smallCaps so that full capitals win when both are on.
        if (const Element* e = rpr->child("caps"); e && is_on(*e)) out.caps = Caps::All;
    }
    if (const Element* sz = rpr ? rpr->child("sz") : nullptr) {
        auto v = sz->attr("val");
        // Sizes are in half points, so "56" gives 28. A zero, negative or unreadable size is
        // ignored and the inherited one stays.
        if (auto n = v ? parse_number(*v) : std::nullopt; n && *n > 0) out.size = static_cast<float>(*n * 0.5);
    }
    return out;
}

// Splits the entries into positions to clear and stops to set, which apply() then handles in that
// order. An entry without a usable position is skipped.
void TextLook::read_tabs(const Element& tabs) {
    for (const Element& t : tabs.elements()) {
        if (!t.is("tab")) continue;
        auto pos = twips(t, "pos");
        if (!pos) continue;
        const std::string_view val = t.attr("val").value_or("left");
        if (val == "clear") {
            tabs_cleared.push_back(*pos);
            continue;
        }
        // These two kinds give no stop that text is aligned to, so they are left out rather than
        // falling to Start below.
        if (val == "bar" || val == "num") continue;
        TabStop stop;
        stop.position = *pos;
        // Decimal stops are treated as end stops. A kind not named here, including the default
        // "left", becomes Start.
        stop.kind = val == "right" || val == "end" || val == "decimal" ? TabStop::Kind::End
                    : val == "center"                                  ? TabStop::Kind::Center
                                                                       : TabStop::Kind::Start;
        const std::string_view leader = t.attr("leader").value_or("none");
        stop.leader = leader == "dot" ? U'.' : leader == "hyphen" ? U'-' : leader == "underscore" ? U'_'
                      : leader == "middleDot"                     ? U'\u00B7'
                                                                  : 0;
        this->tabs.push_back(stop);
    }
    // Sorted because apply() searches the inherited tabs by position.
    std::sort(this->tabs.begin(), this->tabs.end(), [](const TabStop& a, const TabStop& b) { return a.position < b.position; });
}

// Gives nothing for table and numbering styles or for a style without an id, since nothing could
// refer to it. A missing type is taken as a paragraph style.
std::optional<StyleDef> StyleDef::parse(const Element& element) {
    StyleDef d;
    if (auto type = element.attr("type")) {
        if (*type == "character") {
            d.is_character = true;
        } else if (*type != "paragraph") {
            return std::nullopt;
        }
    }
    auto id = element.attr("styleId");
    if (!id) return std::nullopt;
    d.id = std::string(*id);
    if (const Element* name = element.child("name")) {
        // The key comes from the name, not the id, so a style whose id is "berschrift1" but whose
        // name is "heading 1" is still known as a heading.
        if (auto v = name->attr("val")) d.key = style_key(*v);
    }
    if (const Element* based = element.child("basedOn")) {
        if (auto v = based->attr("val")) d.based_on = std::string(*v);
    }
    if (const Element* ppr = element.child("pPr")) {
        if (const Element* numpr = ppr->child("numPr")) d.list = list_of(*numpr);
        if (const Element* outline = ppr->child("outlineLvl")) {
            if (auto v = outline->attr("val")) d.outline_level = parse_u8(*v);
        }
        if (const Element* brk = ppr->child("pageBreakBefore")) d.page_break_before = is_on(*brk);
    }
    if (auto v = element.attr("default")) d.is_default = *v == "1" || *v == "true" || *v == "on";
    d.look = TextLook::parse(element.child("pPr"), element.child("rPr"));
    return d;
}

// Builds the definitions from the given tree, or from a minimal one when there is none. That tree
// has a default paragraph style "Normal", which look() falls back on and which the preset styles
// name as their next style.
Styles::Styles(std::optional<std::string> part_name, std::optional<Element> tree) : part(std::move(part_name)) {
    if (tree) {
        root = std::move(*tree);
    } else {
        root = w("styles");
        root.set_attr("xmlns:w", kWordNs);
        Element normal = w("style");
        normal.set_attr("w:type", "paragraph");
        normal.set_attr("w:default", "1");
        normal.set_attr("w:styleId", "Normal");
        normal.push(w("name").with_attr("w:val", "Normal"));
        normal.push(w("qFormat"));
        root.push(std::move(normal));
    }
    for (const Element& c : root.elements()) {
        if (c.is("docDefaults")) {
            const Element* p = c.child("pPrDefault");
            const Element* r = c.child("rPrDefault");
            defaults = TextLook::parse(p ? p->child("pPr") : nullptr, r ? r->child("rPr") : nullptr);
        }
        if (!c.is("style")) continue;
        if (auto d = StyleDef::parse(c)) add(std::move(*d));
    }
    // Neither reading the table nor making up the minimal one counts as a change; ensure() sets
    // the flag.
    dirty = false;
}

namespace {

// What of a style table the definitions are read from: the defaults and the styles, their
// names and bases, of their paragraph properties the numbering, outline level, page break and
// spacing, tab stops and direction, of their run properties the fonts and size.
struct DefinitionFilter {
    // Whether the element open at depth 1 is the defaults.
    bool defaults = false;
    // What the element open at the properties' depth is: 'p' paragraph, 'r' run properties.
    char properties = 0;

    // Bridges the plain function pointer and context that the parser takes to the filter object,
    // which keeps state between calls.
    static bool keep(void* context, const xml::ScanEvent& tag) {
        return static_cast<DefinitionFilter*>(context)->on(tag);
    }
    // This list and run_child() must cover the properties that StyleDef::parse() and
    // TextLook::parse() read. One missing here would look unset after Styles::read(), with no
    // error.
    static bool paragraph_child(std::string_view name) {
        return name == "numPr" || name == "outlineLvl" || name == "pageBreakBefore" || name == "spacing" ||
               name == "contextualSpacing" || name == "tabs" || name == "bidi";
    }
    static bool run_child(std::string_view name) {
        return name == "rFonts" || name == "sz" || name == "b" || name == "i" || name == "vanish" || name == "caps" ||
               name == "smallCaps";
    }
    // Depends on elements being offered in document order, since a parent's call sets the state
    // its children are judged by. A size in a style sits at styles/style/rPr/sz, depth 3; in the
    // defaults it sits at styles/docDefaults/rPrDefault/rPr/sz, depth 4, which is counted as 3.
    bool on(const xml::ScanEvent& tag) {
        const std::string_view name = xml::local(tag.name);
        // The defaults hold their properties one level deeper than a style.
        const std::size_t depth = defaults && tag.depth >= 3 ? tag.depth - 1 : tag.depth;
        // The wrapper elements are settled here because the switch would take them for a style's
        // own children at depth 2.
        if (defaults && tag.depth == 2) return name == "pPrDefault" || name == "rPrDefault";
        switch (depth) {
            case 0:
                return true;
            case 1:
                defaults = name == "docDefaults";
                return defaults || name == "style";
            case 2:
                properties = name == "pPr" ? 'p' : name == "rPr" ? 'r' : 0;
                return properties != 0 || (!defaults && (name == "name" || name == "basedOn"));
            case 3:
                return properties == 'p' ? paragraph_child(name) : properties == 'r' && run_child(name);
            default:
                // Inside what was kept at depth 3: all of it (what was left out does not ask).
                return true;
        }
    }
};

}  // namespace

// Without bytes the result is the minimal table, which is whole and not marked partial. A parse
// error is passed on to the caller.
Result<Styles> Styles::read(std::optional<std::string> part_name, const std::optional<std::string>& bytes) {
    if (!bytes) return Styles(std::move(part_name), std::nullopt);
    DefinitionFilter filter;
    auto tree = xml::parse(*bytes, xml::TreeFilter{&DefinitionFilter::keep, &filter});
    if (!tree) return std::unexpected(tree.error());
    Styles out(std::move(part_name), std::move(*tree));
    // From here on the tree lacks what the filter left out, such as indents and colours. Writing
    // it out before complete() would lose them.
    out.partial_ = true;
    return out;
}

// Expects the same bytes that read() was given, because the definitions are not read again. Does
// nothing on a table that is already whole. If parsing fails, the tree and the added styles are
// untouched and the call can be repeated.
Status Styles::complete(std::string_view bytes) {
    if (!partial_) return {};
    auto tree = xml::parse(bytes);
    if (!tree) return std::unexpected(tree.error());
    root = std::move(*tree);
    // Replacing the root dropped the styles that ensure() had pushed onto the filtered tree, so
    // they are appended again in their original order.
    for (Element& e : added_) root.push(std::move(e));
    added_.clear();
    partial_ = false;
    return {};
}

void Styles::add(StyleDef def) {
    // The index has to be taken before the push, and the id before the move. With duplicate ids
    // emplace keeps the first, so find() does not reach a later one even though it is in defs.
    by_id_.emplace(def.id, defs.size());
    defs.push_back(std::move(def));
}

// The pointer leads into defs and may dangle after the next add(), which can reallocate the
// vector.
const StyleDef* Styles::find(std::string_view id) const {
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &defs[it->second];
}

// Tests the style itself first, then the one it is based on, and so on. Returns null when the id
// is unknown or no style in the chain passes.
template <class F>
const StyleDef* Styles::first_in_chain(std::string_view id, F&& holds) const {
    const StyleDef* d = find(id);
    for (int n = 1; d; ++n) {
        if (holds(*d)) return d;
        // At most 16 styles are tested, which also ends a loop such as two styles based on each
        // other.
        if (n >= 16 || !d->based_on) break;
        d = find(*d->based_on);
    }
    return nullptr;
}

std::vector<const StyleDef*> Styles::chain(std::string_view id) const {
    std::vector<const StyleDef*> out;
    // The test refuses each style, so the walk runs to its end and collects the chain, most
    // derived style first. In a basedOn loop the same style can appear more than once.
    first_in_chain(id, [&](const StyleDef& d) {
        out.push_back(&d);
        return false;
    });
    return out;
}

std::optional<Role> Styles::role(std::string_view id) const {
    // An id without a definition is judged by its own text: "Heading2" still gives a level 2
    // heading.
    if (!find(id)) {
        auto p = Preset::of_key(style_key(id));
        if (p && p->is_paragraph()) return p->role();
        return std::nullopt;
    }
    for (const StyleDef* d : chain(id)) {
        if (d->is_character) continue;
        // Within one style a known name beats the outline level, and both beat whatever its base
        // says.
        if (auto p = Preset::of_key(d->key); p && p->is_paragraph()) return p->role();
        // Outline levels count from 0 and 9 means body text, so level 0 gives heading 1 and level
        // 4 is lowered to heading 3. At 9 the search goes on to the base style.
        if (d->outline_level && *d->outline_level < 9) {
            return Role::heading(static_cast<std::uint8_t>(std::min<int>(*d->outline_level, 2) + 1));
        }
    }
    return std::nullopt;
}

std::optional<ListRef> Styles::list(std::string_view id) const {
    const StyleDef* d = first_in_chain(id, [](const StyleDef& s) { return s.list.has_value(); });
    return d ? d->list : std::nullopt;
}

TextLook Styles::look(std::optional<std::string_view> id) const {
    TextLook out = defaults;
    std::vector<const StyleDef*> styles;
    if (id) styles = chain(*id);
    // No id, or one that is not in the table, falls back to the first default paragraph style. If
    // there is none, the document defaults stand alone.
    if (styles.empty()) {
        for (const StyleDef& d : defs) {
            if (d.is_default && !d.is_character) {
                styles = chain(d.id);
                break;
            }
        }
    }
    // The chain runs from derived to base, so it is applied backwards to let the derived style
    // win: with 8 points after in Normal and 4 in a style based on it, the result is 4.
    for (auto it = styles.rbegin(); it != styles.rend(); ++it) out.apply((*it)->look);
    return out;
}

// The nearest style that states the property decides, so an explicit "off" in a derived style
// overrides "on" in its base.
bool Styles::page_break_before(std::string_view id) const {
    const StyleDef* d = first_in_chain(id, [](const StyleDef& s) { return s.page_break_before.has_value(); });
    return d && *d->page_break_before;
}

// The paragraph's own setting, on or off, comes before that of its style.
bool Styles::page_break_before(const Element& ppr) const {
    if (const Element* brk = ppr.child("pageBreakBefore")) return is_on(*brk);
    if (const Element* ps = ppr.child("pStyle")) {
        if (auto v = ps->attr("val")) return page_break_before(*v);
    }
    return false;
}

// Chooses the id for a preset without adding anything, so the result may not be in the table yet.
// An existing style with the same name key and kind is preferred, whatever its id.
std::string Styles::canonical(const Preset& preset) const {
    const std::string key = style_key(preset.name());
    const bool character = !preset.is_paragraph();
    for (const StyleDef& d : defs) {
        if (d.key == key && d.is_character == character) return d.id;
    }
    std::string standard = preset.standard_id();
    if (!character) {
        // When "Heading2" is free, role() reads the id itself and agrees, so it is used. When it
        // belongs to a style that resolves to another role or none, the id becomes "ZqHeading2".
        auto r = role(standard);
        if (r && *r == preset.role()) return standard;
        return "Zq" + standard;
    }
    const StyleDef* d = find(standard);
    if (!d) return standard;
    // Character presets all map to the body role, so roles cannot tell them apart. A taken id is
    // judged by its style's own key and kind instead.
    auto p = Preset::of_key(d->key);
    if (p && *p == preset && d->is_character) return standard;
    return "Zq" + standard;
}

namespace {

Element val(std::string_view local_name, std::string_view value) {
    return w(local_name).with_attr("w:val", value);
}

// The children are pushed in the order the schema's sequence asks for: name, next, qFormat, pPr,
// rPr. No basedOn is written, so the style builds on the document defaults alone.
Element preset_style(const Preset& preset, const std::string& id) {
    Element s = w("style");
    s.set_attr("w:type", preset.is_paragraph() ? "paragraph" : "character");
    s.set_attr("w:styleId", id);
    s.push(val("name", preset.name()));
    if (preset.is_paragraph()) s.push(val("next", "Normal"));
    s.push(w("qFormat"));
    Element ppr = w("pPr");
    Element rpr = w("rPr");
    switch (preset.tag) {
        case Preset::Tag::Title:
            ppr.push(w("spacing").with_attr("w:after", "80"));
            ppr.push(w("contextualSpacing"));
            rpr.push(val("sz", "56"));
            break;
        case Preset::Tag::Heading: {
            const int n = std::clamp<int>(preset.level, 1, 3);
            ppr.push(w("keepNext"));
            ppr.push(w("spacing").with_attr("w:before", "240").with_attr("w:after", "60"));
            // Outline levels count from 0, so heading 2 writes "1", which Styles::role() turns
            // back into 2.
            ppr.push(val("outlineLvl", fmt::format("{}", n - 1)));
            rpr.push(w("b"));
            // In half points, so the three levels are 16, 14 and 13 points.
            rpr.push(val("sz", n == 1 ? "32" : n == 2 ? "28" : "26"));
            break;
        }
        case Preset::Tag::Quote:
            ppr.push(w("ind").with_attr("w:left", "864").with_attr("w:right", "864"));
            rpr.push(w("i"));
            rpr.push(val("color", "404040"));
            break;
        case Preset::Tag::Code:
            ppr.push(w("spacing").with_attr("w:after", "0"));
            rpr.push(w("rFonts")
                         .with_attr("w:ascii", "Courier New")
                         .with_attr("w:hAnsi", "Courier New")
                         .with_attr("w:cs", "Courier New"));
            rpr.push(val("sz", "20"));
            break;
        case Preset::Tag::Hyperlink:
            rpr.push(val("color", "0563C1"));
            rpr.push(val("u", "single"));
            break;
        case Preset::Tag::FootnoteReference:
            rpr.push(val("vertAlign", "superscript"));
            break;
    }
    // Paragraph properties do not belong in a character style, so they are dropped for those
    // presets.
    if (preset.is_paragraph()) s.push(std::move(ppr));
    s.push(std::move(rpr));
    return s;
}

}  // namespace

// Calling this again for the same preset adds nothing: canonical() then finds the added style by
// its name. Adding one can invalidate pointers got earlier from find() or chain().
std::string Styles::ensure(const Preset& preset) {
    std::string id = canonical(preset);
    if (find(id)) return id;
    Element s = preset_style(preset, id);
    // The definition is parsed from the new element itself, so lookups see just what the tree will
    // hold.
    if (auto d = StyleDef::parse(s)) add(std::move(*d));
    // A copy is kept for complete(), which discards the filtered tree. It has to be taken before
    // the element is moved into the root.
    if (partial_) added_.push_back(s);
    root.push(std::move(s));
    dirty = true;
    return id;
}

}  // namespace ovisto::document::docx
