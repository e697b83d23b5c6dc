// The start-tag rewriter, the small tag readers under it, and the splice.
#include "core/workbook/patch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/huge_pages.hpp"
#include "core/base/utf8.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::workbook::patch {

namespace {

// Unicode White_Space in UTF-8: the length of the character at s[i] when it is one, else 0.
std::size_t white_at(std::string_view s, std::size_t i) {
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative and miss
    // the ranges below.
    auto c = static_cast<unsigned char>(s[i]);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
    auto rest = s.substr(i);
    if (rest.starts_with("\xC2\x85") || rest.starts_with("\xC2\xA0")) return 2;
    // The size test guards the read of rest[2] when the text ends inside a character. The third
    // bytes accepted stand for U+2000 to U+200A, U+2028, U+2029 and U+202F.
    if (rest.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(rest[1]) == 0x80) {
        auto d = static_cast<unsigned char>(rest[2]);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (rest.starts_with("\xE2\x81\x9F") || rest.starts_with("\xE3\x80\x80") || rest.starts_with("\xE1\x9A\x80"))
        return 3;
    return 0;
}

// The name's length inside a tag's inside: up to the first white space.
std::size_t name_length(std::string_view inside) {
    // Moving byte by byte is enough in valid UTF-8, since a lead byte never occurs inside another
    // character. For `c r="A1"` the result is 1.
    for (std::size_t i = 0; i < inside.size(); ++i) {
        if (white_at(inside, i)) return i;
    }
    return inside.size();
}

Status check_utf8(std::string_view tag) {
    if (is_valid_utf8(tag)) return {};
    std::size_t at = 0;
    while (at < tag.size() && is_valid_utf8(tag.substr(0, at + 1))) ++at;
    return Unexpected(CoreError::convert(fmt::format("malformed workbook xml: invalid UTF-8 at byte {}", at)));
}

// With `raw` false the value goes out byte for byte, so the caller must have escaped it for double
// quotes already. With `raw` true it comes from the source tag, where only a bare double quote can
// clash with the new quoting: 'x"y' becomes "x&quot;y".
void write_attribute(std::string& out, std::string_view name, std::string_view value, bool raw) {
    out.push_back(' ');
    out += name;
    out += "=\"";
    if (!raw) {
        out += value;
    } else {
        // A value written in single quotes may hold a double quote.
        for (char c : value) {
            if (c == '"') {
                out += "&quot;";
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

}  // namespace

// The result is a view into the caller's tag and lives no longer than that text. The closing '>'
// has to go before the '/', which is last only then: `<c r="A1" />` gives `c r="A1"`.
Result<std::string_view> tag_text(std::string_view tag) {
    if (auto ok = check_utf8(tag); !ok) return Unexpected(ok.error());
    while (tag.starts_with('<')) tag.remove_prefix(1);
    while (tag.ends_with('>')) tag.remove_suffix(1);
    while (tag.ends_with('/')) tag.remove_suffix(1);
    while (!tag.empty()) {
        // Trailing white space: try the one- to three-byte forms ending here.
        std::size_t len = 0;
        for (std::size_t k = 1; k <= 3 && k <= tag.size(); ++k) {
            // The match must be exactly k bytes long, so that it ends where the tag does. For a
            // trailing C2 A0, k = 1 sees A0 and fails, then k = 2 matches.
            if (white_at(tag, tag.size() - k) == k) {
                len = k;
                break;
            }
        }
        if (len == 0) break;
        tag.remove_suffix(len);
    }
    return tag;
}

Result<std::string> tag_name(std::string_view tag) {
    auto inside = tag_text(tag);
    if (!inside) return Unexpected(inside.error());
    return std::string(inside->substr(0, name_length(*inside)));
}

// Names are compared with their prefix, so "id" does not find "r:id". An absent attribute is a
// success holding nothing; the error is kept for invalid UTF-8.
Result<std::optional<std::string>> attribute_value(std::string_view tag, std::string_view name) {
    auto inside = tag_text(tag);
    if (!inside) return Unexpected(inside.error());
    std::optional<std::string> found;
    document::xml::for_each_raw_attribute(inside->substr(name_length(*inside)),
                                          [&](std::string_view qname, std::string_view value) {
                                              if (!found && qname == name) found = lossy_utf8(value);
                                          });
    return found;
}

// An edit with a value replaces the attribute where it stands or appends it; one without a value
// removes it. Editing s to 5 and removing t turns `<c r="A1" s="2" t="s"/>` into `<c r="A1"
// s="5">` when `self_closing` is false, whatever the source's own ending. Edits should name
// distinct attributes, since a second one of the same name counts as unmatched and is appended.
Result<std::string> rebuild_tag(std::string_view tag, std::span<const AttributeEdit> edits, bool self_closing) {
    auto inside = tag_text(tag);
    if (!inside) return Unexpected(inside.error());
    const std::size_t n = name_length(*inside);
    std::string out;
    out.reserve(tag.size() + 32);
    out.push_back('<');
    out += inside->substr(0, n);
    std::vector<bool> handled(edits.size(), false);
    document::xml::for_each_raw_attribute(inside->substr(n), [&](std::string_view qname, std::string_view value) {
        for (std::size_t k = 0; k < edits.size(); ++k) {
            if (edits[k].name != qname) continue;
            // Only the first attribute of the name takes the edit; repeats are dropped with it.
            if (handled[k]) return;
            handled[k] = true;
            if (edits[k].value) write_attribute(out, qname, *edits[k].value, false);
            return;
        }
        write_attribute(out, qname, value, true);
    });
    for (std::size_t k = 0; k < edits.size(); ++k) {
        // Edits that met no attribute follow the kept ones, in the order given. Removing an absent
        // attribute does nothing.
        if (!handled[k] && edits[k].value) write_attribute(out, edits[k].name, *edits[k].value, false);
    }
    out += self_closing ? "/>" : ">";
    return out;
}

// Offsets refer to the original `text`, with `end` exclusive, so edits need no adjusting for each
// other; equal offsets make a pure insertion.
std::string splice(std::string_view text, std::vector<Replacement> replacements) {
    // At one start the shorter range goes first: an insertion at 5 precedes a replacement of 5 to
    // 8, which would otherwise move the cursor to 8 and get the insertion dropped. Stability keeps
    // insertions at the same point in the caller's order.
    std::stable_sort(replacements.begin(), replacements.end(), [](const Replacement& a, const Replacement& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::string out;
    out.reserve(text.size());
    prefer_huge_pages(out.data(), out.capacity());
    std::size_t cursor = 0;
    for (const auto& r : replacements) {
        // Offsets past the text or backwards would be our own bug; such an edit is dropped.
        if (r.start < cursor || r.end < r.start || r.end > text.size()) continue;
        out.append(text.substr(cursor, r.start - cursor));
        out += r.bytes;
        cursor = r.end;
    }
    out.append(text.substr(cursor));
    return out;
}

}  // namespace ovisto::workbook::patch
