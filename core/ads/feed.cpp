/*
 * Reads notification records from the service's JSON and keeps the held list together with its two
 * marks. A batch is merged against the ids already held, and what comes out is the part to alert.
 * Both marks move only upwards, which is what keeps an old notification from being alerted or
 * counted as unread again.
 */
#include "core/ads/feed.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/base/url.hpp"
#include "core/base/utf8.hpp"
#include "core/net/records.hpp"

namespace ovisto::notifications {

using nlohmann::json;

std::optional<std::string_view> safe_url(std::string_view text) {
    const std::string_view t = trim(text);
    if (!is_web_url(t)) return std::nullopt;
    // The result is a view into the caller's text, so that text must outlive it.
    return t;
}

std::optional<std::string_view> DesktopNotification::link() const { return safe_url(url); }

bool DesktopNotification::critical() const {
    static constexpr std::string_view kWord = "critical";
    // The equal length keeps the index below within level.
    if (level.size() != kWord.size()) return false;
    for (std::size_t i = 0; i < kWord.size(); ++i) {
        char c = level[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != kWord[i]) return false;
    }
    return true;
}

Result<DesktopNotification> DesktopNotification::read(const json& object) {
    if (!object.is_object()) return Unexpected(CoreError::service("invalid type, expected struct DesktopNotification"));
    Members m(object);
    DesktopNotification n;
    if (Status s = m.i64("id", n.id); !s) return Unexpected(std::move(s).error());
    const std::pair<const char*, std::string*> texts[] = {{"title", &n.title},  {"body", &n.body},
                                                          {"url", &n.url},      {"level", &n.level},
                                                          {"createdAt", &n.created_at}, {"expiresAt", &n.expires_at}};
    for (auto [key, field] : texts) {
        if (Status s = m.text(key, *field); !s) return Unexpected(std::move(s).error());
    }
    return n;
}

Result<Listed> Listed::parse(std::string_view text) {
    auto doc = json_object(text, "Listed");
    if (!doc) return Unexpected(std::move(doc).error());
    Listed out;
    auto it = doc->find("notifications");
    if (it == doc->end()) return out;
    // A null here is an error too; a missing member alone reads as an empty list.
    if (!it->is_array()) return Unexpected(CoreError::service("invalid type for `notifications`, expected a sequence"));
    for (const json& item : *it) {
        auto n = DesktopNotification::read(item);
        // One unreadable item fails the whole reply.
        if (!n) return Unexpected(std::move(n).error());
        out.notifications.push_back(std::move(*n));
    }
    return out;
}

json NotificationQuery::to_json() const {
    return json{{"afterId", after_id}, {"deviceId", device_id}, {"version", version}, {"os", os}, {"locale", locale}};
}

std::int64_t newest(const std::vector<DesktopNotification>& list) {
    if (list.empty()) return 0;
    // Starts from a real id and not 0, so a list of -5 and -3 gives -3.
    std::int64_t best = list.front().id;
    for (const auto& n : list) best = std::max(best, n.id);
    return best;
}

std::vector<DesktopNotification> NotificationLedger::merge(std::vector<DesktopNotification>& held,
                                                           std::vector<DesktopNotification> batch) {
    // With last_seen 5, held {5} and a batch of 7, 5, 6: the 5 is skipped as a duplicate, 7 and 6
    // are returned, held becomes 7, 6, 5 and last_seen becomes 7.
    const std::int64_t seen = last_seen;
    std::set<std::int64_t> ids;
    for (const auto& n : held) ids.insert(n.id);
    std::vector<DesktopNotification> fresh;
    for (DesktopNotification& n : batch) {
        if (!ids.insert(n.id).second) continue;
        // The copy must come before the move on the next line, which may leave the texts empty.
        if (n.id > seen) fresh.push_back(n);
        held.push_back(std::move(n));
    }
    std::stable_sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
    last_seen = std::max(last_seen, newest(held));
    // The newest stay; last_seen was raised first, so nothing let go is alerted again.
    if (held.size() > kMaxHeld) held.resize(kMaxHeld);
    return fresh;
}

std::size_t NotificationLedger::unread(const std::vector<DesktopNotification>& list) const {
    return std::size_t(std::count_if(list.begin(), list.end(), [&](const auto& n) { return n.id > last_read; }));
}

void NotificationLedger::mark_read(const std::vector<DesktopNotification>& list) {
    // An empty or older list leaves the mark where it was.
    last_read = std::max(last_read, newest(list));
}

}  // namespace ovisto::notifications
