/*
 * Checks the viewer's frame around the page on two levels. The helpers for status texts, glyphs,
 * folder names and page corners are compared by value, with no window needed. The drawing
 * functions run inside headless ImGui frames, where the tests judge them from outside by a
 * captured flag, the vertex count of the draw list and the repaint deadline. Each drawing test
 * makes its own headless host, but the cases within one test share it, so a deadline must be
 * cleared between them.
 */
#include "app/viewer/chrome.hpp"

#include <gtest/gtest.h>

#include "app/ui/fonts.hpp"
#include "app/ui/headless.hpp"

namespace ovisto::desktop::viewer {
namespace {

namespace fs = std::filesystem;

TEST(StatusBar, TextsOfTheRow) {
    const I18n i18n("en");
    // With no document the page index is still 0 and is shown one-based, so the text reads page 1
    // although the count is 0.
    const StatusTexts none = status_texts(i18n, ViewerStatus{});
    EXPECT_EQ(none.file, ui::utf8(0xE702) + "  ");  // the PDF glyph alone
    EXPECT_FALSE(none.view_only);
    EXPECT_EQ(none.page, "Page 1 of 0");
    // The page index 2 is zero-based and shows as 3; the zoom factor 1.5 shows as 150%.
    const StatusTexts shown = status_texts(i18n, ViewerStatus{fs::path("/docs/plan.xlsx"), 2, 7, 1.5f, true});
    EXPECT_EQ(shown.file, ui::utf8(0xE702) + "  plan.xlsx");
    EXPECT_EQ(shown.view_only, ui::utf8(0xE220) + "  View only");
    EXPECT_EQ(shown.page, "Page 3 of 7");
    EXPECT_EQ(shown.zoom, "150%");
    EXPECT_EQ(zoom_text(1.0f), "100%");
    EXPECT_EQ(zoom_text(0.254f), "25%");
}

TEST(EmptyCard, SpacingGlyphsAndFolders) {
    // In proportion to the first case a height of 50 would give only 6, but 24 is expected: the
    // space does not shrink linearly with the window.
    EXPECT_FLOAT_EQ(card_top_space(1000), 120);
    EXPECT_FLOAT_EQ(card_top_space(50), 24);
    // The extension is matched without regard to case, and an unknown one falls back to the glyph
    // that docx gets.
    EXPECT_EQ(recent_glyph("/a/b.PDF"), ui::utf8(0xE702));
    EXPECT_EQ(recent_glyph("/a/b.png"), ui::utf8(0xEA24));
    EXPECT_EQ(recent_glyph("/a/b.docx"), ui::utf8(0xE23A));
    EXPECT_EQ(recent_glyph("/a/b.unknown"), ui::utf8(0xE23A));
    EXPECT_EQ(recent_folder("/a/b.pdf"), "/a");
    EXPECT_EQ(recent_folder("b.pdf"), "");
}

TEST(PaintPage, TheTextureCoversTheTurnedRectangle) {
    // A 100 × 200 rectangle as shown; turned once, the image is 200 × 100 before turning.
    const ImRect rect(ImVec2(10, 20), ImVec2(110, 220));
    // Index 0 is the top-left corner of the image and index 2 the opposite one, so these two pin
    // down an unturned quad.
    const auto upright = page_quad(rect, 0, 1.0f);
    EXPECT_EQ(upright[0].x, 10);
    EXPECT_EQ(upright[0].y, 20);
    EXPECT_EQ(upright[2].x, 110);
    EXPECT_EQ(upright[2].y, 220);
    for (std::uint8_t r = 1; r < 4; ++r) {
        const auto q = page_quad(rect, r, 1.0f);
        // The bounds start inverted so that the first corner replaces both. A turn moves corners
        // around but must cover exactly the same rectangle.
        float lo_x = 1e9, hi_x = -1e9, lo_y = 1e9, hi_y = -1e9;
        for (const ImVec2& v : q) {
            lo_x = std::min(lo_x, v.x);
            hi_x = std::max(hi_x, v.x);
            lo_y = std::min(lo_y, v.y);
            hi_y = std::max(hi_y, v.y);
        }
        EXPECT_FLOAT_EQ(lo_x, 10) << int(r);
        EXPECT_FLOAT_EQ(hi_x, 110) << int(r);
        EXPECT_FLOAT_EQ(lo_y, 20) << int(r);
        EXPECT_FLOAT_EQ(hi_y, 220) << int(r);
    }
    // A quarter turn clockwise puts the image's top-left corner at the top-right.
    const auto turned = page_quad(rect, 1, 1.0f);
    EXPECT_FLOAT_EQ(turned[0].x, 110);
    EXPECT_FLOAT_EQ(turned[0].y, 20);
    // Corners land on whole device pixels.
    const auto snapped = page_quad(ImRect(ImVec2(0.3f, 0.3f), ImVec2(50.6f, 70.2f)), 0, 2.0f);
    // The last argument is the number of device pixels per unit: unsnapped, 0.3 × 2 = 0.6 and 70.2
    // × 2 = 140.4 would both fall between pixels.
    EXPECT_FLOAT_EQ(snapped[0].x * 2, std::round(snapped[0].x * 2));
    EXPECT_FLOAT_EQ(snapped[2].y * 2, std::round(snapped[2].y * 2));
}

TEST(EmptyCard, DrawsWithoutRecentFilesAndPaintsPagesWithoutTextures) {
    ui::Headless ui;
    const I18n i18n("en");
    std::optional<EmptyPick> pick;
    bool busy_drawn = false;
    const fs::path one = "/docs/a.pdf";
    std::vector<const fs::path*> recent = {&one};
    ui.frames(2, [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 700));
        ImGui::Begin("card");
        pick = empty_card(i18n, {"*", "Title", "Hint", "Open", "Recent"}, {}, [&] { busy_drawn = true; });
        (void)empty_card(i18n, {"*", "Title", "Hint", "Open", "Recent"}, recent, {});
        paint_page(nullptr, ImRect(ImVec2(10, 10), ImVec2(200, 300)), 1, false);
        status_bar(i18n, ViewerStatus{one, 0, 1, 1.0f, false});
        ImGui::End();
    });
    EXPECT_TRUE(busy_drawn);
    EXPECT_FALSE(pick);
}

