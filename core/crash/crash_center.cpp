/*
 * Runs crash reporting over a session. bootstrap() builds the centre, turns a leftover marker into
 * a saved report and installs the panic hook; after that the frame loop feeds note_state and
 * note_screen, which update the shared context and publish a copy for the signal handler. poll()
 * drives uploads as a small state machine over `job`, `retry_at` and `drained`, with crash::upload
 * doing the sending inside the job.
 */
#include "core/crash/crash_center.hpp"

#include "core/net/account.hpp"
#include "core/base/device.hpp"
#include "core/jobs/jobs_async.hpp"
#include "core/base/version.hpp"

namespace ovisto {

CrashCenter::CrashCenter(const AppPaths& paths, const config::Settings& settings, CrashContext initial)
    : store{paths.crashes(), crash_home_dir(), settings.crash},
      log(paths.app_log(), settings.crash.log_file_max_bytes),
      context(std::make_shared<CrashContextCell>()) {
    context->context = std::move(initial);
}

void CrashCenter::note_state(std::string_view locale, bool offline_mode) {
    std::lock_guard lock(context->mutex);
    CrashContext& c = context->context;
    const bool changed = c.locale != locale || c.offline_mode != offline_mode;
    if (c.locale != locale) c.locale = std::string(locale);
    c.offline_mode = offline_mode;
    // Publishing serialises the whole context, so a frame without a change skips it. It runs under
    // the lock so that copies are published in the order the changes were made.
    if (changed) publish_context(c);
}

void CrashCenter::note_screen(std::string_view screen) {
    {
        std::lock_guard lock(context->mutex);
        if (context->context.screen == screen) return;
        context->context.screen = std::string(screen);
        publish_context(context->context);
    }
    // Logged after the lock is released: the panic hook only tries the lock, and logging under it
    // would lengthen the time in which a report comes out without its context.
    log.record(LogEvent::screen_shown(std::string(screen)));
}

CrashContext CrashCenter::snapshot() const {
    std::lock_guard lock(context->mutex);
    return context->context;
}

CrashCenter::Clock::time_point CrashCenter::after(std::uint64_t secs) {
    const auto now = Clock::now();
    // Compares in seconds before adding, as a huge `secs` would overflow the clock's count. A wait
    // of 60 gives now plus a minute; the largest uint64 gives time_point::max().
    const auto room =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    if (secs >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
    return now + std::chrono::seconds(static_cast<std::int64_t>(secs));
}

namespace {

// The bearer as it is when the reports leave (after a renewal under way).
Result<UploadOutcome> upload_with(const CrashStore& store, const config::AccountSettings& account,
                                  const BearerSource& bearer) {
    auto token = bearer();
    if (!token) return Unexpected(std::move(token).error());
    return crash::upload(store, account, std::move(*token));
}

// Parameters are taken by value so that they live in the coroutine's frame; references could
// dangle once the lambda that called it is gone.
asio::awaitable<Result<UploadOutcome>> upload_task(CrashStore store, config::AccountSettings account,
                                                   BearerSource bearer) {
    co_return upload_with(store, account, bearer);
}

}  // namespace

std::optional<UploadOutcome> CrashCenter::poll(JobRunner& runner, const config::AccountSettings& account,
                                               const config::Settings& settings,
                                               std::optional<std::string> token) {
    return poll(runner, account, settings,
                BearerSource([token = std::move(token)]() -> Result<std::optional<std::string>> { return token; }));
}

std::optional<UploadOutcome> CrashCenter::poll(JobRunner& runner, const config::AccountSettings& account,
                                               const config::Settings& settings, BearerSource bearer) {
    if (job) {
        job->poll();
        if (!job->completed) return std::nullopt;
        auto result = job->take_result();
        job.reset();
        // Set before the result is looked at, so a refused or failed upload waits retry_secs as
        // well.
        retry_at = after(settings.crash.retry_secs);
        if (!result || !*result) return std::nullopt;  // failed: retry later, silently
        const UploadOutcome outcome = **result;
        drained = outcome.drained;
        if (outcome.sent > 0) log.record(LogEvent::crash_reports_sent(outcome.sent));
        return outcome;
    }
    // `drained` ends uploads for this session: a report saved later waits for the next start.
    if (!settings.crash.report || drained) return std::nullopt;
    if (retry_at && Clock::now() < *retry_at) return std::nullopt;
    if (!bearer) bearer = [] { return Result<std::optional<std::string>>(std::optional<std::string>()); };
    job.emplace(runner.spawn_async([store = store, account, bearer = std::move(bearer)](JobContext) mutable {
        return upload_task(store, account, std::move(bearer));
    }));
    return std::nullopt;
}

namespace crash {

CrashContext context(const AppPaths& paths, const config::Settings& settings) {
    CrashContext c;
    // A new identifier is synced once the first frames are shown (the shell's start checks).
    auto id = load_or_create(paths.device_id(), IdWrite::unsynced);
    c.device_id = id ? *id : std::string();
    c.version = std::string(kAppVersion);
    c.os = "linux";
    c.os_version = os_version();
    c.arch = "x86_64";
    c.locale = settings.ui_language;
    c.offline_mode = settings.offline.enabled;
    return c;
}

std::pair<CrashCenter, SessionMarker> bootstrap(const AppPaths& paths, const config::Settings& settings) {
    CrashCenter center(paths, settings, context(paths, settings));
    auto [marker, unclean] = SessionMarker::begin(paths.session_lock());
    if (unclean) {
        // Built before this session writes a line, so its tail is the old session's end.
        CrashReport report = unclean_exit_report(center.snapshot(), center.log, settings.crash);
        (void)center.store.save(report);
        center.log.record(LogEvent::unclean_exit());
    }
    // The hook shares the context cell, which is on the heap, so moving `center` out below does
    // not disturb it; the store and log are handed over as copies.
    install_panic_hook(center.context, center.store, center.log, settings.crash);
    note_session_marker(marker.path());
    center.log.record(LogEvent::session_started(std::string(kAppVersion)));
    return {std::move(center), std::move(marker)};
}

Result<UploadOutcome> upload(const CrashStore& store, const config::AccountSettings& account,
                             std::optional<std::string> token) {
    auto client = AccountClient::create(account);
    if (!client) return Unexpected(std::move(client).error());
    UploadOutcome outcome;
    for (const auto& [path, report] : store.pending()) {
        auto accepted = client->report_crash(report.to_upload_json(), token);
        if (!accepted) return Unexpected(std::move(accepted).error());
        // A refusal keeps this report and the rest. With three pending and the second refused, one
        // is sent, two files stay and `drained` is false. An error above returns no count, though
        // the reports accepted before it have already had their files removed.
        if (!*accepted) return outcome;
        store.remove(path);
        ++outcome.sent;
    }
    outcome.drained = true;
    return outcome;
}

}  // namespace crash

}  // namespace ovisto
