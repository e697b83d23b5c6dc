// The size-bounded event log "app.log".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ovisto {

struct LogEvent {
    enum class Kind : std::uint8_t {
        SessionStarted,
        SessionEnded,
        ScreenShown,
        JobFailed,
        UncleanExit,
        CrashReportsSent,
        FileSetAside,
        FolderUnreadable,
        FileNotRegular,
        SettingReset
    };
    Kind kind;
    std::string text;         // SessionStarted: the version; ScreenShown: the screen; JobFailed and
                              // FolderUnreadable: the error; FileSetAside: what went where
    std::uint64_t count = 0;  // CrashReportsSent

    static LogEvent session_started(std::string version) {
        return {Kind::SessionStarted, std::move(version)};
    }
    static LogEvent session_ended() { return {Kind::SessionEnded, {}}; }
    static LogEvent screen_shown(std::string screen) { return {Kind::ScreenShown, std::move(screen)}; }
    static LogEvent job_failed(std::string error) { return {Kind::JobFailed, std::move(error)}; }
    static LogEvent unclean_exit() { return {Kind::UncleanExit, {}}; }
    static LogEvent crash_reports_sent(std::uint64_t n) { return {Kind::CrashReportsSent, {}, n}; }
    // A file the program refused, `file`, was renamed to `kept` (its "<name>.invalid").
    static LogEvent file_set_aside(const std::filesystem::path& file, const std::filesystem::path& kept);
    // A FIFO, socket or device (or a link to one) where a state file of ours belongs; the state
    // is kept in memory for the run.
    static LogEvent file_not_regular(const std::filesystem::path& file);
    // A value of the settings file the start did not take as written: set back to its default,
    // or with `raised` raised to its floor.
    static LogEvent setting_reset(std::string_view key, std::string_view reason, bool raised);
    // A folder of the program's own that is there but cannot be listed; `error` names it.
    static LogEvent folder_unreadable(std::string error) {
        return {Kind::FolderUnreadable, std::move(error)};
    }

    // The event's line text, without the time: "INFO session ended".
    std::string text_line() const;
};

// Cheap to copy; every copy writes the same file under the same lock.
class AppLog {
public:
    AppLog(std::filesystem::path path, std::uint64_t max_bytes);

    // Appends one line; never fails (logging must not disturb the program).
    void record(const LogEvent& event) const;
    const std::filesystem::path& path() const { return path_; }
    std::uint64_t max_bytes() const { return max_bytes_; }

private:
    std::filesystem::path path_;
    std::shared_ptr<std::mutex> lock_;
    std::uint64_t max_bytes_;
};

// The newest lines of a log within both limits, joined by "\n", no final line break. Only the
// end of the file is read (at most `limits::kLogTailMaxBytes` bytes are kept), never the whole log.
std::string tail(const std::filesystem::path& path, std::size_t max_lines, std::size_t max_bytes);

}  // namespace ovisto
