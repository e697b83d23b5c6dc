// Cutting a text into chunks for a translation engine, and whitespace kept as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ovisto::translate {

// One piece of an input text, borrowed from it.
struct Segment {
    enum class Kind : std::uint8_t {
        Translate,  // sent to the engine: never empty, never starts or ends with whitespace
        Keep,       // whitespace copied to the output unchanged
    };
    Kind kind = Kind::Translate;
    std::string_view text;

    static Segment translate(std::string_view text) { return {Kind::Translate, text}; }
    static Segment keep(std::string_view text) { return {Kind::Keep, text}; }
    bool operator==(const Segment& other) const { return kind == other.kind && text == other.text; }
};

// Characters (Unicode scalar values) of a UTF-8 text, never bytes.
std::size_t char_len(std::string_view text);

// Byte length of the white-space character (Unicode White_Space) at text[pos], or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos);

// Cuts `text` into pieces of at most max(chunk_chars, 1) characters, packing paragraphs
// together and splitting long ones at sentence ends, else between words, else anywhere.
// The pieces, concatenated in order, are always exactly `text`.
std::vector<Segment> segment_text(std::string_view text, std::size_t chunk_chars);

}  // namespace ovisto::translate
