/*
 * Pins down how the workbook's cell module turns text into addresses, ranges and values, and back
 * into text. Address and range cases go through the two text helpers, so a refused parse compares
 * as the word "none" beside the accepted results. Stored coordinates count from zero while A1 text
 * counts rows from one, which is why the expected indices sit one below the printed numbers. Most
 * tests are tables run by one loop, with the failing input or expected text added to the message,
 * so a new rule usually means a new row. No state is shared between tests.
 */
#include "core/workbook/cell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace ovisto::workbook;

namespace {

// An empty optional becomes "none", so one string column in a table can hold both accepted and
// refused inputs.
std::string text(const std::optional<CellRef>& c) { return c ? c->to_string() : "none"; }
std::string text(const std::optional<CellRange>& r) { return r ? r->a1() : "none"; }

TEST(CellAddress, ParsesA1TextsAndRefusesEverythingElse) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"a1", "A1"},           {"$A$1", "A1"},      {" \tA1\xC2\xA0 ", "A1"},  {"A 1", "none"},
        {"1A", "none"},         {"A", "none"},       {"1", "none"},             {"", "none"},
        {"XFD1048576", "XFD1048576"},                {"XFE1", "none"},          {"A1048577", "none"},
        {"A0", "none"},         {"A01", "A1"},       {"ABCD1", "none"},         {"A99999999999", "none"},
        {"A4294967297", "none"},  // wraps to 1 in 32 bits
        {"$", "none"},          {"A$", "none"},      {"A1$", "none"},           {"A1x", "none"},
        {"zz10", "ZZ10"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(CellRef::parse(c.in)), c.want) << c.in;
    // The text comparison alone would miss an offset that parsing and printing share, so this
    // checks the stored indices: row 1048576 is 1'048'575 and XFD is 16'383.
    EXPECT_EQ(CellRef::parse("XFD1048576"), (CellRef{1'048'575, 16'383}));
}

TEST(CellAddress, ColumnAndRowReadersReportWhereTheyStop) {
    // Reading starts at offset 1, on the dollar sign. AB is 1*26 + 2 = 28 counted from one, hence
    // index 27, and end is the offset in the whole string of the first character not consumed,
    // here the digit 1.
    auto column = parse_column("x$ab12", 1);
    ASSERT_TRUE(column);
    EXPECT_EQ(column->index, 27u);
    EXPECT_TRUE(column->absolute);
    EXPECT_EQ(column->end, 4u);
    // Leading zeros are consumed but add nothing: 007 is row 7, index 6, and reading stops at the
    // plus sign without failing.
    auto row = parse_row("A007+1", 1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->index, 6u);
    EXPECT_FALSE(row->absolute);
    EXPECT_EQ(row->end, 4u);
    EXPECT_FALSE(parse_column("A1", 2));  // at the end
    EXPECT_FALSE(parse_row("A", 1));
    // Too many letters refuse the whole column; the reader doesn't settle for ABC and stop at D.
    EXPECT_FALSE(parse_column("ABCD", 0));
}

// There is no zero digit, so names grow a letter at 26 and again at 26 + 676 = 702. The largest
// 32-bit index is included because adding one to it in 32 bits would wrap to 0.
TEST(CellAddress, ColumnNamesAreBijectiveBase26) {
    const std::pair<std::uint32_t, std::string> cases[] = {
        {0, "A"}, {25, "Z"}, {26, "AA"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"},
        {std::numeric_limits<std::uint32_t>::max(), "MWLQKWV"},
    };
    for (const auto& [column, want] : cases) {
        EXPECT_EQ(CellRef::column_name(column), want) << column;
        // Naming accepts indices past the sheet's edge, so only columns on the sheet are read
        // back.
        if (column < kSheetColumns) {
            auto back = parse_column(want, 0);
            ASSERT_TRUE(back) << want;
            EXPECT_EQ(back->index, column);
        }
    }
}

TEST(CellRange, ParsesAndNormalisesEachAxis) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"B2:A1", "A1:B2"},    {"C1:A3", "A1:C3"}, {"A1", "A1"},       {"B2:B2", "B2"},
        {" $a$1 : c5 ", "A1:C5"},                  {"A1:", "none"},    {":A1", "none"},
        {"A1:B2:C3", "none"},  {"A:A", "none"},    {"1:1", "none"},    {"", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(CellRange::parse(c.in)), c.want) << c.in;
    // The corners given are C1 and A3, top right and bottom left. Rows and columns are ordered
    // separately, so swapping whole corners would not give A1:C3.
    const CellRange r(CellRef{0, 2}, CellRef{2, 0});
    EXPECT_EQ(r.a1(), "A1:C3");
    EXPECT_TRUE(r.contains(CellRef{2, 2}));
    EXPECT_TRUE(r.contains(CellRef{0, 0}));
    EXPECT_FALSE(r.contains(CellRef{3, 0}));
    EXPECT_FALSE(r.contains(CellRef{0, 3}));
}

TEST(CellRange, CellsRunRowByRowLeftToRight) {
    std::vector<std::string> seen;
    for (CellRef c : CellRange::parse("A1:B2")->cells()) seen.push_back(c.to_string());
    EXPECT_EQ(seen, (std::vector<std::string>{"A1", "B1", "A2", "B2"}));
    seen.clear();
    for (CellRef c : CellRange::parse("C7")->cells()) seen.push_back(c.to_string());
    EXPECT_EQ(seen, (std::vector<std::string>{"C7"}));
    // The last cell of the sheet ends the walk without wrapping.
    const CellRange corner(CellRef{kSheetRows - 1, kSheetColumns - 2}, CellRef{kSheetRows - 1, kSheetColumns - 1});
    std::size_t n = 0;
    for ([[maybe_unused]] CellRef c : corner.cells()) ++n;
    EXPECT_EQ(n, 2u);
}

// A full-width row has 16384 cells: 61 rows make 999424, under the limit of 1000000, and 62 make
// 1015808, over it.
TEST(CellRange, GuardBoundsTheSheetAndTheSize) {
    EXPECT_TRUE(checked_range(*CellRange::parse("A1:XFD61")));
    const auto big = checked_range(*CellRange::parse("A1:XFD62"));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().display(), "conversion error: range A1:XFD62 is larger than 1000000 cells");
    // Indices count from zero, so kSheetRows itself is the first row past the end.
    const auto outside = checked_range(CellRange(CellRef{0, 0}, CellRef{kSheetRows, 0}));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().text, "range is outside the sheet");
    EXPECT_FALSE(checked_range(CellRange(CellRef{0, 0}, CellRef{0, kSheetColumns})));
    // The whole 32-bit grid neither overflows the count nor passes.
    EXPECT_FALSE(checked_range(CellRange(CellRef{0, 0}, CellRef{UINT32_MAX, UINT32_MAX})));
}

