/*
 * Checks the building blocks of the home cards: age texts, grid and row geometry, text clamping,
 * and the clicks of tiles, list rows and surfaces. The arithmetic is tested first with plain
 * calls. The Cards tests then draw with real fonts in a window at the origin, so click positions
 * can be worked out by hand from the window padding of 8, and the click helper returns what the
 * widget reported in the release frame.
 */
#include "app/widgets/home_cards.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <functional>

#include "app/state/i18n.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/headless.hpp"

namespace ovisto::desktop::widgets::home_cards {
namespace {

using Unit = Age::Unit;

// Ages round down at every unit, with a month of 30 days and a year of 365. One second short of 30
// days is still 29 days, and 364 / 30 gives 12 months, so "12 mo" lasts until day 365 turns it
// into a year.
TEST(HomeAge, ThresholdsAndTexts) {
    constexpr std::uint64_t day = 86400;
    struct Case {
        std::uint64_t seconds;
        Age age;
        const char* en;
    } cases[] = {
        {0, {Unit::Now, 0}, "just now"},
        {59, {Unit::Now, 0}, "just now"},
        {60, {Unit::Minutes, 1}, "1 min ago"},
        {3599, {Unit::Minutes, 59}, "59 min ago"},
        {3600, {Unit::Hours, 1}, "1 h ago"},
        {86399, {Unit::Hours, 23}, "23 h ago"},
        {86400, {Unit::Days, 1}, "1 d ago"},
        {29 * day, {Unit::Days, 29}, "29 d ago"},
        {30 * day - 1, {Unit::Days, 29}, "29 d ago"},
        {30 * day, {Unit::Months, 1}, "1 mo ago"},
        {364 * day, {Unit::Months, 12}, "12 mo ago"},
        {365 * day - 1, {Unit::Months, 12}, "12 mo ago"},
        {365 * day, {Unit::Years, 1}, "1 yr ago"},
        {10 * 365 * day + 5, {Unit::Years, 10}, "10 yr ago"},
    };
    i18n::I18n en("en");
    en.locale = i18n::Locale::En;
    for (const Case& c : cases) {
        EXPECT_EQ(Age::of(c.seconds), c.age) << c.seconds;
        EXPECT_EQ(Age::of(c.seconds).text(en), c.en) << c.seconds;
    }
    i18n::I18n ru("ru");
    ru.locale = i18n::Locale::Ru;
    // 7200 seconds are 2 hours.
    EXPECT_EQ(Age::of(7200).text(ru), "2 ч назад");
}

TEST(TileGrid, ColumnsWidthsAndTextWidth) {
    struct Case {
        float available;
        std::size_t columns;
        float tile, text;
    } cases[] = {
        {0, 1, 0, 1},  // no room: the text is still measured at 1
        {150, 1, 150, 72},
        {399.9f, 1, 399.9f, 321.9f},
        {400, 2, 194, 116},
        {799, 3, (799 - 24) / 3.0f, (799 - 24) / 3.0f - 78},
        {800, 4, 191, 113},
        {900, 4, 216, 138},
        {2000, 4, (2000 - 36) / 4.0f, (2000 - 36) / 4.0f - 78},
    };
    // Tiles share what the gaps of 12 leave, and the text gets 78 less than its tile. At 800 there
    // are four columns and three gaps: (800 - 36) / 4 = 191, text 113. The pairs 399.9 and 400,
    // 799 and 800 sit on either side of a column change; beyond four columns the tiles just grow
    // wider.
    for (const Case& c : cases) {
        const GridMetrics g = grid_metrics(c.available);
        EXPECT_EQ(g.columns, c.columns) << c.available;
        EXPECT_FLOAT_EQ(g.tile_width, c.tile) << c.available;
        EXPECT_FLOAT_EQ(g.text_width, c.text) << c.available;
    }
}

TEST(ListRow, ButtonsFromTheRightEdge) {
    // Four buttons of 34 with half the item spacing between them and 10 at the right: the
    // group takes 146 + 1.5 × spacing, and the detail ends 8 (plus half a spacing) before it.
    const RowButtons four = row_buttons(1000, 4, 8);
    ASSERT_EQ(four.left.size(), 4u);
    // Counted from the right: 1000 - 10 - 34 = 956, then steps of 34 + 4 = 38 give 918, 880 and
    // 842. The detail ends at 842 - 4 - 8 = 830.
    EXPECT_FLOAT_EQ(four.left[3], 956);  // the last button (Forget) at the far right
    EXPECT_FLOAT_EQ(four.left[2], 918);
    EXPECT_FLOAT_EQ(four.left[0], 1000 - 146 - 1.5f * 8);
    EXPECT_FLOAT_EQ(four.detail_right, four.left[0] - 4 - 8);
    const RowButtons none = row_buttons(500, 0, 8);
    EXPECT_TRUE(none.left.empty());
    // Without buttons just the 10 at the edge and the 8 before it remain, 500 - 18 = 482; the half
    // spacing belongs to a button group.
    EXPECT_FLOAT_EQ(none.detail_right, 482);
}

// Real fonts in a headless frame, one window covering the display.
class Cards : public ::testing::Test {
protected:
    Cards() : gui(ImVec2(1000, 800), &sources, "\u2026") {}

