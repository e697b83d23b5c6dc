// Under a private Xvfb, in the same run: the time from starting a process to its first drawn
// frame, for the program up to its home screen (home_first_frame) against an empty Dear ImGui
// window on GLFW (imgui_empty_window), median of seven starts each (target ≤ 2×); then the
// program itself (ovisto_desktop) left idle on its home screen, with no recent files and with
// twelve, its processor time over 10 s (target < 1 % of a core). A timed command, run once.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/ui_state.hpp"

namespace fs = std::filesystem;

namespace {

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Starts `program` with a fresh home under `root`; its standard output goes to `out`.
template <class Prepare = void (*)()>
pid_t start(const std::string& program, const fs::path& home, const std::string& display, int out,
            Prepare prepare = [] {}) {
    fs::remove_all(home);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    prepare();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        ::setenv("OVISTO_SECRET_STORE", "memory", 1);
        ::dup2(out, 1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Seconds from the start to the first frame the program reports; negative on failure.
double first_frame(const std::string& program, const fs::path& home, const std::string& display) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const long long begin = monotonic_ns();
    const pid_t pid = start(program, home, display, fds[1]);
    ::close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (text.empty()) return -1;
    return double(std::stoll(text) - begin) / 1e9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// User plus system clock ticks of a process, all its threads.
long long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
}

// Percent of one core the program used over 10 s of idling on its home screen, 5 s after
// its start; with `recent` files in its list (the last one deleted).
double idle_cpu(const std::string& program, const fs::path& home, const std::string& display, int recent) {
    const int null = ::open("/dev/null", O_WRONLY);
    const pid_t pid = start(program, home, display, null, [&] {
        if (recent == 0) return;
        ovisto::desktop::UiState ui;
        fs::create_directories(home / "docs");
        for (int i = 0; i < recent; ++i) {
            const fs::path p = home / "docs" / ("file" + std::to_string(i) + ".pdf");
            if (i + 1 < recent) std::ofstream(p) << "%PDF-1.4\n%%EOF\n";
            ui.remember(p);
        }
        const fs::path config = home / ".config" / "ovisto-desktop";  // the program's config folder
        fs::create_directories(config);
        (void)ui.save(config);
    });
    ::close(null);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long long before = cpu_ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const long long after = cpu_ticks(pid);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (before < 0 || after < 0) return -1;
    return double(after - before) / (10.0 * double(::sysconf(_SC_CLK_TCK))) * 100.0;
}

}  // namespace

int main() {
    const std::string desktop = OVISTO_DESKTOP;
    const std::string probe = OVISTO_BENCH_DIR "/home_first_frame";
    const std::string empty = OVISTO_BENCH_DIR "/imgui_empty_window";
    const fs::path root = fs::temp_directory_path() / ("home_start." + std::to_string(::getpid()));
    fs::create_directories(root);

    int display_fd[2];
    if (::pipe(display_fd) != 0) return 1;
    const pid_t xvfb = ::fork();
    if (xvfb == 0) {
        ::close(display_fd[0]);
        const std::string fd = std::to_string(display_fd[1]);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1240x820x24", "-nolisten", "tcp",
                 "+extension", "GLX", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(display_fd[1]);
    std::string number;
    char c;
    while (::read(display_fd[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(display_fd[0]);
    if (number.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const std::string display = ":" + number;

    std::vector<double> ours, theirs;
    for (int round = 0; round < 7; ++round) {
        theirs.push_back(first_frame(empty, root / "empty", display));
        ours.push_back(first_frame(probe, root / "ours", display));
    }
    const double a = median(ours), b = median(theirs);
    std::printf("first frame: home screen %.3f s, empty Dear ImGui window %.3f s: %.2fx (target <= 2x)\n", a, b,
                a / b);
    for (int recent : {0, 12}) {
        const double pct = idle_cpu(desktop, root / ("idle" + std::to_string(recent)), display, recent);
        std::printf("idle on the home screen with %d recent files: %.2f %% of a core over 10 s (target < 1 %%)\n",
                    recent, pct);
    }
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    fs::remove_all(root);
    return 0;
}
