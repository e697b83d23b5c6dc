/*
 * Checks the JSON parser from four sides: the exact text and offset of its failures, the values
 * and kinds it builds, the typed accessors that refuse the wrong kind, and number reading under a
 * foreign locale. The failure cases run through one helper that turns a thrown Error into its
 * message, so they compare as plain strings in a table. The locale test changes state of the whole
 * process and puts it back at its end.
 */
#include "json.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "error.hpp"

namespace mt::json {
namespace {

// Input that parses yields "no failure", so a case that should have thrown shows up as a text
// mismatch.
std::string failure(std::string_view text) {
    try {
        parse(text);
    } catch (const Error& e) {
        return e.what();
    }
    return "no failure";
}

TEST(EngineJson, ParseMessagesAndOffsets) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "json: unexpected end at offset 0"},
        {"   ", "json: unexpected end at offset 3"},
        {"[1, 2,]", "json: invalid value at offset 6"},
        {"[1 2]", "json: expected ',' at offset 3"},
        {"{\"a\" 1}", "json: expected ':' at offset 5"},
        {"{a:1}", "json: expected key at offset 1"},
        {"1 2", "json: trailing characters at offset 2"},
        {"truex", "json: trailing characters at offset 4"},
        {"\"abc", "json: unterminated string at offset 4"},
        {"\"ab\\", "json: unterminated escape at offset 4"},
        {"\"\\x\"", "json: invalid escape at offset 3"},
        {"\"\\u12\"", "json: short unicode escape at offset 3"},
        {"\"\\u12g4\"", "json: invalid unicode escape at offset 6"},
        {"\"\\ud83dx\"", "json: lone surrogate at offset 7"},
        {"\"\\ud83d\\u0041\"", "json: invalid surrogate pair at offset 13"},
        {"@", "json: invalid value at offset 0"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(failure(text), message) << text;
}

TEST(EngineJson, ValuesAndKinds) {
    const Value v = parse(" {\"a\": 1, \"a\": [true, null, \"\\u00e9\\ud83d\\ude00\"], \"n\": -2.5e1} ");
    const Object& o = v.as_object("root");
    ASSERT_EQ(o.size(), 2u);
    const Array& a = o.at("a").as_array("a");  // the later value of a repeated key wins
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].kind(), Value::Boolean);
    EXPECT_TRUE(a[1].is_null());
    // The surrogate pair d83d de00 joins to U+1F600, four bytes in UTF-8.
    EXPECT_EQ(a[2].as_string("s"), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(o.at("n").as_number("n"), -25.0);
    try {
        parse("\"1\"").as_number("version");
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "json: 'version' must be a number");
    }
    EXPECT_THROW(v.as_array("x"), Error);
    EXPECT_THROW(v.as_string("x"), Error);
}

// A locale with a decimal comma must not change how numbers read.
TEST(EngineJson, NumbersIgnoreTheLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // A later setlocale call may overwrite the string the query returned, hence the copy.
    const std::string saved = old ? old : "C";
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr) << "the ru_RU.UTF-8 locale must be installed";
    EXPECT_EQ(parse("1.5").as_number("x"), 1.5);
    EXPECT_EQ(parse("[0.25, 1e3]").as_array("x")[0].as_number("x"), 0.25);
    EXPECT_EQ(parse("1e400").as_number("x"), HUGE_VAL);
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace mt::json
