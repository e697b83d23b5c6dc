// Rendering numbers through parsed codes: dates and times, placeholders, General, and the
// number helpers the formula functions share.
#include "core/workbook/numfmt.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "core/base/limits.hpp"

namespace ovisto::workbook::numfmt {

namespace {

using Section = Code::Section;

// Indexed by month - 1. render_date also cuts the three-letter and one-letter forms from the front
// of these names.
constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
// Index 0 must stay Sunday, since the weekday arithmetic in render_date counts from there.
constexpr std::string_view kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// What a spreadsheet shows for a value no format can write.
constexpr std::string_view kNotFinite = "#NUM!";

// x with exactly `decimals` fraction digits, no exponent, all integer digits.
std::string fixed(double x, std::size_t decimals) {
    // The largest double has 309 integer digits. The 400 covers those with the sign and the point,
    // and the rest is room for the fraction.
    char buf[400 + limits::kNumberFormatMaxDigits];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, static_cast<int>(decimals));
    return std::string(buf, r.ptr);
}

// Pads but never cuts: 7 at width 2 gives "07", 2024 at width 2 stays "2024". The width is capped
// so that a long run in a format code cannot ask for an unbounded string.
std::string padded(std::uint64_t n, std::size_t width) {
    std::string digits = std::to_string(n);
    width = std::min(width, limits::kNumberFormatMaxDigits);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// Days since 1970-01-01 to the civil date (proleptic Gregorian), for any count.
void civil_from_days(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
    // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so it
    // shifts no other month.
    z += 719468;
    // Floor division into 400-year eras of 146097 days. Plain division would truncate toward zero
    // and put day -1 in era 0 instead of era -1.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<std::uint64_t>(z - era * 146097);
    // Year of the era, 0 to 399. The corrections take out the leap days so that a division by 365
    // does not run ahead.
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March = 0. Any five months in a row from March or August span 153 days,
    // which gives the 153/5 slope here and in the day below.
    const std::uint64_t mp = (5 * doy + 2) / 153;
    day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February end the March-based year, so they belong to the next calendar year.
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

// The inverse of civil_from_days, with the same March-based years and eras. 1970-01-01 becomes
// year 1969, day 306 of it, 719468 days in all, and so returns 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<std::uint64_t>(y - era * 400);
    const std::uint64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Serial 0 of the 1904 system is serial 1462 of the 1900 one; elapsed times do not move.
constexpr std::uint64_t k1904Offset = 1462;

std::string render_date(const Section& s, double x, bool date1904) {
    // Written as a negated range so that NaN fails it too. Negative and oversized serials are
    // shown as plain numbers.
    if (!(x >= 0 && x <= 2147483647.0)) return general(x);
    // Rounds to whole seconds before splitting, so a carry reaches every field: 0.999999 is
    // 86399.91 seconds, rounds to 86400 and shows as day 1, 00:00:00 rather than second 60.
    const auto total = static_cast<std::uint64_t>(std::round(x * 86400.0));
    const std::uint64_t days = total / 86400 + (date1904 ? k1904Offset : 0);
    const std::uint64_t t = total % 86400;
    // Preset for serial 60, which the 1900 system shows as 29 February 1900, a day the real
    // calendar lacks. civil_from_days cannot produce it, so that serial skips the conversion
    // below.
    std::int64_t year = 1900;
    unsigned month = 2;
    unsigned day = 29;
    if (days != 60) {
        // From 61 on, serials are one ahead of the real calendar because of that extra day. Serial
        // 59 is 28 February and serial 61 becomes 60, 1 March.
        const std::int64_t n = static_cast<std::int64_t>(days >= 61 ? days - 1 : days);
        // 1899-12-31 is 25568 days before 1970-01-01.
        civil_from_days(n - 25568, year, month, day);
    }
    // Taken from the serial itself, so the extra day has a weekday as well. Serial 1 gives 0,
    // Sunday; serial 25569 (1970-01-01) gives 4, Thursday. The added 7 lifts the negative
    // remainders of serials below 25565.
    const auto weekday = static_cast<unsigned>(((static_cast<std::int64_t>(days) - 25565) % 7 + 7) % 7);
    const auto hour = static_cast<unsigned>(t / 3600);
    const auto minute = static_cast<unsigned>(t % 3600 / 60);
    const auto second = static_cast<unsigned>(t % 60);
    // On the twelve-hour clock hours 0 and 12 both show as 12, and 13 shows as 1.
    const unsigned shown_hour = s.twelve_hour ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
    std::string out;
    for (const DateToken& tok : s.tokens) {
        if (tok.meridiem == DateToken::Meridiem::AmPm) {
            out += t < 43200 ? "AM" : "PM";
            continue;
        }
        if (tok.meridiem == DateToken::Meridiem::AP) {
            out += t < 43200 ? "A" : "P";
            continue;
        }
        // Literal text. This test has to come before the code below, which dereferences the unit.
        if (!tok.unit) {
            out += tok.text;
            continue;
        }
        if (tok.elapsed) {
            // Elapsed units count from the unsplit total, not from the time of day: 1.5 is 129600
            // seconds and shows 36 hours or 2160 minutes. The 1904 offset is not part of total.
            const std::uint64_t value = *tok.unit == Unit::Hour ? total / 3600 : *tok.unit == Unit::Minute ? total / 60 : total;
            out += padded(value, tok.count);
            continue;
        }
        const std::size_t n = tok.count;
        switch (*tok.unit) {
            case Unit::Year:
                // One or two letters give the last two digits of the year, longer runs at least
                // four digits.
                out += n <= 2 ? padded(static_cast<std::uint64_t>(year % 100), 2) : padded(static_cast<std::uint64_t>(year), 4);
                break;
            case Unit::Month:
                // The run length picks the form: 1 or 2 the number, 3 "Jan", 4 "January", 5 or
                // more "J".
                if (n <= 2) {
                    out += padded(month, n);
                } else if (n == 3) {
                    out += kMonths[month - 1].substr(0, 3);
                } else if (n == 4) {
                    out += kMonths[month - 1];
                } else {
                    out += kMonths[month - 1].substr(0, 1);
                }
                break;
            case Unit::Day:
                if (n <= 2) {
                    out += padded(day, n);
                } else if (n == 3) {
                    out += kWeekdays[weekday].substr(0, 3);
                } else {
                    out += kWeekdays[weekday];
                }
                break;
            // Capped at two, so a longer run of letters adds no further zeros.
            case Unit::Hour: out += padded(shown_hour, std::min<std::size_t>(n, 2)); break;
            case Unit::Minute: out += padded(minute, std::min<std::size_t>(n, 2)); break;
            case Unit::Second: out += padded(second, std::min<std::size_t>(n, 2)); break;
        }
    }
    return out;
}

// Digits filled into the placeholders right to left, the text between them kept; the leftmost
// placeholder takes every digit left over.
std::string laid_out(const std::vector<Section::Slot>& slots, std::string_view digits) {
    // Slots are stored from the right end of the pattern, so the last placeholder found is the
    // leftmost one. For "00-00" and digits "12345" the parts become 5, 4, -, 3, 12 and read
    // "123-45" once reversed.
    std::size_t leftmost = slots.size();
    for (std::size_t k = 0; k < slots.size(); ++k) {
        if (slots[k].placeholder != 0) leftmost = k;
    }
    std::vector<std::string_view> parts;
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const Section::Slot& slot = slots[k];
        if (slot.placeholder == 0) {
            parts.push_back(slot.text);
        } else if (k == leftmost && !digits.empty()) {
            parts.push_back(digits);
            digits = {};
        } else if (!digits.empty()) {
            parts.push_back(digits.substr(digits.size() - 1));
            digits.remove_suffix(1);
        } else {
            // With the digits used up, 0 still shows a zero, ? keeps the column with a blank, and
            // any other placeholder shows nothing.
            parts.push_back(slot.placeholder == U'0' ? "0" : slot.placeholder == U'?' ? " " : "");
        }
    }
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += *it;
    return out;
}

// Scales the value, writes it in exponent or fixed form, then puts sign, prefix and suffix around
// it. With negative_mode the section was picked for negatives, so the magnitude is used and no
// minus is added.
std::string render_number(const Section& s, double x, bool negative_mode) {
    if (!s.digits) return s.prefix;  // no number, so no sign either
    double v = negative_mode ? std::fabs(x) : x;
    for (std::size_t k = 0; k < s.percents && std::isfinite(v) && v != 0; ++k) v *= 100;
    for (std::size_t k = 0; k < s.thousands && v != 0; ++k) v /= 1000;
    // Percent scaling can overflow a large finite value; the unscaled number is then shown
    // instead.
    if (!std::isfinite(v)) return general(x);
    bool negative = false;
    std::string number;
    if (s.exponent) {
        std::string sci = scientific(s.decimals, true, v);
        const auto e = sci.find('E');
        // At least one character must follow the E, because the sign is read from there and the
        // digits right after it. This also catches the not-finite text.
        if (e == std::string::npos || e + 2 > sci.size()) return general(x);
        std::string mantissa = sci.substr(0, e);
        const std::string exponent = sci.substr(e + 1);
        std::uint64_t n = 0;
        const auto r = std::from_chars(exponent.data() + 1, exponent.data() + exponent.size(), n);
        if (r.ec != std::errc() || r.ptr != exponent.data() + exponent.size()) return general(x);
        if (!mantissa.empty() && mantissa.front() == '-') {
            negative = true;
            mantissa.erase(0, 1);
        }
        // A negative exponent shows its minus in any case, a positive one its plus only if the
        // section asks for it.
        const std::string_view sign = exponent.front() == '-' ? "-" : s.exponent_plus ? "+" : "";
        number = mantissa + "E" + std::string(sign) + padded(n, s.exponent_digits);
    } else {
        // Rounds before printing so that halves go away from zero: 1.005 with two decimals becomes
        // 1.01, and fixed() then only writes digits.
        const double r = round_half_away(static_cast<std::int32_t>(s.decimals), v);
        const std::string text = fixed(std::fabs(r), s.decimals);
        const auto dot = text.find('.');
        std::string integer = text.substr(0, dot);
        // Digits past the minimum are optional: with three decimals and a minimum of one, 1.250
        // keeps "25" and 2.000 keeps "0".
        std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
        while (fraction.size() > s.minimum && fraction.back() == '0') fraction.pop_back();
        if (s.hide_zero && integer == "0") integer.clear();
        if (!s.integer_slots.empty()) {
            // Zero is passed as no digits, so the placeholders alone decide whether it shows as
            // zeros, blanks or nothing.
            integer = laid_out(s.integer_slots, integer == "0" ? std::string() : integer);
        } else if (integer.size() < s.integer_zeros) {
            integer.insert(0, s.integer_zeros - integer.size(), '0');
        }
        if (s.grouping && s.integer_slots.empty() && integer.size() > 3) {
            std::string grouped;
            grouped.reserve(integer.size() + integer.size() / 3);
            for (std::size_t k = 0; k < integer.size(); ++k) {
                // A comma goes in wherever a multiple of three digits remains: 1234567 gets them
                // before the 2 and the 5. Zeros padded in above are grouped as well.
                if (k > 0 && (integer.size() - k) % 3 == 0) grouped.push_back(',');
                grouped.push_back(integer[k]);
            }
            integer = std::move(grouped);
        }
        // Tested on the rounded value, so -0.001 with two decimals shows "0.00" and not "-0.00".
        negative = r < 0;
        number = integer;
        if (!fraction.empty()) number += "." + fraction;
    }
    // The minus sign leads, before any literal text of the section ("-$1,234.50").
    std::string out = negative ? "-" : "";
    out.reserve(out.size() + s.prefix.size() + number.size() + s.suffix.size());
    out += s.prefix;
    out += number;
    out += s.suffix;
    return out;
}

}  // namespace

// Comparisons are exact, with no tolerance. NaN satisfies only NotEqual.
bool Section::Condition::holds(double x) const {
    switch (op) {
        case Op::Less: return x < value;
        case Op::LessEqual: return x <= value;
        case Op::Greater: return x > value;
        case Op::GreaterEqual: return x >= value;
        case Op::Equal: return x == value;
        case Op::NotEqual: return x != value;
    }
    return false;
}

std::string Code::render(double x, bool date1904) const {
    // The section a number picks: negatives the second, zero the third, the rest the first;
    // where a section states a condition, the first section in order whose condition holds or
    // that states none, the number shown with its sign.
    std::size_t pick = 0;
    bool negative_mode = false;
    const bool conditional =
        std::any_of(sections.begin(), sections.end(), [](const Section& s) { return s.condition.has_value(); });
    if (conditional) {
        // sections.size() stands for "none found yet"; it keeps the loop going and afterwards
        // sends an unmatched number to General.
        pick = sections.size();
        for (std::size_t k = 0; k < sections.size() && pick == sections.size(); ++k) {
            if (!sections[k].condition || sections[k].condition->holds(x)) pick = k;
        }
        if (pick == sections.size()) return general(x);
    } else if (count >= 2 && x < 0) {
        pick = 1;
        // Only a section picked by sign drops the minus. One picked by a condition, or the sole
        // section, shows it.
        negative_mode = true;
    } else if (count >= 3 && x == 0) {
        pick = 2;
    }
    const Section& s = sections[pick];
    switch (s.kind) {
        case Section::Class::General: return general(x);
        case Section::Class::Blank: return s.blank;
        case Section::Class::Date: return render_date(s, x, date1904);
        case Section::Class::Number: return render_number(s, x, negative_mode);
    }
    return general(x);
}

// Fits the number into about eleven characters, point and minus included, and falls back to
// exponent form with up to five decimals outside 1e-9 to 1e11.
std::string general(double x) {
    if (x == 0) return "0";
    if (!std::isfinite(x)) return std::string(kNotFinite);
    const double a = std::fabs(x);
    if (!(a >= 1e-9 && a < 1e11)) return scientific(5, false, x);
    const int sign = x < 0 ? 1 : 0;
    // Integer digits and a minus use up decimals: 1234567.891234 has log10 floor 6, so d is 3 and
    // it shows "1234567.891"; the negative gets two decimals. Below 1 the leading "0." leaves
    // nine.
    int d = a >= 1 ? 9 - static_cast<int>(std::floor(std::log10(a))) - sign : 9 - sign;
    if (d < 0) d = 0;
    const double r = round_half_away(d, x);
    // A tiny number whose digits all round away is written in exponent form, never as "-0".
    if (r == 0) return scientific(5, false, x);
    return trim_fraction(fixed(r, static_cast<std::size_t>(d)));
}

// Rewrites the library's "1.50000e+03" as "1.5E+03", or "1.50000E+03" with keep. The exponent has
// a sign and at least two digits, a layout render_number relies on when it takes the text apart.
std::string scientific(std::size_t decimals, bool keep, double x) {
    if (!std::isfinite(x)) return std::string(kNotFinite);
    decimals = std::min(decimals, limits::kNumberFormatMaxDigits);
    char buf[64 + limits::kNumberFormatMaxDigits];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, static_cast<int>(decimals));
    const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    const auto e = text.find('e');
    std::string mantissa(text.substr(0, e));
    std::int32_t exponent = 0;
    if (e != std::string_view::npos) {
        const char* from = text.data() + e + 1;
        // from_chars accepts a leading minus but not a plus.
        if (*from == '+') ++from;
        std::from_chars(from, text.data() + text.size(), exponent);
    }
    if (!keep) mantissa = trim_fraction(mantissa);
    const std::uint32_t magnitude = exponent < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(exponent))
                                                 : static_cast<std::uint32_t>(exponent);
    return mantissa + "E" + (exponent < 0 ? "-" : "+") + padded(magnitude, 2);
}

