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
    counter = std::uint32_t(std::min<std::uint64_t>(kMax, std::uint64_t(counter) + std::min(n, kMax)));
}

}  // namespace ovisto
