/*
 * Saturates usage counters, writes them as JSON and turns per-frame ticks into whole active
 * minutes, carrying the remainder to the next tick.
 */
#include "core/base/usage.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

namespace ovisto {

nlohmann::json UsageCounters::to_json() const {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [key, field] : kUsageFields) j[key] = this->*field;
    return j;
}

void add_saturating(std::uint32_t& counter, std::uint64_t n) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // Clamping n first keeps the 64-bit sum from wrapping.
    counter = std::uint32_t(std::min<std::uint64_t>(kMax, std::uint64_t(counter) + std::min(n, kMax)));
}

std::uint32_t ActivityMeter::tick(Clock::time_point now, bool focused, bool input) {
    if (input) last_input = now;
    const std::optional<Clock::time_point> previous = last_tick;
    // Updated on unfocused ticks too, so time away is not added when focus returns.
    last_tick = now;
    auto since = [&](Clock::time_point t) { return now > t ? now - t : Clock::duration::zero(); };
    if (focused && last_input && since(*last_input) <= idle && previous)
        active += std::min(since(*previous), idle);
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(active);
    // With 50 s carried and 30 s added, 80 s gives 1 minute and 20 s stay.
    active -= minutes;
    return std::uint32_t(std::min<std::int64_t>(minutes.count(), std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace ovisto
