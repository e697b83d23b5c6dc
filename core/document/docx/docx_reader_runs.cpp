// The content of a paragraph: wrappers (hyperlinks, tracked changes, smart tags...) recorded as
// the run's surroundings, paragraph-internal markers, runs with their text, breaks, images,
// note and comment references, character formatting, and page-number fields.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <sstream>
#include <type_traits>

#include "core/base/ascii.hpp"
#include "core/document/chars.hpp"
#include "core/document/docx/docx_reader.hpp"
#include "core/document/docx/docx_util.hpp"

namespace ovisto::document::docx {

using xml::Element;

namespace {

// These stand between runs and show nothing, so inline_content hands them to the paragraph's
// markers instead of making a piece of them. Names are compared without their prefix.
constexpr std::array<std::string_view, 10> kInlineMarkers = {
    "bookmarkStart",    "bookmarkEnd",        "permStart",        "permEnd",          "commentRangeStart",
    "commentRangeEnd",  "moveFromRangeStart", "moveFromRangeEnd", "moveToRangeStart", "moveToRangeEnd"};

template <class E>
bool one_of(const E& e, std::span<const std::string_view> names) {
    std::string_view l = xml::local(e.name);
    return std::find(names.begin(), names.end(), l) != names.end();
}

// Elements whose content is read in place, each run inside carrying the element's head.
// "hyperlink" is tested apart because it also sets the link. "moveFrom" is left out on purpose of
// the walk: it falls through to the last branch of inline_content and becomes one object without
// text.
constexpr std::string_view kWrappers[] = {"smartTag", "customXml", "fldSimple", "ins", "del", "moveTo", "dir", "bdo"};

// Wrappers are stored outermost first, so walking them backwards finds the innermost tracked
// change: a run in a "del" inside an "ins" is a deletion. Missing or empty author and date stay
// unset.
std::optional<Revision> revision_of(const Scope& scope) {
    for (auto it = scope.wrappers.rbegin(); it != scope.wrappers.rend(); ++it) {
        const bool ins = it->is("ins");
        if (!ins && !it->is("del")) continue;
        Revision r;
        r.kind = ins ? RevisionKind::Insert : RevisionKind::Delete;
        if (auto a = it->attr("author"); a && !a->empty()) r.author = Symbol::intern(*a);
        if (auto d = it->attr("date"); d && !d->empty()) r.date = Symbol::intern(*d);
        return r;
    }
    return std::nullopt;
}

// Codes 0x20-0xFF of the Symbol font as Unicode (0: none).
constexpr std::array<char16_t, 224> kSymbolFont = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212,
    0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399,
    0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9,
    0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F, 0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5,
    0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3,
    0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0,
    // 0x80-0x9F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191,
    0x2192, 0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248,
    0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283,
    0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5,
    0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211,
    0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA, 0,      0x232A, 0x222B, 0x2320,
    0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0};

// The Unicode characters of the Wingdings codes documents use most (ticks, crosses, boxes,
// bullets and arrows); 0 for the rest, which stay where Word puts them.
char32_t wingdings(unsigned code) {
    static constexpr std::pair<unsigned, char32_t> kCodes[] = {
        {0x6C, 0x25CF}, {0x6E, 0x25A0}, {0x6F, 0x25A1}, {0x71, 0x2751},
        {0x75, 0x25C6}, {0x76, 0x2756}, {0xA7, 0x25AA}, {0xD8, 0x27A2}, {0xE8, 0x2794}, {0xF0, 0x21E8},
        {0xFB, 0x2717}, {0xFC, 0x2713}, {0xFD, 0x2612}, {0xFE, 0x2611}};
    for (const auto& [from, to] : kCodes)
        if (from == code) return to;
    // Zero tells symbol_text to fall back to the private use area, so an unlisted code such as
    // 0x41 becomes U+F041.
    return 0;
}

// The character a "w:sym" shows. Word stores a symbol font's code either as it is or moved to
// U+F0xx; the Symbol font's codes have Unicode letters, any other font's stay where Word puts them.
template <class E>
std::string symbol_text(const E& e) {
    auto code = e.attr("char");
    // At most four hex digits are taken, so the value built below stays within 16 bits. Anything
    // else shows no text, though the element's markup is still kept by the callers.
    if (!code || code->empty() || code->size() > 4) return {};
    char32_t c = 0;
    for (char h : *code) {
        const int v = digit_value(h, true);
        if (v < 0) return {};
        c = c * 16 + char32_t(v);
    }
    // Both ways of storing a font code lead to the same low byte: "61" and "F061" give 0x61, which
    // in the Symbol table is entry 0x61 - 0x20 = 0x41. A code outside both ranges is taken as
    // Unicode whatever the font.
    const bool font_code = c <= 0xFF || (c >= 0xF000 && c <= 0xF0FF);
    if (font_code) {
        const auto font = e.attr("font");
        const unsigned low = c & 0xFF;
        if (font && equal_ignoring_ascii_case(*font, "Symbol")) {
            // The table starts at 0x20, so a lower code must be turned away before the
            // subtraction, which would otherwise index far outside it.
            if (low < 0x20 || !kSymbolFont[low - 0x20]) return {};
            c = kSymbolFont[low - 0x20];
        } else if (const char32_t shown = font && equal_ignoring_ascii_case(*font, "Wingdings") ? wingdings(low) : 0) {
            c = shown;
        } else {
            // Any other font, or none named, keeps its code in the private use area: 0x41 and
            // 0xF041 both end as U+F041.
            c = 0xF000 + low;
        }
    }
    // Surrogate halves are no characters of their own and have no UTF-8 form, so they must not
    // reach append_utf8.
    if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) return {};
    std::string out;
    chars::append_utf8(out, c);
    return out;
}

// What a kept element shows where it stands: moved-away text is seen only where it went.
template <class E>
void append_shown(const E& e, std::string& out) {
    // A symbol goes through the font tables above, which the general text gathering is not asked
    // to do. Text moved away is left out here because it is read again at the place it moved to.
    if (e.is("sym")) {
        out += symbol_text(e);
    } else if (!e.is("moveFrom")) {
        append_visible_child(e, out);
    }
}

