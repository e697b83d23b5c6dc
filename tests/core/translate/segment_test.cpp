/*
 * Checks the splitter that cuts a text into pieces to translate and white space to keep, under a
 * limit counted in characters. A table fixes the exact cuts for chosen inputs, and a property test
 * feeds random texts through many limits to check the rules that hold whatever the cuts are:
 * joining the pieces gives the input back, kept pieces are pure white space, and translated pieces
 * fit the limit and neither start nor end with white space. A last test demands exact reassembly
 * for damaged UTF-8 too.
 */
#include "core/translate/segment.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using ovisto::translate::char_len;
using ovisto::translate::Segment;
using ovisto::translate::segment_text;

namespace {

Segment T(std::string_view s) { return Segment::translate(s); }
Segment K(std::string_view s) { return Segment::keep(s); }

// Writes the list as one string, such as "T[Hello] K[ ] ", so that a failed comparison shows kinds
// and texts side by side.
std::string dump(const std::vector<Segment>& segs) {
    std::string out;
    for (const auto& s : segs) {
        out += s.kind == Segment::Kind::Translate ? "T[" : "K[";
        out += s.text;
        out += "] ";
    }
    return out;
}

struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::vector<Segment> want;
};

// white_space_at gives the byte width of the white space at an index, or 0 if there is none.
// Stepping by that width keeps the index on character starts. An empty view counts as white space.
bool only_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t w = ovisto::translate::white_space_at(s, i);
        if (w == 0) return false;
        i += w;
    }
    return true;
}

}  // namespace