    void draw(const std::function<void()>& body) {
        gui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 800));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            body();
            ImGui::End();
        });
    }
    // Press and release at `at`; the body's result of the release frame.
    template <class T>
    T click(ImVec2 at, const std::function<T()>& body) {
        // ImGui finds the hovered window from the windows of the previous frame, so the first draw
        // puts the window and the mouse in place before the press. The body runs three times per
        // click, so its side effects repeat, and what it returns in the first two frames is
        // discarded.
        gui.move_mouse(at);
        draw([&] { body(); });
        gui.click(at);
        draw([&] { body(); });
        T result{};
        draw([&] { result = body(); });
        return result;
    }

    // Declared before gui because the constructor hands gui its address: members are built in this
    // order and destroyed in reverse, so the sources outlive their user.
    ui::FontSources sources = ui::FontSources::discover(std::string(OVISTO_SOURCE_DIR) + "/resources");
    ui::Headless gui;
};

TEST_F(Cards, ClampedTextKeepsItsRowsAndMarksWhatIsCut) {
    draw([&] {
        const ui::Rgba ink = ui::rgb(0, 0, 0);
        const Laid short_one = clamped("Merge PDFs", ui::Family::Strong, 14.5f, ink, 138, 2);
        EXPECT_EQ(short_one.lines, std::vector<std::string>{"Merge PDFs"});
        // Height is rows times font size with no extra leading: 14.5 for one row, 29 for two.
        EXPECT_FLOAT_EQ(short_one.height, 14.5f);

        const Laid long_title = clamped("Combine several PDF files into one single document for sending",
                                        ui::Family::Strong, 14.5f, ink, 138, 2);
        ASSERT_EQ(long_title.lines.size(), 2u);
        EXPECT_TRUE(long_title.lines[1].ends_with("\u2026"));
        EXPECT_LE(long_title.width, 138.0f);
        EXPECT_FLOAT_EQ(long_title.height, 29.0f);
        // Two rows never cut inside a word: the second row ends on a whole word.
        const std::string kept = long_title.lines[1].substr(0, long_title.lines[1].size() - 3);
        // The ellipsis takes three bytes in UTF-8, hence the 3 removed above. Finding the rest
        // followed by a blank proves a whole word: a row ending in "one single" would match, one
        // ending in "one sin" would not.
        EXPECT_NE(std::string("Combine several PDF files into one single document for sending").find(kept + " "),
                  std::string::npos);

        // One row cuts anywhere, even inside a file name without blanks.
        const Laid name = clamped("a_very_long_file_name_without_any_blank_in_it.pdf", ui::Family::Strong, 14.5f,
                                  ink, 120, 1);
        ASSERT_EQ(name.lines.size(), 1u);
        EXPECT_TRUE(name.lines[0].starts_with("a_very"));
        EXPECT_TRUE(name.lines[0].ends_with("\u2026"));
        EXPECT_LE(name.width, 120.0f);

        EXPECT_TRUE(clamped("", ui::Family::Proportional, 12.5f, ink, 100, 2).lines.empty());
        // A width below 1 still lays out (one character per row, then the ellipsis).
        EXPECT_EQ(clamped("ab cd", ui::Family::Proportional, 12.5f, ink, -5, 1).lines.size(), 1u);
    });
}

TEST_F(Cards, TileRowsTakeTheirTallestTile) {
    const std::vector<Tile> tiles(8, Tile{"x", "Title", "Hint", ui::rgb(37, 99, 235)});
    draw([&] {
        // One row of each text needs 14.5 + 2 + 12.5 + 28 = 57, so the least height of 78 applies.
        EXPECT_FLOAT_EQ(tile_row_height(std::span(tiles).first(2), 138), 78.0f);
        std::vector<Tile> tall = {tiles[0], {"x", "A title long enough to need two rows", "And a hint that also runs over two rows", ui::rgb(0, 0, 0)}};
        // With two rows of each text the sum is 29 + 2 + 25 + 28 = 84, above the minimum, and the
        // short tile beside it does not lower the row.
        EXPECT_FLOAT_EQ(tile_row_height(tall, 138), 2 * 14.5f + 2 + 2 * 12.5f + 28);
    });
}

