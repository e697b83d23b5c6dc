/*
 * Builds crash reports, keeps them as JSON files until they are sent, and tracks whether the last
 * session ended cleanly. A CrashContext fills the identity fields, a builder adds the log tail
 * and, for a panic, the stack, and CrashStore::save scrubs, writes and prunes. pending() reads the
 * files back through the same scrubbing, and to_upload_json gives the body to send.
 * SessionMarker::begin looks for an old marker before writing its own, and end() removes it.
 */
#include "core/crash/crash.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/net/account.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/paths.hpp"

namespace ovisto {

namespace fs = std::filesystem;

// --- records

namespace {

std::int64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::uint64_t unix_nanos_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// The one list of members behind both JSON forms; its key names must match those in parse(). With
// ordered_json the order of these lines is the file's key order, beginning with "deviceId"; with
// nlohmann::json the upload begins with "arch".
template <class Json>
Json to_json(const CrashReport& r) {
    Json j;
    j["deviceId"] = r.device_id;
    j["version"] = r.version;
    j["os"] = r.os;
    j["osVersion"] = r.os_version;
    j["arch"] = r.arch;
    j["locale"] = r.locale;
    j["kind"] = r.kind;
    j["message"] = r.message;
    j["location"] = r.location;
    j["backtrace"] = r.backtrace;
    j["logTail"] = r.log_tail;
    j["thread"] = r.thread;
    j["occurredAt"] = r.occurred_at;
    j["screen"] = r.screen;
    j["offlineMode"] = r.offline_mode;
    return j;
}

}  // namespace

CrashReport CrashContext::report(std::string_view kind) const {
    CrashReport r;
    r.device_id = device_id;
    r.version = version;
    r.os = os;
    r.os_version = os_version;
    r.arch = arch;
    r.locale = locale;
    r.screen = screen;
    r.offline_mode = offline_mode;
    r.kind = std::string(kind);
    r.occurred_at = unix_seconds_now();
    return r;
}

CrashReport CrashReport::sanitized(const config::CrashSettings& settings,
                                   const std::optional<std::string>& home) const {
    CrashReport r = *this;
    // Scrubs before cutting: cut first, a secret split at the limit could lose the shape that
    // scrub recognises. Limits count code points, not bytes.
    auto clean = [&](std::string& field, std::size_t limit) { field = cut_chars(scrub(field, home), limit); };
    clean(r.message, settings.message_limit);
    clean(r.location, settings.message_limit);
    clean(r.backtrace, settings.backtrace_limit);
    clean(r.log_tail, settings.log_limit);
    clean(r.thread, settings.message_limit);
    clean(r.screen, settings.message_limit);
    return r;
}

std::string CrashReport::to_file_json() const {
    return to_json<nlohmann::ordered_json>(*this).dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace);
}

