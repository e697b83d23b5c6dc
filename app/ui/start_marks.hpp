// Named points of the program's start on the monotonic clock, for the start benchmark to split
// the time to the first frame into its phases (each phase ends at its mark), and spans of work
// that happens inside a phase (a catalogue parsed on its first use). Recording one is a clock
// read and a store under a lock; past the first frames almost no code makes any.
#pragma once

#include <cstdint>
#include <vector>

namespace ovisto::desktop::ui {

struct StartMark {
    const char* name;         // a string literal
    std::int64_t ns;          // CLOCK_MONOTONIC
    std::int64_t begin = -1;  // a span's start; -1 for a phase's end
};

// The monotonic clock in nanoseconds, the clock the benchmark times processes on.
std::int64_t monotonic_ns();

// Records the end of the phase `name` now; marks past the first 64 are dropped.
void mark_start(const char* name);
// Records `name` as a span from `begin` (monotonic_ns) to now.
void mark_span(const char* name, std::int64_t begin);
// The marks so far, in order.
std::vector<StartMark> start_marks();

}  // namespace ovisto::desktop::ui
