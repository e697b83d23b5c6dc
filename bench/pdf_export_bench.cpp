// PDF export against LibreOffice on the same 100-page DOCX (python-docx, flowing text in
// four languages): reading and exporting it through our typesetter, layout and PDF library
// against `soffice --convert-to pdf` with a warmed profile, both pinned to one core. A timed
// command (not Google Benchmark): at least three runs a side, min and median; the phase
// times of ours and both file sizes are printed. Target: ours at least 6× faster.
//   pdf_export_bench [runs] [core]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/commands.hpp"
#include "core/document/io.hpp"
#include "core/document/pdf_export/export.hpp"
#include "core/fonts/catalog.hpp"

namespace fs = std::filesystem;
using ovisto::bench::run;
using ovisto::bench::seconds;
namespace pe = ovisto::document::pdf_export;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Stats {
    std::vector<double> runs;
    double min() const { return *std::min_element(runs.begin(), runs.end()); }
    double median() const {
        std::vector<double> v = runs;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

std::string simd() {
    std::ifstream cpu("/proc/cpuinfo");
    for (std::string line; std::getline(cpu, line);) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::string w, out;
        while (words >> w)
            if (w == "sse2" || w == "sse4_2" || w == "avx" || w == "avx2" || w == "avx512f" || w == "fma") out += " " + w;
        return out;
    }
    return " unknown";
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(3, argc > 1 ? std::atoi(argv[1]) : 3);
    const int core = argc > 2 ? std::atoi(argv[2]) : 0;
    const fs::path dir = fs::temp_directory_path() / ("ovisto-pdf-export-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path docx = dir / "flow.docx";
    if (!run({"/usr/bin/python3", OVISTO_EXPORT_SCRIPT, docx.string(), "flow"})) return 1;

    // Both sides on one core: this process, and LibreOffice through taskset.
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(0, sizeof set, &set);
    std::printf("nproc %u, simd%s, threads used 1, core %d, runs %d\n", std::thread::hardware_concurrency(),
                simd().c_str(), core, runs);

    const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
    const fs::path office_out = dir / "office";
    auto office = [&] {
        return run({"/usr/bin/taskset", "-c", std::to_string(core), "soffice", profile, "--headless", "--norestore",
                    "--convert-to", "pdf", "--outdir", office_out.string(), docx.string()});
    };
    if (!office()) return 1;  // warms the profile
    Stats theirs;
    for (int i = 0; i < runs; ++i) theirs.runs.push_back(seconds(office));

    auto engine = ovisto::pdf::PdfEngine::create(OVISTO_PDFIUM_DIR);
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().display().c_str());
        return 1;
    }
    ovisto::fonts::set_builtin_dir(OVISTO_BUILTIN_FONTS);
    const ovisto::fonts::FontCatalog& catalog = ovisto::fonts::FontCatalog::shared();
    const fs::path ours_pdf = dir / "ours.pdf";
    Stats ours, reading, laying, drawing;
    std::size_t pages = 0;
    for (int i = 0; i < runs + 1; ++i) {  // the first run warms the caches
        ovisto::document::Document doc;
        std::vector<pe::Page> laid;
        std::optional<pe::FaceSet> faces;
        const double r = seconds([&] {
            doc = *ovisto::document::read(ovisto::document::SharedBytes(read_all(docx)), ovisto::document::DocFormat::Docx);
        });
        const double l = seconds([&] {
            pe::Layout layout(pe::Typesetter(pe::FaceSet(catalog), doc), doc.section.page);
            auto result = std::move(layout).run();
            laid = std::move(result.first);
            faces.emplace(std::move(result.second));
        });
        const double d = seconds([&] {
            auto s = engine->create(ours_pdf, [&](ovisto::pdf::PdfBuilder& b) { return pe::render(b, doc, laid, *faces); });
            if (!s) std::fprintf(stderr, "%s\n", s.error().display().c_str());
        });
        pages = laid.size();
        if (i == 0) continue;
        reading.runs.push_back(r);
        laying.runs.push_back(l);
        drawing.runs.push_back(d);
        ours.runs.push_back(r + l + d);
    }
    const fs::path office_pdf = office_out / "flow.pdf";
    std::printf("pages: ours %zu\n", pages);
    std::printf("ours: min %.3f s, median %.3f s (read %.3f, typeset and layout %.3f, draw and save %.3f; medians)\n",
                ours.min(), ours.median(), reading.median(), laying.median(), drawing.median());
    std::printf("LibreOffice: min %.3f s, median %.3f s\n", theirs.min(), theirs.median());
    std::printf("speed-up on medians %.2f (goal >= 6.00)\n", theirs.median() / ours.median());
    std::printf("file size: ours %ju bytes, LibreOffice %ju bytes, ratio %.2f (goal <= 1.50)\n",
                static_cast<std::uintmax_t>(fs::file_size(ours_pdf)), static_cast<std::uintmax_t>(fs::file_size(office_pdf)),
                static_cast<double>(fs::file_size(ours_pdf)) / static_cast<double>(fs::file_size(office_pdf)));
    fs::remove_all(dir);
    return 0;
}