// Positive digits count places after the point, negative ones before it: 1234 at -2 scales to
// 12.34, rounds to 12 and returns 1200.
double round_half_away(std::int32_t digits, double x) {
    if (!std::isfinite(x)) return x;
    // Past these every double is already whole at that place, or rounds to zero.
    if (digits > 340) return x;
    // Multiplying keeps the sign of x on the zero.
    if (digits < -340) return 0.0 * x;
    const double f = std::pow(10.0, std::abs(digits));
    double y = digits >= 0 ? x * f : x / f;
    if (!std::isfinite(y)) return x;
    // Snap to 15 significant digits so that 1.005 x 100 = 100.49999999999999 counts as 100.5.
    char buf[64];
    // Fourteen decimals after the leading digit make the fifteen. If reading back fails, y keeps
    // its unsnapped value.
    const auto w = std::to_chars(buf, buf + sizeof buf, y, std::chars_format::scientific, 14);
    double snapped = y;
    if (std::from_chars(buf, w.ptr, snapped).ec == std::errc()) y = snapped;
    const double z = std::round(y);
    // Undoes the scaling with the same positive power of ten. Dividing 101 by 100 gives the double
    // nearest 1.01, which multiplying by an inexact 0.01 might not.
    return digits >= 0 ? z / f : z * f;
}