TEST(SegmentText, Cases) {
    const std::string word25(25, 'w');
    // First case at limit 10: "Hello world." has 12 characters, so the cut falls at the space
    // after "Hello". Of the rest, "world. Bye" would fit exactly, but the sentence end after
    // "world." is the stronger cut. "Bye now." has 8 characters and stays whole.
    const std::vector<Case> cases = {
        {"worked example: sentence cuts",
         "Hello world. Bye now.",
         10,
         {T("Hello"), K(" "), T("world."), K(" "), T("Bye now.")}},
        {"worked example: packing",
         "ab\n\ncd\n\nefghijklmn",
         10,
         {T("ab\n\ncd"), K("\n\n"), T("efghijklmn")}},
        {"empty", "", 10, {}},
        {"spaces only", "   ", 10, {K("   ")}},
        {"outer whitespace", "  hello  ", 10, {K("  "), T("hello"), K("  ")}},
        {"single line feed stays inside", "a\nb", 10, {T("a\nb")}},
        {"break run absorbed when it fits", "a \n \n b", 10, {T("a \n \n b")}},
        {"break run kept when the next piece does not fit",
         "a \n \n bcdefghij",
         10,
         {T("a"), K(" \n \n "), T("bcdefghij")}},
        {"CRLF blank line is a break", "ab\r\n\r\ncdefghijkl", 10, {T("ab"), K("\r\n\r\n"), T("cdefghijkl")}},
        {"two CRs are no break", "ab\r\rcd", 3, {T("ab"), K("\r\r"), T("cd")}},
        {"two line separators are no break", "ab\u2028\u2028cd", 100, {T("ab\u2028\u2028cd")}},
        {"paragraph of exactly max chars", "abcde fghi", 10, {T("abcde fghi")}},
        {"long word: hard cuts",
         word25,
         10,
         {T(std::string_view(word25).substr(0, 10)), T(std::string_view(word25).substr(10, 10)),
          T(std::string_view(word25).substr(20))}},
        {"chunk_chars 0 behaves as 1", "abc", 0, {T("a"), T("b"), T("c")}},
        {"chunk_chars 0 with a space", "a b", 0, {T("a"), K(" "), T("b")}},
        {"ellipsis is a strong end", "Wait\u2026 then go on", 12, {T("Wait\u2026"), K(" "), T("then go on")}},
        {"closing quote is only weak",
         "Go. He said \"no.\" and left",
         17,
         {T("Go."), K(" "), T("He said \"no.\" and"), K(" "), T("left")}},
        {"strong cut wins over a later weak one",
         "One two. Three four five",
         16,
         {T("One two."), K(" "), T("Three four five")}},
        {"no-break space is a candidate", "abcd\u00a0efgh", 6, {T("abcd"), K("\u00a0"), T("efgh")}},
        {"ideographic space is a candidate",
         "\u6f22\u5b57\u3000\u6f22\u5b57\u6f22",
         4,
         {T("\u6f22\u5b57"), K("\u3000"), T("\u6f22\u5b57\u6f22")}},
        {"trailing whitespace after packing", "ab\n\ncd \n", 10, {T("ab\n\ncd"), K(" \n")}},
        {"whitespace run removed after a cut", "abc  \n  defg", 4, {T("abc"), K("  \n  "), T("defg")}},
        {"characters, not bytes",
         "\u0436\u0436\u0436\u0436 \u0436\u0436",
         7,
         {T("\u0436\u0436\u0436\u0436 \u0436\u0436")}},
        {"last split part is not packed with the next piece",
         "abcdefghijk\n\nx",
         10,
         {T("abcdefghij"), T("k"), K("\n\n"), T("x")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dump(segment_text(c.text, c.max)), dump(c.want)) << c.name;
    }
}

TEST(SegmentText, CharLenCountsScalarValues) {
    EXPECT_EQ(char_len(""), 0u);
    EXPECT_EQ(char_len("abc"), 3u);
    // Six letters, a space, one Cyrillic letter, a space and one emoji make 10 characters,
    // although they take 15 bytes.
    EXPECT_EQ(char_len("O\u02bbzbek \u0416 \U0001F600"), 10u);
}

// Random texts over every white-space kind, letters of several widths and the sentence
// ends, cut with many limits: the pieces always give the input back and keep the rules.
TEST(SegmentText, PropertyReassemblesExactly) {
    // The first seven entries must stay non-space characters, because the generator below draws
    // from indices 0 to 6 to form words. Repeated line feeds and spaces make breaks more frequent.
    const std::vector<std::string> alphabet = {
        "a",      "b",      "Z",      "\u0436", "\u02bb", "\u6f22", "\U0001F600", ".",
        "!",      "?",      ":",      ";",      "\u2026", "\"",     ")",          "\t",
        "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0",     "\u1680",
        "\u2000", "\u2005", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f",     "\u3000",
        "\n",     "\n",     " ",      " ",      " ",      "\u200b"};
    // The fixed seed gives the same texts on each run, so a failure can be reproduced.
    std::mt19937 rng(20260515);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int len = static_cast<int>(rng() % 120);
        for (int i = 0; i < len; ++i) {
            // Favour letters so that words form.
            const std::size_t pick = rng() % 3 == 0 ? rng() % alphabet.size() : rng() % 7;
            text += alphabet[pick];
        }
        for (std::size_t max : {0u, 1u, 2u, 3u, 5u, 7u, 10u, 16u, 33u, 64u, 1800u}) {
            const auto segs = segment_text(text, max);
            std::string back;
            // A limit of 0 behaves as 1, so the length check needs the same floor.
            const std::size_t limit = std::max<std::size_t>(max, 1);
            for (const auto& s : segs) {
                back += s.text;
                ASSERT_FALSE(s.text.empty()) << dump(segs);
                if (s.kind == Segment::Kind::Keep) {
                    ASSERT_TRUE(only_white_space(s.text)) << dump(segs);
                } else {
                    ASSERT_LE(char_len(s.text), limit) << dump(segs);
                    ASSERT_EQ(ovisto::translate::white_space_at(s.text, 0), 0u) << dump(segs);
                    // The last character must not be white space either.
                    std::size_t last = s.text.size() - 1;
                    while (last > 0 && (static_cast<unsigned char>(s.text[last]) & 0xC0) == 0x80) --last;
                    // last has been moved back over continuation bytes (10xxxxxx) to the start of
                    // the final character. For a three-byte letter that is two steps; without them
                    // the lookup would begin inside the character.
                    ASSERT_EQ(ovisto::translate::white_space_at(s.text, last), 0u) << dump(segs);
                }
            }
            ASSERT_EQ(back, text) << "max " << max;
        }
    }
}

TEST(SegmentText, DamagedUtf8StillReassembles) {
    // Holds stray continuation bytes, sequences cut short in the middle and a lone lead byte at
    // the end. The literal is split before "cd" because those letters would otherwise be read as
    // further hex digits of \x80.
    const std::string text =
        "\x80\x80\x80\x80\x80 ab\xE4 \xE2\x80\x80"
        "cd\xF0\x9F \n\n\xC2";
    for (std::size_t max : {0u, 1u, 2u, 3u, 10u}) {
        std::string back;
        for (const auto& s : segment_text(text, max)) back += s.text;
        EXPECT_EQ(back, text);
    }
}
