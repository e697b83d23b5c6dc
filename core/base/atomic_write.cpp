#include "core/base/atomic_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>

namespace ovisto {

namespace fs = std::filesystem;

namespace {

std::atomic<AtomicWriteFault> g_fault{AtomicWriteFault::None};

std::mutex g_sync_log_mutex;
std::vector<std::string>* g_sync_log = nullptr;

void note_sync(std::string_view what, const fs::path& path) {
    std::lock_guard lock(g_sync_log_mutex);
    if (g_sync_log) g_sync_log->push_back(std::string(what) + " " + path.string());
}

// The file a path names once its symbolic links are followed; a dangling link gives the
// path it points to, so that saving creates the file there. Past 40 links (a loop) the
// path stands as it is and the rename replaces the link.
fs::path resolve_links(const fs::path& path) {
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec || target.empty()) return p;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return path;
}

int sync_fd_of(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}

// Closes a descriptor on every path out of a function.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

CoreError errno_error(const fs::path& path) { return CoreError::io_errno(path); }

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string temp_name(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.%llx.tmp", static_cast<int>(::getpid()),
                  counter.fetch_add(1), static_cast<unsigned long long>(rng()));
    return "." + target.filename().string() + suffix;
}

// A hidden sibling left behind by a writer that was killed between naming its
// temporary and the rename: safe to remove once its process is gone.
void remove_stale_temporaries(const fs::path& dir, const std::string& target_name) {
    const std::string prefix = "." + target_name + ".";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

}  // namespace

void set_atomic_write_fault_for_testing(AtomicWriteFault fault) { g_fault.store(fault); }

void set_sync_log_for_testing(std::vector<std::string>* log) {
    std::lock_guard lock(g_sync_log_mutex);
    g_sync_log = log;
}

Status sync_file(const fs::path& path) {
    if (sync_fd_of(path, O_RDONLY) != 0) return Unexpected(errno_error(path));
    note_sync("file", path);
    return {};
}

Status sync_directory(const fs::path& dir) {
    if (sync_fd_of(dir, O_RDONLY | O_DIRECTORY) != 0) return Unexpected(errno_error(dir));
    note_sync("dir", dir);
    return {};
}

Status rename_durably(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const bool directory = fs::is_directory(fs::symlink_status(from, ec));
    if (Status s = directory ? sync_directory(from) : sync_file(from); !s) return s;
    if (::rename(from.c_str(), to.c_str()) != 0) return Unexpected(errno_error(to));
    const fs::path to_dir = to.has_parent_path() ? to.parent_path() : fs::path(".");
    const fs::path from_dir = from.has_parent_path() ? from.parent_path() : fs::path(".");
    // The rename is done; a failed sync here loses nothing that was there before.
    (void)sync_directory(to_dir);
    if (from_dir != to_dir) (void)sync_directory(from_dir);
    return {};
}

Status write_atomic(const fs::path& requested, std::string_view bytes) {
    // A settings file linked from a dotfiles folder must stay linked: replace what it points to.
    const fs::path path = resolve_links(requested);
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    remove_stale_temporaries(dir, path.filename().string());

    struct stat old {};
    const bool had_old = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    // An unnamed temporary file cannot be left behind by a crash while it is written.
    Fd tmp;
    bool unnamed = true;
    tmp.fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    std::string tmp_path;
    if (tmp.fd < 0) {
        unnamed = false;
        tmp_path = (dir / temp_name(path)).string();
        tmp.fd = ::open(tmp_path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (tmp.fd < 0) return Unexpected(errno_error(requested));
    }
    auto fail = [&](const fs::path& at) -> Status {
        CoreError e = errno_error(at);
        if (!tmp_path.empty()) ::unlink(tmp_path.c_str());
        return Unexpected(std::move(e));
    };
    if (had_old && ::fchmod(tmp.fd, old.st_mode & 07777) != 0) return fail(requested);
    if (!write_all(tmp.fd, bytes)) return fail(requested);
    if (::fsync(tmp.fd) != 0) return fail(requested);
    note_sync("file", path);
    if (unnamed) {
        tmp_path = (dir / temp_name(path)).string();
        const std::string proc = "/proc/self/fd/" + std::to_string(tmp.fd);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, tmp_path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            tmp_path.clear();
            return fail(requested);
        }
    }
    if (g_fault.load() == AtomicWriteFault::BeforeRename) {
        errno = EPERM;
        return fail(requested);
    }
    if (::rename(tmp_path.c_str(), path.c_str()) != 0) return fail(requested);
    tmp_path.clear();
    Fd dfd;
    dfd.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The rename itself is done; a failed sync here loses nothing already there.
    if (dfd.fd >= 0 && ::fsync(dfd.fd) == 0) note_sync("dir", dir);
    return {};
}

Result<std::string> read_file(const fs::path& path) { return read_file(path, UINT64_MAX); }

Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return Unexpected(errno_error(path));
    const auto too_large = [&] {
        return Unexpected(CoreError::io(path, std::make_error_code(std::errc::file_too_large)));
    };
    std::string out;
    struct stat st {};
    if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
        out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Unexpected(errno_error(path));
        }
        if (n == 0) break;
        // A file that grows while it is read, or a pipe, is held to the same cap.
        if (static_cast<std::uint64_t>(n) > max_bytes - out.size()) return too_large();
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace ovisto
