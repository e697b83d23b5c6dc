// Under a private Xvfb, in the same run: the time from starting a process to its first drawn
// frame, for the program itself (ovisto_desktop, up to its home screen) against an empty Dear
// ImGui window on GLFW (imgui_empty_window), min and median of seven starts each (target ≤ 2×),
// each side with what its earlier starts left in its cache folder, and of three first starts
// (empty cache folders) apart. Both are timed the same way: from the fork to the moment the
// line each writes once its first frame is swapped reaches this process (the program's frame
// trace, the window's clock line). Then each phase of the same start inside a probe that prints
// its marks (home_first_frame), beside the window's, min and median, and the peak memory; then
// the program left idle on its home screen, with no recent files and with twelve, its processor
// time over 10 s (target < 1 % of a core). Last, the program's start over files that grew out
// of bounds: a 1 GiB "device_id", and a 1 GiB "app.log" left by an unclean exit, each against
// a clean start (first frame within 1 s, peak memory within 20 MB), min and median of three
// starts. A timed command, run once, pinned (e.g. `taskset -c 6,7 home_start`; the programs
// and Xvfb run on the same cores); `home_start --first-frame` runs the first part alone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/state/ui_state.hpp"
#include "bench/commands.hpp"

namespace fs = std::filesystem;

namespace {

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Starts `program` with a fresh home under `root`; its standard output goes to `out`, its frame
// trace to `trace` when given. The cache
// folder is `cache` when given (kept from start to start, as a user's is), else inside the home.
// `begin`, when given, gets the clock just before the fork, once the home is ready.
template <class Prepare = void (*)()>
pid_t start(const std::string& program, const fs::path& home, const std::string& display, int out,
            Prepare prepare = [] {}, const fs::path& cache = {}, long long* begin = nullptr, const fs::path& trace = {}) {
    fs::remove_all(home);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    prepare();
    const fs::path cache_home = cache.empty() ? home / ".cache" : cache;
    if (begin != nullptr) *begin = monotonic_ns();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", cache_home.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        ::setenv("OVISTO_SECRET_STORE", "memory", 1);
        if (!trace.empty()) ::setenv("OVISTO_FRAME_TRACE", trace.c_str(), 1);
        ::dup2(out, 1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

struct Phase {
    std::string name;
    double ms;
};

struct Start {
    double seconds = -1;        // to the first frame; negative on failure
    double peak_mb = 0;         // the process's peak resident memory
    std::vector<Phase> phases;  // from the fork, each up to the mark the program printed
    std::vector<Phase> spans;   // work inside the phases
};

// The program's report: the clock at its first frame on the first line, then "mark NS NAME"
// lines, each the end of a phase, and "span BEGIN END NAME" lines; what ends after the frame is
// left out.
void read_marks(const std::string& text, long long begin, Start& out) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    const long long frame = std::stoll(line);
    long long last = begin;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        long long from = 0, ns = 0;
        fields >> kind;
        if (kind == "span") fields >> from;
        if (kind != "mark" && kind != "span") continue;
        if (!(fields >> ns) || ns > frame) continue;
        std::string name;
        std::getline(fields >> std::ws, name);
        if (kind == "span") {
            out.spans.push_back({name, double(ns - from) / 1e6});
        } else {
            out.phases.push_back({name, double(ns - last) / 1e6});
            last = ns;
        }
    }
    out.phases.push_back({"to the frame reported", double(frame - last) / 1e6});
}

// Starts `program` and times it to the first frame it reports; `prepare` fills the fresh home.
template <class Prepare = void (*)()>
Start timed_start(const std::string& program, const fs::path& home, const std::string& display,
                  Prepare prepare = [] {}, const fs::path& cache = {}) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    long long begin = 0;
    const pid_t pid = start(program, home, display, fds[1], prepare, cache, &begin);
    ::close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    long long arrived = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
        text.append(buf, std::size_t(n));
        if (arrived == 0 && text.find('\n') != std::string::npos) arrived = monotonic_ns();
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (arrived == 0 || !std::isdigit(static_cast<unsigned char>(text[0]))) return {};
    Start out{double(arrived - begin) / 1e9, double(usage.ru_maxrss) / 1024.0, {}, {}};
    read_marks(text, begin, out);
    return out;
}

// The settings of a fresh home: no account or update service to reach, as in the probe.
void offline_settings(const fs::path& home) {
    const fs::path config = home / ".config" / "ovisto-desktop";  // the program's config folder
    fs::create_directories(config);
    std::ofstream(config / "settings.toml") << "[account]\napi_base_url = \"http://127.0.0.1:9\"\n"
                                               "[updates]\nmanifest_url = \"http://127.0.0.1:9/manifest.json\"\n";
}

