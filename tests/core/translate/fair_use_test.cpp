#include "core/translate/fair_use.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ovisto;
using namespace ovisto::fair_use;
using namespace std::chrono_literals;

namespace {

// A clock that moves only when the test says so.
struct FakeClock {
    std::shared_ptr<Instant> now = std::make_shared<Instant>(Instant{} + 1000h);
    MonotonicClock clock() const {
        return [now = now] { return *now; };
    }
    void advance(std::chrono::nanoseconds d) const { *now += d; }
};

constexpr std::size_t kMinute = 30000;
constexpr std::size_t kDay = 2000000;

// Counts the chunks that reach it.
class CountingEngine : public translate::TranslationEngine {
public:
    explicit CountingEngine(std::shared_ptr<int> calls) : calls_(std::move(calls)) {}
    Result<std::vector<translate::Language>> languages() const override {
        return std::vector<translate::Language>{{"x", "X"}};
    }
    translate::ChunkTask translate_chunk(std::string_view text, std::string_view,
                                         std::string_view) const override {
        ++*calls_;
        return translate::ChunkTask::ready(std::string(text));
    }

private:
    std::shared_ptr<int> calls_;
};

}  // namespace

TEST(FairUse, WindowsWithAnInjectedClock) {
    FakeClock clock;
    FairUse fair(clock.clock());
    // Exactly the budget is allowed; one more character in the same minute is not.
    EXPECT_EQ(fair.charge(30000, kMinute, kDay, 5), std::nullopt);
    EXPECT_EQ(fair.charge(1, kMinute, kDay, 5), FairLimit::Minute);
    clock.advance(59s);
    EXPECT_EQ(fair.charge(1, kMinute, kDay, 5), FairLimit::Minute);
    // An entry exactly 60 s old no longer counts for the minute.
    clock.advance(1s);
    EXPECT_EQ(fair.charge(1, kMinute, kDay, 5), std::nullopt);
    // Nothing is charged for a refused chunk.
    EXPECT_EQ(fair.check(29999, 0, kMinute, kDay, 5), std::nullopt);
}

TEST(FairUse, DayWindowAndStrictExceeds) {
    FakeClock clock;
    FairUse fair(clock.clock());
    const std::size_t day = 100;
    EXPECT_EQ(fair.charge(60, 1000, day, 1), std::nullopt);
    clock.advance(1h);
    EXPECT_EQ(fair.charge(40, 1000, day, 1), std::nullopt);  // 100 of 100: allowed
    EXPECT_EQ(fair.charge(1, 1000, day, 1), FairLimit::Day);
    // The first entry is exactly a day old: removed, no longer counted.
    clock.advance(23h);
    EXPECT_EQ(fair.check(1, 60, 1000, day, 1), std::nullopt);
    EXPECT_EQ(fair.check(1, 61, 1000, day, 1), FairLimit::Day);
    // When both limits would be exceeded, the day is named.
    EXPECT_EQ(fair.check(5000, 5000, 1000, day, 1), FairLimit::Day);
}

TEST(FairUse, AutomationDividesTheLimitsAndCounts) {
    struct Case {
        std::size_t divisor;
        std::size_t minute_budget;
    };
    for (const auto& c : std::vector<Case>{{5, 6000}, {0, 30000}, {1, 30000}}) {
        FakeClock clock;
        FairUse fair(clock.clock());
        fair.set_automation(true);
        EXPECT_EQ(fair.charge(c.minute_budget, kMinute, kDay, c.divisor), std::nullopt) << c.divisor;
        EXPECT_EQ(fair.charge(1, kMinute, kDay, c.divisor), FairLimit::Minute) << c.divisor;
        EXPECT_EQ(fair.automated_charges(), 1u);
        fair.set_automation(false);
        clock.advance(60s);
        EXPECT_EQ(fair.charge(1, kMinute, kDay, c.divisor), std::nullopt);
        EXPECT_EQ(fair.take_automated_charges(), 1u);
        EXPECT_EQ(fair.automated_charges(), 0u);
    }
    // 2,000,000 / 5 per day while automated.
    FakeClock clock;
    FairUse fair(clock.clock());
    fair.set_automation(true);
    EXPECT_EQ(fair.check(1, 400000, kMinute, kDay, 5), std::nullopt);
    EXPECT_EQ(fair.check(1, 400001, kMinute, kDay, 5), FairLimit::Day);
}

TEST(FairUse, ResolveLimits) {
    config::OfflineSettings offline;
    offline.fair_chars_per_minute = 30000;
    offline.fair_chars_per_day = 2000000;
    EXPECT_EQ(FairLimits::resolve(std::nullopt, offline), (FairLimits{30000, 2000000}));
    EXPECT_EQ(FairLimits::resolve(std::make_pair(0u, 5000u), offline), (FairLimits{30000, 5000}));
    EXPECT_EQ(FairLimits::resolve(std::make_pair(700u, 0u), offline), (FairLimits{700, 2000000}));
}

TEST(FairUseEngine, AdmitsByFirstChunkAndChargesEachChunk) {
    FakeClock clock;
    FairUse fair(clock.clock());
    auto calls = std::make_shared<int>(0);
    auto engine = fair.guard(std::make_unique<CountingEngine>(calls), FairLimits{kMinute, kDay}, 5, 1800);
    EXPECT_EQ(engine->languages()->size(), 1u);
    // 100,000 characters into an empty window: only 1,800 are tested against the minute.
    EXPECT_TRUE(engine->admit(100000, "uzn_Latn", "kaa"));
    // Admission records nothing.
    EXPECT_TRUE(engine->admit(100000, "uzn_Latn", "kaa"));
    // Fewer than 100,000 characters left of the day: refused at admission.
    fair.charge(kMinute, kMinute, kDay, 5);
    for (int i = 0; i < 64; ++i) {
        clock.advance(61s);
        fair.charge(kMinute, kMinute, kDay, 5);
    }
    auto refused = engine->admit(100000, "uzn_Latn", "kaa");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "the daily fair-use volume for offline translation is used up");

    // A chunk over the minute budget never reaches the inner engine.
    FakeClock clock2;
    FairUse fresh(clock2.clock());
    auto calls2 = std::make_shared<int>(0);
    auto small = fresh.guard(std::make_unique<CountingEngine>(calls2), FairLimits{10, 1000}, 5, 1800);
    auto ok = small->translate_chunk("\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436", "a", "b")
                  .wait();
    ASSERT_TRUE(ok);
    EXPECT_EQ(*calls2, 1);
    auto no = small->translate_chunk("x", "a", "b").wait();
    ASSERT_FALSE(no);
    EXPECT_EQ(no.error().display(), "too many offline translations in a minute");
    EXPECT_EQ(*calls2, 1);
}
