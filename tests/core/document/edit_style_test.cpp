/*
 * Checks character style changes and the style queries built on a flow. A change is first applied
 * to a single style, then to a range of a flow, where runs are cut at the range's ends and merged
 * again when equal. The queries cover the typing style at a caret, the common style of a
 * selection, the paragraphs it touches, and list numbers and levels. Flow positions count one for
 * the separator between paragraphs and one for each object run.
 */
#include "core/document/edit_style.hpp"

#include <gtest/gtest.h>

namespace ovisto::document::edit {
namespace {

using DRun = ovisto::document::Run;

RunStyle sized(std::optional<float> size) {
    RunStyle s;
    s.size = size;
    return s;
}

TEST(StyleChange, Grow) {
    struct Case {
        std::optional<float> size;
        float amount;
        float expected;
    } cases[] = {{std::nullopt, 1, 12},
                 {1, -1, 1},
                 {1638, 1, 1638},
                 {20, -3, 17},
                 {std::numeric_limits<float>::quiet_NaN(), 1, 12}};
    for (const auto& c : cases) {
        RunStyle s = sized(c.size);
        StyleChange::grow(c.amount).apply(s);
        ASSERT_TRUE(s.size);
        EXPECT_EQ(*s.size, c.expected);
    }
}

TEST(StyleChange, VerticalToggles) {
    RunStyle s;
    s.vertical = VerticalAlign::Superscript;
    // Setting the alignment a run already has returns it to the baseline; a different one simply
    // replaces it.
    StyleChange::set_vertical(VerticalAlign::Superscript).apply(s);
    EXPECT_EQ(s.vertical, VerticalAlign::Baseline);
    s.vertical = VerticalAlign::Subscript;
    StyleChange::set_vertical(VerticalAlign::Superscript).apply(s);
    EXPECT_EQ(s.vertical, VerticalAlign::Superscript);
}

TEST(StyleChange, ClearAndStyleKeepTheLink) {
    Symbol link = Symbol::intern("https://example.org/style-test");
    RunStyle s;
    s.bold = true;
    s.color = Rgb{255, 0, 0};
    s.highlight = Rgb{0, 255, 0};
    s.size = 14;
    s.link = link;
    RunStyle cleared = s;
    StyleChange::clear().apply(cleared);
    RunStyle expected;
    expected.link = link;
    EXPECT_EQ(cleared, expected);

    RunStyle painted = s;
    RunStyle brush;
    brush.italic = true;
    brush.link = Symbol::intern("https://elsewhere.example/");
    // The brush replaces the whole style, so bold goes although the brush never mentions it, but
    // the brush's own link is ignored and the target's link stays.
    StyleChange::with_style(brush).apply(painted);
    EXPECT_TRUE(painted.italic);
    EXPECT_FALSE(painted.bold);
    EXPECT_EQ(painted.link, link);

    StyleChange::link(std::nullopt).apply(painted);
    EXPECT_FALSE(painted.link);
    StyleChange::font(Symbol::intern("Noto Sans")).apply(painted);
    EXPECT_EQ(painted.font->name(), "Noto Sans");
}

TEST(EditApply, CutsAndMergesRuns) {
    Flow flow{Paragraph::plain("abcd")};
    apply(flow, 1, 3, StyleChange::bold(true));
    ASSERT_EQ(flow[0].runs.size(), 3u);
    EXPECT_EQ(flow[0].runs[0].text, "a");
    EXPECT_EQ(flow[0].runs[1].text, "bc");
    EXPECT_TRUE(flow[0].runs[1].style.bold);
    EXPECT_EQ(flow[0].runs[2].text, "d");
    // Bold over the whole paragraph makes the three runs equal in style, so they must merge back
    // into one.
    apply(flow, 0, 4, StyleChange::bold(true));
    ASSERT_EQ(flow[0].runs.size(), 1u);
    EXPECT_TRUE(flow[0].runs[0].style.bold);
}

TEST(EditApply, SeparatorsAndEmptyRangesChangeNothing) {
    Flow flow{Paragraph::plain("ab"), Paragraph::plain("cd")};
    Flow before = flow;
    // In "ab\ncd" the separator is at position 2, so the range 2 to 3 holds no run to restyle.
    // Empty and inverted ranges must not leave a cut behind either, which the comparison with the
    // copy would show.
    apply(flow, 2, 3, StyleChange::italic(true));  // only the separator
    apply(flow, 1, 1, StyleChange::italic(true));
    apply(flow, 3, 1, StyleChange::italic(true));
    EXPECT_EQ(flow, before);
    apply(flow, 1, 4, StyleChange::italic(true));  // "b", separator, "c"
    EXPECT_TRUE(flow[0].runs[1].style.italic);
    EXPECT_TRUE(flow[1].runs[0].style.italic);
    EXPECT_FALSE(flow[1].runs[1].style.italic);
}

TEST(EditApply, ObjectRunsTakeTheChangeToo) {
    Paragraph p = Paragraph::plain("a");
    p.runs.push_back(DRun::note_run(0));
    Flow flow{p};
    apply(flow, 0, 2, StyleChange::underline(true));
    EXPECT_TRUE(flow[0].runs[1].style.underline);
}

TEST(EditStyleAt, TypingStyle) {
    Paragraph p;
    p.runs.push_back(DRun::image_run(0));
    RunStyle bold;
    bold.bold = true;
    p.runs.push_back(DRun::from_text("xy", bold));
    p.runs.push_back(DRun::from_text("z", sized(20)));
    // The image takes position 0, "xy" 1 and 2, "z" 3, and the separator 4, so the empty paragraph
    // is at 5.
    Flow flow{p, Paragraph{}};
    EXPECT_TRUE(style_at(flow, 0).bold);  // nothing begins before: the first text run
    EXPECT_TRUE(style_at(flow, 3).bold);  // at the boundary the earlier run wins
    EXPECT_EQ(style_at(flow, 4).size, 20.0f);
    EXPECT_EQ(style_at(flow, 5), RunStyle{});  // the empty paragraph
    EXPECT_EQ(style_at(Flow{}, 3), RunStyle{});
}

TEST(EditRangeStyle, WhatTheRibbonShows) {
    RunStyle bold12 = sized(12);
    bold12.bold = true;
    Paragraph p;
    p.runs = {DRun::from_text("ab", bold12), DRun::from_text("cd", sized(12)), DRun::from_text("ef")};
    Flow flow{p};
    // A property is reported when the runs in the range agree on it: both runs in 0 to 4 have size
    // 12 but differ in bold. Extending to 6 takes in a run without a size, so no size is shown.
    RunStyle s = range_style(flow, {0, 4});
    EXPECT_FALSE(s.bold);
    EXPECT_EQ(s.size, 12.0f);
    EXPECT_FALSE(range_style(flow, {0, 6}).size);
    EXPECT_TRUE(range_style(flow, {1, 1}).bold);  // strictly inside the first run
    EXPECT_TRUE(range_style(flow, {2, 2}).bold);  // between runs: the typing style
    EXPECT_TRUE(range_style(flow, {0, 2}).bold);
}

TEST(EditParagraphsIn, SelectionTouches) {
    // The paragraphs start at 0, 4 and 8. The result is a half-open range of paragraph indexes, so
    // {0, 3} means all three.
    Flow flow{Paragraph::plain("abc"), Paragraph::plain("def"), Paragraph::plain("ghi")};
    EXPECT_EQ(paragraphs_in(flow, {1, 8}), (Range{0, 3}));  // ends at offset 0 of paragraph 2
    EXPECT_EQ(paragraphs_in(flow, {5, 5}), (Range{1, 2}));
    EXPECT_EQ(paragraphs_in(flow, {5, 99}), (Range{1, 3}));
    EXPECT_EQ(paragraphs_in(Flow{}, {0, 3}), (Range{0, 0}));
}

std::vector<Paragraph> items(std::initializer_list<std::optional<ListItem>> list) {
    std::vector<Paragraph> out;
    for (const auto& item : list) {
        // The text is one character, so paragraph i of the list starts at position 2i, which the
        // ranges in the level test rely on.
        Paragraph p = Paragraph::plain("x");
        p.style.list = item;
        out.push_back(p);
    }
    return out;
}

TEST(EditListNumbers, Counting) {
    ListItem n0{ListKind::Numbered, 0}, n1{ListKind::Numbered, 1}, b0{ListKind::Bullet, 0};
    using N = std::vector<std::optional<std::size_t>>;
    // A deeper level counts on its own and restarts after a shallower item: the last n1 is 1
    // again, while the second n0 continues with 2.
    EXPECT_EQ(list_numbers(items({n0, n1, n1, n0, n1})), (N{1, 1, 2, 2, 1}));
    // A bullet at the same level has no number but does not interrupt the count; a paragraph
    // outside any list does.
    EXPECT_EQ(list_numbers(items({n0, b0, n0})), (N{1, std::nullopt, 2}));
    EXPECT_EQ(list_numbers(items({n0, std::nullopt, n0})), (N{1, std::nullopt, 1}));
    ListItem n3{ListKind::Numbered, 3};
    EXPECT_EQ(list_numbers(items({n3, n0, n3})), (N{1, 1, 1}));
}

TEST(EditShiftListLevel, Limits) {
    Flow flow = items({ListItem{ListKind::Bullet, 8}, std::nullopt, ListItem{ListKind::Numbered, 0}});
    EXPECT_FALSE(shift_list_level(flow, {0, 0}, 1));
    EXPECT_EQ(flow[0].style.list->level, 8);
    EXPECT_FALSE(shift_list_level(flow, {4, 4}, -1));
    // The result tells whether some level changed. Here 8 drops to 5, while the last item is
    // already at 0 and stays, so one change is enough for true. Levels are held within 0 to 8.
    EXPECT_TRUE(shift_list_level(flow, {0, 5}, -3));
    EXPECT_EQ(flow[0].style.list->level, 5);
    EXPECT_FALSE(flow[1].style.list);
    EXPECT_EQ(flow[2].style.list->level, 0);
    EXPECT_TRUE(shift_list_level(flow, {4, 4}, 100));
    EXPECT_EQ(flow[2].style.list->level, 8);
    Flow empty;
    EXPECT_FALSE(shift_list_level(empty, {0, 1}, 1));
}

}  // namespace
}  // namespace ovisto::document::edit
