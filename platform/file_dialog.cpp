/*
 * Runs the desktop's file chooser as a child process and turns its standard output and exit status
 * into a result. choose_file builds the argument vector and the environment first, spawns the
 * chooser with its output on a pipe, reads that pipe to the end, reaps the child and only then
 * interprets the text. The two builder functions start nothing, so their results can be examined
 * without showing a dialog. The call blocks for as long as the dialog is open.
 */
#include "platform/file_dialog.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cerrno>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <csignal>
#include <string_view>

extern char** environ;

namespace ovisto::platform {

std::vector<std::string> file_dialog_argv(const FileDialog& dialog) {
    std::vector<std::string> argv{"zenity", "--file-selection"};
    if (!dialog.title.empty()) argv.push_back("--title=" + dialog.title);
    if (dialog.directory) argv.push_back("--directory");
    if (dialog.save) {
        argv.push_back("--save");
        argv.push_back("--confirm-overwrite");
        // A bare name: the chooser must not take a path from outside as its directory; the
        // starting directory is the caller's own choice.
        const std::string name = std::filesystem::path(dialog.suggested).filename().string();
        // With start_dir "/home/u" and suggested "../x/a.txt" the argument is
        // "--filename=/home/u/a.txt". An empty name still works: joining it gives "/home/u/",
        // which opens the directory.
        if (!dialog.start_dir.empty())
            argv.push_back("--filename=" + (dialog.start_dir / name).string());
        else if (!name.empty())
            argv.push_back("--filename=" + name);
    } else if (!dialog.start_dir.empty()) {
        // A trailing slash opens the chooser inside the directory rather than selecting it.
        std::string dir = dialog.start_dir.string();
        if (!dir.ends_with('/')) dir += '/';
        argv.push_back("--filename=" + dir);
    }
    // choose_file tests the same condition to decide whether to split the answer at newlines, so
    // the two must change together.
    if (dialog.multiple && !dialog.save && !dialog.directory) {
        argv.push_back("--multiple");
        // One path per line: "|", the chooser's default separator, may occur in file names.
        argv.push_back("--separator=\n");
    }
    // A filter "Text" with patterns "*.txt" and "*.md" becomes "--file-filter=Text | *.txt *.md".
    for (const FileFilter& filter : dialog.filters) {
        std::string arg = "--file-filter=" + filter.name + " |";
        for (const std::string& p : filter.patterns) arg += " " + p;
        argv.push_back(std::move(arg));
    }
    return argv;
}

namespace {

// The result is a view into the environment block, valid only while that block is unchanged. An
// unset variable and one set to nothing both give an empty view.
std::string_view value_of(char** env, std::string_view name) {
    for (char** e = env; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return {};
}

// Whether the locale named by the environment exists here and encodes UTF-8.
bool usable_utf8_locale(char** env) {
    // This is the order in which the C library itself picks the character locale; an empty value
    // counts as unset and passes the choice on.
    std::string_view name = value_of(env, "LC_ALL");
    if (name.empty()) name = value_of(env, "LC_CTYPE");
    if (name.empty()) name = value_of(env, "LANG");
    if (name.empty()) return false;  // "C": ASCII only
    const std::string wanted(name);
    // newlocale tests the name on a separate object, so the process's own locale stays untouched.
    locale_t loc = newlocale(LC_CTYPE_MASK, wanted.c_str(), locale_t(0));
    if (loc == locale_t(0)) return false;
    const char* codeset = nl_langinfo_l(CODESET, loc);
    const bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    // The codeset string belongs to the locale object, so the comparison has to be finished before
    // this.
    freelocale(loc);
    return utf8;
}

}  // namespace

std::vector<std::string> chooser_environment(char** env) {
    std::vector<std::string> out;
    const bool keep = usable_utf8_locale(env);
    for (char** e = env; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // The old entry is dropped rather than left beside the new one, since a lookup may stop at
        // the first match.
        if (!keep && entry.starts_with("LC_ALL=")) continue;
        out.emplace_back(entry);
    }
    if (!keep) out.emplace_back("LC_ALL=C.UTF-8");
    return out;
}

ChooserResult choose_file(const FileDialog& dialog) {
    using Outcome = ChooserResult::Outcome;
    auto failed = [](std::string detail) { return ChooserResult{Outcome::Failed, {}, {}, std::move(detail)}; };
    const std::vector<std::string> args = file_dialog_argv(dialog);
    std::vector<char*> argv;
    // These pointers borrow from args, which must stay alive and unchanged until the spawn
    // returns; the same goes for vars and envp.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> vars = chooser_environment(environ);
    std::vector<char*> envp;
    for (const std::string& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps both pipe ends out of the chooser; the dup2 copy on its standard output
    // does not carry the flag and survives.
    if (pipe2(out, O_CLOEXEC) != 0) return failed(std::strerror(errno));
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
    // posix_spawnp returns the error number itself instead of setting errno, hence
    // strerror(started) below.
    const int started = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end open, the read loop would never see end of file.
    close(out[1]);
    std::string chosen;
    if (started == 0) {
        char buffer[4096];
        // Reading comes before waitpid: a child with more output than the pipe holds would block
        // and never exit.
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
    if (started != 0) return failed(std::string(args[0]) + ": " + std::strerror(started));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) return failed(args[0] + " ended by signal " + std::to_string(WTERMSIG(status)));
    // zenity: 0 chosen, 1 cancelled or closed; anything else is its own failure.
    if (WEXITSTATUS(status) == 1) return {};
    if (WEXITSTATUS(status) != 0) return failed(args[0] + " exit status " + std::to_string(WEXITSTATUS(status)));
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
    if (chosen.empty()) return {};
    ChooserResult result{Outcome::Chosen, {}, {}, {}};
    if (dialog.multiple && !dialog.save && !dialog.directory) {
        std::size_t start = 0;
        // For "/a\n/b" the first pass takes 0 to 2 and moves start to 3, the second takes 3 to 5
        // and start becomes 6, past the size of 5. Empty lines are skipped.
        while (start <= chosen.size()) {
            std::size_t end = chosen.find('\n', start);
            if (end == std::string::npos) end = chosen.size();
            if (end > start) result.paths.emplace_back(chosen.substr(start, end - start));
            start = end + 1;
        }
    } else {
        result.paths.emplace_back(chosen);
    }
    if (result.paths.empty()) return {};
    result.path = result.paths.front();
    return result;
}

}  // namespace ovisto::platform
