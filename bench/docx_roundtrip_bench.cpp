// DOCX open plus save: the two 300-page documents of the reading benchmark (LibreOffice's DOCX
// of headings, text, lists, tables and images on every page, and python-docx's of headings,
// text, lists and tables) read by docx::read and written back by docx::write, unedited, with
// one word changed in one run and with one changed on every page, against LibreOffice's own DOCX conversion of the same file
// and python-docx's Document() plus save(), in the same run. Ours and python-docx are timed
// alike: warm (ours over many round trips in this process after the first, python-docx on its
// second round trip in one interpreter, the first untimed), by wall time, with the processor
// time beside; the edited peer makes the edit ours makes, found the same cheap way (the style id
// and outline level of each paragraph, the heading styles looked up once), and both count their
// edits. LibreOffice is timed by the wall time of one conversion, a new process. Three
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

// Every page's edit, or the first page's alone.
constexpr std::size_t kEveryPage = 1000000;

// One word changed in the first text run of six bytes or more after each heading, up to
// `most` of them; how many.
std::size_t edit_pages(Document& doc, std::size_t most) {
    std::size_t edited = 0;
    bool after_heading = false;
    for (Block& b : doc.blocks) {
        if (edited == most) break;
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
            ++edited;
            break;
        }
    }
    return edited;
}

void BM_DocxOpenSave(benchmark::State& state, Source source, std::size_t edits) {
    const fs::path& file = source();
    if (file.empty()) {
        state.SkipWithError("LibreOffice or python-docx could not make the document");
        return;
    }
    const SharedBytes bytes(slurp(file));
    std::size_t written = 0, edited = 0;
    for (auto _ : state) {
        auto doc = docx::read(bytes);
        if (!doc) {
            state.SkipWithError(doc.error().display().c_str());
            return;
        }
        if (edits > 0) edited = edit_pages(*doc, edits);
        auto out = docx::write(*doc);
        if (!out) {
            state.SkipWithError(out.error().display().c_str());
            return;
        }
        written = out->size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["written_bytes"] = static_cast<double>(written);
    state.counters["edited"] = static_cast<double>(edited);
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

// python-docx's Document() and save() timed warm inside the interpreter, one timed round trip
// per repetition.
void BM_PythonDocxOpenSave(benchmark::State& state, Source source, std::size_t edits) {
    const fs::path& file = source();
    if (file.empty()) {
        state.SkipWithError("LibreOffice or python-docx could not make the document");
        return;
    }
    const std::string script =
        "import sys, io, time, docx\n"
        "from docx.oxml.ns import qn\n"
        "W_VAL, W_OUTLINE, W_PSTYLE = qn('w:val'), qn('w:outlineLvl'), qn('w:pStyle')\n"
        "def outline(ppr):\n"
        "    lvl = None if ppr is None else ppr.find(W_OUTLINE)\n"
        "    v = '9' if lvl is None else lvl.get(W_VAL, '9')\n"
        "    return v.isdigit() and int(v) < 9\n"
        "def open_save(path, most):\n"
        "    d = docx.Document(path)\n"
        "    edited = 0\n"
        "    if most:\n"
        "        headings = set()\n"
        "        for s in d.styles.element.iterfind(qn('w:style')):\n"
        "            name = s.find(qn('w:name'))\n"
        "            if outline(s.find(qn('w:pPr'))) or (name is not None and\n"
        "                                                 name.get(W_VAL, '').lower().startswith('heading')):\n"
        "                headings.add(s.get(qn('w:styleId')))\n"
        "        after = False\n"
        "        for p in d.paragraphs:\n"
        "            if edited == most: break\n"
        "            ppr = p._p.pPr\n"
        "            ps = None if ppr is None else ppr.find(W_PSTYLE)\n"
        "            if (ps is not None and ps.get(W_VAL) in headings) or outline(ppr):\n"
        "                after = True; continue\n"
        "            if not after: continue\n"
        "            for r in p.runs:\n"
        "                t = r.text\n"
        "                if len(t.encode()) >= 6:\n"
        "                    r.text = 'Edited' + t[6:]; after = False; edited += 1; break\n"
        "    d.save(io.BytesIO())\n"
        "    return edited\n"
        "edit = int(sys.argv[2])\n"
        "open_save(sys.argv[1], edit)\n"
        "t = time.perf_counter(); c = time.process_time()\n"
        "n = open_save(sys.argv[1], edit)\n"
        "print(time.perf_counter() - t, time.process_time() - c, n)\n";
    const fs::path py = file.parent_path() / "open_save.py";
    std::ofstream(py) << script;
    const std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + file.string() + "' " + std::to_string(edits);
    double cpu = 0, edited = 0;
    for (auto _ : state) {
        const std::vector<double> figures = bench::peer_figures(cmd);
        if (figures.size() < 3) {
            state.SkipWithError("python3-docx failed (scripts/deps.sh installs it)");
            return;
        }
        state.SetIterationTime(figures[0]);
        cpu = figures[1];
        edited = figures[2];
    }
    state.counters["cpu_ms"] = cpu * 1e3;
    state.counters["edited"] = edited;
}
#define OVISTO_OPEN_SAVE_AS(file, source, edit, edits)                                                          \
    BENCHMARK_CAPTURE(BM_DocxOpenSave, file##_##edit, source, edits)                                           \
        ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3)  \
        ->ComputeStatistics("min", minimum);                                                                   \
    BENCHMARK_CAPTURE(BM_PythonDocxOpenSave, file##_##edit, source, edits)                                     \
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)                        \
        ->ComputeStatistics("min", minimum)
#define OVISTO_OPEN_SAVE(file, source)                                                                         \
    OVISTO_OPEN_SAVE_AS(file, source, unedited, 0);                                                            \
    OVISTO_OPEN_SAVE_AS(file, source, one_run_edited, 1);                                                      \
    OVISTO_OPEN_SAVE_AS(file, source, edited, kEveryPage);                                                     \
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
    benchmark::AddCustomContext("timing ours", "warm: many round trips in this process after the first; Time is "
                                               "wall, CPU all threads");
    benchmark::AddCustomContext("peer python-docx", ovisto::bench::python_docx_configuration());
    benchmark::AddCustomContext("peer soffice", ovisto::bench::soffice_configuration());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