std::string trim_fraction(std::string_view text) {
    // Without a point the trailing zeros are integer digits, so "100" must stay as it is.
    if (text.find('.') == std::string_view::npos) return std::string(text);
    while (!text.empty() && text.back() == '0') text.remove_suffix(1);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return std::string(text);
}

// Works like general but with up to fifteen significant digits and no allowance for the sign, so
// 0.1 + 0.2 gives "0.3".
std::string text_of(double x) {
    if (x == 0) return "0";
    if (!std::isfinite(x)) return std::string(kNotFinite);
    const double a = std::fabs(x);
    if (!(a >= 1e-9 && a < 1e15)) return scientific(14, false, x);
    // 123.456 has log10 floor 2, so twelve decimals follow its three integer digits. Below 1 there
    // are fourteen, enough that nothing from 1e-9 up rounds to zero.
    int d = a < 1 ? 14 : 14 - static_cast<int>(std::floor(std::log10(a)));
    if (d < 0) d = 0;
    return trim_fraction(fixed(round_half_away(d, x), static_cast<std::size_t>(d)));
}

// Today's date in the local time zone as a whole serial, without a time of day.
double today_serial(bool date1904) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0.
    const std::int64_t days = days_from_civil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                              static_cast<unsigned>(local.tm_mday));
    // 1970-01-01 is serial 25569 in the 1900 system and 24107 in the 1904 one. render_date adds
    // the same offset back, so both calls need the same flag.
    return static_cast<double>(days + 25569) - (date1904 ? static_cast<double>(k1904Offset) : 0.0);
}

}  // namespace ovisto::workbook::numfmt
