#include "platform/file_dialog.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string_view>

extern char** environ;

namespace ovisto::platform {

std::vector<std::string> file_dialog_argv(const FileDialog& dialog) {
    std::vector<std::string> argv{"zenity", "--file-selection"};
    if (!dialog.title.empty()) argv.push_back("--title=" + dialog.title);
    if (dialog.save) {
        argv.push_back("--save");
        argv.push_back("--confirm-overwrite");
        // A bare name: the chooser must not take a path from outside as its directory.
        const std::string name = std::filesystem::path(dialog.suggested).filename().string();
        if (!name.empty()) argv.push_back("--filename=" + name);
    }
    for (const FileFilter& filter : dialog.filters) {
        std::string arg = "--file-filter=" + filter.name + " |";
        for (const std::string& p : filter.patterns) arg += " " + p;
        argv.push_back(std::move(arg));
    }
    return argv;
}

std::optional<std::filesystem::path> choose_file(const FileDialog& dialog) {
    const std::vector<std::string> args = file_dialog_argv(dialog);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The chooser must not inherit the termination signals this process blocks for its
    // watcher thread: a logout or kill has to end it too.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string chosen;
    if (started == 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n > 0) {
                chosen.append(buffer, std::size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
    }
    close(out[0]);
    if (started != 0) return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
    if (chosen.empty()) return std::nullopt;
    return std::filesystem::path(chosen);
}

}  // namespace ovisto::platform
