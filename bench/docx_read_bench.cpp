// DOCX reading: two 300-page documents, one that LibreOffice writes (headings, text, lists,
// tables and images on every page) and one that python-docx writes from its template, read by
// docx::read, against python-docx's Document() on the same file with Debian's interpreter.
// Both timed the same way, as whole processes in turn: a read's time is a process of CALLS + 1
// reads less a process of one, over CALLS (this program's `read`, docx_peer.py's `read`), by
// wall time with the processor time of the processes beside (ours over all its threads, as a
// large main part is parsed on a second thread). Min and median of the rounds. Run it pinned,
// e.g. `taskset -c 8,9 docx_read_bench`: the peer inherits the cores. Compare the ratio, not
// the absolute times.
//   docx_read_bench [RUNS [CALLS]]   the table (7 rounds, 10 reads)
//   docx_read_bench read IN COUNT    COUNT reads in one process; prints the last one's blocks
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/commands.hpp"
#include "bench/long_documents.hpp"
#include "bench/machine_context.hpp"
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
        else std::printf("%zu\n", *done);
        return done ? 0 : 1;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const ovisto::bench::LoadWatch load;  // printed before the table and after it
    std::printf("nproc %u, simd %s, cores %s (the peer runs on the same cores); ours reads on 2 threads (a main "
                "part from 256 KB on is parsed on a second thread while the body is read)\n"
                "python-docx: %s\n"
                "  both whole processes, in turn: a read = (a process of %d reads - a process of 1) / %d, ours "
                "`docx_read_bench read`, the peer `python3 docx_peer.py read`; one untimed process a side, then %d "
                "rounds, ours first; wall time from start to end, the processes' processor time beside (all "
                "threads); counted: our blocks / its paragraphs\n",
                std::thread::hardware_concurrency(), bench::simd_flags().c_str(), bench::cores_listed().c_str(),
                bench::python_docx_configuration().c_str(), calls + 1, calls, runs);
    int status = 0;
    for (const bench::NamedDocx& file : bench::kDocxFiles) {
        const fs::path& path = file.source();
        if (path.empty()) {
            std::fprintf(stderr, "%s: LibreOffice or python-docx could not make the document\n", file.name);
            status = 1;
            continue;
        }
        const auto figures = bench::per_call_in_turn(
            [&](int n) { return std::vector<std::string>{bench::this_program(), "read", path.string(), std::to_string(n)}; },
            [&](int n) {
                return std::vector<std::string>{"/usr/bin/python3", OVISTO_DOCX_PEER, "read", path.string(),
                                                std::to_string(n)};
            },
            calls, runs);
        if (!figures.ok) {
            std::fprintf(stderr, "%s: a read failed (scripts/deps.sh installs python3-docx)\n", file.name);
            status = 1;
            continue;
        }
        bench::print_per_call(file.name, "python-docx", figures, "counted");
    }
    return status;
}
