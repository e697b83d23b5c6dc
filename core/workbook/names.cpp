/*
 * Sheet names are compared, cleaned and checked here, and the sheet prefixes in a formula are
 * rewritten after a rename. Text is decoded to code points first, so limits and character tests
 * apply to characters and not to UTF-8 bytes. lower() gives the form in which names are compared
 * and looked up in a RenameMap, whose keys must already be in that form. rename_references() finds
 * the prefixes and hands each to rename_span(), which looks up the pieces and decides on quotes.
 * No state is kept between calls.
 */
#include "core/workbook/names.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"
#include "core/document/chars.hpp"
#include "core/workbook/cell.hpp"

namespace ovisto::workbook::names {

namespace chars = document::chars;

namespace {

// Counted in code points, so an accented letter stored as one code point counts once however many
// bytes it takes.
constexpr std::size_t kMaxLength = 31;

// Because ":" is refused in names, rename_span() can split a span at each one. The last range
// covers DEL and the C1 controls.
bool forbidden(char32_t c) {
    switch (c) {
        case U'*': case U'/': case U':': case U'?': case U'[': case U'\\': case U']':
            return true;
        default:
            return c < 0x20 || (c >= 0x7F && c <= 0x9F);
    }
}

// The characters a sheet prefix may contain without quotes. rename_references() uses the same test
// to find where an unquoted prefix ends, so a change here affects both quoting and scanning.
bool name_char(char32_t c) {
    if (c == U'.' || c == U'_') return true;
    const auto cp = static_cast<UChar32>(c);
    if (u_isUAlphabetic(cp)) return true;
    const auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string to_utf8(const std::u32string& cps) {
    std::string out;
    for (char32_t c : cps) append_utf8(out, c);
    return out;
}

void trim_start(std::u32string& s, bool (*what)(char32_t)) {
    std::size_t n = 0;
    while (n < s.size() && what(s[n])) ++n;
    s.erase(0, n);
}
void trim_end(std::u32string& s, bool (*what)(char32_t)) {
    while (!s.empty() && what(s.back())) s.pop_back();
}
bool white(char32_t c) { return chars::is_white_space(c); }
bool apostrophe(char32_t c) { return c == U'\''; }

// A piece that reads as a cell address ("AB12", "$A$1") must be quoted.
bool is_cell_address(std::u32string_view s) {
    std::string text;
    for (char32_t c : s) append_utf8(text, c);
    const auto column = parse_column(text, 0);
    if (!column) return false;
    const auto row = parse_row(text, column->end);
    return row && row->end == text.size();
}

// True when the name, written bare, could be misread or cut short: "2024" starts with a digit, "My
// Sheet" contains a blank and "AB12" looks like a cell.
bool needs_quotes(const std::u32string& piece) {
    if (piece.empty()) return true;
    const char32_t first = piece.front();
    if (first != U'_' && !u_isUAlphabetic(static_cast<UChar32>(first))) return true;
    for (char32_t c : piece) {
        if (!name_char(c)) return true;
    }
    std::u32string trimmed = piece;
    trim_start(trimmed, white);
    trim_end(trimmed, white);
    if (is_cell_address(trimmed)) return true;
    // Also quotes names that begin like a row or column in R1C1 notation. "R2D2" is no A1-style
    // address, yet it is caught here by its "R" and digit.
    if (piece.size() >= 2 && (piece[0] == U'R' || piece[0] == U'r' || piece[0] == U'C' || piece[0] == U'c') &&
        piece[1] >= U'0' && piece[1] <= U'9') {
        return true;
    }
    const std::string text = ascii_lower(to_utf8(piece));
    return text == "true" || text == "false";
}

}  // namespace

// The root locale keeps the result the same on every machine; under Turkish rules, for example,
// "I" would not become "i" and map lookups would miss.
std::string lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string clean(std::string_view text) {
    std::u32string s;
    for (char32_t c : code_points(text)) {
        if (!forbidden(c)) s.push_back(c);
    }
    // Blanks are trimmed again after the apostrophes because removing those can expose more: "'
    // Sales '" becomes " Sales " and then "Sales".
    trim_start(s, white);
    trim_end(s, white);
    trim_start(s, apostrophe);
    trim_end(s, apostrophe);
    trim_start(s, white);
    trim_end(s, white);
    if (s.size() > kMaxLength) s.resize(kMaxLength);
    // Cutting at 31 can leave a blank or an apostrophe at the new end. With 30 letters, a blank
    // and more text, the cut keeps the blank and this trim leaves 30 characters.
    trim_end(s, white);
    trim_end(s, apostrophe);
    std::string out = to_utf8(s);
    if (lower(out) == "history") return {};
    return out;
}

// Each piece is looked up on its own, so one end of a span can be renamed while the other stays as
// written.
std::optional<std::string> rename_span(std::string_view span, const RenameMap& renames) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (;;) {
        const auto colon = span.find(':', from);
        pieces.emplace_back(span.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    bool renamed = false;
    for (auto& piece : pieces) {
        if (auto it = renames.find(lower(piece)); it != renames.end()) {
            piece = it->second;
            renamed = true;
        }
    }
    if (!renamed) return std::nullopt;
    std::string joined;
    bool quote = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) joined += ':';
        joined += pieces[i];
        // One piece that needs quotes puts the whole span in quotes: renaming Sheet3 to "Q 3"
        // turns Sheet1:Sheet3 into 'Sheet1:Q 3'. Pieces that were not renamed are tested too.
        quote = quote || needs_quotes(code_points(pieces[i]));
    }
    if (!quote) return joined;
    std::string out = "'";
    for (char c : joined) {
        out += c;
        // An apostrophe inside a quoted name is doubled, so "It's" is written 'It''s'.
        if (c == '\'') out += '\'';
    }
    out += '\'';
    return out;
}

// Walks the formula once and copies everything except the prefixes it replaces. String literals,
// quoted names, error literals and bare names are each consumed whole, so no prefix is searched
// for inside them. `previous` holds the last source character passed, or an apostrophe after a
// replacement.
std::optional<std::string> rename_references(std::string_view formula, const RenameMap& renames) {
    const std::u32string s = code_points(formula);
    std::string out;
    out.reserve(formula.size());
    bool changed = false;
    std::optional<char32_t> previous;
    const std::size_t n = s.size();
    auto copy = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) append_utf8(out, s[k]);
        if (to > from) previous = s[to - 1];
    };
    auto run_end = [&](std::size_t at) {
        while (at < n && name_char(s[at])) ++at;
        return at;
    };
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = s[i];
        // A doubled quote stays inside the literal. If the literal is never closed, the rest of
        // the formula is copied unchanged.
        if (c == U'"') {
            std::size_t j = i + 1;
            for (;;) {
                if (j >= n) break;
                if (s[j] == U'"') {
                    if (j + 1 < n && s[j + 1] == U'"') {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            copy(i, j);
            i = j;
            continue;
        }
        if (c == U'\'') {
            std::u32string name;
            std::size_t j = i + 1;
            bool closed = false;
            while (j < n) {
                if (s[j] == U'\'') {
                    if (j + 1 < n && s[j + 1] == U'\'') {
                        // `name` holds the name with doubled apostrophes made single, since the
                        // map's keys are plain names. The copy into `out` still uses the original
                        // text.
                        name.push_back(U'\'');
                        j += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                name.push_back(s[j]);
                ++j;
            }
            if (!closed) {
                copy(i, n);
                i = n;
                continue;
            }
            // j is the closing apostrophe.
            if (j + 1 < n && s[j + 1] == U'!' && (name.empty() || name.front() != U'[')) {
                if (auto renamed = rename_span(to_utf8(name), renames)) {
                    out += *renamed;
                    changed = true;
                    previous = U'\'';
                    // Leaves `i` on the "!", which a later round copies as an ordinary character.
                    i = j + 1;
                    continue;
                }
            }
            copy(i, j + 1);
            i = j + 1;
            continue;
        }
        if (c == U'#') {
            // An error literal ("#REF!", "#DIV/0!") is no sheet prefix, whatever sheets exist.
            std::size_t j = i + 1;
            while (j < n && (name_char(s[j]) || s[j] == U'/')) ++j;
            copy(i, j);
            i = j;
            continue;
        }
        if (name_char(c) && !(previous && name_char(*previous))) {
            std::size_t end = run_end(i);
            // "A1:Sheet1!B2" is a cell and the start of a qualified one, not a span of two sheets.
            if (end < n && s[end] == U':' && !is_cell_address(std::u32string_view(s).substr(i, end - i))) {
                // In "Sheet1:Sheet3!A1" the first run ends at 6 and the second at 13, where the
                // "!" stands, so both are renamed as one span. Without that "!" the first run is
                // handled alone.
                const std::size_t second = run_end(end + 1);
                if (second > end + 1 && second < n && s[second] == U'!') end = second;
            }
            // In "[1]Sheet1!A1" the run before the "!" follows a "]", so it names a sheet of
            // another workbook and is copied as it is.
            const bool after_bracket = previous && *previous == U']';
            if (end < n && s[end] == U'!' && !after_bracket) {
                if (auto renamed = rename_span(to_utf8(s.substr(i, end - i)), renames)) {
                    out += *renamed;
                    changed = true;
                    previous = U'\'';
                    i = end;
                    continue;
                }
            }
            copy(i, end);
            i = end;
            continue;
        }
        copy(i, i + 1);
        ++i;
    }
    if (!changed) return std::nullopt;
    return out;
}

namespace {

bool printable(char32_t c) {
    if (c == U' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SURROGATE:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

// The name quoted with escapes, as the messages show it.
std::string debug_form(std::string_view name) {
    std::string out = "\"";
    for (char32_t c : code_points(name)) {
        switch (c) {
            case U'\\': out += "\\\\"; break;
            case U'"': out += "\\\""; break;
            case U'\0': out += "\\0"; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            default:
                if (printable(c)) {
                    append_utf8(out, c);
                } else {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                    out += buf;
                }
        }
    }
    return out + "\"";
}

}  // namespace

// The first failed check decides the message. Trimming serves only to detect a blank name: length
// is measured with the blanks included, and surrounding blanks alone are no reason to refuse.
Status validate(std::string_view candidate, const std::vector<std::string>& existing) {
    auto fail = [&](std::string_view reason) -> Status {
        return std::unexpected(CoreError::convert("sheet name " + debug_form(candidate) + " " + std::string(reason)));
    };
    std::u32string cps = code_points(candidate);
    std::u32string trimmed = cps;
    trim_start(trimmed, white);
    trim_end(trimmed, white);
    if (trimmed.empty()) return fail("is empty");
    if (cps.size() > kMaxLength) return fail("is longer than 31 characters");
    for (char32_t c : cps) {
        if (forbidden(c)) return fail("contains a character that is not allowed");
    }
    // front() and back() need a non-empty string, which the emptiness check above ensures.
    if (cps.front() == U'\'' || cps.back() == U'\'') return fail("starts or ends with an apostrophe");
    const std::string low = lower(candidate);
    if (low == "history") return fail("is reserved");
    for (const std::string& e : existing) {
        // Names differing only in case collide. A caller renaming a sheet must leave its current
        // name out of `existing`, or changing just the case is refused.
        if (lower(e) == low) return fail("is already used");
    }
    return {};
}

}  // namespace ovisto::workbook::names
