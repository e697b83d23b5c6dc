/*
 * Decodes UTF-8 strictly and builds validation, repair, conversion to code points and trimming on
 * one decoder. valid_sequence gives the length of a well-formed sequence, or 0, and the loops
 * advance by that length. Where lossy_utf8 and code_points meet a 0, they write one U+FFFD and
 * advance by invalid_span. trim returns a view into its argument, so the text must outlive the
 * result.
 */
#include "core/base/utf8.hpp"

#include <cstdint>

namespace ovisto {

namespace {

// Length of the valid sequence at s[i], or 0 when it is invalid (then one byte is skipped,
// which yields one replacement character per maximal invalid subpart, as WHATWG decoders do).
std::size_t valid_sequence(std::string_view s, std::size_t i, char32_t* out) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) {
        if (out) *out = c;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    // Limits for the second byte, narrowed below for four lead bytes: E0 needs at least A0 and F0
    // at least 90, which shuts out overlong forms; ED allows at most 9F, which shuts out
    // surrogates; F4 allows at most 8F, which stays within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char t = b(i + k);
        if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return 0;
        // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (t & 0x3F);
    }
    if (out) *out = cp;
    return len;
}

// Bytes of the invalid subpart starting at i: the longest prefix of a well-formed sequence.
std::size_t invalid_span(std::string_view s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    // These limits must match those in valid_sequence, or the two would disagree on which bytes
    // belong to a sequence.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    // Starting at 1 makes the callers' loops always advance. E2 82 41 gives 2, so one U+FFFD
    // stands for E2 82 and 41 is read afresh; ED A0 80 gives 1 at each byte, so three are written.
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        const unsigned char t = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) break;
    }
    return k;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = valid_sequence(bytes, i, nullptr);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = valid_sequence(bytes, i, nullptr);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid_span(bytes, i);
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, write_utf8(bytes, cp));
}

std::u32string code_points(std::string_view bytes) {
    std::u32string out;
    // Each code point or replacement uses up at least one input byte, so this room is enough.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t n = valid_sequence(bytes, i, &cp);
        if (n) {
            out.push_back(cp);
            i += n;
        } else {
            out.push_back(0xFFFD);
            i += invalid_span(bytes, i);
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        const std::size_t n = valid_sequence(text, begin, &cp);
        // An invalid byte ends the trimming and stays in the result.
        if (n == 0 || !is_unicode_space(cp)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the previous code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp = 0;
        const std::size_t n = valid_sequence(text, start, &cp);
        // With a stray continuation byte after "A", the step back reaches the A: n is 1 but two
        // bytes are spanned, so trimming stops and both stay.
        if (n != end - start || !is_unicode_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::size_t utf8_sequence_at(std::string_view bytes, std::size_t i, char32_t& cp) {
    return valid_sequence(bytes, i, &cp);
}

}  // namespace ovisto
