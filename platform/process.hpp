// Starting a program without a shell: an argument vector, never a command line.
#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace ovisto::platform {

// Starts `argv[0]` (looked up on PATH) with `argv`, detached: the call does not wait
// for the program and leaves no zombie behind. The error is that of starting it
// (not found, not executable); the program's exit status is not awaited.
std::error_code spawn_detached(const std::vector<std::string>& argv);

}  // namespace ovisto::platform

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace ovisto::platform {

// Where one standard stream of a child goes.
struct Stdio {
    enum class Kind { Null, Pipe, File };
    Kind kind = Kind::Null;
    std::filesystem::path file;  // Kind::File: created or truncated, mode 0666 before the umask

    static Stdio null() { return {}; }
    static Stdio pipe() { return {Kind::Pipe, {}}; }
    static Stdio to_file(std::filesystem::path path) { return {Kind::File, std::move(path)}; }
};

// A started program in a process group of its own, so that everything it starts can be
// ended with it. Its signal mask is empty (the app blocks termination signals for its
// watcher thread, and children must not inherit that). Standard input is the null device.
// Owning: dropping a running child kills its group and reaps it.
class Child {
public:
    // `argv[0]` is the program's path, used as given (no PATH search, no shell).
    static std::expected<Child, std::error_code> spawn(const std::vector<std::string>& argv, Stdio out, Stdio err);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // Without blocking: the exit status (128 + signal for a signal) once it has ended.
    std::expected<std::optional<int>, std::error_code> try_wait();
    // Kills the whole group and reaps the child; errors are ignored.
    void kill_and_reap();
    // Reads both pipes to their end (or until `deadline`), then reaps the child. Output past
    // `max_bytes` on either pipe is a failure: the group is killed. A passed deadline kills too.
    struct Output {
        std::string out, err;
        int status = -1;
        bool timed_out = false;
        bool too_long = false;
    };
    std::expected<Output, std::error_code> communicate(std::chrono::steady_clock::time_point deadline,
                                                       std::size_t max_bytes);

private:
    Child() = default;
    void close_pipes();
    pid_t pid_ = -1;
    bool reaped_ = true;
    int out_fd_ = -1, err_fd_ = -1;
};

}  // namespace ovisto::platform