// Starts the program itself and times it the same way: its frame trace, one line per frame
// written once the frame is swapped, comes through a pipe, and the start ends when the first
// line arrives. Then, as a user's session does, it lets the font atlas reach the cache folder
// (10 s at most) for the next start to find, and ends the program. Peak memory is the whole
// run's.
template <class Prepare = void (*)()>
Start desktop_start(const std::string& program, const fs::path& home, const std::string& display,
                    Prepare prepare = [] {}, const fs::path& cache = {}) {
    const fs::path fifo = home.string() + ".trace";
    fs::remove(fifo);
    if (::mkfifo(fifo.c_str(), 0600) != 0) return {};
    // Open before the start, so the program's open for writing does not wait; read and write,
    // so that no writer yet is no end of file to spin on.
    const int trace = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    const int null = ::open("/dev/null", O_WRONLY);
    long long begin = 0;
    const pid_t pid = start(
        program, home, display, null,
        [&] {
            offline_settings(home);
            prepare();
        },
        cache, &begin, fifo);
    ::close(null);
    long long arrived = 0;
    std::string text;
    const long long deadline = monotonic_ns() + 30'000'000'000LL;
    while (arrived == 0 && monotonic_ns() < deadline) {
        pollfd p{trace, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            if (::kill(pid, 0) != 0) break;
            continue;
        }
        char buf[512];
        const ssize_t n = ::read(trace, buf, sizeof buf);
        if (n > 0) text.append(buf, std::size_t(n));
        if (text.find('\n') != std::string::npos) arrived = monotonic_ns();
    }
    const fs::path atlas = (cache.empty() ? home / ".cache" : cache) / "ovisto-desktop" / "font_atlas.bin";
    for (int i = 0; arrived != 0 && i < 1000 && !fs::exists(atlas); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ::close(trace);
    fs::remove(fifo);
    if (arrived == 0) return {};
    return Start{double(arrived - begin) / 1e9, double(usage.ru_maxrss) / 1024.0, {}, {}};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }


// Per phase, min and median over the starts of both sides, side by side; a phase one side does
// not have shows a dash there. Then the spans inside the phases, the same way.
void print_phases(const std::vector<Start>& ours, const std::vector<Start>& theirs) {
    auto table = [&](std::vector<Phase> Start::*list) {
        std::vector<std::string> names;
        for (const auto* side : {&ours, &theirs})
            for (const Start& s : *side)
                for (const Phase& p : s.*list)
                    if (std::find(names.begin(), names.end(), p.name) == names.end()) names.push_back(p.name);
        auto column = [&](const std::vector<Start>& starts, const std::string& name) {
            std::vector<double> ms;
            for (const Start& s : starts) {
                double sum = 0;
                bool found = false;
                for (const Phase& p : s.*list)
                    if (p.name == name) sum += p.ms, found = true;
                if (found) ms.push_back(sum);
            }
            char out[48];
            if (ms.size() != starts.size() || ms.empty())
                std::snprintf(out, sizeof out, "%17s", "-");
            else
                std::snprintf(out, sizeof out, "%7.1f %9.1f", minimum(ms), median(ms));
            return std::string(out);
        };
        for (const std::string& name : names)
            std::printf("  %-36s %s   %s\n", name.c_str(), column(ours, name).c_str(), column(theirs, name).c_str());
    };
    std::printf("  %-36s %17s   %17s\n", "phase (ms)", "probe: min median", "empty: min median");
    table(&Start::phases);
    std::printf("  %-36s\n", "within the phases (ms)");
    table(&Start::spans);
}

// Min and median of the seconds of `starts`, "min X s, median Y s".
std::string min_median(const std::vector<Start>& starts) {
    std::vector<double> s;
    for (const Start& one : starts) s.push_back(one.seconds);
    char out[64];
    std::snprintf(out, sizeof out, "min %.3f s, median %.3f s", minimum(s), median(s));
    return out;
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

// A sparse file of `bytes` bytes that starts with `head`: it costs no disk, and reading it
// whole costs the memory and time a real one would.
void sparse_file(const fs::path& path, const std::string& head, std::uint64_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << head;
    fs::resize_file(path, bytes);
}

void large_files_at_start(const std::string& desktop, const fs::path& home, const std::string& display) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    const fs::path data = home / ".local/share" / "ovisto-desktop";  // the program's data folder
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"clean start", [] {}},
        {"1 GiB device_id", [&] { sparse_file(data / "device_id", "0123456789abcdef", kGiB); }},
        {"1 GiB app.log after an unclean exit",
         [&] {
             sparse_file(data / "logs" / "app.log", "{\"event\":\"session_started\"}\n", kGiB);
             std::ofstream(data / "session.lock") << "1";
         }},
    };
    double base_s = 0, base_mb = 0;
    for (const Case& c : cases) {
        std::vector<double> seconds, mb;
        for (int round = 0; round < 3; ++round) {
            const Start s = desktop_start(desktop, home, display, c.prepare);
            if (s.seconds < 0) {
                std::printf("%s: the program did not reach its first frame\n", c.name);
                return;
            }
            seconds.push_back(s.seconds);
            mb.push_back(s.peak_mb);
        }
        const double s_min = *std::min_element(seconds.begin(), seconds.end());
        const double mb_min = *std::min_element(mb.begin(), mb.end());
        const double s_med = median(seconds), mb_med = median(mb);
        if (c.name == cases[0].name) base_s = s_med, base_mb = mb_med;
        std::printf("%s: first frame min %.3f s, median %.3f s (%+.3f s); peak memory min %.1f MB, "
                    "median %.1f MB (%+.1f MB)\n",
                    c.name, s_min, s_med, s_med - base_s, mb_min, mb_med, mb_med - base_mb);
    }
    std::printf("targets: first frame within 1 s of the clean start, peak memory within 20 MB of it\n");
}

}  // namespace

