// Small UTF-8 helpers shared by every module that handles outside text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovisto {

bool is_valid_utf8(std::string_view bytes);
// The length of the well-formed sequence that starts at bytes[i] (i < size) and its code point
// in `cp`; 0, and `cp` unset, when the bytes there are not one.
std::size_t utf8_sequence_at(std::string_view bytes, std::size_t i, char32_t& cp);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view bytes);
// Appends one code point as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t cp);
// The code points of a text; invalid sequences become U+FFFD first.
std::u32string code_points(std::string_view bytes);
// Trims ASCII and Unicode white space at both ends.
std::string_view trim(std::string_view text);

}  // namespace ovisto
