// Desktop notifications through the freedesktop notification service (libnotify).
#pragma once

#include <string>

namespace ovisto::platform {

// Shows a notification; registers `app_name` with the service on the first call.
// Returns false when the service is unavailable; callers ignore that.
bool show_notification(const std::string& app_name, const std::string& summary, const std::string& body);

}  // namespace ovisto::platform
