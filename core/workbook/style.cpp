// The styles part model: parsing, canonical forms, fragments, resolving and interning.
#include "core/workbook/style.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"
#include "core/workbook/numfmt.hpp"
#include "core/workbook/template.hpp"

namespace ovisto::workbook::style {

namespace {

// The position of a name is the value of its Kind: kind_of casts the position to a Kind and
// kind_name indexes with one, so the order here must follow the enumeration.
constexpr std::array<std::string_view, kKinds> kNames = {"numFmts", "fonts", "fills", "borders", "cellXfs"};

std::optional<Kind> kind_of(std::string_view local) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == local) return static_cast<Kind>(i);
    }
    return std::nullopt;
}

// Cuts at the first colon, so "x:val" gives "val" and a name without a colon comes back whole.
std::string_view local_of(std::string_view qname) {
    auto colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// Default entries of a collection the part lacks, "{p}" standing for the prefix.
std::vector<std::string_view> defaults(Kind kind) {
    switch (kind) {
        case Kind::Fonts:
            return {R"(<{p}font><{p}sz val="11"/><{p}name val="Calibri"/><{p}family val="2"/></{p}font>)"};
        case Kind::Fills:
            // Spreadsheet applications reserve fill indexes 0 and 1 for "none" and "gray125", so
            // both have to exist before a fill of our own is added.
            return {R"(<{p}fill><{p}patternFill patternType="none"/></{p}fill>)",
                    R"(<{p}fill><{p}patternFill patternType="gray125"/></{p}fill>)"};
        case Kind::Borders:
            return {R"(<{p}border><{p}left/><{p}right/><{p}top/><{p}bottom/><{p}diagonal/></{p}border>)"};
        case Kind::CellXfs:
            // Each id is 0, the first record of its collection, which ensure_defaults can supply
            // for fonts, fills and borders when the part lacks them.
            return {R"(<{p}xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"};
        case Kind::NumFmts:
            break;
    }
    return {};
}

// The prefix replaces the placeholder as it stands, so it must bring its own colon: with "x:" the
// pattern "<{p}font>" becomes "<x:font>", and with an empty prefix "<font>".
std::string with_prefix(std::string_view pattern, std::string_view prefix) {
    std::string out;
    out.reserve(pattern.size() + 16);
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern.substr(i).starts_with("{p}")) {
            out += prefix;
            i += 3;
        } else {
            out.push_back(pattern[i++]);
        }
    }
    return out;
}

// The attribute of the outermost element of a text (first unprefixed one of that name).
std::optional<std::string> element_attr(std::string_view text, std::string_view name) {
    std::optional<std::string> found;
    bool seen = false;
    (void)scan::walk(text, [&](const scan::TagEvent& e) {
        // Elements after the first start tag at depth 0 are passed over, so a nested element with
        // an attribute of the same name cannot answer for the outer one.
        if (seen || e.is_end || e.depth != 0) return;
        seen = true;
        if (auto v = scan::attr(e.tag, name)) found = std::string(*v);
    });
    return found;
}

bool has_white_space(std::string_view text) {
    for (char32_t cp : code_points(text)) {
        if ((cp >= 0x9 && cp <= 0xD) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
            (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
            cp == 0x3000)
            return true;
    }
    return false;
}

}  // namespace

