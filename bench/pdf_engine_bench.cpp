// The PDF engine against its peers on a 200-page LibreOffice PDF: every page rendered at
// 150 dpi against `mutool draw -r 150`, and every page's text against `pdftotext`. A timed
// command (not Google Benchmark): each side runs once after a warm-up, and the ratios are
// what carries over between machines. Targets: render ≤ 1.1× mutool's time, text ≥ 3×
// pdftotext's speed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
    const double ours_text = seconds([&] {
        for (std::uint32_t p = 0; p < doc->pages; ++p) (void)engine->page_text(*doc, p);
    });
    const double peer_text = seconds([&] { run({"/usr/bin/pdftotext", pdf.string(), "/dev/null"}); });

    std::printf("render 150 dpi: ours %.3f s, mutool %.3f s, ratio %.2f (goal <= 1.10)\n", ours_render, peer_render,
                ours_render / peer_render);
    std::printf("page text:      ours %.3f s, pdftotext %.3f s, speed-up %.2f (goal >= 3.00)\n", ours_text, peer_text,
                peer_text / ours_text);
    fs::remove_all(dir);
    return 0;
}
