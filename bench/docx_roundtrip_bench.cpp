// DOCX open plus save: the two 300-page documents of the reading benchmark (LibreOffice's DOCX
// of headings, text, lists, tables and images on every page, and python-docx's of headings,
// text, lists and tables) read by docx::read and written back by docx::write, unedited and with
// one word changed on every page, against LibreOffice's own DOCX conversion of the same file
// and python-docx's Document() plus save(), in the same run. python-docx is timed inside the
// interpreter (processor time, one thread), LibreOffice by the wall time of one conversion; our
// side reports the wall time ("Time") and the processor time of all its threads ("CPU"). Three
// repetitions a side, min and median. Compare the ratios, not the absolute times.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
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

using bench::kPng;
using bench::slurp;
using bench::source_fodt;

using Source = const fs::path& (*)();

double minimum(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

// One word changed in the first text run after every heading.
void edit_every_page(Document& doc) {
    bool after_heading = false;
    for (Block& b : doc.blocks) {
        auto* p = std::get_if<Paragraph>(&b);
        if (!p) continue;
        if (p->style.role.is(Role::Tag::Heading)) {
            after_heading = true;
            continue;
        }
        if (!after_heading) continue;
        for (Run& r : p->runs) {
            if (!r.is_text_run() || r.text.size() < 6) continue;
            std::string t = r.text.str();
            t.replace(0, 6, "Edited");
            r.text = t;
            after_heading = false;
            break;
        }
    }
}

void BM_DocxOpenSave(benchmark::State& state, Source source, bool edit) {
    const fs::path& file = source();
    if (file.empty()) {
        state.SkipWithError("LibreOffice or python-docx could not make the document");
        return;
    }
    const SharedBytes bytes(slurp(file));
    std::size_t written = 0;
    for (auto _ : state) {
        auto doc = docx::read(bytes);
        if (!doc) {
            state.SkipWithError(doc.error().display().c_str());
            return;
        }
        if (edit) edit_every_page(*doc);
        auto out = docx::write(*doc);
        if (!out) {
            state.SkipWithError(out.error().display().c_str());
            return;
        }
        written = out->size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["written_bytes"] = static_cast<double>(written);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// LibreOffice opening the DOCX and writing it as DOCX again: the wall time of one conversion.
void BM_SofficeConvertDocx(benchmark::State& state, Source source) {
    const fs::path& file = source();
    if (file.empty()) {
        state.SkipWithError("LibreOffice or python-docx could not make the document");
        return;
    }
    const fs::path dir = file.parent_path();
    const std::string cmd = "cd '" + dir.string() + "' && timeout 600 soffice -env:UserInstallation=file://" +
                            (dir / "profile").string() +
                            " --headless --norestore --convert-to 'docx:MS Word 2007 XML' --outdir out '" +
                            file.filename().string() + "' >/dev/null 2>&1";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("soffice failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// python-docx's Document() and save(), timed inside the interpreter (processor time).
void BM_PythonDocxOpenSave(benchmark::State& state, Source source, bool edit) {
    const fs::path& file = source();
    if (file.empty()) {
        state.SkipWithError("LibreOffice or python-docx could not make the document");
        return;
    }
    const std::string script =
        "import sys, io, time, docx\n"
        "t = time.process_time(); d = docx.Document(sys.argv[1])\n"
        "if sys.argv[2] == '1':\n"
        "    after = False\n"
        "    for p in d.paragraphs:\n"
        "        if p.style is not None and p.style.name.startswith('Heading'):\n"
        "            after = True; continue\n"
        "        if after and p.runs and len(p.runs[0].text) >= 6:\n"
        "            p.runs[0].text = 'Edited' + p.runs[0].text[6:]; after = False\n"
        "d.save(io.BytesIO())\n"
        "print(time.process_time() - t)\n";
    const fs::path py = file.parent_path() / "open_save.py";
    std::ofstream(py) << script;
    const std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + file.string() + "' " + (edit ? "1" : "0");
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
}
#define OVISTO_OPEN_SAVE(file, source)                                                                         \
    BENCHMARK_CAPTURE(BM_DocxOpenSave, file##_unedited, source, false)                                         \
        ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3)  \
        ->ComputeStatistics("min", minimum);                                                                   \
    BENCHMARK_CAPTURE(BM_DocxOpenSave, file##_edited, source, true)                                            \
        ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3)  \
        ->ComputeStatistics("min", minimum);                                                                   \
    BENCHMARK_CAPTURE(BM_PythonDocxOpenSave, file##_unedited, source, false)                                   \
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)                        \
        ->ComputeStatistics("min", minimum);                                                                   \
    BENCHMARK_CAPTURE(BM_PythonDocxOpenSave, file##_edited, source, true)                                      \
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)                        \
        ->ComputeStatistics("min", minimum);                                                                   \
    BENCHMARK_CAPTURE(BM_SofficeConvertDocx, file, source)                                                     \
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)                        \
        ->ComputeStatistics("min", minimum)

OVISTO_OPEN_SAVE(libreoffice, &bench::report_docx);
OVISTO_OPEN_SAVE(python_docx, &bench::python_docx_report);

}  // namespace

int main(int argc, char** argv) {
    ovisto::bench::add_machine_context(
        "reading 2 (the main part parsed on a second thread), saving 1 plus a deflating thread for the "
        "main part and one per further part of 64 KB or more");
    benchmark::AddCustomContext("peer python-docx", ovisto::bench::python_docx_configuration());
    benchmark::AddCustomContext("peer soffice", ovisto::bench::soffice_configuration());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
