// Saving a deck: the 50- and 300-slide decks of pptx_load, one title edit then
// Presentation::save (serialise the changed parts, read the bytes back and compare, write
// atomically, read again), against LibreOffice loading the deck and saving it as PPTX (a
// LibreOffice started per run, and one already running, driven through UNO by
// pptx_uno_peer.py, its start-up not counted); then
// to_bytes of the unchanged 300-slide deck (what the recovery autosave does) and a pasted
// 50,000-line text set into one body. Run the whole program under one core, e.g.
//   taskset -c 3 pptx_save            (needs soffice)
// Three runs each, wall time, min and median. Last, growth: decks of 50, 2,000 and 20,000
// slides (the 50-slide deck's slides repeated), each given one title edit and saved three times
// in a process of its own: time per slide and peak memory.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/machine_context.hpp"
#include "bench/pptx_decks.hpp"
#include "core/presentation/presentation.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ovisto::presentation::Presentation;
using ovisto::presentation::edit::TextTarget;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Stats {
    double min = 0, median = 0;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

int sh(const std::string& command) { return std::system(command.c_str()); }

long peak_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / fmt::format("ovisto-pptx-save-{}", ::getpid());
    fs::create_directories(dir);
    const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
    std::printf("nproc %u, simd %s, threads used 1 (LibreOffice runs on the same cores)\n",
                std::thread::hardware_concurrency(), ovisto::bench::simd_flags().c_str());
    int status = 0;
    fs::path big;
    std::map<int, Stats> own;
    for (int slides : {50, 300}) {
        const fs::path source = dir / fmt::format("deck{}.fodp", slides);
        std::ofstream(source) << ovisto::bench::fodp(slides);
        sh(fmt::format("soffice {} --headless --norestore --convert-to pptx --outdir {} {} >/dev/null 2>&1", profile,
                       dir.string(), source.string()));
        const fs::path pptx = dir / fmt::format("deck{}.pptx", slides);
        if (!fs::exists(pptx)) {
            std::fprintf(stderr, "LibreOffice made no PPTX of %d slides\n", slides);
            status = 1;
            continue;
        }
        if (slides == 300) big = pptx;
        std::vector<double> ours, theirs;
        for (int run = 0; run < 3; ++run) {
            auto deck = Presentation::open(pptx);
            if (!deck) {
                std::fprintf(stderr, "open failed: %s\n", deck.error().display().c_str());
                return 1;
            }
            const auto t0 = Clock::now();
            auto edited = deck->set_text(0, TextTarget::shape(0), fmt::format("Edited title {}", run));
            auto saved = edited ? deck->save(dir / "ours.pptx") : edited;
            ours.push_back(seconds_since(t0));
            if (!saved) {
                std::fprintf(stderr, "save failed: %s\n", saved.error().display().c_str());
                return 1;
            }
        }
        for (int run = 0; run < 3; ++run) {
            const auto t0 = Clock::now();
            sh(fmt::format("soffice {} --headless --norestore --convert-to pptx --outdir {} {} >/dev/null 2>&1", profile,
                           (dir / "out").string(), pptx.string()));
            theirs.push_back(seconds_since(t0));
        }
        const Stats a = stats(ours), b = stats(theirs);
        own[slides] = a;
        std::printf("%3d slides: edit and save min %.1f ms median %.1f ms; soffice load and save min %.0f ms median %.0f ms: "
                    "%.0fx by min, %.0fx by median (target 20x)\n",
                    slides, a.min * 1e3, a.median * 1e3, b.min * 1e3, b.median * 1e3, b.min / a.min, b.median / a.median);
    }
    // LibreOffice already running: the same decks loaded and stored through UNO.
    {
        std::string command = fmt::format("/usr/bin/python3 {} {} {}", OVISTO_UNO_PEER, (dir / "uno-profile").string(),
                                          (dir / "uno-out").string());
        for (const auto& [slides, stat] : own) command += " " + (dir / fmt::format("deck{}.pptx", slides)).string();
        std::FILE* peer = ::popen(command.c_str(), "r");
        char line[4096];
        while (peer && std::fgets(line, sizeof line, peer)) {
            char path[4000];
            double min = 0, median = 0;
            if (std::sscanf(line, "%3999s %lf %lf", path, &min, &median) != 3) continue;
            int slides = 0;
            if (std::sscanf(fs::path(path).filename().c_str(), "deck%d.pptx", &slides) != 1 || !own.contains(slides)) continue;
            const Stats& a = own[slides];
            std::printf("%3d slides: running LibreOffice load and store (UNO) min %.0f ms median %.0f ms: %.1fx by min, "
                        "%.1fx by median (target 20x)\n",
                        slides, min, median, min / (a.min * 1e3), median / (a.median * 1e3));
        }
        if (!peer || ::pclose(peer) != 0) {
            std::fprintf(stderr, "the UNO peer failed\n");
            status = 1;
        }
    }
    if (!big.empty()) {
        auto deck = Presentation::open(big);
        std::vector<double> runs;
        for (int run = 0; run < 3; ++run) {
            const auto t0 = Clock::now();
            auto bytes = deck->to_bytes();
            runs.push_back(seconds_since(t0));
            if (!bytes) return 1;
        }
        const Stats s = stats(runs);
        std::printf("300 slides unchanged: to_bytes min %.1f ms median %.1f ms\n", s.min * 1e3, s.median * 1e3);
        std::string text;
        for (int i = 0; i < 50000; ++i) text += fmt::format("pasted line {}\n", i);
        const long before = peak_kb();
        const auto t0 = Clock::now();
        auto pasted = deck->set_text(0, TextTarget::shape(1), text);
        const double took = seconds_since(t0);
        std::printf("50,000-line paste: %s in %.0f ms, peak memory %ld -> %ld KB\n", pasted ? "set" : "failed", took * 1e3,
                    before, peak_kb());
    }
    const std::string seed = ovisto::bench::read_all(dir / "deck50.pptx");
    for (int slides : seed.empty() ? std::span<const int>() : std::span<const int>(ovisto::bench::kGrowthSlides)) {
        const fs::path pptx = ovisto::bench::grown_deck(dir, seed, slides);
        auto deck = Presentation::open(pptx);
        if (!deck) {
            std::fprintf(stderr, "open failed: %s\n", deck.error().display().c_str());
            status = 1;
            continue;
        }
        int run = 0;
        const bool ok = ovisto::bench::per_slide("edit and save", slides, fs::file_size(pptx), [&] {
            auto edited = deck->set_text(0, TextTarget::shape(0), fmt::format("Edited title {}", run++));
            auto saved = edited ? deck->save(dir / "grown-saved.pptx") : edited;
            if (!saved) std::fprintf(stderr, "save failed: %s\n", saved.error().display().c_str());
            return saved.has_value();
        });
        if (!ok) status = 1;
    }
    // One slide of 200,000 shapes: the save's peak memory against the package's size.
    if (!seed.empty()) {
        const fs::path pptx = dir / "shapes.pptx";
        std::ofstream(pptx, std::ios::binary) << ovisto::bench::many_shapes(seed, 200000);
        auto deck = Presentation::open(pptx);
        if (!deck) {
            std::fprintf(stderr, "open failed: %s\n", deck.error().display().c_str());
            return 1;
        }
        int run = 0;
        if (!ovisto::bench::per_slide("200,000 shapes: edit and save", 1, fs::file_size(pptx), [&] {
                auto edited = deck->set_text(0, TextTarget::shape(0), fmt::format("Edited title {}", run++));
                return edited && deck->save(dir / "shapes-saved.pptx");
            }))
            status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
