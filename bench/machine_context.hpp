// The machine facts every benchmark reports beside its figures, with the threads the measured
// code runs on (one unless it says otherwise).
#pragma once

#include <benchmark/benchmark.h>

#include <sched.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace ovisto::bench {

// The vector extensions /proc/cpuinfo lists that matter to these measurements.
inline std::string simd_flags() {
    std::ifstream cpu("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpu, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::string w, out;
        while (words >> w)
            if (w == "sse2" || w == "sse4_2" || w == "avx" || w == "avx2" || w == "avx512f" || w == "fma")
                out += (out.empty() ? "" : " ") + w;
        return out;
    }
    return "unknown";
}

// The cores this process may run on (its affinity mask, which taskset narrows), not nproc.
inline int usable_cores() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

inline void add_machine_context(const std::string& threads_used = "1") {
    benchmark::AddCustomContext("nproc", std::to_string(std::thread::hardware_concurrency()));
    benchmark::AddCustomContext("simd", simd_flags());
    benchmark::AddCustomContext("threads used", threads_used);
}

}  // namespace ovisto::bench
