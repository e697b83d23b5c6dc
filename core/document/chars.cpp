#include "core/document/chars.hpp"

#include <algorithm>

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ovisto::document::chars {

std::size_t count_scalar(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char b : text) n += (b & 0xC0) != 0x80;
    return n;
}

// Positions are counted by walking the text on every edit, so this is the editor's
// hottest loop; SSE2 is part of the x86-64 baseline, no run-time check needed.
std::size_t count(std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    std::size_t n = 0;
#if defined(__SSE2__)
    // Continuation bytes are 0x80..0xBF, that is -128..-65 as signed bytes.
    // Each byte lane counts the bytes that start a character (a compare gives -1 for them) for
    // up to 255 blocks, then the lanes are summed; no population count, which the baseline
    // lacks and a library call stands in for.
    const __m128i limit = _mm_set1_epi8(-65);
    while (left >= 16) {
        const std::size_t blocks = std::min<std::size_t>(left / 16, 255);
        __m128i lanes = _mm_setzero_si128();
        for (std::size_t k = 0; k < blocks; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            lanes = _mm_sub_epi8(lanes, _mm_cmpgt_epi8(v, limit));
            p += 16;
        }
        left -= blocks * 16;
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    return n + count_scalar(std::string_view(p, left));
}

std::size_t byte_offset(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == index) return i;
            ++seen;
        }
    }
    return text.size();
}

char32_t decode(std::string_view text, std::size_t at, std::size_t* length) {
    auto fail = [&]() -> char32_t {
        if (length) *length = 1;
        return 0xFFFD;
    };
    if (at >= text.size()) {
        if (length) *length = 0;
        return 0;
    }
    unsigned char b0 = static_cast<unsigned char>(text[at]);
    std::size_t len;
    char32_t c;
    if (b0 < 0x80) {
        if (length) *length = 1;
        return b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        c = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        c = b0 & 0x07;
    } else {
        return fail();
    }
    if (at + len > text.size()) return fail();
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char b = static_cast<unsigned char>(text[at + k]);
        if ((b & 0xC0) != 0x80) return fail();
        c = (c << 6) | (b & 0x3F);
    }
    if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
        (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
        return fail();
    if (length) *length = len;
    return c;
}

std::u32string to_u32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t len = 1;
        out.push_back(decode(text, at, &len));
        at += len;
    }
    return out;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    auto u = static_cast<UChar32>(c);
    if (u_isUAlphabetic(u)) return true;
    auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_word_char(char32_t c) {
    return c == U'\'' || c == U'_' || c == 0x02BB || c == 0x02BC || c == 0x2019 || is_alphanumeric(c);
}

}  // namespace ovisto::document::chars
