// What a timed benchmark reads of its own process: the calling thread's processor time and
// the resident memory.
#pragma once

#include <time.h>
#include <unistd.h>

#include <fstream>

namespace ovisto::bench {

// Processor time of the calling thread, in milliseconds.
inline double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Resident memory of the process, in megabytes.
inline double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

}  // namespace ovisto::bench
