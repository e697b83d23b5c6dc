/*
 * Converts between the text the model holds and the bytes of XML parts, in both directions and
 * without shared state. On reading, `raw_text` repairs the encoding, normalises line ends and
 * resolves references and CDATA sections, and `decode` then turns the `_xHHHH_` escapes into
 * characters. On writing, `content` does the reverse in one pass, while `attribute` and `entities`
 * serve places where those escapes are not used. Separate helpers clean up plain text and convert
 * UTF-16 or UTF-32 input to UTF-8.
 */
#include "core/workbook/xmltext.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "core/base/utf8.hpp"

namespace ovisto::workbook::xmltext {

namespace {

// U+FFFD in UTF-8, written where input cannot be represented.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";


bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that passed `is_hex` or a decimal digit. Anything else falls through to the
// last line and gives a meaningless number.
unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// The characters XML 1.0 allows in a document. Surrogates, most control characters, U+FFFE and
// U+FFFF are left out, and even a numeric reference may not name them.
bool xml_char(char32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The text of one reference's inside ("amp", "#65", "#x41"); none when unknown or invalid.
std::optional<std::string> reference(std::string_view inside) {
    if (inside == "amp") return "&";
    if (inside == "lt") return "<";
    if (inside == "gt") return ">";
    if (inside == "apos") return "'";
    if (inside == "quot") return "\"";
    if (inside.size() < 2 || inside[0] != '#') return std::nullopt;
    // Only a lower-case x marks hexadecimal, as XML requires. "#X41" is taken as decimal and fails
    // at the X.
    const bool hex = inside[1] == 'x';
    std::string_view digits = inside.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    char32_t cp = 0;
    for (char c : digits) {
        if (hex ? !is_hex(c) : !(c >= '0' && c <= '9')) return std::nullopt;
        cp = cp * (hex ? 16 : 10) + hex_value(c);
        // Checked after each digit, so the number cannot overflow however long the reference is.
        // For "#x41" the value goes from 4 to 4 * 16 + 1 = 65, the letter A.
        if (cp > 0x10FFFF) return std::nullopt;
    }
    if (!xml_char(cp)) return std::nullopt;
    std::string out;
    append_utf8(out, cp);
    return out;
}

// White space in the Unicode sense, wider than the four characters XML itself counts, so a
// no-break space at the end of a text is noticed too.
bool white_space(char32_t cp) {
    return (cp >= 0x9 && cp <= 0xD) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

// All or nothing: one unterminated, unknown or invalid reference returns the whole input
// unchanged, including references before it that were fine. A stray ampersand followed by a
// semicolon later on has the same effect, because everything between them is taken as the
// reference's name.
std::string unescaped(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        std::size_t semi = text.find(';', amp + 1);
        if (semi == std::string_view::npos) return std::string(text);
        auto r = reference(text.substr(amp + 1, semi - amp - 1));
        if (!r) return std::string(text);
        out += *r;
        i = semi + 1;
    }
    return out;
}

std::string raw_text(std::string_view bytes) {
    // Most content (numbers, formulas, plain words) needs nothing done: one copy.
    if (bytes.find_first_of("&<\r") == std::string_view::npos && is_valid_utf8(bytes)) return std::string(bytes);
    // Repaired before anything else, since the later steps assume valid UTF-8.
    std::string text = is_valid_utf8(bytes) ? std::string(bytes) : lossy_utf8(bytes);
    // A parser hands over every literal line end as one LF (only a reference makes a CR), so
    // content sliced from the bytes is normalised the same way.
    if (text.find('\r') != std::string::npos) {
        std::string lf;
        lf.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\r') {
                lf.push_back(text[i]);
            } else {
                lf.push_back('\n');
                // A CR LF pair gives one LF, and so does a CR alone. This has to precede the
                // resolving of references, or a CR written as a reference would be lost too.
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            }
        }
        text = std::move(lf);
    }
    std::string_view rest = text;
    std::string out;
    out.reserve(rest.size());
    // Text outside CDATA sections is unescaped and text inside is copied literally, so an
    // ampersand reference within a section stays as typed. Each stretch is unescaped on its own,
    // which keeps a bad reference from affecting the others.
    for (;;) {
        std::size_t open = rest.find("<![CDATA[");
        if (open == std::string_view::npos) {
            out += unescaped(rest);
            return out;
        }
        out += unescaped(rest.substr(0, open));
        rest.remove_prefix(open + 9);
        std::size_t close = rest.find("]]>");
        // A section without an end runs to the end of the text.
        if (close == std::string_view::npos) {
            out.append(rest);
            return out;
        }
        out.append(rest.substr(0, close));
        rest.remove_prefix(close + 3);
    }
}

// Recognises `_x`, four hex digits and `_` at `pos` and gives the code: `_x0041_` yields 0x41.
// Surrogate codes are refused, as they are not characters by themselves.
std::optional<char32_t> escape_at(std::string_view text, std::size_t pos) {
    // `pos` is compared first, because the subtraction would wrap around for a position past the
    // end.
    if (pos > text.size() || text.size() - pos < 7) return std::nullopt;
    if (text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') return std::nullopt;
    char32_t cp = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        if (!is_hex(text[pos + k])) return std::nullopt;
        cp = cp * 16 + hex_value(text[pos + k]);
    }
    // The seven bytes are ASCII, so they lie on character boundaries when `pos` does: the
    // byte before an ASCII byte never continues a sequence into it.
    if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;
    return cp;
}

// Resolved characters are not scanned again. In `_x005F_x0041_` the first seven characters give an
// underscore and the rest is copied, so the result is the literal text `_x0041_`, just what
// `content` was given when it wrote the longer form.
std::string decode(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '_') {
            if (auto cp = escape_at(text, i)) {
                append_utf8(out, *cp);
                i += 7;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// Works byte by byte, which suits UTF-8 because the bytes of a multi-byte character never equal
// these three. Control characters and invalid bytes pass through unchanged.
std::string entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Writes element text so that `raw_text` followed by `decode` gives valid text back.
std::string content(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t len = utf8_sequence_at(text, i, cp);
        // A length of zero marks an invalid sequence. One byte is replaced and skipped, so the
        // loop still advances and picks up at the next valid character.
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        switch (cp) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '_':
                // A literal escape-shaped text keeps its meaning through `decode`.
                out += escape_at(text, i) ? "_x005F_" : "_";
                break;
            default:
                // Characters XML cannot carry are written as escapes. A CR is among them, as
                // `_x000D_`, because an XML reader would turn a literal one into LF.
                if ((cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0xFFFE || cp == 0xFFFF) {
                    out += fmt::format("_x{:04X}_", static_cast<unsigned>(cp));
                } else {
                    out.append(text.substr(i, len));
                }
        }
        i += len;
    }
    return out;
}

// Both kinds of quote are escaped, so the result fits either. Forbidden characters become U+FFFD
// here, not `_xHHHH_` escapes, and a text shaped like an escape is left alone.
std::string attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t len = utf8_sequence_at(text, i, cp);
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        switch (cp) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (!xml_char(cp)) {
                    out += kReplacement;
                } else {
                    out.append(text.substr(i, len));
                }
        }
        i += len;
    }
    return out;
}

