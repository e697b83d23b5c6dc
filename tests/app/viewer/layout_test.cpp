#include "app/viewer/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ovisto::desktop::viewer {
namespace {

TEST(PageLayout, StacksPagesWithAGapAboveBetweenAndBelow) {
    const std::vector<PageSize> two = {{600, 800}, {600, 800}};
    const PageLayout upright = PageLayout::make(two, 0, 0.5f);
    EXPECT_EQ(upright.tops, (std::vector<float>{16, 432}));
    EXPECT_FLOAT_EQ(upright.height, 848);
    EXPECT_FLOAT_EQ(upright.widest, 300);
    // A quarter turn (and three quarters) swaps the sides on screen; a half turn does not.
    for (std::uint8_t r : {1, 3}) {
        const PageLayout turned = PageLayout::make(two, r, 0.5f);
        EXPECT_EQ(turned.sizes[0], (PageSize{400, 300})) << int(r);
        EXPECT_EQ(turned.tops, (std::vector<float>{16, 332})) << int(r);
        EXPECT_FLOAT_EQ(turned.widest, 400) << int(r);
    }
    EXPECT_EQ(PageLayout::make(two, 2, 0.5f).tops, upright.tops);

    const PageLayout none = PageLayout::make({}, 0, 1.0f);
    EXPECT_FLOAT_EQ(none.height, 16);
    EXPECT_FLOAT_EQ(none.widest, 0);
    EXPECT_FLOAT_EQ(fit_zoom(none.widest, 800), 1.0f);
    // A NaN width is left out of the widest.
    const std::vector<PageSize> odd = {{std::numeric_limits<float>::quiet_NaN(), 10}, {50, 10}};
    EXPECT_FLOAT_EQ(PageLayout::make(odd, 0, 1.0f).widest, 50);
}

TEST(PageLayout, VisibleRangeAndCentreByBisection) {
    const std::vector<PageSize> pages(5, PageSize{100, 100});  // tops 16, 132, 248, 364, 480
    const PageLayout layout = PageLayout::make(pages, 0, 1.0f);
    struct Case {
        float y0, y1;
        PageLayout::Visible want;
    } cases[] = {
        {0, 100, {0, 1, 0}},      // above the first top: page 0
        {140, 300, {1, 3, 1}},    // the middle, 220, is on page 1 (last top at or above it: 132)
        {470, 1000, {3, 5, 4}},   // past the end: capped at the last page
        {5000, 6000, {4, 5, 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(layout.visible(c.y0, c.y1), c.want) << c.y0;
    EXPECT_EQ(PageLayout::make({}, 0, 1.0f).visible(0, 100), (PageLayout::Visible{0, 0, 0}));
}

TEST(Zoom, FitClampsAndSteps) {
    EXPECT_FLOAT_EQ(fit_zoom(600, 632), 1.0f);
    EXPECT_FLOAT_EQ(fit_zoom(600, 100), 0.25f);
    EXPECT_FLOAT_EQ(fit_zoom(100, 100000), 5.0f);
    EXPECT_FLOAT_EQ(zoom_in(4.5f), 5.0f);
    EXPECT_FLOAT_EQ(zoom_out(0.28f), 0.25f);
    EXPECT_FLOAT_EQ(zoom_in(1.0f), 1.2f);
    // Scales are quarter steps, never below a quarter.
    EXPECT_FLOAT_EQ(render_scale(1.0f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(render_scale(1.1f, 1.0f), 1.25f);
    EXPECT_FLOAT_EQ(render_scale(1.2f, 2.0f), 2.5f);
    EXPECT_FLOAT_EQ(render_scale(0.01f, 1.0f), 0.25f);
    EXPECT_FLOAT_EQ(thumbnail_zoom(600), 0.2f);
    EXPECT_FLOAT_EQ(thumbnail_zoom(0), 120.0f);
}

TEST(PageField, ParsesUnsignedDecimalsOnly) {
    struct Case {
        const char* text;
        std::optional<std::size_t> want;  // 0-based, in a 12-page document
    } cases[] = {
        {"0", 0},      {"1", 0},       {"7", 6},        {" 7 ", 6},  {"+3", 2},        {"999", 11},
        {"12", 11},    {"-1", {}},     {"+", {}},       {"", {}},    {"abc", {}},      {"2.5", {}},
        {"1 2", {}},   {"99999999999999999999999", {}},  {"\t4\n", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(page_field_target(c.text, 12), c.want) << '"' << c.text << '"';
    EXPECT_EQ(page_field_target("3", 0), std::nullopt);
    // An image has one page: everything resolves to it.
    EXPECT_EQ(page_field_target("5", 1), 0u);
    EXPECT_EQ(go_to_target(20, 12), 11u);
    EXPECT_EQ(go_to_target(0, 0), std::nullopt);
}

TEST(Keys, ArrowsWaitForTextFieldsAndEscapeYieldsToFind) {
    struct Case {
        KeyInput in;
        bool search_open;
        KeyEffects want;
    } cases[] = {
        {{.right = true}, false, {.turn = 1}},
        {{.left = true}, false, {.turn = -1}},
        {{.right = true, .text_focus = true}, false, {}},
        {{.zoom_in = true, .text_focus = true}, false, {.zoom_in = true}},
        {{.zoom_out = true}, false, {.zoom_out = true}},
        {{.find = true}, false, {.open_search = true}},
        {{.escape = true}, true, {.close_search = true}},
        {{.escape = true}, false, {}},
        {{.find = true, .escape = true}, true, {.open_search = true}},
        // A menu open over the view (Edit, Export, "more", a drop-down list) is the innermost
        // thing: Escape closes it and leaves the search bar behind it open.
        {{.escape = true, .menu_open = true}, true, {.close_menu = true}},
        {{.escape = true, .menu_open = true}, false, {.close_menu = true}},
        {{.escape = true, .text_focus = true, .menu_open = true}, true, {.close_menu = true}},
        {{.escape = true, .text_focus = true}, true, {.close_search = true}},
        {{.menu_open = true}, true, {}},
        {{.right = true, .menu_open = true}, true, {.turn = 1}},
        {{.find = true, .escape = true, .menu_open = true}, false, {.open_search = true, .close_menu = true}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(key_effects(cases[i].in, cases[i].search_open), cases[i].want) << i;
}

TEST(Highlights, FollowTheWordsOnARotatedPage) {
    // A 10 × 20 box at (30, 40) on a 200 × 100 page at zoom 2 (W 400, H 200).
    const std::array<float, 4> hit = {30, 40, 10, 20};
    const PageSize page = {200, 100};
    EXPECT_EQ(highlight_rect(hit, 2, page, 0), (std::array<float, 4>{60, 80, 80, 120}));
    EXPECT_EQ(highlight_rect(hit, 2, page, 1), (std::array<float, 4>{200 - 120, 60, 200 - 80, 80}));
    EXPECT_EQ(highlight_rect(hit, 2, page, 2), (std::array<float, 4>{400 - 80, 200 - 120, 400 - 60, 200 - 80}));
    EXPECT_EQ(highlight_rect(hit, 2, page, 3), (std::array<float, 4>{80, 400 - 80, 120, 400 - 60}));
    // Turned once, the box stays inside the turned page (H wide, W tall).
    for (std::uint8_t r = 0; r < 4; ++r) {
        const auto box = highlight_rect(hit, 2, page, r);
        const float w = r % 2 ? 200 : 400, h = r % 2 ? 400 : 200;
        EXPECT_GE(box[0], 0);
        EXPECT_LE(box[2], w);
        EXPECT_GE(box[1], 0);
        EXPECT_LE(box[3], h);
    }
}

}  // namespace
}  // namespace ovisto::desktop::viewer
