// Inline formatting tags in segment text: <n> ... </n> around a differently formatted
// stretch, <xn/> for an inline object. The program writes only that form; the reader also
// accepts what translation engines make of it (spaces inside, an upper-case X, no slash on
// a placeholder, leading zeros). Anything else that looks like a tag stays text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovisto::doc_translate::tags {

struct Tag {
    enum class Kind : std::uint32_t { Open, Close, Placeholder };
    Kind kind = Kind::Open;
    std::uint32_t number = 0;

    static Tag open(std::uint32_t n) { return {Kind::Open, n}; }
    static Tag close(std::uint32_t n) { return {Kind::Close, n}; }
    static Tag placeholder(std::uint32_t n) { return {Kind::Placeholder, n}; }
    // "<3>", "</3>", "<x4/>".
    std::string display() const;
    void display_into(std::string& out) const;
    bool operator==(const Tag&) const = default;
};

// A stretch of text (a slice of the tokenized input, never empty) or a tag.
struct Token {
    bool is_tag = false;
    std::string_view text;
    Tag tag;

    bool operator==(const Token&) const = default;
};

// A reading position inside one text, always on a character boundary.
struct Cursor {
    std::string_view text;
    std::size_t pos = 0;

    // Moves past the character at the cursor when it is `a` or `b`.
    bool eat(char a, char b = '\0');
    // The longest run of ASCII digits as a 32-bit number; none without digits or above 2^32-1.
    std::optional<std::uint32_t> number();
    void skip_white_space();
};

// The text cut into text and tag tokens; never fails.
std::vector<Token> tokenize(std::string_view text);

// The document's own "&", "<" and ">" in segment text: escaped as "&amp;", "&lt;", "&gt;" so
// that only our tags are markup there, and restored exactly (any other "&" stays as it is).
void escape_into(std::string_view text, std::string& out);
std::string unescape(std::string_view text);

}  // namespace ovisto::doc_translate::tags
