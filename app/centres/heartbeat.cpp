/*
 * Sends one heartbeat and, as a separate step, takes the counts it carried off the running
 * counters. send() changes none of its arguments, so the caller keeps the counters that went out
 * and passes them to acknowledge() once the reply is there.
 */
#include "app/centres/heartbeat.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/net/account.hpp"

namespace ovisto::desktop::heartbeat {

Result<Reply> send(const config::AccountSettings& account, const std::optional<std::string>& token,
                   const DeviceReport& report) {
    auto client = AccountClient::create(account);
    if (!client) return Unexpected(std::move(client).error());
    std::optional<std::string_view> bearer;
    if (token) bearer = *token;
    return client->call<Reply>(kHeartbeatMethod, report.to_json().dump(), bearer);
}

void acknowledge(UsageCounters& current, const UsageCounters& sent) {
    // Unsigned subtraction would wrap below zero: 5 now and 3 sent leave 2, while 2 now and 3 sent
    // leave 0.
    auto sub = [](std::uint32_t& now, std::uint32_t was) { now = now > was ? now - was : 0; };
    sub(current.online_translations, sent.online_translations);
    sub(current.offline_translations, sent.offline_translations);
    sub(current.documents, sent.documents);
    sub(current.transliterations, sent.transliterations);
    sub(current.conversions, sent.conversions);
    sub(current.sessions, sent.sessions);
    sub(current.active_minutes, sent.active_minutes);
    sub(current.automation_suspected, sent.automation_suspected);
}

}  // namespace ovisto::desktop::heartbeat
