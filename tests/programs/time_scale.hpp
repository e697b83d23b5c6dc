// The run's time scale (xvfb.sh exports it from the machine's load and the build's sanitizers):
// what a probe allows between two of the run's inputs stretches as the run's waits do.
#pragma once

#include <cstdlib>

namespace ovisto::test {

inline float time_scale() {
    const char* v = std::getenv("OVISTO_TIME_SCALE");
    const int scale = v ? std::atoi(v) : 1;
    return scale > 1 ? static_cast<float>(scale) : 1.0f;
}

}  // namespace ovisto::test
