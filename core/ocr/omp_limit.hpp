// Debian's tesseract runs parts of each page in OpenMP regions of up to ten threads.
// libgomp reads OMP_THREAD_LIMIT once, when it is loaded, so neither setenv at run time
// nor omp_set_num_threads caps those regions, and page workers of our own on top of them
// oversubscribe the processor. A program that links tesseract therefore starts itself
// again, once, with OMP_THREAD_LIMIT=1 when the variable is unset; a value the user set is
// kept. A program that binds tesseract on first use (the desktop program) has no libgomp
// loaded yet at this point: setting the variable is then enough, and it starts once.
// Header-only, so test programs that do not link the core can use it too.
#pragma once

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace ovisto::ocr {

// Returns only when no restart was needed or the restart failed (the program then runs
// with OpenMP's own limit).
inline void restart_with_omp_thread_limit(char** argv) {
    if (::getenv("OMP_THREAD_LIMIT") != nullptr || argv == nullptr || argv[0] == nullptr) return;
    if (::setenv("OMP_THREAD_LIMIT", "1", 1) != 0) return;
    // Not loaded yet: it reads the variable when it is.
    void* const gomp = ::dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (gomp == nullptr) return;
    ::dlclose(gomp);
    // The program's own path, not the procfs link: the kernel names the process after the
    // file it executes, and thread names, crash reports and window matching expect ours.
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        ::execv(self, argv);
    }
    ::execv("/proc/self/exe", argv);
}

}  // namespace ovisto::ocr
