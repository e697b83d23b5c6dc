/*
 * Starts programs in two ways: let go at once, or kept under control with their output collected.
 * spawn_detached forks twice and learns through a pipe whether the program started. Child::spawn
 * uses posix_spawn to put the program in a process group of its own, and the Child then owns its
 * pid and the reading ends of its pipes. communicate drains those pipes, then waits for the exit
 * status, killing the group if the deadline or the size limit is passed. The flag reaped_ ties the
 * methods together: while it is false the pid still has to be waited for, and destroying the Child
 * kills and reaps it.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace ovisto::platform {

// Returns once the program has been executed or has failed to, so success says nothing about how
// it goes on. argv[0] is looked up in PATH by execvp.
std::error_code spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return std::make_error_code(std::errc::invalid_argument);
    // Built before the fork, so the child need not allocate memory, which is not allowed between
    // fork and exec when other threads may hold the allocator's lock. The pointers refer to the
    // strings in argv.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The grandchild reports a failed exec through a close-on-exec pipe; the child
    // exits at once so the program is adopted by init and never becomes our zombie.
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {errno, std::generic_category()};
    const pid_t child = fork();
    if (child < 0) {
        // Saved first, because close may overwrite errno.
        const int e = errno;
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return {e, std::generic_category()};
    }
    if (child == 0) {
        close(pipe_fds[0]);
        // Leaves the caller's session and terminal. The grandchild belongs to the new session
        // without leading it, so it does not pick up a controlling terminal by opening one.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            const int e = errno;
            (void)!write(pipe_fds[1], &e, sizeof e);
            _exit(127);
        }
        if (grandchild == 0) {
            // The program must not inherit our blocked termination signals.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execvp(args[0], args.data());
            const int e = errno;
            (void)!write(pipe_fds[1], &e, sizeof e);
            _exit(127);
        }
        _exit(0);
    }
    // The parent's own copy of the writing end must go before the read below, which would
    // otherwise never see the end of the pipe.
    close(pipe_fds[1]);
    int status = 0;
    // Collects the short-lived middle child, so it does not stay a zombie.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A successful exec closes the last writing end and the read returns 0 bytes, leaving this at
    // 0. A program that does not exist sends ENOENT, and the full int arrives.
    int exec_error = 0;
    ssize_t got;
    do {
        got = read(pipe_fds[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    close(pipe_fds[0]);
    if (got == ssize_t(sizeof exec_error) && exec_error != 0) return {exec_error, std::generic_category()};
    return {};
}

}  // namespace ovisto::platform

// ---------------------------------------------------------------------------
// Child processes with a group of their own.

#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>

extern char** environ;

namespace ovisto::platform {

namespace {

// To be called straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// One planned stream: the parent's reading end of a pipe, and what the parent closes
// once the child has started (the pipe's writing end, or the opened file).
struct Planned {
    // -1 means there is nothing to read or close, as for a stream sent to /dev/null.
    int read_end = -1;
    int close_after = -1;
};

// Adds to actions what the child does to get its descriptor target. On failure it has closed what
// it opened itself, so the caller only cleans up after earlier streams.
std::expected<Planned, std::error_code> plan_stream(posix_spawn_file_actions_t& actions, const Stdio& how, int target) {
    switch (how.kind) {
    case Stdio::Kind::Null:
        if (int e = posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0)) {
            return std::unexpected(std::error_code(e, std::generic_category()));
        }
        return Planned{};
    case Stdio::Kind::File: {
        // Opened here rather than in the child, so a failure is reported with the path's error.
        int fd = ::open(how.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return std::unexpected(last_error());
        // The copy made in the child does not carry close-on-exec, so target survives the exec
        // while the original fd is closed by it.
        int e = posix_spawn_file_actions_adddup2(&actions, fd, target);
        if (e) {
            ::close(fd);
            return std::unexpected(std::error_code(e, std::generic_category()));
        }
        return Planned{-1, fd};
    }
    case Stdio::Kind::Pipe: {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
        int e = posix_spawn_file_actions_adddup2(&actions, fds[1], target);
        if (e) {
            ::close(fds[0]);
            ::close(fds[1]);
            return std::unexpected(std::error_code(e, std::generic_category()));
        }
        return Planned{fds[0], fds[1]};
    }
    }
    return Planned{};
}

// Follows the shell's convention: exit code 3 stays 3, and death by SIGKILL, signal 9, gives 128 +
// 9 = 137.
int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

// argv[0] must be a path, as posix_spawn does not search PATH. Standard input is /dev/null, so a
// program that asks for input sees its end at once instead of hanging.
std::expected<Child, std::error_code> Child::spawn(const std::vector<std::string>& argv, Stdio out, Stdio err) {
    if (argv.empty() || argv[0].empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    std::vector<int> parent_close;  // write ends and files the parent must close after the start
    int out_read = -1, err_read = -1;
    // Runs on success too: unless the parent closes its writing ends, the pipes never report their
    // end and communicate would wait until the deadline.
    auto cleanup = [&] {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        for (int fd : parent_close) ::close(fd);
    };
    auto fail = [&](std::error_code e) -> std::expected<Child, std::error_code> {
        if (out_read >= 0) ::close(out_read);
        if (err_read >= 0) ::close(err_read);
        cleanup();
        return std::unexpected(e);
    };
    if (int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0))
        return fail({e, std::generic_category()});
    int* reads[2] = {&out_read, &err_read};
    const Stdio* hows[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
        // Index 0 is standard output, descriptor 1, and index 1 is standard error, descriptor 2.
        auto planned = plan_stream(actions, *hows[i], i + 1);
        if (!planned) return fail(planned.error());
        *reads[i] = planned->read_end;
        if (planned->close_after >= 0) parent_close.push_back(planned->close_after);
    }
    // A blocked signal stays blocked and an ignored one stays ignored across exec, so both are
    // reset; otherwise the program might not react to SIGTERM or SIGPIPE.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // 0 makes the child the leader of a new group whose id is its pid, which is what lets
    // kill_and_reap address the group as -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    if (int e = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ))
        return fail({e, std::generic_category()});
    cleanup();
    Child child;
    child.pid_ = pid;
    child.reaped_ = false;
    child.out_fd_ = out_read;
    child.err_fd_ = err_read;
    return child;
}

// The source is left with no pid, no descriptors and reaped_ true, so its destructor neither kills
// the process nor closes the pipes now owned here.
Child::Child(Child&& other) noexcept
    : pid_(other.pid_), reaped_(other.reaped_), out_fd_(other.out_fd_), err_fd_(other.err_fd_) {
    other.pid_ = -1;
    other.reaped_ = true;
    other.out_fd_ = other.err_fd_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // A child still held here is killed and its pipes closed before the new one is taken over;
        // otherwise nobody would own them.
        if (!reaped_) kill_and_reap();
        close_pipes();
        pid_ = other.pid_;
        reaped_ = other.reaped_;
        out_fd_ = other.out_fd_;
        err_fd_ = other.err_fd_;
        other.pid_ = -1;
        other.reaped_ = true;
        other.out_fd_ = other.err_fd_ = -1;
    }
    return *this;
}

Child::~Child() {
    if (!reaped_) kill_and_reap();
    close_pipes();
}

// Sets both to -1, so calling it again does nothing and cannot close a number reused for another
// file.
void Child::close_pipes() {
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
    out_fd_ = err_fd_ = -1;
}

// Never blocks. An empty optional means still running, a number is the exit status, and an error
// means there is no status to be had, as when an earlier call already returned it.
std::expected<std::optional<int>, std::error_code> Child::try_wait() {
    if (reaped_) return std::unexpected(std::make_error_code(std::errc::no_child_process));
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return std::unexpected(last_error());
    if (r == 0) return std::optional<int>();
    // The kernel may give the pid to another process from here on, so it must not be waited for
    // again.
    reaped_ = true;
    return std::optional<int>(exit_status(status));
}

void Child::kill_and_reap() {
    // Must stay ahead of the signals: kill takes 0 as the caller's own group and -1 as every
    // process it may signal.
    if (pid_ <= 0) return;
    // The group first: a wrapper script's own children live there too.
    ::kill(-pid_, SIGKILL);
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught or ignored, so a wait without a time limit will do.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
}

// Reads both streams in one loop, since a child blocked on a full pipe would never finish if only
// the other were being read. On a timeout or too much output the child is killed and what was read
// so far is still returned, with the flag set.
std::expected<Child::Output, std::error_code> Child::communicate(std::chrono::steady_clock::time_point deadline,
                                                                 std::size_t max_bytes) {
    Output result;
    std::string* sinks[2] = {&result.out, &result.err};
    int* fds[2] = {&out_fd_, &err_fd_};
    char buf[65536];
    for (;;) {
        pollfd pfds[2];
        int n = 0;
        // Maps a poll slot back to its stream. Once standard output has ended, standard error sits
        // in slot 0 and which[0] is 1.
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (*fds[i] >= 0) {
                pfds[n] = {*fds[i], POLLIN, 0};
                which[n++] = i;
            }
        }
        if (n == 0) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result.timed_out = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The division into milliseconds rounds down, so with 0.4 ms left the added 1 avoids a
        // busy loop of zero waits. The cap of 1000 keeps a distant deadline within int; a wait
        // that ends early just goes round again.
        int r = ::poll(pfds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left + 1, 1000)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::unexpected(last_error());
        for (int k = 0; k < n; ++k) {
            if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int i = which[k];
            ssize_t got = ::read(*fds[i], buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            // The end of the stream or a read error retires the descriptor, and -1 keeps it out of
            // the next poll. POLLHUP alone does not, as data may still be waiting in the pipe.
            if (got <= 0) {
                ::close(*fds[i]);
                *fds[i] = -1;
                continue;
            }
            sinks[i]->append(buf, static_cast<std::size_t>(got));
            // Tested after appending, so a stream can pass max_bytes by at most one buffer, 65,536
            // bytes.
            if (sinks[i]->size() > max_bytes) result.too_long = true;
        }
        if (result.too_long) break;
    }
    if (result.timed_out || result.too_long) {
        kill_and_reap();
        close_pipes();
        return result;
    }
    close_pipes();
    // The pipes are closed, but the program may still run (it closed its streams itself), or be
    // ending: the kernel closes a process's files before it reports the end. Its pid descriptor
    // wakes the wait the moment it has ended; without one, the pause grows from 50 µs to 10 ms.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    long pause_us = 50;
    for (;;) {
        auto status = try_wait();
        // The status is asked for before the clock is looked at, so a child that has ended by the
        // deadline is reported with its status and not as timed out.
        if (!status || *status || std::chrono::steady_clock::now() >= deadline) {
            if (pidfd >= 0) ::close(pidfd);
            if (!status) return std::unexpected(status.error());
            if (*status) {
                result.status = **status;
                return result;
            }
            result.timed_out = true;
            kill_and_reap();
            return result;
        }
        if (pidfd >= 0) {
            // Time has passed since the check above, so this can be negative; the clamp turns it
            // into a poll that returns at once, because a negative timeout would wait without end.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            pollfd p{pidfd, POLLIN, 0};
            (void)::poll(&p, 1, static_cast<int>(std::clamp<long long>(left + 1, 0, 1000)));
        } else {
            ::usleep(static_cast<useconds_t>(pause_us));
            // Doubles from 50 to 6,400 µs, then stays at 10,000.
            pause_us = std::min(pause_us * 2, 10000L);
        }
    }
}

}  // namespace ovisto::platform
