// What the timed-command benchmarks share: running a peer program, timing a call, and the
// LibreOffice PDFs they measure on.
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace ovisto::bench {

// One whole run of a program, from its start to its end (at most 20 minutes): wall seconds, the
// processor seconds of it and every thread it ran (its children's, once reaped), and what it
// printed, when `keep_output` (else its output goes nowhere); `ok` false, its error output
// printed, when it failed.
struct TimedRun {
    double wall = 0, cpu = 0;
    std::string out;
    bool ok = false;
};
inline double reaped_children_cpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
inline TimedRun timed_run(const std::vector<std::string>& argv, bool keep_output = true) {
    using Clock = std::chrono::steady_clock;
    TimedRun r;
    const double cpu = reaped_children_cpu();
    const auto start = Clock::now();
    auto child = platform::Child::spawn(argv, keep_output ? platform::Stdio::pipe() : platform::Stdio::null(),
                                        platform::Stdio::pipe());
    if (!child) return r;
    auto out = child->communicate(start + std::chrono::minutes(20), 64u << 20);
    r.wall = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpu = reaped_children_cpu() - cpu;
    r.ok = out && out->status == 0;
    if (!r.ok) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), out ? out->err.c_str() : "");
    if (out) r.out = std::move(out->out);
    return r;
}

// Runs a program to its end (at most 20 minutes), its output going nowhere; false, with its
// error output printed, when it fails.
inline bool run(const std::vector<std::string>& argv) { return timed_run(argv, false).ok; }

// What a program prints on its standard output when it succeeds (at most 5 minutes); empty
// otherwise.
inline std::string output_of(const std::vector<std::string>& argv) {
    auto child = platform::Child::spawn(argv, platform::Stdio::pipe(), platform::Stdio::null());
    if (!child) return {};
    auto out = child->communicate(std::chrono::steady_clock::now() + std::chrono::minutes(5), 256u << 20);
    return out && out->status == 0 ? out->out : std::string();
}

// The wall-clock seconds one call takes.
template <class F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// This program's own file, for re-running it as a whole process of ours.
inline std::string this_program() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// What `runs` fresh processes of this program, started as `--one SIDE`, print on lines that begin
// with "run ", that word taken off: a side's figures, one line a run. Their error output goes
// where this program's goes.
inline std::vector<std::string> fresh_run_lines(const char* side, int runs = 3) {
    std::vector<std::string> lines;
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --one " + side;
    for (int i = 0; i < runs; ++i) {
        FILE* out = popen(command.c_str(), "r");
        if (!out) break;
        char line[1024];
        while (std::fgets(line, sizeof line, out))
            if (std::string_view(line).starts_with("run ")) lines.emplace_back(line + 4);
        pclose(out);
    }
    return lines;
}

// The cores this process may run on (its affinity mask, which taskset narrows), as "6,7".
inline std::string cores_listed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
    std::string out;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

struct Spread {
    double min = 0, median = 0;
};
inline Spread spread(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

// The median of the peer's time over ours, run by run: each pair ran one after the other, so a
// change in the machine's load between runs moves both of a pair alike.
inline double paired_ratio(const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
        if (ours[i] > 0) r.push_back(theirs[i] / ours[i]);
    return spread(r).median;
}

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg gives it.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a.empty() ? std::string("unknown") : a + " " + b + " " + c;
}

// Prints the load average when made and again when it goes, so that a table's figures carry
// how busy the machine was while they were taken.
struct LoadWatch {
    LoadWatch() { std::printf("load average before: %s\n", load_average().c_str()); }
    ~LoadWatch() { std::printf("load average after: %s\n", load_average().c_str()); }
    LoadWatch(const LoadWatch&) = delete;
    LoadWatch& operator=(const LoadWatch&) = delete;
};

// Two commands timed the same way, as whole processes from their start to their end: each run
// once untimed, then `rounds` rounds in turn, ours first. Wall seconds; both empty when a
// command failed.
struct InTurn {
    std::vector<double> ours, theirs;
};
inline InTurn in_turn(const std::vector<std::string>& ours, const std::vector<std::string>& theirs, int rounds = 3) {
    InTurn out;
    if (!run(ours) || !run(theirs)) return out;
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        out.ours.push_back(seconds([&] { ok = run(ours) && ok; }));
        out.theirs.push_back(seconds([&] { ok = run(theirs) && ok; }));
    }
    if (!ok) out = {};
    return out;
}

// Two pieces of work in this process timed the same way, one after the other run by run (ours,
// theirs, ours, ...): once each untimed, then `rounds` pairs. Wall seconds.
inline InTurn calls_in_turn(const std::function<void()>& ours, const std::function<void()>& theirs, int rounds = 5) {
    InTurn out;
    ours();
    theirs();
    for (int round = 0; round < rounds; ++round) {
        out.ours.push_back(seconds(ours));
        out.theirs.push_back(seconds(theirs));
    }
    return out;
}

