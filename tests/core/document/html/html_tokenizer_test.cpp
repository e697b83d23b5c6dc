// The HTML tokenizer, character references and escaping.
#include <gtest/gtest.h>

#include "core/document/html/html_entities.hpp"
#include "core/document/html/html_tokenizer.hpp"

namespace ovisto::document::html {
namespace {

// One line per token: T|text, S|name|k=v;k=v|source, E|name.
std::vector<std::string> tokens(std::string_view input) {
    std::vector<std::string> out;
    Tokenizer t(input);
    // The loop ends when next() returns an empty optional, so a test sees the whole stream in
    // order, up to and including what an input that stops midway gives.
    while (auto token = t.next()) {
        if (auto* text = std::get_if<TextToken>(&*token)) {
            out.push_back("T|" + std::string(text->text));
        } else if (auto* tag = std::get_if<Tag>(&*token)) {
            std::string attrs;
            // The ";" goes in front of an attribute once something is already there. An attribute
            // without a value prints with an empty one, so "disabled" shows as "disabled=" and
            // can't be told from disabled="" in this form.
            for (const auto& [k, v] : tag->attributes) attrs += (attrs.empty() ? "" : ";") + k + "=" + v;
            out.push_back("S|" + tag->name + "|" + attrs + "|" + std::string(tag->source));
        } else {
            // std::get throws when the variant holds something else, so a further kind of token
            // would stop the test instead of passing as an end tag.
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
    // A "<" that starts no tag becomes a text token of its own and is not joined to its
    // neighbours: "x<1" gives "x", "<" and "1". Script, style and textarea contents give no
    // tokens, and their end tag matches in any case. An unclosed <style> swallows the rest and
    // yields no end tag. Names are lowered, while values and the source keep their spelling.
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
        {"<p =v x=1>", {"S|p|=v=;x=1|<p =v x=1>"}},  // "=" where a name starts begins the name
        {"<p ==1>", {"S|p|==1|<p ==1>"}},
        {"<p a=\"open", {"S|p|a=open|<p a=\"open"}},
        {"<", {"T|<"}},
        {"a</", {"T|a", "T|</"}},
        {"<textarea><b>x</b></textarea>y", {"S|textarea||<textarea>", "E|textarea", "T|y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.input), c.expected) << c.input;
    Tag tag;
    // With a repeated attribute the first value wins, and an absent name gives an empty result,
    // not an empty string.
    tag.attributes = {{"a", "1"}, {"a", "2"}};
    EXPECT_EQ(tag.attr("a"), "1");
    EXPECT_FALSE(tag.attr("b"));
}

TEST(HtmlTokenizer, RawTextSkipStaysLinear) {
    // Ten thousand scripts, and one unclosed at the end: the skip searches in place.
    std::string page;
    // The "<b>" inside the string would add a token to each script if the contents were tokenized,
    // so the final count also proves that they were skipped.
    for (int i = 0; i < 10'000; ++i) page += "<script>var a = '<b>';</script>";
    page += "<script>" + std::string(1'000'000, 'x');
    std::size_t count = 0;
    Tokenizer t(page);
    while (t.next()) ++count;
    // 10,000 closed scripts give a start and an end tag each, 20,000 in all, and the unclosed last
    // one adds its start tag. The time taken isn't asserted: a skip that rescans the page would
    // show as a very slow test.
    EXPECT_EQ(count, 20'001u);
}

TEST(HtmlEntities, References) {
    struct Case {
        std::string text;
        RefRules rules;
        // The expected length counts the bytes used up, "&" and any ";" included: "&eacute;e" uses
        // 8 and leaves the last "e". nullopt means that no reference starts at the first byte, as
        // with "x&amp;".
        std::optional<CharRef> expected;
    };
    using R = CharRef;
    // The sets differ mostly over a missing ";". Text accepts a legacy name as a prefix, Attribute
    // refuses it before "=" or a letter, which keeps "&copy=2" in a query string whole, and
    // CommonMark refuses it altogether.
    constexpr auto T = RefRules::Text, A = RefRules::Attribute, M = RefRules::CommonMark;
    // Zero, surrogates and values above 0x10FFFF turn into U+FFFD but still use up their full
    // length. Leading zeros don't count as overflow: 2 + 40 + 2 + 1 bytes make the 45 below.
    const Case cases[] = {
        {"&amp;", T, R{"&", 5}},
        {"&lt;b", T, R{"<", 4}},
        {"&eacute;e", T, R{"\xC3\xA9", 8}},
        {"&Ouml;", T, R{"\xC3\x96", 6}},
        {"&alpha;", T, R{"\xCE\xB1", 7}},
        {"&rarr;", T, R{"\xE2\x86\x92", 6}},
        {"&AMP;", T, R{"&", 5}},
        {"&NotEqualTilde;", T, R{"\xE2\x89\x82\xCC\xB8", 15}},  // two code points
        {"&CounterClockwiseContourIntegral;", T, R{"\xE2\x88\xB3", 33}},
        {"&nbsp;", T, R{"\xC2\xA0", 6}},
        // legacy names without ";": text takes the longest name it starts with
        {"&amp", T, R{"&", 4}},
        {"&copy2026", T, R{"\xC2\xA9", 5}},
        {"&notit;", T, R{"\xC2\xAC", 4}},
        {"&notin;", T, R{"\xE2\x88\x89", 7}},
        {"&copy=2", A, std::nullopt},
        {"&copyx", A, std::nullopt},
        {"&copy;x", A, R{"\xC2\xA9", 6}},
        {"&copy x", A, R{"\xC2\xA9", 5}},
        {"&unknown;", T, std::nullopt},
        {"&;", T, std::nullopt},
        {"& x", T, std::nullopt},
        {"x&amp;", T, std::nullopt},
        {"&", T, std::nullopt},
        // numeric references
        {"&#65;x", T, R{"A", 5}},
        {"&#x41;", T, R{"A", 6}},
        {"&#X41;", T, R{"A", 6}},
        {"&#65", T, R{"A", 4}},
        {"&#x41g", T, R{"A", 5}},
        {"&#" + std::string(40, '0') + "65;", T, R{"A", 45}},
        {"&#0;", T, R{"\xEF\xBF\xBD", 4}},
        {"&#xD800;", T, R{"\xEF\xBF\xBD", 8}},
        {"&#x110000;", T, R{"\xEF\xBF\xBD", 10}},
        {"&#99999999999;", T, R{"\xEF\xBF\xBD", 14}},
        {"&#x10FFFF;", T, R{"\xF4\x8F\xBF\xBF", 10}},
        {"&#150;", T, R{"\xE2\x80\x93", 6}},  // windows-1252 en dash
        {"&#x81;", T, R{"\xC2\x81", 6}},      // no windows-1252 character: kept
        {"&#+65;", T, std::nullopt},
        {"&#-65;", T, std::nullopt},
        {"&#x;", T, std::nullopt},
        {"&#;", T, std::nullopt},
        // CommonMark: ";" required, 7 decimal or 6 hex digits at most
        {"&ouml;", M, R{"\xC3\xB6", 6}},
        {"&ouml", M, std::nullopt},
        {"&MadeUpEntity;", M, std::nullopt},
        {"&#35;", M, R{"#", 5}},
        {"&#1234567;", M, R{"\xEF\xBF\xBD", 10}},
        {"&#12345678;", M, std::nullopt},
        {"&#xcab;", M, R{"\xE0\xB2\xAB", 7}},
        {"&#x1234567;", M, std::nullopt},
        {"&#87", M, std::nullopt},
        {"&#0;", M, R{"\xEF\xBF\xBD", 4}},
        {"&#150;", M, R{"\xC2\x96", 6}},
    };
    for (const auto& c : cases) {
        auto got = decode_entity(c.text, c.rules);
        // This has to be an ASSERT that both sides agree: the block below dereferences both
        // optionals.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.expected) << c.text;
        }
    }
}

TEST(HtmlEntities, TableIsSortedAndComplete) {
    auto table = named_references();
    EXPECT_EQ(table.size(), 2231u);
    // Strictly less rules out duplicates as well as disorder.
    for (std::size_t i = 1; i < table.size(); ++i) ASSERT_LT(table[i - 1].name, table[i].name) << table[i].name;
    // Every name decodes to its own text, with or without its ";".
    for (const auto& row : table) {
        // Names are stored with their ";" where they have one, so nothing is appended here and the
        // length is the name plus one for "&": "amp;" gives 5. A lookup that stopped at a shorter
        // name, such as "not" in "notin;", would fail on the length.
        auto got = decode_entity("&" + std::string(row.name));
        ASSERT_TRUE(got) << row.name;
        EXPECT_EQ(got->text, row.text) << row.name;
        EXPECT_EQ(got->length, row.name.size() + 1) << row.name;
    }
}

TEST(HtmlEscape, SpacesBreaksAndControls) {
    // A space is written as a reference where a browser would collapse it: at either end and after
    // another space. The first of two inner spaces stays plain.
    EXPECT_EQ(escape_plain(" a  b "), "&#32;a &#32;b&#32;");
    EXPECT_EQ(escape_plain("a\xE2\x80\xA8 b"), "a<br>&#32;b");
    // The literal is split because a hex escape takes as many hex digits as follow, and "b" is
    // one.
    EXPECT_EQ(escape_plain("a \xE2\x80\xA8" "b"), "a&#32;<br>b");
    // Quotes stay as they are, so this result is meant for text and not for an attribute value.
    EXPECT_EQ(escape_plain("\t<&>\"'\xC2\xA0\xC2\x85"), "&#9;&lt;&amp;&gt;\"'&nbsp;&#133;");
    EXPECT_EQ(escape_plain("\xD0\x96"), "\xD0\x96");
}

}  // namespace
}  // namespace ovisto::document::html
