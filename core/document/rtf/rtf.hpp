// core/document/rtf: RTF over the document model: lexer, parser, content flow and writer.
// RTF over the document model: the lexer and the pieces of the reader that the tests reach
// directly. `parse`, `read_rtfd` and `write` are declared in formats.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/document/formats.hpp"

namespace ovisto::document::rtf {

enum class TokenKind : std::uint8_t { Word, Open, Close, ControlSymbol, Hex, Binary, Text };

// One token of the input; `name` and `data` refer into it.
struct RtfToken {
    TokenKind kind = TokenKind::Text;
    std::string_view name;             // Word: 1 to 32 ASCII letters
    std::optional<std::int32_t> param;  // Word: clamped to the 32-bit range
    std::size_t offset = 0;            // Open: of "{"; Close: just after "}"
    char byte = 0;                     // ControlSymbol, Hex
    std::string_view data;             // Text, Binary
};

// Longest control word; a longer run of letters goes on as text.
inline constexpr std::size_t kMaxWordLetters = 32;

class Lexer {
public:
    Lexer(std::string_view input, std::size_t position = 0) : input_(input), pos_(position) {}
    std::optional<RtfToken> next();
    std::size_t position() const { return pos_; }

private:
    std::string_view input_;
    std::size_t pos_ = 0;
};

// The encoding of a Windows code page number, none for one we do not read.
std::optional<std::string_view> codepage_encoding(std::int32_t codepage);
// The code page of a font charset ("fcharset"), none for one that keeps the document's.
std::optional<std::int32_t> charset_codepage(std::int32_t charset);

// The fields of an RTF date-time number.
struct DateTime {
    int minute = 0, hour = 0, day = 0, month = 0, year = 0;
    bool operator==(const DateTime&) const = default;
};
DateTime decode_dttm(std::int64_t value);

// Whether image bytes declare at most the pixels any reader here takes on (PNG sizes are read
// from the header itself, since the decoder's own check refuses large ones without a size).
// Bytes that are no image we can measure pass: nothing here decodes them.
bool within_pixel_cap(std::string_view data);

}  // namespace ovisto::document::rtf
