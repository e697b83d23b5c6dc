/*
 * Treats the runs, line breaks and fields of a DrawingML paragraph as one sequence of characters,
 * reads text and styles from it, and writes text or formatting back into the XML. Offsets count
 * code points, not bytes, and pieces() maps them to child indexes. Both kinds of edit follow one
 * path: find the span, widen it over fields, split runs at its two ends, change or replace the
 * pieces between, then merge neighbours that ended up alike. Child indexes go stale once children
 * are inserted or erased, so the pieces are computed again after splitting.
 */
#include "core/presentation/runs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <utf8proc.h>

#include "core/base/utf8.hpp"
#include "core/document/chars.hpp"

namespace ovisto::presentation::runs {

namespace {

// The result is a view into the argument, so the name must outlive it. "a:rPr" gives "a"; a name
// without a colon gives an empty view.
std::string_view prefix_of(std::string_view qualified) {
    auto colon = qualified.find(':');
    return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
}

std::string qualified(std::string_view prefix, std::string_view name) {
    return prefix.empty() ? std::string(name) : fmt::format("{}:{}", prefix, name);
}

// Byte offset of character `n` (the end when the text is shorter).
std::size_t byte_offset(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the returned
        // offset falls on a character's first byte. In "éa", n = 1 gives byte 2.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (n == 0) return i;
        --n;
    }
    return text.size();
}

// 0xFF marks a child that carries no paragraph text, such as properties; callers skip it.
std::uint8_t kind_of(const xml::Element& e) {
    if (e.is("r")) return Piece::Run;
    if (e.is("br")) return Piece::Break;
    if (e.is("fld")) return Piece::Field;
    return 0xFF;
}

std::optional<float> parse_float(std::string_view text) {
    // std::from_chars does not accept a leading plus sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    float v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text has to be consumed, so "12pt" gives no value rather than 12.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The pointer is valid until the parent's children change, and is null if that child is not an
// element; callers pass indexes taken from pieces().
xml::Element* element_at(xml::Element& parent, std::size_t child) { return parent.children[child].as_element(); }

void set_text(xml::Element& t, std::string text) {
    t.children.clear();
    t.children.push_back(xml::Node::text(std::move(text)));
}

// Positions where a change may start and end without cutting a field in two.
std::pair<std::size_t, std::size_t> widen_over_fields(const std::vector<Piece>& ps, std::size_t a, std::size_t b) {
    for (const Piece& p : ps) {
        if (p.kind != Piece::Field) continue;
        // With a field at 5..7 and a change at 6..7, a moves back to 5 and the field is treated as
        // a whole. The start moves only when it lies strictly inside the field, so a change that
        // begins right at its end leaves the field alone.
        if (p.start < a && p.end > a) a = p.start;
        if (p.start < b) b = std::max(b, p.end);
    }
    return {a, b};
}

// Two runs may join only if they are direct neighbours, hold nothing but properties and text, and
// agree in attributes and properties. A run without rPr does not match one with an empty rPr.
bool mergeable(const xml::Node& first, const xml::Node& second) {
    const xml::Element* a = first.as_element();
    const xml::Element* b = second.as_element();
    if (!a || !b || !a->is("r") || !b->is("r")) return false;
    auto plain = [](const xml::Element& r) {
        return std::all_of(r.elements().begin(), r.elements().end(),
                           [](const xml::Element& c) { return c.is("rPr") || c.is("t"); });
    };
    if (!plain(*a) || !plain(*b)) return false;
    const xml::Element* pa = a->child("rPr");
    const xml::Element* pb = b->child("rPr");
    if ((pa == nullptr) != (pb == nullptr)) return false;
    if (pa && !(*pa == *pb)) return false;
    return a->attrs == b->attrs;
}

}  // namespace

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string piece_text(const xml::Element& child) {
    // A break has no text of its own, so it stands as the line separator; write_paragraph turns
    // that separator back into a break.
    if (child.is("br")) return std::string(kLineSeparator);
    if (const xml::Element* t = child.child("t")) return t->text();
    return {};
}

// Pieces lie end to end: each starts where the one before it ended. A run without text yields an
// empty piece with start equal to end. The stored index counts all child nodes, not just elements,
// so it can be used on children directly.
std::vector<Piece> pieces(const xml::Element& paragraph) {
    std::vector<Piece> out;
    std::size_t at = 0;
    for (std::size_t i = 0; i < paragraph.children.size(); ++i) {
        const xml::Element* e = paragraph.children[i].as_element();
        if (!e) continue;
        std::uint8_t kind = kind_of(*e);
        if (kind == 0xFF) continue;
        std::size_t end = at + char_count(piece_text(*e));
        out.push_back({i, at, end, kind});
        at = end;
    }
    return out;
}

std::string paragraph_text(const xml::Element& paragraph) {
    std::string out;
    for (const xml::Element& e : paragraph.elements()) {
        // The same filter as in pieces(), so offsets into this text and piece offsets agree.
        if (kind_of(e) != 0xFF) out += piece_text(e);
    }
    return out;
}

std::vector<TextRun> paragraph_runs(const xml::Element& paragraph, const Palette& palette) {
    std::vector<TextRun> out;
    for (const xml::Element& e : paragraph.elements()) {
        if (kind_of(e) == 0xFF) continue;
        out.push_back({piece_text(e), style_of(e.child("rPr"), palette)});
    }
    return out;
}

std::string upper_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t len = 1;
        const char32_t c = document::chars::decode(text, at, &len);
        at += len;
        // The mapping is one code point to one code point, so the number of characters stays the
        // same, though the number of bytes may not.
        document::chars::append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

namespace {

std::string roman(std::uint32_t n, bool upper) {
    // Past 3999 there is no plain roman numeral: the number is written in arabic.
    if (n == 0 || n > 3999) return std::to_string(n);
    // The subtractive pairs sit in the table in descending order, so taking the largest value that
    // fits is enough: 1994 gives m, cm, xc, iv.
    static constexpr std::pair<std::uint32_t, std::string_view> kDigits[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},   {4, "iv"},  {1, "i"}};
    std::string out;
    for (const auto& [value, digits] : kDigits) {
        for (; n >= value; n -= value) out += digits;
    }
    if (upper) {
        for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// a..z, then aa..zz, aaa..: the letter repeated, as office programs count past z.
std::string letters(std::uint32_t n, bool upper) {
    if (n == 0) return std::to_string(n);
    // 28 gives (27 / 26) + 1 = 2 repeats of letter 27 % 26 = 1, which is "bb". Zero is handled
    // first because n - 1 would wrap around.
    const std::uint32_t repeat = (n - 1) / 26 + 1;
    // Eight letters are the limit: 208 is the last number written as letters, and 209 comes out in
    // digits.
    if (repeat > 8) return std::to_string(n);
    return std::string(repeat, static_cast<char>((upper ? 'A' : 'a') + (n - 1) % 26));
}

}  // namespace

// The start of the scheme picks the digits and its end picks the punctuation, independently of
// each other. "alphaLcParenR" with 28 gives "bb)". An unknown start falls back to arabic digits
// and an unknown end to a period.
std::string number_label(std::string_view scheme, std::uint32_t n) {
    std::string digits;
    if (scheme.starts_with("romanLc")) {
        digits = roman(n, false);
    } else if (scheme.starts_with("romanUc")) {
        digits = roman(n, true);
    } else if (scheme.starts_with("alphaLc")) {
        digits = letters(n, false);
    } else if (scheme.starts_with("alphaUc")) {
        digits = letters(n, true);
    } else {
        digits = std::to_string(n);
    }
    if (scheme.ends_with("ParenBoth")) return "(" + digits + ")";
    if (scheme.ends_with("ParenR")) return digits + ")";
    if (scheme.ends_with("Plain")) return digits;
    if (scheme.ends_with("Minus")) return "- " + digits + " -";
    return digits + ".";
}

// A missing attribute gives no value, which keeps "not set here" apart from an explicit false.
std::optional<bool> flag_of(const xml::Element* properties, std::string_view name) {
    auto v = properties ? properties->attr(name) : std::nullopt;
    if (!v) return std::nullopt;
    return *v == "1" || *v == "true";
}

TextRunStyle style_of(const xml::Element* rpr, const Palette& palette) {
    TextRunStyle s;
    if (!rpr) return s;
    if (auto sz = rpr->attr("sz")) {
        // The attribute is in hundredths of a point: "1800" becomes 18. Text that does not parse
        // leaves the size unset.
        if (auto v = parse_float(*sz)) s.size = *v / 100.0f;
    }
    s.bold = flag_of(rpr, "b");
    s.italic = flag_of(rpr, "i");
    auto u = rpr->attr("u");
    s.underline = u && *u != "none";
    s.color = palette.fill(*rpr).color();
    if (auto cap = rpr->attr("cap")) s.caps = *cap == "all";
    s.font = latin_font(rpr, palette);
    return s;
}

std::optional<document::Symbol> latin_font(const xml::Element* rpr, const Palette& palette) {
    const xml::Element* latin = rpr ? rpr->child("latin") : nullptr;
    if (!latin) return std::nullopt;
    std::string_view face = latin->attr("typeface").value_or("");
    // These two references stand for the theme's heading and body fonts and are resolved through
    // the palette.
    if (face == "+mj-lt") face = palette.major_font;
    if (face == "+mn-lt") face = palette.minor_font;
    // Other theme references (East Asian, complex scripts) name no Latin face.
    if (face.empty() || face.starts_with('+')) return std::nullopt;
    return document::Symbol::intern(face);
}

TextRunStyle end_style(const xml::Element& paragraph, const Palette& palette) {
    return style_of(paragraph.child("endParaRPr"), palette);
}

// The first run or field that has properties wins, even if earlier ones have none. Failing that,
// the end-of-paragraph properties are copied and renamed, since a run expects them under the name
// rPr.
std::optional<xml::Element> run_properties(const xml::Element& paragraph) {
    for (const xml::Element& e : paragraph.elements()) {
        if (!e.is("r") && !e.is("fld")) continue;
        if (const xml::Element* rpr = e.child("rPr")) return *rpr;
    }
    if (const xml::Element* end = paragraph.child("endParaRPr")) {
        xml::Element copy = *end;
        copy.name = qualified(prefix_of(paragraph.name), "rPr");
        return copy;
    }
    return std::nullopt;
}

void split_at(xml::Element& paragraph, std::size_t offset) {
    for (const Piece& p : pieces(paragraph)) {
        // Only an offset strictly inside a run causes a split, so calling this on a boundary, in
        // an empty paragraph or past the end changes nothing. Such a run has text, hence a t child
        // to write to.
        if (p.kind != Piece::Run || !(p.start < offset && offset < p.end)) continue;
        const xml::Element& run = *element_at(paragraph, p.child);
        std::string text = piece_text(run);
        std::size_t cut = byte_offset(text, offset - p.start);
        // Both halves start as full copies, so each keeps the run's attributes and properties.
        // They are taken before the original node is overwritten, because run refers to it.
        xml::Element left = run;
        xml::Element right = run;
        set_text(*left.child_mut("t"), text.substr(0, cut));
        set_text(*right.child_mut("t"), text.substr(cut));
        paragraph.children[p.child] = xml::Node(std::move(left));
        paragraph.children.insert(paragraph.children.begin() + static_cast<std::ptrdiff_t>(p.child) + 1,
                                  xml::Node(std::move(right)));
        // The insertion has made the remaining pieces' indexes stale; an offset lies inside at
        // most one run, so nothing is left to do.
        return;
    }
}

void merge_runs(xml::Element& paragraph) {
    auto& kids = paragraph.children;
    if (kids.size() < 2) return;
    std::size_t i = 1;
    while (i < kids.size()) {
        if (!mergeable(kids[i - 1], kids[i])) {
            ++i;
            continue;
        }
        // Moved out before the erase, and the reference to the first run is taken after it, since
        // erasing shifts the nodes behind. The index stays put, so the merged run is next compared
        // with its new neighbour and a whole row of equal runs collapses into one.
        xml::Element second = std::move(*kids[i].as_element());
        kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(i));
        xml::Element& first = *kids[i - 1].as_element();
        std::string text = piece_text(first) + piece_text(second);
        if (xml::Element* t = first.child_mut("t")) {
            set_text(*t, std::move(text));
        } else {
            first.push(xml::Element(qualified(prefix_of(second.name), "t")).with_text(text));
        }
    }
}

// Touches only what the format sets; the other attributes and children stay as they are.
void apply_format(xml::Element& rpr, const RunFormat& format) {
    if (format.size) {
        double v = std::round(static_cast<double>(*format.size) * 100.0);
        std::int64_t sz = 0;
        // Converting a NaN or out-of-range double to an integer is undefined, so these cases are
        // settled first. NaN fails both comparisons below and needs its own test. An ordinary size
        // such as 10.5 becomes 1050.
        if (std::isnan(v)) {
            sz = 0;
        } else if (v >= 0x1p63) {
            sz = INT64_MAX;
        } else if (v < -0x1p63) {
            sz = INT64_MIN;
        } else {
            sz = static_cast<std::int64_t>(v);
        }
        rpr.set_attr("sz", std::to_string(sz));
    }
    if (format.bold) rpr.set_attr("b", *format.bold ? "1" : "0");
    if (format.color) {
        // An element may hold one fill, so the old one goes before the new one is added.
        std::erase_if(rpr.children, [](const xml::Node& n) {
            const xml::Element* e = n.as_element();
            return e && color::is_fill(*e);
        });
        std::string_view prefix = prefix_of(rpr.name);
        xml::Element fill = format.color->solid_fill(prefix);
        std::size_t at = 0;
        for (std::size_t i = 0; i < rpr.children.size(); ++i) {
            const xml::Element* e = rpr.children[i].as_element();
            // The schema wants the outline first and the fill right after it, ahead of the effects
            // and fonts. Without an outline the fill goes to the front.
            if (e && e->is("ln")) {
                at = i + 1;
                break;
            }
        }
        rpr.children.insert(rpr.children.begin() + static_cast<std::ptrdiff_t>(at), xml::Node(std::move(fill)));
    }
}

// The range is half-open and counts characters over the whole body, with one extra between
// paragraphs. For "abc" and "defg", the range 2 to 6 covers 2..3 of the first and, as the second
// starts at 4, 0..2 of that. No range means every paragraph in full.
void format_body(xml::Element& body, std::optional<Range> range, const RunFormat& format) {
    std::size_t w = 0;
    for (xml::Element& p : body.elements_mut()) {
        if (!p.is("p")) continue;
        std::size_t n = char_count(paragraph_text(p));
        std::size_t a = 0, b = n;
        if (range) {
            auto [s, e] = *range;
            std::size_t lo = std::max(s, w);
            std::size_t hi = std::min(w + n, e);
            // Paragraphs outside the range are skipped but still counted. An empty paragraph never
            // overlaps a range, so it is formatted only when no range is given.
            if (!(lo < hi)) {
                w += n + 1;
                continue;
            }
            a = lo - w;
            b = hi - w;
        }
        std::tie(a, b) = widen_over_fields(pieces(p), a, b);
        // Splitting leaves the text unchanged, so b is still a correct offset after the first
        // split.
        split_at(p, a);
        split_at(p, b);
        for (const Piece& piece : pieces(p)) {
            // After the splits a run lies wholly inside or wholly outside the span, so comparing
            // its ends is enough.
            if (piece.kind == Piece::Break || piece.start < a || piece.start >= piece.end || piece.end > b) continue;
            xml::Element& el = *element_at(p, piece.child);
            xml::Element* rpr = el.child_mut("rPr");
            if (!rpr) {
                // The properties have to come before the text within a run, hence the insertion at
                // the front.
                el.children.insert(el.children.begin(), xml::Node(xml::Element(qualified(prefix_of(el.name), "rPr"))));
                rpr = el.children.front().as_element();
            }
            apply_format(*rpr, format);
        }
        // When the whole paragraph is covered, its end properties follow too, so that text added
        // later or an empty paragraph takes the same look.
        if (a == 0 && b >= n) {
            xml::Element* end = p.child_mut("endParaRPr");
            if (!end) {
                p.push(xml::Element(qualified(prefix_of(p.name), "endParaRPr")));
                end = p.children.back().as_element();
            }
            apply_format(*end, format);
        }
        merge_runs(p);
        w += n + 1;
    }
}

void write_paragraph(xml::Element& paragraph, std::string_view text) {
    const std::u32string old_text = code_points(paragraph_text(paragraph));
    const std::u32string new_text = code_points(text);
    if (old_text == new_text) return;
    const std::size_t shorter = std::min(old_text.size(), new_text.size());
    std::size_t p = 0;
    while (p < shorter && old_text[p] == new_text[p]) ++p;
    // Limited to what the common start left over, so the two parts cannot overlap: from "aa" to
    // "aaa" the start takes both characters and the change is an insertion at 2.
    std::size_t q = 0;
    while (q < shorter - p && old_text[old_text.size() - 1 - q] == new_text[new_text.size() - 1 - q]) ++q;

    const std::vector<Piece> before = pieces(paragraph);
    auto [a, b] = widen_over_fields(before, p, old_text.size() - q);
    // Outside the span old and new agree, so the replacement is new's text over the same span.
    const std::size_t repl_end = b + new_text.size() - old_text.size();
    std::string replacement;
    for (std::size_t i = a; i < repl_end && i < new_text.size(); ++i) append_utf8(replacement, new_text[i]);

    // The replacement looks like the text it replaces; an insertion like the text before it.
    const Piece* chosen = nullptr;
    auto pick = [&](auto pred) {
        if (chosen) return;
        for (const Piece& pc : before) {
            if (pc.kind == Piece::Run && pred(pc)) {
                chosen = &pc;
                return;
            }
        }
    };
    // The calls go in order of preference and the first match stays: a run starting inside the
    // span, then one reaching up to its start, then one after it.
    pick([&](const Piece& pc) { return a <= pc.start && pc.start < b; });
    pick([&](const Piece& pc) { return pc.start < a && a <= pc.end; });
    pick([&](const Piece& pc) { return pc.start >= b; });
    std::optional<xml::Element> props;
    if (chosen) {
        // Copied now, because the splits below make the chosen index stale. If the chosen run has
        // no properties, the new text gets none either.
        if (const xml::Element* rpr = element_at(paragraph, chosen->child)->child("rPr")) props = *rpr;
    } else {
        props = run_properties(paragraph);
    }
    const std::string prefix(prefix_of(paragraph.name));

    split_at(paragraph, a);
    split_at(paragraph, b);
    const std::vector<Piece> now = pieces(paragraph);
    std::optional<std::size_t> at;
    // Going from back to front keeps the indexes of the earlier pieces valid. The last one stored
    // is the lowest, which is where the replacement belongs.
    for (auto it = now.rbegin(); it != now.rend(); ++it) {
        if (it->start >= a && it->start < it->end && it->end <= b) {
            paragraph.children.erase(paragraph.children.begin() + static_cast<std::ptrdiff_t>(it->child));
            at = it->child;
        }
    }
    // Nothing was removed, so this is an insertion: before the first piece at or after the
    // position, else behind the last piece, else in front of the end properties, else at the very
    // end.
    if (!at) {
        for (const Piece& pc : now) {
            if (pc.start >= a) {
                at = pc.child;
                break;
            }
        }
    }
    if (!at && !now.empty()) at = now.back().child + 1;
    if (!at) {
        for (std::size_t i = 0; i < paragraph.children.size(); ++i) {
            const xml::Element* e = paragraph.children[i].as_element();
            if (e && e->is("endParaRPr")) {
                at = i;
                break;
            }
        }
    }
    std::size_t pos = at.value_or(paragraph.children.size());

    std::vector<xml::Node> emitted;
    std::string_view rest = replacement;
    bool first = true;
    // Each separator becomes a break and each non-empty stretch between separators a run. Empty
    // stretches yield no run, so a pure deletion emits nothing.
    for (;;) {
        auto sep = rest.find(kLineSeparator);
        std::string_view segment = rest.substr(0, sep);
        if (!first) {
            xml::Element br(qualified(prefix, "br"));
            if (props) br.push(*props);
            emitted.emplace_back(std::move(br));
        }
        if (!segment.empty()) {
            xml::Element r(qualified(prefix, "r"));
            if (props) r.push(*props);
            r.push(xml::Element(qualified(prefix, "t")).with_text(segment));
            emitted.emplace_back(std::move(r));
        }
        first = false;
        if (sep == std::string_view::npos) break;
        rest = rest.substr(sep + kLineSeparator.size());
    }
    paragraph.children.insert(paragraph.children.begin() + static_cast<std::ptrdiff_t>(pos),
                              std::make_move_iterator(emitted.begin()), std::make_move_iterator(emitted.end()));
    // Joins the halves left by the splits with each other or with new text of equal formatting, so
    // repeated edits don't break the paragraph into ever smaller runs.
    merge_runs(paragraph);
}

}  // namespace ovisto::presentation::runs
