// The formula tokenizer: one left-to-right pass with bounded lookahead.
#include "core/workbook/formula.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "core/document/chars.hpp"
#include "core/workbook/cell.hpp"

namespace ovisto::workbook::formula {

namespace {

namespace chars = document::chars;

// Formulas are mostly ASCII: its characters are told here, the rest by the character tables.
bool ascii_alphanumeric(char32_t c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// ASCII bytes skip the decoder. Everything else, including a position at or past the end, goes to
// chars::decode. `length` may be null when the caller only needs to look at the character.
char32_t char_at(std::string_view text, std::size_t at, std::size_t* length) {
    if (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) {
        if (length) *length = 1;
        return static_cast<char32_t>(text[at]);
    }
    return chars::decode(text, at, length);
}

bool alphabetic(char32_t c) {
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool alphanumeric(char32_t c) { return c < 0x80 ? ascii_alphanumeric(c) : chars::is_alphanumeric(c); }

bool white_space(char32_t c) { return c < 0x80 ? c == ' ' || (c >= 0x09 && c <= 0x0D) : chars::is_white_space(c); }

// A word stops before "!", "$", ":" and "(", so word() can look at the character after it to
// decide what the word is.
bool word_char(char32_t c) { return c == U'.' || c == U'\\' || c == U'_' || alphanumeric(c); }

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// No spelling here is a prefix of another, so the order of the list does not affect which one
// matches.
constexpr std::string_view kErrors[] = {"#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#NULL!"};

// `at` must not exceed text.size(): the subtraction is unsigned and would wrap to a huge length.
// Only ASCII letters are folded; other bytes must match exactly.
bool starts_with_ascii_nocase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char a = text[at + i];
        char b = word[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        if (a != b) return false;
    }
    return true;
}

Token simple(Kind kind, std::size_t at, std::size_t length) {
    Token t;
    t.kind = kind;
    t.span = {at, at + length};
    return t;
}

Token op(Operator o, std::size_t at, std::size_t length) {
    Token t = simple(Kind::Op, at, length);
    t.op = o;
    return t;
}

// `start` may lie before the address. For "Sheet1!A1" at offset 0 the token's span is {0, 9},
// while address_span is {7, 9} and leaves out the sheet prefix.
Token reference_token(AddressRead read, std::size_t start) {
    Token t;
    t.kind = Kind::Reference;
    t.reference = std::move(read.reference);
    t.address_span = read.address_span;
    t.span = {start, read.end};
    return t;
}

// A numeric literal from `at`: digits and points, then an exponent only when digits follow it.
std::optional<Token> number(std::string_view text, std::size_t at) {
    std::size_t i = at;
    std::size_t digits = 0;
    std::size_t points = 0;
    while (i < text.size() && (ascii_digit(text[i]) || text[i] == '.')) {
        digits += text[i] != '.';
        points += text[i] == '.';
        ++i;
    }
    // A lone "." has no digits and "1.2.3" has two points. Both give none, which makes tokenize()
    // refuse the whole formula.
    if (digits == 0 || points > 1) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        // `i` moves past the "e" only once a digit is found after it. "1.5E+3" is read whole, but
        // "2E" gives the number 2 and leaves "E" to start the next token.
        if (j < text.size() && ascii_digit(text[j])) {
            while (j < text.size() && ascii_digit(text[j])) ++j;
            i = j;
        }
    }
    Token t = simple(Kind::Number, at, i - at);
    t.number = decimal_value(text.substr(at, i - at));
    return t;
}

// A literal between `quote` characters from `at` (the opening one), doubled quotes made
// single: the content and the byte after the closing quote.
std::optional<std::pair<std::string, std::size_t>> quoted(std::string_view text, std::size_t at, char quote) {
    std::string content;
    std::size_t i = at + 1;
    for (;;) {
        const auto next = text.find(quote, i);
        if (next == std::string_view::npos) return std::nullopt;
        content.append(text.substr(i, next - i));
        // A quote directly followed by another is content, not the end. For "a""b" including its
        // outer quotes, "a" is taken, then one quote, then "b", and the returned position is 6.
        // Text without a closing quote gives none.
        if (next + 1 < text.size() && text[next + 1] == quote) {
            content.push_back(quote);
            i = next + 2;
            continue;
        }
        return std::pair{std::move(content), next + 1};
    }
}

}  // namespace

// Compares the kind and the value that goes with it. The token's span is ignored, but references
// also compare address_span, so the same cell at another offset counts as different. Kinds without
// a value, such as the parentheses, are equal by kind alone.
bool same_kind(const Token& a, const Token& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Kind::Number: return a.number == b.number;
        case Kind::Text:
        case Kind::Error:
        case Kind::Function:
        case Kind::Name: return a.text == b.text;
        case Kind::Bool: return a.boolean == b.boolean;
        case Kind::Reference: return a.reference == b.reference && a.address_span == b.address_span;
        case Kind::Op: return a.op == b.op;
        default: return true;
    }
}