// Only the two ends matter: spaces inside a text do not count. The test works on code points
// because several of these spaces take more than one byte.
bool needs_preserve(std::string_view text) {
    if (text.empty()) return false;
    std::u32string cps = code_points(text);
    return white_space(cps.front()) || white_space(cps.back());
}

std::string sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The loop below relies on valid input: an invalid sequence would have length zero and `i`
    // would stop advancing.
    std::string valid = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
    std::string_view s = valid;
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        std::size_t len = utf8_sequence_at(s, i, cp);
        if (cp == '\r') {
            out.push_back('\n');
            i += (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        // Drops control characters, including DEL and the range up to U+009F, but keeps tab and
        // LF. CR was handled above.
        const bool drop = (cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7F && cp <= 0x9F);
        if (!drop) out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

// Reads `unit` bytes per code unit, 2 for UTF-16 and 4 for UTF-32, in the given byte order. Broken
// input gives U+FFFD and does not fail.
std::string from_wide(std::string_view bytes, std::size_t unit, bool big_endian) {
    auto at = [&](std::size_t i) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < unit; ++k) {
            // Takes the most significant byte first in either order: for the little-endian bytes
            // 41 00 it reads 00, then 41, giving 0x41.
            const auto b = static_cast<unsigned char>(bytes[i + (big_endian ? k : unit - 1 - k)]);
            v = (v << 8) | b;
        }
        return v;
    };
    std::size_t i = 0;
    const std::uint32_t mark = 0xFEFF;
    // A byte order mark is skipped only at the very start and only if it reads correctly in the
    // given order.
    if (bytes.size() >= unit && at(0) == mark) i = unit;
    std::string out;
    out.reserve(bytes.size() / unit);
    for (; i + unit <= bytes.size(); i += unit) {
        std::uint32_t cp = at(i);
        if (unit == 2 && cp >= 0xD800 && cp <= 0xDBFF) {
            // Zero stands in when the input ends after the first half. It is no low surrogate, so
            // the lone half becomes U+FFFD.
            const std::uint32_t low = i + 2 * unit <= bytes.size() ? at(i + unit) : 0;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D with DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step
                // skips the second half. For an unpaired half it is not taken, and the next unit
                // is decoded by itself.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += unit;
            } else {
                cp = 0xFFFD;
            }
        } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            cp = 0xFFFD;
        }
        append_utf8(out, static_cast<char32_t>(cp));
    }
    // Leftover bytes too few for a whole unit give one replacement character.
    if (i < bytes.size()) append_utf8(out, U'\uFFFD');
    return out;
}

// Recognises UTF-16 by its byte order mark or, without one, by the opening `<?` in two-byte units,
// and gives the part as UTF-8. None means the bytes are not recognised as UTF-16.
std::optional<std::string> utf16_part(std::string_view bytes) {
    bool big_endian = false;
    // The UTF-32 little-endian mark begins with the same two bytes, so it is ruled out by the two
    // zeros that follow. The length is given explicitly because a plain literal would end at the
    // first zero.
    if (bytes.starts_with("\xFF\xFE") && !bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
        big_endian = false;
    } else if (bytes.starts_with("\xFE\xFF")) {
        big_endian = true;
    } else if (bytes.starts_with(std::string_view("<\0?\0", 4))) {
        big_endian = false;
    } else if (bytes.starts_with(std::string_view("\0<\0?", 4))) {
        big_endian = true;
    } else {
        return std::nullopt;
    }
    std::string text = from_wide(bytes, 2, big_endian);
    // The declaration names the encoding the bytes are now in.
    if (text.starts_with("<?xml")) {
        const std::size_t end = text.find("?>");
        const std::size_t name = text.find("encoding", 0);
        // The name must lie before the end of the declaration, so that the same word further down
        // in the document is not touched.
        if (end != std::string::npos && name != std::string::npos && name < end) {
            const std::size_t open = text.find_first_of("\"'", name);
            if (open != std::string::npos && open < end) {
                // Searches for the same quote character that opened the value, as XML allows
                // either kind, and only the value between them is replaced.
                const std::size_t close = text.find(text[open], open + 1);
                if (close != std::string::npos && close < end) text.replace(open + 1, close - open - 1, "UTF-8");
            }
        }
    }
    return text;
}

}  // namespace ovisto::workbook::xmltext
