// Reading number-format codes: the built-in table, sections, cleaning, pieces, date tokens,
// and the parsed form a code is kept in.
#include "core/workbook/numfmt.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>
#include <utility>

#include "core/base/limits.hpp"
#include "core/document/chars.hpp"

namespace ovisto::workbook::numfmt {

namespace {

namespace chars = document::chars;

char32_t ascii_upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }
char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

bool date_letter(char32_t c) {
    c = ascii_lower(c);
    return c == U'd' || c == U'h' || c == U'm' || c == U's' || c == U'y';
}

// Expects a date letter, since anything unknown falls through to Second. "m" comes out as Month
// here; date_tokens turns it into Minute once the neighbouring fields are known.
Unit unit_of(char32_t c) {
    switch (ascii_lower(c)) {
        case U'y': return Unit::Year;
        case U'm': return Unit::Month;
        case U'd': return Unit::Day;
        case U'h': return Unit::Hour;
        default: return Unit::Second;
    }
}

bool placeholder(char32_t c) { return c == U'#' || c == U'0' || c == U'?'; }

// The elapsed marker whose letters start at byte `at` (just after "["): its unit, its letter
// count and the byte just after its "]".
struct ElapsedMarker {
    Unit unit;
    std::size_t count;
    std::size_t end;
};
// The letters must all be the same one, in either case, and run right up to the "]". For "[mm]:ss"
// with `at` 1 the scan stops at byte 3, giving Minute, count 2 and end 4; "[Red]" and "[hm]" give
// nothing, so callers treat them as ordinary brackets.
std::optional<ElapsedMarker> elapsed_marker(std::string_view text, std::size_t at) {
    if (at >= text.size()) return std::nullopt;
    const char32_t first = ascii_lower(static_cast<unsigned char>(text[at]));
    if (first != U'h' && first != U'm' && first != U's') return std::nullopt;
    std::size_t i = at;
    while (i < text.size() && ascii_lower(static_cast<unsigned char>(text[i])) == first) ++i;
    if (i >= text.size() || text[i] != ']') return std::nullopt;
    return ElapsedMarker{first == U'h' ? Unit::Hour : first == U'm' ? Unit::Minute : Unit::Second, i - at, i + 1};
}

// A prefix test, not equality: `run` may go on past the word. Only `run` is folded, so `word` has
// to be given in upper case.
bool same_ascii_upper(std::u32string_view run, std::string_view word) {
    if (run.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (ascii_upper(run[i]) != static_cast<char32_t>(word[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string_view> builtin(std::uint32_t id) {
    static constexpr std::pair<std::uint32_t, std::string_view> kTable[] = {
        {0, "General"},
        {1, "0"},
        {2, "0.00"},
        {3, "#,##0"},
        {4, "#,##0.00"},
        {9, "0%"},
        {10, "0.00%"},
        {11, "0.00E+00"},
        {12, "# ?/?"},
        {13, "# ?\?/?\?"},
        {14, "m/d/yyyy"},
        {15, "d-mmm-yy"},
        {16, "d-mmm"},
        {17, "mmm-yy"},
        {18, "h:mm AM/PM"},
        {19, "h:mm:ss AM/PM"},
        {20, "h:mm"},
        {21, "h:mm:ss"},
        {22, "m/d/yyyy h:mm"},
        {37, "#,##0 ;(#,##0)"},
        {38, "#,##0 ;[Red](#,##0)"},
        {39, "#,##0.00;(#,##0.00)"},
        {40, "#,##0.00;[Red](#,##0.00)"},
        {45, "mm:ss"},
        {46, "[h]:mm:ss"},
        {47, "mmss.0"},
        {48, "##0.0E+0"},
        {49, "@"},
        {56, "yyyy-mm-dd"},
        {57, "yyyy-mm"},
    };
    for (const auto& [key, code] : kTable) {
        if (key == id) return code;
    }
    return std::nullopt;
}

namespace {

// The first `keep` sections of a code and how many it has in all.
std::vector<std::string> split(std::string_view code, std::size_t keep, std::size_t& count) {
    // Starting with one section means an empty code still yields one, an empty string.
    std::vector<std::string> out(1);
    count = 1;
    bool quoted = false;
    auto push = [&](char c) {
        // Text past the first `keep` sections is dropped, but the scan goes on so that `count` is
        // the full number. With `keep` 3, "0;-0;;@" gives "0", "-0" and "", and a count of 4.
        if (count <= keep) out.back().push_back(c);
    };
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            push(c);
            quoted = !quoted;
        } else if (c == '\\') {
            // The backslash and the character after it are copied together, so an escaped ";"
            // never splits and an escaped quote does not open quoted text. Both stay in the output
            // because lex interprets them later.
            push(c);
            if (i + 1 < code.size()) push(code[++i]);
        } else if (c == ';' && !quoted) {
            ++count;
            if (count <= keep) out.emplace_back();
        } else {
            push(c);
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> sections(std::string_view code) {
    std::size_t count = 0;
    // With npos as the limit, no section is dropped.
    return split(code, std::string_view::npos, count);
}

std::string clean(std::string_view section) {
    std::string out;
    out.reserve(section.size());
    // Bracket nesting; text is copied only at depth 0. A "[" inside quotes is not counted, and a
    // "]" with nothing open is copied like any other character.
    std::size_t depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        if (c == '"') {
            if (depth == 0) {
                out.push_back(c);
                quoted = !quoted;
            }
        } else if (c == '[' && !quoted) {
            if (depth == 0) {
                if (const auto marker = elapsed_marker(section, i + 1)) {
                    out.append(section.substr(i, marker->end - i));
                    // Stops on the "]" itself, because the loop's own increment then steps past
                    // it.
                    i = marker->end - 1;
                    continue;
                }
                // A locale tag shows its currency text, which runs to the "-" of the locale.
                if (i + 1 < section.size() && section[i + 1] == '$') {
                    const std::size_t close = section.find(']', i);
                    if (close != std::string_view::npos) {
                        const std::string_view tag = section.substr(i + 2, close - i - 2);
                        // Without a "-" find gives npos and the whole tag is the currency.
                        // "[$-409]" has nothing before its "-", so the tag vanishes without
                        // leaving an empty pair of quotes.
                        const std::string_view currency = tag.substr(0, tag.find('-'));
                        // A quote inside the currency would end the quoted text written here too
                        // early and upset how the rest of the section is read, so such a currency
                        // is left out.
                        if (!currency.empty() && currency.find('"') == std::string_view::npos) {
                            out.push_back('"');
                            out.append(currency);
                            out.push_back('"');
                        }
                        i = close;
                        continue;
                    }
                }
            }
            // Colours, conditions and a "[$" with no "]" after it come here. If the bracket is
            // never closed, depth stays above 0 and the rest of the section is dropped.
            ++depth;
        } else if (c == ']' && !quoted && depth > 0) {
            --depth;
        } else if (depth == 0) {
            out.push_back(c);
        }
    }
    return out;
}

namespace {

// Lexes a cleaned section, handing each piece to `sink` as it is read; a piece lives only for
// the call, so a long section costs no list.
template <class Sink>
void lex(std::string_view section, Sink&& sink) {
    std::size_t i = 0;
    // The character at byte i, moving i past it.
    auto next = [&]() {
        std::size_t length = 0;
        const char32_t c = chars::decode(section, i, &length);
        // Moves on by at least one byte even when decode reports a length of 0; otherwise the loop
        // below could stay on the same byte for ever.
        i += std::max<std::size_t>(length, 1);
        return c;
    };
    // One piece is reused for every call, so fields set for an earlier kind linger in it. A sink
    // may read only the fields that belong to the current `kind`.
    Piece p;
    auto literal = [&](std::string_view text) {
        p.kind = Piece::Kind::Literal;
        p.text.assign(text);
        sink(p);
    };
    while (i < section.size()) {
        const char32_t c = next();
        if (c == U'"') {
            // An unclosed quote takes everything to the end of the section as literal text. An
            // empty pair of quotes still hands on a piece, with empty text.
            const auto close = section.find('"', i);
            const std::size_t stop = close == std::string_view::npos ? section.size() : close;
            literal(section.substr(i, stop - i));
            i = close == std::string_view::npos ? section.size() : close + 1;
        } else if (c == U'*') {
            // "*" and the character it would repeat are both skipped, so neither reaches a sink.
            if (i < section.size()) next();
        } else if (c == U'\\') {
            if (i < section.size()) {
                // Copies the whole UTF-8 character after the backslash, not just its first byte. A
                // backslash at the very end of the section yields no piece.
                const std::size_t from = i;
                next();
                literal(section.substr(from, i - from));
            }
        } else if (c == U'_') {
            // The character after "_" only names a width: it is consumed and one space stands for
            // it, so "_)" becomes " " and the bracket is not shown.
            if (i < section.size()) next();
            literal(" ");
        } else if (c == U'[' && elapsed_marker(section, i)) {
            const auto marker = *elapsed_marker(section, i);
            p.kind = Piece::Kind::Elapsed;
            p.unit = marker.unit;
            p.count = marker.count;
            sink(p);
            i = marker.end;
        } else {
            p.kind = Piece::Kind::Char;
            p.ch = c;
            sink(p);
        }
    }
}

}  // namespace

std::vector<Piece> pieces(std::string_view section) {
    std::vector<Piece> out;
    out.reserve(section.size());  // at most one piece per byte
    lex(section, [&](const Piece& p) {
        // Builds a fresh piece with just the fields of its kind. Copying `p` whole would carry
        // over leftovers from earlier pieces and make equal pieces compare unequal.
        Piece copy;
        copy.kind = p.kind;
        if (p.kind == Piece::Kind::Literal) copy.text = p.text;
        if (p.kind == Piece::Kind::Char) copy.ch = p.ch;
        if (p.kind == Piece::Kind::Elapsed) {
            copy.unit = p.unit;
            copy.count = p.count;
        }
        out.push_back(std::move(copy));
    });
    return out;
}

bool twelve_hour(std::string_view cleaned) {
    std::string upper(cleaned);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return upper.find("AM/PM") != std::string::npos || upper.find("A/P") != std::string::npos;
}

// Works in two passes. The first turns pieces into tokens and takes every plain "m" as a month;
// the second looks at the fields on either side and changes some of those months to minutes. A
// literal character becomes a token of its own, which read_pattern merges with its neighbours.
std::vector<DateToken> date_tokens(const std::vector<Piece>& ps) {
    std::vector<DateToken> out;
    std::size_t i = 0;
    while (i < ps.size()) {
        const Piece& p = ps[i];
        DateToken t;
        if (p.kind == Piece::Kind::Literal) {
            t.text = p.text;
            ++i;
        } else if (p.kind == Piece::Kind::Elapsed) {
            t.unit = p.unit;
            t.count = p.count;
            t.elapsed = true;
            ++i;
        } else {
            // The run of plain characters from here, as far as the markers need to look.
            char32_t letters[5];
            // Five characters are enough for the longer marker, "AM/PM". A quoted text or an
            // elapsed marker ends the run, so a marker cannot be pieced together across one.
            std::size_t length = 0;
            for (std::size_t k = i; k < ps.size() && ps[k].kind == Piece::Kind::Char && length < 5; ++k) {
                letters[length++] = ps[k].ch;
            }
            const std::u32string_view run(letters, length);
            // The marker is consumed as a whole; read letter by letter, its two "M"s would become
            // month fields.
            if (same_ascii_upper(run, "AM/PM")) {
                t.meridiem = DateToken::Meridiem::AmPm;
                i += 5;
            } else if (same_ascii_upper(run, "A/P")) {
                t.meridiem = DateToken::Meridiem::AP;
                i += 3;
            } else if (date_letter(p.ch)) {
                const char32_t letter = ascii_lower(p.ch);
                std::size_t count = 0;
                // Case is ignored within a run, so "Mm" is one field of count 2. The run ends at
                // the first piece that is not the same letter.
                while (i + count < ps.size() && ps[i + count].kind == Piece::Kind::Char &&
                       ascii_lower(ps[i + count].ch) == letter) {
                    ++count;
                }
                t.unit = unit_of(letter);
                t.count = count;
                i += count;
            } else {
                append_utf8(t.text, p.ch);
                ++i;
            }
        }
        out.push_back(std::move(t));
    }
    // "m" and "mm" next to hours or seconds are minutes; neighbours are judged as first read.
    std::vector<std::pair<std::size_t, Unit>> fields;
    // Lists only the tokens that are fields, so in "h:mm" the "mm" directly follows the hour
    // despite the ":" between them. The units are copied, so changing one token below does not
    // affect how the next is judged.
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (out[k].unit) fields.emplace_back(k, *out[k].unit);
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
        DateToken& t = out[fields[f].first];
        // Three or more letters stay a month whatever stands beside them. In "d/m h:mm:ss" the
        // first "m" lies between a day and an hour and stays a month; the second follows an hour
        // and becomes a minute. "[h]" counts as an hour here too.
        if (fields[f].second != Unit::Month || t.elapsed || t.count > 2) continue;
        const bool after_hour = f > 0 && fields[f - 1].second == Unit::Hour;
        const bool before_second = f + 1 < fields.size() && fields[f + 1].second == Unit::Second;
        if (after_hour || before_second) t.unit = Unit::Minute;
    }
    return out;
}

// --- parsed codes

namespace {

using Section = Code::Section;

Section read_pattern(std::string_view text, std::size_t count);

// The first "[<op><number>]" of a section outside quotes.
std::optional<Section::Condition> condition_of(std::string_view text) {
    // Takes the section as written, since clean would already have removed the brackets looked for
    // here.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') quoted = !quoted;
        if (c == '\\') ++i;
        if (quoted || c != '[' || i + 1 >= text.size()) continue;
        const std::size_t close = text.find(']', i);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view body = text.substr(i + 1, close - i - 1);
        using Op = Section::Condition::Op;
        // The two-character signs come first: "<" would also match the start of "<=5", leaving
        // "=5", which is not a number.
        static constexpr std::pair<std::string_view, Op> kOps[] = {
            {"<=", Op::LessEqual}, {">=", Op::GreaterEqual}, {"<>", Op::NotEqual},
            {"<", Op::Less},       {">", Op::Greater},       {"=", Op::Equal}};
        for (const auto& [sign, op] : kOps) {
            if (!body.starts_with(sign)) continue;
            body.remove_prefix(sign.size());
            while (!body.empty() && body.front() == ' ') body.remove_prefix(1);
            double value = 0;
            const auto r = std::from_chars(body.data(), body.data() + body.size(), value);
            // The number must fill the rest of the bracket; "[>1x]" gives no condition, and later
            // brackets are not tried.
            if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
            return Section::Condition{op, value};
        }
        // A bracket that starts with no sign is stepped over, so "[Red][>100]0" still finds its
        // condition in the second one.
        i = close;
    }
    return std::nullopt;
}

Section read_section(std::string_view text, std::size_t count) {
    // The condition is added after read_pattern returns, so a section of any class can carry one,
    // whichever of its early returns was taken.
    Section s = read_pattern(text, count);
    s.condition = condition_of(text);
    return s;
}

// Tests the classes in a fixed order: blank, General, "@", date, text only, number. A new Section
// is already of class General, so each plain `return s` before `kind` is set means the number is
// shown as General.
Section read_pattern(std::string_view text, std::size_t count) {
    Section s;
    const std::string cleaned = clean(text);
    if (trim(cleaned).empty()) {
        // One empty section is General; an empty one among several shows nothing but itself.
        if (count > 1) {
            s.kind = Section::Class::Blank;
            // Keeps the white space itself: in "0;  " the second section has a blank of two
            // spaces.
            s.blank = cleaned;
        }
        return s;
    }
    // "general" has seven letters, so other lengths need no lower-case copy.
    if (cleaned.size() == 7) {
        std::string lower = cleaned;
        for (char& c : lower) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
        if (lower == "general") return s;
    }
    if (cleaned == "@") return s;
    // One pass to classify and find the pattern; a date section then takes its pieces.
    bool date = false;
    bool has_literal = false;
    // `n` numbers the pieces, not bytes; `first` and `last` are piece numbers, and the second pass
    // below counts the same way with `k`. In `"$"#,##0.00 "k"` the quoted "$" is piece 0, the
    // pattern runs from 1 to 8, and the rest is suffix.
    std::size_t n = 0;
    std::size_t first = std::string_view::npos;
    std::size_t last = 0;
    lex(cleaned, [&](const Piece& p) {
        const bool is_char = p.kind == Piece::Kind::Char;
        // A single unquoted date letter or elapsed marker makes the whole section a date, even
        // when it holds placeholders, as the "0" in "mmss.0".
        date = date || p.kind == Piece::Kind::Elapsed || (is_char && date_letter(p.ch));
        has_literal = has_literal || p.kind == Piece::Kind::Literal;
        if (is_char && placeholder(p.ch) && first == std::string_view::npos) first = n;
        // Commas count for the end of the pattern so that trailing ones, which scale the number,
        // do not land in the suffix.
        if (is_char && (placeholder(p.ch) || p.ch == U',')) last = n;
        ++n;
    });
    if (date) {
        s.kind = Section::Class::Date;
        for (DateToken& t : date_tokens(pieces(cleaned))) {
            const bool plain = !t.unit && t.meridiem == DateToken::Meridiem::None;
            // Joins a literal to the one before it when neither is a field or a marker: in "d,
            // mmm" the comma and the space end up as one token.
            if (plain && !s.tokens.empty() && !s.tokens.back().unit && s.tokens.back().meridiem == DateToken::Meridiem::None) {
                s.tokens.back().text += t.text;
            } else {
                s.tokens.push_back(std::move(t));
            }
        }
        s.twelve_hour = twelve_hour(cleaned);
        return s;
    }
    // Elapsed pieces never get here, as they have made the section a date above; what is not a
    // literal is therefore a single character.
    auto append = [](std::string& side, const Piece& p) {
        if (p.kind == Piece::Kind::Literal) {
            side += p.text;
        } else {
            append_utf8(side, p.ch);
        }
    };
    if (first == std::string_view::npos) {
        // Quoted or escaped text without placeholders ("zero", "-") stands in for the number.
        if (!has_literal) return s;
        s.kind = Section::Class::Number;
        // Every piece goes into the prefix, unquoted characters included. A "%" here is only text,
        // because `percents` stays 0.
        s.digits = false;
        lex(cleaned, [&](const Piece& p) { append(s.prefix, p); });
        return s;
    }
    // A number section; anything it cannot render stays General. Text between the integer
    // placeholders stays where the pattern puts it; elsewhere inside the pattern it cannot.
    std::u32string pattern;
    bool plain = true;
    bool in_integer = true;
    bool integer_text = false;
    bool slash = false;
    std::size_t k = 0;
    lex(cleaned, [&](const Piece& p) {
        const bool is_char = p.kind == Piece::Kind::Char;
        // Counted wherever an unquoted "%" stands, and still kept as text: "0%" gets `percents` 1
        // and the suffix "%". A quoted one is a literal and does not scale the number.
        s.percents += is_char && p.ch == U'%';
        if (k < first) {
            append(s.prefix, p);
        } else if (k > last) {
            append(s.suffix, p);
        } else {
            // The first unquoted ".", "E" or "e" ends the integer part for good; from then on
            // literal text makes the section fall back to General.
            if (is_char && (p.ch == U'.' || p.ch == U'E' || p.ch == U'e')) in_integer = false;
            if (is_char && p.ch == U'/') slash = true;
            if (in_integer) {
                if (is_char && (placeholder(p.ch) || p.ch == U',')) {
                    // A comma takes no slot, since no digit fills it, but it still goes into
                    // `pattern`, where it decides grouping and scaling.
                    if (p.ch != U',') s.integer_slots.push_back({p.ch, {}});
                } else {
                    integer_text = true;
                    Section::Slot slot;
                    append(slot.text, p);
                    s.integer_slots.push_back(std::move(slot));
                    // This early return skips the shared increment below, so the piece is counted
                    // here; otherwise `k` would lag and the suffix would start too late. Skipping
                    // the rest also keeps the text out of `pattern`.
                    ++k;
                    return;
                }
            } else if (!is_char) {
                plain = false;
            }
            if (is_char) pattern.push_back(p.ch);
        }
        ++k;
    });
    if (!integer_text) s.integer_slots.clear();
    // Digits are filled from the units upwards, so the slots are turned round: "0-00" is kept as
    // "0", "0", "-", "0".
    std::reverse(s.integer_slots.begin(), s.integer_slots.end());
    if (!plain || slash) {  // fractions are not rendered
        // Clears what the pass has already gathered, so that the section goes back as a bare
        // General one, with no stray prefix or percent count.
        s.prefix.clear();
        s.suffix.clear();
        s.percents = 0;
        s.integer_slots.clear();
        return s;
    }
    s.kind = Section::Class::Number;
    std::u32string mantissa = pattern;
    // Splits at the exponent letter: "0.00E+00" leaves the mantissa "0.00" and the exponent "+00",
    // hence `exponent_plus` and two exponent digits. With "E-00" the digits are the same and
    // `exponent_plus` is false.
    const auto e = pattern.find_first_of(U"Ee");
    if (e != std::u32string::npos) {
        mantissa = pattern.substr(0, e);
        const std::u32string exponent = pattern.substr(e + 1);
        s.exponent = true;
        s.exponent_plus = !exponent.empty() && exponent.front() == U'+';
        s.exponent_digits = static_cast<std::size_t>(std::count_if(exponent.begin(), exponent.end(), placeholder));
    }
    // Must come before the grouping test, or the comma of "0," would pass for a group separator.
    // "#,##0,," loses two commas here, which sets `thousands` to 2, and the one left in "#,##0"
    // turns grouping on.
    while (!mantissa.empty() && mantissa.back() == U',') {
        mantissa.pop_back();
        ++s.thousands;
    }
    const auto dot = mantissa.find(U'.');
    const std::u32string integer = mantissa.substr(0, dot);
    const std::u32string fraction = dot == std::u32string::npos ? std::u32string() : mantissa.substr(dot + 1);
    s.grouping = integer.find(U',') != std::u32string::npos;
    // "#,##0" has one zero, so 0 shows as "0"; "#.00" has none, so `hide_zero` is set.
    s.integer_zeros = static_cast<std::size_t>(std::count(integer.begin(), integer.end(), U'0'));
    s.hide_zero = s.integer_zeros == 0;
    // "0.0#" gives two decimals with a minimum of one: the second digit may be trimmed, the first
    // may not.
    s.decimals = static_cast<std::size_t>(std::count_if(fraction.begin(), fraction.end(), placeholder));
    s.minimum = static_cast<std::size_t>(std::count(fraction.begin(), fraction.end(), U'0'));
    // However long the pattern, a cell shows a bounded number of digits.
    const std::size_t cap = limits::kNumberFormatMaxDigits;
    s.integer_zeros = std::min(s.integer_zeros, cap);
    s.decimals = std::min(s.decimals, cap);
    // Limited by the already capped `decimals`, which keeps the minimum from exceeding the number
    // of decimals.
    s.minimum = std::min(s.minimum, s.decimals);
    s.exponent_digits = std::min(s.exponent_digits, cap);
    return s;
}

// Being transparent, together with std::equal_to<>, it lets the cache be searched with a
// string_view without building a std::string for each lookup.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace

Code Code::parse(std::string_view code) {
    Code out;
    // A number chooses among the first three sections only.
    const std::vector<std::string> used = split(code, 3, out.count);
    out.sections.reserve(used.size());
    // Each section is given the count of the whole code, not of those kept, because an empty
    // section is read differently when it stands alone: "" is General, while the second section of
    // "0;" is Blank.
    for (const std::string& text : used) out.sections.push_back(read_section(text, out.count));
    return out;
}

std::string format(std::optional<std::string_view> code, double x, bool date1904) {
    if (!code) return general(x);
    // Long codes bypass the map, so the size of its keys stays bounded as well as their number.
    if (code->size() > limits::kNumberFormatCacheMaxCodeBytes) {
        // Only the last long code is kept, so a sheet of one odd code is parsed once.
        thread_local std::string long_text;
        thread_local std::optional<Code> long_code;
        if (!long_code || long_text != *code) {
            long_code = Code::parse(*code);
            long_text.assign(*code);
        }
        return long_code->render(x, date1904);
    }
    // Kept per thread: the grid draws on one thread, exports and jobs on their own.
    thread_local std::unordered_map<std::string, Code, TextHash, std::equal_to<>> cache;
    auto it = cache.find(*code);
    if (it == cache.end()) {
        // A full cache is emptied as a whole instead of tracking which entries are old; codes
        // still in use are parsed again at their next call. `it` is set anew right after, so no
        // iterator from before the clear is used.
        if (cache.size() >= limits::kNumberFormatCacheEntries) cache.clear();
        it = cache.emplace(std::string(*code), Code::parse(*code)).first;
    }
    return it->second.render(x, date1904);
}

}  // namespace ovisto::workbook::numfmt
