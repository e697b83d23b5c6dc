// core/workbook: delimited text. CSV files in and out of a sheet and tab-separated text on the
// clipboard; here the codec, in workbook.hpp the operations that use it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovisto::workbook::csv {

using Row = std::vector<std::string>;

// One field ready to write: quoted when it holds the separator, a line break or a quote.
std::string field(std::string_view text, char separator);
// One row ready to write, ending with a line feed.
std::string joined(const Row& fields, char separator);
// Every row joined with tabs.
std::string to_tsv(const std::vector<Row>& rows);
// The rows of delimited text with a known separator; never fails, fields never trimmed.
std::vector<Row> split(std::string_view text, char separator);
// The rows of CSV text: a UTF-8 mark skipped, the separator named by a first line "sep=;",
// else the one (comma, semicolon or tab) found from the first ten lines.
std::vector<Row> parse(std::string_view text);

}  // namespace ovisto::workbook::csv
