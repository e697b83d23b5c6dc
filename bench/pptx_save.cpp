// Saving a deck: the 50- and 300-slide decks of pptx_load opened, given one title edit and
// saved as PPTX, against LibreOffice doing the same (the first slide's first shape's text set,
// stored as PPTX), each side timed the same way, in two pairs:
//  - whole processes: this program run once to open, edit and save (linked as the shipped
//    program is), against pptx_uno_peer.py once (python3-uno starts LibreOffice with a warmed
//    profile, loads, edits, stores and quits); one untimed run a side, then three in turn;
//  - warm: open, edit and Presentation::save (serialise the changed parts, read the bytes back
//    and compare, write atomically, read again) in this process, against a running LibreOffice
//    through UNO (pptx_uno_peer.py edit, its start-up not counted); one untimed run a side,
//    then three.
// Then to_bytes of the unchanged 300-slide deck (what the recovery autosave does) and a pasted
// 50,000-line text set into one body. Run it pinned, e.g. `taskset -c 6,7 pptx_save` (needs
// soffice and python3-uno). Min and median of wall time. Last, growth: decks of 50, 2,000 and
// 20,000 slides (the 50-slide deck's slides repeated), each opened once, then given one title
// edit and saved three times, in a process of its own: time per slide of an edit and save, and
// the process's peak memory beside the package's size and its markup uncompressed; the deck of
// 200,000 shapes also edited and written as the autosave writes it (a copy of the deck, to_bytes).
//   pptx_save edit-save IN OUT      (one whole run of ours)
//   pptx_save growth                (the growth rows alone)
//   pptx_save grown-save IN OUT     (one growth row's process: prints min and median seconds)
//   pptx_save grown-autosave IN     (the same with the autosave's copy and to_bytes for the save)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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
using ovisto::presentation::Presentation;
using ovisto::presentation::edit::TextTarget;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long peak_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// What both sides do: open the deck, set the first slide's title, save it as PPTX.
ovisto::Status edit_and_save(const fs::path& in, const fs::path& out, int run) {
    auto deck = Presentation::open(in);
    if (!deck) return ovisto::Unexpected(deck.error());
    auto edited = deck->set_text(0, TextTarget::shape(0), fmt::format("Edited title {}", run));
    return edited ? deck->save(out) : edited;
}

