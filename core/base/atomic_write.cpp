#include "core/base/atomic_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace ovisto {

namespace fs = std::filesystem;

namespace {

std::atomic<AtomicWriteFault> g_fault{AtomicWriteFault::None};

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

Status write_atomic(const fs::path& path, std::string_view bytes) {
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
        if (tmp.fd < 0) return Unexpected(errno_error(path));
    }
    auto fail = [&](const fs::path& at) -> Status {
        CoreError e = errno_error(at);
        if (!tmp_path.empty()) ::unlink(tmp_path.c_str());
        return Unexpected(std::move(e));
    };
    if (had_old && ::fchmod(tmp.fd, old.st_mode & 07777) != 0) return fail(path);
    if (!write_all(tmp.fd, bytes)) return fail(path);
    if (::fsync(tmp.fd) != 0) return fail(path);
    if (unnamed) {
        tmp_path = (dir / temp_name(path)).string();
        const std::string proc = "/proc/self/fd/" + std::to_string(tmp.fd);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, tmp_path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            tmp_path.clear();
            return fail(path);
        }
    }
    if (g_fault.load() == AtomicWriteFault::BeforeRename) {
        errno = EPERM;
        return fail(path);
    }
    if (::rename(tmp_path.c_str(), path.c_str()) != 0) return fail(path);
    tmp_path.clear();
    Fd dfd;
    dfd.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd.fd >= 0)
        ::fsync(dfd.fd);  // the rename itself is done; a failed sync here loses nothing already there
    return {};
}

Result<std::string> read_file(const fs::path& path) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return Unexpected(errno_error(path));
    std::string out;
    struct stat st {};
    if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Unexpected(errno_error(path));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace ovisto
