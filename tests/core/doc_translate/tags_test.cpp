/*
 * Checks how tokenize splits translated text into numbered tags and the plain text between them.
 * Most checks go through dump, which writes a token list as one string, so that a case is a pair
 * of input and expected dump. Whatever is not accepted as a tag must survive as text.
 */
#include "core/doc_translate/tags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovisto::doc_translate::tags {
namespace {

// Tokens as "text|<1>|</1>|<x2/>", tags in their written form.
std::string dump(std::string_view text) {
    std::string out;
    for (const auto& t : tokenize(text)) {
        if (!out.empty()) out += '|';
        // Tags print in their normal form and text in quotes, so a refused '<3/>' cannot be
        // mistaken for a tag.
        out += t.is_tag ? t.tag.display() : "'" + std::string(t.text) + "'";
    }
    return out;
}

TEST(Tags, TokenizeAcceptsWhatEnginesMakeOfTagsAndNothingElse) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a<1>b</1>c", "'a'|<1>|'b'|</1>|'c'"},
        {"< 2 >", "<2>"},
        {"</ 2 >", "</2>"},
        {"< / 2>", "</2>"},
        {"<x3/>", "<x3/>"},
        {"<X3/>", "<x3/>"},
        {"<x3>", "<x3/>"},
        {"< x3 / >", "<x3/>"},
        {"<\xE3\x80\x80" "4\xC2\xA0>", "<4>"},  // Unicode white space inside
        {"<x 3/>", "'<x 3/>'"},
        {"<3/>", "'<3/>'"},
        {"</x3>", "'</x3>'"},
        {"</3/>", "'</3/>'"},
        {"<007>", "<7>"},
        {"<4294967295>", "<4294967295>"},
        {"<4294967296>", "'<4294967296>'"},
        {"a < b", "'a < b'"},
        {"x<y>", "'x<y>'"},
        {"<<1>>", "'<'|<1>|'>'"},
        {"<1></1><x2/>", "<1>|</1>|<x2/>"},
        {"", ""},
        {"</1><x2/>", "</1>|<x2/>"},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(dump(in), want);
    }
}

TEST(Tags, TextTokensAreSlicesThatJoinToTheInputWithoutTags) {
    const std::string in = "Hello <1>wide</1> <x2/>world";
    std::string joined;
    for (const auto& t : tokenize(in)) {
        if (t.is_tag) continue;
        // The pointer checks prove that a text token views the input instead of owning a copy, so
        // the input has to outlive its tokens.
        EXPECT_GE(t.text.data(), in.data());
        EXPECT_LE(t.text.data() + t.text.size(), in.data() + in.size());
        joined += t.text;
    }
    EXPECT_EQ(joined, "Hello wide world");
}

}  // namespace
}  // namespace ovisto::doc_translate::tags
