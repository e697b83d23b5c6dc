// The heartbeat to the vendor's desktop service: the device report with the usage
// counters goes out every few minutes; an acknowledged reply lets the counters restart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/settings/config.hpp"
#include "core/base/device.hpp"
#include "core/base/error.hpp"
#include "core/base/usage.hpp"
#include "core/net/account.hpp"

namespace ovisto::desktop::heartbeat {

// The reply is the core's record of it.
using Reply = HeartbeatReply;

// One heartbeat call: POST {api_base_url}/ovisto.desktop.v1.DesktopService/Heartbeat with
// "Connect-Protocol-Version: 1" and the report as the body; the token, when there is one,
// goes only into the Authorization header. Blocking: runs inside a job.
Result<Reply> send(const config::AccountSettings& account, const std::optional<std::string>& token,
                   const DeviceReport& report);

// Subtracts what was sent from what is counted now, each counter stopping at 0, so counts
// made while the request was in flight survive.
void acknowledge(UsageCounters& current, const UsageCounters& sent);

}  // namespace ovisto::desktop::heartbeat
