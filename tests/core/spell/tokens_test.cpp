#include "core/spell/tokens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ovisto::spell {
namespace {

struct Found {
    std::string word;
    std::size_t start;
    std::size_t end;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "'" << f.word << "' " << f.start << ".." << f.end;
}

std::vector<Found> cut(std::string_view text, Apostrophes rule = Apostrophes::Plain) {
    std::vector<Found> out;
    for (const Token& t : tokens(text, rule)) out.push_back({to_utf8(t.word), t.start, t.end});
    return out;
}

struct Case {
    const char* text;
    std::vector<Found> expected;
};

TEST(SpellTokens, PlainRuleTable) {
    const Case cases[] = {
        {"", {}},
        {" \t\n\u00A0\u3000 ", {}},
        {"don't", {{"don't", 0, 5}}},
        {"well-known state-of-the-art", {{"well-known", 0, 10}, {"state-of-the-art", 11, 27}}},
        {"well\u2014known", {{"well", 0, 4}, {"known", 5, 10}}},
        {"'quoted'", {{"quoted", 1, 7}}},
        {"rock'n'roll", {{"rock'n'roll", 0, 11}}},
        {"a--b", {}},
        // Capitals: at most five without a lowercase letter are abbreviations.
        {"NATO USA UNESCO IBM's", {{"UNESCO", 9, 15}, {"IBM's", 16, 21}}},
        // Beside digits, "_" or a dotted letter the word is a name, a number or a file.
        {"abc123 x2y snake_case file.txt 3rd", {}},
        {"the end.", {{"the", 0, 3}, {"end", 4, 7}}},
        {"(really)", {{"really", 1, 7}}},
        // Addresses are cut out whole, letters around the marks included, in any case.
        {"see https://example.org/page now", {{"see", 0, 3}, {"now", 29, 32}}},
        {"WWW.Example.COM mail user@example.org", {{"mail", 16, 20}}},
        // Indices are scalar values, not bytes.
        {"čaj kava", {{"čaj", 0, 3}, {"kava", 4, 8}}},
        {"\U0001F600bc дом", {{"bc", 1, 3}, {"дом", 4, 7}}},
        // U+2011 (non-breaking hyphen) is no joiner; U+2010 is.
        {"co\u2011op co\u2010op", {{"co", 0, 2}, {"op", 3, 5}, {"co\u2010op", 6, 11}}},
        // Combining marks are letters.
        {"cafe\u0301 ok", {{"cafe\u0301", 0, 5}, {"ok", 6, 8}}},
    };
    for (const Case& c : cases) EXPECT_EQ(cut(c.text), c.expected) << c.text;
}

TEST(SpellTokens, UzbekRuleTable) {
    const Case cases[] = {
        {"o'zbek", {{"o\u02BBzbek", 0, 6}}},
        {"o\u2018zbek o\u2019zbek o`zbek o\u02BCzbek o\u02BBzbek",
         {{"o\u02BBzbek", 0, 6},
          {"o\u02BBzbek", 7, 13},
          {"o\u02BBzbek", 14, 20},
          {"o\u02BBzbek", 21, 27},
          {"o\u02BBzbek", 28, 34}}},
        {"ma'no", {{"ma\u02BCno", 0, 5}}},
        {"G'ALABA", {{"G\u02BBALABA", 0, 7}}},
        // After o or g at a word's end the turned comma is a letter of the word.
        {"bo' yo'q", {{"bo\u02BB", 0, 3}, {"yo\u02BBq", 4, 8}}},
    };
    for (const Case& c : cases) EXPECT_EQ(cut(c.text, Apostrophes::Uzbek), c.expected) << c.text;
}

TEST(SpellTokens, UzbekNormalizeKeepsLengthAndReadsTheOriginal) {
    struct Row {
        std::u32string in;
        std::u32string out;
    };
    const Row rows[] = {
        {U"bo'", U"bo\u02BB"},
        {U"o'", U"o\u02BB"},
        // A lone "o" between blanks with a blank after the apostrophe: unchanged.
        {U"a o' b", U"a o' b"},
        // Position 0 never changes; a quote after a word that is no letter stays.
        {U"'salom'", U"'salom'"},
        // Each decision reads the original: "o''" turns the first quote only.
        {U"so''z", U"so\u02BB'z"},
        {U"", U""},
    };
    for (const Row& r : rows) {
        std::u32string s = r.in;
        normalize(Apostrophes::Uzbek, s);
        EXPECT_EQ(s, r.out) << to_utf8(r.in);
        std::u32string plain = r.in;
        normalize(Apostrophes::Plain, plain);
        EXPECT_EQ(plain, r.in);
    }
}

TEST(SpellTokens, ValidWord) {
    EXPECT_FALSE(valid_word(std::string_view("")));
    EXPECT_FALSE(valid_word(std::string_view("two words")));
    EXPECT_FALSE(valid_word(std::string_view("tab\there")));
    EXPECT_FALSE(valid_word(std::string_view("nb\u00A0sp")));
    EXPECT_FALSE(valid_word(std::string_view("word/flags")));
    EXPECT_TRUE(valid_word(std::string_view("o\u02BBzbek")));
    EXPECT_TRUE(valid_word(std::string_view("e-mail")));
}

TEST(SpellTokens, DecodeDropsOnlyTheEncodingsOwnMark) {
    const std::string bytes = "\xEF\xBB\xBFSET UTF-8\r\nTRY abc\r\n";
    EXPECT_EQ(decode(bytes, "UTF-8"), "SET UTF-8\nTRY abc\n");
    // The same bytes in a single-byte code page keep the three leading characters.
    EXPECT_EQ(decode(bytes, "windows-1251"), "\u043F\u00BB\u0457SET UTF-8\nTRY abc\n");
    EXPECT_EQ(decode(std::string("\xFF\xFE" "a\0\r\0\n\0", 8), "UTF-16LE"), "a\n");
    EXPECT_EQ(decode(std::string("\xFE\xFF\0b", 4), "UTF-16BE"), "b");
    // A UTF-16 mark is no mark in UTF-8, and malformed bytes become U+FFFD.
    EXPECT_EQ(decode("\xFF\xFEz", "UTF-8"), "\uFFFD\uFFFDz");
    EXPECT_EQ(decode("\xF0\x28", "UTF-8"), "\uFFFD(");
    EXPECT_EQ(decode("\xCF\xF0\xE8", "windows-1251"), "При");
    EXPECT_EQ(decode("\xF0\xD2\xC9", "KOI8-R"), "При");
    // A lone CR stays.
    EXPECT_EQ(decode("a\rb", "UTF-8"), "a\rb");
}

}  // namespace
}  // namespace ovisto::spell
