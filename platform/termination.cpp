#include "platform/termination.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

namespace ovisto::platform {

namespace {

std::atomic<unsigned long> g_alive{0};
std::mutex g_last_words_mutex;
std::function<void()> g_last_words;

// After a request: waits out the grace in small steps; a sign of life ends the wait (the
// request was taken, or the thread will take it at its next frame).
void end_if_unanswered(int signal) {
    const unsigned long seen = g_alive.load();
    const auto until = std::chrono::steady_clock::now() + kTerminationGrace;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (g_alive.load() != seen) return;
    }
    {
        std::lock_guard lock(g_last_words_mutex);
        if (g_last_words) g_last_words();
    }
    ::_exit(128 + signal);
}

}  // namespace

void note_alive() { g_alive.fetch_add(1, std::memory_order_relaxed); }

void on_termination_unanswered(std::function<void()> last_words) {
    std::lock_guard lock(g_last_words_mutex);
    g_last_words = std::move(last_words);
}

bool watch_termination(std::function<void()> on_request) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigset_t old;
    if (pthread_sigmask(SIG_BLOCK, &set, &old) != 0) return false;
    try {
        std::thread([set, on_request = std::move(on_request)] {
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) != 0) continue;
                on_request();
                end_if_unanswered(signal);
            }
        }).detach();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return false;
    }
    return true;
}

}  // namespace ovisto::platform
