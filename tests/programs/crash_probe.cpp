// A tiny program that starts a session the way the application does (crash centre
// bootstrap in a given data directory) and then fails in the way asked:
//
//   crash_probe <data-dir> session   logs "screen home", prints "ready", waits to be killed (60 s)
//   crash_probe <data-dir> clean     starts and ends a session cleanly
//   crash_probe <data-dir> throw     a thread throws an exception nobody catches
//   crash_probe <data-dir> abort     a thread calls abort()
//   crash_probe <data-dir> segv      the main thread gets SIGSEGV
//   crash_probe <data-dir> segv-full the same with no room left for any file to grow (a full disk)
//   crash_probe <data-dir> job       a background job throws; the program then exits 0
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/crash/crash_center.hpp"
#include "core/jobs/jobs.hpp"

namespace {

// A message full of things the report must not keep.
const char* kSecretMessage =
    "upload failed for alice@example.com: Authorization: Bearer abc.def-123 password=hunter2";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: crash_probe <data-dir> <mode>\n");
        return 2;
    }
    const std::string mode = argv[2];
    auto paths =
        ovisto::AppPaths::rooted(argv[1], std::string(argv[1]) + "/config", std::string(argv[1]) + "/cache");
    auto settings = ovisto::config::Settings::defaults();
    auto [center, marker] = ovisto::crash::bootstrap(paths, settings);
    center.note_screen("home");
    center.note_state("uz", false);

    if (mode == "session") {
        center.note_screen("editor");
        std::printf("ready\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 5;
    }
    if (mode == "throw") {
        std::thread([] {
            pthread_setname_np(pthread_self(), "worker");
            throw std::runtime_error(kSecretMessage);
        }).join();
        return 0;
    }
    if (mode == "abort") {
        std::thread([] { std::abort(); }).join();
        return 0;
    }
    if (mode == "segv") {
        // Raised rather than provoked, so that a sanitizer build sees the same signal.
        ::raise(SIGSEGV);
        return 0;
    }
    if (mode == "segv-full") {
        // Writes fail as on a full disk (EFBIG here, not a signal of its own).
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
        ::raise(SIGSEGV);
        return 0;
    }
    if (mode == "job") {
        auto runner = ovisto::JobRunner::create([] {});
        if (!runner) return 4;
        auto handle = runner->spawn(
            [](ovisto::JobContext&) -> ovisto::Status { throw std::runtime_error(kSecretMessage); });
        for (int i = 0; i < 500 && !handle.completed; ++i) {
            handle.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!handle.completed) return 6;
        center.log.record(ovisto::LogEvent::session_ended());
        std::move(marker).end();
        return 0;
    }
    if (mode == "clean") {
        center.log.record(ovisto::LogEvent::session_ended());
        std::move(marker).end();
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
