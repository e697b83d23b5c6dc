#include "core/base/atomic_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <mutex>
#include <cstring>
#include <optional>
#include <random>

#include "core/base/limits.hpp"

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

// --- named temporaries
//
// A temporary that gets a name is ".<target>.<pid>.<start>.<n>.<random>.ovisto.tmp": the
// writer's process id and its start time (clock ticks since boot, from /proc), so that a
// later reader can tell a writer that is gone, or a process that merely got the same id, from
// one still writing. Nothing of another program has that exact shape, so a sweep never touches
// other files. While a temporary has a name, a marker in the ledger directory (when one is set)
// holds its path, so the next start finds it wherever it is.

constexpr std::string_view kTempSuffix = ".ovisto.tmp";

// Clock ticks since boot at which a process started; 0 when unknown.
std::uint64_t start_ticks(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // The command name (in parentheses) may hold spaces: the fields count from its end.
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    // Field 3 (the state) follows; the start time is field 22.
    for (int field = 2; field < 22 && *p; ++p)
        if (*p == ' ') ++field;
    return std::strtoull(p, nullptr, 10);
}

std::uint64_t own_start_ticks() {
    static const std::uint64_t ticks = start_ticks(static_cast<long>(::getpid()));
    return ticks;
}

std::mutex g_ledger_mutex;
std::optional<fs::path> g_ledger;

// The target's name as a temporary's name holds it: cut so that the whole name stays within
// the 255 bytes a file name may have (the fields after it take at most 76).
std::string temp_stem(const std::string& target_name) { return target_name.substr(0, 170); }

std::string temp_name(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[96];
    std::snprintf(suffix, sizeof suffix, ".%d.%llu.%u.%016llx", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(own_start_ticks()), counter.fetch_add(1),
                  static_cast<unsigned long long>(rng()));
    return "." + temp_stem(target.filename().string()) + suffix + std::string(kTempSuffix);
}

struct TempName {
    std::string target;  // the file the temporary was for
    long pid = 0;
    std::uint64_t start = 0;
};

