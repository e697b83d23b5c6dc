/*
 * Marks go into one process-wide list guarded by a mutex, appended by the recording calls and read
 * back as a copy.
 */
#include "app/ui/start_marks.hpp"

#include <time.h>

#include <mutex>

namespace ovisto::desktop::ui {

namespace {

constexpr std::size_t kMaxMarks = 64;

struct Marks {
    std::mutex mutex;
    std::vector<StartMark> list;
};
Marks& marks() {
    static Marks m;
    return m;
}

void record(StartMark mark) {
    Marks& m = marks();
    std::lock_guard lock(m.mutex);
    // The clock was read before the lock was taken, so marks from two threads may sit slightly out
    // of time order.
    if (m.list.size() < kMaxMarks) m.list.push_back(mark);
}

}  // namespace

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void mark_start(const char* name) { record({name, monotonic_ns()}); }

void mark_span(const char* name, std::int64_t begin) { record({name, monotonic_ns(), begin}); }

std::vector<StartMark> start_marks() {
    Marks& m = marks();
    std::lock_guard lock(m.mutex);
    return m.list;
}

}  // namespace ovisto::desktop::ui