std::string_view kind_name(Kind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::string_view preset_code(NumberFormat preset) {
    switch (preset) {
        case NumberFormat::General: return "General";
        case NumberFormat::Number: return "#,##0.00";
        case NumberFormat::Percent: return "0.00%";
        case NumberFormat::Currency: return "#,##0 \"so'm\"";
        case NumberFormat::Date: return "dd.mm.yyyy";
    }
    // Reached only by a value outside the enumeration, which is then shown as General.
    return "General";
}

// --- free functions

std::string canonical(std::string_view text) {
    std::string out;
    std::vector<std::string> attrs;
    (void)scan::walk(text, [&](const scan::TagEvent& e) {
        if (e.is_end) {
            out += fmt::format(">{}", e.depth);
            return;
        }
        attrs.clear();
        std::string_view raw = e.tag.raw;
        std::size_t name_end = 1 + e.tag.name.size();
        if (name_end <= raw.size()) {
            // name_end counts the "<" and the qualified name; the further 1 taken off is the
            // closing ">". The "/" of a self-closing tag is dropped next, so that only the
            // attributes are left.
            std::string_view inner = raw.substr(name_end, raw.size() - name_end - 1);
            if (inner.ends_with('/')) inner.remove_suffix(1);
            document::xml::for_each_raw_attribute(inner, [&](std::string_view qname, std::string_view value) {
                attrs.push_back(fmt::format("{}={}", local_of(qname), value));
            });
        }
        std::sort(attrs.begin(), attrs.end());
        out += fmt::format("<{}:{}[{}]", e.depth, e.tag.local(), fmt::join(attrs, ","));
    });
    return out;
}

// Accepts a whole unsigned decimal with blanks around it and at most one leading "+", which
// from_chars itself would reject. " +7 " gives 7, while "-7", "7x", an empty text and a value
// beyond 64 bits give none.
std::optional<std::uint64_t> number(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view s = trim(*text);
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

bool flag(std::optional<std::string_view> text) {
    // A missing attribute means true, because a bare `<b/>` switches bold on. Only "0" and
    // "false", in either letter case, switch it off.
    if (!text) return true;
    std::string v = ascii_lower(trim(*text));
    return v != "0" && v != "false";
}

// --- Fragment

Result<Fragment> Fragment::parse(std::string_view text) {
    std::optional<scan::Span> element;
    std::string name;
    Fragment out;
    std::optional<std::pair<std::string, std::size_t>> pending;
    auto ok = scan::walk(text, [&](const scan::TagEvent& e) {
        if (!e.is_end) {
            if (e.depth == 0) {
                if (!element) {
                    element = scan::Span{e.start, e.end};
                    // The qualified name is kept, not the local one, because render writes it into
                    // the end tag, which must match the start tag's prefix.
                    name = std::string(e.tag.name);
                }
            } else if (e.depth == 1) {
                if (e.is_empty) {
                    out.children.emplace_back(std::string(e.tag.local()), std::string(e.tag.raw));
                } else {
                    // The text of a child with content is known only once its end tag arrives, so
                    // its name and start position wait here until then.
                    pending.emplace(std::string(e.tag.local()), e.start);
                }
            }
        } else if (e.depth == 1 && pending) {
            out.children.emplace_back(std::move(pending->first),
                                      std::string(text.substr(pending->second, e.end - pending->second)));
            pending.reset();
        }
    });
    if (!ok) return Unexpected(ok.error());
    if (!element) return Unexpected(CoreError::convert("empty style record"));
    auto tag = patch::rebuild_tag(text.substr(element->start, element->end - element->start), {}, false);
    // `tag` is stored without its closing ">", for example `<font`. The other methods rely on
    // this: render adds "/>" or ">", attribute adds "/>", and set_attributes adds ">" and takes it
    // off again.
    if (!tag) return Unexpected(tag.error());
    while (tag->ends_with('>')) tag->pop_back();
    out.tag = std::move(*tag);
    out.name = std::move(name);
    return out;
}

std::string Fragment::render() const {
    if (children.empty()) return tag + "/>";
    std::string out = tag;
    out.push_back('>');
    for (const auto& [n, t] : children) out += t;
    out += "</";
    out += name;
    out.push_back('>');
    return out;
}

std::optional<std::string> Fragment::attribute(std::string_view attr_name) const {
    // The stored tag is closed first so that the scanner sees a complete element; the children are
    // not searched.
    return element_attr(tag + "/>", attr_name);
}

Status Fragment::set_attributes(std::span<const patch::AttributeEdit> edits) {
    auto rebuilt = patch::rebuild_tag(tag + ">", edits, false);
    // On failure the function returns before `tag` is assigned, so the fragment keeps its former
    // attributes.
    if (!rebuilt) return Unexpected(rebuilt.error());
    rebuilt->pop_back();
    tag = std::move(*rebuilt);
    return {};
}

// The stored tag holds only "<", the name and the attributes, so white space in it is taken as the
// sign that an attribute follows the name.
bool Fragment::has_attributes() const { return has_white_space(tag); }

// Matches local names and removes every child of that name, not just the first.
void Fragment::without(std::string_view child_name) {
    std::erase_if(children, [&](const auto& c) { return c.first == child_name; });
}

std::optional<std::string> Fragment::child() const {
    for (const auto& [n, t] : children) {
        if (n == "fgColor") return t;
    }
    return std::nullopt;
}

// Works on a copy and gives a key that ignores the five listed apply flags: two xf records that
// differ only in applyFont="1" get the same one. Other attributes, such as the ids, still count.
Result<std::string> Fragment::essence() const {
    Fragment copy = *this;
    const patch::AttributeEdit removals[] = {
        {"applyFont", std::nullopt},      {"applyFill", std::nullopt},         {"applyBorder", std::nullopt},
        {"applyAlignment", std::nullopt}, {"applyNumberFormat", std::nullopt},
    };
    if (auto ok = copy.set_attributes(removals); !ok) return Unexpected(ok.error());
    return canonical(copy.render());
}

// --- Styles

Result<Styles> Styles::parse(std::string text, std::vector<Rgb> theme) {
    Styles s;
    std::array<bool, kKinds> present{};
    std::optional<Kind> current;
    std::optional<std::size_t> pending;
    bool closed = false;
    bool bare = false;
    auto ok = scan::walk(text, [&](const scan::TagEvent& e) {
        if (!e.is_end) {
            if (e.depth == 0) {
                s.prefix = scan::prefix_of(e.tag);
                bare = e.is_empty;
            } else if (e.depth == 1) {
                std::string_view local = e.tag.local();
                s.sections.emplace_back(std::string(local), e.start);
                // Leaving the previous collection first keeps records of an unlisted section out
                // of it. cellStyleXfs, for one, also holds xf elements, and counting those would
                // shift the cellXfs indexes that cells refer to.
                current.reset();
                if (auto kind = kind_of(local)) {
                    Collection c;
                    c.open_tag = scan::Span{e.start, e.end};
                    c.insert_at = e.end;
                    c.self_closing = e.is_empty;
                    // A further element of the same kind replaces the collection gathered so far.
                    s.collection(*kind) = std::move(c);
                    present[static_cast<std::size_t>(*kind)] = true;
                    if (!e.is_empty) current = kind;
                }
            } else if (e.depth == 2 && current) {
                if (*current == Kind::NumFmts) {
                    auto id = scan::number_u32(scan::attr(e.tag, "numFmtId"));
                    auto code = scan::attr(e.tag, "formatCode");
                    // A format lacking a readable id or a code is left out of this lookup list,
                    // yet its range is still recorded below, so that ranges match the elements in
                    // the part one for one.
                    if (id && code) s.number_formats.emplace_back(*id, std::string(*code));
                }
                if (e.is_empty) {
                    s.collection(*current).ranges.push_back({e.start, e.end});
                } else {
                    pending = e.start;
                }
            }
            return;
        }
        if (e.depth == 2) {
            auto start = pending;
            pending.reset();
            if (start && current) s.collection(*current).ranges.push_back({*start, e.end});
        } else if (e.depth == 1) {
            // New records belong before the end tag, after the existing ones. A self-closing
            // collection never becomes `current`, so its insert_at stays at the end of its single
            // tag.
            if (current) s.collection(*current).insert_at = e.start;
            current.reset();
        } else if (e.depth == 0) {
            s.root_end = e.start;
            closed = true;
        }
    });
    if (!ok) return Unexpected(ok.error());
    // A styles part without any styles means the defaults; a save that adds one writes them out.
    if (bare) return parse(std::string(templates::default_styles()), std::move(theme));
    if (!closed) return Unexpected(CoreError::convert("styles part is empty"));
    for (std::size_t k = 0; k < kKinds; ++k) {
        Collection& c = s.collections[k];
        if (!present[k]) c = Collection{};
        // keys[i] is the canonical form of ranges[i]; intern returns a position in `keys` as a
        // record index, so the two must stay the same length and in the same order. This runs
        // before `text` is moved away.
        for (const auto& r : c.ranges) c.keys.push_back(canonical(std::string_view(text).substr(r.start, r.end - r.start)));
    }
    s.source = std::move(text);
    s.theme = std::move(theme);
    // resolve_index reads records through `source`, so it can run only after the assignment above.
    // Without a record 0 it yields a default CellFormat.
    s.default_format = s.resolve_index(0);
    const std::size_t n = s.collection(Kind::CellXfs).count();
    s.formats.reserve(n);
    for (std::size_t i = 0; i < n; ++i) s.formats.push_back(s.resolve_index(i));
    return s;
}

// Indexes run through the records of the source first and then through the added ones: with 3 in
// the source and 2 added, index 4 is added[1]. An index past both, a range outside the source or a
// record that does not parse gives none.
std::optional<Fragment> Styles::fragment(Kind kind, std::size_t index) const {
    const Collection& c = collection(kind);
    std::string_view text;
    if (index < c.ranges.size()) {
        const auto& r = c.ranges[index];
        if (r.start > r.end || r.end > source.size()) return std::nullopt;
        text = std::string_view(source).substr(r.start, r.end - r.start);
    } else if (index - c.ranges.size() < c.added.size()) {
        text = c.added[index - c.ranges.size()];
    } else {
        return std::nullopt;
    }
    auto f = Fragment::parse(text);
    if (!f) return std::nullopt;
    return std::move(*f);
}

Result<Fragment> Styles::base_fragment(Kind kind, std::size_t index) {
    // A collection the part lacks gets its default records first, so the fallback to the first
    // record below has something to find.
    ensure_defaults(kind);
    const Collection& c = collection(kind);
    auto range_text = [&](std::size_t i) -> std::optional<std::string_view> {
        const auto& r = c.ranges[i];
        if (r.start > r.end || r.end > source.size()) return std::nullopt;
        return std::string_view(source).substr(r.start, r.end - r.start);
    };
    std::optional<std::string_view> text;
    if (index < c.ranges.size()) {
        text = range_text(index);
    } else if (index - c.ranges.size() < c.added.size()) {
        text = c.added[index - c.ranges.size()];
    }
    if (!text) {
        // An index that names no record falls back to the first one, from the source if it has
        // any, else from the added ones. The error below remains for a collection with neither,
        // such as numFmts without entries, which has no defaults.
        if (!c.ranges.empty()) text = range_text(0);
        if (!text && !c.added.empty()) text = c.added.front();
    }
    if (!text) return Unexpected(CoreError::convert("style record is missing"));
    return Fragment::parse(std::string(*text));
}

std::size_t Styles::intern(Kind kind, std::string text) {
    // Must come before the search and the append, so that the defaults take the first indexes. In
    // a part without fills they occupy 0 and 1, and the first new fill gets 2.
    ensure_defaults(kind);
    Collection& c = collection(kind);
    std::string key = canonical(text);
    // A record equal in canonical form is reused, and the earliest match wins, source records
    // before added ones. The text passed in is then dropped in favour of the existing spelling.
    if (auto it = std::find(c.keys.begin(), c.keys.end(), key); it != c.keys.end()) {
        return static_cast<std::size_t>(it - c.keys.begin());
    }
    if (auto it = std::find(c.added_keys.begin(), c.added_keys.end(), key); it != c.added_keys.end()) {
        // Added records are numbered after those of the source, the same numbering fragment reads
        // by.
        return c.ranges.size() + static_cast<std::size_t>(it - c.added_keys.begin());
    }
    c.added.push_back(std::move(text));
    // `added` and `added_keys` grow together; a position found in one is used as an index into the
    // other.
    c.added_keys.push_back(std::move(key));
    return c.count() - 1;
}

void Styles::ensure_defaults(Kind kind) {
    Collection& c = collection(kind);
    // A collection present in the part gets no defaults, even when it is empty. Added records mean
    // the defaults are already in place, so repeated calls add nothing.
    if (c.open_tag || !c.added.empty()) return;
    for (std::string_view pattern : defaults(kind)) {
        std::string text = with_prefix(pattern, prefix);
        c.added_keys.push_back(canonical(text));
        c.added.push_back(std::move(text));
    }
}

std::string Styles::element(std::string_view name, std::string_view attributes) const {
    // `attributes` follows the name directly, so a non-empty value must start with a blank, as in
    // ` val="1"`.
    return fmt::format("<{}{}{}/>", prefix, name, attributes);
}

// Follows the ids of one cellXfs record into the other collections and reduces what they hold to a
// CellFormat. What is missing or cannot be read leaves that field at its default.
CellFormat Styles::resolve_index(std::size_t index) const {
    CellFormat out;
    auto xf = fragment(Kind::CellXfs, index);
    if (!xf) return out;
    auto id_of = [&](std::string_view attr_name) {
        auto v = xf->attribute(attr_name);
        // An absent or unreadable id counts as 0, the first record of its collection.
        return number(v ? std::optional<std::string_view>(*v) : std::nullopt).value_or(0);
    };
    auto opt = [](const std::optional<std::string>& v) {
        return v ? std::optional<std::string_view>(*v) : std::nullopt;
    };

    const auto id = static_cast<std::uint32_t>(id_of("numFmtId"));
    auto custom = [&](const auto& list) -> const std::string* {
        for (const auto& [i, code] : list) {
            if (i == id) return &code;
        }
        return nullptr;
    };
    // Formats defined by the part or added since are looked up before the built-in ones, so a part
    // that defines a built-in id itself has its own code used.
    if (const std::string* code = custom(number_formats)) {
        out.number_format = *code;
    } else if (const std::string* added = custom(added_number_formats)) {
        out.number_format = *added;
    } else if (auto builtin = numfmt::builtin(id)) {
        out.number_format = std::string(*builtin);
    }

    if (auto font = fragment(Kind::Fonts, id_of("fontId"))) {
        for (const auto& [n, t] : font->children) {
            if (n == "b") {
                // `<b/>` gives true through the missing attribute, `<b val="0"/>` gives false.
                out.bold = flag(opt(element_attr(t, "val")));
            } else if (n == "i") {
                out.italic = flag(opt(element_attr(t, "val")));
            } else if (n == "color") {
                out.font_color = color(t);
            }
        }
    }

    if (auto fill = fragment(Kind::Fills, id_of("fillId"))) {
        for (const auto& [n, t] : fill->children) {
            if (n != "patternFill") continue;
            // Only a solid pattern yields a fill colour, and in a solid pattern the visible colour
            // is the foreground one, fgColor. Other patterns leave fill_color unset by this step.
            if (element_attr(t, "patternType") == std::optional<std::string>("solid")) {
                if (auto pattern = Fragment::parse(t)) {
                    if (auto fg = pattern->child()) out.fill_color = color(*fg);
                }
            }
            break;
        }
    }

    if (auto border = fragment(Kind::Borders, id_of("borderId"))) {
        auto side = [&](std::string_view name) {
            for (const auto& [n, t] : border->children) {
                if (n != name) continue;
                auto st = element_attr(t, "style");
                // A side counts as drawn only with a style other than "none", so the empty
                // `<left/>` of the default border gives false and `<left style="thin"/>` gives
                // true. The line's style and colour are not kept.
                return st && *st != "none";
            }
            return false;
        };
        out.borders = {side("left"), side("right"), side("top"), side("bottom")};
    }

    for (const auto& [n, t] : xf->children) {
        if (n != "alignment") continue;
        auto h = element_attr(t, "horizontal");
        // Alignments without a counterpart in Align are folded into the nearest one: "fill",
        // "justify" and "distributed" to Left, "centerContinuous" to Center. An absent attribute
        // or another value, such as "general", matches no branch and keeps the default.
        if (h == "left" || h == "fill" || h == "justify" || h == "distributed") {
            out.horizontal = Align::Left;
        } else if (h == "center" || h == "centerContinuous") {
            out.horizontal = Align::Center;
        } else if (h == "right") {
            out.horizontal = Align::Right;
        }
        break;
    }
    return out;
}

}  // namespace ovisto::workbook::style
