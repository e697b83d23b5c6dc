// The crash centre: builds the crash context at start-up, turns an unclean previous exit
// into a report, installs the panic hook, keeps the context current from the frame loop
// and uploads pending reports in a background job, one job at a time, pausing retry_secs
// between attempts.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/applog.hpp"
#include "core/settings/config.hpp"
#include "core/crash/crash.hpp"
#include "core/net/session.hpp"
#include "core/jobs/jobs.hpp"
#include "core/base/paths.hpp"

namespace ovisto {

// The result of one upload job.
struct UploadOutcome {
    std::uint64_t sent = 0;  // reports the server accepted (and that were deleted)
    bool drained = false;    // the job went through the whole pending list
    bool operator==(const UploadOutcome&) const = default;
};

class CrashCenter {
public:
    using Clock = std::chrono::steady_clock;

    std::optional<JobHandle<UploadOutcome>> job;
    CrashStore store;
    AppLog log;
    std::optional<Clock::time_point> retry_at;  // no upload starts before this
    std::shared_ptr<CrashContextCell> context;  // also read by the panic hook
    bool drained = false;                       // no further upload this session

    // `new`: no job, no retry time, not drained. The store and the log take their limits
    // from `settings` now; later changes do not reach them.
    CrashCenter(const AppPaths& paths, const config::Settings& settings, CrashContext initial);

    // Called every frame: the UI language and the offline switch.
    void note_state(std::string_view locale, bool offline_mode);
    // Called every frame with the current screen's short name; logs only a change.
    void note_screen(std::string_view screen);
    CrashContext snapshot() const;

    // Collects a finished upload (its outcome is returned) or starts one when reporting is
    // on, nothing is drained and the retry time has passed. Never blocks. The token is
    // consumed: it travels into the job only when one starts.
    std::optional<UploadOutcome> poll(JobRunner& runner, const config::AccountSettings& account,
                                      const config::Settings& settings, std::optional<std::string> token);
    // The same with the bearer read in the job as the reports leave.
    std::optional<UploadOutcome> poll(JobRunner& runner, const config::AccountSettings& account,
                                      const config::Settings& settings, BearerSource bearer);

    // The instant `secs` from now, saturating at the clock's end instead of overflowing.
    static Clock::time_point after(std::uint64_t secs);
};

namespace crash {

// The start-up context: device id (empty when it cannot be read or made), version, os,
// its version, arch, the interface language and the offline switch.
CrashContext context(const AppPaths& paths, const config::Settings& settings);

// Start-up: centre, session marker (an unclean previous exit becomes a report whose log
// tail is the old session's end), panic hook, and the "session started" line. Never fails.
std::pair<CrashCenter, SessionMarker> bootstrap(const AppPaths& paths, const config::Settings& settings);

// The upload job's body: sends the pending reports oldest first and deletes each accepted
// one; stops at the first refusal (not drained) or failure (the error).
Result<UploadOutcome> upload(const CrashStore& store, const config::AccountSettings& account,
                             std::optional<std::string> token);

}  // namespace crash

}  // namespace ovisto