// The parts of one of our temporaries' names; none for any other name.
std::optional<TempName> parse_temp_name(std::string_view name) {
    if (name.size() < 2 || name[0] != '.' || !name.ends_with(kTempSuffix)) return std::nullopt;
    std::string_view rest = name.substr(1, name.size() - 1 - kTempSuffix.size());
    // From the end: random (16 hex digits), counter, start, pid; what is left is the target.
    std::string_view fields[4];
    for (int k = 3; k >= 0; --k) {
        const std::size_t dot = rest.rfind('.');
        if (dot == std::string_view::npos) return std::nullopt;
        fields[k] = rest.substr(dot + 1);
        rest = rest.substr(0, dot);
    }
    const auto digits = [](std::string_view f) {
        return !f.empty() && f.size() <= 20 && std::all_of(f.begin(), f.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (rest.empty() || !digits(fields[0]) || !digits(fields[1]) || !digits(fields[2]) || fields[3].size() != 16 ||
        !std::all_of(fields[3].begin(), fields[3].end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    TempName out;
    out.target = std::string(rest);
    out.pid = std::strtol(std::string(fields[0]).c_str(), nullptr, 10);
    out.start = std::strtoull(std::string(fields[1]).c_str(), nullptr, 10);
    if (out.pid <= 0) return std::nullopt;
    return out;
}

// A temporary whose writer is gone: its process no longer runs, or the process with its id
// started at another time (the id was given out again).
bool writer_gone(const TempName& t) {
    if (t.pid == static_cast<long>(::getpid())) return t.start != own_start_ticks();
    if (::kill(static_cast<pid_t>(t.pid), 0) != 0 && errno == ESRCH) return true;
    const std::uint64_t now = start_ticks(t.pid);
    return now != 0 && t.start != 0 && now != t.start;
}

// Removes `path` when it is one of our temporaries, a regular file, and its writer is gone.
bool remove_if_stale(const fs::path& path) {
    const auto t = parse_temp_name(path.filename().string());
    if (!t || !writer_gone(*t)) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

// A temporary's stale siblings for the same target, removed before a save.
void remove_stale_temporaries(const fs::path& dir, const std::string& target_name) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (const auto t = parse_temp_name(name); t && t->target == temp_stem(target_name))
            (void)remove_if_stale(it->path());
    }
}

// The ledger marker of a named temporary: created before the name exists, removed after the
// rename (or the cleanup of a failure). Empty when no ledger is set.
class LedgerMarker {
public:
    explicit LedgerMarker(const fs::path& temp) {
        std::optional<fs::path> ledger;
        {
            std::lock_guard lock(g_ledger_mutex);
            ledger = g_ledger;
        }
        if (!ledger) return;
        std::error_code ec;
        const fs::path absolute = fs::absolute(temp, ec);
        if (ec) return;
        marker_ = (*ledger / temp.filename()).string();
        const int fd = ::open(marker_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            marker_.clear();
            return;
        }
        const std::string text = absolute.string();
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!ok) {
            ::unlink(marker_.c_str());
            marker_.clear();
        }
    }
    ~LedgerMarker() {
        if (!marker_.empty()) ::unlink(marker_.c_str());
    }
    LedgerMarker(const LedgerMarker&) = delete;
    LedgerMarker& operator=(const LedgerMarker&) = delete;

private:
    std::string marker_;
};

}  // namespace

void set_atomic_write_fault_for_testing(AtomicWriteFault fault) { g_fault.store(fault); }

void set_temporary_ledger(std::optional<fs::path> dir) {
    if (dir) {
        std::error_code ec;
        fs::create_directories(*dir, ec);
    }
    std::lock_guard lock(g_ledger_mutex);
    g_ledger = std::move(dir);
}

std::size_t remove_stale_temporaries(const fs::path& ledger) {
    std::size_t removed = 0;
    std::error_code ec;
    std::vector<fs::path> markers;
    for (fs::directory_iterator it(ledger, ec), end; !ec && it != end; it.increment(ec)) {
        if (parse_temp_name(it->path().filename().string())) markers.push_back(it->path());
        if (markers.size() >= limits::kTemporaryLedgerMaxMarkers) break;
    }
    for (const fs::path& marker : markers) {
        const auto t = parse_temp_name(marker.filename().string());
        if (!writer_gone(*t)) continue;  // a save in progress in a running process
        // The marker names the temporary by its full path; only a file of exactly that name,
        // of our shape, is removed.
        auto text = read_file(marker, limits::kTemporaryLedgerMarkerMaxBytes);
        if (text && !text->empty()) {
            const fs::path temp(*text);
            if (temp.is_absolute() && temp.filename() == marker.filename() && remove_if_stale(temp)) ++removed;
        }
        ::unlink(marker.c_str());
    }
    return removed;
}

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

namespace {

// The bytes as a temporary's filling.
std::function<Status(int fd)> writing(const fs::path& path, std::string_view bytes) {
    return [&path, bytes](int fd) -> Status {
        if (!write_all(fd, bytes)) return Unexpected(errno_error(path));
        return {};
    };
}

Status replace_whole(const fs::path& requested, const std::function<Status(int fd)>& fill, bool durable) {
    // A settings file linked from a dotfiles folder must stay linked: replace what it points to.
    const fs::path path = resolve_links(requested);
    // Only a regular file is ever replaced: a FIFO, socket or device there (a link to
    // /dev/null, say) stays exactly as it is, and so does a directory.
    if (struct stat target {}; ::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
        errno = S_ISDIR(target.st_mode) ? EISDIR : EINVAL;
        return Unexpected(errno_error(requested));
    }
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    remove_stale_temporaries(dir, path.filename().string());

    struct stat old {};
    const bool had_old = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    // An unnamed temporary file cannot be left behind by a crash while it is written. Once it
    // gets a name (for the rename), its ledger marker is there first and goes after.
    const std::string named = (dir / temp_name(path)).string();
    std::optional<LedgerMarker> marker;
    Fd tmp;
    bool unnamed = true;
    tmp.fd = g_fault.load() == AtomicWriteFault::NamedTemporaries
                 ? -1
                 : ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    std::string tmp_path;
    if (tmp.fd < 0) {
        unnamed = false;
        marker.emplace(named);
        tmp_path = named;
        tmp.fd = ::open(tmp_path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (tmp.fd < 0) return Unexpected(errno_error(requested));
    }
    auto fail = [&](const fs::path& at) -> Status {
        CoreError e = errno_error(at);
        if (!tmp_path.empty()) ::unlink(tmp_path.c_str());
        return Unexpected(std::move(e));
    };
    if (had_old && ::fchmod(tmp.fd, old.st_mode & 07777) != 0) return fail(requested);
    if (Status filled = fill(tmp.fd); !filled) {
        if (!tmp_path.empty()) ::unlink(tmp_path.c_str());
        return filled;
    }
    if (durable) {
        if (::fsync(tmp.fd) != 0) return fail(requested);
        note_sync("file", path);
    }
    if (unnamed) {
        marker.emplace(named);
        tmp_path = named;
        const std::string proc = "/proc/self/fd/" + std::to_string(tmp.fd);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, tmp_path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            tmp_path.clear();
            return fail(requested);
        }
    }
    if (g_fault.load() == AtomicWriteFault::KillBeforeRename) ::raise(SIGKILL);
    if (g_fault.load() == AtomicWriteFault::BeforeRename) {
        errno = EPERM;
        return fail(requested);
    }
    if (::rename(tmp_path.c_str(), path.c_str()) != 0) return fail(requested);
    tmp_path.clear();
    if (!durable) return {};
    Fd dfd;
    dfd.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The rename itself is done; a failed sync here loses nothing already there.
    if (dfd.fd >= 0 && ::fsync(dfd.fd) == 0) note_sync("dir", dir);
    return {};
}

}  // namespace

Status write_atomic_from(const fs::path& path, const std::function<Status(int fd)>& fill) {
    return replace_whole(path, fill, true);
}

Status write_atomic(const fs::path& path, std::string_view bytes) {
    return replace_whole(path, writing(path, bytes), true);
}

Status write_atomic_unsynced(const fs::path& path, std::string_view bytes) {
    return replace_whole(path, writing(path, bytes), false);
}

Result<fs::path> create_new_durably(const fs::path& dir, const std::function<std::string(int)>& name_of, int tries,
                                   const std::function<Status(int fd)>& fill) {
    if (tries < 1) return Unexpected(CoreError::io(dir, std::make_error_code(std::errc::invalid_argument)));
    const fs::path first = dir / name_of(1);
    remove_stale_temporaries(dir, first.filename().string());
    const std::string named = (dir / temp_name(first)).string();
    std::optional<LedgerMarker> marker;
    Fd tmp;
    const bool unnamed = g_fault.load() != AtomicWriteFault::NamedTemporaries &&
                         (tmp.fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)) >= 0;
    std::string tmp_path;
    if (!unnamed) {
        marker.emplace(named);
        tmp_path = named;
        tmp.fd = ::open(tmp_path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (tmp.fd < 0) return Unexpected(errno_error(first));
    }
    const auto fail = [&](CoreError e) -> Result<fs::path> {
        if (!tmp_path.empty()) ::unlink(tmp_path.c_str());
        return Unexpected(std::move(e));
    };
    if (Status filled = fill(tmp.fd); !filled) return fail(std::move(filled).error());
    if (::fsync(tmp.fd) != 0) return fail(errno_error(first));
    note_sync("file", first);
    const std::string proc = "/proc/self/fd/" + std::to_string(tmp.fd);
    for (int n = 1; n <= tries; ++n) {
        const fs::path target = n == 1 ? first : dir / name_of(n);
        // Linking gives the name only if it is free: an existing file is never replaced.
        const int rc = unnamed ? ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW)
                               : ::link(tmp_path.c_str(), target.c_str());
        int error = rc == 0 ? 0 : errno;
        if (error != 0 && !unnamed && error != EEXIST) {
            // A file system without hard links: a rename that refuses to replace.
            error = ::renameat2(AT_FDCWD, tmp_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
            if (error == 0) tmp_path.clear();
        }
        if (error == EEXIST) continue;
        if (error != 0) {
            errno = error;
            return fail(errno_error(target));
        }
        if (!tmp_path.empty()) {
            ::unlink(tmp_path.c_str());
            tmp_path.clear();
        }
        Fd dfd;
        dfd.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd.fd >= 0 && ::fsync(dfd.fd) == 0) note_sync("dir", dir);
        return target;
    }
    return fail(CoreError::io(dir, std::make_error_code(std::errc::file_exists)));
}

