// Autosaved recovery copies of the documents open in the office editor.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/paths.hpp"

namespace ovisto::desktop::recovery {

using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

// Entries older than this are deleted without being offered.
inline constexpr std::chrono::seconds kMaxAge{1209600};
inline constexpr std::chrono::seconds kInterval{30};

std::uint64_t fnv1a(std::string_view bytes);
// 16 lowercase hexadecimal digits of the key's digest: the two files of an entry share it.
std::string stem_of(std::string_view key);
// One text per process: "<pid>-<nanoseconds since 1970>".
const std::string& session_id();
std::filesystem::path recovery_dir(const AppPaths& paths);

struct RecoveryDoc {
    std::string key;
    std::string name;
    std::string extension;
    std::optional<std::filesystem::path> original;

    static RecoveryDoc for_path(const std::filesystem::path& path, std::string extension);
    static RecoveryDoc untitled(std::string key, std::string name, std::string extension);
    // A key no other document of any process shares, so two untitled documents never
    // overwrite each other's copy.
    static std::string untitled_key(std::string_view extension);
};

class Autosave {
public:
    Autosave(const AppPaths& paths, RecoveryDoc doc);

    // Writes a copy when one is due: 30 s after the document first became dirty, then 30 s
    // after each attempt, and only when the serialized bytes changed since the last copy.
    Result<bool> tick(Clock::time_point now, bool dirty, const std::function<Result<std::string>()>& produce);
    Status write(std::string_view bytes);
    void discard();

    const std::string& stem() const { return stem_; }
    const RecoveryDoc& doc() const { return doc_; }

private:
    std::filesystem::path dir_;
    RecoveryDoc doc_;
    std::string stem_;
    std::chrono::seconds interval_ = kInterval;
    std::optional<std::uint64_t> last_digest_;
    std::optional<Clock::time_point> dirty_since_;
    std::optional<Clock::time_point> last_attempt_;
};

struct RecoveryEntry {
    std::string id;
    std::string key;
    std::string name;
    std::optional<std::filesystem::path> original;
    std::string extension;
    std::uint64_t saved_at = 0;
    std::string app_version;
    std::string session;
    std::filesystem::path manifest;
    std::filesystem::path data;

    WallClock::time_point saved() const { return WallClock::time_point(std::chrono::seconds(saved_at)); }
    // The base name for a restored copy, safe as a file name.
    std::string stem() const;
    // Writes the copy beside the original (or into `fallback`) under a fresh name, then
    // removes the entry.
    Result<std::filesystem::path> restore(const std::filesystem::path& fallback,
                                          std::string_view suffix) const;
};

std::optional<RecoveryEntry> load(const std::filesystem::path& manifest);
// Loadable, unexpired entries, newest first; expired entries and stale files are removed. A
// folder that is there but cannot be listed (no permission, a file in its place) is an Io error
// naming it; a folder not there yet has no entries.
Result<std::vector<RecoveryEntry>> listed_at(const AppPaths& paths, WallClock::time_point now);
// listed_at, with no entries for a folder that cannot be listed.
std::vector<RecoveryEntry> pending_at(const AppPaths& paths, WallClock::time_point now);
// listed_at now, without the running process's own entries.
Result<std::vector<RecoveryEntry>> pending(const AppPaths& paths);
// Removes every entry of the running process (the user chose to quit with unsaved work).
void end_session(const AppPaths& paths);
std::filesystem::path restore_dir(const AppPaths& paths);

Result<std::filesystem::path> write_unique(const std::filesystem::path& dir, std::string_view stem,
                                           std::string_view suffix, std::string_view extension,
                                           std::string_view bytes);
// As write_unique, with the bytes read from the open file `source` (from its start).
Result<std::filesystem::path> copy_unique(const std::filesystem::path& dir, std::string_view stem,
                                          std::string_view suffix, std::string_view extension, int source);
Status remove_if_present(const std::filesystem::path& path);

// Test hook: a copy_unique that has copied at least this many bytes (0: never) ends the
// process with SIGKILL, as a kill in the middle of a Restore would.
void kill_copy_after_for_testing(std::uint64_t bytes);

}  // namespace ovisto::desktop::recovery
