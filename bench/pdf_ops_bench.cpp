// The page tools against qpdf's own command line, both sides whole processes: this program
// re-run with one tool's arguments (linked as the shipped program is) against qpdf, in turn,
// on the cores this process may use. Merging 20 LibreOffice PDFs against
// `qpdf --empty --pages … --`, compressing a 200-page LibreOffice PDF against
// `qpdf --object-streams=generate --recompress-flate`, and turning every page of real manuals
// by 90° against `qpdf IN --rotate=+90 OUT`: valgrind's (Apache FOP, cross-reference table)
// and libtasn1's (pdfTeX, cross-reference streams), skipped with a note when not installed.
// A timed command (not Google Benchmark): one untimed run a side, then three, min and median.
// Target: ≤ 1.2× qpdf's time for each.
//   taskset -c 6,7 pdf_ops_bench
//   pdf_ops_bench merge OUT IN... | compress IN OUT | rotate IN OUT PAGES     (one tool, once)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/commands.hpp"
#include "core/pdf/ops.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;

namespace {

using ovisto::bench::in_turn;
using ovisto::bench::output_of;
using ovisto::bench::run;

// One tool run as a process of its own: the work a user's command would do.
int run_tool(std::string_view tool, const std::vector<std::string>& args) {
    ovisto::Status done;
    if (tool == "merge" && args.size() >= 2) {
        const std::vector<fs::path> inputs(args.begin() + 1, args.end());
        done = ovisto::ops::merge(inputs, args[0], ovisto::JobContext::silent());
    } else if (tool == "compress" && args.size() == 2) {
        auto saved = ovisto::ops::compress(args[0], args[1], ovisto::JobContext::silent());
        if (!saved) done = ovisto::Unexpected(saved.error());
    } else if (tool == "rotate" && args.size() == 3) {
        // The page count comes with the list, as the viewer knows it before it asks.
        std::vector<std::size_t> all(std::strtoul(args[2].c_str(), nullptr, 10));
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        done = ovisto::ops::rotate(args[0], all, 90, args[1]);
    } else {
        std::fprintf(stderr, "usage: pdf_ops_bench [merge OUT IN... | compress IN OUT | rotate IN OUT PAGES]\n");
        return 2;
    }
    if (!done) std::fprintf(stderr, "%s: %s\n", std::string(tool).c_str(), done.error().display().c_str());
    return done ? 0 : 1;
}

struct Row {
    std::string name;
    ovisto::bench::InTurn runs;
};

void print(const Row& row) {
    if (row.runs.ours.empty()) {
        std::printf("%-34s failed\n", row.name.c_str());
        return;
    }
    const auto ours = ovisto::bench::spread(row.runs.ours), qpdf = ovisto::bench::spread(row.runs.theirs);
    std::printf("%-34s ours min %.3f s median %.3f s; qpdf min %.3f s median %.3f s; ratio %.2f by min, %.2f by median "
                "(target <= 1.2)\n",
                row.name.c_str(), ours.min, ours.median, qpdf.min, qpdf.median, ours.min / qpdf.min,
                ours.median / qpdf.median);
}

// What a user would check of a turned file: qpdf finds nothing wrong, the text is what
// pdftotext reads from qpdf's turned file.
std::string verdict(const fs::path& turned, const fs::path& qpdf_turned) {
    const bool checked = run({"/usr/bin/qpdf", "--check", turned.string()});
    const std::string theirs = output_of({"/usr/bin/pdftotext", qpdf_turned.string(), "-"});
    const bool same = !theirs.empty() && theirs == output_of({"/usr/bin/pdftotext", turned.string(), "-"});
    return std::string(checked ? "qpdf --check passes" : "qpdf --check FAILS") +
           (same ? ", pdftotext gives the text of qpdf's output" : ", pdftotext's text DIFFERS from qpdf's output");
}

std::string chapter_html(int pages, int seed) {
    std::string html = "<html><head><meta charset=\"utf-8\"></head><body>";
    for (int page = 0; page < pages; ++page) {
        html += std::string("<h1") + (page ? " style=\"page-break-before:always\"" : "") + ">Chapter " +
                std::to_string(seed) + "." + std::to_string(page + 1) + "</h1>";
        for (int p = 0; p < 6; ++p)
            html += "<p>The quick brown fox jumps over the lazy dog. Съешь же ещё этих мягких французских булок. "
                    "Oʻzbekiston Respublikasi poytaxti Toshkent shahri. Numbers 12345 and dates 2025-01-15.</p>";
    }
    return html + "</body></html>";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return run_tool(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    const std::string self = ovisto::bench::this_program();
    const fs::path dir = fs::temp_directory_path() / ("ovisto-pdf-ops-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string version = output_of({"/usr/bin/qpdf", "--version"});
    const ovisto::bench::LoadWatch load;  // printed before the table and after it
    std::printf("both sides whole processes, in turn, on cores %s: ours is this program run with one tool's "
                "arguments (linked as the shipped program is), against %s\n",
                ovisto::bench::cores_listed().c_str(), version.substr(0, version.find('\n')).c_str());
    std::vector<std::string> convert = {"/usr/bin/soffice", "-env:UserInstallation=file://" + (dir / "profile").string(),
                                        "--headless", "--infilter=HTML (StarWriter)", "--convert-to",
                                        "pdf:writer_pdf_Export", "--outdir", dir.string()};
    std::vector<std::string> parts;
    for (int i = 0; i < 20; ++i) {
        const fs::path html = dir / ("part" + std::to_string(i) + ".html");
        std::ofstream(html) << chapter_html(5, i);
        convert.push_back(html.string());
        parts.push_back((dir / ("part" + std::to_string(i) + ".pdf")).string());
    }
    std::ofstream(dir / "book.html") << chapter_html(200, 0);
    convert.push_back((dir / "book.html").string());
    if (!run(convert)) return 1;
    const fs::path book = dir / "book.pdf";

    std::vector<std::string> ours_merge = {self, "merge", (dir / "ours_merged.pdf").string()};
    ours_merge.insert(ours_merge.end(), parts.begin(), parts.end());
    std::vector<std::string> qpdf_merge = {"/usr/bin/qpdf", "--empty", "--pages"};
    qpdf_merge.insert(qpdf_merge.end(), parts.begin(), parts.end());
    qpdf_merge.push_back("--");
    qpdf_merge.push_back((dir / "qpdf_merged.pdf").string());
    print(Row{"merge 20 PDFs (LibreOffice):", in_turn(ours_merge, qpdf_merge)});

    print(Row{"compress 200 pages (LibreOffice):",
              in_turn({self, "compress", book.string(), (dir / "ours_small.pdf").string()},
                      {"/usr/bin/qpdf", "--object-streams=generate", "--recompress-flate", book.string(),
                       (dir / "qpdf_small.pdf").string()})});
    std::printf("  sizes: book %ju, ours %ju, qpdf %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(book)),
                static_cast<std::uintmax_t>(fs::file_size(dir / "ours_small.pdf")),
                static_cast<std::uintmax_t>(fs::file_size(dir / "qpdf_small.pdf")));

    // Real manuals from Debian's packages (valgrind; libtasn1-doc), as their users have them.
    struct Manual {
        const char* name;
        fs::path installed;
    };
    const Manual manuals[] = {
        {"valgrind", "/usr/share/doc/valgrind/valgrind_manual.pdf.gz"},
        {"libtasn1", "/usr/share/doc/libtasn1-doc/libtasn1.pdf"},
    };
    for (const Manual& m : manuals) {
        if (!fs::exists(m.installed)) {
            std::printf("rotate %s: %s is not installed (its Debian package), skipped\n", m.name, m.installed.c_str());
            continue;
        }
        const fs::path pdf = dir / (std::string(m.name) + ".pdf");
        if (m.installed.extension() == ".gz") {
            if (!run({"/bin/sh", "-c", "gzip -dc \"$1\" > \"$2\"", "sh", m.installed.string(), pdf.string()})) continue;
        } else {
            fs::copy_file(m.installed, pdf);
        }
        const std::string info = output_of({"/usr/bin/pdfinfo", pdf.string()});
        const auto at = info.find("Pages:");
        const std::string pages = at == std::string::npos ? "0" : std::to_string(std::atoi(info.c_str() + at + 6));
        const fs::path ours_out = dir / (std::string(m.name) + "_ours.pdf");
        const fs::path qpdf_out = dir / (std::string(m.name) + "_qpdf.pdf");
        const std::string name = "rotate " + std::string(m.name) + " (" + pages + " pages):";
        print(Row{name, in_turn({self, "rotate", pdf.string(), ours_out.string(), pages},
                                {"/usr/bin/qpdf", pdf.string(), "--rotate=+90", qpdf_out.string()})});
        std::printf("  ours: %s; sizes: input %ju, ours %ju, qpdf %ju bytes\n", verdict(ours_out, qpdf_out).c_str(),
                    static_cast<std::uintmax_t>(fs::file_size(pdf)), static_cast<std::uintmax_t>(fs::file_size(ours_out)),
                    static_cast<std::uintmax_t>(fs::file_size(qpdf_out)));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
