// The notification feed of this run: fetched in the background every `poll_secs`, merged
// through the ledger of the UI state, handed back to the shell as the notifications to post,
// with the critical ones queued for the modal notice. UI thread only.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ads/feed.hpp"
#include "core/jobs/jobs.hpp"
#include "core/net/session.hpp"
#include "core/settings/config.hpp"

namespace ovisto::desktop::notifications {

using ovisto::notifications::DesktopNotification;
using ovisto::notifications::NotificationLedger;
using ovisto::notifications::NotificationQuery;
using Clock = std::chrono::steady_clock;

class NotificationCenter {
public:
    using Now = std::function<Clock::time_point()>;
    NotificationCenter() = default;
    explicit NotificationCenter(Now now) : now_(std::move(now)) {}

    std::optional<JobHandle<std::vector<DesktopNotification>>> job;
    std::vector<DesktopNotification> items;  // newest first
    std::deque<DesktopNotification> critical_queue;
    std::optional<Clock::time_point> next_fetch;
    bool popup_open = false;

    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
    // Whether the shell should start a fetch now (no job, the interval passed).
    bool due() const { return !job && (!next_fetch || *next_fetch <= now()); }
    // Fills "afterId" from the held list and starts the fetch; the next one is due
    // `poll_secs` after this start.
    void fetch(JobRunner& jobs, const config::AccountSettings& account, std::uint64_t poll_secs,
               NotificationQuery query, std::optional<std::string> token);
    // The same with the bearer read in the job as the request leaves.
    void fetch(JobRunner& jobs, const config::AccountSettings& account, std::uint64_t poll_secs,
               NotificationQuery query, BearerSource bearer);
    // The notifications new to the user, in the order the service sent them; a failed fetch
    // is an empty batch, silently.
    std::vector<DesktopNotification> poll(NotificationLedger& ledger);

private:
    Now now_;
};

}  // namespace ovisto::desktop::notifications
