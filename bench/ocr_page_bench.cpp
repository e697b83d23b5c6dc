// Recognition against the tesseract command on one A4 page of text at 300 dpi, both with
// OMP_THREAD_LIMIT=1: the first page (language data loaded) against one `tesseract` run
// (writing the text, and writing the text and the words, which is what a page of ours holds),
// later pages against the command's cost per extra page of a three-page list. Then a
// 20-page LibreOffice PDF on one and on four page workers, with the parallel efficiency.
// A timed command (not Google Benchmark): each figure is the min and median of three runs, taken
// in turns with the runs it is compared with, and the ratios are what carries over between
// machines. Targets: both page ratios ≤ 1.05, the efficiency ≥ 80 % when nproc ≥ 4.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Runs of each of `fs`, taken in turns (one of each per round, three rounds), so that a slow
// spell of the machine falls on both sides of a comparison alike: min and median of each, in
// seconds.
struct Runs {
    double min = 0, median = 0;
};
std::vector<Runs> in_turns(const std::vector<std::function<void()>>& fs) {
    std::vector<std::vector<double>> v(fs.size());
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < fs.size(); ++i) {
            const auto start = Clock::now();
            fs[i]();
            v[i].push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    std::vector<Runs> out;
    for (auto& times : v) {
        std::sort(times.begin(), times.end());
        out.push_back({times.front(), times[1]});
    }
    return out;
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
    const ovisto::bench::LoadWatch load;  // printed before the table and after it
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

    std::ofstream(dir / "list.txt") << page.string() << "\n" << page.string() << "\n" << page.string() << "\n";
    const auto tesseract = [&](const fs::path& in, const std::string& out, std::vector<std::string> formats) {
        std::vector<std::string> args = {"/usr/bin/tesseract", in.string(), (dir / out).string(), "-l", "eng",
                                         "--psm", "3", "--dpi", "300"};
        args.insert(args.end(), formats.begin(), formats.end());
        return [&, args] { run(args); };
    };
    auto engine = ocr::OcrEngine::create(options);
    (void)engine->recognize_page(*pdf, image, 0);
    const std::vector<Runs> pages_timed = in_turns({
        tesseract(page, "cli", {"txt"}),
        // The command making what a page of ours holds: the text and the words with their boxes.
        tesseract(page, "cli", {"txt", "tsv"}),
        tesseract(dir / "list.txt", "cli3", {"txt"}),
        [&] {
            auto first = ocr::OcrEngine::create(options);
            if (!first || !first->recognize_page(*pdf, image, 0)) std::fprintf(stderr, "recognition failed\n");
        },
        [&] { (void)engine->recognize_page(*pdf, image, 0); },
    });
    const Runs cli_first = pages_timed[0];
    const Runs cli_first_tsv = pages_timed[1];
    const Runs cli_three = pages_timed[2];
    const Runs ours_first = pages_timed[3];
    const Runs ours_later = pages_timed[4];
    const Runs cli_later{(cli_three.min - cli_first.min) / 2, (cli_three.median - cli_first.median) / 2};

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
        return [&, workers] {
            ocr::set_max_workers_for_testing(workers);
            auto e = ocr::OcrEngine::create(options);
            Status done = e->recognize_pages(*pdf, ocr::OcrInput::pdf(*doc), pages, JobContext::silent(),
                                             [](std::uint32_t, ocr::OcrPage) {});
            if (!done) std::fprintf(stderr, "%s\n", done.error().display().c_str());
        };
    };
    const std::vector<Runs> workers_timed = in_turns({timed(1), timed(4)});
    const Runs one = workers_timed[0];
    const Runs four = workers_timed[1];
    const double workers = std::min<double>({4.0, double(std::thread::hardware_concurrency()), double(pages.size())});
    // The renders alone, as the workers ask for them (every page at 300 dpi, pages claimed in
    // order by whichever thread is free): the part of a page that pages of one document used
    // to take turns at.
    auto renders = [&](std::size_t threads) {
        return [&, threads] {
            std::atomic<std::uint32_t> next{0};
            std::vector<std::thread> pool;
            for (std::size_t t = 0; t < threads; ++t) {
                pool.emplace_back([&] {
                    for (std::uint32_t p; (p = next++) < doc->pages;)
                        if (!pdf->render(*doc, p, 300.0f / 72.0f)) std::fprintf(stderr, "render failed\n");
                });
            }
            for (std::thread& t : pool) t.join();
        };
    };
    const std::vector<Runs> renders_timed = in_turns({renders(1), renders(static_cast<std::size_t>(workers))});
    const Runs render_one = renders_timed[0];
    const Runs render_four = renders_timed[1];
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
