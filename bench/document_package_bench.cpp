// XML parts and packages: parsing and writing a large WordprocessingML part against
// libxml2's xmllint on the same bytes, and patching one part of a package with a large
// media entry (copied raw, never recompressed) against zip re-deflating the same files; a
// large part deflated while it is written against deflating it at finish, and large parts
// deflated in parallel against one after the other.
// Compare the ratios, not the absolute times: machines differ.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "bench/machine_context.hpp"
#include "core/document/package/package.hpp"
#include "core/document/package/xml.hpp"
#include "core/base/zip.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::document;

// About 4 MB: paragraphs of runs with properties, as word processors write them.
const std::string& big_part() {
    static const std::string part = [] {
        std::string s(xml::kDeclaration);
        s +=
            "\n<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
        for (int i = 0; i < 12000; ++i) {
            s += "<w:p w:rsidR=\"00A1B2C3\"><w:pPr><w:pStyle w:val=\"Normal\"/><w:spacing "
                 "w:after=\"120\"/></w:pPr>";
            s += "<w:r><w:rPr><w:b/><w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">Paragraph ";
            s += std::to_string(i);
            s += " &amp; its text </w:t></w:r><w:r><w:t>Ўзбекча матн, русский текст and English "
                 "words.</w:t></w:r></w:p>";
        }
        s += "</w:body></w:document>";
        return s;
    }();
    return part;
}

std::filesystem::path bench_dir() {
    static const std::filesystem::path dir = [] {
        auto d =
            std::filesystem::temp_directory_path() / ("ovisto-package-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

void write(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Runs a shell command and reports its wall time as the iteration's time.
void timed_command(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

void BM_XmlParse(benchmark::State& state) {
    const std::string& part = big_part();
    for (auto _ : state) {
        auto tree = xml::parse(part);
        if (!tree) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * part.size()));
}
BENCHMARK(BM_XmlParse)->Unit(benchmark::kMillisecond);

void BM_XmlParsePeerXmllint(benchmark::State& state) {
    auto file = bench_dir() / "part.xml";
    write(file, big_part());
    timed_command(state, "xmllint --noout " + file.string());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_part().size()));
}
BENCHMARK(BM_XmlParsePeerXmllint)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_XmlSerialize(benchmark::State& state) {
    auto tree = xml::parse(big_part());
    for (auto _ : state) benchmark::DoNotOptimize(xml::serialize(*tree));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_part().size()));
}
BENCHMARK(BM_XmlSerialize)->Unit(benchmark::kMillisecond);

// A package with a 32 MB incompressible media entry, the big part and a few small ones.
const std::string& big_package() {
    static const std::string bytes = [] {
        std::mt19937_64 rng(42);
        std::string media(32u << 20, '\0');
        for (auto& c : media) c = static_cast<char>(rng());
        std::vector<std::pair<std::string, std::string>> parts = {{"[Content_Types].xml", "<Types/>"},
                                                                  {"word/document.xml", big_part()},
                                                                  {"word/media/video.bin", media}};
        for (int i = 0; i < 20; ++i)
            parts.emplace_back("word/part" + std::to_string(i) + ".xml", big_part().substr(0, 50000));
        for (const auto& [name, data] : parts) write(bench_dir() / "tree" / name, data);
        return *zip::build(parts);
    }();
    return bytes;
}

void BM_PackagePatchOnePart(benchmark::State& state) {
    const std::string& source = big_package();
    for (auto _ : state) {
        auto p = package::Package::open(source);
        p->put("word/document.xml", big_part());
        benchmark::DoNotOptimize(std::move(*p).finish());
    }
}
BENCHMARK(BM_PackagePatchOnePart)->Unit(benchmark::kMillisecond);

void BM_PackagePeerZipRecompress(benchmark::State& state) {
    big_package();
    auto out = bench_dir() / "peer.zip";
    timed_command(state, "cd " + (bench_dir() / "tree").string() + " && rm -f " + out.string() +
                             " && zip -q -r " + out.string() + " .");
}
BENCHMARK(BM_PackagePeerZipRecompress)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- a large part deflated while it is written, and large parts deflated in parallel

// The big part written paragraph by paragraph from its tree, as the DOCX writer writes its
// body, handed to `take` every 256 KB (and once at the end).
template <class Take>
void make_part(Take&& take) {
    static const xml::Element tree = *xml::parse(big_part());
    std::string buffer;
    buffer.reserve(256 * 1024 + 4096);
    buffer += xml::kDeclaration;
    buffer += "\n<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    for (const xml::Element& paragraph : tree.child("body")->elements()) {
        paragraph.write(buffer);
        if (buffer.size() >= 256 * 1024) buffer = take(std::move(buffer));
    }
    buffer += "</w:body></w:document>";
    take(std::move(buffer));
}

const std::string& small_package() {
    static const std::string bytes =
        *zip::build({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w:document/>"}});
    return bytes;
}

// Arg 0: the part made whole, put, and deflated at finish; 1: streamed as it is made. The cpu
// column is the calling thread's own time: streamed, the deflating leaves it, and the real time
// is the longer of making the part and deflating it, where it was their sum.
void BM_PackageFinishLargePart(benchmark::State& state) {
    const bool streamed = state.range(0) == 1;
    for (auto _ : state) {
        auto p = package::Package::open(small_package());
        if (streamed) {
            auto stream = p->stream_part("word/document.xml");
            make_part([&](std::string piece) { return stream.append(std::move(piece)); });
            if (!p->put(std::move(stream))) state.SkipWithError("deflating failed");
        } else {
            std::string whole;
            make_part([&](std::string piece) {
                whole += piece;
                piece.clear();
                return piece;
            });
            p->put("word/document.xml", std::move(whole));
        }
        benchmark::DoNotOptimize(std::move(*p).finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_part().size()));
}
BENCHMARK(BM_PackageFinishLargePart)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four large parts put whole; Arg 0: deflated one after the other at finish, 1: in parallel.
void BM_PackageFinishFourParts(benchmark::State& state) {
    const auto deflation = state.range(0) == 1 ? zip::Deflation::parallel : zip::Deflation::serial;
    for (auto _ : state) {
        auto p = package::Package::open(small_package());
        for (int i = 0; i < 4; ++i) p->put("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", big_part());
        benchmark::DoNotOptimize(std::move(*p).finish({}, deflation));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 4 * big_part().size()));
}
BENCHMARK(BM_PackageFinishFourParts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ovisto::bench::add_machine_context();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(bench_dir(), ec);
    return 0;
}
