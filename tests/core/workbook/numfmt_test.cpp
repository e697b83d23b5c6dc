/*
 * Fixes the exact text that numbers get under spreadsheet format codes. Most tests are tables run
 * through one helper that calls numfmt::format, grouped by General, placeholders, sections and
 * dates. Others go below that call and test the steps by themselves: splitting a code into pieces
 * and sections, cleaning out brackets, reading date units, rounding. The last tests compare
 * format, whose parsed codes may be reused between calls, with a fresh Code::parse and render,
 * also from several threads, and repeat some texts under a foreign locale.
 */
#include "core/workbook/numfmt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace ovisto::workbook;

namespace {

// Has no text under a numeric format; the tables expect #NUM! for it with General, with sections
// and with dates.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A code of nullopt means a cell without a format, which is drawn as General.
struct Case {
    std::optional<std::string> code;
    double x;
    std::string want;
};

// The code and value go into the message because a failure is reported at this one line, whichever
// row of whichever table caused it.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(numfmt::format(c.code ? std::optional<std::string_view>(*c.code) : std::nullopt, c.x), c.want)
            << (c.code ? *c.code : "(none)") << " with " << c.x;
    }
}

TEST(NumberFormat, GeneralFitsElevenCharacters) {
    // The limit counts the sign and the point. 99999999999 has eleven digits and stays whole,
    // 123456789012 has twelve and turns scientific, and -1234.56789012 is cut to the eleven
    // characters of -1234.56789.
    check({
        {std::nullopt, 1234.5678, "1234.5678"},
        {std::nullopt, 0.1 + 0.2, "0.3"},
        {std::nullopt, 123456789012, "1.23457E+11"},
        {std::nullopt, 0.000000000123, "1.23E-10"},
        {std::nullopt, -1234.56789012, "-1234.56789"},
        {std::nullopt, 0, "0"},
        {std::nullopt, -0.0, "0"},
        {std::nullopt, 1e-9, "0.000000001"},
        {std::nullopt, -1.4e-9, "-1.4E-09"},  // never "-0"
        {std::nullopt, 99999999999, "99999999999"},
        {std::nullopt, kNaN, "#NUM!"},
        {std::nullopt, std::numeric_limits<double>::infinity(), "#NUM!"},
        {"General", 2.5, "2.5"},
        {"general", -3, "-3"},
        {" General", 7, "7"},  // not the word, but without placeholders still General
        {"@", 12, "12"},
        {"", 12, "12"},
        {"\"word\"", 12, "word"},  // literal text stands in for the number
        {"\"word\"", -12, "word"},
        {"\\-", -12, "-"},
        {"# ?/?", 1.5, "1.5"},
        {"# ?\?/?\?", 0.25, "0.25"},
    });
}

// The sign is written before the whole pattern, literals included, so -1234.5 with a leading $
// gives -$1,234.50. A value that rounds to zero loses its sign, as -0.001 does under 0.00.
TEST(NumberFormat, Placeholders) {
    // Halves round away from zero, and 1.005 gives 1.01 although the double lies just below it.
    // Each trailing comma divides by 1000, so 123456789 under 0.0,, becomes 123.456789 and shows
    // 123.5. A percent sign multiplies by 100, which takes 1e307 past the double range.
    check({
        {"0.00", 1.005, "1.01"},
        {"0.00", -0.001, "0.00"},
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0", 0, "0"},
        {"#,##0,", 1234567, "1,235"},
        {"0.0,,", 123456789, "123.5"},
        {"0%", 0.256, "26%"},
        {"0.00%", 0.1234, "12.34%"},
        {"#.##", 0.5, ".5"},
        {"#.##", 1, "1"},
        {"0.0#", 1.5, "1.5"},
        {"0.0#", 1.25, "1.25"},
        {"00000", 42, "00042"},
        {"00000", -42, "-00042"},
        {"0,000", 5, "0,005"},
        {"$#,##0.00", -1234.5, "-$1,234.50"},
        {"#,##0 \"so'm\"", 1234567, "1,234,567 so'm"},
        {"#,##0 \"so'm\"", -5, "-5 so'm"},
        {"\\$0_)", 3, "$3 "},
        {"**0", 7, "7"},
        {"[Red]0.00", 1.5, "1.50"},
        {"\"[x]\"0", 5, "[x]5"},
        {"0\"-\"0", 12, "1-2"},  // a literal inside the pattern stays where it stands
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.00E+00", 0.00012345, "1.23E-04"},
        {"0.00E+00", -12345, "-1.23E+04"},
        {"$0.00E+00", -5, "-$5.00E+00"},
        {"##0.0E+0", 12345, "1.2E+4"},
        {"0.00E00", 12345, "1.23E04"},
        {"0E+0", 0, "0E+0"},
        {"0%", 1e307, "1E+307"},  // scaled past the double range: General of the number
    });
}

