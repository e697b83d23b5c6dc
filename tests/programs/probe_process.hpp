// Starts one of the test programs as a real process with pipes on its standard input and
// output; every wait has a time-out, and the destructor kills what is still running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Spawns a child from an argument list, then trades text with it: input is written straight to
// in_, while output gathers in buffer_ until a whole line can be cut off. wait() reaps the child
// and keeps the result in status_, which kill9() and the destructor check before they signal. Ask
// started() first, since a failed pipe or spawn leaves no pid.
extern char** environ;

namespace ovisto::test {

inline std::string probe_path(const std::string& name) {
    return std::string(OVISTO_BINARY_DIR) + "/tests/programs/" + name;
}

class Probe {
public:
    explicit Probe(const std::vector<std::string>& args) {
        int in[2], out[2];
        // Close-on-exec keeps these descriptors out of the child, while the dup2 copies on 0 and 1
        // survive. A child that inherited in[1] would never see its own input end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // argv[0] is used as a path, without a PATH search.
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Probe() {
        close_input();
        // Once status_ is set the pid has been reaped and the system may give it to another
        // process.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool started() const { return pid_ > 0; }

    // One line of output without its newline; none at end of output or after the time-out.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // One deadline for the whole call, so output arriving in pieces can't extend it.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // A read may bring several lines: from "a\nb\nc" this call returns "a", the next
            // returns "b" without polling, and "c" waits for its newline.
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return std::nullopt;
            pollfd pfd{out_, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    void write_input(const std::string& text) {
        if (in_ >= 0) (void)!::write(in_, text.data(), text.size());
    }

    void close_input() {
        if (in_ >= 0) ::close(in_);
        // Makes a second call do nothing, as when the destructor follows an explicit close.
        in_ = -1;
    }

    // The raw wait status, or none after the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        // A child can be reaped only once, so later calls answer from here.
        if (status_) return status_;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = st;
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    void kill9() {
        if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
        wait();
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    // Still encoded: on Linux exit code 2 is held as 512, so read it with WIFEXITED and
    // WEXITSTATUS.
    std::optional<int> status_;
};

}  // namespace ovisto::test
