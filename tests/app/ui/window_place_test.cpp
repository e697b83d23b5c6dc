#include <gtest/gtest.h>

#include "app/ui/window.hpp"

namespace ovisto::desktop::ui {
namespace {

// The first window never spills off a small screen, and its minimum never forces it to.
TEST(WindowPlacement, SizeAndMinimumFitTheWorkArea) {
    const WindowOptions asked;  // 1240×820, at least 960×640
    const struct {
        WorkArea area;
        Placement want;
    } cases[] = {
        {{0, 0, 1920, 1080}, {340, 130, 1240, 820, 960, 640, true}},
        {{0, 0, 1366, 768}, {63, 0, 1240, 768, 960, 640, true}},
        {{0, 0, 960, 640}, {0, 0, 960, 640, 960, 640, true}},
        {{0, 27, 960, 613}, {0, 27, 960, 613, 960, 613, true}},  // a panel along the top
        {{1920, 0, 800, 600}, {1920, 0, 800, 600, 800, 600, true}},
        {{0, 0, 0, 0}, {0, 0, 1240, 820, 960, 640, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(place_window(asked, &c.area), c.want) << c.area.width << "x" << c.area.height;
        const Placement p = place_window(asked, &c.area);
        if (c.area.width > 0) {
            EXPECT_LE(p.x + p.width, c.area.x + c.area.width);
            EXPECT_LE(p.y + p.height, c.area.y + c.area.height);
        }
    }
    EXPECT_EQ(place_window(asked, nullptr), (Placement{0, 0, 1240, 820, 960, 640, false}));
}

}  // namespace
}  // namespace ovisto::desktop::ui
