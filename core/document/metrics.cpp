/*
 * Turns model styles into point sizes, indents and marker text, and reads label text back into
 * numbers. Sizes build on each other: glyph_size asks run_size, which falls back to role_size.
 * Markers are written by list_marker and number_text, which share roman but spell letters past z
 * differently. Reading goes the other way: label_number scans from the right, token_number
 * classifies each token and roman_value weighs roman digits. The functions keep no state, so they
 * can be called in any order.
 */
#include "core/document/metrics.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace ovisto::document::metrics {

float role_size(Role::Tag tag, std::uint8_t heading_level) {
    switch (tag) {
        case Role::Tag::Body:
            return 11.0f;
        case Role::Tag::Title:
            return 26.0f;
        case Role::Tag::Heading:
            if (heading_level <= 1) return 20.0f;
            if (heading_level == 2) return 16.0f;
            return 13.5f;
        case Role::Tag::Quote:
            return 11.0f;
        case Role::Tag::Code:
            return 10.0f;
    }
    // Reached only by a tag value outside the cases above, which then gets the body size.
    return 11.0f;
}

float run_size(const ParagraphStyle& paragraph, const RunStyle& run) {
    if (run.size) return *run.size;
    return role_size(paragraph.role.tag, paragraph.role.level);
}

float glyph_size(const ParagraphStyle& paragraph, const RunStyle& run) {
    float size = run_size(paragraph, run);
    // The factor also applies to a size set on the run itself: 20 becomes 13, and the body default
    // of 11 becomes 7.15.
    if (run.vertical != VerticalAlign::Baseline) size *= 0.65f;
    return size;
}

float left_indent(const ParagraphStyle& paragraph) {
    float indent = 0;
    // The three parts add up: a quote in a list at level 1 with an indent of 10 starts at 36 + 10
    // + 24 = 70.
    if (paragraph.list) indent = static_cast<float>(paragraph.list->level + 1) * 18.0f;
    indent += paragraph.indent_left;
    if (paragraph.role.is(Role::Tag::Quote)) indent += 24.0f;
    return indent;
}

namespace {

// Bijective base 26: 1 is a, 26 is z, 27 is aa.
std::string letters(std::size_t n) {
    std::string out;
    while (n > 0) {
        // There is no zero digit, so each round shifts down by one first. For 28, m is 27, giving
        // 'b' and leaving 1, which gives 'a'; reversed, that is "ab". Zero never enters the loop
        // and gives an empty string.
        std::size_t m = n - 1;
        out.push_back(static_cast<char>('a' + m % 26));
        n = m / 26;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::string roman(std::size_t n) {
    static constexpr std::pair<std::size_t, const char*> kPairs[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"},
    };
    std::string out;
    // Thousands first so a huge number does not loop a billion times building "m"s.
    std::size_t thousands = n / 1000;
    // The cap keeps the string at 65536 "m"s at most, so larger numbers lose their exact
    // thousands.
    out.append(std::min<std::size_t>(thousands, 1 << 16), 'm');
    n %= 1000;
    // Greedy subtraction, which needs the pairs ordered from large to small with 900, 400, 90 and
    // the like as entries of their own. 994 takes "cm", "xc" and "iv"; zero adds nothing.
    for (const auto& [value, text] : kPairs) {
        while (n >= value) {
            out += text;
            n -= value;
        }
    }
    return out;
}

}  // namespace

std::string number_text(NumberFormat format, std::size_t n) {
    // Shifts every character by a fixed offset, so the input must hold only a to z, as repeated
    // and roman produce.
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(c - 'a' + 'A');
        return s;
    };
    // One letter repeated, unlike letters: 28 gives (28 - 1) / 26 + 1 = 2 copies of 'b'. Zero is
    // handled first because k - 1 would wrap around, and the length stops at 64.
    auto repeated = [](std::size_t k) {
        if (k == 0) return std::string();
        return std::string(std::min<std::size_t>((k - 1) / 26 + 1, 64), static_cast<char>('a' + (k - 1) % 26));
    };
    switch (format) {
        case NumberFormat::Decimal: return std::to_string(n);
        case NumberFormat::DecimalZero: return n < 10 ? "0" + std::to_string(n) : std::to_string(n);
        case NumberFormat::LowerLetter: return repeated(n);
        case NumberFormat::UpperLetter: return upper(repeated(n));
        case NumberFormat::LowerRoman: return roman(n);
        case NumberFormat::UpperRoman: return upper(roman(n));
        case NumberFormat::None: break;
    }
    return {};
}

std::string list_marker(ListKind kind, std::uint8_t level, std::optional<std::size_t> number) {
    if (kind == ListKind::Numbered && number) {
        // The styles cycle every three levels, so level 3 is decimal again, like level 0.
        switch (level % 3) {
            case 0:
                return fmt::format("{}.", *number);
            case 1:
                return letters(*number) + ".";
            default:
                return roman(*number) + ".";
        }
    }
    // Also reached by a numbered item that has no number, which therefore shows a bullet.
    switch (level % 3) {
        case 0:
            return "\u2022";
        case 1:
            return "\u25E6";
        default:
            return "\u25AA";
    }
}

namespace {

// Accepts either case and weighs digits without checking the spelling, so "iiii" also reads as 4.
// A character that is no roman digit, an empty string or a total outside 1 to 3999 gives nothing.
std::optional<std::uint32_t> roman_value(std::string_view s) {
    const auto digit = [](char c) -> int {
        switch (c | 0x20) {
            case 'i': return 1;
            case 'v': return 5;
            case 'x': return 10;
            case 'l': return 50;
            case 'c': return 100;
            case 'd': return 500;
            case 'm': return 1000;
            default: return 0;
        }
    };
    std::int64_t total = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const int v = digit(s[i]);
        if (!v) return std::nullopt;
        const int next = i + 1 < s.size() ? digit(s[i + 1]) : 0;
        // A digit before a larger one counts as negative: "xiv" is 10 - 1 + 5 = 14.
        total += next > v ? -v : v;
    }
    return total > 0 && total < 4000 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(total)) : std::nullopt;
}

}  // namespace

