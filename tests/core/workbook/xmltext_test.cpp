// The tag walk, the attribute accessors and the text helpers of workbook XML.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/workbook/scan.hpp"
#include "core/workbook/xmltext.hpp"

using namespace ovisto::workbook;

namespace {

// Renders a walk as one string so a whole event sequence compares at once: the name, "@" and the
// depth, ":" and the byte span. A leading "/" marks an end tag and a trailing "/" an empty
// element. A failed walk returns its error text instead, so a mismatch shows the reason.
std::string events(std::string_view xml) {
    std::string out;
    auto ok = scan::walk(xml, [&](const scan::TagEvent& e) {
        out += e.is_end ? "/" + std::string(e.name) : std::string(e.tag.name) + (e.is_empty ? "/" : "");
        out += "@" + std::to_string(e.depth) + ":" + std::to_string(e.start) + "-" + std::to_string(e.end) + " ";
    });
    if (!ok) return ok.error().display();
    return out;
}

TEST(WorkbookXml, WalkReportsSpansAndDepths) {
    EXPECT_EQ(events("<a><b/></a>"), "a@0:0-3 b/@1:3-7 /a@0:7-11 ");
    // The start tag prints its qualified name and the end tag the local one, since they come from
    // different fields, tag.name and name. Spans are half-open and an end tag has the depth of its
    // start.
    EXPECT_EQ(events("<x:row xmlns:x=\"u\"></x:row>"), "x:row@0:0-19 /row@0:19-27 ");
    // A byte-order mark and a declaration move the offsets, comments and text do not count.
    EXPECT_EQ(events("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><a><!--c-->t<![CDATA[<z>]]><b/></a>"),
              "a@0:41-44 b/@1:68-72 /a@0:72-76 ");
}

TEST(WorkbookXml, WalkRefusesMalformedAndForeignEncodings) {
    const struct {
        // Only a prefix of the message is compared, so a case ending in ": " leaves the detail
        // after it open.
        std::string xml, want;
    } cases[] = {
        {"<a><b></a>", "conversion error: malformed workbook xml: "},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
         "conversion error: malformed workbook xml: unsupported encoding ISO-8859-1"},
        {std::string("\xFF\xFE<\0a\0/\0>\0", 10), "conversion error: malformed workbook xml: unsupported encoding UTF-16"},
        {"<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", "conversion error: malformed workbook xml: entity declarations"},
        {std::string(2000, '<'), "conversion error: malformed workbook xml: "},
    };
    for (const auto& c : cases) {
        auto ok = scan::walk(c.xml, [](const scan::TagEvent&) {});
        ASSERT_FALSE(ok) << c.xml;
        EXPECT_TRUE(ok.error().display().starts_with(c.want)) << ok.error().display();
    }
    // The elements are also never closed, so a bare failure would prove little; the message shows
    // that the depth limit stopped the walk.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    auto ok = scan::walk(deep, [](const scan::TagEvent&) {});
    ASSERT_FALSE(ok);
    EXPECT_NE(ok.error().display().find("nesting too deep"), std::string::npos);
}

TEST(WorkbookXml, Attributes) {
    const std::string xml = "<s name=\"a\nb\" r:id=\"rId7\" xmlns:r=\"u\" v=\"&lt;&#65;&#x42;\"/>";
    // Without this flag a walk that reported no tag would pass, as the checks sit in the callback.
    bool seen = false;
    auto ok = scan::walk(xml, [&](const scan::TagEvent& e) {
        seen = true;
        // The literal newline in the value reads as a space.
        EXPECT_EQ(scan::attr(e.tag, "name"), std::optional<std::string_view>("a b"));
        // An unprefixed lookup does not match r:id.
        EXPECT_EQ(scan::attr(e.tag, "id"), std::nullopt);
        auto id = scan::prefixed_attr(e.tag);
        ASSERT_TRUE(id);
        EXPECT_EQ(id->first, "r");
        EXPECT_EQ(id->second, "rId7");
        EXPECT_EQ(scan::attr(e.tag, "v"), std::optional<std::string_view>("<AB"));
        EXPECT_EQ(scan::prefix_of(e.tag), "");
    });
    ASSERT_TRUE(ok);
    EXPECT_TRUE(seen);
}

