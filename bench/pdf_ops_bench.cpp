// The page tools against qpdf's own command line on LibreOffice PDFs: merging 20 files
// against `qpdf --empty --pages … --`, and compressing a 200-page file against
// `qpdf --object-streams=generate --recompress-flate`. A timed command (not Google
// Benchmark): each side runs once after a warm-up, best of three; the ratios carry over
// between machines. Target: ≤ 1.2× qpdf's time for both.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/pdf/ops.hpp"
#include "bench/commands.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using ovisto::bench::run;

template <class F>
double best_of_three(F&& f) {
    f();  // warm-up
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

std::string chapter_html(int pages, int seed) {
    std::string html = "<html><head><meta charset=\"utf-8\"></head><body>";
    for (int page = 0; page < pages; ++page) {
        html += std::string("<h1") + (page ? " style=\"page-break-before:always\"" : "") + ">Chapter " +
                std::to_string(seed) + "." + std::to_string(page + 1) + "</h1>";
        for (int p = 0; p < 6; ++p)
            html += "<p>The quick brown fox jumps over the lazy dog. Съешь же ещё этих мягких французских булок. "
                    "Oʻzbekiston Respublikasi poytaxti Toshkent shahri. Numbers 12345 and dates 2025-01-15.</p>";
    }
    return html + "</body></html>";
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("ovisto-pdf-ops-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::string> convert = {"/usr/bin/soffice", "-env:UserInstallation=file://" + (dir / "profile").string(),
                                        "--headless", "--infilter=HTML (StarWriter)", "--convert-to",
                                        "pdf:writer_pdf_Export", "--outdir", dir.string()};
    std::vector<fs::path> parts;
    for (int i = 0; i < 20; ++i) {
        const fs::path html = dir / ("part" + std::to_string(i) + ".html");
        std::ofstream(html) << chapter_html(5, i);
        convert.push_back(html.string());
        parts.push_back(dir / ("part" + std::to_string(i) + ".pdf"));
    }
    std::ofstream(dir / "book.html") << chapter_html(200, 0);
    convert.push_back((dir / "book.html").string());
    if (!run(convert)) return 1;
    const fs::path book = dir / "book.pdf";

    const double ours_merge = best_of_three([&] {
        auto r = ovisto::ops::merge(parts, dir / "ours_merged.pdf", ovisto::JobContext::silent());
        if (!r) std::fprintf(stderr, "merge: %s\n", r.error().display().c_str());
    });
    std::vector<std::string> qpdf_merge = {"/usr/bin/qpdf", "--empty", "--pages"};
    for (const fs::path& p : parts) qpdf_merge.push_back(p.string());
    qpdf_merge.push_back("--");
    qpdf_merge.push_back((dir / "qpdf_merged.pdf").string());
    const double qpdf_merge_s = best_of_three([&] { run(qpdf_merge); });

    const double ours_compress = best_of_three([&] {
        auto r = ovisto::ops::compress(book, dir / "ours_small.pdf", ovisto::JobContext::silent());
        if (!r) std::fprintf(stderr, "compress: %s\n", r.error().display().c_str());
    });
    const double qpdf_compress = best_of_three([&] {
        run({"/usr/bin/qpdf", "--object-streams=generate", "--recompress-flate", book.string(),
             (dir / "qpdf_small.pdf").string()});
    });

    std::printf("merge 20 PDFs:      ours %.3f s, qpdf %.3f s, ratio %.2f (target <= 1.2)\n", ours_merge, qpdf_merge_s,
                ours_merge / qpdf_merge_s);
    std::printf("compress 200 pages: ours %.3f s, qpdf %.3f s, ratio %.2f (target <= 1.2)\n", ours_compress,
                qpdf_compress, ours_compress / qpdf_compress);
    std::printf("sizes: book %ju, ours %ju, qpdf %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(book)),
                static_cast<std::uintmax_t>(fs::file_size(dir / "ours_small.pdf")),
                static_cast<std::uintmax_t>(fs::file_size(dir / "qpdf_small.pdf")));
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
