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

#include "bench/machine_context.hpp"
#include "core/document/formats.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::document;
namespace fs = std::filesystem;

constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

std::string source_fodt(int pages) {
    std::string s =
        R"(<?xml version="1.0" encoding="UTF-8"?><office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" )"
        R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )"
        R"(office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles>)"
        R"(<style:style style:name="PB" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>)"
        R"(<style:style style:name="B" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>)"
        R"(<text:list-style style:name="L1"><text:list-level-style-number text:level="1" style:num-format="1" style:num-suffix="."/></text:list-style>)"
        R"(</office:automatic-styles><office:body><office:text>)";
    const std::string words =
        "Ovisto reads documents of every size, and this sentence stands for the body text of a long report "
        "with <text:span text:style-name=\"B\">bold words</text:span> in it. Ўзбекча матн ва русский текст тоже. ";
    for (int i = 0; i < pages; ++i) {
        s += "<text:h text:style-name=\"PB\" text:outline-level=\"1\">Chapter " + std::to_string(i + 1) + "</text:h>";
        for (int p = 0; p < 4; ++p) {
            s += "<text:p>";
            for (int k = 0; k < 5; ++k) s += words;
            s += "</text:p>";
        }
        s += R"(<text:list text:style-name="L1">)";
        for (int k = 0; k < 5; ++k) s += "<text:list-item><text:p>List item with a few words</text:p></text:list-item>";
        s += R"(</text:list><table:table><table:table-column table:number-columns-repeated="3"/>)";
        for (int r = 0; r < 4; ++r) {
            s += "<table:table-row>";
            for (int c = 0; c < 3; ++c) s += "<table:table-cell><text:p>Cell text</text:p></table:table-cell>";
            s += "</table:table-row>";
        }
        s += std::string(R"(</table:table><text:p><draw:frame text:anchor-type="as-char" svg:width="3cm" svg:height="2cm">)") +
             "<draw:image><office:binary-data>" + kPng + "</office:binary-data></draw:image></draw:frame></text:p>";
    }
    return s + "</office:text></office:body></office:document>";
}

// The converted document, made once per machine and kept in the temporary directory.
const fs::path& fixture() {
    static const fs::path path = [] {
        const fs::path dir = fs::temp_directory_path() / "ovisto-docx-read-bench";
        const fs::path out = dir / "report.docx";
        if (fs::exists(out)) return out;
        fs::create_directories(dir);
        std::ofstream(dir / "report.fodt", std::ios::binary) << source_fodt(300);
        const std::string cmd = "cd '" + dir.string() + "' && timeout 600 soffice -env:UserInstallation=file://" +
                                (dir / "profile").string() +
                                " --headless --norestore --convert-to 'docx:MS Word 2007 XML' report.fodt >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0 || !fs::exists(out)) return fs::path();
        return out;
    }();
    return path;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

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
    if (fixture().empty()) {
        state.SkipWithError("LibreOffice could not make the document");
        return;
    }
    const bool edit = state.range(0) != 0;
    const SharedBytes bytes(slurp(fixture()));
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
    if (fixture().empty()) {
        state.SkipWithError("LibreOffice could not make the document");
        return;
    }
    const fs::path dir = fixture().parent_path();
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
    if (fixture().empty()) {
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
    const fs::path py = fixture().parent_path() / "open_save.py";
    std::ofstream(py) << script;
    const std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + fixture().string() + "' " + (edit ? "1" : "0");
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
