#include "app/ui/bar_fit.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ovisto::desktop::ui {
namespace {

// Four left items of 40, 30, 50 and 20 points (the third absent in one case), a right
// group of 100, a "more" button of 25 and a gap of 10 between the groups.
TEST(BarFit, TheRightGroupFirstThenTheLeftByPriority) {
    const std::vector<std::size_t> priority = {1, 2, 0, 3};
    const struct {
        const char* name;
        std::vector<float> left;
        std::size_t kept;
        float width;
        std::vector<bool> shown;
        bool whole, more;
        float left_room;
    } cases[] = {
        {"wide: everything", {40, 30, 50, 20}, 0, 400, {true, true, true, true}, true, false, 290},
        {"exactly enough", {40, 30, 50, 20}, 0, 250, {true, true, true, true}, true, false, 140},
        {"a point short: one goes to more", {40, 30, 50, 20}, 0, 249, {false, true, true, true}, false, true, 139},
        {"narrow: the first two", {40, 30, 50, 20}, 0, 220, {false, true, true, false}, false, true, 110},
        {"narrower: one", {40, 30, 50, 20}, 0, 180, {false, true, false, false}, false, true, 70},
        {"later ones still tried", {40, 30, 50, 20}, 0, 200, {false, true, false, true}, false, true, 90},
        {"no room at all", {40, 30, 50, 20}, 0, 100, {false, false, false, false}, false, true, 0},
        {"kept ones stay", {40, 30, 50, 20}, 2, 100, {false, true, true, false}, false, true, 0},
        {"an absent item takes no room", {40, 30, -1, 20}, 0, 200, {true, true, false, true}, true, false, 90},
        {"absent and short", {40, 30, -1, 20}, 0, 170, {false, true, false, false}, false, true, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BarFit fit = fit_bar(c.left, priority, c.kept, 100, c.width, 25, 10);
        EXPECT_EQ(fit.shown, c.shown);
        EXPECT_EQ(fit.whole, c.whole);
        EXPECT_EQ(fit.more, c.more);
        EXPECT_FLOAT_EQ(fit.left_room, c.left_room);
        // Unless kept whatever the room, what shows fits beside the right group (and the
        // "more" button when there is one and the row has room for it at all).
        if (c.kept == 0 && fit.left_room >= 25) {
            float used = fit.more ? 25 : 0;
            for (std::size_t i = 0; i < c.left.size(); ++i)
                if (fit.shown[i]) used += c.left[i];
            EXPECT_LE(used, fit.left_room + 0.01f);
        }
    }
}

}  // namespace
}  // namespace ovisto::desktop::ui
