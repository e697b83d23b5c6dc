#include <gtest/gtest.h>

#include "core/base/usage.hpp"

namespace ovisto {
namespace {

using namespace std::chrono_literals;
using Clock = ActivityMeter::Clock;

TEST(ActivityMeterTest, TypingFramesMakeMinutes) {
    ActivityMeter m;
    Clock::time_point t{};
    EXPECT_EQ(m.tick(t, true, true), 0u);  // first tick: nothing to measure from
    int frames = 0;
    std::uint32_t got = 0;
    while (got == 0 && frames < 10'000) {
        t += 16ms;
        ++frames;
        got = m.tick(t, true, true);
    }
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(frames, (60'000 + 15) / 16);
    EXPECT_EQ(m.active, std::chrono::milliseconds(frames * 16) - 60s);  // the rest carries over
}

TEST(ActivityMeterTest, FocusIdleAndLongGaps) {
    ActivityMeter m;
    Clock::time_point t{};
    m.tick(t, false, true);
    t += 30s;
    EXPECT_EQ(m.tick(t, false, true), 0u);  // no focus: input and tick still recorded
    EXPECT_EQ(m.active, Clock::duration::zero());
    EXPECT_EQ(m.last_input, t);
    EXPECT_EQ(m.last_tick, t);

    // 121 s without input: frames go on, nothing is added.
    ActivityMeter idle;
    Clock::time_point u{};
    idle.tick(u, true, true);
    u += 121s;
    idle.tick(u, true, false);
    EXPECT_EQ(idle.active, Clock::duration::zero());
    // The next input frame adds the time since the previous frame only.
    u += 2s;
    idle.tick(u, true, true);
    EXPECT_EQ(idle.active, 2s);

    // A single tick 10 minutes later on an input frame adds 120 s.
    ActivityMeter gap;
    Clock::time_point v{};
    gap.tick(v, true, true);
    v += 10min;
    EXPECT_EQ(gap.tick(v, true, true), 2u);
    EXPECT_EQ(gap.active, Clock::duration::zero());

    // A clock that goes back counts as no time.
    ActivityMeter back;
    back.tick(v, true, true);
    EXPECT_EQ(back.tick(v - 5s, true, true), 0u);
    EXPECT_EQ(back.active, Clock::duration::zero());
}

TEST(ActivityMeterTest, SaturatingCounters) {
    std::uint32_t c = 4294967295u;
    add_saturating(c, 1);
    EXPECT_EQ(c, 4294967295u);
}

}  // namespace
}  // namespace ovisto