// The content of a run-level content control that holds runs; none for one that holds
// nothing, or paragraphs or tables, which stay one kept object.
template <class E>
const E* run_control_content(const E& sdt) {
    const E* content = sdt.child("sdtContent");
    if (!content) return nullptr;
    bool any = false;
    // Only direct children are looked at. One paragraph, table, row or cell among them turns the
    // whole control down, even when runs stand beside it, since a paragraph's pieces cannot hold
    // blocks.
    for (const E& c : content->elements()) {
        if (c.is("p") || c.is("tbl") || c.is("tr") || c.is("tc")) return nullptr;
        any = true;
    }
    return any ? content : nullptr;
}

// The full markup is written whether or not text is asked for. Pictures ask for none, because the
// image itself is what they show.
template <class E>
Native native_of(const E& e, bool with_text) {
    Native n;
    n.format = DocFormat::Docx;
    e.write(n.markup);
    if (with_text) append_shown(e, n.text);
    return n;
}

// "w:r" holding a copy of `e`, with its visible text: what writing that run writes.
template <class E>
Native in_run(const E& e) {
    Native n;
    n.format = DocFormat::Docx;
    // The properties of the run that held the element are not repeated here; they travel in the
    // wrapper that Reader::run gives each of its pieces.
    n.markup = "<w:r>";
    e.write(n.markup);
    n.markup += "</w:r>";
    append_shown(e, n.text);
    return n;
}

// Whether alternate content's choice asks only for what this reader draws: drawings, shapes,
// groups and canvases, VML, and Word's later additions to them. Others (a Mac picture whose
// blip is a PDF) are read from the fallback, as Word does.
bool understood(std::string_view needs) {
    static constexpr std::string_view kKnown[] = {"wps", "wpg", "wpc", "wpi", "wp14", "w14", "w15", "w16se",
                                                  "a14", "v", "o", "w10", "m", "mc", "w"};
    // Every listed prefix must be known: "wps wp14" passes, while one unknown name fails the whole
    // list. With no prefix at all `any` stays false, so a choice that does not say what it needs
    // is passed over for the fallback.
    bool any = false;
    for (std::size_t at = 0; at < needs.size();) {
        std::size_t end = needs.find(' ', at);
        if (end == std::string_view::npos) end = needs.size();
        const std::string_view prefix = needs.substr(at, end - at);
        at = end + 1;
        // Two spaces in a row, or one at either end, give an empty prefix that says nothing about
        // what is needed.
        if (prefix.empty()) continue;
        if (std::find(std::begin(kKnown), std::end(kKnown), prefix) == std::end(kKnown)) return false;
        any = true;
    }
    return any;
}

// The blip a drawing shows: the first in document order, inside alternate content the one of
// its first understood choice, else of its fallback.
template <class E>
const E* shown_blip(const E& e) {
    for (const E& c : e.elements()) {
        if (c.is("blip")) return &c;
        // An ordinary element is searched itself. For alternate content the pointer is cleared and
        // set to a single branch, so a picture present in both choice and fallback is found just
        // once, in the branch that counts.
        const E* branch = &c;
        if (c.is("AlternateContent")) {
            branch = nullptr;
            for (const E& alt : c.elements()) {
                // The first branch that fits ends the search, in document order, so a fallback is
                // reached only when the choices before it were not understood.
                if ((alt.is("Choice") && understood(alt.attr("Requires").value_or(""))) || alt.is("Fallback")) {
                    branch = &alt;
                    break;
                }
            }
            if (!branch) continue;
        }
        if (const E* found = shown_blip(*branch)) return found;
    }
    return nullptr;
}

// Where a run's object keeps its picture: a drawing's blip (not one inside a text box, whose
// text is what it shows), a VML shape's image data, either in the first understood choice of
// alternate content, else in its fallback. None for any other object.
template <class E>
const E* picture_of(const E& e) {
    // A drawing without a "pic", such as a plain shape, gives no picture even if a blip fills it;
    // Reader::run then keeps it as an object.
    if (e.is("drawing")) return e.find("txbxContent") || !e.find("pic") ? nullptr : shown_blip(e);
    if (e.is("pict") || e.is("object")) return e.find("txbxContent") ? nullptr : e.find("imagedata");
    if (!e.is("AlternateContent")) return nullptr;
    for (const E& c : e.elements()) {
        if (!c.is("Choice") && !c.is("Fallback")) continue;
        // A choice that is not understood is skipped whole, including the check for a text box
        // below, so it has no say in what the next branch gives.
        if (c.is("Choice") && !understood(c.attr("Requires").value_or(""))) continue;
        for (const E& object : c.elements()) {
            if (const E* found = picture_of(object)) return found;
        }
        // A text box in the branch that counts ends the search. Going on would take the fallback's
        // picture of the box for the object itself, and the box's text and inner pictures would be
        // lost from view.
        if (c.find("txbxContent")) return nullptr;
    }
    return nullptr;
}

// A length of a CSS-like style list in points ("width:77pt;height:1.5in").
std::optional<float> css_length(std::string_view style, std::string_view name) {
    // Each turn takes one "name:value" item. For "width:77pt;height:1.5in" and the name "height",
    // the first item is passed over and the second gives 1.5 * 72 = 108 points. When no ";" is
    // left, `at` ends past the size and the loop stops.
    for (std::size_t at = 0; at < style.size();) {
        std::size_t end = style.find(';', at);
        if (end == std::string_view::npos) end = style.size();
        std::string_view item = style.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = item.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = item.substr(0, colon), value = item.substr(colon + 1);
        while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        // The whole name must match, in the same case, so "mso-width-percent" is not mistaken for
        // "width".
        if (key != name) continue;
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        std::size_t digits = 0;
        while (digits < value.size() && (std::isdigit(static_cast<unsigned char>(value[digits])) || value[digits] == '.' ||
                                         value[digits] == '-'))
            ++digits;
        auto n = parse_number(value.substr(0, digits));
        // The first item of that name decides. A value that is unreadable, zero or negative gives
        // no size, and a later item of the same name is not tried.
        if (!n || *n <= 0) return std::nullopt;
        const std::string_view unit = value.substr(digits);
        double scale = 1;  // points
        // Each scale turns one unit into points: 2.54cm and 25.4mm both give 72, 96px gives 72 and
        // 6pc gives 72.
        if (unit.starts_with("in")) scale = 72;
        else if (unit.starts_with("cm")) scale = 72 / 2.54;
        else if (unit.starts_with("mm")) scale = 72 / 25.4;
        else if (unit.starts_with("px")) scale = 0.75;
        else if (unit.starts_with("pc")) scale = 12;
        else if (!unit.empty() && !unit.starts_with("pt")) scale = 1.0 / 12700;  // EMU
        return static_cast<float>(*n * scale);
    }
    return std::nullopt;
}

