// DOCX open plus save: the 300-page document of the reading benchmark (LibreOffice's DOCX of
// headings, text, lists, tables and images on every page) read by docx::read and written back
// by docx::write, unedited and with one word changed on every page, against LibreOffice's own
// DOCX conversion of the same file and python-docx's Document() plus save(), in the same run.
// python-docx is timed inside the interpreter (processor time), LibreOffice by the wall time of
// one conversion. Compare the ratios, not the absolute times.
#include <benchmark/benchmark.h>

#include <unistd.h>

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

namespace {

using namespace ovisto;
using namespace ovisto::document;
namespace fs = std::filesystem;

using bench::kPng;
using bench::slurp;
using bench::source_fodt;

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

void BM_DocxOpenSave(benchmark::State& state) {
    if (bench::report_docx().empty()) {
        state.SkipWithError("LibreOffice could not make the document");
        return;
    }
    const bool edit = state.range(0) != 0;
    const SharedBytes bytes(slurp(bench::report_docx()));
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
BENCHMARK(BM_DocxOpenSave)->ArgName("edited")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// LibreOffice opening the DOCX and writing it as DOCX again: the wall time of one conversion.
void BM_SofficeConvertDocx(benchmark::State& state) {
    if (bench::report_docx().empty()) {
        state.SkipWithError("LibreOffice could not make the document");
        return;
    }
    const fs::path dir = bench::report_docx().parent_path();
    const std::string cmd = "cd '" + dir.string() + "' && timeout 600 soffice -env:UserInstallation=file://" +
                            (dir / "profile").string() +
                            " --headless --norestore --convert-to 'docx:MS Word 2007 XML' --outdir out report.docx"
                            " >/dev/null 2>&1";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("soffice failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_SofficeConvertDocx)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// python-docx's Document() and save(), timed inside the interpreter (processor time).
void BM_PythonDocxOpenSave(benchmark::State& state) {
    if (bench::report_docx().empty()) {
        state.SkipWithError("LibreOffice could not make the document");
        return;
    }
    const bool edit = state.range(0) != 0;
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
    const fs::path py = bench::report_docx().parent_path() / "open_save.py";
    std::ofstream(py) << script;
    const std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + bench::report_docx().string() + "' " + (edit ? "1" : "0");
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
BENCHMARK(BM_PythonDocxOpenSave)->ArgName("edited")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    ovisto::bench::add_machine_context();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
