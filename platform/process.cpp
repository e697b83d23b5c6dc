#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace ovisto::platform {

std::error_code spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return std::make_error_code(std::errc::invalid_argument);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The grandchild reports a failed exec through a close-on-exec pipe; the child
    // exits at once so the program is adopted by init and never becomes our zombie.
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {errno, std::generic_category()};
    const pid_t child = fork();
    if (child < 0) {
        const int e = errno;
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return {e, std::generic_category()};
    }
    if (child == 0) {
        close(pipe_fds[0]);
        setsid();
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            const int e = errno;
            (void)!write(pipe_fds[1], &e, sizeof e);
            _exit(127);
        }
        if (grandchild == 0) {
            // The program must not inherit our blocked termination signals.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execvp(args[0], args.data());
            const int e = errno;
            (void)!write(pipe_fds[1], &e, sizeof e);
            _exit(127);
        }
        _exit(0);
    }
    close(pipe_fds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int exec_error = 0;
    ssize_t got;
    do {
        got = read(pipe_fds[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    close(pipe_fds[0]);
    if (got == ssize_t(sizeof exec_error) && exec_error != 0) return {exec_error, std::generic_category()};
    return {};
}

}  // namespace ovisto::platform