// The pictures inside a text box's content, leaving out alternate content's fallbacks (which
// repeat their choice).
template <class E>
void boxed_pictures(const E& e, std::vector<const E*>& out) {
    // Recursion stops at a picture element and goes into everything else, so the list follows
    // document order, which is also the order the pictures get as the run's shown images.
    for (const E& c : e.elements()) {
        if (c.is("Fallback")) continue;
        if (c.is("blip") || c.is("imagedata")) out.push_back(&c);
        else boxed_pictures(c, out);
    }
}

// The size a drawing's extent or a VML shape's style gives the picture of object `e`.
template <class E>
void size_as_drawn(Image& image, const E& e) {
    // With an extent both sizes are overwritten, a missing or unreadable one with 0. With a VML
    // shape only the lengths its style gives are set, and with neither the image keeps what it
    // had.
    if (const E* extent = e.find("extent")) {
        auto emu = [&](std::string_view name) {
            auto v = extent->attr(name);
            auto n = v ? parse_number(*v) : std::nullopt;
            // There are 12700 EMU to a point, so an extent of 914400 gives 72 points, one inch.
            return n ? static_cast<float>(*n / 12700.0) : 0.0f;
        };
        image.width = emu("cx");
        image.height = emu("cy");
    } else if (const E* shape = e.find("shape")) {
        // VML gives the size in the shape's style: "width:77pt;height:50pt".
        if (auto style = shape->attr("style")) {
            if (auto v = css_length(*style, "width")) image.width = *v;
            if (auto v = css_length(*style, "height")) image.height = *v;
        }
    }
}

// The drawings, VML pictures and alternate content a kept table's cells hold, in order.
template <class E>
void kept_objects(const E& e, std::vector<const E*>& out) {
    // An object found is not entered. Alternate content is therefore listed once as a whole and
    // picture_of chooses its branch; going inside would list the choice's drawing and the
    // fallback's picture as two.
    for (const E& c : e.elements()) {
        if (c.is("drawing") || c.is("pict") || c.is("object") || c.is("AlternateContent")) out.push_back(&c);
        else kept_objects(c, out);
    }
}

// Line feeds and carriage returns in `text` from `from` on become spaces; most runs have none,
// so they are looked for with memchr rather than byte by byte.
void blank_line_breaks(std::string& text, std::size_t from) {
    // Each break is replaced by a single byte, so the length and this end pointer hold through
    // both passes.
    char* const end = text.data() + text.size();
    for (const char c : {'\n', '\r'}) {
        // `at` starts again from `from` for each of the two characters, as the search before it
        // left it null. An empty stretch is fine: memchr over zero bytes finds nothing.
        for (char* at = text.data() + from; (at = static_cast<char*>(std::memchr(at, c, static_cast<std::size_t>(end - at))));)
            *at++ = ' ';
    }
}

// The single object character gives a run without text of its own one place in the paragraph's
// text. The caller fills in what the object is.
Run object_run() {
    Run r;
    r.text = std::string(chars::kObject);
    return r;
}

}  // namespace

std::optional<Field> field_kind(std::string_view instruction) {
    std::size_t at = 0;
    auto next = [&](std::size_t& len) { return chars::decode(instruction, at, &len); };
    // `next` decodes the character at `at` and writes its byte length here, so the steps below
    // move by whole UTF-8 characters and know white space beyond ASCII.
    std::size_t len = 0;
    while (at < instruction.size() && chars::is_white_space(next(len))) at += len;
    const std::size_t start = at;
    while (at < instruction.size() && !chars::is_white_space(next(len))) at += len;
    // The whole first word is compared, so " page \* MERGEFORMAT" is a page number while "PAGEREF
    // x" is not. An empty instruction gives an empty word and no field.
    std::string_view word = instruction.substr(start, at - start);
    if (equal_ignoring_ascii_case(word, "PAGE")) return Field::Page;
    if (equal_ignoring_ascii_case(word, "NUMPAGES")) return Field::Pages;
    return std::nullopt;
}

namespace {

// A page reference field wholly among one element's children: the child that holds its
// "separate" (none: it has no result), the one that holds its "end", and the bookmark.
struct PageRefSpan {
    // This and `end` are indexes among the children, while `first_piece` is an index among the
    // pieces. One child can make several pieces or none, so the two must not be mixed.
    std::optional<std::size_t> separate;
    std::size_t end = 0;
    std::string bookmark;
    std::size_t first_piece = 0;  // while reading: where its result begins among the pieces
};

// Fields nest, as page references do in a table of contents, so open ones are kept on a stack and
// each part belongs to the innermost. Only runs directly among `kids` are seen; those inside a
// hyperlink are found when inline_content reads the hyperlink's own children.
template <class E>
std::vector<PageRefSpan> page_ref_spans(const std::vector<const E*>& kids) {
    struct Open {
        std::string instruction;
        std::optional<std::size_t> separate;
    };
    std::vector<Open> open;
    std::vector<PageRefSpan> out;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        if (!kids[i]->is("r")) continue;
        for (const E& c : kids[i]->elements()) {
            if (c.is("instrText") && !open.empty()) {
                // An instruction may be cut over several runs, so its parts are joined here and
                // read only at the field's end.
                c.append_text(open.back().instruction);
                continue;
            }
            if (!c.is("fldChar")) continue;
            const std::string_view type = c.attr("fldCharType").value_or("");
            if (type == "begin") {
                open.emplace_back();
            } else if (type == "separate" && !open.empty()) {
                open.back().separate = i;
            } else if (type == "end" && !open.empty()) {
                // The field leaves the stack whatever its kind, so the enclosing one is innermost
                // again. An "end" with nothing open belongs to a field begun elsewhere and is
                // ignored, and a field still open after the last child is dropped.
                const Open field = std::move(open.back());
                open.pop_back();
                std::istringstream words(field.instruction);
                std::string word, bookmark;
                // A second word starting with a backslash is a switch, not a bookmark. "PAGEREF
                // _Toc1 \h" gives "_Toc1". front() is sound because a word that was read has at
                // least one character.
                if (words >> word >> bookmark && equal_ignoring_ascii_case(word, "PAGEREF") && bookmark.front() != '\\')
                    out.push_back({field.separate, i, std::move(bookmark)});
            }
        }
    }
    return out;
}

}  // namespace

