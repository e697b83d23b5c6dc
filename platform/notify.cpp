/*
 * Initialises libnotify once per process; each call that finds it ready then creates, shows and
 * releases its own notification object.
 */
#include "platform/notify.hpp"

#include <mutex>

#include <libnotify/notify.h>

namespace ovisto::platform {

bool show_notification(const std::string& app_name, const std::string& summary, const std::string& body) {
    static std::once_flag once;
    static bool ready = false;
    // The outcome sticks: after a failed first attempt later calls return false without retrying,
    // and a different app_name is ignored.
    std::call_once(once, [&] { ready = notify_init(app_name.c_str()) != FALSE; });
    if (!ready) return false;
    NotifyNotification* n = notify_notification_new(summary.c_str(), body.c_str(), nullptr);
    if (n == nullptr) return false;
    GError* error = nullptr;
    const bool shown = notify_notification_show(n, &error) != FALSE;
    if (error != nullptr) g_error_free(error);
    g_object_unref(G_OBJECT(n));
    return shown;
}

}  // namespace ovisto::platform
