#include "app/centres/heartbeat.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/net/account.hpp"

namespace ovisto::desktop::heartbeat {

namespace {

// A member that is absent or null reads as its default; any other wrong type is refused.
template <class T>
std::optional<std::string> read_member(const nlohmann::json& doc, const char* key, T& out) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return std::string("member ") + key + " is not a boolean";
    } else {
        if (!it->is_string()) return std::string("member ") + key + " is not a string";
    }
    out = it->get<T>();
    return std::nullopt;
}

}  // namespace

Result<Reply> Reply::parse(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc) return Unexpected(CoreError::service("HeartbeatReply: " + doc.error()));
    if (!doc->is_object()) return Unexpected(CoreError::service("HeartbeatReply: not a JSON object"));
    Reply out;
    for (auto problem : {read_member(*doc, "ok", out.ok),
                         read_member(*doc, "minSupportedVersion", out.min_supported_version),
                         read_member(*doc, "latestVersion", out.latest_version),
                         read_member(*doc, "updateMessage", out.update_message)}) {
        if (problem) return Unexpected(CoreError::service("HeartbeatReply: " + *problem));
    }
    return out;
}

Result<Reply> send(const config::AccountSettings& account, const std::optional<std::string>& token,
                   const DeviceReport& report) {
    auto client = AccountClient::create(account);
    if (!client) return Unexpected(std::move(client).error());
    std::optional<std::string_view> bearer;
    if (token) bearer = *token;
    return client->call<Reply>(kHeartbeatMethod, report.to_json().dump(), bearer);
}

void acknowledge(UsageCounters& current, const UsageCounters& sent) {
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

void add_saturating(std::uint32_t& counter, std::uint64_t n) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    counter = std::uint32_t(std::min<std::uint64_t>(kMax, std::uint64_t(counter) + std::min(n, kMax)));
}

}  // namespace ovisto::desktop::heartbeat