// --- wrappers and markers

template <class E>
Status Reader::inline_content(const E& container, Scope& scope, std::vector<Piece>& pieces, package::Markers& markers) {
    // The list of children is one of the reader's spares, given back when this call ends (a
    // wrapper's content takes another): a long body's paragraphs made one each.
    auto& spares = spare_kids<E>();
    std::vector<const E*> kids;
    // The spare is taken off the list, so a nested call cannot pick the one in use here. Its room
    // is reused, and it was emptied when given back.
    if (!spares.empty()) {
        kids = std::move(spares.back());
        spares.pop_back();
    }
    // A destructor gives the list back on every way out, early error returns included. It is
    // cleared first so that no pointer into a tree outlives the reading of that tree.
    struct GiveBack {
        std::vector<std::vector<const E*>>& spares;
        std::vector<const E*>& kids;
        ~GiveBack() {
            kids.clear();
            spares.push_back(std::move(kids));
        }
    } give_back{spares, kids};
    kids.reserve(container.children.size());
    for (const E& e : container.elements()) kids.push_back(&e);
    // The spans are found before anything is read, because where a result begins has to be noted
    // as the loop passes it.
    std::vector<PageRefSpan> refs = page_ref_spans(kids);
    for (auto& r : refs)
        if (!r.separate) r.first_piece = pieces.size();
    for (std::size_t i = 0; i < kids.size();) {
        const E& c = *kids[i];
        // This runs before child `i` is read, so `pieces` holds exactly what the children before
        // it gave. A result therefore starts with the child after its "separate" and stops short
        // of the child with its "end".
        for (PageRefSpan& r : refs) {
            if (r.separate && *r.separate + 1 == i) r.first_piece = pieces.size();
            if (r.end != i) continue;
            // Its result is the text read since, when it is plain text.
            if (!r.separate) r.first_piece = pieces.size();
            // `pieces` is shared by the nested calls, so the place counts from the start of the
            // paragraph even inside a hyperlink. With "See " before the reference and "12" as its
            // result, `at` becomes 4 and `cached` "12".
            Inherited::PageRef ref{std::move(r.bookmark), 0, {}};
            bool plain = true;
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                if (k < r.first_piece) ref.at += pieces[k].run.char_len();
                else if (pieces[k].kind == Piece::Kind::Run && pieces[k].run.is_text_run()) ref.cached += pieces[k].run.text.str();
                else plain = false;
            }
            // A result holding a picture, another object or a page break cannot be stored as text,
            // so the reference is not recorded; its pieces stay as they were read. A field without
            // a "separate" is recorded with an empty result.
            if (plain) page_refs.push_back(std::move(ref));
        }
        if (c.is("r")) {
            // The field is tried before the run is read on its own, since reading it would already
            // make pieces of the field's parts. On success `i` jumps past all the runs the field
            // took up.
            if (auto field = complex_field(kids, i, scope)) {
                pieces.push_back(Piece{Piece::Kind::Run, std::move(field->first)});
                i = field->second;
                continue;
            }
            if (auto st = run(c, scope, pieces); !st) return st;
        } else if (auto instr = c.is("fldSimple") ? c.attr("instr") : std::nullopt; instr && field_kind(*instr)) {
            // This comes before the wrappers are tested because "fldSimple" is one of them. A page
            // number becomes one field run styled by its first run, while any other simple field
            // has its content read as wrapped runs.
            pieces.push_back(Piece{Piece::Kind::Run, field_run(*field_kind(*instr), wrapper_head(c), c.child("r"), scope)});
        } else if (const E* content = c.is("sdt") ? run_control_content(c) : nullptr) {
            // A content control around runs: its runs carry it as what encloses them, so text
            // typed inside edits the control's text and a save writes the control back.
            scope.wrappers.push_back(wrapper_head(c));
            // The control and its content element are two levels, pushed outermost first, so both
            // can be written around the runs again. Both are popped before the status is looked
            // at, which leaves `scope` as it was on failure too.
            scope.wrappers.push_back(content->shallow());
            auto st = inline_content(*content, scope, pieces, markers);
            scope.wrappers.pop_back();
            scope.wrappers.pop_back();
            if (!st) return st;
        } else if (c.is("hyperlink") || one_of(c, kWrappers)) {
            // One scope for the whole paragraph: the wrapper's head is pushed for its content
            // and popped after it, so deep nesting costs no copies of the outer heads.
            Element head = wrapper_head(c);
            // The outer link is saved because links can nest, and because a wrapper that sets
            // none, such as an "ins" inside a hyperlink, must leave the outer one in force for its
            // content.
            const std::optional<Symbol> outer_link = scope.link;
            if (c.is("hyperlink")) {
                if (auto id = head.attr("id")) {
                    if (auto target = current_rels().external(*id)) {
                        static constexpr std::string_view kId[] = {"id"};
                        // Once the target is held as the link, the id is taken from the head. This
                        // can leave a bare hyperlink, which chain_native may drop. An id that does
                        // not lead outside the package stays in the head, so the markup still says
                        // where it went.
                        remove_attrs(head, kId);
                        scope.link = Symbol::intern(*target);
                    }
                }
            }
            scope.wrappers.push_back(std::move(head));
            auto st = inline_content(c, scope, pieces, markers);
            scope.wrappers.pop_back();
            // The pop and the old link come before the error return, so the caller finds its scope
            // unchanged either way.
            scope.link = outer_link;
            if (!st) return st;
        } else if (one_of(c, kInlineMarkers)) {
            if (c.is("bookmarkStart"))
                if (auto name = c.attr("name")) bookmarks.emplace_back(*name);
            // The flag tells whether any piece of the paragraph came before the marker. The
            // element is copied because the source tree may be only a view.
            markers.push(xml::copy_of(c), !pieces.empty());
        } else if (c.is("pPr") || c.is("proofErr") || c.is("lastRenderedPageBreak")) {
            // nothing to read
        } else {
            // Whatever has no branch of its own becomes one object run with its whole markup and
            // visible text. It still carries the wrappers, link and revision around it, so tracked
            // changes hold for it too.
            Run r = object_run();
            r.native = native_of(c, true);
            r.wrapper = run_native(scope.wrappers, std::nullopt);
            r.style.link = scope.link;
            r.revision = revision_of(scope);
            pieces.push_back(Piece{Piece::Kind::Run, std::move(r)});
        }
        ++i;
    }
    return {};
}

