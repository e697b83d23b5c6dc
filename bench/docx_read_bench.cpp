// DOCX reading: two 300-page documents, one that LibreOffice writes (headings, text, lists,
// tables and images on every page) and one that python-docx writes from its template, read by
// docx::read, against python-docx's Document() on the same file with Debian's interpreter.
// Both warm: the peer's interpreter (docx_peer.py serve) stays up, each side makes one untimed
// read, then the two take turns, a run of the same number of reads a side, by wall time with
// the processor time beside (ours over all its threads, as a large main part is parsed on a
// second thread). Min and median of the runs. Run it pinned, e.g. `taskset -c 8,9
// docx_read_bench`: the interpreter inherits the cores. Compare the ratio, not the absolute
// times.
//   docx_read_bench [RUNS [CALLS]]   the table (3 runs of 10 reads a side)
//   docx_read_bench read IN COUNT    COUNT reads in one process, for timing from outside
//                                    against docx_peer.py read
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "bench/commands.hpp"
#include "bench/long_documents.hpp"
#include "bench/machine_context.hpp"
#include "bench/peer_turns.hpp"
#include "core/document/formats.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::document;
namespace fs = std::filesystem;

// `calls` reads; the blocks of the last, or none when one failed.
std::optional<std::size_t> read(const SharedBytes& bytes, int calls) {
    std::size_t blocks = 0;
    for (int i = 0; i < calls; ++i) {
        auto doc = docx::read(bytes);
        if (!doc) return std::nullopt;
        blocks = doc->blocks.size();
    }
    return blocks;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "read") {
        const SharedBytes bytes(bench::slurp(argv[2]));
        const auto done = read(bytes, std::atoi(argv[3]));
        if (!done) std::fprintf(stderr, "the read failed\n");
        return done ? 0 : 1;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    std::printf("nproc %u, simd %s, cores %s (the peer runs on the same cores); ours reads on 2 threads (a main "
                "part from 256 KB on is parsed on a second thread while the body is read)\n"
                "python-docx: %s\n"
                "  both warm, in turn: one untimed read a side, then %d runs of %d reads a side, ours first; a "
                "read's wall time (ours steady_clock, the peer time.perf_counter), the processor time beside (ours "
                "all threads, the peer time.process_time); counted: our blocks / its paragraphs\n",
                std::thread::hardware_concurrency(), bench::simd_flags().c_str(), bench::cores_listed().c_str(),
                bench::python_docx_configuration().c_str(), runs, calls);
    int status = 0;
    bench::Peer peer({"/usr/bin/python3", OVISTO_DOCX_PEER, "serve"});
    for (const bench::NamedDocx& file : bench::kDocxFiles) {
        const fs::path& path = file.source();
        if (path.empty()) {
            std::fprintf(stderr, "%s: LibreOffice or python-docx could not make the document\n", file.name);
            status = 1;
            continue;
        }
        const SharedBytes bytes(bench::slurp(path));
        bool failed = false;
        const auto figures = bench::in_turns(
            peer,
            [&](int n) {
                const auto blocks = read(bytes, n);
                failed = failed || !blocks;
                return static_cast<double>(blocks.value_or(0));
            },
            [&](int n) { return "read " + path.string() + " " + std::to_string(n); }, runs, calls);
        if (!figures.ok || failed) {
            std::fprintf(stderr, "%s: %s failed (scripts/deps.sh installs python3-docx)\n", file.name,
                         failed ? "our read" : "python-docx");
            status = 1;
            continue;
        }
        bench::print_turns(file.name, figures, "counted");
    }
    return status;
}
