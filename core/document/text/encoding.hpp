// Text encodings by their WHATWG names: label lookup, decoding and encoding over the
// system's iconv, and the statistical guess of an unknown encoding. Where iconv's tables
// differ from the web's, ours follow the web: a byte that a Windows code page leaves
// undefined in 0x80..0x9F reads as the C1 control of the same value, and the label
// "iso-8859-1" (like "ascii" and "latin1") means windows-1252.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ovisto::document::encoding {

// The canonical name for a label (white space around it ignored, ASCII case ignored):
// "cp1251" and "Windows-1251" give "windows-1251". None for a label we do not know.
std::optional<std::string_view> canonical(std::string_view label);

// Whether each byte is one character (the Windows, ISO and KOI8 code pages).
bool is_single_byte(std::string_view encoding);

// Decodes to UTF-8; every malformed or unmappable sequence becomes U+FFFD. An unknown
// encoding decodes as UTF-8. Never fails.
std::string decode(std::string_view bytes, std::string_view encoding);

// UTF-16 in either byte order without replacement: none when a unit is an unpaired
// surrogate (one cut off by the end included) or the length is odd.
std::optional<std::string> decode_utf16_strict(std::string_view bytes, bool little_endian);

struct Encoded {
    std::string bytes;
    std::size_t unmappable = 0;           // characters written as "?"
    std::optional<char32_t> first_unmappable;
};
// Encodes UTF-8 text (invalid bytes read as U+FFFD); each character the encoding cannot
// hold is written as "?" and counted. UTF-8 and UTF-16 hold everything.
Encoded encode(std::string_view utf8, std::string_view encoding);

// The statistical guess of an encoding for bytes that are not UTF-8. Tests inject their
// own guess; the system one runs uchardet over the whole input.
class Detector {
public:
    virtual ~Detector() = default;
    // A canonical encoding name, or none when the detector has no answer we know.
    virtual std::optional<std::string> guess(std::string_view bytes) const = 0;
};
const Detector& system_detector();

}  // namespace ovisto::document::encoding