// States: 0 before the "begin", 1 in the instruction, 2 in the result, 3 ended. Anything that does
// not fit gives none, and the caller then reads the runs one by one, so nothing is lost by
// refusing. The result's text is dropped, because the field run stands for it.
template <class E>
std::optional<std::pair<Run, std::size_t>> Reader::complex_field(const std::vector<const E*>& siblings, std::size_t at,
                                                                  const Scope& scope) const {
    std::string instruction;
    int state = 0;
    std::size_t j = at;
    for (; j < siblings.size(); ++j) {
        const E& s = *siblings[j];
        if (s.is("lastRenderedPageBreak") || s.is("proofErr")) continue;
        // A bookmark, hyperlink or other element between the field's runs would vanish with them,
        // so such a field is left to the ordinary reading.
        if (!s.is("r")) return std::nullopt;
        for (const E& c : s.elements()) {
            if (c.is("rPr")) continue;
            const bool fld = c.is("fldChar");
            const auto type = fld ? c.attr("fldCharType") : std::nullopt;
            switch (state) {
                case 0:
                    // Text before the "begin" in the same run would be swallowed, so the field has
                    // to be the run's first content.
                    if (!fld || type != "begin") return std::nullopt;
                    state = 1;
                    break;
                case 1:
                    if (c.is("instrText")) {
                        // Word may split an instruction, as in " PA" and "GE " in two runs; they
                        // are joined before the kind is judged.
                        c.append_text(instruction);
                    } else if (fld && type == "separate") {
                        state = 2;
                    } else if (fld && type == "end") {
                        state = 3;
                    } else {
                        return std::nullopt;
                    }
                    break;
                case 2:
                    if (fld) {
                        // Another field begun inside the result makes this more than a page
                        // number, so it is refused.
                        if (type != "end") return std::nullopt;
                        state = 3;
                    }
                    break;
                default:
                    // Content after the "end" in the same run is refused, since the caller goes on
                    // after the whole run and would skip it.
                    return std::nullopt;
            }
        }
        // A first run with nothing but properties leaves the state at 0. It is read as an ordinary
        // run, and the field is tried again from the next one.
        if (state == 0) return std::nullopt;
        if (state == 3) break;
    }
    // The children ran out before the "end", so the field goes on beyond this container and cannot
    // become one run.
    if (state != 3) return std::nullopt;
    auto kind = field_kind(instruction);
    if (!kind) return std::nullopt;
    // The field is restated as a simple one with its exact instruction. field_run keeps that as a
    // wrapper only when the instruction says more than the kind does.
    Element simple = w("fldSimple");
    simple.set_attr("w:instr", instruction);
    // Formatting comes from the run with the "begin"; that of the later runs is not kept. `j` is
    // the run with the "end", so reading goes on at `j + 1`.
    return std::pair<Run, std::size_t>(field_run(*kind, std::move(simple), siblings[at], scope), j + 1);
}

// --- runs

