// Every test program starts itself again with OMP_THREAD_LIMIT=1 unless it is set, before
// any test or static constructor of its own runs, as the application's main does.
#include "core/ocr/omp_limit.hpp"

// Referenced by the link options of the test support library, so every test program
// keeps this file (and its constructor) even though nothing calls into it.
extern "C" {
int ovisto_omp_thread_limit_anchor = 0;
}

namespace {

// glibc hands constructors of the program the same arguments as main.
__attribute__((constructor(101))) void restart_with_thread_limit(int, char** argv, char**) {
    ovisto::ocr::restart_with_omp_thread_limit(argv);
}

}  // namespace
