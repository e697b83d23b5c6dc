// core/workbook: number-format codes ("#,##0.00", "0%", "d-mmm-yy", "[h]:mm:ss") read into
// sections and pieces, and numbers rendered through them. Locale-free: "." is the decimal
// point, "," the group separator, month and weekday names are English. Dates are serials of
// the 1900 system (1 is 1900-01-01, 60 the 1900-02-29 that never was, 25569 is 1970-01-01),
// or where asked of the 1904 system (0 is 1904-01-01).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovisto::workbook::numfmt {

// The code a built-in number-format id stands for; none for ids without one.
std::optional<std::string_view> builtin(std::uint32_t id);

enum class Unit : std::uint8_t { Year, Month, Day, Hour, Minute, Second };

// One element of a lexed section.
struct Piece {
    enum class Kind : std::uint8_t {
        Literal,  // text copied as it is: quoted text, an escaped character, the space of "_x"
        Char,     // one unquoted character: a placeholder, a date letter, any other character
        Elapsed,  // "[h]", "[mm]", "[ss]": a total of hours, minutes or seconds
    };
    Kind kind = Kind::Char;
    std::string text;      // Literal
    char32_t ch = 0;       // Char
    Unit unit = Unit::Hour;  // Elapsed
    std::size_t count = 0;   // Elapsed: letters inside the brackets

    friend bool operator==(const Piece&, const Piece&) = default;
};

// The sections of a code split at ";" outside quotes and not escaped; at least one.
std::vector<std::string> sections(std::string_view code);
// A section without what stands in brackets (colours, conditions, locale tags), quotes inside
// brackets dropped; the elapsed-time markers [h], [m], [s] (any count, either case) are kept,
// and the currency text of a locale tag ("[$€-40C]") becomes quoted text ("€").
std::string clean(std::string_view section);
// The pieces of a cleaned section.
std::vector<Piece> pieces(std::string_view section);

// One element of a date section: a field, a literal, or the AM/PM or A/P marker.
struct DateToken {
    enum class Meridiem : std::uint8_t { None, AmPm, AP };
    std::optional<Unit> unit;  // none for a literal or a marker
    std::size_t count = 0;     // letters that wrote the field
    std::string text;          // a literal's text
    bool elapsed = false;      // [h], [m], [s]: the total since serial 0, not the clock field
    Meridiem meridiem = Meridiem::None;

    friend bool operator==(const DateToken&, const DateToken&) = default;
};
// Whether a cleaned section shows a twelve-hour clock ("AM/PM" or "A/P" in any case).
bool twelve_hour(std::string_view cleaned);
// The tokens of a date section's pieces, "m" already told apart as month or minute.
std::vector<DateToken> date_tokens(const std::vector<Piece>& pieces);

// A code read once: the sections a number can choose, each classified and measured.
struct Code {
    struct Section {
        enum class Class : std::uint8_t {
            General,  // the General rendering of the number as given
            Blank,    // an empty section among several: shows only its blanks
            Date,
            Number,
        };
        Class kind = Class::General;
        std::string blank;  // Blank: the section's own white space
        // Date: adjacent literals merged into one token
        std::vector<DateToken> tokens;
        bool twelve_hour = false;
        // Number: the text around the pattern, and what the pattern asks for.
        std::string prefix;
        std::string suffix;
        bool digits = true;             // false: a section of literal text only, shown without the number
        std::size_t percents = 0;       // each "%" multiplies by 100
        std::size_t thousands = 0;      // each trailing "," divides by 1000
        bool grouping = false;          // "," inside the integer pattern
        bool hide_zero = false;         // no "0" in the integer pattern: a zero integer part shows nothing
        std::size_t integer_zeros = 0;  // the integer part is zero-padded to this many digits
        std::size_t decimals = 0;       // fraction placeholders
        std::size_t minimum = 0;        // fraction "0"s: digits never trimmed
        bool exponent = false;
        bool exponent_plus = false;     // "E+": a "+" before positive exponents
        std::size_t exponent_digits = 0;
        // The integer pattern where literal text stands between its placeholders ("000-00-0000"),
        // right to left as digits fill it; empty for a plain pattern.
        struct Slot {
            char32_t placeholder = 0;  // '0', '#' or '?'; 0 for text
            std::string text;
        };
        std::vector<Slot> integer_slots;
        // "[>999]": the numbers this section is for.
        struct Condition {
            enum class Op : std::uint8_t { Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };
            Op op = Op::Equal;
            double value = 0;
            bool holds(double x) const;
        };
        std::optional<Condition> condition;
    };
    std::vector<Section> sections;  // the first three at most: a number never picks the text section
    std::size_t count = 1;          // sections in the code, which decides the choice

    static Code parse(std::string_view code);
    std::string render(double x, bool date1904 = false) const;
};

// The text of x in an optional code; none is General. Codes are parsed once per thread and
// kept by their text.
std::string format(std::optional<std::string_view> code, double x, bool date1904 = false);
// The General rendering: at most 11 characters for 1e-9 <= |x| < 1e11, else scientific.
std::string general(double x);
// x in exponent form with `decimals` mantissa digits: 1.23E+03; without `keep` the mantissa's
// trailing zeros go.
std::string scientific(std::size_t decimals, bool keep, double x);
// x rounded to `digits` places, halves away from zero, after snapping to 15 significant
// digits (1.005 rounds to 1.01); negative digits round to tens, hundreds and so on.
double round_half_away(std::int32_t digits, double x);
// Trailing fraction zeros and a bare point removed: 1.500 is 1.5, 2.000 is 2, 100 stays.
std::string trim_fraction(std::string_view text);
// The text of a number turned into text by a formula: up to 15 significant digits.
std::string text_of(double x);
// The serial of today's local date, a whole number.
double today_serial(bool date1904 = false);

}  // namespace ovisto::workbook::numfmt
