// core/workbook: the package of a new, empty workbook: one sheet "Sheet1" and the default
// styles. Its styles and worksheet texts are also what loading and saving fall back on.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovisto::workbook::templates {

// The six entries of the blank workbook, in zip order.
std::vector<std::pair<std::string, std::string>> blank_entries();

// The styles part of the blank workbook: one Calibri 11 font, the fills none and gray125,
// one border and one cell format.
std::string_view default_styles();
// The worksheet part of the blank workbook, the starting text of every added sheet.
std::string_view blank_worksheet();

}  // namespace ovisto::workbook::templates
