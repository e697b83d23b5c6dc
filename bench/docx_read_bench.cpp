// DOCX reading: a 300-page document that LibreOffice writes (headings, text, lists, tables and
// images on every page) read by docx::read, against python-docx's Document() on the same file
// with Debian's interpreter, in the same run. python-docx is timed inside the interpreter, so
// its start and imports do not count; both sides report processor time, which a loaded machine
// disturbs less than wall time. Compare the ratio, not the absolute times.
#include <benchmark/benchmark.h>

#include <unistd.h>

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

void BM_DocxRead(benchmark::State& state) {
    if (fixture().empty()) {
        state.SkipWithError("LibreOffice could not make the document");
        return;
    }
    const SharedBytes bytes(slurp(fixture()));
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
BENCHMARK(BM_DocxRead)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// python-docx's Document() timed inside the interpreter (processor time), one read per iteration.
void BM_PythonDocxRead(benchmark::State& state) {
    if (fixture().empty()) {
        state.SkipWithError("LibreOffice could not make the document");
        return;
    }
    const std::string script =
        "import sys, time, docx\n"
        "t = time.process_time(); d = docx.Document(sys.argv[1]); n = len(d.paragraphs)\n"
        "print(time.process_time() - t)\n";
    const fs::path py = fixture().parent_path() / "read.py";
    std::ofstream(py) << script;
    const std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + fixture().string() + "'";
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(fixture())));
}
BENCHMARK(BM_PythonDocxRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    ovisto::bench::add_machine_context();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
