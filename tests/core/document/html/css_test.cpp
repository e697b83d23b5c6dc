// The inline CSS values the HTML reader understands.
#include <gtest/gtest.h>

#include "core/document/html/css.hpp"

namespace ovisto::document::html {
namespace {

// The segment "nothing" has no colon and is dropped, while ":x" stays with an empty name, so four
// declarations remain: color red, the empty name, color bogus and font-weight. Names come back
// trimmed and in lower case.
TEST(Css, Declarations) {
    auto d = parse_css(" COLOR : red ; nothing; :x; color: bogus;font-weight:bold !important");
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0], (std::pair<std::string, std::string>{"color", "red"}));
    EXPECT_EQ(d[1].first, "");
    EXPECT_EQ(last_value(d, "color"), "bogus");
    RunStyle style;
    style.color = Rgb{1, 2, 3};
    style.bold = true;
    // Both fields are set beforehand so the two outcomes can be told apart: an unreadable colour
    // leaves the old one, while an unmatched weight turns bold off.
    apply_run_css(style, d);
    EXPECT_EQ(style.color, (Rgb{1, 2, 3}));  // the last declaration is invalid: inherited colour kept
    EXPECT_FALSE(style.bold);                // "bold !important" matches nothing
}

TEST(Css, Colors) {
    struct Case {
        std::string text;
        std::optional<Rgb> rgb;
    };
    // Channels clamp to 0..255 and lose their fraction: 300 gives 255, -5 gives 0, 127.9 gives
    // 127. Short hex doubles its digits, so #f80 is FF 88 00, and the alpha of rgba is ignored.
    const Case cases[] = {
        {"#ABC", Rgb{0xAA, 0xBB, 0xCC}},  {"#aabbcc", Rgb{0xAA, 0xBB, 0xCC}}, {"#f80", Rgb{0xFF, 0x88, 0x00}},
        {"#abcd", std::nullopt},          {"#ggg", std::nullopt},             {"rgb(300, -5, 127.9)", Rgb{255, 0, 127}},
        {"rgba(1,2,3,0.5)", Rgb{1, 2, 3}}, {"rgb(1,2)", std::nullopt},         {"rgb(1%,2%,3%)", std::nullopt},
        {"rgb(1,2,3", std::nullopt},      {" Navy ", Rgb{0, 0, 0x80}},        {"grey", Rgb{0x80, 0x80, 0x80}},
        {"orange", Rgb{0xFF, 0xA5, 0}},   {"silver", Rgb{0xC0, 0xC0, 0xC0}},  {"pink", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_color(c.text), c.rgb) << c.text;
}

TEST(Css, LengthsLineHeightsAndFamilies) {
    struct Case {
        std::string text;
        std::optional<float> points;
    };
    // Pixels and bare numbers count as three quarters of a point: 16px is 12 and -10px is -7.5.
    // Relative units have no size to resolve against here and give none.
    const Case cases[] = {
        {"12pt", 12.0f}, {"16px", 12.0f}, {"16", 12.0f},           {"-4pt", -4.0f},         {"-10px", -7.5f},
        {"8", 6.0f},     {"1em", std::nullopt}, {"50%", std::nullopt}, {"1cm", std::nullopt}, {"inf", std::nullopt},
        {" 3 PT", 3.0f}, {"+2pt", 2.0f},  {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_signed_length(c.text), c.points) << c.text;
    // Line heights are factors, so 150% is 1.5; zero, a negative number or a unit gives none.
    EXPECT_EQ(parse_line_height("150%"), 1.5f);
    EXPECT_EQ(parse_line_height("1.2"), 1.2f);
    EXPECT_FALSE(parse_line_height("0"));
    EXPECT_FALSE(parse_line_height("1.5em"));
    EXPECT_FALSE(parse_line_height("-1"));
    // The first family of the list counts, without its quotes. An empty first entry gives none
    // instead of moving on to serif.
    EXPECT_EQ(font_family("'Times New Roman', serif")->name(), "Times New Roman");
    EXPECT_EQ(font_family(" \"Arial\" ")->name(), "Arial");
    EXPECT_FALSE(font_family(", serif"));
    EXPECT_EQ(parse_align("CENTER"), Align::Center);
    EXPECT_EQ(parse_align("end"), Align::End);
    EXPECT_FALSE(parse_align(""));
}

TEST(Css, RunPropertiesAndPageBreaks) {
    struct Case {
        std::string css;
        bool bold_before;
        bool bold;
    };
    // Bold begins at 600. In the rows that give a weight, bold_before is the opposite of bold, so
    // a call that did nothing would fail; the color row shows that bold survives when no weight is
    // given.
    const Case weights[] = {
        {"font-weight:700", false, true}, {"font-weight:BOLD", false, true}, {"font-weight:+600", false, true},
        {"font-weight:599", true, false}, {"font-weight:normal", true, false}, {"font-weight:70000", true, false},
        {"color:red", true, true},
    };
    for (const auto& c : weights) {
        RunStyle s;
        s.bold = c.bold_before;
        apply_run_css(s, parse_css(c.css));
        EXPECT_EQ(s.bold, c.bold) << c.css;
    }
    RunStyle s;
    apply_run_css(s, parse_css("text-decoration: underline line-through; font-style: oblique"));
    EXPECT_TRUE(s.underline && s.strike && s.italic);
    // The style still has underline and strike from the call above, so this shows both being
    // cleared.
    apply_run_css(s, parse_css("text-decoration-line: none; text-decoration: underline"));
    EXPECT_FALSE(s.underline || s.strike);
    RunStyle bg;
    // The background must be a bare colour to become a highlight; an image with a colour after it
    // sets none.
    apply_run_css(bg, parse_css("background: url(x.png) red"));
    EXPECT_FALSE(bg.highlight);
    apply_run_css(bg, parse_css("background: #ff0; font-size: 0; vertical-align: super; font-family: Arial"));
    EXPECT_EQ(bg.highlight, (Rgb{0xFF, 0xFF, 0}));
    // A font size of 0 leaves the size unset.
    EXPECT_FALSE(bg.size);
    EXPECT_EQ(bg.vertical, VerticalAlign::Superscript);
    EXPECT_EQ(bg.font->name(), "Arial");
    // Either property is enough: break-before asks for the page although page-break-before says
    // auto. The side in the property name must match the one asked for.
    EXPECT_TRUE(has_page_break(parse_css("page-break-before: auto; break-before: page"), "before"));
    EXPECT_TRUE(has_page_break(parse_css("page-break-after: ALWAYS"), "after"));
    EXPECT_FALSE(has_page_break(parse_css("page-break-after: always"), "before"));
    EXPECT_FALSE(has_page_break(parse_css("break-before: auto"), "before"));
}

}  // namespace
}  // namespace ovisto::document::html
