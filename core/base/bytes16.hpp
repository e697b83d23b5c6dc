// Sixteen bytes of text looked at together, for the loops that pass over plain text.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

namespace ovisto {

// Each mask has bit i set for byte i. SSE2 is part of the x86-64 baseline; elsewhere the
// loops go byte by byte.
class Bytes16 {
public:
    explicit Bytes16(const char* p) : v_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) {}
    // ASCII from `lowest` (above 0) up to 0x7F: as signed bytes the others are below.
    unsigned ascii_from(char lowest) const {
        return mask(_mm_cmpgt_epi8(v_, _mm_set1_epi8(static_cast<char>(lowest - 1))));
    }
    unsigned equal(char c) const { return mask(_mm_cmpeq_epi8(v_, _mm_set1_epi8(c))); }
    // Both bytes of each character of two bytes whose lead is from `low` to `high` (within
    // 0xC2-0xDF) and whose second byte is a continuation byte, both inside the sixteen.
    unsigned two_byte(unsigned char low, unsigned char high) const {
        // As signed bytes, leads are -62..-33 and continuation bytes -128..-65.
        const unsigned lead = mask(_mm_and_si128(_mm_cmpgt_epi8(v_, _mm_set1_epi8(static_cast<char>(low - 1))),
                                                 _mm_cmplt_epi8(v_, _mm_set1_epi8(static_cast<char>(high + 1)))));
        const unsigned follow = mask(_mm_cmplt_epi8(v_, _mm_set1_epi8(static_cast<char>(0xC0))));
        const unsigned whole = lead & (follow >> 1);
        return whole | (whole << 1);
    }

private:
    static unsigned mask(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
    __m128i v_;
};

}  // namespace ovisto
#endif
