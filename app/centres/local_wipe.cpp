/*
 * Deletes the stored session, the history file and the entries of the cache directory, collecting
 * failures instead of stopping at them. refused_cache_root() judges the resolved cache path,
 * local_targets() lists what may go, and remove_target() opens each target's parent, from which
 * remove_at() works downwards through directory descriptors rather than full paths. Pruning the
 * recent files changes only the list passed in.
 */
#include "app/centres/local_wipe.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/net/session.hpp"

namespace ovisto::desktop::account_deletion {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHistoryFile = "translate_history.toml";
// Each level of the walk keeps a directory descriptor open and a stack frame in use, so the depth
// is bounded.
constexpr int kMaxDepth = 256;

// Whether `path` equals `root` or lies below it, component by component.
bool within(const fs::path& path, const fs::path& root) {
    // An empty root has no components to compare and would otherwise contain every path. Comparing
    // components keeps "/a/cache2" out of "/a/cache", which a plain prefix test would not.
    if (root.empty()) return false;
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// Follows links in the part of the path that exists; if that fails, the path is only tidied as
// text.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    if (ec) return path.lexically_normal();
    return out;
}

std::vector<fs::path> protected_folders() {
    std::vector<fs::path> out;
    const fs::path home = home_dir();
    if (!home.empty()) {
        for (const char* rel : {".cache", ".config", ".local", ".local/share", ".local/state"}) out.push_back(home / rel);
    }
    for (const char* var : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && *value == '/') out.emplace_back(value);
    }
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (!ec) out.push_back(tmp);
    return out;
}

// Reads errno, so it has to be called before another call can overwrite it.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Removes `name` inside the directory `parent`: a link or a file is unlinked, a directory is
// emptied through descriptors and removed. Never follows a link, never leaves `device`.
// Goes on after a failure and returns the first one.
std::error_code remove_at(int parent, const std::string& name, dev_t device, int depth) {
    struct stat st {};
    // The link itself is examined, so a link to a directory is not taken for a directory and gets
    // unlinked below. A name that is already gone counts as success.
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return last_error();
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
        return {};
    }
    // A file system mounted below the cache is left alone and reported as a failure.
    if (st.st_dev != device) return std::make_error_code(std::errc::cross_device_link);
    if (depth >= kMaxDepth) return std::make_error_code(std::errc::filename_too_long);
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Swapped for a link or a file since the look: that is removed, not followed.
        if (errno == ELOOP || errno == ENOTDIR) {
            if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
            return {};
        }
        if (errno == ENOENT) return {};
        return last_error();
    }
    // The name may have been replaced between the look and the open, so type and device are
    // checked again on the descriptor that will be read.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISDIR(opened.st_mode) || opened.st_dev != device) {
        ::close(fd);
        return std::make_error_code(std::errc::cross_device_link);
    }
    // On success the stream owns the descriptor and closedir() closes it; only after a failure
    // must it be closed here.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const std::error_code e = last_error();
        ::close(fd);
        return e;
    }
    // All names are read before the first removal, so the listing does not depend on how readdir()
    // treats entries that vanish meanwhile.
    std::vector<std::string> names;
    // readdir() returns null both at the end and on an error; clearing errno first lets the check
    // after the loop tell them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string n = entry->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    std::error_code first;
    if (errno != 0) first = last_error();
    for (const std::string& n : names) {
        const std::error_code e = remove_at(::dirfd(dir), n, device, depth + 1);
        if (e && !first) first = e;
    }
    ::closedir(dir);
    // This fails when a child could not be removed; the child's own error is kept, as it names the
    // cause.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !first) first = last_error();
    return first;
}

// One target: its parent opened (following only the parent's own path, which the caller
// checked), then remove_at. Skipped silently when it does not exist or cannot be examined.
void remove_target(const fs::path& target, Wipe& wipe) {
    std::error_code ec;
    // The link's own status is asked for, so a dangling link still counts as existing and is
    // removed.
    const fs::file_status status = fs::symlink_status(target, ec);
    if (ec || !fs::exists(status)) return;
    const int parent = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        wipe.failed.emplace_back(target.string(), CoreError::io(target, last_error()).display());
        return;
    }
    // The parent's device sets the limit for the walk, so a target that is itself a mount point is
    // refused too.
    struct stat st {};
    std::error_code e;
    if (::fstat(parent, &st) != 0)
        e = last_error();
    else
        e = remove_at(parent, target.filename().string(), st.st_dev, 0);
    ::close(parent);
    if (e)
        wipe.failed.emplace_back(target.string(), CoreError::io(target, e).display());
    else
        wipe.removed.push_back(target);
}

}  // namespace

std::optional<std::string> refused_cache_root(const AppPaths& paths) {
    if (paths.cache.empty()) return "the cache directory is not set";
    const fs::path root = resolved(paths.cache);
    if (root == root.root_path()) return "the cache directory is the file system's root";
    const fs::path home = resolved(home_dir());
    // The home directory is looked for inside the root, not the reverse: "/home" is refused for
    // the home "/home/u", while "/home/u/.cache/app" passes.
    if (!home.empty() && within(home, root)) return "the cache directory holds the home directory";
    // Only equality counts here, since an ordinary cache root lies below one of these folders.
    for (const fs::path& base : protected_folders())
        if (root == resolved(base)) return "the cache directory is a shared base folder";
    for (const fs::path* own : {&paths.data, &paths.config})
        if (!own->empty() && within(resolved(*own), root)) return "the cache directory holds the program's data";
    return std::nullopt;
}

std::vector<fs::path> local_targets(const AppPaths& paths) {
    // The history file lies in the data directory, so it is listed even when the cache root is
    // refused.
    std::vector<fs::path> out{paths.data / kHistoryFile};
    if (refused_cache_root(paths)) return out;
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(paths.cache, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the order of removal repeatable.
    std::sort(entries.begin(), entries.end());
    out.insert(out.end(), entries.begin(), entries.end());
    return out;
}

Wipe wipe_files(const AppPaths& paths, SecretStore& store) {
    Wipe wipe;
    if (Status s = Session::forget(store); !s) wipe.failed.emplace_back("session", s.error().display());
    // Only reports the refusal; local_targets() asks again and leaves the cache entries out by
    // itself.
    if (auto reason = refused_cache_root(paths)) wipe.failed.emplace_back("cache", *reason);
    for (const fs::path& target : local_targets(paths)) remove_target(target, wipe);
    return wipe;
}

// A recent file may be stored under the cache path as configured or as resolved. If "/c" links to
// "/d/c", both "/c/x.pdf" and "/d/c/x.pdf" are dropped.
void prune_recent(const AppPaths& paths, std::vector<fs::path>& recent) {
    const fs::path lexical = paths.cache.lexically_normal();
    const fs::path real = resolved(paths.cache);
    std::erase_if(recent, [&](const fs::path& p) {
        const fs::path normal = p.lexically_normal();
        return within(normal, lexical) || within(normal, real);
    });
}

Wipe wipe_local_data(const AppPaths& paths, SecretStore& store, std::vector<fs::path>& recent) {
    Wipe wipe = wipe_files(paths, store);
    prune_recent(paths, recent);
    return wipe;
}

}  // namespace ovisto::desktop::account_deletion
