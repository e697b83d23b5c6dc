// DOCX reading: two 300-page documents, one that LibreOffice writes (headings, text, lists,
// tables and images on every page) and one that python-docx writes from its template, read by
// docx::read, against python-docx's Document() on the same file with Debian's interpreter, in
// the same run. python-docx is timed inside the interpreter, so its start and imports do not
// count, in processor time (one thread). Our side reports the wall time ("Time") and the
// processor time of all its threads ("CPU"): a large main part is parsed on a second thread.
// Three repetitions a side, min and median. Compare the ratio, not the absolute times.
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

// python-docx's Document() timed inside the interpreter (processor time), one read per iteration.
void BM_PythonDocxRead(benchmark::State& state, Source source) {
    const fs::path& file = source();
    if (file.empty()) {
        state.SkipWithError("LibreOffice or python-docx could not make the document");
        return;
    }
    const std::string script =
        "import sys, time, docx\n"
        "t = time.process_time(); d = docx.Document(sys.argv[1]); n = len(d.paragraphs)\n"
        "print(time.process_time() - t)\n";
    const fs::path py = file.parent_path() / "read.py";
    std::ofstream(py) << script;
    const std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + file.string() + "'";
    for (auto _ : state) {
        FILE* pipe = ::popen(cmd.c_str(), "r");
        double seconds = -1;
        if (pipe) {
            if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
            ::pclose(pipe);
        }
        if (seconds < 0) {
            state.SkipWithError("python3-docx failed (scripts/deps.sh installs it)");
            return;
        }
        state.SetIterationTime(seconds);
    }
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
    benchmark::AddCustomContext("peer python-docx", ovisto::bench::python_docx_configuration());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
