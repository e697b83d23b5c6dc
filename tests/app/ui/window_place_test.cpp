#include <gtest/gtest.h>

#include "app/ui/window.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace ovisto::desktop::ui {
namespace {

// The first window never spills off a small screen, and its minimum never forces it to.
TEST(WindowPlacement, SizeAndMinimumFitTheWorkArea) {
    const WindowOptions asked;  // 1240×820, at least 960×640
    const struct {
        WorkArea area;
        Placement want;
    } cases[] = {
        {{0, 0, 1920, 1080}, {340, 130, 1240, 820, 960, 640, true, false}},
        {{0, 0, 1366, 768}, {63, 0, 1240, 768, 960, 640, true, false}},
        {{0, 0, 960, 640}, {0, 0, 960, 640, 960, 640, true, false}},
        {{0, 27, 960, 613}, {0, 27, 960, 613, 960, 613, true, false}},  // a panel along the top
        {{1920, 0, 800, 600}, {1920, 0, 800, 600, 800, 600, true, false}},
        {{0, 0, 0, 0}, {0, 0, 1240, 820, 960, 640, false, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(place_window(asked, &c.area), c.want) << c.area.width << "x" << c.area.height;
        const Placement p = place_window(asked, &c.area);
        if (c.area.width > 0) {
            EXPECT_LE(p.x + p.width, c.area.x + c.area.width);
            EXPECT_LE(p.y + p.height, c.area.y + c.area.height);
        }
    }
    EXPECT_EQ(place_window(asked, nullptr), (Placement{0, 0, 1240, 820, 960, 640, false, false}));
}

// The place of the last quit comes back only where it still lies whole on a monitor that is
// there now; anything else is a first start, centred on the primary monitor.
TEST(WindowPlacement, TheStoredPlaceComesBackWhenItStillFits) {
    const WorkArea primary{0, 27, 1920, 1053};
    const WorkArea right{1920, 0, 1280, 1024};
    const Placement centred{340, 143, 1240, 820, 960, 640, true, false};
    const struct {
        const char* name;
        std::optional<WindowRect> stored;
        std::vector<WorkArea> monitors;
        Placement want;
    } cases[] = {
        {"first run", std::nullopt, {primary}, centred},
        {"fits", WindowRect{100, 80, 1000, 700}, {primary}, {100, 80, 1000, 700, 960, 640, false, true}},
        {"fills the area exactly", WindowRect{0, 27, 1920, 1053}, {primary}, {0, 27, 1920, 1053, 960, 640, false, true}},
        {"on the second monitor", WindowRect{2000, 100, 1100, 800}, {primary, right},
         {2000, 100, 1100, 800, 960, 640, false, true}},
        {"partly off the right edge", WindowRect{1000, 80, 1000, 700}, {primary}, centred},
        {"partly above the area (under the top panel)", WindowRect{100, 10, 1000, 700}, {primary}, centred},
        {"left of every monitor", WindowRect{-400, 80, 1000, 700}, {primary}, centred},
        {"larger than the area", WindowRect{0, 27, 2000, 1100}, {primary}, centred},
        {"its monitor gone", WindowRect{2000, 100, 1100, 800}, {primary}, centred},
        {"across two monitors", WindowRect{1500, 100, 1000, 800}, {primary, right}, centred},
        {"below the minimum", WindowRect{100, 80, 500, 400}, {primary}, centred},
        {"no size", WindowRect{100, 80, 0, 0}, {primary}, centred},
        {"no monitor reported", WindowRect{100, 80, 1000, 700}, {}, centred},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowOptions asked;
        asked.stored = c.stored;
        const Placement p = place_window(asked, &primary, c.monitors);
        EXPECT_EQ(p, c.want) << p.x << "," << p.y << " " << p.width << "x" << p.height;
        // Whatever is chosen lies on one monitor that is there.
        const bool on_one = std::any_of(c.monitors.begin(), c.monitors.end(), [&](const WorkArea& m) {
            return p.x >= m.x && p.y >= m.y && p.x + p.width <= m.x + m.width && p.y + p.height <= m.y + m.height;
        }) || (p.x >= primary.x && p.x + p.width <= primary.x + primary.width);
        EXPECT_TRUE(on_one);
    }
    // A small second monitor takes a stored window at its own minimum.
    WindowOptions asked;
    asked.stored = WindowRect{1920, 0, 800, 600};
    const WorkArea small{1920, 0, 800, 600};
    EXPECT_EQ(place_window(asked, &primary, std::vector<WorkArea>{primary, small}),
              (Placement{1920, 0, 800, 600, 800, 600, false, true}));
}

}  // namespace
}  // namespace ovisto::desktop::ui
