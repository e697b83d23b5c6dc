// What this computer forgets once the account is deleted: the stored session, the
// translation history and everything directly inside the cache directory (downloaded papers
// among it), and the recent files that pointed into the cache. Settings, models, the other
// files of the data and configuration directories and the other secrets stay.
//
// Nothing outside the program's own folders is ever touched: a cache root that resolves to
// "/", the home directory or one of its ancestors, a base folder of the desktop's directory
// scheme, or a folder holding the data or configuration directory is refused; links are
// removed, never followed, also links swapped in while the walk runs; the walk stays on the
// cache's file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/paths.hpp"
#include "core/instance/secrets.hpp"

namespace ovisto::desktop::account_deletion {

struct Wipe {
    std::vector<std::filesystem::path> removed;                 // in the order of removal
    std::vector<std::pair<std::string, std::string>> failed;    // (path or step, error text)
    bool operator==(const Wipe&) const = default;
};

// Why the cache root must not be emptied, or none when it may.
std::optional<std::string> refused_cache_root(const AppPaths& paths);

// The history file, then the entries directly inside the cache root in path order (none
// when the root is refused or cannot be listed). No side effects.
std::vector<std::filesystem::path> local_targets(const AppPaths& paths);

// The session ("session") and every target; failures are recorded and the wipe goes on. A
// refused cache root is one ("cache", reason) entry. Safe on a job thread.
Wipe wipe_files(const AppPaths& paths, SecretStore& store);

// Drops the recent files that lie inside the cache root (whole components compared).
void prune_recent(const AppPaths& paths, std::vector<std::filesystem::path>& recent);

// wipe_files, then prune_recent.
Wipe wipe_local_data(const AppPaths& paths, SecretStore& store, std::vector<std::filesystem::path>& recent);

}  // namespace ovisto::desktop::account_deletion
