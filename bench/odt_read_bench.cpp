// Reading a long OpenDocument text: a generated word-processing file of about 300 pages (headings,
// formatted paragraphs, lists, tables, footnotes) that LibreOffice converts to ODT once, read by
// odt::read against LibreOffice's own text export of the same ODT and python3-odf's `load` in the
// same run, printed both ways:
//  - ours in process and python3-odf inside its interpreter in processor time, LibreOffice's
//    command in wall time (the Google Benchmark rows and the line after them);
//  - all three as whole processes by wall time, in turn (ours, a peer, ours, ...) after one
//    untimed run each, min and median and the median of the pairs: this program's `read ODT`
//    (the file read and odt::read), `soffice --convert-to txt`, and python3-odf's `load` in a
//    script of its own.
// Compare the ratios, not the absolute times: machines differ.
//   odt_read_bench            (needs soffice; python3-odf from scripts/bench-deps.sh)
//   odt_read_bench read ODT   one read in a process of its own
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
#include <string_view>
#include <vector>

#include "bench/commands.hpp"
#include "bench/long_documents.hpp"
#include "bench/machine_context.hpp"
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
        auto d = fs::temp_directory_path() / ("ovisto-odt-bench-" + std::to_string(::getpid()));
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


double ours_seconds = 0, soffice_seconds = 0, odf_seconds = 0;


void BM_OdtRead(benchmark::State& state) {
    const SharedBytes bytes(odt_bytes());
    if (bytes.empty()) {
        state.SkipWithError("LibreOffice made no ODT");
        return;
    }
    std::size_t blocks = 0;
    const double start = cpu_seconds();
    std::int64_t n = 0;
    for (auto _ : state) {
        auto doc = odt::read(bytes);
        if (!doc) {
            state.SkipWithError(doc.error().display().c_str());
            return;
        }
        blocks = doc->blocks.size();
        benchmark::DoNotOptimize(doc);
        ++n;
    }
    ours_seconds = (cpu_seconds() - start) / static_cast<double>(n);
    state.SetBytesProcessed(n * static_cast<std::int64_t>(bytes.size()));
    state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_OdtRead)->Unit(benchmark::kMillisecond);

// The whole command in wall time: LibreOffice's start-up is part of what a user waits for.
void BM_SofficeToText(benchmark::State& state) {
    if (odt_bytes().empty()) {
        state.SkipWithError("LibreOffice made no ODT");
        return;
    }
    const std::string out = (work_dir() / "txt").string();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int rc = sh("soffice " + profile() + " --headless --norestore --convert-to txt:Text --outdir " + out + " " +
                    (work_dir() / "long.odt").string() + " >/dev/null 2>&1");
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (rc != 0) state.SkipWithError("soffice failed");
        state.SetIterationTime(s);
        soffice_seconds = s;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(odt_bytes().size()));
}
BENCHMARK(BM_SofficeToText)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// python3-odf's `load`, its processor time taken inside the interpreter (start-up left out).
void BM_PythonOdfLoad(benchmark::State& state) {
    if (odt_bytes().empty()) {
        state.SkipWithError("LibreOffice made no ODT");
        return;
    }
    const fs::path script = work_dir() / "load.py";
    std::ofstream(script) << "import sys, time\nfrom odf.opendocument import load\nt = time.process_time()\n"
                             "load(sys.argv[1])\nprint(time.process_time() - t)\n";
    for (auto _ : state) {
        const std::string command = "/usr/bin/python3 " + script.string() + " " + (work_dir() / "long.odt").string() + " 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        double s = -1;
        if (pipe) {
            if (std::fscanf(pipe, "%lf", &s) != 1) s = -1;
            ::pclose(pipe);
        }
        if (s < 0) {
            state.SkipWithError("python3-odf is not installed (scripts/bench-deps.sh)");
            return;
        }
        state.SetIterationTime(s);
        odf_seconds = s;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(odt_bytes().size()));
}
BENCHMARK(BM_PythonOdfLoad)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "read") {
        std::ifstream in(argv[2], std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        auto doc = odt::read(SharedBytes(all.str()));
        if (!doc) std::fprintf(stderr, "%s\n", doc.error().display().c_str());
        return doc ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    ovisto::bench::add_machine_context();
    benchmark::AddCustomContext("odt bytes", std::to_string(odt_bytes().size()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ours_seconds > 0) {
        const double mb = static_cast<double>(odt_bytes().size()) / 1e6;
        std::size_t xml_bytes = 0;
        if (auto pkg = package::Package::open(odt_bytes())) {
            for (const char* part : {"content.xml", "styles.xml"}) {
                if (auto b = pkg->read(part); b && *b) xml_bytes += (*b)->size();
            }
        }
        std::printf("odt::read %.1f MB/s of package, %.1f MB/s of its XML parts", mb / ours_seconds,
                    static_cast<double>(xml_bytes) / 1e6 / ours_seconds);
        if (soffice_seconds > 0) std::printf("; %.1fx LibreOffice's text export (target 20x)", soffice_seconds / ours_seconds);
        if (odf_seconds > 0) std::printf("; %.1fx python3-odf load (target 10x)", odf_seconds / ours_seconds);
        std::printf("\n");
    }
    if (!odt_bytes().empty()) {
        const ovisto::bench::LoadWatch load;
        const std::string odt = (work_dir() / "long.odt").string();
        const std::vector<std::string> ours = {ovisto::bench::this_program(), "read", odt};
        const auto office = ovisto::bench::in_turn(
            ours, {"/usr/bin/soffice", profile(), "--headless", "--norestore", "--convert-to", "txt:Text", "--outdir",
                   (work_dir() / "txt").string(), odt});
        const fs::path script = work_dir() / "load_whole.py";
        std::ofstream(script) << "import sys\nfrom odf.opendocument import load\nload(sys.argv[1])\n";
        const auto odf = ovisto::bench::in_turn(ours, {"/usr/bin/python3", script.string(), odt});
        if (!office.ours.empty())
            ovisto::bench::print_in_turn("whole processes: soffice --convert-to txt", "soffice", office);
        if (!odf.ours.empty()) ovisto::bench::print_in_turn("whole processes: python3-odf load", "python3-odf", odf);
    }
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}
