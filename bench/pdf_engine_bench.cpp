// The PDF engine against its peers on a 200-page LibreOffice PDF: every page rendered at
// 150 dpi against `mutool draw -r 150`, and every page's text against `pdftotext`. A timed
// command (not Google Benchmark): each side runs once after a warm-up, and the ratios are
// what carries over between machines. Targets: render ≤ 1.1× mutool's time, text ≥ 3×
// pdftotext's speed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/pdf/pdf.hpp"
#include "bench/commands.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using ovisto::bench::run;
using ovisto::bench::seconds;

fs::path make_book_pdf(const fs::path& dir) { return ovisto::bench::libreoffice_pdf(dir, "book", 200, 6); }

}  // namespace

int main(int argc, char** argv) {
    const fs::path library = argc > 1 ? fs::path(argv[1]) : fs::path(OVISTO_PDFIUM_DIR);
    const fs::path dir = fs::temp_directory_path() / ("ovisto-pdf-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path pdf = make_book_pdf(dir);
    auto engine = ovisto::pdf::PdfEngine::create(library);
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().display().c_str());
        return 1;
    }
    auto doc = engine->open(pdf);
    if (!doc) {
        std::fprintf(stderr, "%s\n", doc.error().display().c_str());
        return 1;
    }
    std::printf("nproc %u, threads used 1, pages %u\n", std::thread::hardware_concurrency(), doc->pages);

    (void)engine->render(*doc, 0, 150.0f / 72.0f);  // warm-up
    const double ours_render = seconds([&] {
        for (std::uint32_t p = 0; p < doc->pages; ++p) (void)engine->render(*doc, p, 150.0f / 72.0f);
    });
    const double peer_render = seconds([&] {
        run({"/usr/bin/mutool", "draw", "-q", "-r", "150", "-F", "pam", "-o", "/dev/null", pdf.string()});
    });
    // Text: three runs a side, each of ours on a fresh copy of the file (a document read for
    // the first time, nothing kept from an earlier run).
    std::vector<double> ours_runs, peer_runs, again_runs, search_runs, cold_search_runs;
    for (int i = 0; i < 3; ++i) {
        // A search of a document nothing was read from: every text page is built.
        const fs::path cold = dir / ("cold-" + std::to_string(i) + ".pdf");
        fs::copy_file(pdf, cold, fs::copy_options::overwrite_existing);
        auto unread = engine->open(cold);
        if (!unread) return 1;
        cold_search_runs.push_back(seconds([&] { (void)engine->search(*unread, "the"); }));
        const fs::path copy = dir / ("book-" + std::to_string(i) + ".pdf");
        fs::copy_file(pdf, copy, fs::copy_options::overwrite_existing);
        auto fresh = engine->open(copy);
        if (!fresh) return 1;
        ours_runs.push_back(seconds([&] {
            for (std::uint32_t p = 0; p < fresh->pages; ++p) (void)engine->page_text(*fresh, p);
        }));
        // What the viewer does next: a search over the pages just read, then their text again.
        search_runs.push_back(seconds([&] { (void)engine->search(*fresh, "the"); }));
        again_runs.push_back(seconds([&] {
            for (std::uint32_t p = 0; p < fresh->pages; ++p) (void)engine->page_text(*fresh, p);
        }));
        peer_runs.push_back(seconds([&] { run({"/usr/bin/pdftotext", pdf.string(), "/dev/null"}); }));
    }
    const auto min_of = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
    const auto median_of = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double ours_text = median_of(ours_runs), peer_text = median_of(peer_runs);

    std::printf("render 150 dpi: ours %.3f s, mutool %.3f s, ratio %.2f (goal <= 1.10)\n", ours_render, peer_render,
                ours_render / peer_render);
    std::printf("page text, first read: ours min %.3f s median %.3f s; pdftotext (poppler-utils, whole file to "
                "/dev/null) min %.3f s median %.3f s; speed-up of medians %.2f (goal >= 3.00)\n",
                min_of(ours_runs), ours_text, min_of(peer_runs), peer_text, peer_text / ours_text);
    std::printf("search of an unread document: min %.3f s median %.3f s; then a search over the read pages: min %.3f s "
                "median %.3f s; every page's text again: min %.3f s median %.3f s\n",
                min_of(cold_search_runs), median_of(cold_search_runs), min_of(search_runs), median_of(search_runs),
                min_of(again_runs), median_of(again_runs));
    fs::remove_all(dir);
    return 0;
}
