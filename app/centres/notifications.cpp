/*
 * Runs one background fetch of notifications and folds its result into the held list. A fetch asks
 * for what follows the newest held item; poll later takes the finished job, lets the ledger merge
 * the batch and queues the critical items. The job works on its own copies of the settings, the
 * query and the bearer source, so it touches nothing of the centre while it runs.
 */
#include "app/centres/notifications.hpp"

#include <algorithm>

#include "core/ads/desktop_calls.hpp"

namespace ovisto::desktop::notifications {

void NotificationCenter::fetch(JobRunner& jobs, const config::AccountSettings& account, std::uint64_t poll_secs,
                               NotificationQuery query, std::optional<std::string> token) {
    fetch(jobs, account, poll_secs, std::move(query),
          BearerSource([token = std::move(token)]() -> Result<std::optional<std::string>> { return token; }));
}

void NotificationCenter::fetch(JobRunner& jobs, const config::AccountSettings& account, std::uint64_t poll_secs,
                               NotificationQuery query, BearerSource bearer) {
    // Replaces whatever the caller put in after_id.
    query.after_id = std::to_string(ovisto::notifications::newest(items));
    // A huge interval must not overflow the clock: it then means "not again this run".
    next_fetch = now() + std::chrono::seconds(std::int64_t(std::min<std::uint64_t>(poll_secs, std::uint64_t(1) << 40)));
    job.emplace(jobs.spawn([account, query = std::move(query),
                            bearer = std::move(bearer)](JobContext& ctx) -> Result<std::vector<DesktopNotification>> {
        auto client = AccountClient::create(account);
        if (!client) return Unexpected(std::move(client).error());
        client->cancel = ctx.token;
        // Read now: a renewal under way ends first.
        std::optional<std::string> token;
        if (bearer) {
            auto got = bearer();
            if (!got) return Unexpected(std::move(got).error());
            token = std::move(*got);
        }
        // A view into `token`, which therefore has to live until the call below returns.
        std::optional<std::string_view> sent;
        if (token) sent = *token;
        return ovisto::ads::list_notifications(*client, query, sent);
    }));
}

std::vector<DesktopNotification> NotificationCenter::poll(NotificationLedger& ledger) {
    if (!job) return {};
    job->poll();
    std::optional<JobResult<std::vector<DesktopNotification>>> result = job->take_result();
    if (!result) return {};
    // Cleared after a failure too, so due() depends on the interval alone again; that was set at
    // the start, so a failed fetch waits it out.
    job.reset();
    std::vector<DesktopNotification> batch;
    if (*result) batch = std::move(**result);
    std::vector<DesktopNotification> fresh = ledger.merge(items, std::move(batch));
    for (const DesktopNotification& n : fresh)
        if (n.critical()) critical_queue.push_back(n);
    return fresh;
}

}  // namespace ovisto::desktop::notifications
