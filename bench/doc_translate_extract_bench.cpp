// Extraction speed of the document translator against the usual Python readers, in one run:
// a 300-page DOCX against python-docx reading every paragraph's text, and a 100,000-cell XLSX
// against openpyxl (read-only) reading every cell. LibreOffice makes both files from flat XML
// written here; they are kept in the working directory between runs.
//   doc_translate_extract_bench [work dir]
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
#include "core/doc_translate/doc_translate.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the whole file in binary mode, so the zip bytes arrive unchanged. A file that cannot be
// opened gives an empty string, not an error, which leaves the complaint to whatever parses the
// bytes.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using ovisto::bench::kWords;
using ovisto::bench::translation_fodt;


// 10,000 rows of 10 cells: text cells with many repeats (shared strings) and numbers.
std::string flat_sheet() {
    std::string rows;
    for (int r = 0; r < 10000; ++r) {
        rows += "<table:table-row>";
        for (int c = 0; c < 10; ++c) {
            // Columns 2, 5 and 8 hold numbers and the other seven text, so the sheet has 30,000
            // numeric and 70,000 text cells.
            if (c % 3 == 2) {
                rows += "<table:table-cell office:value-type=\"float\" office:value=\"" + std::to_string(r * 10 + c) +
                        "\"><text:p>" + std::to_string(r * 10 + c) + "</text:p></table:table-cell>";
            } else {
                // Both parts of the text are derived from the position, so every run builds the
                // same sheet: row 12, column 4 takes word 16 and the number 88. The modulus needs
                // kWords to hold at least 18 entries.
                rows += "<table:table-cell office:value-type=\"string\"><text:p>" + std::string(kWords[(r + c) % 18]) +
                        " item " + std::to_string((r * 7 + c) % 5000) + "</text:p></table:table-cell>";
            }
        }
        rows += "</table:table-row>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\" "
           "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body><office:spreadsheet>"
           "<table:table table:name=\"Data\">" +
           rows + "</table:table></office:spreadsheet></office:body></office:document>";
}

fs::path make(const fs::path& dir, const std::string& name, const std::string& flat, const std::string& filter,
              const std::string& ext) {
    fs::path out = dir / (name + "." + ext);
    // An existing output is returned without comparing it with `flat`. After a change to the
    // generated content, delete the old file or the benchmark keeps measuring it.
    if (fs::exists(out)) return out;
    fs::path src = dir / (name + (ext == "docx" ? ".fodt" : ".fods"));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // source before soffice opens it.
    std::ofstream(src, std::ios::binary) << flat;
    // A profile of its own under the working directory keeps this conversion apart from a
    // LibreOffice the user may have open, which locks the default profile.
    std::string cmd = "soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                      " --headless --norestore --convert-to '" + filter + "' --outdir '" + dir.string() + "' '" +
                      src.string() + "' >/dev/null 2>&1";
    // The exit status alone is not enough, since soffice can return zero without having written a
    // file, so the output's presence is checked too.
    if (std::system(cmd.c_str()) != 0 || !fs::exists(out)) {
        std::fprintf(stderr, "LibreOffice could not make %s\n", out.c_str());
        std::exit(1);
    }
    return out;
}

// Min and median of three runs, in seconds.
struct Runs {
    double min = 0;
    double median = 0;
};

// Takes the vector by value because it sorts it. It must not be empty; with three runs the median
// is element 1, and an even count would give the upper of the two middle values.
Runs summary(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    return {runs.front(), runs[runs.size() / 2]};
}

// Seconds per extraction (three runs) and the segment count.
std::pair<Runs, std::size_t> ours(const fs::path& file, ovisto::doc_translate::DocFormat format) {
    // Read once, before any clock starts, so disk time stays out of the figures.
    const std::string bytes = read(file);
    std::vector<double> runs;
    std::size_t segments = 0;
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        auto e = ovisto::doc_translate::extract(bytes, format);
        // The time is taken while the result is still alive, so neither the error check nor
        // freeing the segments is counted.
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!e) {
            std::fprintf(stderr, "extract failed: %s\n", e.error().display().c_str());
            std::exit(1);
        }
        segments = e->segments.size();
        runs.push_back(s);
    }
    return {summary(std::move(runs)), segments};
}

