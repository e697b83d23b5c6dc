// The notification feed's widgets: the header's bell with the unread count, the list of the
// bell's window, one entry, and the body of the critical notice.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/state/i18n.hpp"
#include "core/ads/feed.hpp"

namespace ovisto::desktop::widgets::notifications {

using ovisto::notifications::DesktopNotification;

struct OpenLink {
    std::string url;  // the entry's checked link
    bool operator==(const OpenLink&) const = default;
};
struct CloseNotice {
    bool operator==(const CloseNotice&) const = default;
};
using NotificationAction = std::variant<OpenLink, CloseNotice>;

// U+E0CE alone, or U+E5E8, a space and the count.
std::string bell_text(std::size_t unread);
bool bell(const I18n& i18n, std::size_t unread);
std::optional<NotificationAction> notification_list(const I18n& i18n, const std::vector<DesktopNotification>& items);
std::optional<NotificationAction> entry(const I18n& i18n, const DesktopNotification& n);
std::optional<NotificationAction> critical_notice(const I18n& i18n, const DesktopNotification& n);

}  // namespace ovisto::desktop::widgets::notifications
