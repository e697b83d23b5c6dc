#include "app/shell/run.hpp"
#include "core/ocr/omp_limit.hpp"

int main(int argc, char** argv) {
    // Before start-up's first step: the restart must happen while nothing is open yet.
    ovisto::ocr::restart_with_omp_thread_limit(argv);
    return ovisto::desktop::run(argc, argv);
}