template <class E>
Status Reader::run(const E& run_element, const Scope& scope, std::vector<Piece>& pieces) {
    // The properties and a note reference are needed before any content is read, because every
    // piece shares one style and wrapper. Where there are several of either, the first counts.
    const E* rpr_source = nullptr;
    const E* note_ref = nullptr;
    for (const E& c : run_element.elements()) {
        const E* e = &c;
        if (!rpr_source && e->is("rPr")) rpr_source = e;
        if (!note_ref && e->is("footnoteReference")) note_ref = e;
    }
    bool note_reference = false;
    if (note_ref) {
        // Only a reference to a note that was read counts. Any other is kept as markup below, and
        // its properties are then treated as those of an ordinary run.
        if (auto id = note_ref->attr("id")) note_reference = note_ids.contains(std::string(*id));
    }
    // Outside any wrapper and with no note reference to claim, the style and the kept rest
    // follow from the properties' bytes alone.
    const RunProps* cached = nullptr;
    if constexpr (std::is_same_v<E, xml::ViewElement>) {
        // Inside a wrapper the result depends on the wrappers too, so it is not shared. Properties
        // without source bytes are also left out: their key would be empty, the key that stands
        // for runs with no properties at all.
        if (scope.wrappers.empty() && !note_reference && (!rpr_source || !rpr_source->markup.empty())) {
            const std::string_view key = rpr_source ? rpr_source->markup : std::string_view();
            cached = recent_run_props_.find(key);
            if (!cached) {
                auto it = run_props_.find(key);
                if (it == run_props_.end()) {
                    std::optional<Element> rpr;
                    RunProps props;
                    // The shared style is read without a link, which is put on each run's own copy
                    // further down.
                    props.style = run_style(rpr_source, rpr, std::nullopt);
                    props.wrapper = chain_native(scope, rpr, false);
                    it = run_props_.emplace(std::string(key), std::move(props)).first;
                }
                cached = &it->second;
                // The remembered key views the map's own string, not the source bytes behind
                // `key`. Elements of an unordered_map stay in place as it grows, so both the view
                // and the pointer remain good.
                recent_run_props_.put(it->first, cached);
            }
        }
    }
    std::optional<Element> rpr;
    RunStyle style;
    std::optional<Native> wrapper;
    if (cached) {
        style = cached->style;
        style.link = scope.link;
    } else {
        style = run_style(rpr_source, rpr, scope.link);
    }
    const std::optional<Revision> revision = revision_of(scope);
    // This must follow run_style, which fills `rpr` with the properties the style did not take;
    // chain_native then uses them up.
    if (!cached) wrapper = chain_native(scope, rpr, note_reference);
    const std::optional<Native>& run_wrapper = cached ? cached->wrapper : wrapper;

    // Each piece's run is made where it stays, with this run's style, revision and wrapper.
    auto add = [&](Piece::Kind kind) -> Run& {
        // The reference returned points into `pieces` and is good only until another piece is
        // added, so callers fill the run in at once.
        Piece& piece = pieces.emplace_back();
        piece.kind = kind;
        piece.run.style = style;
        piece.run.revision = revision;
        piece.run.wrapper = run_wrapper;
        return piece.run;
    };
    auto add_object = [&](Piece::Kind kind) -> Run& {
        Run& r = add(kind);
        r.text = std::string(chars::kObject);
        return r;
    };
    std::string buffer;
    auto flush = [&] {
        // Without this test a run with no text, or one starting with an object, would leave empty
        // text runs behind.
        if (buffer.empty()) return;
        add(Piece::Kind::Run).text = std::move(buffer);
        // A moved-from string need not be empty, so it is cleared before more text is gathered.
        buffer.clear();
    };
    // A kept element as an object run of its own; the reference lasts until the next piece.
    auto kept = [&](const E& e) -> Run& {
        // Text gathered so far goes out first, or it would end up after the object that follows it
        // in the source.
        flush();
        Run& r = add_object(Piece::Kind::Run);
        r.native = in_run(e);
        return r;
    };

    for (const E& c : run_element.elements()) {
        const E* e = &c;
        if (e->is("t") || e->is("delText")) {
            const std::size_t from = buffer.size();
            e->append_text(buffer);
            // Only the newly added bytes are treated. Line feeds in the XML text are mere white
            // space; real breaks come from "br" and "cr" and enter the text as U+2028.
            blank_line_breaks(buffer, from);
        } else if (e->is("tab")) {
            buffer.push_back('\t');
        } else if (e->is("cr")) {
            buffer += "\xE2\x80\xA8";
        } else if (e->is("br")) {
            auto type = e->attr("type");
            if (!type || *type == "textWrapping") {
                buffer += "\xE2\x80\xA8";
            } else if (*type == "page") {
                flush();
                // A page break is a piece of its own kind, so that the paragraph can be divided
                // there. Other breaks, such as a column's, are kept as plain objects.
                add_object(Piece::Kind::PageBreak).native = in_run(*e);
            } else {
                kept(*e);
            }
        } else if (e->is("softHyphen")) {
            buffer += "\xC2\xAD";
        } else if (e->is("noBreakHyphen")) {
            buffer += "\xE2\x80\x91";
        } else if (e->is("rPr") || e->is("proofErr") || e->is("lastRenderedPageBreak")) {
            // nothing to read
        } else if (const E* blip = picture_of(*e)) {
            auto picture = picture_data(*blip);
            if (!picture) return std::unexpected(picture.error());
            // A picture whose relationship or part is missing is no error: the object is kept with
            // its markup. A failure to read the package ends the whole reading instead.
            if (!*picture) {
                kept(*e);
                continue;
            }
            flush();
            Image image = Image::from_data(std::move((*picture)->first), package::extension_of((*picture)->second));
            // The drawing's full markup goes with the image and not with the run, without text,
            // since the picture is what is shown.
            image.native = native_of(*e, false);
            size_as_drawn(image, *e);
            // The index is taken before the image is added: with three images already there, the
            // run gets 3 and the new image lands at 3.
            add_object(Piece::Kind::Run).image = images.size();
            images.push_back(std::move(image));
        } else if (e->is("footnoteReference")) {
            auto id = e->attr("id");
            auto it = id ? note_ids.find(std::string(*id)) : note_ids.end();
            if (it == note_ids.end()) {
                kept(*e);
                continue;
            }
            flush();
            // The run holds the note's index and no markup, so chain_native has to keep any
            // properties that differ from the usual reference style.
            add_object(Piece::Kind::Run).note = it->second;
        } else if (e->find("txbxContent")) {
            // A text box: its text stays with the kept object, its pictures are drawn after it.
            std::vector<const E*> blips;
            boxed_pictures(*e, blips);
            std::vector<std::size_t> shown;
            for (const E* blip : blips) {
                auto picture = picture_data(*blip);
                if (!picture) return std::unexpected(picture.error());
                if (!*picture) continue;
                Image image = Image::from_data(std::move((*picture)->first), package::extension_of((*picture)->second));
                shown.push_back(images.size());
                images.push_back(std::move(image));
            }
            // The object run is made only after its pictures are read, so the indexes are complete
            // when they are moved in. Pictures that could not be found are simply absent from the
            // list.
            kept(*e).shown_images = std::move(shown);
        } else {
            // Endnote and comment references keep their markup, and the index is added only when
            // the id is known. An unknown id therefore leaves an ordinary kept object.
            Run& r = kept(*e);
            if (e->is("endnoteReference")) {
                if (auto id = e->attr("id")) {
                    if (auto it = endnote_ids.find(std::string(*id)); it != endnote_ids.end()) r.endnote = it->second;
                }
            }
            if (e->is("commentReference")) {
                if (auto id = e->attr("id")) {
                    if (auto it = comment_ids.find(std::string(*id)); it != comment_ids.end()) r.comment = it->second;
                }
            }
        }
    }
    flush();
    return {};
}

