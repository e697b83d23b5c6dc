#include "app/ui/start_marks.hpp"

#include <time.h>

#include <array>
#include <atomic>

namespace ovisto::desktop::ui {

namespace {

std::array<StartMark, 64> g_marks{};
std::atomic<std::size_t> g_count{0};

}  // namespace

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void mark_start(const char* name) {
    const std::size_t at = g_count.load(std::memory_order_relaxed);
    if (at >= g_marks.size()) return;
    g_marks[at] = StartMark{name, monotonic_ns()};
    g_count.store(at + 1, std::memory_order_release);
}

std::span<const StartMark> start_marks() { return {g_marks.data(), g_count.load(std::memory_order_acquire)}; }

}  // namespace ovisto::desktop::ui
