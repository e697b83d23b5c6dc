/*
 * Checks the measures derived from paragraph and run styles, the texts of list numbers, and the
 * page geometry against expected values. Most of the checks are tables: a row puts an input beside
 * its expected result, and a loop feeds the rows through one function, so a new rule is usually a
 * new row. Numbering is covered in both directions, from a count to its text and from a label back
 * to its format and value. The tests share no state and can run in any order.
 */
#include "core/document/metrics.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "core/document/page.hpp"

namespace ovisto::document {
namespace {

// Two rows build the heading Role directly with levels 0 and 5, which goes around the clamping in
// Role::heading. run_size must cope with such levels itself and answer as for levels 1 and 3, that
// is 20 and 13.5.
TEST(Metrics, RoleAndRunSizes) {
    struct Case {
        Role role;
        float size;
    } cases[] = {{Role::body(), 11},
                 {Role::title(), 26},
                 {Role::heading(1), 20},
                 {Role::heading(2), 16},
                 {Role::heading(3), 13.5f},
                 {Role{Role::Tag::Heading, 0}, 20},
                 {Role{Role::Tag::Heading, 5}, 13.5f},
                 {Role::quote(), 11},
                 {Role::code(), 10}};
    for (const auto& c : cases) {
        ParagraphStyle p;
        p.role = c.role;
        EXPECT_EQ(metrics::run_size(p, RunStyle{}), c.size)
            << static_cast<int>(c.role.tag) << "/" << int(c.role.level);
    }
    ParagraphStyle body;
    RunStyle sup;
    sup.size = 12;
    sup.vertical = VerticalAlign::Superscript;
    // The run's own size wins over the 11 of the body role. The superscript leaves run_size alone;
    // the shrinking belongs to glyph_size.
    EXPECT_EQ(metrics::run_size(body, sup), 12.0f);
    // In float arithmetic 12 * 0.65f is 7.7999997, one step below the float nearest to 7.8.
    // EXPECT_EQ compares exactly, so computing with a double 0.65 and rounding at the end would
    // fail here.
    EXPECT_EQ(metrics::glyph_size(body, sup), 7.7999997f);
    sup.vertical = VerticalAlign::Subscript;
    sup.size.reset();
    EXPECT_EQ(metrics::glyph_size(body, sup), 11.0f * 0.65f);
}

TEST(Metrics, LeftIndent) {
    ParagraphStyle p;
    p.role = Role::quote();
    p.list = ListItem{ListKind::Bullet, 1};
    p.indent_left = 10;
    p.indent_first = -20;  // not part of it
    // indent_left gives 10 of the 70 points, and the quote role and list level 1 together give the
    // other 60. Counting the first-line indent as well would make it 50.
    EXPECT_EQ(metrics::left_indent(p), 70.0f);
    EXPECT_EQ(metrics::left_indent(ParagraphStyle{}), 0.0f);
}

// The level picks the style: decimal at 0, letters at 1, roman at 2, decimal again at 3. Letters
// carry as in spreadsheet columns, so 27 is "aa", 28 "ab" and 702 (26 * 26 + 26) "zz". Zero has no
// letter or roman form and leaves the bare period. A numbered item without a number gets a bullet
// sign, and a bullet ignores a number passed with it.
TEST(Metrics, ListMarkers) {
    struct Case {
        ListKind kind;
        std::uint8_t level;
        std::optional<std::size_t> number;
        std::string marker;
    } cases[] = {
        {ListKind::Numbered, 0, 12, "12."},     {ListKind::Numbered, 1, 28, "ab."},
        {ListKind::Numbered, 1, 26, "z."},      {ListKind::Numbered, 1, 27, "aa."},
        {ListKind::Numbered, 1, 702, "zz."},    {ListKind::Numbered, 2, 14, "xiv."},
        {ListKind::Numbered, 2, 4000, "mmmm."}, {ListKind::Numbered, 2, 1994, "mcmxciv."},
        {ListKind::Numbered, 3, 2, "2."},       {ListKind::Numbered, 1, 0, "."},
        {ListKind::Numbered, 2, 0, "."},        {ListKind::Numbered, 4, std::nullopt, "\u25E6"},
        {ListKind::Bullet, 0, 5, "\u2022"},     {ListKind::Bullet, 5, std::nullopt, "\u25AA"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(metrics::list_marker(c.kind, c.level, c.number), c.marker)
            << int(c.level) << " " << c.number.value_or(0);
}

// Letters repeat here instead of carrying: 28 is "bb", where list_marker gives "ab". The two rules
// must stay apart.
TEST(Metrics, NumberTexts) {
    using F = metrics::NumberFormat;
    struct Case {
        F format;
        std::size_t n;
        std::string text;
    } cases[] = {
        {F::Decimal, 12, "12"},      {F::DecimalZero, 7, "07"},   {F::DecimalZero, 12, "12"},
        {F::LowerLetter, 1, "a"},    {F::LowerLetter, 27, "aa"},  {F::LowerLetter, 28, "bb"},
        {F::UpperLetter, 3, "C"},    {F::LowerRoman, 14, "xiv"},  {F::UpperRoman, 1994, "MCMXCIV"},
        {F::None, 5, ""},            {F::LowerLetter, 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(metrics::number_text(c.format, c.n), c.text) << c.n;
}

TEST(PageSetup, DefaultIsA4InPoints) {
    PageSetup page;
    struct Case {
        float value;
        std::uint32_t bits;
    } cases[] = {{page.margin_top, 0x42900000},      {page.margin_right, 0x42900000},
                 {page.margin_bottom, 0x42900000},   {page.margin_left, 0x42900000},
                 {page.header_distance, 0x420d999a}, {page.footer_distance, 0x420d999a},
                 {page.width, 0x4414d1a4},           {page.height, 0x445278f2}};
    // The bit patterns pin the defaults to the last bit: 0x42900000 is exactly 72, while the width
    // and height are the floats for about 595.28 and 841.89. A default rounded to one decimal
    // would not pass.
    for (const auto& c : cases) EXPECT_EQ(std::bit_cast<std::uint32_t>(c.value), c.bits);
    EXPECT_EQ(page.paper(), page::Paper::A4);
    EXPECT_EQ(page.orientation(), page::Orientation::Portrait);
}

// Both sides must be close, in either orientation: 597 x 843 is within two points of A4 on each
// side, but 600 x 800 is 12 points short of Letter's width. A NaN side matches no paper, since
// comparisons with NaN are false.
TEST(PageSetup, PaperWithinTwoPoints) {
    struct Case {
        float width, height;
        std::optional<page::Paper> paper;
    } cases[] = {{612, 792, page::Paper::Letter}, {792, 612, page::Paper::Letter},
                 {600, 800, std::nullopt},        {597, 843, page::Paper::A4},
                 {842, 595, page::Paper::A4},     {419.5f, 595.3f, page::Paper::A5},
                 {612, 1008, page::Paper::Legal}, {std::nanf(""), 841.9f, std::nullopt}};
    for (const auto& c : cases) {
        PageSetup p;
        p.width = c.width;
        p.height = c.height;
        EXPECT_EQ(p.paper(), c.paper) << c.width << " x " << c.height;
    }
}

TEST(PageSetup, OrientationSwapsSidesOnly) {
    PageSetup p;
    p.margin_left = 50;
    p.set_orientation(page::Orientation::Landscape);
    EXPECT_EQ(p.width, PageSetup{}.height);
    EXPECT_EQ(p.height, PageSetup{}.width);
    EXPECT_EQ(p.orientation(), page::Orientation::Landscape);
    EXPECT_EQ(p.margin_left, 50);
    p.set_orientation(page::Orientation::Portrait);
    EXPECT_EQ(p.width, PageSetup{}.width);
    // Setting the orientation the page already has must change nothing; a plain swap on each call
    // would turn the page back to landscape.
    p.set_orientation(page::Orientation::Portrait);
    EXPECT_EQ(p.width, PageSetup{}.width);
}

// The last number in the label is the one that counts, so "1.2." keeps "1." as text before the
// value 2. The previous style matters only if its case fits too: "V." after lower roman labels is
// still the letter 22. "B." stays a letter after roman labels because B is no roman numeral, and
// "i." reads as roman 1 even without a previous style.
TEST(Metrics, LabelNumbers) {
    using metrics::NumberFormat;
    struct Case {
        const char* label;
        std::optional<metrics::LabelNumber> want;
        std::optional<NumberFormat> previous = std::nullopt;  // the style the level's labels were in
    };
    const Case cases[] = {
        {"3.", metrics::LabelNumber{"", ".", NumberFormat::Decimal, 3}},
        // A single letter that is also a roman numeral: roman after roman labels, else a letter.
        {"V.", metrics::LabelNumber{"", ".", NumberFormat::UpperRoman, 5}, NumberFormat::UpperRoman},
        {"x)", metrics::LabelNumber{"", ")", NumberFormat::LowerRoman, 10}, NumberFormat::LowerRoman},
        {"V.", metrics::LabelNumber{"", ".", NumberFormat::UpperLetter, 22}},
        {"V.", metrics::LabelNumber{"", ".", NumberFormat::UpperLetter, 22}, NumberFormat::LowerRoman},
        {"B.", metrics::LabelNumber{"", ".", NumberFormat::UpperLetter, 2}, NumberFormat::UpperRoman},
        {"1.2.", metrics::LabelNumber{"1.", ".", NumberFormat::Decimal, 2}},
        {"b)", metrics::LabelNumber{"", ")", NumberFormat::LowerLetter, 2}},
        {"(iv)", metrics::LabelNumber{"(", ")", NumberFormat::LowerRoman, 4}},
        {"XIV", metrics::LabelNumber{"", "", NumberFormat::UpperRoman, 14}},
        {"i.", metrics::LabelNumber{"", ".", NumberFormat::LowerRoman, 1}},
        {"C.", metrics::LabelNumber{"", ".", NumberFormat::UpperLetter, 3}},
        {"Article 7", metrics::LabelNumber{"Article ", "", NumberFormat::Decimal, 7}},
        // A word after the number is text around it, as a word before it is.
        {"NEW-1-FORMAT", metrics::LabelNumber{"NEW-", "-FORMAT", NumberFormat::Decimal, 1}},
        {"Part iv bis", metrics::LabelNumber{"Part ", " bis", NumberFormat::LowerRoman, 4}},
        {"Step two", std::nullopt},
        {"\u2022", std::nullopt},
        {"-", std::nullopt},
        {"ab.", std::nullopt},  // neither a letter nor a roman numeral
        {"1234567890.", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto got = metrics::label_number(c.label, c.previous);
        // Presence is compared first and ends the test on a mismatch, because the checks below
        // dereference both optionals.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->before, c.want->before);
        EXPECT_EQ(got->after, c.want->after);
        EXPECT_EQ(got->format, c.want->format);
        EXPECT_EQ(got->value, c.want->value);
    }
}

}  // namespace
}  // namespace ovisto::document