// Narrower than word_char: digits and "." may continue a word but not start one, so tokenize()
// sends them to the row span and number readers.
bool is_name_start(char32_t c) { return c == U'_' || c == U'\\' || alphabetic(c); }

// True when an address may end at `at`. A letter, digit or "." there means the address was only
// the start of a longer word, "(" means a function name and "!" a sheet name. ":" does count as a
// boundary.
bool boundary(std::string_view text, std::size_t at) {
    if (at >= text.size()) return true;
    const char32_t c = char_at(text, at, nullptr);
    switch (c) {
        case U'!': case U'$': case U'(': case U'.': case U'\\': case U'_': return false;
        default: return !alphanumeric(c);
    }
}

// Tries a cell or cell range first, then a column span, then a row span. `out` gets its
// coordinates only just before a return, so a failed attempt leaves nothing behind for the next. A
// column span leaves `rows` unset and a row span leaves `columns` unset; callers can tell the
// forms apart by that.
std::optional<AddressRead> address(std::string_view text, std::size_t start, std::optional<std::string> sheet) {
    AddressRead out;
    out.reference.sheet = std::move(sheet);
    if (const auto column = parse_column(text, start)) {
        if (const auto row = parse_row(text, column->end)) {
            const Coord c1{column->index, column->absolute};
            const Coord r1{row->index, row->absolute};
            // For "A1:B2" the first row ends at 2, the second column is read from 3 and the second
            // row ends at 5, giving the span {0, 5}. If the second half is no complete cell,
            // control falls through to the single cell.
            if (row->end < text.size() && text[row->end] == ':') {
                const auto column2 = parse_column(text, row->end + 1);
                const auto row2 = column2 ? parse_row(text, column2->end) : std::nullopt;
                if (row2 && boundary(text, row2->end)) {
                    out.reference.columns = CoordPair{c1, {column2->index, column2->absolute}};
                    out.reference.rows = CoordPair{r1, {row2->index, row2->absolute}};
                    out.address_span = {start, row2->end};
                    out.end = row2->end;
                    return out;
                }
            }
            // Gives up at once when the cell runs on into more word characters: "A1.x" is refused
            // here, and word() then makes it a name.
            if (!boundary(text, row->end)) return std::nullopt;
            // A single cell; a ":" after it that starts no second cell fails later.
            out.reference.columns = CoordPair{c1, c1};
            out.reference.rows = CoordPair{r1, r1};
            out.reference.single = true;
            out.address_span = {start, row->end};
            out.end = row->end;
            return out;
        }
        // Reached when letters are not followed by a row number, as in "A:C". A column without a
        // ":" is no address, which leaves plain words free to be names.
        if (column->end < text.size() && text[column->end] == ':') {
            if (const auto column2 = parse_column(text, column->end + 1); column2 && boundary(text, column2->end)) {
                out.reference.columns = CoordPair{{column->index, column->absolute}, {column2->index, column2->absolute}};
                out.address_span = {start, column2->end};
                out.end = column2->end;
                return out;
            }
        }
    }
    // A row number counts only as part of a span such as "1:3". Without the ":" the result is
    // none, so tokenize() can read "1" as a number.
    if (const auto row = parse_row(text, start); row && row->end < text.size() && text[row->end] == ':') {
        if (const auto row2 = parse_row(text, row->end + 1); row2 && boundary(text, row2->end)) {
            out.reference.rows = CoordPair{{row->index, row->absolute}, {row2->index, row2->absolute}};
            out.address_span = {start, row2->end};
            out.end = row2->end;
            return out;
        }
    }
    return std::nullopt;
}

// Reads the longest run of word characters, then settles what it is in a fixed order: sheet
// prefix, function, address, boolean and last a plain name. Earlier cases win, so "TRUE(" is a
// function while "TRUE" alone is a boolean.
std::optional<Token> word(std::string_view text, std::size_t start) {
    std::size_t e = start;
    while (e < text.size()) {
        std::size_t length = 0;
        const char32_t c = char_at(text, e, &length);
        if (!word_char(c)) break;
        e += length;
    }
    const std::string_view w = text.substr(start, e - start);
    // After a "!" an address must follow. There is no fallback to a name, so "Sheet1!foo" fails
    // the whole formula.
    if (e < text.size() && text[e] == '!') {
        auto read = address(text, e + 1, std::string(w));
        if (!read) return std::nullopt;
        return reference_token(std::move(*read), start);
    }
    // Blanks may stand between a function name and its parenthesis. They are only looked past
    // here, not added to the token; tokenize() skips them on its next step.
    std::size_t after = e;
    while (after < text.size()) {
        std::size_t length = 0;
        const char32_t c = char_at(text, after, &length);
        if (!white_space(c)) break;
        after += length;
    }
    // Must come before the address attempt: in "LOG10 (" the blank is a valid boundary, so LOG10
    // would otherwise be taken for a cell.
    if (after < text.size() && text[after] == '(') {
        std::string_view name = w;
        // The prefix is dropped from the token's text but stays in its span. "_xlfn.concat(" gives
        // the text "CONCAT" with a span of 12 bytes.
        if (starts_with_ascii_nocase(name, 0, "_xlfn.")) {
            name.remove_prefix(6);
        } else if (starts_with_ascii_nocase(name, 0, "_xlws.")) {
            name.remove_prefix(6);
        }
        Token t = simple(Kind::Function, start, e - start);
        t.text.assign(name);
        for (char& c : t.text) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        return t;
    }
    // Reads from `start` again rather than from `w`, because an address can run past the word: for
    // "A1:B2" the word is only "A1", and for "A$1" only "A".
    if (auto read = address(text, start, std::nullopt)) return reference_token(std::move(*read), start);
    if (const auto b = parse_bool(w)) {
        Token t = simple(Kind::Bool, start, e - start);
        t.boolean = *b;
        return t;
    }
    Token t = simple(Kind::Name, start, e - start);
    t.text.assign(w);
    return t;
}

