// core/workbook: which preset of the format bar a cell's number-format code is.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/workbook/style.hpp"

namespace ovisto::workbook::style {

// Any code that is none of the presets.
inline constexpr std::uint8_t kCustomFormat = 255;

// The preset (0 to 4, the values of NumberFormat) whose code equals `code` ignoring the case of
// ASCII letters; no code is General; anything else kCustomFormat.
std::uint8_t number_format_of(std::optional<std::string_view> code);

}  // namespace ovisto::workbook::style
