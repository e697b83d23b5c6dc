// Characters as XML 1.0 allows them, for the readers that check documents themselves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovisto {

// The length of the UTF-8 sequence at `p` when it encodes an XML character (U+FFFE and U+FFFF
// are none), else 0. ASCII is the caller's to judge.
inline std::size_t xml_char_length(const unsigned char* p, const unsigned char* end) {
    const std::size_t left = static_cast<std::size_t>(end - p);
    const unsigned char c = p[0];
    auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        if (c == 0xED && p[1] > 0x9F) return 0;  // surrogates
        if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;
        if (c == 0xF4 && p[1] > 0x8F) return 0;
        return 4;
    }
    return 0;
}

inline std::size_t xml_char_length(const char* p, const char* end) {
    return xml_char_length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
}

// Whether a code point is an XML character (what a character reference may stand for).
inline bool xml_char(std::uint32_t v) {
    if (v < 0x20) return v == 0x9 || v == 0xA || v == 0xD;
    if (v >= 0xD800 && v <= 0xDFFF) return false;
    if (v == 0xFFFE || v == 0xFFFF) return false;
    return v <= 0x10FFFF;
}

}  // namespace ovisto
