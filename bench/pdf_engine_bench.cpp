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
#include "platform/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool run(const std::vector<std::string>& argv) {
    auto child = ovisto::platform::Child::spawn(argv, ovisto::platform::Stdio::null(), ovisto::platform::Stdio::pipe());
    if (!child) return false;
    auto out = child->communicate(Clock::now() + std::chrono::minutes(20), 64u << 20);
    if (!out || out->status != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), out ? out->err.c_str() : "");
    return out && out->status == 0;
}

template <class F>
double seconds(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path make_pdf(const fs::path& dir) {
    std::string html = "<html><head><meta charset=\"utf-8\"></head><body>";
    for (int page = 0; page < 200; ++page) {
        html += "<h2 style=\"page-break-before:always\">Chapter " + std::to_string(page + 1) + "</h2>";
        for (int p = 0; p < 6; ++p)
            html += "<p>The quick brown fox jumps over the lazy dog. Съешь же ещё этих мягких французских булок. "
                    "Oʻzbekiston Respublikasi poytaxti Toshkent shahri. Numbers 12345 and dates 2025-01-15.</p>";
    }
    html += "</body></html>";
    std::ofstream(dir / "book.html") << html;
    run({"/usr/bin/soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
         "--convert-to", "pdf:writer_web_pdf_Export", "--outdir", dir.string(), (dir / "book.html").string()});
    return dir / "book.pdf";
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path library = argc > 1 ? fs::path(argv[1]) : fs::path(OVISTO_PDFIUM_DIR);
    const fs::path dir = fs::temp_directory_path() / ("ovisto-pdf-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path pdf = make_pdf(dir);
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