std::optional<std::vector<Token>> tokenize(std::string_view text) {
    std::vector<Token> out;
    // Every token covers at least one byte: one allocation for the usual short formula
    // instead of one per doubling.
    out.reserve(std::min<std::size_t>(text.size(), 32));
    if (!tokenize(text, out)) return std::nullopt;
    return out;
}

// Clears `out` first, so a caller can reuse one vector for many formulas. On failure it returns
// false and leaves the tokens read so far in `out`. Blanks produce no token.
bool tokenize(std::string_view text, std::vector<Token>& out) {
    out.clear();
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t length = 0;
        const char32_t c = char_at(text, p, &length);
        if (white_space(c)) {
            p += length;
            continue;
        }
        std::optional<Token> t;
        switch (c) {
            case U'+': t = simple(Kind::Plus, p, 1); break;
            case U'-': t = simple(Kind::Minus, p, 1); break;
            case U'%': t = simple(Kind::Percent, p, 1); break;
            case U'(': t = simple(Kind::LeftParen, p, 1); break;
            case U')': t = simple(Kind::RightParen, p, 1); break;
            case U',': t = simple(Kind::Comma, p, 1); break;
            case U'*': t = op(Operator::Multiply, p, 1); break;
            case U'/': t = op(Operator::Divide, p, 1); break;
            case U'^': t = op(Operator::Power, p, 1); break;
            case U'&': t = op(Operator::Concat, p, 1); break;
            case U'=': t = op(Operator::Equal, p, 1); break;
            case U'<':
            case U'>': {
                // The two-character operators are tested first, so "<=" is not split into "<" and
                // "=". At the end of the text `next` is a NUL, which matches neither.
                const char next = p + 1 < text.size() ? text[p + 1] : '\0';
                if (c == U'<' && next == '>') {
                    t = op(Operator::NotEqual, p, 2);
                } else if (next == '=') {
                    t = op(c == U'<' ? Operator::LessEqual : Operator::GreaterEqual, p, 2);
                } else {
                    t = op(c == U'<' ? Operator::Less : Operator::Greater, p, 1);
                }
                break;
            }
            case U'"': {
                auto lit = quoted(text, p, '"');
                if (!lit) return false;
                t = simple(Kind::Text, p, lit->second - p);
                t->text = std::move(lit->first);
                break;
            }
            case U'\'': {
                auto name = quoted(text, p, '\'');
                // An apostrophe can only open a quoted sheet name, so the closing one must be
                // followed by "!" and an address, as in 'My Sheet'!A1.
                if (!name || name->second >= text.size() || text[name->second] != '!') return false;
                auto read = address(text, name->second + 1, std::move(name->first));
                if (!read) return false;
                t = reference_token(std::move(*read), p);
                break;
            }
            case U'#': {
                for (std::string_view e : kErrors) {
                    if (starts_with_ascii_nocase(text, p, e)) {
                        t = simple(Kind::Error, p, e.size());
                        // Takes the spelling from the list, not from the input: "#n/a" yields the
                        // text "#N/A", so errors compare equal whatever their case.
                        t->text.assign(e);
                        break;
                    }
                }
                if (!t) return false;
                break;
            }
            case U'$': {
                auto read = address(text, p, std::nullopt);
                if (!read) return false;
                t = reference_token(std::move(*read), p);
                break;
            }
            default:
                if ((c >= U'0' && c <= U'9') || c == U'.') {
                    // The row span is tried before the number, since number() would accept the "1"
                    // of "1:3" and leave a ":" that no token can start with.
                    if (auto read = address(text, p, std::nullopt); read && !read->reference.columns) {
                        t = reference_token(std::move(*read), p);
                    } else {
                        t = number(text, p);
                    }
                } else if (is_name_start(c)) {
                    t = word(text, p);
                }
                // Catches failed numbers and words as well as characters that start no token, such
                // as ":" or "{".
                if (!t) return false;
        }
        // The next token starts where this one ended. Each reader returns an end beyond `p`, so
        // the loop advances on every round.
        p = t->span.end;
        out.push_back(std::move(*t));
    }
    return true;
}

}  // namespace ovisto::workbook::formula