// With two or more sections the second one draws negative numbers without a sign, so -5 under
// 0;(0) is (5) and under 0;0;0;0;0 is 5. General in that place keeps the sign.
TEST(NumberFormat, SectionsChooseBySign) {
    // Zero takes the third section if there is one and the first otherwise. An empty section draws
    // nothing, which is not the same as falling back to General. A semicolon inside quotes or
    // after a backslash does not split the code.
    check({
        {"0;(0)", -5, "(5)"},
        {"0;(0)", 0, "0"},
        {"0;(0)", 5, "5"},
        {"0;-0;0.0", 0, "0.0"},
        {"0;-0;0.0", kNaN, "#NUM!"},
        {"0;-0;\"zero\"", 0, "zero"},
        {"#,##0.00;(#,##0.00);\"-\"", 0, "-"},
        {"#,##0.00;(#,##0.00)", -1234.5, "(1,234.50)"},
        {"#,##0.00;(#,##0.00)", 1234.5, "1,234.50"},
        {"#,##0 ;[Red](#,##0)", -1234, "(1,234)"},
        {"#,##0 ;[Red](#,##0)", 1234, "1,234 "},
        {"0.00;", -5, ""},
        {"0;-0;;@", 0, ""},
        {"0;-0;;@", -3, "-3"},
        {";;;", 5, ""},
        {";;;", -5, ""},
        {";;;", 0, ""},
        {"0; ;0", -1, " "},
        {"0;General", -5, "-5"},
        {"0;0;0;0;0", -5, "5"},
        {"\"a;b\"0", 1, "a;b1"},
        {"0\\;0", 12, "1;2"},
    });
}

