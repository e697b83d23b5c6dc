// Recognition against the tesseract command on one A4 page of text at 300 dpi, both with
// OMP_THREAD_LIMIT=1: the first page (language data loaded) against one `tesseract` run
// (writing the text, and writing the text and the words, which is what a page of ours holds),
// later pages against the command's cost per extra page of a three-page list. Then a
// 20-page LibreOffice PDF on one and on four page workers, with the parallel efficiency.
// A timed command (not Google Benchmark): each figure is the min and median of three runs, and
// the ratios are what carries over between machines. Targets: both page ratios ≤ 1.05, the
// efficiency ≥ 80 % when nproc ≥ 4.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ocr/ocr.hpp"
#include "core/ocr/omp_limit.hpp"
#include "bench/commands.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace ovisto;

namespace {

using ovisto::bench::run;

// Three runs of `f`: their min and median, in seconds.
struct Runs {
    double min = 0, median = 0;
};
template <class F>
Runs three_runs(F&& f) {
    std::vector<double> v;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        f();
        v.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(v.begin(), v.end());
    return {v.front(), v[1]};
}

const char* kParagraph =
    "Recognition of printed text works best when the page is clean, the letters are sharp and the lines are "
    "straight. The quick brown fox jumps over the lazy dog while the engine reads every word in its place, "
    "line after line, from the top of the page to its foot. ";

fs::path tessdata() {
    for (const auto& e : fs::directory_iterator("/usr/share/tesseract-ocr"))
        if (fs::exists(e.path() / "tessdata" / "eng.traineddata")) return e.path() / "tessdata";
    return {};
}

}  // namespace