// Works in two passes: the first reads the children into the style, the second copies into `rpr`
// only those the style does not hold exactly. A property read but not held exactly is in both, so
// the style can be used while the markup still goes back unchanged.
template <class E>
RunStyle Reader::run_style(const E* source, std::optional<Element>& rpr, std::optional<Symbol> link) const {
    RunStyle s;
    s.link = link;
    rpr.reset();
    if (!source) return s;
    const E* sz = nullptr;
    const E* color = nullptr;
    const E* fonts = nullptr;
    const E* vert = nullptr;
    bool has_highlight = false;
    for (const E& c : source->elements()) {
        if (c.is("b")) {
            // Of repeated switches one that is on is enough, and a later "off" does not undo it.
            s.bold = s.bold || is_on(c);
        } else if (c.is("i")) {
            s.italic = s.italic || is_on(c);
        } else if (c.is("u")) {
            s.underline = s.underline || is_on(c);
        } else if (c.is("strike") || c.is("dstrike")) {
            s.strike = s.strike || is_on(c);
        } else if (c.is("sz")) {
            if (!sz) sz = &c;
        } else if (c.is("color")) {
            if (!color) color = &c;
        } else if (c.is("rFonts")) {
            if (!fonts) fonts = &c;
        } else if (c.is("vertAlign")) {
            if (!vert) vert = &c;
        } else if (c.is("highlight")) {
            has_highlight = true;
        } else if (c.is("vanish")) {
            // The model's hidden, caps and small caps stay in the kept properties too: they are
            // for drawing, and the writer knows them only from there.
            s.hidden = s.hidden || is_on(c);
        } else if (c.is("caps")) {
            if (is_on(c)) s.caps = Caps::All;
        } else if (c.is("smallCaps")) {
            // Full capitals win over small ones in either order, since "caps" sets its value
            // without looking and this one only fills an empty place.
            if (is_on(c) && s.caps == Caps::None) s.caps = Caps::Small;
        }
    }
    if (sz) {
        if (auto v = sz->attr("val")) {
            // Sizes are stored in half points, so a value of 24 gives 12.
            if (auto n = parse_number(*v)) s.size = static_cast<float>(*n * 0.5);
        }
    }
    if (color) {
        if (auto v = color->attr("val")) s.color = parse_hex(*v);
    }
    // A theme typeface outranks the plain name beside it, so the font is left unset and "rFonts"
    // stays whole in the kept properties.
    if (fonts && !fonts->attr("asciiTheme")) {
        if (auto v = fonts->attr("ascii")) {
            s.font = Symbol::intern(*v);
        } else if (auto h = fonts->attr("hAnsi")) {
            s.font = Symbol::intern(*h);
        }
    }
    s.highlight = read_highlight(source->children);
    if (vert) {
        auto v = vert->attr("val");
        if (v == "superscript") s.vertical = VerticalAlign::Superscript;
        if (v == "subscript") s.vertical = VerticalAlign::Subscript;
    }

    // Take out exactly what the model now holds.
    const std::string colour_text = s.color ? hex(*s.color) : std::string();
    const auto highlight_text = s.highlight ? highlight_name(*s.highlight) : std::nullopt;
    // An element may go only if the style alone is enough to write it again. Whatever is not named
    // here, double strike and hidden text among them, is kept even though the style was read from
    // it.
    const auto taken = [&](const E& e) {
        // Only the bare form is taken. One with a value, such as an explicit "off" that overrides
        // a style, has to stay.
        if (e.is("b") || e.is("i") || e.is("strike")) return e.attrs.empty() && e.children.empty();
        if (e.is("u")) return only_val(e, "single");
        if (e.is("sz")) return s.size.has_value();
        if (e.is("color")) return s.color && only_val(e, colour_text);
        if (e.is("highlight")) return highlight_text && only_val(e, *highlight_text);
        // Shading is dropped only when it was the source of the highlight colour. Beside a real
        // "highlight" it is separate formatting and is kept.
        if (e.is("shd")) return s.highlight && !has_highlight && is_shading(e, *s.highlight);
        if (e.is("vertAlign")) {
            // An explicit return to the baseline looks the same in the style as no setting at all,
            // so its element is the only trace of it.
            if (s.vertical == VerticalAlign::Baseline) return false;
            return only_val(e, s.vertical == VerticalAlign::Superscript ? "superscript" : "subscript");
        }
        return false;
    };
    // The copy holds only what the model did not take.
    rpr = source->shallow();
    for (const auto& n : source->children) {
        const E* e = n.as_element();
        // Nodes that are not elements give no `e` and are copied like the rest.
        if (e && taken(*e)) continue;
        rpr->children.push_back(xml::copy_of(n));
    }
    if (s.font) {
        if (Element* rf = rpr->child_mut("rFonts")) {
            auto ascii = rf->attr("ascii");
            auto hansi = rf->attr("hAnsi");
            // The style has room for one font. The two names go when they agree or only one is
            // given; with "Arial" and "Calibri" both stay, as dropping them would lose the second.
            // Names for other scripts are not touched.
            if (!rf->attr("hAnsiTheme") && !(ascii && hansi && *ascii != *hansi)) {
                static constexpr std::string_view kFontAttrs[] = {"ascii", "hAnsi"};
                remove_attrs(*rf, kFontAttrs);
                prune(*rpr, "rFonts");
            }
        }
    }
    return s;
}

template <class E>
Run Reader::field_run(Field kind, Element field, const E* run_element, const Scope& scope) const {
    std::optional<Element> rpr;
    Run r = object_run();
    r.style = run_style(run_element ? run_element->child("rPr") : nullptr, rpr, scope.link);
    // The scope is copied because the field's own element may be added to it, and the caller's
    // must not change.
    Scope chain{scope.wrappers, scope.link};
    const std::string_view canonical = kind == Field::Page ? " PAGE " : " NUMPAGES ";
    // A field with just the instruction " PAGE " or " NUMPAGES " and nothing else is fully told by
    // its kind, so no markup is kept. One with a switch, as in " PAGE \* MERGEFORMAT ", becomes
    // the innermost wrapper.
    const bool plain = field.children.empty() && field.attrs.size() == 1 && xml::local(field.attrs[0].first) == "instr" &&
                       field.attrs[0].second == canonical;
    if (!plain) chain.wrappers.push_back(std::move(field));
    r.revision = revision_of(scope);
    r.wrapper = chain_native(chain, rpr, false);
    r.field = kind;
    return r;
}