// Serial 60 is drawn as 2/29/1900, a day that never existed but that spreadsheets count, so 61 is
// March 1 and 0 is 12/31/1899. Changing this shifts the dates around it.
TEST(NumberFormat, DatesAndTimes) {
    // Clock units wrap at midnight: 0.999999999 rounds to 86400 seconds and shows 0:00:00.
    // Bracketed units count on, so 1.5 days under [h] is 36 hours. Serials outside the date range,
    // such as -1 and 3e9, are drawn as General.
    check({
        {"m/d/yyyy", 45000, "3/15/2023"},
        {"d-mmm-yy", 45000, "15-Mar-23"},
        {"dddd", 45000, "Wednesday"},
        {"ddd d mmmm", 45000, "Wed 15 March"},
        {"mmmmm", 45000, "M"},
        {"yyyy-mm-dd", 45000, "2023-03-15"},
        {"dd.mm.yyyy", 45000, "15.03.2023"},
        {"m/d/yyyy", 60, "2/29/1900"},
        {"m/d/yyyy", 61, "3/1/1900"},
        {"m/d/yyyy", 1, "1/1/1900"},
        {"m/d/yyyy", 0, "12/31/1899"},
        {"dddd", 61, "Thursday"},
        {"dddd", 25569, "Thursday"},
        {"yyyy", 2958465, "9999"},
        {"yyyy-mm-dd", 2147483647, "5881510-07-10"},
        {"h:mm AM/PM", 0.75, "6:00 PM"},
        {"h:mm AM/PM", 0, "12:00 AM"},
        {"h:mm AM/PM", 0.5, "12:00 PM"},
        {"h:mm:ss AM/PM", 0.25 + 1.0 / 86400, "6:00:01 AM"},
        {"h am/pm", 0.75, "6 PM"},
        {"h A/P", 0.25, "6 A"},
        {"h:mm:ss", 0.999999999, "0:00:00"},
        {"h:mm", 0.5, "12:00"},
        {"hh:mm", 0.25, "06:00"},
        {"mm:ss", 0.5 / 24, "30:00"},
        {"m/d/yyyy h:mm", 45000.5, "3/15/2023 12:00"},
        {"mmss.0", 60.0 / 86400, "0100.0"},
        {"hh:mmm", 45000.25, "06:Mar"},
        {"[h]:mm:ss", 1.5, "36:00:00"},
        {"[mm]:ss", 1.0 / 24, "60:00"},
        {"[ss]", 0.5 / 24, "1800"},
        {"[h]", 0.25, "6"},
        {"[hhh]:mm", 0.25, "006:00"},
        {"[H]:MM", 2 + 1.0 / 48, "48:30"},
        {"m/d/yyyy", -1, "-1"},
        {"m/d/yyyy", 3e9, "3000000000"},
        {"m/d/yyyy", kNaN, "#NUM!"},
        {"0 \"days\"", 5, "5 days"},
        {"\\d0", 5, "d5"},
        {"[$-409]m/d/yy", 45000, "3/15/23"},
    });
}

TEST(NumberFormat, CodesLexAndChoose) {
    using K = numfmt::Piece::Kind;
    // Traced: \d gives the literal d, _) gives one space, "x" gives the literal x, *- gives
    // nothing, and 0 stays a placeholder character. That makes four pieces.
    const auto ps = numfmt::pieces("\\d_)\"x\"*-0");
    // The indexing below needs four elements, so a wrong count must stop the test here.
    ASSERT_EQ(ps.size(), 4u);
    EXPECT_EQ(ps[0].kind, K::Literal);
    EXPECT_EQ(ps[0].text, "d");
    EXPECT_EQ(ps[1].text, " ");
    EXPECT_EQ(ps[2].text, "x");
    EXPECT_EQ(ps[3].kind, K::Char);
    EXPECT_EQ(ps[3].ch, U'0');
    // An unclosed quote runs to the end of the code, and an underscore with nothing after it still
    // yields a space.
    EXPECT_EQ(numfmt::pieces("\"open").front().text, "open");
    EXPECT_EQ(numfmt::pieces("0_").back().text, " ");
    EXPECT_EQ(numfmt::sections("0;\"a;b\";\\;").size(), 3u);
    // An empty code has one empty section, not none.
    EXPECT_EQ(numfmt::sections("").size(), 1u);
    // Colours and conditions in brackets are removed, while elapsed-time units such as [h] stay
    // because they change what is drawn. A bracket that never closes removes the rest of the code.
    EXPECT_EQ(numfmt::clean("[Red]0.00"), "0.00");
    EXPECT_EQ(numfmt::clean("[h]:mm"), "[h]:mm");
    EXPECT_EQ(numfmt::clean("[>100][Blue]0"), "0");
    EXPECT_EQ(numfmt::clean("0[unclosed"), "0");
    EXPECT_EQ(numfmt::clean("[\"q\"]0"), "0");
    EXPECT_TRUE(numfmt::twelve_hour("h:mm am/pm"));
    EXPECT_FALSE(numfmt::twelve_hour("h:mm"));
    // "m" next to hours or seconds is minutes; mmm stays a month.
    auto units = [](std::string_view code) {
        std::string out;
        for (const auto& t : numfmt::date_tokens(numfmt::pieces(code))) {
            // The cast ties the letters to the order of the unit enumerators: year, month, day,
            // hour, minute, second. Reordering the enum needs the same change here.
            if (t.unit) out += "YMDHms"[static_cast<int>(*t.unit)];
        }
        return out;
    };
    EXPECT_EQ(units("h:mm"), "Hm");
    EXPECT_EQ(units("mm:ss"), "ms");
    EXPECT_EQ(units("m/d/yyyy h:mm"), "MDYHm");
    EXPECT_EQ(units("hh:mmm"), "HM");
    EXPECT_EQ(units("[h]:mm"), "Hm");
}

