/*
 * Checks UTF-8 validation, lossy decoding, conversion to and from code points, and trimming, with
 * malformed bytes among the inputs of each test.
 */
#include "core/base/utf8.hpp"

#include <gtest/gtest.h>

namespace ovisto {
namespace {

TEST(Utf8, ValidityAndLossyDecoding) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    // Each replacement character, EF BF BD, stands for one maximal subpart: E2 82 is a good start
    // cut short and gives one, while A0 cannot follow ED, so ED A0 80 gives three.
    const Case cases[] = {
        {"", true, ""},
        {"O\xCA\xBBzbek", true, "O\xCA\xBBzbek"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xE2\x82", false, "\xEF\xBF\xBD"},                              // truncated: one subpart
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.lossy;
        EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
    }
}

TEST(Utf8, CodePointsRoundTrip) {
    // One character each of 1, 2, 3 and 4 bytes: 10 bytes in, 4 code points out.
    const std::string text = "a\xD1\x8F\xE2\x80\x98\xF0\x9F\x98\x80";
    const std::u32string cps = code_points(text);
    EXPECT_EQ(cps, (std::u32string{U'a', 0x44F, 0x2018, 0x1F600}));
    std::string back;
    for (char32_t c : cps) append_utf8(back, c);
    EXPECT_EQ(back, text);
    EXPECT_EQ(code_points("x\xFF"), (std::u32string{U'x', 0xFFFD}));
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpace) {
    EXPECT_EQ(trim(" \t\n abc \r\n"), "abc");
    EXPECT_EQ(trim("\xC2\xA0x y\xE3\x80\x80"), "x y");
    EXPECT_EQ(trim("   "), "");
    // FF is not white space and must survive, though it is not valid UTF-8.
    EXPECT_EQ(trim("\xFF "), "\xFF");
}

}  // namespace
}  // namespace ovisto
