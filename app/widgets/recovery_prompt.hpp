// The start-up dialog offering the recovery copies that earlier processes left behind:
// each can be restored into a new file (which then opens) or deleted; "Later" keeps them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/centres/recovery.hpp"

namespace ovisto::desktop {
class AppCtx;
namespace i18n {
class I18n;
}
}  // namespace ovisto::desktop

namespace ovisto::desktop::widgets {

struct RecoveryOutcome {
    enum class Kind { Restored, Discarded, Later, Failed };
    Kind kind = Kind::Later;
    std::filesystem::path path;  // Restored
    std::string message;         // Failed: what failed, why and what to do
    std::string detail;          // Failed: the system's words, for the log
};

enum class RowAction { Restore, Delete };

class RecoveryPrompt {
public:
    std::vector<recovery::RecoveryEntry> entries;  // newest first
    std::filesystem::path restore_dir;
    // The recovery folder is there but could not be listed: told once, as a toast and a log line.
    std::optional<CoreError> unreadable = std::nullopt;

    static RecoveryPrompt load(const AppPaths& paths);

    // One frame of the dialog (nothing while no entry is offered).
    std::optional<RecoveryOutcome> show(const i18n::I18n& t);
    std::optional<RecoveryOutcome> apply(std::size_t index, RowAction action, const i18n::I18n& t);
    // show, then the outcome carried out on the context: a restored copy opens, a failure
    // becomes an error toast. An unreadable folder is told first.
    void show(AppCtx& ctx);
};

// "%d.%m.%Y %H:%M" in local time; empty when the time has no calendar date.
std::string local_time_text(std::uint64_t unix_seconds);

}  // namespace ovisto::desktop::widgets
