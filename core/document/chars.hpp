// Character-level helpers of the document model: positions count Unicode scalar
// values, never bytes, so every text operation goes through these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/utf8.hpp"

namespace ovisto::document::chars {

// U+FFFC, the text of a run that stands for an object.
inline constexpr std::string_view kObject = "\xEF\xBF\xBC";
inline constexpr char32_t kObjectChar = 0xFFFC;

// Number of characters (lead bytes) in UTF-8 text.
std::size_t count(std::string_view text);
// The plain loop `count` must agree with.
std::size_t count_scalar(std::string_view text);

// Byte offset of character `index`, or the byte length when the text is shorter.
std::size_t byte_offset(std::string_view text, std::size_t index);

// Decodes the character starting at byte `at`; `length` receives its byte length.
// Malformed bytes decode as U+FFFD of length 1.
char32_t decode(std::string_view text, std::size_t at, std::size_t* length = nullptr);
using ovisto::append_utf8;
std::u32string to_u32(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Unicode Alphabetic or Numeric (general categories Nd, Nl, No).
bool is_alphanumeric(char32_t c);
// Characters that hold a word together: alphanumerics, the apostrophe, the low line,
// U+02BB, U+02BC and U+2019 (Uzbek Latin writes o' and g' with them).
bool is_word_char(char32_t c);

}  // namespace ovisto::document::chars
