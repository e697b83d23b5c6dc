// The task card grid and the AI status banner, one frame at a time in a headless context.
#include <gtest/gtest.h>

#include "app/widgets/ai_status.hpp"
#include "app/widgets/task_card.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::widgets {
namespace {

using task_card::CardSpec;
using task_card::Columns;

TEST(TaskCards, ColumnsForTheWidth) {
    struct Case {
        float width, min;
        std::size_t max;
        Columns want;
    };
    // The gap between columns is 12 points. At 620 wide, three columns of at least 300 would need
    // 924 but two need 612, so each gets (620 - 12) / 2 = 304. A width below the minimum still
    // gives one column of the full width, and a maximum of 0 counts as 1.
    const Case cases[] = {
        {1000, 300, 3, {3, (1000.0f - 24) / 3}},
        {620, 300, 3, {2, 304}},
        {250, 300, 3, {1, 250}},
        {1000, 300, 0, {1, 1000}},
        {1920 - 2 * 500, 300, 3, {3, (920.0f - 24) / 3}},  // the generator's column on a wide window
        {920 - 2 * 120, 300, 3, {2, 334}},                  // and on a 960-point one
        {0, 300, 3, {1, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(task_card::columns(c.width, c.min, c.max), c.want) << c.width;
    // The text gets the card's width less 104, but never under 1: a card of 104 would otherwise
    // leave 0.
    EXPECT_EQ(task_card::text_width(104), 1.0f);
    EXPECT_EQ(task_card::text_width(300), 196.0f);
    EXPECT_EQ(task_card::card_height(20, 20), 118.0f);
    EXPECT_EQ(task_card::card_height(60, 60), 160.0f);
}

class Grid : public test::AppTest {
protected:
    void SetUp() override { make_context(); }
    void draw() {
        clicked = task_card::card_grid("grid", cards, 3, selected, 300.0f);
        // clicked is replaced on every frame, so last keeps the answer for checks made after
        // further frames.
        if (clicked) last = clicked;
        ai_status::banner(*ctx);
    }
    std::vector<CardSpec> cards = {{"\xee\x88\xba", "Ariza / Application", "5 fields"}, {"", "Two", "two"},
                                   {"", "Three", "three"}, {"", "Four", "four"}, {"", "", ""}};
    std::optional<std::size_t> selected = 9;  // outside the list: nothing marked, clicks still reported
    std::optional<std::size_t> clicked, last;
    test::HostFrames host{"host", ImVec2(1000, 700)};
};

TEST_F(Grid, ClickOnTheLoneCardOfTheLastRow) {
    host.frames(2, [&] { draw(); });
    // The id path uses the card's index from 0, so "3" is the fourth card, the same number that
    // the click reports.
    const ImGuiID fourth = host.id_in({"grid", "3"}, "card");
    auto at = host.locate([&] { draw(); }, fourth, ImVec2(400, 400), ImVec2(40, 40));
    ASSERT_TRUE(at);
    // Three columns in a 1000-point window are at most (1000 - 24) / 3, about 325 points wide, so
    // an x under 340 means the first column.
    EXPECT_LT(at->x, 340.0f) << "the lone card stands at the left";
    EXPECT_GT(at->y, 118.0f) << "on the second row";
    host.click([&] { draw(); }, *at);
    EXPECT_EQ(last, 3u);
}

TEST_F(Grid, BannerNamesTheProviderAndItsLinkReplacesAPendingNavigation) {
    EXPECT_EQ(ai_status::provider_key("local"), "ai.provider_local");
    EXPECT_EQ(ai_status::provider_key("anthropic"), "ai.provider_anthropic");
    EXPECT_EQ(ai_status::provider_key("openai_compatible"), "ai.provider_openai");
    // Names are matched exactly: another case or a trailing blank gives the unknown provider.
    EXPECT_EQ(ai_status::provider_key("Local"), "ai.provider_unknown");
    EXPECT_EQ(ai_status::provider_key("anthropic "), "ai.provider_unknown");
    EXPECT_EQ(ai_status::provider_icon("local"), 0xE562);
    EXPECT_EQ(ai_status::provider_icon("Local"), 0xE6A2);
    cards.clear();
    // Leaves a navigation to Ocr pending, so the test can tell that the link overwrites it rather
    // than giving way to it.
    ctx->navigate(Route::Ocr, {});
    host.frames(2, [&] { draw(); });
    const ImGuiID link = host.id_in({"ai-change-provider"}, "link");
    auto at = host.locate([&] { draw(); }, link, ImVec2(1000, 200), ImVec2(20, 6));
    ASSERT_TRUE(at);
    host.click([&] { draw(); }, *at);
    ASSERT_TRUE(ctx->pending);
    EXPECT_EQ(ctx->pending->route, Route::Settings);
    EXPECT_TRUE(ctx->pending->files.empty());
}

}  // namespace
}  // namespace ovisto::desktop::widgets
