// core/crash: crash reports, their privacy pass, the panic hook and the report centre.
// Crash reports: the report record and its privacy pass, the directory of pending reports,
// the session marker that reveals an unclean exit, and the process-wide panic hook
// (std::terminate, exceptions escaping jobs, fatal signals).
//
// Index
//   --- records          CrashContext, CrashReport, PanicInfo
//   --- privacy          scrub, cut_chars
//   --- report builders  panic_report, unclean_exit_report, capture_backtrace, thread_name
//   --- store            CrashStore
//   --- session marker   SessionMarker
//   --- panic hook       CrashContextCell, install_panic_hook, note_session_marker, publish_context
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/applog.hpp"
#include "core/settings/config.hpp"
#include "core/base/error.hpp"

namespace ovisto {

// --- records

struct CrashReport;

// What the application knows about itself, copied into every report.
struct CrashContext {
    std::string device_id;
    std::string version;
    std::string os;
    std::string os_version;
    std::string arch;
    std::string locale;
    std::string screen;
    bool offline_mode = false;

    // A report of `kind` with the context's fields, the time now and empty panic texts.
    CrashReport report(std::string_view kind) const;
    bool operator==(const CrashContext&) const = default;
};

inline constexpr std::string_view kPanicKind = "panic";
inline constexpr std::string_view kUncleanExitKind = "unclean_exit";

struct CrashReport {
    std::string device_id;  // "deviceId"
    std::string version;
    std::string os;
    std::string os_version;  // "osVersion"
    std::string arch;
    std::string locale;
    std::string kind;  // "panic" or "unclean_exit"
    std::string message;
    std::string location;  // "file:line"
    std::string backtrace;
    std::string log_tail;  // "logTail"
    std::string thread;
    std::int64_t occurred_at = 0;  // "occurredAt", Unix seconds
    std::string screen;
    bool offline_mode = false;  // "offlineMode"

    // A scrubbed and cut copy; the identity fields stay as they are.
    CrashReport sanitized(const config::CrashSettings& settings,
                          const std::optional<std::string>& home) const;

    // The report file's form: compact JSON, keys in declared order, no final newline.
    std::string to_file_json() const;
    // The upload body: the same members with the keys in ascending byte order.
    std::string to_upload_json() const;
    // Every key optional, unknown keys ignored; a duplicate key, a wrong type, trailing text
    // or invalid UTF-8 makes the text unreadable.
    static Result<CrashReport> parse(std::string_view text);

    bool operator==(const CrashReport&) const = default;
};

// Where a panic was raised and what it said.
struct PanicInfo {
    std::string message;   // empty when the payload is not text
    std::string location;  // "file:line"
};

// --- privacy

// Replaces the home directory by "~", then bearer tokens, JSON web tokens and values after
// key words (token, key, secret, password, authorization…) by "[redacted]", then e-mail
// addresses by "[email]". Invalid UTF-8 becomes U+FFFD first.
std::string scrub(std::string_view text, const std::optional<std::string>& home);

// The first `n` code points of a UTF-8 text, never splitting one.
std::string cut_chars(std::string_view text, std::size_t n);

// --- report builders

// The calling thread's stack, one frame per line, innermost first, `skip` frames left out.
std::string capture_backtrace(int skip = 0);
// "main" on the main thread, the name given to this thread, or "unnamed".
std::string thread_name();

CrashReport panic_report(const CrashContext& context, const PanicInfo& info, const AppLog& log,
                         const config::CrashSettings& settings);
CrashReport unclean_exit_report(const CrashContext& context, const AppLog& log,
                                const config::CrashSettings& settings);

// --- store

// The directory of pending reports with the limits they are cut to. A value; copy freely.
struct CrashStore {
    std::filesystem::path dir;
    std::optional<std::string> home;
    config::CrashSettings settings;

    // Writes the sanitized report as "<nanoseconds>-<pid>.json" through write_atomic, then
    // prunes to max_pending files (oldest first). Gives the written file's path.
    Result<std::filesystem::path> save(const CrashReport& report) const;
    // Report files ("*.json", case-sensitive), sorted by name: oldest first.
    std::vector<std::filesystem::path> files() const;
    // The readable reports, each sanitized again; unreadable files are skipped and kept.
    std::vector<std::pair<std::filesystem::path, CrashReport>> pending() const;
    // Deletes one report; a failure (already gone) is ignored.
    void remove(const std::filesystem::path& path) const;
};

// The user's home directory, or none.
std::optional<std::string> crash_home_dir();

// --- session marker

// "session.lock": present while a session runs, so finding it at start means the previous
// session did not end cleanly.
class SessionMarker {
public:
    // The marker and whether something already stood at `path`. I/O failures are ignored.
    static std::pair<SessionMarker, bool> begin(std::filesystem::path path);
    // Removes the marker; a failure is ignored.
    void end() &&;

    const std::filesystem::path& path() const { return path_; }

private:
    explicit SessionMarker(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// --- panic hook

// The shared context: the crash centre writes it, the panic hook only tries its lock.
struct CrashContextCell {
    std::mutex mutex;
    CrashContext context;
};

// Installs the process-wide hook: std::set_terminate (the previous handler runs after the
// report), the job runner's panic hook, and handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT that write a pre-opened file with async-signal-safe calls only; such a file left
// by an earlier process is turned into a report here. Later calls replace the earlier hook.
void install_panic_hook(std::shared_ptr<CrashContextCell> context, CrashStore store, AppLog log,
                        config::CrashSettings settings);

// The session marker of this process: a fatal failure whose report reached the disk removes
// it, so that one crash is not reported a second time as an unclean exit.
void note_session_marker(const std::filesystem::path& marker);

// Gives the fatal-signal handler a fresh copy of the context (it cannot take the lock).
// The crash centre calls it whenever the context changes.
void publish_context(const CrashContext& context);

// Writes a panic report through the installed hook, as an escaped exception would; for
// code that finds a broken invariant and recovers. Does nothing without a hook.
void report_panic(std::string message, std::string location);

}  // namespace ovisto
