// PDF export against LibreOffice on the same 100-page DOCX (python-docx, flowing text in
// four languages): reading and exporting it through our typesetter, layout and PDF library,
// against LibreOffice exporting it, each side timed the same way, in two pairs:
//  - whole processes: this program run once to export (the PDF library and the fonts set up
//    in it, linked as the shipped program is), against `soffice --headless --convert-to pdf`
//    with a warmed profile; one untimed run a side, then RUNS in turn;
//  - warm: the export in this process after one untimed export (the engine and fonts set up
//    before), against a running LibreOffice loading the DOCX and storing it as PDF through UNO
//    (pdf_export_uno_peer.py, its start-up not counted) after one untimed run.
// Both on the cores this process may use: run it pinned, e.g. `taskset -c 6,7 pdf_export_bench`.
// A timed command (not Google Benchmark): min and median; the phase times of ours and both file
// sizes are printed. Target: ours at least 6× faster.
//   pdf_export_bench [runs]
//   pdf_export_bench export DOCX PDF      (one whole run of ours)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/commands.hpp"
#include "core/document/io.hpp"
#include "core/document/pdf_export/export.hpp"
#include "core/fonts/catalog.hpp"

namespace fs = std::filesystem;
using ovisto::bench::output_of;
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

struct Phases {
    double read = 0, layout = 0, draw = 0;
    std::size_t pages = 0;
    double total() const { return read + layout + draw; }
};

// Reads the DOCX, lays it out and draws it into `pdf`: the export a user asks for.
Phases export_once(const ovisto::pdf::PdfEngine& engine, const ovisto::fonts::FontCatalog& catalog, const fs::path& docx,
                   const fs::path& pdf) {
    Phases t;
    ovisto::document::Document doc;
    std::vector<pe::Page> laid;
    std::optional<pe::FaceSet> faces;
    t.read = seconds([&] {
        doc = *ovisto::document::read(ovisto::document::SharedBytes(read_all(docx)), ovisto::document::DocFormat::Docx);
    });
    t.layout = seconds([&] {
        pe::Layout layout(pe::Typesetter(pe::FaceSet(catalog), doc), doc.section.page);
        auto result = std::move(layout).run();
        laid = std::move(result.first);
        faces.emplace(std::move(result.second));
    });
    t.draw = seconds([&] {
        auto s = engine.create(pdf, [&](ovisto::pdf::PdfBuilder& b) { return pe::render(b, doc, laid, *faces); });
        if (!s) std::fprintf(stderr, "%s\n", s.error().display().c_str());
    });
    t.pages = laid.size();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "export") {
        auto engine = ovisto::pdf::PdfEngine::create(OVISTO_PDFIUM_DIR);
        if (!engine) {
            std::fprintf(stderr, "%s\n", engine.error().display().c_str());
            return 1;
        }
        ovisto::fonts::set_builtin_dir(OVISTO_BUILTIN_FONTS);
        return export_once(*engine, ovisto::fonts::FontCatalog::shared(), argv[2], argv[3]).pages > 0 ? 0 : 1;
    }
    const int runs = std::max(3, argc > 1 ? std::atoi(argv[1]) : 3);
    const fs::path dir = fs::temp_directory_path() / ("ovisto-pdf-export-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path docx = dir / "flow.docx";
    if (!run({"/usr/bin/python3", OVISTO_EXPORT_SCRIPT, docx.string(), "flow"})) return 1;
    const ovisto::bench::LoadWatch load;  // printed before the table and after it
    std::printf("nproc %u, simd%s, threads used 1, cores %s, runs %d\n"
                "whole processes: ours this program exporting once, LibreOffice `soffice --headless --convert-to pdf` "
                "with a warmed profile; one untimed run a side, then the runs in turn\n"
                "warm: ours in this process after one untimed export, LibreOffice running, loading and storing as PDF "
                "over UNO after one untimed run\n",
                std::thread::hardware_concurrency(), simd().c_str(), ovisto::bench::cores_listed().c_str(), runs);

    const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
    const fs::path office_out = dir / "office";
    const fs::path ours_pdf = dir / "ours.pdf";
    const auto whole = ovisto::bench::in_turn(
        {ovisto::bench::this_program(), "export", docx.string(), ours_pdf.string()},
        {"/usr/bin/soffice", profile, "--headless", "--norestore", "--convert-to", "pdf", "--outdir", office_out.string(),
         docx.string()},
        runs);
    if (whole.ours.empty()) return 1;

    auto engine = ovisto::pdf::PdfEngine::create(OVISTO_PDFIUM_DIR);
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().display().c_str());
        return 1;
    }
    ovisto::fonts::set_builtin_dir(OVISTO_BUILTIN_FONTS);
    const ovisto::fonts::FontCatalog& catalog = ovisto::fonts::FontCatalog::shared();
    std::vector<double> ours, reading, laying, drawing;
    std::size_t pages = 0;
    for (int i = 0; i < runs + 1; ++i) {  // the first is not timed
        const Phases t = export_once(*engine, catalog, docx, ours_pdf);
        pages = t.pages;
        if (i == 0) continue;
        reading.push_back(t.read);
        laying.push_back(t.layout);
        drawing.push_back(t.draw);
        ours.push_back(t.total());
    }
    std::string peer = output_of({"/usr/bin/python3", OVISTO_UNO_EXPORT_PEER, (dir / "uno-profile").string(), docx.string(),
                                  (dir / "uno.pdf").string(), std::to_string(runs)});
    double office_min = 0, office_median = 0;
    const bool warm_peer = std::sscanf(peer.c_str(), "%lf %lf", &office_min, &office_median) == 2;

    using ovisto::bench::spread;
    const auto a = spread(whole.ours), b = spread(whole.theirs), w = spread(ours);
    std::printf("pages: ours %zu\n", pages);
    std::printf("whole processes: ours min %.3f s, median %.3f s; LibreOffice min %.3f s, median %.3f s; speed-up %.2f by "
                "min, %.2f on medians (goal >= 6.00)\n",
                a.min, a.median, b.min, b.median, b.min / a.min, b.median / a.median);
    std::printf("warm: ours min %.3f s, median %.3f s (read %.3f, typeset and layout %.3f, draw and save %.3f; medians)",
                w.min, w.median, spread(reading).median, spread(laying).median, spread(drawing).median);
    if (warm_peer)
        std::printf("; running LibreOffice (UNO) min %.3f s, median %.3f s; speed-up %.2f by min, %.2f on medians (goal >= "
                    "6.00)\n",
                    office_min / 1e3, office_median / 1e3, office_min / 1e3 / w.min, office_median / 1e3 / w.median);
    else
        std::printf("; the UNO peer failed\n");
    const fs::path office_pdf = office_out / "flow.pdf";
    std::printf("file size: ours %ju bytes, LibreOffice %ju bytes, ratio %.2f (goal <= 1.50)\n",
                static_cast<std::uintmax_t>(fs::file_size(ours_pdf)), static_cast<std::uintmax_t>(fs::file_size(office_pdf)),
                static_cast<double>(fs::file_size(ours_pdf)) / static_cast<double>(fs::file_size(office_pdf)));
    fs::remove_all(dir);
    return warm_peer ? 0 : 1;
}