TEST_F(Cards, ATileClickGivesItsIndex) {
    const std::vector<Tile> tiles(8, Tile{"x", "Title", "Hint", ui::rgb(37, 99, 235)});
    // At 1000 - 16 points of window content the grid has four columns of (984 - 36) / 4.
    const float w = (984.0f - 36.0f) / 4.0f;
    auto body = [&]() -> std::optional<std::size_t> { return tile_grid("tiles", tiles); };
    // Row 1, column 2 (index 6): below the first row of 78 and the 12 gap.
    EXPECT_EQ(click<std::optional<std::size_t>>(ImVec2(8 + 2 * (w + 12) + w / 2, 8 + 78 + 12 + 39), body), 6u);
    EXPECT_EQ(click<std::optional<std::size_t>>(ImVec2(8 + 10, 8 + 10), body), 0u);
    // The gap between two tiles belongs to none.
    EXPECT_EQ(click<std::optional<std::size_t>>(ImVec2(8 + w + 6, 8 + 39), body), std::nullopt);
}

TEST_F(Cards, RowsReportTheirButtonOrTheirClick) {
    std::vector<RowButton> buttons = {{"a", "Open", true}, {"b", "Translate", false}, {"c", "Reveal", true},
                                            {"d", "Forget", true}};
    ListRow row{"f", "report.pdf", "/home/user/docs", "2.0 KB · just now", ui::rgb(220, 38, 38), true};
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // The right edge is given in screen coordinates, 8 + 984 = 992, so the resulting positions can
    // be clicked directly; adding 17 reaches the middle of a button of 34.
    const RowButtons places = row_buttons(8 + 984, 4, spacing);
    const float cy = 8 + kRowHeight / 2;
    // row and buttons are captured by reference, so the changes made further down show in the next
    // draw.
    auto body = [&]() -> RowOutcome { return list_row("row", row, buttons); };
    auto at_button = [&](std::size_t i) { return ImVec2(places.left[i] + 17, cy); };

    RowOutcome forget = click<RowOutcome>(at_button(3), body);
    EXPECT_EQ(forget.button, 3u);
    EXPECT_FALSE(forget.clicked) << "a button click is not a click of the row";
    RowOutcome disabled = click<RowOutcome>(at_button(1), body);
    EXPECT_EQ(disabled.button, std::nullopt);
    EXPECT_FALSE(disabled.clicked) << "a disabled button does not open the file either";
    RowOutcome on_row = click<RowOutcome>(ImVec2(200, cy), body);
    EXPECT_TRUE(on_row.clicked);
    EXPECT_EQ(on_row.button, std::nullopt);

    row.exists = false;
    // The loop stops before index 3, leaving Forget enabled: an entry whose file is gone can still
    // be removed from the list.
    for (std::size_t i = 0; i < 3; ++i) buttons[i].enabled = false;
    EXPECT_FALSE(click<RowOutcome>(ImVec2(200, cy), body).clicked) << "a missing file's row ignores clicks";
    EXPECT_EQ(click<RowOutcome>(at_button(3), body).button, 3u) << "Forget still answers";
    EXPECT_EQ(click<RowOutcome>(at_button(0), body).button, std::nullopt);
}

TEST_F(Cards, SurfaceClicksAnywhereButOnItsOwnItems) {
    const SurfaceStyle style{ui::rgb(1, 2, 3), ui::rgb(4, 5, 6), {1.5f, ui::rgb(0, 0, 0)}, {1.5f, ui::rgb(0, 0, 0)},
                             {24, 24, 28, 28}};
    bool button = false;
    auto body = [&]() -> SurfaceResponse {
        // The margins of 24 at both sides leave 400 - 48 = 352 for the content. The upper margin
        // of 28 puts the inner button at y 36 to 66, and the 86 that the content needs is
        // stretched to the least height of 200.
        return surface("zone", 400, 200, style, [&](float inner) {
            EXPECT_FLOAT_EQ(inner, 352);
            if (ImGui::Button("inside", ImVec2(100, 30))) button = true;
        });
    };
    SurfaceResponse margin = click<SurfaceResponse>(ImVec2(8 + 5, 8 + 190), body);
    EXPECT_TRUE(margin.clicked) << "the margin and the least height belong to the surface";
    EXPECT_FLOAT_EQ(margin.max.y - margin.min.y, 200);
    // button is not reset between clicks, so this check has to come before the click that sets it.
    EXPECT_FALSE(button);
    SurfaceResponse inside = click<SurfaceResponse>(ImVec2(8 + 24 + 50, 8 + 28 + 15), body);
    EXPECT_TRUE(button);
    EXPECT_FALSE(inside.clicked);
    // x 458 lies to the right of the surface, which ends at 8 + 400 = 408.
    EXPECT_FALSE(click<SurfaceResponse>(ImVec2(8 + 450, 8 + 100), body).clicked);
}

}  // namespace
}  // namespace ovisto::desktop::widgets::home_cards
