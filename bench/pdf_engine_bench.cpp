// The PDF engine against its peers on LibreOffice PDFs made here: every page of a 200-page
// book rendered at 150 dpi against `mutool draw -r 150`, and every page's text of that book,
// of a 352-page book and of a 14-page paper (long paragraphs flowing over the pages) against
// `pdftotext`. A timed command (not Google Benchmark): the render runs once after a warm-up;
// the text runs three times a side, min and median printed, and the ratios are what carries
// over between machines. Targets: render <= 1.1x mutool's time, text >= 3x pdftotext's speed.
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

// A paper: a title, an abstract and eight sections of eleven paragraphs of five sentences each,
// flowing over the pages as a paper's text does (14 pages from LibreOffice). The words come
// from a fixed list in a fixed pseudo-random order, so every run makes the same file.
fs::path make_paper_pdf(const fs::path& dir) {
    static const char* const kWords[] = {"analysis", "method", "result", "model", "data",   "system", "value",
                                         "table",    "figure", "section", "measure", "sample", "error",  "rate",
                                         "test",     "theory", "case",   "study",  "effect", "group",  "process",
                                         "level",    "change", "time",   "function"};
    std::uint32_t state = 7;
    const auto next = [&state](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    const auto paragraph = [&] {
        std::string p;
        for (int s = 0; s < 5; ++s) {
            const std::uint32_t n = 12 + next(11);
            for (std::uint32_t w = 0; w < n; ++w) {
                std::string word = kWords[next(std::size(kWords))];
                if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
                p += word;
                p += w + 1 < n ? " " : ". ";
            }
        }
        return p;
    };
    std::string html = "<html><head><meta charset=\"utf-8\"></head><body><h1>On the Measurement of Things</h1>"
                       "<p><i>Abstract.</i> " + paragraph() + "</p>";
    for (int section = 1; section <= 8; ++section) {
        html += "<h2>" + std::to_string(section) + ". Section " + std::to_string(section) + "</h2>";
        for (int p = 0; p < 11; ++p) html += "<p>" + paragraph() + "</p>";
    }
    html += "</body></html>";
    std::ofstream(dir / "paper.html") << html;
    run({"/usr/bin/soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
         "--convert-to", "pdf:writer_web_pdf_Export", "--outdir", dir.string(), (dir / "paper.html").string()});
    return dir / "paper.pdf";
}

// The first line a peer prints of its version (pdftotext and mutool print it on stderr).
std::string version_of(const std::vector<std::string>& argv) {
    auto child = ovisto::platform::Child::spawn(argv, ovisto::platform::Stdio::pipe(), ovisto::platform::Stdio::pipe());
    if (!child) return "unknown version";
    auto out = child->communicate(Clock::now() + std::chrono::seconds(20), 1u << 20);
    if (!out) return "unknown version";
    std::string text = out->err.empty() ? out->out : out->err;
    if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
    return text.empty() ? "unknown version" : text;
}

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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
    std::printf("peers: %s (`pdftotext FILE /dev/null`, every page, as its users run it); %s\n",
                version_of({"/usr/bin/pdftotext", "-v"}).c_str(), version_of({"/usr/bin/mutool", "-v"}).c_str());

    (void)engine->render(*doc, 0, 150.0f / 72.0f);  // warm-up
    const double ours_render = seconds([&] {
        for (std::uint32_t p = 0; p < doc->pages; ++p) (void)engine->render(*doc, p, 150.0f / 72.0f);
    });
    const double peer_render = seconds([&] {
        run({"/usr/bin/mutool", "draw", "-q", "-r", "150", "-F", "pam", "-o", "/dev/null", pdf.string()});
    });
    std::printf("render 150 dpi: ours %.3f s, mutool %.3f s, ratio %.2f (goal <= 1.10)\n", ours_render, peer_render,
                ours_render / peer_render);

    // Text: three runs a side, each of ours on a fresh copy of the file (a document read for
    // the first time, nothing kept from an earlier run).
    const fs::path book352 = ovisto::bench::libreoffice_pdf(dir, "book352", 352, 6);
    const fs::path paper = make_paper_pdf(dir);
    for (const fs::path& file : {pdf, book352, paper}) {
        std::vector<double> ours_runs, peer_runs, again_runs, search_runs, cold_search_runs;
        std::uint32_t pages = 0;
        for (int i = 0; i < 3; ++i) {
            // A search of a document nothing was read from: every text page is built.
            const fs::path cold = dir / (file.stem().string() + "-cold-" + std::to_string(i) + ".pdf");
            fs::copy_file(file, cold, fs::copy_options::overwrite_existing);
            auto unread = engine->open(cold);
            if (!unread) return 1;
            cold_search_runs.push_back(seconds([&] { (void)engine->search(*unread, "the"); }));
            const fs::path copy = dir / (file.stem().string() + "-copy-" + std::to_string(i) + ".pdf");
            fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
            auto fresh = engine->open(copy);
            if (!fresh) return 1;
            pages = fresh->pages;
            ours_runs.push_back(seconds([&] {
                for (std::uint32_t p = 0; p < fresh->pages; ++p) (void)engine->page_text(*fresh, p);
            }));
            // What the viewer does next: a search over the pages just read, then their text again.
            search_runs.push_back(seconds([&] { (void)engine->search(*fresh, "the"); }));
            again_runs.push_back(seconds([&] {
                for (std::uint32_t p = 0; p < fresh->pages; ++p) (void)engine->page_text(*fresh, p);
            }));
            peer_runs.push_back(seconds([&] { run({"/usr/bin/pdftotext", file.string(), "/dev/null"}); }));
        }
        std::printf("%s, %u pages: page text, first read: ours min %.3f s median %.3f s; pdftotext (poppler-utils, "
                    "whole file to /dev/null) min %.3f s median %.3f s; speed-up min %.2f, median %.2f (goal >= 3.00)\n",
                    file.filename().c_str(), pages, min_of(ours_runs), median_of(ours_runs), min_of(peer_runs),
                    median_of(peer_runs), min_of(peer_runs) / min_of(ours_runs),
                    median_of(peer_runs) / median_of(ours_runs));
        std::printf("  search of an unread document: min %.3f s median %.3f s; then a search over the read pages: "
                    "min %.3f s median %.3f s; every page's text again: min %.3f s median %.3f s\n",
                    min_of(cold_search_runs), median_of(cold_search_runs), min_of(search_runs),
                    median_of(search_runs), min_of(again_runs), median_of(again_runs));
    }
    fs::remove_all(dir);
    return 0;
}
