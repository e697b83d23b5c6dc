#include "core/base/usage.hpp"

#include <nlohmann/json.hpp>

namespace ovisto {

nlohmann::json UsageCounters::to_json() const {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [key, field] : kUsageFields) j[key] = this->*field;
    return j;
}

}  // namespace ovisto