// A page still being drawn spins (and asks for its next frame); one that failed shows its
// text inside the sheet and asks for none, so the window stays idle.
TEST(PaintPage, AFailedPageShowsItsTextAndAsksForNoFrame) {
    using Clock = ui::Repaint::Clock;
    ui::Headless ui;
    const struct {
        std::string_view failure;
        bool small;
        bool wants_frame;
    } cases[] = {
        {{}, false, true},
        {"This page could not be displayed.", false, false},
        {"This page could not be displayed.", true, false},
    };
    for (const auto& c : cases) {
        // Looking from an hour ahead, a deadline set by the previous case counts as passed, so
        // every case starts without one.
        ui.host.repaint->clear_deadline_if_passed(Clock::now() + std::chrono::hours(1));
        const ImRect rect(ImVec2(10, 10), ImVec2(c.small ? 60 : 200, c.small ? 80 : 300));
        int vertices_before = 0, vertices_after = 0;
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 400));
            ImGui::Begin("pages");
            ImDrawList* list = ImGui::GetWindowDrawList();
            paint_page(nullptr, rect, 0, c.small);  // shadow, sheet and spinner
            vertices_before = list->VtxBuffer.Size;
            paint_page(nullptr, rect, 0, c.small, c.failure);
            vertices_after = list->VtxBuffer.Size;
            ImGui::End();
        });
        EXPECT_GT(vertices_after, vertices_before) << c.failure;
        // The frame above also painted a spinner, which may have set a deadline of its own. A
        // failed page can only be judged in a frame where it is painted alone.
        if (!c.wants_frame) {
            // Drawn once more without a spinner: no frame is asked for.
            ui.host.repaint->clear_deadline_if_passed(Clock::now() + std::chrono::hours(1));
            ui.frame([&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(400, 400));
                ImGui::Begin("pages");
                paint_page(nullptr, rect, 0, c.small, c.failure);
                ImGui::End();
            });
        }
        EXPECT_EQ(ui.host.repaint->deadline().has_value(), c.wants_frame) << c.failure;
    }
}

}  // namespace
}  // namespace ovisto::desktop::viewer
