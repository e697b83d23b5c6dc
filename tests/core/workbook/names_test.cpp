/*
 * Checks how sheet names are cleaned and how formulas follow a renamed sheet. The rename map pairs
 * a lower-case old name with the new name as it is to appear, so prefix lookup and names::lower
 * have to agree on case, also outside ASCII. An empty optional means that nothing was rewritten.
 */
#include "core/workbook/names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace ovisto::workbook;

namespace {

// An empty result means no usable name is left, either because nothing survived or because the
// rest is "history" in some case. That check sees the trimmed name, so " history'" is refused too.
TEST(SheetNames, CleanMakesAUsableName) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"Sotuv", "Sotuv"},
        {"  'Q1: sales/costs?'  ", "Q1 salescosts"},
        {"*/:?[\\]'' \t", ""},
        {"a\x01" "b\x7f" "c\xc2\x85" "d", "abcd"},
        {"History", ""},
        {"HISTORY", ""},
        {" history'", ""},
        // Cut to 31 characters, then the blanks and apostrophes the cut left at the end go.
        {"abcdefghijklmnopqrstuvwxyz abc' defghij", "abcdefghijklmnopqrstuvwxyz abc"},
        {std::string(40, 'x'), std::string(31, 'x')},
        // 31 characters of two bytes each stay whole.
        {[] { std::string s; for (int i = 0; i < 35; ++i) s += "\xd0\xb6"; return s; }(),
         [] { std::string s; for (int i = 0; i < 31; ++i) s += "\xd0\xb6"; return s; }()},
        {"it's ok", "it's ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(names::clean(c.in), c.want) << c.in;
}

// Quotes are decided afresh from the new name: 'Sheet1'!$B$2 becomes Data!$B$2, while AB12 is
// quoted because it reads as a cell address. XFE1 lies past the last column, XFD, and needs none.
// A prefix with a bracketed number, such as [1]Sheet1, does not match the plain sheet name.
TEST(SheetNames, RenameReferencesRewritesEveryPrefixOfAMappedSheet) {
    const names::RenameMap to_data = {{"sheet1", "Data"}};
    const struct {
        std::string formula;
        names::RenameMap renames;
        std::optional<std::string> want;
    } cases[] = {
        {"=Sheet1!A1*2", to_data, "=Data!A1*2"},
        {"=SHEET1!A1+'Sheet1'!$B$2", to_data, "=Data!A1+Data!$B$2"},
        {"=Sheet10!A1", to_data, std::nullopt},
        {"=\"Sheet1!A1\"&Sheet2!A1", to_data, std::nullopt},
        {"=\"say \"\"Sheet1!A1\"\"\"&Sheet1!A1", to_data, "=\"say \"\"Sheet1!A1\"\"\"&Data!A1"},
        {"=[1]Sheet1!A1", to_data, std::nullopt},
        {"='[1]Sheet1'!A1", to_data, std::nullopt},
        {"=SUM(1,2)", to_data, std::nullopt},
        {"='unclosed", to_data, std::nullopt},
        {"Sheet1!B2", to_data, "Data!B2"},
        // Names that must be quoted.
        {"=Sheet1!A1", {{"sheet1", "My Sheet"}}, "='My Sheet'!A1"},
        {"=Sheet1!A1", {{"sheet1", "2024"}}, "='2024'!A1"},
        {"=Sheet1!A1", {{"sheet1", "AB12"}}, "='AB12'!A1"},
        {"=Sheet1!A1", {{"sheet1", "$AB$12"}}, "='$AB$12'!A1"},
        {"=Sheet1!A1", {{"sheet1", "XFE1"}}, "=XFE1!A1"},
        {"=Sheet1!A1", {{"sheet1", "R1C"}}, "='R1C'!A1"},
        {"=Sheet1!A1", {{"sheet1", "true"}}, "='true'!A1"},
        {"=Sheet1!A1", {{"sheet1", "Bob's"}}, "='Bob''s'!A1"},
        {"=Sheet1!A1", {{"sheet1", "Sotuv"}}, "=Sotuv!A1"},
        {"=Sheet1!A1", {{"sheet1", "Продажи"}}, "=Продажи!A1"},
        // A three-dimensional span is quoted as a whole.
        {"=SUM(Sheet1:Sheet3!A1)", {{"sheet3", "My Sheet"}}, "=SUM('Sheet1:My Sheet'!A1)"},
        {"=SUM('Sheet 1:Sheet3'!A1)", {{"sheet 1", "A"}}, "=SUM(A:Sheet3!A1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(names::rename_references(c.formula, c.renames), c.want) << c.formula;
}

TEST(SheetNames, RenameSpanAndLowerAgreeOnCase) {
    EXPECT_EQ(names::lower("ÄRGER Ünd"), "ärger ünd");
    // The upper-case name finds the lower-case key, so the lookup folds Cyrillic letters as well.
    EXPECT_EQ(names::rename_span("ПРОДАЖИ", {{"продажи", "Sotuv"}}), "Sotuv");
    EXPECT_EQ(names::rename_span("Other", {{"продажи", "Sotuv"}}), std::nullopt);
}

}  // namespace
