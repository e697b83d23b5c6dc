// core/workbook: text in and out of workbook XML: element content as read, escaping for
// content and attributes, the _xHHHH_ escapes of SpreadsheetML text, the preserve test and
// the clean-up of typed text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovisto::workbook::xmltext {

// Raw element content as text: invalid UTF-8 replaced, references resolved outside CDATA
// sections, CDATA content taken literally.
std::string raw_text(std::string_view bytes);
// The five predefined entities and character references resolved; the text unchanged when
// any reference in it is unknown, unterminated or invalid.
std::string unescaped(std::string_view text);
// Escaped for element content: "&", "<", ">"; a "_" that would start an escape is written as
// "_x005F_"; CR and what XML 1.0 forbids (C0 controls but tab and LF, U+FFFE, U+FFFF) as
// _xHHHH_ so they come back through `decode`; invalid UTF-8 as U+FFFD.
std::string content(std::string_view text);
// Only "&", "<" and ">" escaped, every other byte as it is: formula text, which a cell's
// "f" element holds unchanged.
std::string entities(std::string_view text);
// Escaped for an attribute value in double quotes: & < > " '. Characters XML 1.0 forbids and
// invalid UTF-8 become U+FFFD, so the part stays well-formed.
std::string attribute(std::string_view text);
// The character of a _xHHHH_ escape starting at byte `pos`; none when there is none there.
std::optional<char32_t> escape_at(std::string_view text, std::size_t pos);
// _xHHHH_ escapes turned into their characters.
std::string decode(std::string_view text);
// Whether a t element holding the text needs xml:space="preserve".
bool needs_preserve(std::string_view text);
// UTF-16 or UTF-32 text (`unit` 2 or 4 bytes, a byte-order mark of its own left out) as
// UTF-8; what does not decode becomes U+FFFD.
std::string from_wide(std::string_view bytes, std::size_t unit, bool big_endian);
// A part written in UTF-16 (with a byte-order mark, or a declaration in UTF-16 without one)
// as UTF-8, its declaration then naming UTF-8; none for a part that is not.
std::optional<std::string> utf16_part(std::string_view bytes);

// Typed text as stored: CR LF and CR made LF, controls but tab and LF dropped, and U+007F
// to U+009F dropped.
std::string sanitize(std::string_view text);

}  // namespace ovisto::workbook::xmltext
