/*
 * Runs a table of inputs through rows() and compares the complete nested result.
 */
#include "core/document/text/delimited.hpp"

#include <gtest/gtest.h>

namespace ovisto::document::delimited {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(Delimited, Rows) {
    // Quotes may open in mid-field, so ab"c,d"e is the one field abc,de; a doubled quote inside
    // them stands for one, and an unclosed quote runs to the end. A final newline starts no extra
    // row, but a blank line is a row with one empty field. The limit counts rows, and 0 gives
    // none.
    struct Case {
        std::string text;
        char32_t delimiter;
        std::size_t limit;
        Rows expected;
    } cases[] = {
        {"a,b\nc,d\n", U',', 500, {{"a", "b"}, {"c", "d"}}},
        {"a,b\nc,d", U',', 500, {{"a", "b"}, {"c", "d"}}},
        {"a,\n", U',', 500, {{"a", ""}}},
        {"a\n\nb", U',', 500, {{"a"}, {""}, {"b"}}},
        {"", U',', 500, {}},
        {"\"x,\ny\"\"z\",w\n", U',', 500, {{"x,\ny\"z", "w"}}},
        {"ab\"c,d\"e", U',', 500, {{"abc,de"}}},
        {"a,b\r\nc\r\n", U',', 500, {{"a", "b"}, {"c"}}},
        {"1\n2\n3\n4\n5\n", U',', 2, {{"1"}, {"2"}}},
        {"a\tb\nc\td\n", U',', 500, {{"a\tb"}, {"c\td"}}},
        {"a\tb\n", U'\t', 500, {{"a", "b"}}},
        {" a , b ", U',', 500, {{" a ", " b "}}},
        {"\"open,\nrest", U',', 500, {{"open,\nrest"}}},
        {"\"q\"", U',', 500, {{"q"}}},
        {"x;é;ü", U';', 500, {{"x", "é", "ü"}}},
        {"a\nb", U',', 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(rows(c.text, c.delimiter, c.limit), c.expected) << c.text;
}

}  // namespace
}  // namespace ovisto::document::delimited