TEST(NumberFormat, BuiltinTable) {
    EXPECT_EQ(numfmt::builtin(14), "m/d/yyyy");
    EXPECT_EQ(numfmt::builtin(13), "# ?\?/?\?");
    EXPECT_EQ(numfmt::builtin(57), "yyyy-mm");
    EXPECT_EQ(numfmt::builtin(49), "@");
    // Gaps inside the table and an id far beyond it must both give no code.
    for (std::uint32_t id : {5u, 8u, 23u, 36u, 41u, 44u, 50u, 55u, 58u, 1000u}) EXPECT_FALSE(numfmt::builtin(id)) << id;
    std::size_t n = 0;
    for (std::uint32_t id = 0; id < 100; ++id) n += numfmt::builtin(id).has_value();
    // The total catches an entry added or lost at an id that is not named above.
    EXPECT_EQ(n, 30u);
}

TEST(NumberFormat, NumberHelpers) {
    // Fourteen significant digits are kept, so one third ends in 3 and two thirds ends in a
    // rounded 7.
    EXPECT_EQ(numfmt::text_of(1.0 / 3), "0.33333333333333");
    EXPECT_EQ(numfmt::text_of(2.0 / 3), "0.66666666666667");
    EXPECT_EQ(numfmt::text_of(1e15), "1E+15");
    EXPECT_EQ(numfmt::text_of(123.456), "123.456");
    EXPECT_EQ(numfmt::text_of(0), "0");
    // A negative digit count rounds left of the point: 1250 to hundreds is 12.5 hundreds, which
    // goes away from zero to 1300.
    EXPECT_EQ(numfmt::round_half_away(-2, 1250), 1300);
    EXPECT_EQ(numfmt::round_half_away(0, -0.5), -1);
    EXPECT_EQ(numfmt::round_half_away(2, 1.005), 1.01);
    // Powers of ten this large overflow a double. Far more decimals than the value has must return
    // it unchanged, and rounding to an enormous unit must give 0, never infinity or NaN.
    EXPECT_EQ(numfmt::round_half_away(400, 1.5), 1.5);
    EXPECT_EQ(numfmt::round_half_away(-400, 1.5), 0);
    EXPECT_EQ(numfmt::round_half_away(300, 1e300), 1e300);
    EXPECT_EQ(numfmt::scientific(2, true, 1234.5), "1.23E+03");
    // With false, trailing zeros are dropped: five decimals would be 1.23450, and 1.2345 is shown.
    EXPECT_EQ(numfmt::scientific(5, false, 1234.5), "1.2345E+03");
    EXPECT_EQ(numfmt::scientific(0, false, 5e-300), "5E-300");
    // Only zeros after a decimal point go, so 100 keeps its own. When the whole fraction goes, as
    // in 2.000, the point goes with it.
    EXPECT_EQ(numfmt::trim_fraction("100"), "100");
    EXPECT_EQ(numfmt::trim_fraction("1.500"), "1.5");
    EXPECT_EQ(numfmt::trim_fraction("2.000"), "2");
    const double today = numfmt::today_serial();
    // A date without a time of day is a whole number.
    EXPECT_EQ(today, std::floor(today));
    EXPECT_GT(today, 45000);  // after 2023-03-15
}

