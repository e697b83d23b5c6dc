// Opening a deck: 50- and 300-slide decks this program writes as flat OpenDocument and has
// LibreOffice convert to PPTX once (each slide a title, bullets at two levels, a 3x3 table, a
// picture and notes), against LibreOffice, each side timed the same way, in two pairs:
//  - whole processes: this program run once to open the deck with every slide view built and
//    write it back (linked as the shipped program is), against `soffice --headless
//    --convert-to pptx` (load and write back) with a warmed profile; one untimed run a side,
//    then three in turn;
//  - warm: Presentation::open with every slide view in this process, against a running
//    LibreOffice loading the deck through UNO (pptx_uno_peer.py load, its start-up not
//    counted); one untimed load a side, then three.
// Run it pinned, e.g. `taskset -c 6,7 pptx_load` (needs soffice and python3-uno): LibreOffice,
// a child, runs on the same cores. Min and median of wall time; then the median of re-viewing
// one slide (Presentation::touch), what the editor does per edit. Last, growth: decks of 50,
// 2,000 and 20,000 slides (the 50-slide deck's slides repeated), each opened three times in a
// process of its own: time per slide and the process's peak memory, beside the package's size.
//   pptx_load open-save IN OUT      (one whole run of ours)
//   pptx_load growth                (the growth rows alone)
//   pptx_load grown-open IN N       (one growth row's process: prints min and median seconds)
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
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/commands.hpp"
#include "bench/machine_context.hpp"
#include "bench/pptx_decks.hpp"
#include "core/presentation/presentation.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ovisto::bench::spread;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::vector<std::string> soffice(const std::string& profile, const fs::path& out, const fs::path& input) {
    return {"/usr/bin/soffice", profile, "--headless", "--norestore", "--convert-to", "pptx", "--outdir", out.string(),
            input.string()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "idle") {
        std::printf("%ld\n", ovisto::bench::own_peak_kb());
        return 0;
    }
    if (argc == 4 && std::string_view(argv[1]) == "grown-open") {
        const auto slides = std::stoul(argv[3]);
        return ovisto::bench::timed_three([&] {
            auto deck = ovisto::presentation::Presentation::open(argv[2]);
            return deck && deck->views.size() == slides;
        });
    }
    if (argc == 4 && std::string_view(argv[1]) == "open-save") {
        auto deck = ovisto::presentation::Presentation::open(argv[2]);
        auto saved = deck ? deck->save(argv[3]) : ovisto::Status(ovisto::Unexpected(deck.error()));
        if (!saved) std::fprintf(stderr, "%s\n", saved.error().display().c_str());
        return saved ? 0 : 1;
    }
    const bool growth_only = argc == 2 && std::string_view(argv[1]) == "growth";
    const fs::path dir = fs::temp_directory_path() / fmt::format("ovisto-pptx-load-{}", ::getpid());
    fs::create_directories(dir);
    const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
    const ovisto::bench::LoadWatch load;  // printed before the table and after it
    std::printf("nproc %u, simd %s, threads used 1, cores %s (LibreOffice runs on the same cores)\n"
                "whole processes: ours this program opening the deck with every view and writing it back, "
                "LibreOffice `soffice --headless --convert-to pptx` with a warmed profile; one untimed run a side, then "
                "three in turn\n"
                "warm: ours Presentation::open in this process, LibreOffice running and loading over UNO (read-only, "
                "hidden); one untimed load a side, then three\n",
                std::thread::hardware_concurrency(), ovisto::bench::simd_flags().c_str(),
                ovisto::bench::cores_listed().c_str());
    int status = 0;
    std::map<std::string, ovisto::bench::Spread> warm;
    std::vector<std::string> decks;
    for (int slides : {50, 300}) {
        const fs::path source = dir / fmt::format("deck{}.fodp", slides);
        std::ofstream(source) << ovisto::bench::fodp(slides);
        ovisto::bench::run(soffice(profile, dir, source));
        const fs::path pptx = dir / fmt::format("deck{}.pptx", slides);
        if (!fs::exists(pptx)) {
            std::fprintf(stderr, "LibreOffice made no PPTX of %d slides\n", slides);
            status = 1;
            continue;
        }
        if (growth_only) break;
        const auto whole = ovisto::bench::in_turn(
            {ovisto::bench::this_program(), "open-save", pptx.string(), (dir / "ours.pptx").string()},
            soffice(profile, dir / "out", pptx));
        if (whole.ours.empty()) {
            std::fprintf(stderr, "a whole run failed\n");
            status = 1;
        } else {
            const auto a = spread(whole.ours), b = spread(whole.theirs);
            std::printf("%3d slides, %zu KB, whole processes: ours open and write back min %.0f ms median %.0f ms; "
                        "soffice load and write back min %.0f ms median %.0f ms: %.1fx by min, %.1fx by median, "
                        "%.1fx by the median of the pairs\n",
                        slides, static_cast<std::size_t>(fs::file_size(pptx) / 1024), a.min * 1e3, a.median * 1e3,
                        b.min * 1e3, b.median * 1e3, b.min / a.min, b.median / a.median,
                        ovisto::bench::paired_ratio(whole.ours, whole.theirs));
        }
        std::vector<double> ours;
        for (int run = 0; run < 4; ++run) {  // the first is not timed
            const auto t0 = Clock::now();
            auto deck = ovisto::presentation::Presentation::open(pptx);
            if (run > 0) ours.push_back(seconds_since(t0));
            if (!deck || deck->views.size() != static_cast<std::size_t>(slides)) {
                std::fprintf(stderr, "open failed: %s\n", deck ? "wrong slide count" : deck.error().display().c_str());
                return 1;
            }
        }
        warm[pptx.string()] = spread(ours);
        decks.push_back(pptx.string());
        auto deck = ovisto::presentation::Presentation::open(pptx);
        std::vector<double> touches;
        for (int k = 0; k < 2000; ++k) {
            const auto t0 = Clock::now();
            deck->touch(static_cast<std::size_t>(k) % deck->slides.size());
            touches.push_back(seconds_since(t0));
        }
        std::printf("%3d slides: touch median %.3f ms (target 0.2 ms)\n", slides, spread(touches).median * 1e3);
    }
    if (!growth_only && !ovisto::bench::warm_rows(OVISTO_UNO_PEER, "load", "open with views", warm, decks, dir.string())) {
        status = 1;
    }
    const std::string seed = ovisto::bench::read_all(dir / "deck50.pptx");
    const std::string self = ovisto::bench::this_program();
    const long start_kb = ovisto::bench::start_up_kb(self);
    for (int slides : seed.empty() ? std::span<const int>() : std::span<const int>(ovisto::bench::kGrowthSlides)) {
        const fs::path pptx = ovisto::bench::grown_deck(dir, seed, slides);
        if (!ovisto::bench::per_slide("open with views", slides, pptx.string(),
                                      {self, "grown-open", pptx.string(), std::to_string(slides)}, start_kb)) {
            status = 1;
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
