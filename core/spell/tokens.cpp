/*
 * Cuts text into the words worth looking up in a spelling dictionary and turns dictionary bytes
 * into text. Tokenising first rewrites apostrophes under the language's rule, then splits at
 * whitespace, drops address-like chunks whole and scans the rest for runs of letters held together
 * by joiners. The character tests are shared by these steps and by the user word check, so
 * changing one can shift word ranges, apostrophe choices and accepted words together. Nothing
 * keeps state between calls.
 */
#include "core/spell/tokens.hpp"

#include <unicode/uchar.h>

#include "core/base/utf8.hpp"
#include "core/document/text/encoding.hpp"

namespace ovisto::spell {

namespace {

constexpr char32_t kTurnedComma = 0x02BB;       // oʻ, gʻ
constexpr char32_t kModifierApostrophe = 0x02BC;  // the separating sign, maʼno

bool is_og(char32_t c) { return c == U'o' || c == U'O' || c == U'g' || c == U'G'; }

bool is_ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Whether the chunk would be cut out as an address: its full lowercase form holds "://",
// "www." or "@". No lowercase mapping produces ":", "/", ".", "@" or "w" from anything but
// those characters and "W", so the test runs on the chunk itself with "W" folded.
bool looks_like_address(const char32_t* first, const char32_t* last) {
    for (const char32_t* p = first; p != last; ++p) {
        if (*p == U'@') return true;
        const std::size_t left = static_cast<std::size_t>(last - p);
        if (*p == U':' && left >= 3 && p[1] == U'/' && p[2] == U'/') return true;
        if ((*p == U'w' || *p == U'W') && left >= 4 && (p[1] == U'w' || p[1] == U'W') &&
            (p[2] == U'w' || p[2] == U'W') && p[3] == U'.')
            return true;
    }
    return false;
}

}  // namespace

// --- character classes

bool is_whitespace(char32_t c) {
    // The control characters U+001C to U+001F are not whitespace here, nor is the zero-width space
    // U+200B.
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Combining marks U+0300 to U+036F count as letters, so an accent stored as its own character does
// not split a word. Below U+00AA, only ASCII letters qualify, which spares the ICU lookup.
bool is_letter(char32_t c) {
    if (c < 0xAA) return is_ascii_alpha(c);
    if (c >= 0x0300 && c <= 0x036F) return true;
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
    if (c < 0xB2) return c >= U'0' && c <= U'9';
    const std::int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_lowercase(char32_t c) {
    if (c < 0xAA) return c >= U'a' && c <= U'z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0;
}

bool is_apostrophe_variant(char32_t c) {
    return c == 0x27 || c == 0x60 || c == 0x02BB || c == 0x02BC || c == 0x2018 || c == 0x2019;
}

// A joiner belongs to a word only between two letters; the tokenizer checks both sides.
bool is_joiner(char32_t c) { return is_apostrophe_variant(c) || c == 0x2D || c == 0x2010; }

// --- apostrophes

void normalize(Apostrophes rule, std::u32string& chars) {
    if (rule == Apostrophes::Plain || chars.empty()) return;
    // Decisions read the original, so one replacement never sways the next.
    const std::u32string copy = chars;
    const std::size_t n = copy.size();
    // Starts at 1 because each decision needs a character before the apostrophe; one that opens
    // the text stays as written.
    for (std::size_t i = 1; i < n; ++i) {
        if (!is_apostrophe_variant(copy[i])) continue;
        const char32_t prev = copy[i - 1];
        const bool next_letter = i + 1 < n && is_letter(copy[i + 1]);
        const bool before_letter_or_start = i < 2 || is_letter(copy[i - 2]);
        // The sign after o or g also counts at a word's end: in "tog'" nothing follows, but the
        // "o" before the "g" is a letter, so it becomes U+02BB. In "ma'no" the sign follows "a"
        // and precedes a letter, so it becomes U+02BC. A closing quote after another letter, as in
        // "kitob'", is left alone.
        if (is_og(prev) && (next_letter || before_letter_or_start)) {
            chars[i] = kTurnedComma;
        } else if (is_letter(prev) && next_letter) {
            chars[i] = kModifierApostrophe;
        }
    }
}

// --- tokenizer

std::vector<Token> tokens(std::string_view text, Apostrophes rule) { return tokens(code_points(text), rule); }

std::vector<Token> tokens(std::u32string chars, Apostrophes rule) {
    // Normalising comes first because U+02BB and U+02BC are letters to is_letter: the final sign
    // of "tog'" then stays in the word, where a plain apostrophe would be cut off. The length is
    // unchanged, so indices still fit the caller's text.
    normalize(rule, chars);
    std::vector<Token> out;
    const char32_t* base = chars.data();
    const std::size_t n = chars.size();
    std::size_t cs = 0;
    while (cs < n) {
        if (is_whitespace(chars[cs])) {
            ++cs;
            continue;
        }
        std::size_t ce = cs;
        while (ce < n && !is_whitespace(chars[ce])) ++ce;
        if (!looks_like_address(base + cs, base + ce)) {
            std::size_t i = cs;
            while (i < ce) {
                if (!is_letter(chars[i])) {
                    ++i;
                    continue;
                }
                const std::size_t start = i;
                std::size_t j = i + 1;
                // Takes a joiner only together with the letter after it, so "well-known" is one
                // word while "rock--roll" gives two, and a word never ends in a bare joiner.
                for (;;) {
                    if (j < ce && is_letter(chars[j])) {
                        ++j;
                    } else if (j + 1 < ce && is_joiner(chars[j]) && is_letter(chars[j + 1])) {
                        j += 2;
                    } else {
                        break;
                    }
                }
                // Moves on before the filters below, whose `continue` would otherwise scan the
                // same word forever.
                i = j;
                const std::size_t len = j - start;
                if (len < 2) continue;
                // Short runs without a lowercase letter are taken for abbreviations: "NATO" is
                // skipped, "GERMANY" with seven characters is looked up.
                if (len <= 5) {
                    bool lower = false;
                    for (std::size_t k = start; k < j && !lower; ++k) lower = is_lowercase(chars[k]);
                    if (!lower) continue;
                }
                // A word touching a digit or underscore is part of an identifier or number, so the
                // "rd" of "3rd" is skipped. The bounds keep both look-backs inside the chunk.
                if (start > cs) {
                    const char32_t p = chars[start - 1];
                    if (is_numeric(p) || p == U'_') continue;
                    if (p == U'.' && start - 1 > cs && is_letter(chars[start - 2])) continue;
                }
                if (j < ce) {
                    const char32_t f = chars[j];
                    if (is_numeric(f) || f == U'_') continue;
                    // A dot counts only with a letter on its far side: both halves of "notes.txt"
                    // are skipped, while "end." at the close of a sentence is kept.
                    if (f == U'.' && j + 1 < ce && is_letter(chars[j + 1])) continue;
                }
                out.push_back(Token{std::u32string(chars, start, len), start, j});
            }
        }
        cs = ce;
    }
    return out;
}

// --- user words

bool valid_word(std::u32string_view word) {
    if (word.empty()) return false;
    for (char32_t c : word)
        if (c == U'/' || is_whitespace(c)) return false;
    return true;
}

bool valid_word(std::string_view utf8) { return valid_word(code_points(utf8)); }

// --- dictionary text

std::string decode(std::string_view bytes, std::string_view encoding) {
    // An unknown encoding name falls back to UTF-8 instead of failing.
    const std::string_view name = document::encoding::canonical(encoding).value_or("UTF-8");
    auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (name == "UTF-8" && starts("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    } else if (name == "UTF-16LE" && starts("\xFF\xFE")) {
        bytes.remove_prefix(2);
    } else if (name == "UTF-16BE" && starts("\xFE\xFF")) {
        bytes.remove_prefix(2);
    }
    std::string text = document::encoding::decode(bytes, name);
    std::string out;
    out.reserve(text.size());
    // Runs after decoding because in UTF-16 the two line-break characters are not adjacent single
    // bytes. A CR without an LF right after it is kept.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

std::u32string to_u32(std::string_view utf8) { return code_points(utf8); }

std::string to_utf8(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) append_utf8(out, c);
    return out;
}

}  // namespace ovisto::spell
