/*
 * Checks that an optional format code maps to a small preset number, that codes matching no preset
 * give kCustomFormat, and that letter case is ignored while a changed separator or an added
 * leading space is not.
 */
#include "core/workbook/number_format.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ovisto::workbook::style {
namespace {

TEST(NumberFormatOf, PresetsMatchIgnoringLetterCaseOnly) {
    struct Case {
        std::optional<std::string> code;
        std::uint8_t preset;
    } cases[] = {
        {std::nullopt, 0},
        {"General", 0},
        {"GENERAL", 0},
        {"#,##0.00", 1},
        {"0.00%", 2},
        {"0.0%", kCustomFormat},
        {"#,##0 \"so'm\"", 3},
        {"#,##0 \"SO'M\"", 3},
        {"DD.MM.YYYY", 4},
        {"dd/mm/yyyy", kCustomFormat},
        {" General", kCustomFormat},
        {"", kCustomFormat},
    };
    for (const Case& c : cases)
        EXPECT_EQ(number_format_of(c.code ? std::optional<std::string_view>(*c.code) : std::nullopt), c.preset)
            << (c.code ? *c.code : "(none)");
    // Twelve is the length of #,##0 "so'm" counted with its space and both quotes.
    EXPECT_EQ(preset_code(NumberFormat::Currency).size(), 12u);
}

}  // namespace
}  // namespace ovisto::workbook::style
