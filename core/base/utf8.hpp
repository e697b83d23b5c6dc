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
// Writes one code point as UTF-8 at `out` (room for 4 bytes) and returns the end; a surrogate
// or a value past U+10FFFF becomes U+FFFD.
inline char* write_utf8(char* out, char32_t cp) {
    // Surrogates and values past U+10FFFF have no UTF-8 form.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}
// Appends one code point as write_utf8 writes it.
void append_utf8(std::string& out, char32_t cp);
// The code points of a text; invalid sequences become U+FFFD first.
std::u32string code_points(std::string_view bytes);
// Trims ASCII and Unicode white space at both ends.
std::string_view trim(std::string_view text);

}  // namespace ovisto
