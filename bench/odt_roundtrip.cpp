// Opening and saving a long OpenDocument text: a generated word-processing file of about 300
// pages (headings, formatted paragraphs, lists, tables, footnotes) that LibreOffice converts to ODT
// once, read by odt::read and written back by odt::write, unedited and with one word changed per
// page, against LibreOffice converting the same ODT to ODT in the same run. Ours is measured in
// processor time, LibreOffice's command in wall time. Compare the ratios, not the absolute times.
//   odt_roundtrip            (needs soffice)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/long_documents.hpp"
#include "bench/machine_context.hpp"
#include "core/document/formats.hpp"
#include "core/document/odt/odt_reader.hpp"
#include "core/document/package/package.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::document;
namespace fs = std::filesystem;

using bench::cpu_seconds;
using bench::long_docx;

fs::path work_dir() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("ovisto-odt-roundtrip-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

int sh(const std::string& command) { return std::system(command.c_str()); }

// The ODT LibreOffice makes of the generated file, once per run.
const std::string& odt_bytes() {
    static const std::string bytes = bench::long_odt(work_dir());
    return bytes;
}

std::string profile() { return "-env:UserInstallation=file://" + (work_dir() / "profile").string(); }


double unedited_seconds = 0, edited_seconds = 0, soffice_seconds = 0;

// One word changed in every eighth body paragraph: about one per page.
void edit_words(Document& d) {
    std::size_t n = 0;
    for (Block& b : d.blocks) {
        Paragraph* p = as_paragraph(b);
        if (!p || p->runs.empty() || n++ % 8 != 0) continue;
        std::string text = p->runs[0].text.str();
        if (auto at = text.find("quick"); at != std::string::npos) text.replace(at, 5, "swift");
        p->runs[0].text = text;
    }
}

void round_trip(benchmark::State& state, bool edited, double& seconds) {
    const SharedBytes bytes(odt_bytes());
    if (bytes.empty()) {
        state.SkipWithError("LibreOffice made no ODT");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const double t0 = cpu_seconds();
        auto doc = odt::read(bytes);
        if (!doc) {
            state.SkipWithError(doc.error().display().c_str());
            return;
        }
        if (edited) edit_words(*doc);
        auto out = odt::write(*doc);
        if (!out) {
            state.SkipWithError(out.error().display().c_str());
            return;
        }
        benchmark::DoNotOptimize(out->size());
        const double dt = cpu_seconds() - t0;
        total += dt;
        state.SetIterationTime(dt);
    }
    seconds = total / static_cast<double>(state.iterations());
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void BM_OdtOpenSaveUnedited(benchmark::State& state) { round_trip(state, false, unedited_seconds); }
void BM_OdtOpenSaveOneWordPerPage(benchmark::State& state) { round_trip(state, true, edited_seconds); }

void BM_SofficeConvertToOdt(benchmark::State& state) {
    if (odt_bytes().empty()) {
        state.SkipWithError("LibreOffice made no ODT");
        return;
    }
    const fs::path out = work_dir() / "out";
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        sh("soffice " + profile() + " --headless --norestore --convert-to odt --outdir " + out.string() + " " +
           (work_dir() / "long.odt").string() + " >/dev/null 2>&1");
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        total += dt;
        state.SetIterationTime(dt);
    }
    soffice_seconds = total / static_cast<double>(state.iterations());
}

BENCHMARK(BM_OdtOpenSaveUnedited)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OdtOpenSaveOneWordPerPage)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SofficeConvertToOdt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ovisto::bench::add_machine_context();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (unedited_seconds > 0 && edited_seconds > 0 && soffice_seconds > 0) {
        std::printf("open+save unedited %.1f ms, one word per page %.1f ms, soffice --convert-to odt %.1f ms: "
                    "%.1fx and %.1fx faster (target 20x)\n",
                    unedited_seconds * 1e3, edited_seconds * 1e3, soffice_seconds * 1e3,
                    soffice_seconds / unedited_seconds, soffice_seconds / edited_seconds);
    }
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}
