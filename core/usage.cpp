/*
 * Turns the usage counters into a JSON object with camelCase keys, zero counts included.
 */
#include "core/usage.hpp"

#include <nlohmann/json.hpp>

namespace ovisto {

nlohmann::json UsageCounters::to_json() const {
    // Each inner pair starts with a string, so the list becomes an object.
    return nlohmann::json{
        {"onlineTranslations", online_translations},
        {"offlineTranslations", offline_translations},
        {"documents", documents},
        {"transliterations", transliterations},
        {"conversions", conversions},
        {"sessions", sessions},
        {"activeMinutes", active_minutes},
        {"automationSuspected", automation_suspected},
    };
}

}  // namespace ovisto