std::string CrashReport::to_upload_json() const {
    // nlohmann::json keeps object keys in a std::map: ascending byte order.
    return to_json<nlohmann::json>(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<CrashReport> CrashReport::parse(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc) return Unexpected(CoreError::config("crash report: " + doc.error()));
    if (!doc->is_object()) return Unexpected(CoreError::config("crash report: not a JSON object"));
    CrashReport r;
    std::string error;
    // An absent key leaves the field's default. A wrong type only sets `error` and the checks go
    // on, so with several bad fields the last one checked is named.
    auto text_field = [&](const char* key, std::string& out) {
        auto it = doc->find(key);
        if (it == doc->end()) return;
        if (!it->is_string()) {
            error = std::string("\"") + key + "\" is not a string";
            return;
        }
        out = it->get<std::string>();
    };
    text_field("deviceId", r.device_id);
    text_field("version", r.version);
    text_field("os", r.os);
    text_field("osVersion", r.os_version);
    text_field("arch", r.arch);
    text_field("locale", r.locale);
    text_field("kind", r.kind);
    text_field("message", r.message);
    text_field("location", r.location);
    text_field("backtrace", r.backtrace);
    text_field("logTail", r.log_tail);
    text_field("thread", r.thread);
    text_field("screen", r.screen);
    if (auto it = doc->find("occurredAt"); it != doc->end()) {
        // nlohmann counts an unsigned number as an integer too, so this branch takes the negative
        // ones. The next accepts up to 9223372036854775807; one more, or a fraction such as 1.5,
        // is an error rather than a wrapped time.
        if (it->is_number_integer() && !it->is_number_unsigned()) {
            r.occurred_at = it->get<std::int64_t>();
        } else if (it->is_number_unsigned() &&
                   it->get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            r.occurred_at = static_cast<std::int64_t>(it->get<std::uint64_t>());
        } else {
            error = "\"occurredAt\" is not a signed 64-bit integer";
        }
    }
    if (auto it = doc->find("offlineMode"); it != doc->end()) {
        if (it->is_boolean()) {
            r.offline_mode = it->get<bool>();
        } else {
            error = "\"offlineMode\" is not a boolean";
        }
    }
    if (!error.empty()) return Unexpected(CoreError::config("crash report: " + error));
    return r;
}

// --- report builders

CrashReport panic_report(const CrashContext& context, const PanicInfo& info, const AppLog& log,
                         const config::CrashSettings& settings) {
    std::string thread = thread_name();
    // Leave out this function and the capture itself.
    std::string trace = capture_backtrace(1);
    std::string log_tail = tail(log.path(), settings.log_lines, settings.log_max_bytes);
    CrashReport r = context.report(kPanicKind);
    r.message = info.message;
    r.location = info.location;
    r.thread = std::move(thread);
    r.backtrace = std::move(trace);
    r.log_tail = std::move(log_tail);
    return r;
}

// `occurred_at` is the time of this call, not of the lost session's end, and message, thread and
// backtrace stay empty. The recovery of signal records starts from this report too, then sets its
// own kind, message and time.
CrashReport unclean_exit_report(const CrashContext& context, const AppLog& log,
                                const config::CrashSettings& settings) {
    std::string log_tail = tail(log.path(), settings.log_lines, settings.log_max_bytes);
    CrashReport r = context.report(kUncleanExitKind);
    r.log_tail = std::move(log_tail);
    return r;
}

// --- store

std::optional<std::string> crash_home_dir() {
    fs::path home = home_dir();
    if (home.empty()) return std::nullopt;
    return home.string();
}

Result<fs::path> CrashStore::save(const CrashReport& report) const {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Unexpected(CoreError::io(dir, ec));
    const CrashReport clean = report.sanitized(settings, home);
    // Nanoseconds come first in the name so that files() can sort by age; the pid keeps apart two
    // processes saving in the same instant.
    const fs::path path =
        dir / (std::to_string(unix_nanos_now()) + "-" + std::to_string(::getpid()) + ".json");
    std::string bytes;
    try {
        bytes = clean.to_file_json();
    } catch (const std::exception&) {
        return Unexpected(CoreError::io(path, std::make_error_code(std::errc::invalid_argument)));
    }
    if (auto written = write_atomic(path, bytes); !written) return Unexpected(std::move(written).error());
    // Pruning follows the write, so a failed write costs no older report. With max_pending 20 and
    // 22 files found, the first two, the oldest, go.
    auto all = files();
    if (all.size() > settings.max_pending) {
        const std::size_t extra = all.size() - settings.max_pending;
        for (std::size_t i = 0; i < extra; ++i) remove(all[i]);
    }
    return path;
}

std::vector<fs::path> CrashStore::files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (p.extension() == ".json" && p.filename() != ".json") out.push_back(p);
    }
    // Comparing text gives age order because present-day nanosecond counts have 19 digits; numbers
    // of unequal length would sort wrongly, "10" before "9".
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    return out;
}

// Each file is read and parsed on its own, so one damaged report does not hold back the rest.
// Sanitizing again puts text from disk under this store's own limits and home.
std::vector<std::pair<fs::path, CrashReport>> CrashStore::pending() const {
    std::vector<std::pair<fs::path, CrashReport>> out;
    for (const fs::path& p : files()) {
        auto text = read_file(p, limits::kCrashReportMaxFileBytes);
        if (!text) continue;
        auto report = CrashReport::parse(*text);
        if (!report) continue;
        out.emplace_back(p, report->sanitized(settings, home));
    }
    return out;
}

void CrashStore::remove(const fs::path& path) const {
    std::error_code ec;
    fs::remove(path, ec);
}

// --- session marker

std::pair<SessionMarker, bool> SessionMarker::begin(fs::path path) {
    std::error_code ec;
    // Must come before the write below, whose file would otherwise be taken for a leftover.
    // symlink_status does not follow links, so a dangling link counts as a marker too; a status
    // that cannot be read counts as a clean exit.
    const bool unclean = fs::exists(fs::symlink_status(path, ec));
    fs::create_directories(path.parent_path(), ec);
    // Only its presence is read, by the next start: a kill leaves it in place without a
    // sync, and a start does not wait on the disk for it.
    (void)write_atomic_unsynced(path, std::to_string(::getpid()));
    return {SessionMarker(std::move(path)), unclean};
}

// Takes an rvalue, so a caller gives the marker up with std::move. No destructor does this: a
// marker merely dropped stays on disk, and the next start sees an unclean exit.
void SessionMarker::end() && {
    std::error_code ec;
    fs::remove(path_, ec);
}

}  // namespace ovisto
