// Concrete sizes, indents and list markers derived from the model, so the editor's
// layout, PDF export and the style gallery render a document the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/model.hpp"

namespace ovisto::document::metrics {

// Default font size of a role in points; heading level 0 counts as 1, above 3 as 3.
float role_size(Role::Tag tag, std::uint8_t heading_level);
// The run's own size, else its paragraph role's.
float run_size(const ParagraphStyle& paragraph, const RunStyle& run);
// The size glyphs are drawn at: run_size, times 0.65 when raised or lowered.
float glyph_size(const ParagraphStyle& paragraph, const RunStyle& run);
// Left edge of the text: 18 per list level (from level + 1), plus the indent, plus 24
// for quotes.
float left_indent(const ParagraphStyle& paragraph);
// "3.", "ab.", "xiv." for numbered items by level; bullets otherwise. No trailing space.
std::string list_marker(ListKind kind, std::uint8_t level, std::optional<std::size_t> number);

// How a word processor writes a list or note number.
enum class NumberFormat : std::uint8_t { Decimal, DecimalZero, LowerLetter, UpperLetter, LowerRoman, UpperRoman, None };
// 3 as "3", "03", "c", "C", "iii", "III" or "". Letters repeat past z (27 is "aa", 28 "bb").
std::string number_text(NumberFormat format, std::size_t n);

// A list label read as the number in it and the text around it: "1.2." is "1." before a
// decimal 2 and "." after it, "(iv)" a lower-case roman 4 between brackets. Single letters are
// letters but "i" and "I"; none when the label ends in no number.
struct LabelNumber {
    std::string before, after;
    NumberFormat format = NumberFormat::Decimal;
    std::uint32_t value = 1;
};
std::optional<LabelNumber> label_number(std::string_view label);
// The same for a label that follows one numbered in `previous`: a single letter that is also a
// roman numeral ("V.", "x)") numbers on in roman after roman labels.
std::optional<LabelNumber> label_number(std::string_view label, std::optional<NumberFormat> previous);

}  // namespace ovisto::document::metrics