// Seconds of the Python reader (three runs in one interpreter, timed inside it).
Runs peer(const std::string& code, const fs::path& file) {
    // `code` must define run(path) returning an integer. Its imports execute before the first
    // clock reading, so interpreter start-up and module loading are not timed. The script sorts
    // the three times, which makes runs[0] the minimum and runs[1] the median.
    std::string script = "import sys,time\n" + code +
                         "runs=[]\nfor _ in range(3):\n t=time.perf_counter()\n n=run(sys.argv[1])\n"
                         " runs.append(time.perf_counter()-t)\nruns.sort()\nprint(runs[0], runs[1], n)\n";
    fs::path py = file.parent_path() / "peer.py";
    std::ofstream(py) << script;
    std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + file.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    Runs r;
    unsigned long n = 0;
    // The three fields match the script's single print. The count is not returned; requiring it
    // shows that the script got through to its last line.
    if (!p || std::fscanf(p, "%lf %lf %lu", &r.min, &r.median, &n) != 3) {
        std::fprintf(stderr, "the Python peer failed (python3-docx, python3-openpyxl)\n");
        std::exit(1);
    }
    pclose(p);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::current_path() / "doc_translate_bench";
    fs::create_directories(dir);
    // A large part (a document's body, a worksheet, a shared-strings table) is read in pieces
    // side by side, one thread each up to eight, on the cores this process may run on; a large
    // file's digest is taken on one thread more.
    const int usable = ovisto::bench::usable_cores();
    std::printf("nproc %u, simd %s, cores usable %d; threads used: 1, up to %d while a part of 1 MiB or more is read "
                "in pieces (one per usable core, at most 8, each at least 512 KiB), and 1 more for the digest of a "
                "file of 256 KiB or more\n",
                std::thread::hardware_concurrency(), ovisto::bench::simd_flags().c_str(), usable, std::min(usable, 8));
    // Both files exist before the first measurement, so no conversion runs between the timed
    // parts.
    auto docx = make(dir, "pages", translation_fodt(), "docx:MS Word 2007 XML", "docx");
    auto xlsx = make(dir, "cells", flat_sheet(), "xlsx:Calc MS Excel 2007 XML", "xlsx");

    auto [doc_s, doc_n] = ours(docx, ovisto::doc_translate::DocFormat::Word);
    // The comparison is true for every paragraph, so the sum is the paragraph count, while len()
    // forces each text to be built.
    Runs doc_peer = peer("import docx\ndef run(p):\n d=docx.Document(p)\n return sum(len(x.text)>=0 for x in d.paragraphs)\n",
                         docx);
    auto [xls_s, xls_n] = ours(xlsx, ovisto::doc_translate::DocFormat::Spreadsheet);
    Runs xls_peer = peer("import openpyxl\ndef run(p):\n wb=openpyxl.load_workbook(p,read_only=True)\n n=0\n"
                         " for ws in wb.worksheets:\n  for row in ws.iter_rows(values_only=True):\n"
                         "   for v in row: n+=1\n wb.close()\n return n\n",
                         xlsx);
    // Size of the compressed file in units of 1,000,000 bytes, so the MB/s printed below is not a
    // rate over the unpacked XML.
    const double doc_mb = static_cast<double>(fs::file_size(docx)) / 1e6;
    const double xls_mb = static_cast<double>(fs::file_size(xlsx)) / 1e6;
    std::printf("peers: python-docx (Document(), every paragraph's text) and openpyxl read-only (every cell's "
                "value) under /usr/bin/python3, three runs in one interpreter, wall time inside it; ours: three "
                "runs of extract() on the bytes in memory\n");
    // The ratios divide the peer's time by ours, so larger is better: 20 ms against 200 ms prints
    // 10.0x. The target is only printed; missing it does not change the exit status.
    std::printf("DOCX %.2f MB, %zu segments: extract min %.1f ms, median %.1f ms (%.1f MB/s); python-docx min %.1f ms, "
                "median %.1f ms; ratio min %.1fx, median %.1fx (target 5x)\n",
                doc_mb, doc_n, doc_s.min * 1e3, doc_s.median * 1e3, doc_mb / doc_s.min, doc_peer.min * 1e3,
                doc_peer.median * 1e3, doc_peer.min / doc_s.min, doc_peer.median / doc_s.median);
    std::printf("XLSX %.2f MB, %zu segments: extract min %.1f ms, median %.1f ms (%.1f MB/s); openpyxl min %.1f ms, "
                "median %.1f ms; ratio min %.1fx, median %.1fx (target 10x)\n",
                xls_mb, xls_n, xls_s.min * 1e3, xls_s.median * 1e3, xls_mb / xls_s.min, xls_peer.min * 1e3,
                xls_peer.median * 1e3, xls_peer.min / xls_s.min, xls_peer.median / xls_s.median);
    return 0;
}
