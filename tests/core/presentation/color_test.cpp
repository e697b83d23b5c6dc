/*
 * Checks how colours are read from hex text and drawing markup, and how they are written back as
 * elements. Most palette cases run from a markup string through the parse helper into a Palette,
 * which is either loaded from a theme or filled by hand through its colors member. The palette is
 * then asked for a named slot, a colour element's value, a shape's fill or its list of swatches.
 * Unresolved colours are expected as an empty optional, which keeps them apart from black.
 */
#include "core/presentation/color.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/document/package/xml.hpp"

namespace {

using namespace ovisto::presentation;
namespace xml = ovisto::document::xml;

// A failed parse is recorded without stopping the test, and an empty element is returned so that
// callers can use the result unchecked.
xml::Element parse(const std::string& text) {
    auto e = xml::parse(text);
    EXPECT_TRUE(e.has_value()) << text;
    return e ? *e : xml::Element();
}

// Attribute text to be placed inside a start tag, so that the a: prefix is bound for everything
// within that element.
const char* kA = R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")";

// Blanks at the ends and any leading hash marks are dropped, then exactly six hex digits must
// remain: "  ##1a2B3c " leaves 1A, 2B, 3C, which is 26, 43, 60. "+12345" has six characters but a
// sign is no digit, and "# 123456" fails on the blank after the hash.
TEST(Color, ParseHex) {
    struct Case {
        const char* text;
        std::optional<Rgb> want;
    } cases[] = {
        {"  ##1a2B3c ", Rgb{26, 43, 60}},
        {"FF0010", Rgb{255, 0, 16}},
        {"#00ff7f", Rgb{0, 255, 127}},
        {"12345", std::nullopt},
        {"1234567", std::nullopt},
        {"+12345", std::nullopt},
        {"", std::nullopt},
        {"GG0000", std::nullopt},
        {"# 123456", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = Color::parse_hex(c.text);
        if (!c.want) {
            EXPECT_FALSE(got) << c.text;
        } else {
            // Must be fatal, since the next check dereferences the result.
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got->as_rgb(), *c.want) << c.text;
        }
    }
}

TEST(Color, WritesElements) {
    EXPECT_EQ(Color::rgb(0, 255, 127).element("").to_xml(), R"(<srgbClr val="00FF7F"/>)");
    EXPECT_EQ(Color::rgb(255, 0, 16).element("a").to_xml(), R"(<a:srgbClr val="FF0010"/>)");
    EXPECT_EQ(Color::scheme("accent2").element("a").to_xml(), R"(<a:schemeClr val="accent2"/>)");
    EXPECT_EQ(Color::scheme("tx1").solid_fill("a").to_xml(), R"(<a:solidFill><a:schemeClr val="tx1"/></a:solidFill>)");
    // An empty prefix gives names without a colon, here on both the outer and the inner element.
    // Each channel is padded to two digits, so 1, 2, 3 becomes 010203.
    EXPECT_EQ(Color::rgb(1, 2, 3).solid_fill("").to_xml(), R"(<solidFill><srgbClr val="010203"/></solidFill>)");
}

// The prefix plays no part, whether absent, a: or x:, but the rest of the name must match in full,
// so "a:solidFillX" is no fill.
TEST(Color, IsFillKnowsTheSixKinds) {
    for (const char* name : {"a:noFill", "solidFill", "x:gradFill", "blipFill", "pattFill", "grpFill"}) {
        EXPECT_TRUE(color::is_fill(xml::Element(name))) << name;
    }
    for (const char* name : {"a:ln", "fill", "a:solidFillX", "effectLst"}) EXPECT_FALSE(color::is_fill(xml::Element(name))) << name;
}

std::string theme(const std::string& scheme_children) {
    return fmt::format(R"(<a:theme {}><a:themeElements><a:clrScheme name="x">{}</a:clrScheme></a:themeElements></a:theme>)", kA,
                       scheme_children);
}

TEST(Palette, LoadsSlotsAndAliases) {
    // The dk1 slot gets its colour from lastClr, as the val of a sysClr names a system colour and
    // holds no hex digits.
    auto t = parse(theme(R"(<a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:srgbClr val="FFFFFF"/></a:lt1>)"
                         R"(<a:dk2><a:srgbClr val="111111"/></a:dk2><a:lt2><a:srgbClr val="EEEEEE"/></a:lt2>)"
                         R"(<a:accent1><a:srgbClr val="4F81BD"/><a:srgbClr val="FF0000"/></a:accent1>)"
                         R"(<a:accent2><a:prstClr val="red"/></a:accent2><a:accent3><a:schemeClr val="accent1"/></a:accent3>)"));
    // Without a colour map the four default aliases apply.
    Palette p = Palette::load(&t, nullptr);
    // The parentheses keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(p.get("dk1"), (Rgb{0, 0, 0}));
    EXPECT_EQ(p.get("accent1"), (Rgb{0x4F, 0x81, 0xBD}));  // only the first child is tried
    EXPECT_FALSE(p.get("accent2"));                         // preset colours do not resolve
    EXPECT_EQ(p.get("accent3"), p.get("accent1"));          // earlier slots resolve later ones
    EXPECT_FALSE(p.get("hlink"));
    EXPECT_EQ(p.get("bg1"), p.get("lt1"));
    EXPECT_EQ(p.get("tx1"), p.get("dk1"));
    EXPECT_EQ(p.get("bg2"), p.get("lt2"));
    EXPECT_EQ(p.get("tx2"), p.get("dk2"));
    auto hlink = parse(fmt::format(R"(<a:schemeClr {} val="hlink"/>)", kA));
    EXPECT_FALSE(p.color(hlink));

    // A colour map replaces the defaults entirely; prefixed attributes are skipped.
    auto map = parse(R"(<p:clrMap xmlns:p="urn:p" bg1="dk1" tx1="lt1" p:x="dk1"/>)");
    // In the map the attribute name is the alias and its value the slot, so bg1="dk1" makes bg1
    // black in this theme.
    Palette swapped = Palette::load(&t, &map);
    EXPECT_EQ(swapped.get("bg1"), p.get("dk1"));
    EXPECT_EQ(swapped.get("tx1"), p.get("lt1"));
    EXPECT_FALSE(swapped.get("bg2"));
    EXPECT_FALSE(swapped.get("tx2"));
    EXPECT_FALSE(swapped.get("p:x"));
    EXPECT_FALSE(swapped.get("x"));

    // No clrScheme: empty, and the colour map is not applied either.
    auto bare = parse(fmt::format(R"(<a:theme {}><a:themeElements/></a:theme>)", kA));
    EXPECT_TRUE(Palette::load(&bare, &map).colors.empty());
    EXPECT_TRUE(Palette::load(nullptr, &map).colors.empty());
}

// Transform values count thousandths of a percent, so 100000 is the whole. Halving FF gives 127.5,
// rounded to 128; a tint of 25000 on black gives 255 * 0.75 = 191.25, rounded to 191; an offset of
// 150000 stops at 255.
TEST(Palette, ResolvesTransforms) {
    Palette p;
    p.colors["accent1"] = Rgb{0x4F, 0x81, 0xBD};
    struct Case {
        const char* element;
        std::optional<Rgb> want;
    } cases[] = {
        {R"(<a:srgbClr val="FF0000"><a:lumMod val="50000"/></a:srgbClr>)", Rgb{128, 0, 0}},
        {R"(<a:srgbClr val="808080"><a:lumMod val="75000"/></a:srgbClr>)", Rgb{96, 96, 96}},
        {R"(<a:srgbClr val="000000"><a:lumOff val="150000"/></a:srgbClr>)", Rgb{255, 255, 255}},
        {R"(<a:srgbClr val="4080C0"><a:shade val="50000"/></a:srgbClr>)", Rgb{32, 64, 96}},
        {R"(<a:srgbClr val="000000"><a:tint val="25000"/></a:srgbClr>)", Rgb{191, 191, 191}},
        {R"(<a:srgbClr val="000000"><a:tint val="0"/></a:srgbClr>)", Rgb{255, 255, 255}},
        {R"(<a:srgbClr val="123456"><a:tint val="100000"/></a:srgbClr>)", Rgb{0x12, 0x34, 0x56}},
        // Percent forms and children without "val" are ignored; unknown transforms change nothing.
        {R"(<a:srgbClr val="FF0000"><a:lumMod val="50%"/><a:alpha/><a:satMod val="20000"/></a:srgbClr>)", Rgb{255, 0, 0}},
        // Transforms apply in order, each from the bytes the one before left.
        {R"(<a:srgbClr val="4080C0"><a:shade val="50000"/><a:shade val="50000"/></a:srgbClr>)", Rgb{16, 32, 48}},
        // Values that parse but are no numbers to compute with stay within the bytes.
        {R"(<a:srgbClr val="000000"><a:shade val="inf"/></a:srgbClr>)", Rgb{0, 0, 0}},
        {R"(<a:srgbClr val="FFFFFF"><a:tint val="inf"/></a:srgbClr>)", Rgb{0, 0, 0}},
        {R"(<a:srgbClr val="808080"><a:lumMod val="nan"/></a:srgbClr>)", Rgb{0, 0, 0}},
        {R"(<a:srgbClr val="FF0000"><a:lumOff val="-inf"/></a:srgbClr>)", Rgb{0, 0, 0}},
        {R"(<a:schemeClr val="accent1"/>)", Rgb{0x4F, 0x81, 0xBD}},
        {R"(<a:schemeClr val="accent9"/>)", std::nullopt},
        {R"(<a:sysClr val="window" lastClr="FFFFFF"/>)", Rgb{255, 255, 255}},
        {R"(<a:sysClr val="window"/>)", std::nullopt},
        {R"(<a:prstClr val="red"/>)", std::nullopt},
        {R"(<a:scrgbClr r="0" g="0" b="0"/>)", std::nullopt},
        {R"(<a:srgbClr val="XYZ"/>)", std::nullopt},
    };
    for (const auto& c : cases) {
        // The wrapper binds the a: prefix that the case strings use without declaring, and its
        // first child is the element under test.
        auto wrapper = parse(fmt::format("<w {}>{}</w>", kA, c.element));
        EXPECT_EQ(p.color(*wrapper.elements().begin()), c.want) << c.element;
    }
}

// Only direct children count, so a fill inside a:ln leaves the state Unspecified. The first fill
// found decides: noFill ahead of solidFill gives NoColor. A gradient stands for its first stop,
// and a fill whose colour cannot be resolved is NoColor, not Unspecified.
TEST(Palette, ResolvesFills) {
    Palette p;
    p.colors["accent1"] = Rgb{1, 2, 3};
    using State = color::Fill::State;
    struct Case {
        const char* props;
        State state;
        Rgb rgb;
    } cases[] = {
        {R"(<a:ln><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:ln>)", State::Unspecified, {}},
        {R"(<a:noFill/><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill>)", State::NoColor, {}},
        {R"(<a:xfrm/><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill>)", State::Color, {0, 255, 0}},
        {R"(<a:solidFill/>)", State::NoColor, {}},
        {R"(<a:solidFill><a:schemeClr val="nope"/></a:solidFill>)", State::NoColor, {}},
        {R"(<a:gradFill><a:gsLst><a:gs pos="0"><a:schemeClr val="accent1"/></a:gs><a:gs pos="1"><a:srgbClr val="FFFFFF"/></a:gs></a:gsLst></a:gradFill>)",
         State::Color, {1, 2, 3}},
        {R"(<a:gradFill><a:gsLst/></a:gradFill>)", State::NoColor, {}},
        {R"(<a:blipFill/>)", State::NoColor, {}},
        {R"(<a:pattFill/>)", State::NoColor, {}},
        {R"(<a:grpFill/>)", State::NoColor, {}},
    };
    for (const auto& c : cases) {
        auto e = parse(fmt::format(R"(<p:spPr xmlns:p="urn:p" {}>{}</p:spPr>)", kA, c.props));
        auto f = p.fill(e);
        EXPECT_EQ(f.state, c.state) << c.props;
        // The rgb of the other cases is just a filler and is not compared.
        if (c.state == State::Color) {
            EXPECT_EQ(f.rgb, c.rgb) << c.props;
        }
    }
}

TEST(Palette, Swatches) {
    Palette one;
    one.colors["accent1"] = Rgb{9, 9, 9};
    one.colors["dk1"] = Rgb{0, 0, 0};
    auto s = one.swatches();
    ASSERT_EQ(s.size(), 1u);
    // A swatch holds the scheme reference next to its resolved value, so a picked swatch can still
    // name its slot. The dk1 entry yields none.
    EXPECT_EQ(s[0].first, Color::scheme("accent1"));
    EXPECT_EQ(s[0].second, (Rgb{9, 9, 9}));
    EXPECT_TRUE(Palette{}.swatches().empty());

    Palette full;
    // Filled in reverse, with bg2 added, to show that the order is fixed as text, background, then
    // accents 1 to 6, and that bg2 is left out.
    for (const char* n : {"accent6", "accent5", "accent4", "accent3", "accent2", "accent1", "bg1", "tx1", "bg2"}) {
        full.colors[n] = Rgb{1, 1, 1};
    }
    std::vector<std::string> names;
    for (const auto& [c, rgb] : full.swatches()) names.push_back(*c.as_scheme());
    EXPECT_EQ(names, (std::vector<std::string>{"tx1", "bg1", "accent1", "accent2", "accent3", "accent4", "accent5", "accent6"}));
}

}  // namespace