// The whole text must match: spaces, a leading plus, grouping and percent signs are refused.
// Overflow such as 1e400 gives no value, while underflow such as 1e-400 gives 0.
TEST(CellValues, NumbersReadExactlyTheirGrammar) {
    const struct {
        std::string in;
        std::optional<double> want;
    } cases[] = {
        {"42", 42},      {"+42", std::nullopt}, {"1e3", 1000}, {"1E3", 1000}, {"1e+3", 1000}, {"1e-3", 0.001},
        {"5.", 5},       {".5", 0.5},           {"-.5", -0.5}, {"-", std::nullopt},           {".", std::nullopt},
        {"1e400", std::nullopt},                {"1e-400", 0}, {"0x10", std::nullopt},        {"inf", std::nullopt},
        {"NaN", std::nullopt},                  {" 1", std::nullopt},          {"1 ", std::nullopt},
        {"1,000", std::nullopt},                {"5%", std::nullopt},          {"1.2.3", std::nullopt},
        {"1e", std::nullopt},                   {"e5", std::nullopt},          {"--1", std::nullopt},
        {"0.30000000000000004", 0.30000000000000004},
        {std::string(400, '9'), std::nullopt},  {"0." + std::string(400, '0') + "1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_number(c.in), c.want) << c.in;
}

TEST(CellValues, BooleansAreTheTwoWordsInAnyCase) {
    EXPECT_EQ(parse_bool("True"), true);
    EXPECT_EQ(parse_bool("FALSE"), false);
    EXPECT_EQ(parse_bool("fAlSe"), false);
    EXPECT_EQ(parse_bool("FALSE "), std::nullopt);
    EXPECT_EQ(parse_bool("tru"), std::nullopt);
    EXPECT_EQ(parse_bool("1"), std::nullopt);
}

// The first separator fixes the kind for the rest, so a comma followed by a space group is
// refused, and a comma is never a decimal mark. Each percent sign divides by 100: 5%% is 0.0005.
// Literals are split after the space bytes because a hex escape would otherwise swallow the digits
// that follow.
TEST(CellValues, GroupedNumbersNeedOneSeparatorAndThreeDigitGroups) {
    const struct {
        std::string in;
        std::optional<double> want;
    } cases[] = {
        {"50%", 0.5},          {"5 %", 0.05},         {"5%%", 0.0005},         {"1,000", 1000},
        {"1,234.5", 1234.5},   {"-12 345", -12345},   {"1 234 567", 1234567},  {"1\xC2\xA0" "234", 1234},
        {"1\xE2\x80\xAF" "234,5", std::nullopt},      {"1\xE2\x80\xAF" "234.5", 1234.5},
        {"12,34", std::nullopt},                      {"1,2345", std::nullopt},
        {"1,234,56", std::nullopt},                   {"1.234,5", std::nullopt},
        {"1,234 567", std::nullopt},                  {"1 234,5", std::nullopt},
        {",123", std::nullopt},                       {"1234,567", std::nullopt},
        {"-1,234%", -12.34},   {"1,000.", 1000},     {"1,000.x", std::nullopt}, {"%", std::nullopt},
        {"1,00a", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_grouped(c.in);
        // Stops before the dereference below if only one side has a value. Values are then
        // compared within a few units in the last place, since percent scaling may round.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.in;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.want) << c.in;
        }
    }
}

// Plain notation runs from 0.00001 up to 999999999999999; 1e-6 and 1e15 already take an exponent.
// Negative zero loses its sign.
TEST(CellValues, InputIsTheShortestRoundTrip) {
    const struct {
        double x;
        std::string want;
    } cases[] = {
        {1, "1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {999999999999999, "999999999999999"},
        {1e15, "1e15"},
        {1.2345678901234568e17, "1.2345678901234568e17"},
        {-2.5, "-2.5"},
        {-0.0, "0"},
        {0, "0"},
        {123456.789, "123456.789"},
        {1e300, "1e300"},
        {5e-324, "5e-324"},
        {-1e-300, "-1e-300"},
        {100, "100"},
    };
    for (const auto& c : cases) {
        Cell cell;
        cell.value = CellValue::of_number(c.x);
        EXPECT_EQ(cell.input(), c.want) << c.x;
        if (c.x != 0) {
            // Exact equality is intended: the shortest text must still read back as the same
            // double.
            EXPECT_EQ(parse_number(cell.input()), c.x) << c.want;
        }
    }
}

TEST(CellValues, InputAndDisplayByKind) {
    Cell formula;
    formula.formula = "SUM(A1:A3)";
    formula.value = CellValue::of_error("#DIV/0!");
    EXPECT_EQ(formula.input(), "=SUM(A1:A3)");
    EXPECT_EQ(formula.display(), "#DIV/0!");
    Cell cell;
    EXPECT_EQ(cell.input(), "");
    EXPECT_EQ(cell.display(), "");
    cell.value = CellValue::of_bool(true);
    EXPECT_EQ(cell.input(), "TRUE");
    EXPECT_EQ(cell.display(), "TRUE");
    cell.value = CellValue::of_text("007");
    EXPECT_EQ(cell.input(), "007");
    EXPECT_EQ(cell.display(), "007");
    cell.value = CellValue::of_number(1234.5);
    EXPECT_EQ(cell.display(), "1234.5");
    cell.format = "#,##0.00";
    EXPECT_EQ(cell.display(), "1,234.50");
    EXPECT_EQ(cell.input(), "1234.5");
}

}  // namespace