// A run of digit placeholders draws at most 30 digits, however long it is: a million zeros with 42
// give 28 zeros and then 42.
TEST(NumberFormat, HugeCodesStayBounded) {
    // One code of a megabyte; the other shapes at a quarter of that.
    EXPECT_EQ(numfmt::format(std::string(1 << 20, '0'), 42), std::string(30 - 2, '0') + "42");
    const std::size_t n = 1 << 18;
    const std::string zeros(n, '0');
    // Rounding snaps to 15 significant digits first; the rest are the double's own.
    EXPECT_EQ(numfmt::format("0." + zeros, 1.0 / 3), "0.333333333333333037273860099958");
    // The exponent digits have the same limit of 30.
    EXPECT_EQ(numfmt::format("0E+" + zeros, 5), "5E+" + std::string(29, '0') + "0");
    // Each percent sign multiplies by 100, so this many overflow a double and the number falls
    // back to General, with no percent sign drawn.
    EXPECT_EQ(numfmt::format(std::string(n, '%') + "0", 2), "2");
    const std::string literal(n, 'x');
    // Literal text is not cut; all 262144 characters must come out.
    EXPECT_EQ(numfmt::format("0\"" + literal + "\"", 3), "3" + literal);
    // One day is 24 hours, padded to the limit of 30 digits.
    EXPECT_EQ(numfmt::format("[" + std::string(n, 'h') + "]", 1), std::string(28, '0') + "24");
    EXPECT_EQ(numfmt::format(std::string(n, 'y'), 45000), "2023");
    // With nothing but semicolons, the section for 5 is empty.
    EXPECT_EQ(numfmt::format(std::string(n, ';'), 5), "");
    // The last long code is kept: drawing it again does not parse it again.
    EXPECT_EQ(numfmt::format(std::string(n, 'y'), 45001), "2023");
}

// Walks through 600 different codes three times, so a code comes back after many others have been
// drawn. Whether its parsed form was kept or dropped in between, the text must equal that of a
// fresh parse.
TEST(NumberFormat, CachedCodesRenderLikeFreshOnes) {
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 600; ++i) {
            // The quoted index makes each code unique, while i % 7 varies the decimals. For i = 8
            // the code is 0.0"#8" and 1.5 is drawn as 1.5#8.
            const std::string code = "0." + std::string(static_cast<std::size_t>(i % 7), '0') + "\"#" + std::to_string(i) + "\"";
            EXPECT_EQ(numfmt::format(code, 1.5), numfmt::Code::parse(code).render(1.5)) << code;
        }
    }
}

}  // namespace

namespace {

TEST(NumberFormat, NoLocaleReachesTheTexts) {
    // A process locale with a decimal comma and a space for groups changes nothing.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // Without this locale the checks below would run under the old one and prove nothing, so its
    // absence fails the test.
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr) << "the ru_RU.UTF-8 locale is needed (scripts/deps.sh)";
    EXPECT_EQ(numfmt::format("#,##0.00", 1234567.891), "1,234,567.89");
    EXPECT_EQ(numfmt::format(std::nullopt, 0.5), "0.5");
    EXPECT_EQ(numfmt::format("0.00E+00", 12345), "1.23E+04");
    EXPECT_EQ(numfmt::format("dddd d mmmm", 45000), "Wednesday 15 March");
    EXPECT_EQ(numfmt::text_of(2.5), "2.5");
    // The old name was copied into a string because a later setlocale call may overwrite the text
    // behind the pointer. Restoring it keeps the locale away from later tests in the same process.
    std::setlocale(LC_ALL, before.c_str());
}

// Four threads draw the same five codes at shifted positions, so at one moment they tend to use
// different ones. State shared between threads without care would show up as wrong texts.
TEST(NumberFormat, ThreadsKeepTheirOwnCodes) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // The index t is copied because the loop changes it, while wrong is shared by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                const std::string code = "0." + std::string(static_cast<std::size_t>((i + t) % 5), '0') + "%";
                if (numfmt::format(code, 0.125) != numfmt::Code::parse(code).render(0.125)) ++wrong;
            }
        });
    }
    // Joining must come before the result is read, and a std::thread destroyed while still
    // joinable ends the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
