// A tiny program that claims the single instance in a given directory, as the application
// does at start-up. As the primary it prints "primary <port>" and then one line
// "received <n>" followed by the n paths for every hand-off, until its standard input
// closes (or 60 s pass). As a second launch it forwards its arguments and exits 0; when the
// hand-off fails it prints the error and exits 3.
//
//   instance_probe <dir> <wait-ms> [paths...]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/instance/single_instance.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: instance_probe <dir> <wait-ms> [paths...]\n");
        return 2;
    }
    ovisto::SingleInstance si{argv[1], std::chrono::milliseconds(std::atol(argv[2]))};
    std::vector<std::filesystem::path> paths(argv + 3, argv + argc);
    auto claim = si.claim(paths);
    if (!claim) {
        std::printf("error %s\n", claim.error().display().c_str());
        return 3;
    }
    if (!claim->primary()) return 0;

    static std::mutex out;
    const std::uint16_t port = claim->instance->port();
    auto served =
        ovisto::Instance::serve(std::move(*claim->instance), [](std::vector<std::filesystem::path> got) {
            std::lock_guard lock(out);
            std::printf("received %zu\n", got.size());
            for (const auto& p : got) std::printf("%s\n", p.c_str());
            std::fflush(stdout);
        });
    if (!served) {
        std::printf("error %s\n", served.error().display().c_str());
        return 4;
    }
    {
        std::lock_guard lock(out);
        std::printf("primary %u\n", static_cast<unsigned>(port));
        std::fflush(stdout);
    }
    // Ends when the test closes our input, or on its own after a minute.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::_Exit(5);
    }).detach();
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
