/*
 * Tests the UTF-8 helpers and RunText, the string that carries its own character count. The fast
 * count is held against count_scalar on random, malformed and very long input, and RunText's
 * stored count is held against the same scalar recount after every random change. The random
 * generators have fixed seeds, so a failing round can be repeated. Byte offsets and character
 * counts are different units throughout, and byte_offset converts from the second to the first.
 */
#include "core/document/chars.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/document/run_text.hpp"

namespace ovisto::document {
namespace {

// The vector loop and its scalar twin must agree on every length and alignment,
// malformed bytes included.
TEST(Chars, CountMatchesScalarTwin) {
    std::mt19937 rng(3);
    const std::string pieces[] = {"a", "é", "€", "😀", "\x80", "\xC3", "\xFF", " "};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        int n = static_cast<int>(rng() % 80);
        for (int i = 0; i < n; ++i) text += pieces[rng() % 8];
        // The cut may fall inside a character or at the very end, which tests odd start addresses,
        // stray continuation bytes and the empty view.
        std::size_t skip = text.empty() ? 0 : rng() % (text.size() + 1);
        std::string_view view = std::string_view(text).substr(skip);
        ASSERT_EQ(chars::count(view), chars::count_scalar(view)) << round;
    }
    EXPECT_EQ(chars::count("oʻzbekcha matn — Ўзбек"), 22u);
}

// Long texts, where the vector loop counts in byte lanes that must be summed before 256
// blocks of 16 bytes overflow them: lengths about the 255 blocks a sum covers and several
// times that, of characters that start with every byte of a block and of none.
TEST(Chars, CountMatchesScalarTwinOverLongTexts) {
    // A lane grows by at most 1 per block and a byte holds at most 255, so one sum covers 255 * 16
    // = 4080 bytes.
    const std::size_t kSum = 255 * 16;
    struct Case {
        const char* what;
        std::string unit;
    };
    const Case cases[] = {{"ASCII", "a"}, {"two bytes", "\xD0\x8E"}, {"four bytes", "\xF0\x9F\x98\x80"},
                          {"continuation bytes alone", "\x80"}, {"mixed", "a\xC3\xA9\xE2\x82\xAC"}};
    for (const Case& c : cases) {
        for (std::size_t length : {kSum - 1, kSum, kSum + 1, kSum + 16, 2 * kSum, 3 * kSum + 17, std::size_t{300 * 1000}}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(length) + " bytes");
            std::string text;
            while (text.size() < length) text += c.unit;
            // The cut can split the last unit: 4079 bytes of a two-byte character end in a lone
            // lead byte, and both counts must still agree.
            text.resize(length);
            EXPECT_EQ(chars::count(text), chars::count_scalar(text));
            EXPECT_EQ(chars::count(std::string_view(text).substr(1)), chars::count_scalar(std::string_view(text).substr(1)));
        }
    }
}

TEST(Chars, DecodeAndOffsets) {
    std::string text = "aé€😀";
    std::size_t len = 0;
    // The characters of text start at bytes 0, 1, 3 and 6, and it is 10 bytes long. The second
    // argument of decode is such a byte position, while byte_offset takes a character index.
    EXPECT_EQ(chars::decode(text, 1, &len), U'é');
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(chars::decode(text, 6, &len), U'😀');
    EXPECT_EQ(len, 4u);
    // A malformed sequence gives the replacement character with a length of 1, so a decoding loop
    // moves on by one byte and cannot stall.
    EXPECT_EQ(chars::decode("\xE2\x82", 0, &len), 0xFFFDu);  // cut short
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(chars::decode("\xED\xA0\x80", 0, &len), 0xFFFDu);  // a surrogate
    EXPECT_EQ(chars::byte_offset(text, 2), 3u);
    // An index past the last character is clamped to the end of the text.
    EXPECT_EQ(chars::byte_offset(text, 9), text.size());
    std::string out;
    for (char32_t c : chars::to_u32(text)) chars::append_utf8(out, c);
    EXPECT_EQ(out, text);
}

TEST(Chars, Classes) {
    for (char32_t c :
         {U'a', U'Z', U'7', U'ў', U'Ж', U'é', U'ß', U'٣', U'½', U'Ⅻ', U'中', U'\u0915', U'\u093F'})
        EXPECT_TRUE(chars::is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
    for (char32_t c : {U'-', U' ', U'.', U'\u2014', U'\u0301', U'\uFFFC'})
        EXPECT_FALSE(chars::is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
    // Apostrophe-like marks count as parts of a word, among them U+02BB, the letter mark in
    // oʻzbekcha.
    for (char32_t c : {U'\'', U'_', U'\u02BB', U'\u02BC', U'\u2019'}) EXPECT_TRUE(chars::is_word_char(c));
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                       U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
        EXPECT_TRUE(chars::is_white_space(c)) << static_cast<std::uint32_t>(c);
    for (char32_t c : {U'\u200B', U'\uFEFF', U'a', U'\u180E'}) EXPECT_FALSE(chars::is_white_space(c));
}

// Every change keeps the character count equal to a recount.
TEST(RunText, CountStaysRight) {
    std::mt19937 rng(5);
    const std::string pieces[] = {"a", "é", "€", "😀", "xy", ""};
    RunText text;
    for (int round = 0; round < 3000; ++round) {
        const std::string& piece = pieces[rng() % 6];
        switch (rng() % 8) {
            case 0:
                text = piece;
                break;
            case 1:
                text += piece;
                break;
            case 2:
                // Taking the index modulo char_len() + 1 allows the position after the last
                // character, so inserting at the end is covered, and so is any position in an
                // empty text.
                text.insert(chars::byte_offset(text, rng() % (text.char_len() + 1)), piece);
                break;
            case 3:
                text.truncate(chars::byte_offset(text, rng() % (text.char_len() + 1)));
                break;
            case 4:
                text += RunText(piece);
                break;
            case 5:
                // For "é" this appends the lone lead byte C3, so the text soon holds malformed
                // UTF-8 and the count has to stay right for that too.
                text += piece.empty() ? 'q' : piece[0];
                break;
            case 6: {
                // Moving the string out must also reset the count, or the assignment below would
                // start from a stale one.
                std::string out = text.release();
                EXPECT_EQ(text.char_len(), 0u);
                text = out + piece;
                break;
            }
            default:
                text = std::string_view(piece);
                break;
        }
        ASSERT_EQ(text.char_len(), chars::count_scalar(text.str())) << round;
    }
    RunText copy = text;
    EXPECT_EQ(copy.char_len(), text.char_len());
    EXPECT_EQ(copy, text);
    EXPECT_EQ(RunText("ab"), "ab");
}

// The ways readers and writers use a run's text as a string.
TEST(RunText, ReadsLikeAString) {
    RunText text = std::string("héllo");
    std::string copy = text;
    std::string_view view = text;
    std::string joined = "<";
    joined += text;
    joined.append(text);
    EXPECT_EQ(copy, "héllo");
    // The size, find and substr work in bytes, and é takes two: 6 bytes against 5 characters, with
    // the first l at byte 3.
    EXPECT_EQ(view.size(), 6u);
    EXPECT_EQ(joined, "<héllohéllo");
    EXPECT_EQ(text.find("l"), 3u);
    EXPECT_TRUE(text.starts_with("hé"));
    EXPECT_EQ(text.substr(3), "llo");
    EXPECT_EQ(text.char_len(), 5u);
    EXPECT_EQ(text, copy);
    EXPECT_NE(text, RunText("x"));
}

}  // namespace
}  // namespace ovisto::document
