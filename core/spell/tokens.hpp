// core/spell: spell checking over Hunspell dictionaries.
// The text rules of the speller: how a text is cut into the words it looks up, how the
// apostrophes of a dictionary's language are written, which strings may become user words,
// and how the bytes of a dictionary file become text. Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/recognition/model_manager.hpp"

namespace ovisto::spell {

// The apostrophe rule of a dictionary: `Plain` leaves text alone, `Uzbek` writes the
// Uzbek Latin letters oʻ and gʻ with U+02BB and the separating sign with U+02BC.
using models::Apostrophes;

// One candidate word. Indices count Unicode scalar values of the text passed in.
struct Token {
    std::u32string word;  // after apostrophe normalisation, in the text's letter case
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Token&) const = default;
};

// --- character classes
bool is_whitespace(char32_t c);
bool is_letter(char32_t c);
bool is_numeric(char32_t c);
bool is_lowercase(char32_t c);
bool is_joiner(char32_t c);
bool is_apostrophe_variant(char32_t c);

// Rewrites the apostrophe variants in place under the rule; the length never changes.
void normalize(Apostrophes rule, std::u32string& chars);

// The words the speller looks up, in text order (`text` is UTF-8; an invalid sequence
// counts as the U+FFFD characters lossy_utf8 makes of it).
std::vector<Token> tokens(std::string_view text, Apostrophes rule);
std::vector<Token> tokens(std::u32string chars, Apostrophes rule);

// Whether a string may be added as a user word: not empty, no "/" (Hunspell's flag
// separator) and no whitespace.
bool valid_word(std::u32string_view word);
bool valid_word(std::string_view utf8);

// A dictionary file's text: the given encoding's own byte-order mark dropped, decoded
// without sniffing (malformed sequences become U+FFFD), CR LF turned into LF.
std::string decode(std::string_view bytes, std::string_view encoding);

// UTF-8 to scalar values and back (invalid bytes become U+FFFD).
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view chars);

}  // namespace ovisto::spell