TEST(WorkbookXml, Numbers) {
    using O = std::optional<std::string_view>;
    EXPECT_EQ(scan::number_u32(O("-1")), std::nullopt);
    EXPECT_EQ(scan::number_u32(O("")), std::nullopt);
    EXPECT_EQ(scan::number_u32(O("+")), std::nullopt);
    // One above the 32-bit maximum is refused, not wrapped to 0.
    EXPECT_EQ(scan::number_u32(O("4294967296")), std::nullopt);
    EXPECT_EQ(scan::number_u32(std::nullopt), std::nullopt);
    EXPECT_EQ(scan::number_u32(O(" +7 ")), 7u);
    EXPECT_EQ(scan::number_u32(O("4294967295")), 4294967295u);
    EXPECT_EQ(scan::number_f32(O(" 8.43 ")), 8.43f);
    EXPECT_EQ(scan::number_f32(O("-1e2")), -100.0f);
    EXPECT_EQ(scan::number_f32(O(".5")), 0.5f);
    EXPECT_EQ(scan::number_f32(O("INF")), INFINITY);
    // NaN never equals itself, so it cannot be compared like the others.
    EXPECT_TRUE(std::isnan(*scan::number_f32(O("nan"))));
    // Unlike the integer reader, a value too large for a float gives infinity.
    EXPECT_EQ(scan::number_f32(O("1e400")), INFINITY);
    for (const char* bad : {"", ".", "1e", "0x10", "1,5", "++1", "1.2.3"}) EXPECT_EQ(scan::number_f32(O(bad)), std::nullopt) << bad;
}

TEST(WorkbookXml, TextHelpers) {
    EXPECT_EQ(xmltext::raw_text("a &amp; b"), "a & b");
    EXPECT_EQ(xmltext::raw_text("<![CDATA[<x>&amp;]]>y"), "<x>&amp;y");
    EXPECT_EQ(xmltext::raw_text("1 & 2"), "1 & 2");
    EXPECT_EQ(xmltext::raw_text("a\xFF"), "a\xEF\xBF\xBD");
    // Literal line ends fold to a newline, inside CDATA too, but a character reference keeps its
    // carriage return. The final "\r\n" is thus "&#13;" followed by the folded CDATA text.
    EXPECT_EQ(xmltext::raw_text("a\r\nb\rc&#13;<![CDATA[\r\n]]>"), "a\nb\nc\r\n");
    // Text that already looks like an escape has its first underscore escaped, so decoding returns
    // the text and not "A".
    EXPECT_EQ(xmltext::content("_x0041_"), "_x005F_x0041_");
    EXPECT_EQ(xmltext::decode("_x005F_x0041_"), "_x0041_");
    EXPECT_EQ(xmltext::decode("_x0041_"), "A");
    // Kept as they are: three digits, a capital X, a lone surrogate and a non-hex digit.
    for (const char* kept : {"_x00A_", "_X0041_", "_xD800_", "_x004G_"}) EXPECT_EQ(xmltext::decode(kept), kept);
    EXPECT_EQ(xmltext::content("<&\"'>"), "&lt;&amp;\"'&gt;");
    EXPECT_EQ(xmltext::attribute("<&\"'>"), "&lt;&amp;&quot;&apos;&gt;");
    EXPECT_FALSE(xmltext::needs_preserve(""));
    EXPECT_FALSE(xmltext::needs_preserve("a b"));
    EXPECT_TRUE(xmltext::needs_preserve(" a"));
    // A trailing no-break space counts as an edge space.
    EXPECT_TRUE(xmltext::needs_preserve("a\xC2\xA0"));
    EXPECT_EQ(xmltext::sanitize("a\r\nb\rc\x01\td\xC2\x85\n\xC2\xA0\xEF\xBF\xBE"), "a\nb\nc\td\n\xC2\xA0\xEF\xBF\xBE");
}

// What XML 1.0 cannot hold raw comes back through the escapes: each survives a walk of the
// written text and `decode` of what the walk reads.
TEST(WorkbookXml, ContentKeepsForbiddenCharactersThroughEscapes) {
    // The explicit length keeps the embedded NUL, and the split literal stops "c" from joining the
    // hex escape.
    const std::string text = std::string("a\rb\x01" "c\0d", 7) + "\xEF\xBF\xBE\xEF\xBF\xBF\t\n_x0041_ & <";
    const std::string xml = "<t>" + xmltext::content(text) + "</t>";
    std::string read;
    auto ok = scan::walk(xml, [&](const scan::TagEvent& e) {
        // The 3 skips "<t>". Entities and line ends are resolved before decoding; in the other
        // order a restored carriage return would fold to a newline.
        if (e.is_end) read = xmltext::decode(xmltext::raw_text(std::string_view(xml).substr(3, e.start - 3)));
    });
    ASSERT_TRUE(ok) << ok.error().display() << " " << xml;
    EXPECT_EQ(read, text);
    EXPECT_EQ(xmltext::content("a\xFF"), "a\xEF\xBF\xBD");
    // Attributes get the replacement character for a control character, where element content
    // keeps it through an escape.
    EXPECT_EQ(xmltext::attribute("a\x01"), "a\xEF\xBF\xBD");
}

}  // namespace