bool Reader::claim(std::optional<Element>& rpr, const Preset& preset) const {
    if (!rpr) return false;
    const Element* rs = rpr->child("rStyle");
    auto id = rs ? rs->attr("val") : std::nullopt;
    // Only the very style the document uses for this preset is claimed. Any other leaves the
    // properties untouched and returns false, and the callers then keep what they would otherwise
    // drop.
    if (!id || parts.styles.canonical(preset) != *id) return false;
    remove_named(rpr->children, "rStyle");
    return true;
}

std::optional<Native> Reader::chain_native(const Scope& scope, std::optional<Element>& rpr, bool note_reference) const {
    std::vector<Element> chain = scope.wrappers;
    // A note reference with the usual style needs nothing kept for it. One without that style must
    // say so, which is why `keep` later lets even empty properties through.
    const bool keep = note_reference && !claim(rpr, Preset::footnote_reference());
    if (scope.link && !chain.empty()) {
        auto bare = std::find_if(chain.begin(), chain.end(),
                                 [](const Element& e) { return e.is("hyperlink") && e.attrs.empty() && e.children.empty(); });
        // The bare wrapper can go only if the run also has the usual hyperlink style, since the
        // link alone then tells both. The order of the tests matters: claim removes the style
        // name, so it must not run unless a bare wrapper was found.
        if (bare != chain.end() && claim(rpr, Preset::hyperlink())) chain.erase(bare);
    }
    std::optional<Element> passed;
    if (keep && !rpr) rpr = w("rPr");
    if (rpr) {
        // Kept and newly made properties are put in the order the schema asks for before they are
        // passed on.
        sort_by_schema(rpr->children, kRunOrder);
        // The callers are done with the properties once the style and this chain are read.
        if (keep || !rpr->elements().empty()) passed = std::move(*rpr);
    }
    return run_native(chain, passed);
}

template <class E>
Result<std::optional<std::pair<SharedBytes, std::string>>> Reader::picture_data(const E& blip) {
    // The attribute that names the relationship depends on the element: "embed" on a blip, "id" on
    // VML image data, with "relid" as its second try. A blip without "embed", as with a linked
    // picture, gives no bytes.
    auto embed = blip.attr(blip.is("blip") ? "embed" : "id");
    if (!embed && blip.is("imagedata")) embed = blip.attr("relid");
    // Two ways to have nothing: a null pointer means the id is unknown, an empty optional that the
    // id is known but names no part to read.
    const std::optional<std::string>* target = nullptr;
    if (embed) {
        // Ids are unique only within one part's relationships, so a header's "rId1" and the body's
        // must not share an entry; the path keeps them apart.
        auto part = picture_parts.find(current_rels().path);
        if (part == picture_parts.end()) part = picture_parts.emplace(current_rels().path, current_rels().targets_by_id()).first;
        if (auto it = part->second.find(std::string(*embed)); it != part->second.end()) target = &it->second;
    }
    if (!target || !*target) return std::nullopt;
    const std::string& name = **target;
    if (auto known = picture_bytes.find(name); known != picture_bytes.end()) {
        return std::pair<SharedBytes, std::string>(known->second, name);
    }
    auto read = package.read(name);
    if (!read) return std::unexpected(read.error());
    // A part the package lacks is not remembered, so each picture naming it asks the package
    // again.
    if (!*read) return std::nullopt;
    const SharedBytes& bytes = picture_bytes.emplace(name, SharedBytes(std::move(**read))).first->second;
    return std::pair<SharedBytes, std::string>(bytes, name);
}

Status Reader::show_kept_pictures(std::vector<Paragraph>& paragraphs) {
    for (Paragraph& p : paragraphs) {
        for (Run& r : p.runs) {
            // Only kept tables are looked into. Other kept objects had their pictures read by
            // Reader::run, and taking them again would show them twice.
            if (!r.native || r.native->format != DocFormat::Docx || !r.native->markup.starts_with("<w:tbl")) continue;
            auto table = xml::parse(r.native->markup);
            if (!table) continue;  // kept markup that no longer parses shows its text alone
            // These pointers lead into `table`, which lives for this turn of the loop only;
            // nothing stored in the images or the run may hold on to them.
            std::vector<const Element*> objects;
            kept_objects(*table, objects);
            for (const Element* object : objects) {
                const Element* blip = picture_of(*object);
                if (!blip) continue;
                auto picture = picture_data(*blip);
                if (!picture) return std::unexpected(picture.error());
                if (!*picture) continue;
                Image image = Image::from_data(std::move((*picture)->first), package::extension_of((*picture)->second));
                size_as_drawn(image, *object);
                // The image gets no markup of its own, because the table's markup already holds
                // the drawing.
                r.shown_images.push_back(images.size());
                images.push_back(std::move(image));
            }
        }
    }
    return {};
}

// The header only declares these templates, so they are instantiated here for both kinds of tree;
// a third kind would need its own line. The helpers they call are instantiated along with them.
#define OVISTO_DOCX_RUNS_FOR(E)                                                                              \
    template Status Reader::inline_content<E>(const E&, Scope&, std::vector<Piece>&, package::Markers&);      \
    template Status Reader::run<E>(const E&, const Scope&, std::vector<Piece>&);
OVISTO_DOCX_RUNS_FOR(Element)
OVISTO_DOCX_RUNS_FOR(xml::ViewElement)
#undef OVISTO_DOCX_RUNS_FOR
template RunStyle Reader::run_style<Element>(const Element*, std::optional<Element>&, std::optional<Symbol>) const;

}  // namespace ovisto::document::docx
