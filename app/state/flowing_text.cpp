/*
 * Rebuilds paragraphs from laid-out text in a single pass over its lines. Each non-blank line is
 * compared with the one written before it: the last character of the one and the first of the
 * other decide whether they are glued, joined by a space or kept on separate lines. Breaks are
 * only remembered in `blank` and written ahead of the next text, so none appears at the start or
 * end of the result.
 */
#include "app/state/flowing_text.hpp"

#include <vector>

#include <utf8proc.h>

namespace ovisto::desktop {

namespace {

// The first and the last code point of a non-empty UTF-8 text (invalid bytes count as none).
utf8proc_int32_t first_code(std::string_view s) {
    utf8proc_int32_t c = -1;
    utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), utf8proc_ssize_t(s.size()), &c);
    return c;
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte of the last character;
// `start` receives its offset and is left alone when there is none.
utf8proc_int32_t last_code(std::string_view s, std::size_t* start = nullptr) {
    std::size_t at = s.size();
    while (at > 0 && (static_cast<unsigned char>(s[at - 1]) & 0xC0) == 0x80) --at;
    if (at == 0) return -1;
    --at;
    if (start) *start = at;
    return first_code(s.substr(at));
}

bool small_letter(utf8proc_int32_t c) { return c >= 0 && utf8proc_category(c) == UTF8PROC_CATEGORY_LL; }
bool letter(utf8proc_int32_t c) {
    if (c < 0) return false;
    const auto cat = utf8proc_category(c);
    return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT ||
           cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_LO;
}
bool sentence_end(utf8proc_int32_t c) {
    return c == '.' || c == '!' || c == '?' || c == ':' || c == ';' || c == 0x2026;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string_view left_trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

}  // namespace

std::string flowing_text(std::string_view text) {
    std::string out;
    std::string_view previous;  // the last line written, trimmed
    bool blank = false;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find_first_of("\n\f", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmed(text.substr(at, end - at));
        const bool page_break = end < text.size() && text[end] == '\f';
        at = end + 1;
        if (left_trimmed(line).empty()) {
            blank = blank || !out.empty();
        } else if (out.empty()) {
            out = line;
            previous = line;
        } else {
            const std::string_view next = left_trimmed(line);
            std::size_t last_at = 0;
            const utf8proc_int32_t last = last_code(previous, &last_at);
            const utf8proc_int32_t first = first_code(next);
            // The character before the hyphen must be a letter, so "1990-" followed by "and"
            // becomes "1990- and" with its dash kept, and a lone "-" is no hyphenation.
            const bool hyphen = (last == '-' || last == 0x00AD) && last_at > 0 &&
                                letter(last_code(previous.substr(0, last_at)));
            if (blank) {
                out += "\n\n";
                out += line;
            } else if (hyphen && small_letter(first)) {
                // `out` still ends with the text of `previous`, so cutting the hyphen's own bytes
                // (one for "-", two for U+00AD) is enough: "exam-" and "ple" give "example".
                out.resize(out.size() - (previous.size() - last_at));
                out += next;
            } else if (!sentence_end(last) && small_letter(first)) {
                out += ' ';
                out += next;
            } else {
                out += '\n';
                out += line;
            }
            previous = line;
            blank = false;
        }
        // Set after the line is written, because the form feed comes behind it; the break then
        // takes precedence over joining the next line.
        if (page_break && !out.empty()) blank = true;
        if (end == text.size()) break;
    }
    return out;
}

}  // namespace ovisto::desktop
