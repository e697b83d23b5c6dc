// The notification feed of the desktop service: one notification, the request body, the two
// marks kept between runs (alerted up to, read up to), and the list rules the centre and the
// widgets share. Pure functions over their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/error.hpp"

namespace ovisto::notifications {

// The link check of every address a vendor service sends (ads, attribution, notifications):
// the text trimmed of white space when it is an http or https URL with a host, else none.
std::optional<std::string_view> safe_url(std::string_view text);

struct DesktopNotification {
    std::int64_t id = 0;
    std::string title;
    std::string body;
    std::string url;
    std::string level;
    std::string created_at;  // "createdAt"
    std::string expires_at;  // "expiresAt"

    // "url" when it passes safe_url.
    std::optional<std::string_view> link() const;
    // "level" is "critical" in any ASCII case, nothing trimmed.
    bool critical() const;

    static Result<DesktopNotification> read(const nlohmann::json& object);
    bool operator==(const DesktopNotification&) const = default;
};

// The ListNotifications reply: "notifications" (missing: empty).
struct Listed {
    std::vector<DesktopNotification> notifications;
    static Result<Listed> parse(std::string_view text);
};

// The ListNotifications body; every value a JSON string.
struct NotificationQuery {
    std::string after_id;  // "afterId"
    std::string device_id;
    std::string version;
    std::string os;
    std::string locale;
    nlohmann::json to_json() const;
};

// Highest id, 0 for an empty list.
std::int64_t newest(const std::vector<DesktopNotification>& list);

// The held list can grow for a whole run; past this the oldest are let go.
inline constexpr std::size_t kMaxHeld = 500;

struct NotificationLedger {
    std::int64_t last_seen = 0;  // alerted up to this id
    std::int64_t last_read = 0;  // listed to the user up to this id

    // Adds the batch to `held` (no id twice; the held copy wins), sorts it newest first,
    // keeps at most kMaxHeld, raises last_seen; gives the ones to alert, in batch order.
    std::vector<DesktopNotification> merge(std::vector<DesktopNotification>& held,
                                           std::vector<DesktopNotification> batch);
    std::size_t unread(const std::vector<DesktopNotification>& list) const;
    void mark_read(const std::vector<DesktopNotification>& list);
    bool operator==(const NotificationLedger&) const = default;
};

}  // namespace ovisto::notifications
