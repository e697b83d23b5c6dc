// What the timed-command benchmarks share: running a peer program, timing a call, and the
// LibreOffice PDFs they measure on.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace ovisto::bench {

// Runs a program to its end (at most 20 minutes); false, with its error output printed, when
// it fails.
inline bool run(const std::vector<std::string>& argv) {
    using Clock = std::chrono::steady_clock;
    auto child = platform::Child::spawn(argv, platform::Stdio::null(), platform::Stdio::pipe());
    if (!child) return false;
    auto out = child->communicate(Clock::now() + std::chrono::minutes(20), 64u << 20);
    if (!out || out->status != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), out ? out->err.c_str() : "");
    return out && out->status == 0;
}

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
