// Named points of the program's start on the monotonic clock, for the start benchmark to split
// the time to the first frame into its phases (each phase ends at its mark). Marks come from the
// loop's thread only; recording one is a clock read and a store, and past the first frames no
// code makes any.
#pragma once

#include <cstdint>
#include <span>

namespace ovisto::desktop::ui {

struct StartMark {
    const char* name;  // a string literal
    std::int64_t ns;   // CLOCK_MONOTONIC
};

// The monotonic clock in nanoseconds, the clock the benchmark times processes on.
std::int64_t monotonic_ns();

// Records `name` now; marks past the first 64 are dropped.
void mark_start(const char* name);
// The marks so far, in order.
std::span<const StartMark> start_marks();

}  // namespace ovisto::desktop::ui