// The deck at `path`, or none with why said on stderr.
std::optional<Presentation> open_or_say(const char* path) {
    auto deck = Presentation::open(path);
    if (!deck) {
        std::fprintf(stderr, "open failed: %s\n", deck.error().display().c_str());
        return std::nullopt;
    }
    return std::move(*deck);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "idle") {
        std::printf("%ld\n", ovisto::bench::own_peak_kb());
        return 0;
    }
    if (argc == 4 && std::string_view(argv[1]) == "grown-save") {
        auto deck = open_or_say(argv[2]);
        if (!deck) return 1;
        int run = 0;
        return ovisto::bench::timed_three([&] {
            auto edited = deck->set_text(0, TextTarget::shape(0), fmt::format("Edited title {}", run++));
            auto saved = edited ? deck->save(argv[3]) : edited;
            if (!saved) std::fprintf(stderr, "save failed: %s\n", saved.error().display().c_str());
            return saved.has_value();
        });
    }
    if (argc == 3 && std::string_view(argv[1]) == "grown-autosave") {
        // What the recovery autosave does after an edit: a copy of the deck made into bytes.
        auto deck = open_or_say(argv[2]);
        if (!deck) return 1;
        int run = 0;
        return ovisto::bench::timed_three([&] {
            auto edited = deck->set_text(0, TextTarget::shape(0), fmt::format("Edited title {}", run++));
            if (!edited) return false;
            const Presentation copy = deck->copy_to_write();
            auto bytes = copy.to_bytes();
            if (!bytes) std::fprintf(stderr, "to_bytes failed: %s\n", bytes.error().display().c_str());
            return bytes.has_value();
        });
    }
    if (argc == 4 && std::string_view(argv[1]) == "edit-save") {
        auto saved = edit_and_save(argv[2], argv[3], 0);
        if (!saved) std::fprintf(stderr, "%s\n", saved.error().display().c_str());
        return saved ? 0 : 1;
    }
    const bool growth_only = argc == 2 && std::string_view(argv[1]) == "growth";
    const fs::path dir = fs::temp_directory_path() / fmt::format("ovisto-pptx-save-{}", ::getpid());
    fs::create_directories(dir);
    const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
    const ovisto::bench::LoadWatch load;  // printed before the table and after it
    std::printf("nproc %u, simd %s, threads used 1, cores %s (LibreOffice runs on the same cores)\n"
                "whole processes: ours this program opening, editing the first title and saving, LibreOffice "
                "pptx_uno_peer.py once (python3-uno starts soffice, warmed profile, loads, edits, stores, quits); one "
                "untimed run a side, then three in turn\n"
                "warm: ours open, edit and save in this process, LibreOffice running, load, edit and store over UNO; "
                "one untimed run a side, then three\n",
                std::thread::hardware_concurrency(), ovisto::bench::simd_flags().c_str(),
                ovisto::bench::cores_listed().c_str());
    int status = 0;
    fs::path big;
    std::map<std::string, ovisto::bench::Spread> warm;
    std::vector<std::string> decks;
    for (int slides : {50, 300}) {
        const fs::path source = dir / fmt::format("deck{}.fodp", slides);
        std::ofstream(source) << ovisto::bench::fodp(slides);
        ovisto::bench::run({"/usr/bin/soffice", profile, "--headless", "--norestore", "--convert-to", "pptx", "--outdir",
                            dir.string(), source.string()});
        const fs::path pptx = dir / fmt::format("deck{}.pptx", slides);
        if (!fs::exists(pptx)) {
            std::fprintf(stderr, "LibreOffice made no PPTX of %d slides\n", slides);
            status = 1;
            continue;
        }
        if (growth_only) break;
        if (slides == 300) big = pptx;
        const auto whole = ovisto::bench::in_turn(
            {ovisto::bench::this_program(), "edit-save", pptx.string(), (dir / "ours.pptx").string()},
            {"/usr/bin/python3", OVISTO_UNO_PEER, "once", (dir / "once-profile").string(), (dir / "once-out").string(),
             pptx.string()});
        if (whole.ours.empty()) {
            std::fprintf(stderr, "a whole run failed\n");
            status = 1;
        } else {
            const auto a = spread(whole.ours), b = spread(whole.theirs);
            std::printf("%3d slides, whole processes: ours open, edit and save min %.0f ms median %.0f ms; LibreOffice "
                        "min %.0f ms median %.0f ms: %.1fx by min, %.1fx by median\n",
                        slides, a.min * 1e3, a.median * 1e3, b.min * 1e3, b.median * 1e3, b.min / a.min,
                        b.median / a.median);
        }
        std::vector<double> ours;
        for (int run = 0; run < 4; ++run) {  // the first is not timed
            const auto t0 = Clock::now();
            auto saved = edit_and_save(pptx, dir / "ours.pptx", run);
            if (run > 0) ours.push_back(seconds_since(t0));
            if (!saved) {
                std::fprintf(stderr, "save failed: %s\n", saved.error().display().c_str());
                return 1;
            }
        }
        warm[pptx.string()] = spread(ours);
        decks.push_back(pptx.string());
    }
    if (!growth_only && !ovisto::bench::warm_rows(OVISTO_UNO_PEER, "edit", "open, edit and save", warm, decks, dir.string())) {
        status = 1;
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
        const ovisto::bench::Spread s = spread(runs);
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
    const std::string self = ovisto::bench::this_program();
    const long start_kb = ovisto::bench::start_up_kb(self);
    for (int slides : seed.empty() ? std::span<const int>() : std::span<const int>(ovisto::bench::kGrowthSlides)) {
        const fs::path pptx = ovisto::bench::grown_deck(dir, seed, slides);
        if (!ovisto::bench::per_slide("edit and save", slides, pptx.string(),
                                      {self, "grown-save", pptx.string(), (dir / "grown-saved.pptx").string()}, start_kb)) {
            status = 1;
        }
    }
    // One slide of 200,000 shapes: the save's peak memory against the package's size.
    if (!seed.empty()) {
        const fs::path pptx = dir / "shapes.pptx";
        std::ofstream(pptx, std::ios::binary) << ovisto::bench::many_shapes(seed, 200000);
        if (!ovisto::bench::per_slide("200,000 shapes: edit and save", 1, pptx.string(),
                                      {self, "grown-save", pptx.string(), (dir / "shapes-saved.pptx").string()}, start_kb)) {
            status = 1;
        }
        if (!ovisto::bench::per_slide("200,000 shapes: edit, copy and to_bytes (autosave)", 1, pptx.string(),
                                      {self, "grown-autosave", pptx.string()}, start_kb)) {
            status = 1;
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
