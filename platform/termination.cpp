#include "platform/termination.hpp"

#include <pthread.h>
#include <csignal>
#include <thread>

namespace ovisto::platform {

bool watch_termination(std::function<void()> on_request) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigset_t old;
    if (pthread_sigmask(SIG_BLOCK, &set, &old) != 0) return false;
    try {
        std::thread([set, on_request = std::move(on_request)] {
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) == 0) on_request();
            }
        }).detach();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return false;
    }
    return true;
}

}  // namespace ovisto::platform
