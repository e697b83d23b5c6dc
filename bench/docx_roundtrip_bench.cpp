// DOCX open plus save: the two 300-page documents of the reading benchmark (LibreOffice's DOCX
// of headings, text, lists, tables and images on every page, and python-docx's of headings,
// text, lists and tables) read by docx::read and written back by docx::write, unedited, with
// one word changed in one run and with one changed on every page.
//  - Against python-docx's Document() plus save() into memory, the edited peer making the edit
//    ours makes, found the same cheap way (the style id and outline level of each paragraph,
//    the heading styles looked up once); both print their edits. Both whole processes in turn:
//    a round trip's time is a process of CALLS + 1 round trips less a process of one, over
//    CALLS (this program's `open-save`, docx_peer.py's `open-save`), by wall time with the
//    processor time of the processes beside (ours over all its threads).
//  - Against LibreOffice converting the file to DOCX, both whole processes: this program run
//    once per round trip (`open-save`), soffice with a warmed profile; in turn.
//  - Against python-docx again as whole processes of one round trip each, in turn: what a
//    single command costs, Python's start and import in it (bench/outside_pairs.sh times the
//    warm rows and these from outside).
// Min and median of the rounds. Run it pinned, e.g. `taskset -c 8,9 docx_roundtrip_bench`: the
// peers inherit the cores. Compare the ratios, not the absolute times.
//   docx_roundtrip_bench [RUNS [CALLS]]           the table (7 rounds, 10 round trips)
//   docx_roundtrip_bench open-save IN EDITS COUNT COUNT round trips in one process; prints the
//                                                  last one's edits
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

// A row of whole processes of one round trip a side: each side's min and median, and the peer's
// time over ours by min, by median and by the median of the pairs.
void print_whole(const char* file, const char* how, const char* peer, const bench::InTurn& f) {
    const auto a = bench::spread(f.ours), b = bench::spread(f.theirs);
    std::printf("%-36s ours open-save min %7.1f ms median %7.1f ms; %s min %7.1f ms median %7.1f ms; "
                "%.2fx by min, %.2fx by median, %.2fx by the median of the pairs\n",
                (std::string(file) + ", " + how).c_str(), a.min * 1e3, a.median * 1e3, peer, b.min * 1e3,
                b.median * 1e3, b.min / a.min, b.median / a.median, bench::paired_ratio(f.ours, f.theirs));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "open-save") {
        const SharedBytes bytes(bench::slurp(argv[2]));
        const auto done = open_save(bytes, std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]));
        if (!done) std::fprintf(stderr, "the round trip failed\n");
        else std::printf("%zu\n", *done);
        return done ? 0 : 1;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const ovisto::bench::LoadWatch load;  // printed before the table and after it
    std::printf("nproc %u, simd %s, cores %s (the peers run on the same cores); ours reads on 2 threads (the main "
                "part parsed on a second; the styles and numbering, and a long body's pieces at the end, on short-lived "
                "helpers), saves on 1 (the main part copied as stored while it is as read, else deflated on a thread "
                "of its own as it is made), one per further part of 64 KB or "
                "more, and a helper that checks half of a long body's pieces before the body is written\n"
                "python-docx: %s\n"
                "  both whole processes, in turn: a round trip = (a process of %d round trips - a process of 1) / %d, "
                "ours `docx_roundtrip_bench open-save`, the peer `python3 docx_peer.py open-save`; one untimed "
                "process a side, then %d rounds, ours first; wall time from start to end, the processes' processor "
                "time beside (all threads)\n"
                "LibreOffice: %s\n"
                "  both whole processes, in turn: this program's open-save of one round trip, soffice --convert-to "
                "docx with a warmed profile; one untimed run a side, then 3\n",
                std::thread::hardware_concurrency(), bench::simd_flags().c_str(), bench::cores_listed().c_str(),
                bench::python_docx_configuration().c_str(), calls + 1, calls, runs, bench::soffice_configuration().c_str());
    int status = 0;
    for (const bench::NamedDocx& file : bench::kDocxFiles) {
        const fs::path& path = file.source();
        if (path.empty()) {
            std::fprintf(stderr, "%s: LibreOffice or python-docx could not make the document\n", file.name);
            status = 1;
            continue;
        }
        struct Case {
            const char* name;
            std::size_t edits;
        };
        for (const Case& c : {Case{"unedited", 0}, Case{"one run edited", 1}, Case{"every page edited", kEveryPage}}) {
            const std::string edits = std::to_string(c.edits);
            const auto figures = bench::per_call_in_turn(
                [&](int n) {
                    return std::vector<std::string>{bench::this_program(), "open-save", path.string(), edits,
                                                    std::to_string(n)};
                },
                [&](int n) {
                    return std::vector<std::string>{"/usr/bin/python3", OVISTO_DOCX_PEER, "open-save", path.string(),
                                                    edits, std::to_string(n)};
                },
                calls, runs);
            if (!figures.ok) {
                std::fprintf(stderr, "%s, %s: a round trip failed (scripts/deps.sh installs python3-docx)\n",
                             file.name, c.name);
                status = 1;
                continue;
            }
            const std::string row = std::string(file.name) + ", " + c.name;
            bench::print_per_call(row.c_str(), "python-docx", figures, "edits");
        }
        // What one command costs a user, start to end: the peer's interpreter start and
        // python-docx's import are in it, our loader in ours. The warm rows above leave both
        // out; outside_pairs.sh times both ways from outside.
        const auto single = bench::in_turn({bench::this_program(), "open-save", path.string(), "0", "1"},
                                           {"/usr/bin/python3", OVISTO_DOCX_PEER, "open-save", path.string(), "0", "1"},
                                           runs);
        if (single.ours.empty()) {
            std::fprintf(stderr, "%s: a whole run failed\n", file.name);
            status = 1;
            continue;
        }
        print_whole(file.name, "one round trip a process", "python-docx", single);
        const auto whole = bench::in_turn(
            {bench::this_program(), "open-save", path.string(), "0", "1"}, soffice(path));
        if (whole.ours.empty()) {
            std::fprintf(stderr, "%s: a whole run failed\n", file.name);
            status = 1;
            continue;
        }
        print_whole(file.name, "whole processes", "soffice", whole);
    }
    return status;
}