// One row of in-turn figures: each side's min and median, and our time over the peer's by the
// median of the pairs (below 1: ours is faster).
inline void print_in_turn(const char* row, const char* peer, const InTurn& f) {
    const Spread a = spread(f.ours), b = spread(f.theirs);
    const double ratio = paired_ratio(f.ours, f.theirs);
    std::printf("%-44s ours min %8.2f ms median %8.2f ms; %s min %8.2f ms median %8.2f ms; by the median of the "
                "pairs ours at %.2fx their time (theirs %.1fx ours)\n",
                row, a.min * 1e3, a.median * 1e3, peer, b.min * 1e3, b.median * 1e3, ratio > 0 ? 1 / ratio : 0.0, ratio);
}

// A call's time as whole processes give it, ours against a peer: a process of `calls` + 1 calls
// less a process of one, over `calls`, which leaves out starting, loading and ending the process
// and the first call, and counts what each further call costs in a process that does only that
// work. `command(n)` is a side's command line for n calls. One untimed process of one call a side,
// then `rounds` rounds in turn: ours of calls + 1, ours of 1, the peer's of calls + 1, the
// peer's of 1. Seconds a call by wall clock and processor time, and what the side's last process
// printed (what it counted); `ok` false when a process failed.
struct PerCall {
    std::vector<double> wall, cpu;
    std::string printed;
};
struct PerCallInTurn {
    PerCall ours, theirs;
    bool ok = false;
};
using CommandOf = std::function<std::vector<std::string>(int calls)>;
inline PerCallInTurn per_call_in_turn(const CommandOf& ours, const CommandOf& theirs, int calls, int rounds = 3) {
    PerCallInTurn f;
    if (!timed_run(ours(1)).ok || !timed_run(theirs(1)).ok) return f;
    const auto side = [&](const CommandOf& command, PerCall& into) {
        const TimedRun many = timed_run(command(calls + 1));
        const TimedRun one = timed_run(command(1));
        into.wall.push_back((many.wall - one.wall) / calls);
        into.cpu.push_back((many.cpu - one.cpu) / calls);
        into.printed = many.out;
        while (!into.printed.empty() && (into.printed.back() == '\n' || into.printed.back() == ' ')) into.printed.pop_back();
        return many.ok && one.ok;
    };
    for (int round = 0; round < rounds; ++round)
        if (!side(ours, f.ours) || !side(theirs, f.theirs)) return f;
    f.ok = true;
    return f;
}

// One row of per_call_in_turn's figures: both sides' min and median a call (their processor
// time's median beside), what each counted, and the peer's time over ours by min, by median and
// by the median of the rounds' ratios.
inline void print_per_call(const char* row, const char* peer, const PerCallInTurn& f, const char* counted) {
    const Spread a = spread(f.ours.wall), b = spread(f.theirs.wall);
    const Spread ac = spread(f.ours.cpu), bc = spread(f.theirs.cpu);
    std::printf("%-36s ours min %7.2f ms median %7.2f ms (cpu %6.2f ms); %s min %7.2f ms median %7.2f ms "
                "(cpu %6.2f ms); %s %s / %s; %.2fx by min, %.2fx by median, %.2fx by the median of the pairs\n",
                row, a.min * 1e3, a.median * 1e3, ac.median * 1e3, peer, b.min * 1e3, b.median * 1e3, bc.median * 1e3,
                counted, f.ours.printed.c_str(), f.theirs.printed.c_str(), b.min / a.min, b.median / a.median,
                paired_ratio(f.ours.wall, f.theirs.wall));
}

// "<stem>.pdf" in `dir`, made by LibreOffice from `pages` chapters of `paragraphs` paragraphs
// in three scripts, one chapter a page.
inline std::filesystem::path libreoffice_pdf(const std::filesystem::path& dir, std::string_view stem, int pages,
                                             int paragraphs) {
    std::string html = "<html><head><meta charset=\"utf-8\"></head><body>";
    for (int page = 0; page < pages; ++page) {
        html += "<h2 style=\"page-break-before:always\">Chapter " + std::to_string(page + 1) + "</h2>";
        for (int p = 0; p < paragraphs; ++p)
            html += "<p>The quick brown fox jumps over the lazy dog. Съешь же ещё этих мягких французских булок. "
                    "Oʻzbekiston Respublikasi poytaxti Toshkent shahri. Numbers 12345 and dates 2025-01-15.</p>";
    }
    html += "</body></html>";
    const std::string name(stem);
    std::ofstream(dir / (name + ".html")) << html;
    run({"/usr/bin/soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
         "--convert-to", "pdf:writer_web_pdf_Export", "--outdir", dir.string(), (dir / (name + ".html")).string()});
    return dir / (name + ".pdf");
}

}  // namespace ovisto::bench
