/*
 * Compares a number-format code, as whole text with ASCII case folded, with each preset's code in
 * turn and returns the first match; a missing code takes the General preset's text.
 */
#include "core/workbook/number_format.hpp"

#include <cstddef>

namespace ovisto::workbook::style {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

std::uint8_t number_format_of(std::optional<std::string_view> code) {
    const std::string_view text = code.value_or(preset_code(NumberFormat::General));
    // Date bounds the loop, so a preset numbered above it would come back as custom.
    for (std::uint8_t p = 0; p <= static_cast<std::uint8_t>(NumberFormat::Date); ++p)
        if (same_ignoring_case(text, preset_code(static_cast<NumberFormat>(p)))) return p;
    return kCustomFormat;
}

}  // namespace ovisto::workbook::style
