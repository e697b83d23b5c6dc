// Usage counters reported with the heartbeat.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace ovisto {

// Plain counts starting at zero; to_json lists the fields by hand, so a new one stays out of the
// JSON until it gets a pair there.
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

}  // namespace ovisto
