// Comma- and tab-separated text split into rows of fields for a preview, in the
// common quoting convention.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ovisto::document::delimited {

// At most `limit` rows; reading stops there, so a huge file costs only its head.
// Fields are neither padded, trimmed nor converted. Never fails: an unclosed quote
// takes the rest of the text into the last field.
std::vector<std::vector<std::string>> rows(std::string_view text, char32_t delimiter, std::size_t limit);

}  // namespace ovisto::document::delimited
