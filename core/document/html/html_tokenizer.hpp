// The lexical layer of HTML: a forgiving tokenizer (text, start tags, end tags), character
// references, and the escaping of document text into HTML text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ovisto::document::html {

// A start tag: names ASCII-lowercased, values with their character references decoded.
struct Tag {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;  // source order, duplicates kept
    std::string_view source;  // from "<" through ">" (or the end of the input)

    // The first attribute of that (lowercase) name.
    std::optional<std::string_view> attr(std::string_view name) const;
};

struct TextToken {
    std::string_view text;  // exactly as written; references are not decoded
};
struct EndTag {
    std::string name;
};
using HtmlToken = std::variant<TextToken, Tag, EndTag>;

// Cuts HTML into tokens without building a tree; never fails. Comments, declarations and
// processing instructions yield nothing; the content of "style", "script", "textarea"
// and "template" is skipped up to its end tag. Tokens refer into the input.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view input) : input_(input) {}
    std::optional<HtmlToken> next();

private:
    std::string_view input_;
    std::size_t pos_ = 0;
    std::string pending_raw_;  // the raw-text element whose content comes next
};

// Which rules a character reference follows: HTML text, an HTML attribute value (a legacy
// name without ";" before "=" or a letter stays as written), or CommonMark (";" required,
// at most 7 decimal or 6 hex digits).
enum class RefRules { Text, Attribute, CommonMark };

struct CharRef {
    std::string text;    // UTF-8: one code point, two for a few names
    std::size_t length;  // the bytes taken, "&" and any ";" included
    bool operator==(const CharRef&) const = default;
};

// One character reference at the start of `text` ("&" first). None when it is none: the
// text stays as written. Numeric references read as HTML reads them: NUL, surrogates and
// values past U+10FFFF give U+FFFD, and in HTML 0x80-0x9F the windows-1252 characters.
std::optional<CharRef> decode_entity(std::string_view text, RefRules rules = RefRules::Text);
// `raw` with every character reference in it decoded; an "&" that starts none stays as written.
// What a text token and an attribute value read as.
std::string decode_text(std::string_view raw, RefRules rules = RefRules::Text);

// Appends the HTML form of `chars[index]`; the neighbours decide whether a space must be
// written as "&#32;" so that it survives white-space collapsing.
void escape_char(std::string& out, std::u32string_view chars, std::size_t index);
std::string escape_plain(std::string_view text);

}  // namespace ovisto::document::html
