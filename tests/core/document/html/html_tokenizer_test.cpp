// The HTML tokenizer, character references and escaping.
#include <gtest/gtest.h>

#include "core/document/html/html_tokenizer.hpp"

namespace ovisto::document::html {
namespace {

// One line per token: T|text, S|name|k=v;k=v|source, E|name.
std::vector<std::string> tokens(std::string_view input) {
    std::vector<std::string> out;
    Tokenizer t(input);
    while (auto token = t.next()) {
        if (auto* text = std::get_if<TextToken>(&*token)) {
            out.push_back("T|" + std::string(text->text));
        } else if (auto* tag = std::get_if<Tag>(&*token)) {
            std::string attrs;
            for (const auto& [k, v] : tag->attributes) attrs += (attrs.empty() ? "" : ";") + k + "=" + v;
            out.push_back("S|" + tag->name + "|" + attrs + "|" + std::string(tag->source));
        } else {
            out.push_back("E|" + std::get<EndTag>(*token).name);
        }
    }
    return out;
}

using V = std::vector<std::string>;

TEST(HtmlTokenizer, TagsAttributesAndText) {
    struct Case {
        std::string input;
        V expected;
    };
    const Case cases[] = {
        {"<p class=x>Hello</p>", {"S|p|class=x|<p class=x>", "T|Hello", "E|p"}},
        {"<P CLASS=Big>", {"S|p|class=Big|<P CLASS=Big>"}},
        {"<a title='a > b' href=x>", {"S|a|title=a > b;href=x|<a title='a > b' href=x>"}},
        {"<input disabled value=\"a&amp;b\">", {"S|input|disabled=;value=a&b|<input disabled value=\"a&amp;b\">"}},
        {"<br/><br />", {"S|br||<br/>", "S|br||<br />"}},
        {"x<1", {"T|x", "T|<", "T|1"}},
        {"a < b", {"T|a ", "T|<", "T| b"}},
        {"<!-- a > b -->x<!-->y", {"T|x", "T|y"}},
        {"<!DOCTYPE html><?xml x?>z", {"T|z"}},
        {"<script>if (a<b) {}</SCRIPT>x", {"S|script||<script>", "E|script", "T|x"}},
        {"<style>p{}", {"S|style||<style>"}},
        {"<b", {"S|b||<b"}},
        {"<a href=a/>", {"S|a|href=a/|<a href=a/>"}},
        {"</>x</ p>", {"T|x"}},
        {"<p =v x=1>", {"S|p|x=1|<p =v x=1>"}},
        {"<p a=\"open", {"S|p|a=open|<p a=\"open"}},
        {"<", {"T|<"}},
        {"<textarea><b>x</b></textarea>y", {"S|textarea||<textarea>", "E|textarea", "T|y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.input), c.expected) << c.input;
    Tag tag;
    tag.attributes = {{"a", "1"}, {"a", "2"}};
    EXPECT_EQ(tag.attr("a"), "1");
    EXPECT_FALSE(tag.attr("b"));
}

TEST(HtmlTokenizer, RawTextSkipStaysLinear) {
    // Ten thousand scripts, and one unclosed at the end: the skip searches in place.
    std::string page;
    for (int i = 0; i < 10'000; ++i) page += "<script>var a = '<b>';</script>";
    page += "<script>" + std::string(1'000'000, 'x');
    std::size_t count = 0;
    Tokenizer t(page);
    while (t.next()) ++count;
    EXPECT_EQ(count, 20'001u);
}

TEST(HtmlEntities, References) {
    struct Case {
        std::string text;
        std::optional<std::pair<char32_t, std::size_t>> expected;
    };
    using P = std::pair<char32_t, std::size_t>;
    const Case cases[] = {
        {"&lt;", P{U'<', 4}},
        {"&#65;x", P{U'A', 5}},
        {"&#x41;", P{U'A', 6}},
        {"&#X41;", P{U'A', 6}},
        {"&#+65;", P{U'A', 6}},
        {"&nbsp;", P{0xA0, 6}},
        {"&shy;", P{0xAD, 5}},
        {"&#150;", P{0x96, 6}},
        {"&#0;", P{0xFFFD, 4}},
        {"&#x10FFFF;", P{0x10FFFF, 10}},
        {"&#-65;", std::nullopt},
        {"&#x;", std::nullopt},
        {"&#xD800;", std::nullopt},
        {"&#x110000;", std::nullopt},
        {"&#99999999999;", std::nullopt},
        {"&unknown;", std::nullopt},
        {"&AMP;", std::nullopt},
        {"&amp", std::nullopt},
        {"&;", std::nullopt},
        {"x&amp;", std::nullopt},
        {"&#" + std::string(28, '0') + "65;", P{U'A', 33}},  // ";" is the 32nd character after "&"
        {"&#" + std::string(29, '0') + "65;", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_entity(c.text), c.expected) << c.text;
}

TEST(HtmlEscape, SpacesBreaksAndControls) {
    EXPECT_EQ(escape_plain(" a  b "), "&#32;a &#32;b&#32;");
    EXPECT_EQ(escape_plain("a\xE2\x80\xA8 b"), "a<br>&#32;b");
    EXPECT_EQ(escape_plain("a \xE2\x80\xA8" "b"), "a&#32;<br>b");
    EXPECT_EQ(escape_plain("\t<&>\"'\xC2\xA0\xC2\x85"), "&#9;&lt;&amp;&gt;\"'&nbsp;&#133;");
    EXPECT_EQ(escape_plain("\xD0\x96"), "\xD0\x96");
}

}  // namespace
}  // namespace ovisto::document::html
