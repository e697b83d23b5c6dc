// DOCX open plus save: the two 300-page documents of the reading benchmark (LibreOffice's DOCX
// of headings, text, lists, tables and images on every page, and python-docx's of headings,
// text, lists and tables) read by docx::read and written back by docx::write, unedited, with
// one word changed in one run and with one changed on every page.
//  - Against python-docx's Document() plus save() into memory, the edited peer making the edit
//    ours makes, found the same cheap way (the style id and outline level of each paragraph,
//    the heading styles looked up once); both count their edits. Both warm: the peer's
//    interpreter (docx_peer.py serve) stays up, each side makes one untimed round trip, then
//    the two take turns, a run of the same number of round trips a side, by wall time with the
//    processor time beside (ours over all its threads).
//  - Against LibreOffice converting the file to DOCX, both whole processes: this program run
//    once per round trip (`open-save`), soffice with a warmed profile; in turn.
// Min and median of the runs. Run it pinned, e.g. `taskset -c 8,9 docx_roundtrip_bench`: the
// peers inherit the cores. Compare the ratios, not the absolute times.
//   docx_roundtrip_bench [RUNS [CALLS]]           the table (3 runs of 10 round trips a side)
//   docx_roundtrip_bench open-save IN EDITS COUNT COUNT round trips in one process, for timing
//                                                  from outside against docx_peer.py open-save
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/commands.hpp"
#include "bench/long_documents.hpp"
#include "bench/machine_context.hpp"
#include "bench/peer_turns.hpp"
#include "core/document/formats.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::document;
namespace fs = std::filesystem;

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

// `calls` round trips; the edits of the last, or none when one failed.
std::optional<std::size_t> open_save(const SharedBytes& bytes, std::size_t edits, int calls) {
    std::size_t edited = 0;
    for (int i = 0; i < calls; ++i) {
        auto doc = docx::read(bytes);
        if (!doc) return std::nullopt;
        edited = edits > 0 ? edit_pages(*doc, edits) : 0;
        auto out = docx::write(*doc);
        if (!out) return std::nullopt;
    }
    return edited;
}

std::vector<std::string> soffice(const fs::path& file) {
    const fs::path dir = file.parent_path();
    return {"/usr/bin/soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
            "--norestore", "--convert-to", "docx:MS Word 2007 XML", "--outdir", (dir / "out").string(), file.string()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "open-save") {
        const SharedBytes bytes(bench::slurp(argv[2]));
        const auto done = open_save(bytes, std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]));
        if (!done) std::fprintf(stderr, "the round trip failed\n");
        return done ? 0 : 1;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    std::printf("nproc %u, simd %s, cores %s (the peers run on the same cores); ours reads on 2 threads (the main "
                "part parsed on a second; the styles and numbering, and a long body's pieces at the end, on short-lived "
                "helpers), saves on 1 plus a deflating thread for the main part, one per further part of 64 KB or "
                "more, and a helper that checks half of a long body's pieces before the body is written\n"
                "python-docx: %s\n"
                "  both warm, in turn: one untimed round trip a side, then %d runs of %d round trips a side, ours "
                "first; a round trip's wall time (ours steady_clock, the peer time.perf_counter), the processor "
                "time beside (ours all threads, the peer time.process_time)\n"
                "LibreOffice: %s\n"
                "  both whole processes, in turn: this program's open-save of one round trip, soffice --convert-to "
                "docx with a warmed profile; one untimed run a side, then 3\n",
                std::thread::hardware_concurrency(), bench::simd_flags().c_str(), bench::cores_listed().c_str(),
                bench::python_docx_configuration().c_str(), runs, calls, bench::soffice_configuration().c_str());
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
        struct Case {
            const char* name;
            std::size_t edits;
        };
        for (const Case& c : {Case{"unedited", 0}, Case{"one run edited", 1}, Case{"every page edited", kEveryPage}}) {
            bool failed = false;
            const auto figures = bench::in_turns(
                peer,
                [&](int n) {
                    const auto edited = open_save(bytes, c.edits, n);
                    failed = failed || !edited;
                    return static_cast<double>(edited.value_or(0));
                },
                [&](int n) { return "open-save " + path.string() + " " + std::to_string(c.edits) + " " + std::to_string(n); },
                runs, calls);
            if (!figures.ok || failed) {
                std::fprintf(stderr, "%s, %s: %s failed (scripts/deps.sh installs python3-docx)\n", file.name, c.name,
                             failed ? "our round trip" : "python-docx");
                status = 1;
                continue;
            }
            const std::string row = std::string(file.name) + ", " + c.name;
            bench::print_turns(row.c_str(), figures, "edits");
        }
        const auto whole = bench::in_turn(
            {bench::this_program(), "open-save", path.string(), "0", "1"}, soffice(path));
        if (whole.ours.empty()) {
            std::fprintf(stderr, "%s: a whole run failed\n", file.name);
            status = 1;
            continue;
        }
        const auto a = bench::spread(whole.ours), b = bench::spread(whole.theirs);
        std::printf("%-36s ours open-save min %7.1f ms median %7.1f ms; soffice min %7.1f ms median %7.1f ms; "
                    "%.1fx by min, %.1fx by median, %.1fx by the median of the pairs\n",
                    (std::string(file.name) + ", whole processes").c_str(), a.min * 1e3, a.median * 1e3, b.min * 1e3,
                    b.median * 1e3, b.min / a.min, b.median / a.median, bench::paired_ratio(whole.ours, whole.theirs));
    }
    return status;
}
