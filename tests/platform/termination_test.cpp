// Termination requests: a thread that answers (its frames go on) takes the request itself and
// ends as it chooses; one held in long work is ended by the watcher after the grace, with the
// last words said and the signal's exit status, not left running.
#include "platform/termination.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace ovisto::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits for the child to end, at most `limit`; killed and reported as -1 past it.
int wait_for(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

bool wait_ready(const fs::path& ready) {
    for (int i = 0; i < 3000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(ready);
}

// Set by the watcher in a child: the request came.
std::atomic<bool> g_asked{false};

TEST(Termination, AThreadHeldInLongWorkIsEndedAfterTheGrace) {
    test::TempDir dir;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!watch_termination([] { g_asked = true; })) ::_exit(2);
        on_termination_unanswered([words = dir / "words"] { std::ofstream(words) << "ended"; });
        std::ofstream(dir / "ready") << "ready";
        // Long work that never takes the request and shows no sign of life.
        for (;;) std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(wait_ready(dir / "ready"));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_for(pid, 60s), 128 + SIGTERM);
    EXPECT_TRUE(fs::exists(dir / "words"));
}

TEST(Termination, AThreadThatAnswersIsNotCutShort) {
    test::TempDir dir;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!watch_termination([] { g_asked = true; })) ::_exit(2);
        on_termination_unanswered([words = dir / "words"] { std::ofstream(words) << "ended"; });
        std::ofstream(dir / "ready") << "ready";
        // Frames go on after the request, for longer than the grace, then it ends by itself.
        while (!g_asked) {
            note_alive();
            std::this_thread::sleep_for(10ms);
        }
        const auto until = std::chrono::steady_clock::now() + 2 * kTerminationGrace;
        while (std::chrono::steady_clock::now() < until) {
            note_alive();
            std::this_thread::sleep_for(10ms);
        }
        ::_exit(7);
    }
    ASSERT_TRUE(wait_ready(dir / "ready"));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_for(pid, 60s), 7);
    EXPECT_FALSE(fs::exists(dir / "words"));
}

}  // namespace
}  // namespace ovisto::platform
