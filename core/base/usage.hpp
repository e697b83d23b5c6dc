// Usage counters reported with the heartbeat.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace ovisto {

struct UsageCounters {
    std::uint32_t online_translations = 0;
    std::uint32_t offline_translations = 0;
    std::uint32_t documents = 0;
    std::uint32_t transliterations = 0;
    std::uint32_t conversions = 0;
    std::uint32_t sessions = 0;
    std::uint32_t active_minutes = 0;
    std::uint32_t automation_suspected = 0;

    nlohmann::json to_json() const;
    bool operator==(const UsageCounters&) const = default;
};

// The counters' keys, in the order they are written, with the field each one holds.
inline constexpr std::array<std::pair<const char*, std::uint32_t UsageCounters::*>, 8> kUsageFields{{
    {"onlineTranslations", &UsageCounters::online_translations},
    {"offlineTranslations", &UsageCounters::offline_translations},
    {"documents", &UsageCounters::documents},
    {"transliterations", &UsageCounters::transliterations},
    {"conversions", &UsageCounters::conversions},
    {"sessions", &UsageCounters::sessions},
    {"activeMinutes", &UsageCounters::active_minutes},
    {"automationSuspected", &UsageCounters::automation_suspected},
}};

// Turns the frames during which the user is at the window into whole active minutes. Time
// counts only while the window has the focus and the last input is at most `idle` ago; no
// single tick adds more than `idle`, so a long pause is not counted as use.
struct ActivityMeter {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> last_input;
    std::optional<Clock::time_point> last_tick;
    Clock::duration idle = std::chrono::seconds(120);
    Clock::duration active{};  // under a minute after every tick

    // Once per frame; the whole minutes this tick completed.
    std::uint32_t tick(Clock::time_point now, bool focused, bool input);
};

// Adds `n` to a counter, stopping at the largest value it holds.
void add_saturating(std::uint32_t& counter, std::uint64_t n);

}  // namespace ovisto