int main(int argc, char** argv) {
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

    // Later starts find what earlier ones left in the cache folder: the program its baked font
    // atlas, both programs the GL driver's compiled shaders. Both sides keep a cache folder of
    // their own from start to start (one start each fills it first); a first start (an empty
    // cache folder, both sides) is timed apart.
    std::printf("nproc %u, cores %s; each start on a fresh home, the two programs alternating under one Xvfb; "
                "ours is %s itself\n",
                std::thread::hardware_concurrency(), ovisto::bench::cores_listed().c_str(), fs::path(desktop).filename().c_str());
    const fs::path cache = root / "cache", empty_cache = root / "empty-cache", probe_cache = root / "probe-cache";
    const fs::path cold_cache = root / "cold-cache", cold_empty_cache = root / "cold-empty-cache";
    std::vector<Start> ours, theirs, ours_cold, theirs_cold, probed, probed_cold;
    (void)timed_start(empty, root / "empty", display, [] {}, empty_cache);
    (void)desktop_start(desktop, root / "ours", display, [] {}, cache);
    (void)timed_start(probe, root / "probe", display, [] {}, probe_cache);
    bool failed = false;
    for (int round = 0; round < 7 && !failed; ++round) {
        theirs.push_back(timed_start(empty, root / "empty", display, [] {}, empty_cache));
        ours.push_back(desktop_start(desktop, root / "ours", display, [] {}, cache));
        probed.push_back(timed_start(probe, root / "probe", display, [] {}, probe_cache));
        if (round < 3) {
            for (const fs::path& p : {cold_empty_cache, cold_cache}) fs::remove_all(p);
            theirs_cold.push_back(timed_start(empty, root / "empty", display, [] {}, cold_empty_cache));
            ours_cold.push_back(desktop_start(desktop, root / "ours", display, [] {}, cold_cache));
            fs::remove_all(cold_cache);
            probed_cold.push_back(timed_start(probe, root / "probe", display, [] {}, cold_cache));
        }
        for (const auto* side : {&ours, &theirs, &ours_cold, &theirs_cold, &probed, &probed_cold})
            failed = failed || side->back().seconds < 0;
    }
    if (failed) {
        std::printf("first frame: a program did not reach its first frame\n");
    } else {
        const auto seconds = [](const std::vector<Start>& v) {
            std::vector<double> s;
            for (const Start& one : v) s.push_back(one.seconds);
            return s;
        };
        const auto ratios = [&](const std::vector<Start>& a, const std::vector<Start>& b) {
            char out[96];
            std::snprintf(out, sizeof out, "%.2fx by the medians, %.2fx by the minima",
                          median(seconds(a)) / median(seconds(b)), minimum(seconds(a)) / minimum(seconds(b)));
            return std::string(out);
        };
        const auto peak = [](const std::vector<Start>& v) {
            std::vector<double> mb;
            for (const Start& one : v) mb.push_back(one.peak_mb);
            return median(mb);
        };
        std::printf("first frame, later starts, 7 each: home screen %s; empty Dear ImGui window %s: %s (target <= 2x)\n",
                    min_median(ours).c_str(), min_median(theirs).c_str(), ratios(ours, theirs).c_str());
        std::printf("first frame, first starts (empty cache folders), 3 each: home screen %s; empty window %s: %s\n",
                    min_median(ours_cold).c_str(), min_median(theirs_cold).c_str(), ratios(ours_cold, theirs_cold).c_str());
        std::printf("peak memory, median of the later starts (the program's whole run): home screen %.1f MB, empty "
                    "window %.1f MB\n",
                    peak(ours), peak(theirs));
        std::printf("the same start inside home_first_frame, which prints its marks: later starts %s, first starts %s\n",
                    min_median(probed).c_str(), min_median(probed_cold).c_str());
        std::printf("later starts:\n");
        print_phases(probed, theirs);
        std::printf("first starts:\n");
        print_phases(probed_cold, theirs_cold);
    }
    const bool first_frame_only = argc > 1 && std::string_view(argv[1]) == "--first-frame";
    for (int recent : {0, 12}) {
        if (first_frame_only) break;
        const double pct = idle_cpu(desktop, root / ("idle" + std::to_string(recent)), display, recent);
        std::printf("idle on the home screen with %d recent files: %.2f %% of a core over 10 s (target < 1 %%)\n",
                    recent, pct);
    }
    if (!first_frame_only) large_files_at_start(desktop, root / "large", display);
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    fs::remove_all(root);
    return 0;
}
