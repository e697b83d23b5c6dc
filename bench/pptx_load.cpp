// Opening a deck: 50- and 300-slide decks this program writes as flat OpenDocument and has
// LibreOffice convert to PPTX once (each slide a title, bullets at two levels, a 3x3 table, a
// picture and notes), opened by Presentation::open with every slide view built, against
// LibreOffice loading the same PPTX and writing it back (soffice --convert-to pptx), which is
// what a user without us would do. Run the whole program under one core, e.g.
//   taskset -c 3 pptx_load            (needs soffice)
// so that LibreOffice, a child, shares that core. Three runs each, wall time, min and median;
// then the median of re-viewing one slide (Presentation::touch), what the editor does per edit.
// Last, growth: decks of 50, 2,000 and 20,000 slides (the 50-slide deck's slides repeated),
// each opened three times in a process of its own: time per slide and peak memory.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Stats {
    double min = 0, median = 0;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

int sh(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / fmt::format("ovisto-pptx-load-{}", ::getpid());
    fs::create_directories(dir);
    const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
    std::printf("nproc %u, simd %s, threads used 1 (LibreOffice runs on the same cores)\n",
                std::thread::hardware_concurrency(), ovisto::bench::simd_flags().c_str());
    int status = 0;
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
        std::vector<double> ours, theirs;
        for (int run = 0; run < 3; ++run) {
            const auto t0 = Clock::now();
            auto deck = ovisto::presentation::Presentation::open(pptx);
            ours.push_back(seconds_since(t0));
            if (!deck || deck->views.size() != static_cast<std::size_t>(slides)) {
                std::fprintf(stderr, "open failed: %s\n", deck ? "wrong slide count" : deck.error().display().c_str());
                return 1;
            }
        }
        for (int run = 0; run < 3; ++run) {
            const auto t0 = Clock::now();
            sh(fmt::format("soffice {} --headless --norestore --convert-to pptx --outdir {} {} >/dev/null 2>&1", profile,
                           (dir / "out").string(), pptx.string()));
            theirs.push_back(seconds_since(t0));
        }
        auto deck = ovisto::presentation::Presentation::open(pptx);
        std::vector<double> touches;
        for (int k = 0; k < 2000; ++k) {
            const auto t0 = Clock::now();
            deck->touch(static_cast<std::size_t>(k) % deck->slides.size());
            touches.push_back(seconds_since(t0));
        }
        const Stats a = stats(ours), b = stats(theirs), t = stats(touches);
        std::printf("%3d slides, %zu KB: open with views min %.1f ms median %.1f ms; soffice load and write back min %.0f ms "
                    "median %.0f ms: %.0fx by min, %.0fx by median (target 20x); touch median %.3f ms (target 0.2 ms)\n",
                    slides, static_cast<std::size_t>(fs::file_size(pptx) / 1024), a.min * 1e3, a.median * 1e3, b.min * 1e3,
                    b.median * 1e3, b.min / a.min, b.median / a.median, t.median * 1e3);
    }
    const std::string seed = ovisto::bench::read_all(dir / "deck50.pptx");
    for (int slides : seed.empty() ? std::span<const int>() : std::span<const int>(ovisto::bench::kGrowthSlides)) {
        const fs::path pptx = ovisto::bench::grown_deck(dir, seed, slides);
        const bool ok = ovisto::bench::per_slide("open with views", slides, fs::file_size(pptx), [&] {
            auto deck = ovisto::presentation::Presentation::open(pptx);
            return deck && deck->views.size() == static_cast<std::size_t>(slides);
        });
        if (!ok) status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