int main(int, char** argv) {
    ocr::restart_with_omp_thread_limit(argv);
    const fs::path library = fs::path(OVISTO_PDFIUM_DIR);
    const fs::path dir = fs::temp_directory_path() / ("ovisto-ocr-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::printf("nproc %u, OMP_THREAD_LIMIT=%s\n", std::thread::hardware_concurrency(),
                std::getenv("OMP_THREAD_LIMIT") ? std::getenv("OMP_THREAD_LIMIT") : "(unset)");

    // Twelve paragraphs, one caption each (ImageMagick refuses one caption that long), on A4.
    std::vector<std::string> convert = {"/usr/bin/convert", "-density", "300", "-units", "PixelsPerInch",
                                        "-background", "white", "-fill", "black", "-font", "DejaVu-Serif",
                                        "-pointsize", "11", "-size", "2080x"};
    for (int i = 0; i < 12; ++i) convert.push_back(std::string("caption:") + kParagraph);
    const fs::path page = dir / "page.png";
    for (const char* a : {"-append", "-gravity", "center", "-extent", "2480x3508", "+repage", "-colorspace", "Gray",
                          "-depth", "8"})
        convert.push_back(a);
    convert.push_back(page.string());
    if (!run(convert)) return 1;

    auto pdf = pdf::PdfEngine::create(library);
    if (!pdf) {
        std::fprintf(stderr, "%s\n", pdf.error().display().c_str());
        return 1;
    }
    const ocr::OcrOptions options{tessdata(), {"eng"}, 300, 3};
    const ocr::OcrInput image = ocr::OcrInput::image(page);

    const Runs cli_first = three_runs([&] {
        run({"/usr/bin/tesseract", page.string(), (dir / "cli").string(), "-l", "eng", "--psm", "3", "--dpi", "300",
             "txt"});
    });
    // The command making what a page of ours holds: the text and the words with their boxes.
    const Runs cli_first_tsv = three_runs([&] {
        run({"/usr/bin/tesseract", page.string(), (dir / "cli").string(), "-l", "eng", "--psm", "3", "--dpi", "300",
             "txt", "tsv"});
    });
    std::ofstream(dir / "list.txt") << page.string() << "\n" << page.string() << "\n" << page.string() << "\n";
    const Runs cli_three = three_runs([&] {
        run({"/usr/bin/tesseract", (dir / "list.txt").string(), (dir / "cli3").string(), "-l", "eng", "--psm", "3",
             "--dpi", "300", "txt"});
    });
    const Runs cli_later{(cli_three.min - cli_first.min) / 2, (cli_three.median - cli_first.median) / 2};

    const Runs ours_first = three_runs([&] {
        auto engine = ocr::OcrEngine::create(options);
        if (!engine || !engine->recognize_page(*pdf, image, 0)) std::fprintf(stderr, "recognition failed\n");
    });
    auto engine = ocr::OcrEngine::create(options);
    (void)engine->recognize_page(*pdf, image, 0);
    const Runs ours_later = three_runs([&] { (void)engine->recognize_page(*pdf, image, 0); });

    std::printf("first page: ours min %.3f s median %.3f s; tesseract (tesseract-ocr from Debian, -l eng --psm 3 "
                "--dpi 300 txt) min %.3f s median %.3f s; ratio min %.3f, median %.3f (target <= 1.05)\n",
                ours_first.min, ours_first.median, cli_first.min, cli_first.median, ours_first.min / cli_first.min,
                ours_first.median / cli_first.median);
    std::printf("first page against the command writing text and words (txt tsv, what a page of ours holds): "
                "tesseract min %.3f s median %.3f s; ratio min %.3f, median %.3f\n",
                cli_first_tsv.min, cli_first_tsv.median, ours_first.min / cli_first_tsv.min,
                ours_first.median / cli_first_tsv.median);
    std::printf("later page: ours min %.3f s median %.3f s; tesseract per extra page of a three-page list min %.3f s "
                "median %.3f s; ratio min %.3f, median %.3f (target <= 1.05)\n",
                ours_later.min, ours_later.median, cli_later.min, cli_later.median, ours_later.min / cli_later.min,
                ours_later.median / cli_later.median);

    // 20 pages through LibreOffice.
    std::string html = "<html><head><meta charset=\"utf-8\"></head><body>";
    for (int p = 0; p < 20; ++p) {
        html += "<h2 style=\"page-break-before:always\">Chapter " + std::to_string(p + 1) + "</h2>";
        for (int k = 0; k < 5; ++k) html += std::string("<p>") + kParagraph + "</p>";
    }
    html += "</body></html>";
    std::ofstream(dir / "book.html") << html;
    run({"/usr/bin/soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
         "--convert-to", "pdf:writer_web_pdf_Export", "--outdir", dir.string(), (dir / "book.html").string()});
    auto doc = pdf->open(dir / "book.pdf");
    if (!doc) {
        std::fprintf(stderr, "%s\n", doc.error().display().c_str());
        return 1;
    }
    std::vector<std::uint32_t> pages(doc->pages);
    for (std::uint32_t i = 0; i < doc->pages; ++i) pages[i] = i;
    auto timed = [&](std::size_t workers) {
        ocr::set_max_workers_for_testing(workers);
        return three_runs([&] {
            auto e = ocr::OcrEngine::create(options);
            Status done = e->recognize_pages(*pdf, ocr::OcrInput::pdf(*doc), pages, JobContext::silent(),
                                             [](std::uint32_t, ocr::OcrPage) {});
            if (!done) std::fprintf(stderr, "%s\n", done.error().display().c_str());
        });
    };
    const Runs one = timed(1);
    const Runs four = timed(4);
    const double workers = std::min<double>({4.0, double(std::thread::hardware_concurrency()), double(pages.size())});
    // The renders alone, as the workers ask for them (every page at 300 dpi, pages claimed in
    // order by whichever thread is free): the part of a page that pages of one document used
    // to take turns at.
    auto renders = [&](std::size_t threads) {
        return three_runs([&] {
            std::atomic<std::uint32_t> next{0};
            std::vector<std::thread> pool;
            for (std::size_t t = 0; t < threads; ++t) {
                pool.emplace_back([&] {
                    for (std::uint32_t p; (p = next++) < doc->pages;)
                        if (!pdf->render(*doc, p, 300.0f / 72.0f)) std::fprintf(stderr, "render failed\n");
                });
            }
            for (std::thread& t : pool) t.join();
        });
    };
    const Runs render_one = renders(1);
    const Runs render_four = renders(static_cast<std::size_t>(workers));
    std::printf("%zu-page PDF: 1 worker min %.2f s median %.2f s; %.0f workers min %.2f s median %.2f s; speed-up "
                "min %.2f, median %.2f (target >= 3.20), efficiency of medians %.0f %% (target >= 80 %% when nproc >= 4)\n",
                pages.size(), one.min, one.median, workers, four.min, four.median, one.min / four.min,
                one.median / four.median, 100.0 * one.median / four.median / workers);
    std::printf("%zu-page PDF, the renders alone at 300 dpi: 1 thread min %.3f s median %.3f s; %.0f threads min %.3f s "
                "median %.3f s; speed-up min %.2f, median %.2f\n",
                pages.size(), render_one.min, render_one.median, workers, render_four.min, render_four.median,
                render_one.min / render_four.min, render_one.median / render_four.median);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
