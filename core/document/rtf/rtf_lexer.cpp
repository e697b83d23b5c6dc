// RTF tokens, code pages and the packed date-time numbers of annotations.
#include <limits>

#include "core/document/text/encoding.hpp"
#include "core/document/rtf/rtf.hpp"

namespace ovisto::document::rtf {

namespace {

// The test is by ASCII range rather than by locale, so bytes from 0x80 up are not letters and end
// a control word.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The -1 is what ends the digit loop of the hex escape in next().
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Returns the token at pos_ and moves pos_ past it; nullopt means the input is used up. Bare line
// breaks are skipped, so text wrapped over two lines arrives as two Text tokens, which the parser
// joins again.
std::optional<RtfToken> Lexer::next() {
    const std::size_t n = input_.size();
    while (pos_ < n && (input_[pos_] == '\r' || input_[pos_] == '\n')) ++pos_;
    if (pos_ >= n) return std::nullopt;
    RtfToken t;
    const char c = input_[pos_];
    if (c == '{') {
        t.kind = TokenKind::Open;
        // An Open token carries the position of its brace and a Close token the position just
        // after its brace, so the two offsets bound the whole group as a half-open range.
        t.offset = pos_++;
        return t;
    }
    if (c == '}') {
        t.kind = TokenKind::Close;
        t.offset = ++pos_;
        return t;
    }
    if (c != '\\') {
        std::size_t end = pos_;
        while (end < n && input_[end] != '\\' && input_[end] != '{' && input_[end] != '}' && input_[end] != '\r' &&
               input_[end] != '\n')
            ++end;
        t.kind = TokenKind::Text;
        t.data = input_.substr(pos_, end - pos_);
        pos_ = end;
        return t;
    }
    // A lone backslash at the end of the input has nothing to escape and comes out as the symbol
    // for a literal backslash.
    if (pos_ + 1 >= n) {
        t.kind = TokenKind::ControlSymbol;
        t.byte = '\\';
        pos_ = n;
        return t;
    }
    const char d = input_[pos_ + 1];
    if (is_letter(d)) {
        std::size_t end = pos_ + 1;
        while (end < n && end - (pos_ + 1) < kMaxWordLetters && is_letter(input_[end])) ++end;
        t.kind = TokenKind::Word;
        t.name = input_.substr(pos_ + 1, end - pos_ - 1);
        std::size_t p = end;
        // The minus sign is consumed only when digits follow it. Otherwise p stays at the end of
        // the letters and the sign is read as text by the next call.
        const bool negative = p < n && input_[p] == '-';
        std::size_t digits = negative ? p + 1 : p;
        std::size_t q = digits;
        std::uint64_t value = 0;
        bool overflow = false;
        while (q < n && is_digit(input_[q])) {
            const std::uint64_t digit = static_cast<std::uint64_t>(input_[q] - '0');
            // This tests whether value * 10 + digit would still fit in 64 bits, before the
            // multiplication could wrap.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
            if (!overflow) value = value * 10 + digit;
            ++q;
        }
        if (q > digits && !overflow) {
            constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
            constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
            std::int64_t v = 0;
            // Numbers beyond 32 bits are clamped: 3000000000 becomes 2147483647. The magnitude
            // 2147483648 is still exact when negative, which is why the two signs have separate
            // limits.
            if (negative)
                v = value > static_cast<std::uint64_t>(-kMin) ? kMin : -static_cast<std::int64_t>(value);
            else
                v = value > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(value);
            t.param = static_cast<std::int32_t>(v);
            p = q;
        }
        // One space after a control word is its delimiter and belongs to the word; a second space
        // is text.
        if (p < n && input_[p] == ' ') ++p;
        pos_ = p;
        // The bytes after "\bin" are taken raw, since braces and backslashes among them are data.
        // A missing or negative length counts as 0, and a length past the end is cut to what is
        // left.
        if (t.name == "bin") {
            const std::size_t want = t.param && *t.param > 0 ? static_cast<std::size_t>(*t.param) : 0;
            const std::size_t take = std::min(want, n - pos_);
            t.kind = TokenKind::Binary;
            t.data = input_.substr(pos_, take);
            pos_ += take;
        }
        return t;
    }
    if (d == '\'') {
        std::size_t p = pos_ + 2;
        int value = 0, count = 0;
        // One digit is enough: "\'e9" gives the byte 0xE9, while "\'4g" gives 4 and leaves "g" as
        // text.
        while (count < 2 && p < n && hex_value(input_[p]) >= 0) {
            value = value * 16 + hex_value(input_[p]);
            ++p;
            ++count;
        }
        pos_ = p;
        if (count == 0) {
            t.kind = TokenKind::ControlSymbol;
            t.byte = '\'';
        } else {
            t.kind = TokenKind::Hex;
            t.byte = static_cast<char>(value);
        }
        return t;
    }
    // Unlike a control word, a symbol takes no parameter and swallows no space. A backslash before
    // CR LF yields the symbol CR; the LF is then skipped as a bare line break, so one paragraph
    // ends, not two.
    t.kind = TokenKind::ControlSymbol;
    t.byte = d;
    pos_ += 2;
    return t;
}

// A number that is not listed gives nullopt, and the callers then keep the encoding they already
// had.
std::optional<std::string_view> codepage_encoding(std::int32_t codepage) {
    const char* label = nullptr;
    switch (codepage) {
        case 866: label = "IBM866"; break;
        case 874: label = "windows-874"; break;
        case 1250: label = "windows-1250"; break;
        case 1251: label = "windows-1251"; break;
        case 1252: label = "windows-1252"; break;
        case 1253: label = "windows-1253"; break;
        case 1254: label = "windows-1254"; break;
        case 1255: label = "windows-1255"; break;
        case 1256: label = "windows-1256"; break;
        case 1257: label = "windows-1257"; break;
        case 1258: label = "windows-1258"; break;
        case 932: label = "Shift_JIS"; break;
        case 936: label = "GBK"; break;
        case 949: label = "EUC-KR"; break;
        case 950: label = "Big5"; break;
        case 10000: label = "macintosh"; break;
        case 10007: label = "x-mac-cyrillic"; break;
        case 20866: label = "KOI8-R"; break;
        case 21866: label = "KOI8-U"; break;
        case 28595: label = "ISO-8859-5"; break;
        case 65001: label = "UTF-8"; break;
        default: return std::nullopt;
    }
    return encoding::canonical(label);
}

// Maps a font's "\fcharset" number to a code page, which codepage_encoding then turns into a
// label. Charsets not listed, 0 among them, say nothing about the encoding.
std::optional<std::int32_t> charset_codepage(std::int32_t charset) {
    switch (charset) {
        case 2: return 1252;
        case 77: return 10000;
        case 128: return 932;
        case 129: return 949;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        default: return std::nullopt;
    }
}

// The fields are packed from the low bits up: 6 of minute, 5 of hour, 5 of day, 4 of month, 9 of
// years since 1900. For example 670 = (10 << 6) | 30 gives hour 10 and minute 30, with day and
// month 0. Bits above these 29 are ignored, so a negative number decodes by its low bits. Ranges
// are not checked here.
DateTime decode_dttm(std::int64_t value) {
    const auto v = static_cast<std::uint64_t>(value);
    DateTime d;
    d.minute = static_cast<int>(v & 0x3F);
    d.hour = static_cast<int>((v >> 6) & 0x1F);
    d.day = static_cast<int>((v >> 11) & 0x1F);
    d.month = static_cast<int>((v >> 16) & 0x0F);
    d.year = static_cast<int>((v >> 20) & 0x1FF) + 1900;
    return d;
}

}  // namespace ovisto::document::rtf
