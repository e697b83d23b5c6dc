// DOCX reading: two 300-page documents, one that LibreOffice writes (headings, text, lists,
// tables and images on every page) and one that python-docx writes from its template, read by
// docx::read, against python-docx's Document() on the same file with Debian's interpreter, in
// the same run. Both sides are timed warm: ours over many reads in this process after the first,
// python-docx on its second Document() of the file in one interpreter (the first, untimed, loads
// its modules and warms its caches), both by wall time, with the processor time beside (ours the
// "CPU" column over all its threads, as a large main part is parsed on a second thread;
// python-docx's cpu_ms). The interpreter inherits this process's cores. Three repetitions a
// side, min and median. Compare the ratio, not the absolute times.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/long_documents.hpp"
#include "bench/machine_context.hpp"
#include "core/document/formats.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::document;
namespace fs = std::filesystem;

using bench::slurp;
using bench::source_fodt;

using Source = const fs::path& (*)();

double minimum(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

void BM_DocxRead(benchmark::State& state, Source source) {
    const fs::path& file = source();
    if (file.empty()) {
        state.SkipWithError("LibreOffice or python-docx could not make the document");
        return;
    }
    const SharedBytes bytes(slurp(file));
    std::size_t blocks = 0;
    for (auto _ : state) {
        auto doc = docx::read(bytes);
        if (!doc) {
            state.SkipWithError(doc.error().display().c_str());
            return;
        }
        blocks = doc->blocks.size();
        benchmark::DoNotOptimize(doc);
    }
    state.counters["blocks"] = static_cast<double>(blocks);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// python-docx's Document() timed warm inside the interpreter, one timed read per repetition.
void BM_PythonDocxRead(benchmark::State& state, Source source) {
    const fs::path& file = source();
    if (file.empty()) {
        state.SkipWithError("LibreOffice or python-docx could not make the document");
        return;
    }
    const std::string script =
        "import sys, time, docx\n"
        "docx.Document(sys.argv[1])\n"
        "t = time.perf_counter(); c = time.process_time()\n"
        "d = docx.Document(sys.argv[1]); n = len(d.paragraphs)\n"
        "print(time.perf_counter() - t, time.process_time() - c)\n";
    const fs::path py = file.parent_path() / "read.py";
    std::ofstream(py) << script;
    const std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + file.string() + "'";
    double cpu = 0;
    for (auto _ : state) {
        const std::vector<double> figures = bench::peer_figures(cmd);
        if (figures.size() < 2) {
            state.SkipWithError("python3-docx failed (scripts/deps.sh installs it)");
            return;
        }
        state.SetIterationTime(figures[0]);
        cpu = figures[1];
    }
    state.counters["cpu_ms"] = cpu * 1e3;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

BENCHMARK_CAPTURE(BM_DocxRead, libreoffice, &bench::report_docx)
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3)
    ->ComputeStatistics("min", minimum);
BENCHMARK_CAPTURE(BM_PythonDocxRead, libreoffice, &bench::report_docx)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", minimum);
BENCHMARK_CAPTURE(BM_DocxRead, python_docx, &bench::python_docx_report)
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3)
    ->ComputeStatistics("min", minimum);
BENCHMARK_CAPTURE(BM_PythonDocxRead, python_docx, &bench::python_docx_report)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", minimum);

}  // namespace

int main(int argc, char** argv) {
    ovisto::bench::add_machine_context(
        "2 (a main part from 256 KB on is parsed on a second thread while the body is read)");
    benchmark::AddCustomContext("timing ours",
                                "warm: many reads in this process after the first; Time is wall, CPU all threads");
    benchmark::AddCustomContext("peer python-docx", ovisto::bench::python_docx_configuration());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
