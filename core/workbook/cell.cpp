/*
 * Converts between text and cell positions, ranges, numbers and booleans, and guards the size of
 * ranges. Address reading is layered: a range splits at the colon, each half is read as a column
 * and then a row, and the column reader passes on the byte where it stopped. Numbers pass a
 * grammar check before the decimal conversion; the reader of grouped numbers strips percent signs
 * and separators, then sends the plain digits through that same check. Text that does not fit
 * comes back as an empty optional.
 */
#include "core/workbook/cell.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/base/utf8.hpp"
#include "core/workbook/numfmt.hpp"

namespace ovisto::workbook {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// --- addresses

std::string CellRef::column_name(std::uint32_t column) {
    // Bijective base 26: A..Z, then AA; least significant letter first, reversed at the end.
    std::uint64_t n = static_cast<std::uint64_t>(column) + 1;
    std::string out;
    while (n > 0) {
        // Taking one off first is needed because no letter stands for zero. Column 27 starts as n
        // = 28: 27 % 26 gives B, then n = 1 gives A, reversed to "AB".
        --n;
        out.push_back(static_cast<char>('A' + n % 26));
        n /= 26;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::optional<AxisRead> parse_column(std::string_view text, std::size_t at) {
    AxisRead r;
    if (at < text.size() && text[at] == '$') {
        r.absolute = true;
        ++at;
    }
    std::uint32_t value = 0;
    std::size_t letters = 0;
    while (at < text.size() && ascii_letter(text[at])) {
        if (letters == 3) return std::nullopt;  // a fourth letter: no shorter address plus text
        const char up = static_cast<char>(text[at] & ~0x20);
        // A counts as 1, so XFD is 24 * 676 + 6 * 26 + 4 = 16384, the last column allowed, and
        // becomes index 16383. Three letters reach at most 18278, far inside 32 bits.
        value = value * 26 + static_cast<std::uint32_t>(up - 'A' + 1);
        ++letters;
        ++at;
    }
    if (letters == 0 || value > kSheetColumns) return std::nullopt;
    r.index = value - 1;
    r.end = at;
    return r;
}

std::optional<AxisRead> parse_row(std::string_view text, std::size_t at) {
    AxisRead r;
    if (at < text.size() && text[at] == '$') {
        r.absolute = true;
        ++at;
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    bool overflow = false;
    while (at < text.size() && ascii_digit(text[at])) {
        // Keep consuming the whole run; a value past 32 bits is refused, never wrapped.
        if (!overflow) {
            value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
            // Tested after each digit, so the value never grows past about ten times the 32-bit
            // limit, which 64 bits hold.
            overflow = value > std::numeric_limits<std::uint32_t>::max();
        }
        ++digits;
        ++at;
    }
    // Row "0" must fail here, since the subtraction below would wrap it to a huge index.
    if (digits == 0 || overflow || value < 1 || value > kSheetRows) return std::nullopt;
    r.index = static_cast<std::uint32_t>(value - 1);
    r.end = at;
    return r;
}

std::optional<CellRef> CellRef::parse(std::string_view text) {
    text = trim(text);
    const auto column = parse_column(text, 0);
    if (!column) return std::nullopt;
    // The row has to start at the very byte where the column ended, so "A 1" fails; the end check
    // after it refuses leftovers as in "B2x".
    const auto row = parse_row(text, column->end);
    if (!row || row->end != text.size()) return std::nullopt;
    return CellRef{row->index, column->index};
}

// Widened before adding one, so the largest 32-bit row does not wrap to 0.
std::string CellRef::to_string() const { return column_name(column) + std::to_string(static_cast<std::uint64_t>(row) + 1); }

// Corners C1 and A3 become A1:C3, so neither stored corner need be one that was given.
CellRange::CellRange(CellRef a, CellRef b)
    : start{std::min(a.row, b.row), std::min(a.column, b.column)},
      end{std::max(a.row, b.row), std::max(a.column, b.column)} {}

std::optional<CellRange> CellRange::parse(std::string_view text) {
    const auto colon = text.find(':');
    const std::string_view first = colon == std::string_view::npos ? text : text.substr(0, colon);
    // Without a colon both halves are the whole text, which makes "B2" a one-cell range. Only the
    // first colon splits: "A1:B2:C3" leaves "B2:C3" as the second half, and CellRef::parse refuses
    // it.
    const std::string_view second = colon == std::string_view::npos ? text : text.substr(colon + 1);
    const auto a = CellRef::parse(first);
    if (!a) return std::nullopt;
    const auto b = CellRef::parse(second);
    if (!b) return std::nullopt;
    return CellRange(*a, *b);
}

std::string CellRange::a1() const {
    if (start == end) return start.to_string();
    return start.to_string() + ":" + end.to_string();
}

bool CellRange::contains(CellRef cell) const {
    return start.row <= cell.row && cell.row <= end.row && start.column <= cell.column && cell.column <= end.column;
}

// A1:B2 gives A1, B1, A2, B2. After the last cell only done_ changes, and further steps do
// nothing; equality ignores the position once both sides are done, which is how the walk meets
// end().
RangeCells::iterator& RangeCells::iterator::operator++() {
    if (done_) return *this;
    if (at_.column < end_.column) {
        ++at_.column;
    } else if (at_.row < end_.row) {
        ++at_.row;
        at_.column = start_.column;
    } else {
        done_ = true;
    }
    return *this;
}

Status checked_range(const CellRange& range) {
    if (range.end.row >= kSheetRows || range.end.column >= kSheetColumns) {
        return Unexpected(CoreError::convert("range is outside the sheet"));
    }
    // The count needs 64 bits: a whole sheet has 2^34 cells. One full column, 1048576 cells, is
    // already over the limit. The subtraction relies on start not lying past end, as the
    // two-corner constructor arranges.
    const std::uint64_t cells = (static_cast<std::uint64_t>(range.end.row) - range.start.row + 1) *
                                (static_cast<std::uint64_t>(range.end.column) - range.start.column + 1);
    if (cells > kRangeMaxCells) {
        return Unexpected(CoreError::convert("range " + range.a1() + " is larger than " +
                                             std::to_string(kRangeMaxCells) + " cells"));
    }
    return {};
}

// --- values

double decimal_value(std::string_view literal) {
    double value = 0;
    const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    // On this error from_chars leaves value untouched and does not say whether the literal was too
    // large or too small, so the code below finds out.
    if (ec != std::errc::result_out_of_range) return value;
    // Out of range: decide by the decimal exponent of the first significant digit.
    std::int64_t point = 0;  // digits before the point, counted from the first non-zero one
    bool seen_point = false;
    bool significant = false;
    std::size_t i = 0;
    for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
        const char c = literal[i];
        if (c == '.') {
            seen_point = true;
        } else if (c != '0' || significant) {
            if (!significant) {
                significant = true;
                // Up to here point counted zeros after the decimal point, so its sign flips: 0.001
                // gives -2, while 123.4 ends with 3.
                if (seen_point) point = -point;
            }
            if (!seen_point) ++point;
        } else if (seen_point) {
            ++point;  // zeros after the point before the first significant digit
        }
    }
    if (!significant) return 0;
    std::int64_t exponent = 0;
    if (i < literal.size()) {
        ++i;
        bool negative = false;
        if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) negative = literal[i++] == '-';
        for (; i < literal.size(); ++i) {
            // The cap keeps a very long exponent from overflowing the integer.
            exponent = std::min<std::int64_t>(exponent * 10 + (literal[i] - '0'), 1'000'000'000);
        }
        if (negative) exponent = -exponent;
    }
    // 1e400 gives 1 + 400, above zero, so infinity; 0.001e-400 gives -2 - 400, so zero.
    return point + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

std::string shortest_text(double x) {
    // Negative zero compares equal to 0 as well, so it loses its sign here.
    if (x == 0) return "0";
    char buf[64];
    // With no precision given, to_chars writes the fewest digits that read back as x; the rest
    // only rearranges them.
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    // Infinity and NaN have no exponent part, so they must leave before the search for 'e'.
    if (!std::isfinite(x)) return std::string(sci);
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    // from_chars does not accept a leading '+', so it is skipped.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    const double a = std::fabs(x);
    if (a >= 1e-5 && a < 1e15) {
        // Three layouts: 1.5e-04 becomes "0." plus three zeros plus "15"; 1.5e+03 pads "15" to
        // "1500"; 1.2345e+03 puts the point after four digits, "1234.5".
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
        } else {
            out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
            out += '.';
            out += digits.substr(static_cast<std::size_t>(exponent) + 1);
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
    return out;
}

std::string Cell::input() const {
    // A formula takes precedence over its computed value, which the editor text does not show.
    if (formula) return "=" + *formula;
    switch (value.kind) {
        case CellValue::Kind::Empty: return {};
        case CellValue::Kind::Number: return shortest_text(value.number);
        case CellValue::Kind::Bool: return value.boolean ? "TRUE" : "FALSE";
        case CellValue::Kind::Text:
        case CellValue::Kind::Error: return value.text;
    }
    return {};
}

// The formula is not consulted, so a formula cell shows its stored result. Only numbers go through
// the format code.
std::string Cell::display(bool date1904) const {
    switch (value.kind) {
        case CellValue::Kind::Empty: return {};
        case CellValue::Kind::Number:
            return numfmt::format(format ? std::optional<std::string_view>(*format) : std::nullopt, value.number,
                                  date1904);
        case CellValue::Kind::Bool: return value.boolean ? "TRUE" : "FALSE";
        case CellValue::Kind::Text:
        case CellValue::Kind::Error: return value.text;
    }
    return {};
}

// --- readers

std::optional<bool> parse_bool(std::string_view text) {
    auto same = [&](std::string_view word) {
        if (text.size() != word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            // Setting bit 0x20 lowers an ASCII letter; since the words hold only letters, no byte
            // but the two cases of each can match.
            if ((text[i] | 0x20) != word[i]) return false;
        }
        return true;
    };
    if (same("true")) return true;
    if (same("false")) return false;
    return std::nullopt;
}

std::optional<double> parse_number(std::string_view text) {
    // One pass over the grammar first, so non-numbers never reach the conversion.
    std::size_t i = 0;
    const std::size_t n = text.size();
    std::size_t start = 0;
    // The sign is cut off because decimal_value would count a '-' as a significant digit when it
    // has to judge the size.
    if (i < n && text[i] == '-') start = ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < n; ++i) {
        if (ascii_digit(text[i])) {
            ++digits;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Digits on either side of the point are enough, so "5." and ".5" pass, while "." and "-" do
    // not.
    if (digits == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < n && ascii_digit(text[i])) {
            ++i;
            ++exponent_digits;
        }
        if (exponent_digits == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    double value = decimal_value(text.substr(start));
    // Refuses a literal such as 1e400; one too small, such as 1e-400, is accepted as zero.
    if (!std::isfinite(value)) return std::nullopt;
    return start == 1 ? -value : value;
}

std::optional<double> parse_grouped(std::string_view text) {
    std::size_t percents = 0;
    while (!text.empty() && text.back() == '%') {
        text.remove_suffix(1);
        ++percents;
        // White space before the sign goes too (a space is allowed in "5 %").
        const std::string_view kept = trim(text);
        // Only the blanks at the end are cut; leading ones stay and make the parse fail. The empty
        // case is handled apart, so no offset is taken from an empty view.
        text = kept.empty() ? std::string_view() : text.substr(0, static_cast<std::size_t>(kept.data() - text.data()) + kept.size());
    }
    auto scaled = [&](double v) {
        // Each sign divides by 100 once: "50%" gives 0.5 and "50%%" gives 0.005.
        for (std::size_t k = 0; k < percents; ++k) v /= 100;
        return v;
    };
    if (auto v = parse_number(text)) return scaled(*v);
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const auto dot = text.find('.');
    const std::string_view integer = dot == std::string_view::npos ? text : text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    static constexpr std::string_view kSeparators[] = {" ", ",", "\xC2\xA0", "\xE2\x80\xAF"};
    std::string_view separator;
    std::size_t first_at = std::string_view::npos;
    for (std::string_view s : kSeparators) {
        const auto at = integer.find(s);
        // The separator that appears earliest is the one used throughout; in "1,234 567" that is
        // the comma, and the group "234 567" then fails the size test.
        if (at < first_at) {
            first_at = at;
            separator = s;
        }
    }
    if (first_at == std::string_view::npos) return std::nullopt;
    std::string joined;
    std::size_t from = 0;
    bool first = true;
    for (;;) {
        const auto at = integer.find(separator, from);
        const std::string_view group = integer.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        // The first group has one to three digits and the later ones exactly three, so "1,234"
        // passes and "12,34" does not. A leading separator leaves an empty first group, which
        // fails too.
        const bool size_ok = first ? (group.size() >= 1 && group.size() <= 3) : group.size() == 3;
        if (!size_ok || !std::all_of(group.begin(), group.end(), ascii_digit)) return std::nullopt;
        joined += group;
        first = false;
        if (at == std::string_view::npos) break;
        from = at + separator.size();
    }
    // Digits only: grouped numbers take no exponent, and a separator after the point is refused.
    if (!std::all_of(fraction.begin(), fraction.end(), ascii_digit)) return std::nullopt;
    if (!fraction.empty()) {
        joined += '.';
        joined += fraction;
    }
    // "-1,234.56" arrives here as "1234.56", with the sign put back below.
    const auto v = parse_number(joined);
    if (!v) return std::nullopt;
    return scaled(negative ? -*v : *v);
}

}  // namespace ovisto::workbook
// With 8-byte pointers the sum is exact: 8 for the formula, 8 for the format, 4 for the style, 4
// of padding and 24 for the value make 48, so one more pointer-sized field stops the build.
static_assert(sizeof(ovisto::workbook::Cell) <= 48, "a cell stays small: sheets hold millions");