namespace {

// `open_regular` that also hands back the status it checked, so a reader needs no second fstat.
int open_regular_stat(const fs::path& path, int flags, unsigned mode, struct stat& st) {
    // Never opened at all when it is plainly no regular file: opening a device may act on it.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (error == 0) return fd;
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

int open_regular(const fs::path& path, int flags, unsigned mode) {
    struct stat st {};
    return open_regular_stat(path, flags, mode, st);
}

Result<std::string> read_file(const fs::path& path) { return read_file(path, UINT64_MAX); }

Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) {
    Fd f;
    struct stat st {};
    f.fd = open_regular_stat(path, O_RDONLY, 0666, st);
    if (f.fd < 0) return Unexpected(errno_error(path));
    const auto too_large = [&] {
        return Unexpected(CoreError::io(path, std::make_error_code(std::errc::file_too_large)));
    };
    std::string out;
    if (st.st_size > 0) {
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
        // A file that grows while it is read is held to the same cap.
        if (static_cast<std::uint64_t>(n) > max_bytes - out.size()) return too_large();
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

MappedFile::~MappedFile() {
    if (size_ > 0) ::munmap(const_cast<char*>(data_), size_);
}

Result<std::shared_ptr<const MappedFile>> map_file(const fs::path& path, std::uint64_t max_bytes) {
    Fd f;
    struct stat st {};
    f.fd = open_regular_stat(path, O_RDONLY, 0666, st);
    if (f.fd < 0) return Unexpected(errno_error(path));
    const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (size > max_bytes || size > std::numeric_limits<std::size_t>::max()) {
        return Unexpected(CoreError::io(path, std::make_error_code(std::errc::file_too_large)));
    }
    if (size == 0) return std::shared_ptr<const MappedFile>(new MappedFile(nullptr, 0));
    void* at = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, f.fd, 0);
    if (at == MAP_FAILED) return Unexpected(errno_error(path));
    // The mapping stays once the descriptor is closed.
    return std::shared_ptr<const MappedFile>(new MappedFile(static_cast<const char*>(at), static_cast<std::size_t>(size)));
}

}  // namespace ovisto