namespace {

// The token as a number: digits, a roman numeral (a lone letter only "i" or "I"), or a letter.
std::optional<std::pair<NumberFormat, std::uint32_t>> token_number(std::string_view token) {
    // Nine digits at most keep the value below 2^32, so from_chars below cannot overflow.
    if (token.empty() || token.size() > 9) return std::nullopt;
    const auto all = [&](char from, char to) {
        return std::all_of(token.begin(), token.end(), [&](char c) { return c >= from && c <= to; });
    };
    const bool lower = all('a', 'z'), upper = all('A', 'Z');
    if (all('0', '9')) {
        std::uint32_t v = 0;
        std::from_chars(token.data(), token.data() + token.size(), v);
        return std::make_pair(NumberFormat::Decimal, v);
    }
    // Tried before the single-letter case, or "i" would read as the ninth letter. Mixed case such
    // as "Iv" matches neither flag, and a longer token that is not roman, such as "ab", gives
    // nothing.
    if ((lower || upper) && (token.size() > 1 || (token[0] | 0x20) == 'i') && roman_value(token))
        return std::make_pair(lower ? NumberFormat::LowerRoman : NumberFormat::UpperRoman, *roman_value(token));
    if ((lower || upper) && token.size() == 1)
        return std::make_pair(lower ? NumberFormat::LowerLetter : NumberFormat::UpperLetter,
                              static_cast<std::uint32_t>((token[0] | 0x20) - 'a' + 1));
    return std::nullopt;
}

}  // namespace

// The last token that reads as a number: a word after it ("NEW-1-FORMAT") is text around it.
std::optional<LabelNumber> label_number(std::string_view label) {
    // Tests ASCII only, so the bytes of a multi-byte UTF-8 character act as separators.
    const auto alnum = [](char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); };
    std::size_t end = label.size();
    while (true) {
        while (end > 0 && !alnum(label[end - 1])) --end;
        std::size_t start = end;
        while (start > 0 && alnum(label[start - 1])) --start;
        // An empty token means the scan reached the front of the label without finding a number.
        if (start == end) return std::nullopt;
        if (auto n = token_number(label.substr(start, end - start)))
            return LabelNumber{std::string(label.substr(0, start)), std::string(label.substr(end)), n->first, n->second};
        // Moves on to the token further left. In "NEW-1-FORMAT", "FORMAT" is rejected, then "1"
        // matches with "NEW-" before it and "-FORMAT" after it. Since start is below end here, the
        // loop must finish.
        end = start;
    }
}

std::optional<LabelNumber> label_number(std::string_view label, std::optional<NumberFormat> previous) {
    std::optional<LabelNumber> out = label_number(label);
    if (!out || !previous) return out;
    // The case has to match as well: "v" after an upper-case roman label stays a letter.
    const bool upper = out->format == NumberFormat::UpperLetter && *previous == NumberFormat::UpperRoman;
    const bool lower = out->format == NumberFormat::LowerLetter && *previous == NumberFormat::LowerRoman;
    if (!upper && !lower) return out;
    // Rebuilds the letter from its position, which token_number keeps within 1 to 26. "V" arrives
    // as 22, becomes 'V' again and then roman 5; "B" is no roman digit and stays letter 2.
    const std::string letter(1, static_cast<char>((upper ? 'A' : 'a') + out->value - 1));
    if (auto roman = roman_value(letter)) {
        out->format = *previous;
        out->value = *roman;
    }
    return out;
}

}  // namespace ovisto::document::metrics
