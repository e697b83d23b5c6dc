// The PDF engine against its peers. Render: every page of a 200-page LibreOffice book at
// 150 dpi against `mutool draw -r 150`, both whole processes (this program's `render`), in
// turn, three rounds after a warm-up; ours warm in this process printed beside, not compared.
// Text: a set of PDFs made by other programs (TeX manuals, an Apache FOP book, Cairo, a
// scan with Tesseract's text layer, LibreOffice books and a paper, a MuPDF manual, and the
// shared corpus's Ghostscript, Word and Quartz files), every file's text
// written to a text file by a whole process a side, `pdf_text_cli in.pdf out.txt` against
// `pdftotext in.pdf out.txt`, five rounds after a warm-up, min and median printed per
// file and for the whole set. Run it pinned to one of the cores kept for benchmarks, with
// nothing building meanwhile: both sides inherit its processors, and the load average is
// printed before and after. Targets: render <= 1.1x mutool's time, text >= 3x pdftotext's
// speed. Figures and how they were taken: bench/README.md.
//   taskset -c 13 build/bench/pdf_engine_bench [LIBRARY]        both tables
//   taskset -c 13 build/bench/pdf_engine_bench text [LIBRARY]   the text table only
//   build/bench/pdf_engine_bench instructions [LIBRARY]   the text set's instructions a side, as
//       valgrind counts them: a figure the machine's load does not move
//   pdf_engine_bench render PDF [LIBRARY]   every page rendered at 150 dpi in one process
//   pdf_engine_bench sweep DIR...   every PDF under the folders read by both sides: crashes,
//       hangs and silent empties counted (a count, not a time)
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/pdf/pdf.hpp"
#include "bench/commands.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using ovisto::bench::run;
using ovisto::bench::seconds;

fs::path make_book_pdf(const fs::path& dir) { return ovisto::bench::libreoffice_pdf(dir, "book", 200, 6); }

// A paper: a title, an abstract and eight sections of eleven paragraphs of five sentences each,
// flowing over the pages as a paper's text does (14 pages from LibreOffice). The words come
// from a fixed list in a fixed pseudo-random order, so every run makes the same file.
fs::path make_paper_pdf(const fs::path& dir) {
    static const char* const kWords[] = {"analysis", "method", "result", "model", "data",   "system", "value",
                                         "table",    "figure", "section", "measure", "sample", "error",  "rate",
                                         "test",     "theory", "case",   "study",  "effect", "group",  "process",
                                         "level",    "change", "time",   "function"};
    std::uint32_t state = 7;
    const auto next = [&state](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    const auto paragraph = [&] {
        std::string p;
        for (int s = 0; s < 5; ++s) {
            const std::uint32_t n = 12 + next(11);
            for (std::uint32_t w = 0; w < n; ++w) {
                std::string word = kWords[next(std::size(kWords))];
                if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
                p += word;
                p += w + 1 < n ? " " : ". ";
            }
        }
        return p;
    };
    std::string html = "<html><head><meta charset=\"utf-8\"></head><body><h1>On the Measurement of Things</h1>"
                       "<p><i>Abstract.</i> " + paragraph() + "</p>";
    for (int section = 1; section <= 8; ++section) {
        html += "<h2>" + std::to_string(section) + ". Section " + std::to_string(section) + "</h2>";
        for (int p = 0; p < 11; ++p) html += "<p>" + paragraph() + "</p>";
    }
    html += "</body></html>";
    std::ofstream(dir / "paper.html") << html;
    run({"/usr/bin/soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
         "--convert-to", "pdf:writer_web_pdf_Export", "--outdir", dir.string(), (dir / "paper.html").string()});
    return dir / "paper.pdf";
}

// The first line a peer prints of its version (pdftotext and mutool print it on stderr).
std::string version_of(const std::vector<std::string>& argv) {
    auto child = ovisto::platform::Child::spawn(argv, ovisto::platform::Stdio::pipe(), ovisto::platform::Stdio::pipe());
    if (!child) return "unknown version";
    auto out = child->communicate(Clock::now() + std::chrono::seconds(20), 1u << 20);
    if (!out) return "unknown version";
    std::string text = out->err.empty() ? out->out : out->err;
    if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
    return text.empty() ? "unknown version" : text;
}

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}


// The processors this process may run on (its children inherit them).
std::string processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "unknown";
    std::string out;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) out += (out.empty() ? "" : ",") + std::to_string(c);
    return out + (CPU_COUNT(&set) == static_cast<int>(std::thread::hardware_concurrency()) ? " (not pinned)" : "");
}

// A line of `pdfinfo FILE`: "Producer", "Creator" or "Pages".
std::string info_of(const fs::path& pdf, std::string_view key) {
    auto child = ovisto::platform::Child::spawn({"/usr/bin/pdfinfo", pdf.string()}, ovisto::platform::Stdio::pipe(),
                                                ovisto::platform::Stdio::pipe());
    if (!child) return "";
    auto out = child->communicate(Clock::now() + std::chrono::seconds(20), 1u << 20);
    if (!out) return "";
    std::size_t at = 0;
    while (at < out->out.size()) {
        std::size_t nl = out->out.find('\n', at);
        if (nl == std::string::npos) nl = out->out.size();
        const std::string_view line(out->out.data() + at, nl - at);
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
            std::string_view v = line.substr(key.size() + 1);
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            return std::string(v);
        }
        at = nl + 1;
    }
    return "";
}

struct TextFile {
    fs::path path;
    std::string maker;     // the program that wrote it, for the mix
    std::string producer;  // as the file says
    int pages = 0;
};

// The shared corpus's PDFs of the issues (beside the source tree, as the tests find them).
fs::path corpus_pdfs() {
    for (fs::path p = fs::path(OVISTO_SOURCE_DIR); !p.empty() && p != p.parent_path(); p = p.parent_path())
        if (fs::exists(p / "shared" / "corpora" / "faults" / "pdf")) return p / "shared" / "corpora" / "faults" / "pdf";
    return fs::path(OVISTO_SOURCE_DIR) / ".." / "shared" / "corpora" / "faults" / "pdf";
}

// The text set: manuals that Debian's packages ship (found by path; one absent is named and
// left out), files made here by LibreOffice, Cairo, Tesseract and MuPDF, the shared corpus's
// files of Ghostscript, Word and Quartz, and the page of StarOffice's that LibreOffice ships.
std::vector<TextFile> text_set(const fs::path& dir) {
    struct Shipped {
        const char* path;
        const char* package;
        const char* maker;
    };
    static const Shipped kShipped[] = {
        {"/usr/share/doc/valgrind/valgrind_manual.pdf.gz", "valgrind", "Apache FOP"},
        {"/usr/share/doc/nettle-dev/nettle.pdf.gz", "nettle-dev", "pdfTeX"},
        {"/usr/share/doc/libtasn1-doc/libtasn1.pdf", "libtasn1-doc", "pdfTeX"},
        {"/usr/share/doc/bzip2/manual.pdf.gz", "bzip2-doc", "pdfTeX"},
        {"/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz", "zlib1g-dev", "pdfTeX"},
        {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", "shared-mime-info", "pdfTeX"},
        {"/usr/share/doc/fontconfig/fontconfig-user.pdf.gz", "fontconfig", "pdfTeX"},
    };
    std::vector<TextFile> set;
    const auto add = [&](const fs::path& path, const std::string& maker) {
        if (!fs::exists(path)) return;
        TextFile f{path, maker, info_of(path, "Producer"), std::atoi(info_of(path, "Pages").c_str())};
        if (const std::string creator = info_of(path, "Creator"); !creator.empty()) f.producer += " / " + creator;
        set.push_back(std::move(f));
    };
    for (const Shipped& s : kShipped) {
        const fs::path from = s.path;
        if (!fs::exists(from)) {
            std::printf("left out: %s (install the package %s)\n", s.path, s.package);
            continue;
        }
        fs::path pdf = dir / from.filename();
        if (from.extension() == ".gz") {
            pdf = dir / from.stem();
            run({"/bin/sh", "-c", "gzip -dc '" + from.string() + "' > '" + pdf.string() + "'"});
        } else {
            fs::copy_file(from, pdf, fs::copy_options::overwrite_existing);
        }
        add(pdf, s.maker);
    }
    // The same manual as Cairo writes it (pdftocairo), and two of its pages scanned at 300 dpi
    // and read by Tesseract into a PDF with an invisible text layer.
    if (const fs::path tasn1 = dir / "libtasn1.pdf"; fs::exists(tasn1)) {
        run({"/usr/bin/pdftocairo", "-pdf", tasn1.string(), (dir / "libtasn1-cairo.pdf").string()});
        add(dir / "libtasn1-cairo.pdf", "Cairo");
        run({"/usr/bin/pdftoppm", "-r", "300", "-f", "2", "-l", "3", "-png", tasn1.string(), (dir / "scan").string()});
        std::ofstream(dir / "scans.txt") << (dir / "scan-02.png").string() << "\n" << (dir / "scan-03.png").string() << "\n";
        // One thread: pinned to the bench's one processor, its OpenMP threads would spin against each other.
        run({"/usr/bin/env", "OMP_THREAD_LIMIT=1", "/usr/bin/tesseract", (dir / "scans.txt").string(),
             (dir / "scanned").string(), "-l", "eng", "pdf"});
        add(dir / "scanned.pdf", "Tesseract");
    }
    add(ovisto::bench::libreoffice_pdf(dir, "book352", 352, 6), "LibreOffice");
    add(make_paper_pdf(dir), "LibreOffice");
    // A manual in HTML as MuPDF lays it out and writes it.
    if (const fs::path html = "/usr/share/doc/ccache/manual.html"; fs::exists(html)) {
        run({"/usr/bin/mutool", "convert", "-o", (dir / "ccache-mupdf.pdf").string(), html.string()});
        add(dir / "ccache-mupdf.pdf", "MuPDF");
    } else {
        std::printf("left out: %s (install the package ccache)\n", html.c_str());
    }
    const struct {
        const char* file;
        const char* maker;
    } kCorpus[] = {{"formatcorpus-507676.pdf", "Ghostscript"},
                   {"pdfjs-issue11656.pdf", "Microsoft Word"},
                   {"pdfjs-freetexts.pdf", "Quartz"}};
    for (const auto& c : kCorpus) {
        const fs::path from = corpus_pdfs() / c.file;
        if (!fs::exists(from)) {
            std::printf("left out: %s (the shared corpus)\n", from.c_str());
            continue;
        }
        add(from, c.maker);
    }
    // A page StarOffice 9 wrote, which LibreOffice ships.
    if (const fs::path star = "/usr/lib/libreoffice/share/xpdfimport/xpdfimport_err.pdf"; fs::exists(star))
        add(star, "StarOffice");
    else
        std::printf("left out: %s (install LibreOffice)\n", star.c_str());
    return set;
}

}  // namespace

// An engine over `library` with `pdf` open in it; false, with what failed printed, when either fails.
bool open_in(const fs::path& library, const fs::path& pdf, std::optional<ovisto::pdf::PdfEngine>& engine,
             std::optional<ovisto::pdf::PdfDocument>& doc) {
    auto made = ovisto::pdf::PdfEngine::create(library);
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().display().c_str());
        return false;
    }
    engine.emplace(std::move(*made));
    auto opened = engine->open(pdf);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().display().c_str());
        return false;
    }
    doc.emplace(std::move(*opened));
    return true;
}

// Every page of `pdf` rendered at 150 dpi, as `mutool draw -r 150` does; 0 when all went well.
int render_all(const fs::path& library, const fs::path& pdf) {
    std::optional<ovisto::pdf::PdfEngine> engine;
    std::optional<ovisto::pdf::PdfDocument> doc;
    if (!open_in(library, pdf, engine, doc)) return 1;
    for (std::uint32_t p = 0; p < doc->pages; ++p)
        if (!engine->render(*doc, p, 150.0f / 72.0f)) return 1;
    return 0;
}

// The instructions one whole process runs, as valgrind's callgrind counts them (its "I refs"
// line); 0 when they could not be counted.
unsigned long long instructions_of(const std::vector<std::string>& argv, const fs::path& dir) {
    std::vector<std::string> full = {"/usr/bin/valgrind", "--tool=callgrind",
                                     "--callgrind-out-file=" + (dir / "callgrind.out").string()};
    full.insert(full.end(), argv.begin(), argv.end());
    auto child = ovisto::platform::Child::spawn(full, ovisto::platform::Stdio::pipe(), ovisto::platform::Stdio::pipe());
    if (!child) return 0;
    auto out = child->communicate(Clock::now() + std::chrono::minutes(20), 1u << 24);
    if (!out) return 0;
    const std::size_t at = out->err.find("I   refs:");
    if (at == std::string::npos) return 0;
    unsigned long long n = 0;
    for (std::size_t i = at + 9; i < out->err.size() && out->err[i] != '\n'; ++i)
        if (out->err[i] >= '0' && out->err[i] <= '9') n = n * 10 + static_cast<unsigned>(out->err[i] - '0');
    return n;
}

// The text set's instructions, both sides whole processes once each under valgrind: what
// neither the processor nor the machine's load changes.
int instruction_rows(const fs::path& library, const fs::path& dir) {
    const std::vector<TextFile> set = text_set(dir);
    std::printf("text instructions: both sides whole processes under `valgrind --tool=callgrind` (%s), `%s IN "
                "OUT.txt` against `pdftotext IN OUT.txt` (%s), once each\n",
                version_of({"/usr/bin/valgrind", "--version"}).c_str(), fs::path(OVISTO_PDF_TEXT_CLI).filename().c_str(),
                version_of({"/usr/bin/pdftotext", "-v"}).c_str());
    const std::string ours_out = (dir / "ours.txt").string(), peer_out = (dir / "peer.txt").string();
    unsigned long long ours_sum = 0, peer_sum = 0;
    for (const TextFile& f : set) {
        const unsigned long long ours = instructions_of(
            {OVISTO_PDF_TEXT_CLI, "--library", library.string(), f.path.string(), ours_out}, dir);
        const unsigned long long peer = instructions_of({"/usr/bin/pdftotext", f.path.string(), peer_out}, dir);
        if (!ours || !peer) {
            std::fprintf(stderr, "%s: valgrind counted nothing\n", f.path.c_str());
            return 1;
        }
        ours_sum += ours;
        peer_sum += peer;
        std::printf("  %-30s %-14s ours %8.1f M; pdftotext %8.1f M; pdftotext / ours %.2f\n", f.path.filename().c_str(),
                    f.maker.c_str(), ours / 1e6, peer / 1e6, static_cast<double>(peer) / static_cast<double>(ours));
    }
    std::printf("text instructions, whole set (%zu files): ours %.1f M; pdftotext %.1f M; pdftotext / ours %.2f\n",
                set.size(), ours_sum / 1e6, peer_sum / 1e6, static_cast<double>(peer_sum) / static_cast<double>(ours_sum));
    return 0;
}

// Whether `text` holds anything but white space and page ends.
bool has_words(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f'; });
}

// Every PDF under `dirs` (each file's bytes once), its text written by both sides as the text
// table runs them, each with a time limit: how many ours read, read with a page failing or
// refused with a message, and how many ended by a signal (a crash), ran past the limit (a hang)
// or came out empty without a word where pdftotext's text has words (a silent empty); the
// same counts of pdftotext beside. Every file of the last three kinds is named.
int sweep_rows(const fs::path& library, const std::vector<fs::path>& dirs, const fs::path& dir) {
    constexpr auto kLimit = std::chrono::seconds(60);
    std::vector<fs::path> files;
    std::map<std::pair<std::uintmax_t, std::size_t>, fs::path> seen;
    for (const fs::path& root : dirs) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->path().extension() != ".pdf") continue;
            std::ifstream in(it->path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (seen.emplace(std::pair{bytes.size(), std::hash<std::string>{}(bytes)}, it->path()).second)
                files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    struct Counts {
        int read = 0, page_failed = 0, refused = 0, crashed = 0, hung = 0, silent_empty = 0;
    } ours_n, peer_n;
    const auto outcome = [&](const std::vector<std::string>& argv, const fs::path& out_file, Counts& n,
                             std::string& text) -> std::string {
        std::error_code ec;
        fs::remove(out_file, ec);
        auto child = ovisto::platform::Child::spawn(argv, ovisto::platform::Stdio::null(), ovisto::platform::Stdio::pipe());
        if (!child) return "not started";
        auto out = child->communicate(Clock::now() + kLimit, 16u << 20);
        if (!out) return "not awaited";
        std::ifstream in(out_file, std::ios::binary);
        text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (out->timed_out) return ++n.hung, "ran past " + std::to_string(kLimit.count()) + " s";
        if (out->status >= 128) return ++n.crashed, "ended by signal " + std::to_string(out->status - 128);
        if (out->status == 0) return ++n.read, "";
        std::string said = out->err.substr(0, out->err.find('\n'));
        if (text.empty()) return ++n.refused, "refused: " + said;
        return ++n.page_failed, "a page failed: " + said;
    };
    std::printf("text sweep: %zu PDFs (each file's bytes once) under", files.size());
    for (const fs::path& d : dirs) std::printf(" %s", d.c_str());
    std::printf("; `%s IN OUT.txt` and `pdftotext IN OUT.txt` (%s), each with a limit of %lld s\n",
                fs::path(OVISTO_PDF_TEXT_CLI).filename().c_str(), version_of({"/usr/bin/pdftotext", "-v"}).c_str(),
                static_cast<long long>(kLimit.count()));
    const fs::path ours_out = dir / "ours.txt", peer_out = dir / "peer.txt";
    for (const fs::path& f : files) {
        std::string ours_text, peer_text;
        const std::string ours = outcome({OVISTO_PDF_TEXT_CLI, "--library", library.string(), f.string(),
                                          ours_out.string()}, ours_out, ours_n, ours_text);
        const std::string peer = outcome({"/usr/bin/pdftotext", f.string(), peer_out.string()}, peer_out, peer_n,
                                         peer_text);
        if (!ours.empty()) std::printf("  ours: %s: %s\n", f.c_str(), ours.c_str());
        if (!peer.empty()) std::printf("  pdftotext: %s: %s\n", f.c_str(), peer.c_str());
        // Empty without a word said, where the other side found words.
        if (ours.empty() && has_words(peer_text) && !has_words(ours_text)) {
            ++ours_n.silent_empty;
            std::printf("  ours: %s: no word, where pdftotext has words\n", f.c_str());
        }
        if (peer.empty() && has_words(ours_text) && !has_words(peer_text)) ++peer_n.silent_empty;
    }
    for (const auto& [who, n] : {std::pair{"ours", ours_n}, std::pair{"pdftotext", peer_n}})
        std::printf("text sweep, %s: %d read whole, %d with a page failing, %d refused with a message, %d crashes, "
                    "%d hangs, %d silent empties (no word where the other side has words)\n",
                    who, n.read, n.page_failed, n.refused, n.crashed, n.hung, n.silent_empty);
    return ours_n.crashed || ours_n.hung || ours_n.silent_empty ? 1 : 0;
}

// The text table over the text set, and the viewer's figures of ours warm in process.
int text_rows(const fs::path& library, const fs::path& dir, const ovisto::pdf::PdfEngine& engine_ref) {
    const ovisto::pdf::PdfEngine* engine = &engine_ref;
    // Text: both sides whole processes on the same files, alternating, a warm-up each first
    // (the file in the page cache, the programs' libraries loaded once).
    const std::vector<TextFile> set = text_set(dir);
    std::map<std::string, int> producers;
    std::printf("text set (%zu files):\n", set.size());
    for (const TextFile& f : set) {
        std::printf("  %-30s %4d pages  %s\n", f.path.filename().c_str(), f.pages, f.producer.c_str());
        ++producers[f.maker];
    }
    std::string mix;
    for (const auto& [maker, n] : producers) mix += (mix.empty() ? "" : ", ") + maker + " " + std::to_string(n);
    std::printf("producers: %s\n", mix.c_str());
    constexpr int kRounds = 5;
    std::printf("text: both sides whole processes, `%s IN OUT.txt` against `pdftotext IN OUT.txt` (%s, its "
                "defaults), wall time from start to exit measured here, alternating, after one untimed run each, "
                "then %d rounds; processors %s\n",
                fs::path(OVISTO_PDF_TEXT_CLI).filename().c_str(), version_of({"/usr/bin/pdftotext", "-v"}).c_str(),
                kRounds, processors().c_str());
    std::vector<double> ours_total(kRounds, 0.0), peer_total(kRounds, 0.0);
    std::string ratios;  // every file's, for the closing note
    const std::string ours_out = (dir / "ours.txt").string(), peer_out = (dir / "peer.txt").string();
    for (const TextFile& f : set) {
        const std::vector<std::string> ours = {OVISTO_PDF_TEXT_CLI, "--library", library.string(), f.path.string(),
                                               ours_out};
        const std::vector<std::string> peer = {"/usr/bin/pdftotext", f.path.string(), peer_out};
        if (!run(ours) || !run(peer)) return 1;
        std::vector<double> ours_runs, peer_runs;
        for (int i = 0; i < kRounds; ++i) {
            ours_runs.push_back(seconds([&] { (void)run(ours); }));
            peer_runs.push_back(seconds([&] { (void)run(peer); }));
            ours_total[i] += ours_runs.back();
            peer_total[i] += peer_runs.back();
        }
        std::printf("  %-30s ours min %.3f s median %.3f s; pdftotext min %.3f s median %.3f s; speed-up min %.2f, "
                    "median %.2f\n",
                    f.path.filename().c_str(), min_of(ours_runs), median_of(ours_runs), min_of(peer_runs),
                    median_of(peer_runs), min_of(peer_runs) / min_of(ours_runs),
                    median_of(peer_runs) / median_of(ours_runs));
        char one[160];
        std::snprintf(one, sizeof one, "%s%s %.2f", ratios.empty() ? "" : ", ", f.path.filename().c_str(),
                      median_of(peer_runs) / median_of(ours_runs));
        ratios += one;
    }
    std::printf("text, whole set (%zu files, sum of a round): ours min %.3f s median %.3f s; pdftotext min %.3f s "
                "median %.3f s; speed-up min %.2f, median %.2f (goal >= 3.00)\n",
                set.size(), min_of(ours_total), median_of(ours_total), min_of(peer_total), median_of(peer_total),
                min_of(peer_total) / min_of(ours_total), median_of(peer_total) / median_of(ours_total));
    std::printf("text, each file's speed-up by its medians: %s\n", ratios.c_str());

    // What the viewer does with a document, ours only, warm in process: a search of a
    // document nothing was read from (every text page is built), every page's text, a search
    // over the pages just read, and their text again.
    std::printf("in the viewer, ours only, warm in process (fresh copy of the file each round):\n");
    for (const TextFile& f : set) {
        std::vector<double> cold_search_runs, read_runs, search_runs, again_runs;
        for (int i = 0; i < kRounds; ++i) {
            const fs::path cold = dir / (f.path.stem().string() + "-cold-" + std::to_string(i) + ".pdf");
            fs::copy_file(f.path, cold, fs::copy_options::overwrite_existing);
            auto unread = engine->open(cold);
            if (!unread) return 1;
            cold_search_runs.push_back(seconds([&] { (void)engine->search(*unread, "the"); }));
            const fs::path copy = dir / (f.path.stem().string() + "-copy-" + std::to_string(i) + ".pdf");
            fs::copy_file(f.path, copy, fs::copy_options::overwrite_existing);
            auto fresh = engine->open(copy);
            if (!fresh) return 1;
            read_runs.push_back(seconds([&] {
                for (std::uint32_t p = 0; p < fresh->pages; ++p) (void)engine->page_text(*fresh, p);
            }));
            search_runs.push_back(seconds([&] { (void)engine->search(*fresh, "the"); }));
            again_runs.push_back(seconds([&] {
                for (std::uint32_t p = 0; p < fresh->pages; ++p) (void)engine->page_text(*fresh, p);
            }));
        }
        std::printf("  %-30s search unread min %.3f s median %.3f s; every page's text min %.3f s median %.3f s; "
                    "search of the read pages min %.3f s median %.3f s; text again min %.3f s median %.3f s\n",
                    f.path.filename().c_str(), min_of(cold_search_runs), median_of(cold_search_runs),
                    min_of(read_runs), median_of(read_runs), min_of(search_runs), median_of(search_runs),
                    min_of(again_runs), median_of(again_runs));
    }
    return 0;
}

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::string_view(argv[1]) == "render")
        return render_all(argc == 4 ? fs::path(argv[3]) : fs::path(OVISTO_PDFIUM_DIR), argv[2]);
    if (argc > 2 && std::string_view(argv[1]) == "sweep") {
        const fs::path dir = fs::temp_directory_path() / ("ovisto-pdf-sweep-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const int status = sweep_rows(OVISTO_PDFIUM_DIR, std::vector<fs::path>(argv + 2, argv + argc), dir);
        fs::remove_all(dir);
        return status;
    }
    const bool text_only = argc > 1 && std::string_view(argv[1]) == "text";
    const bool instructions = argc > 1 && std::string_view(argv[1]) == "instructions";
    const int first_arg = text_only || instructions ? 2 : 1;
    const fs::path library = argc > first_arg ? fs::path(argv[first_arg]) : fs::path(OVISTO_PDFIUM_DIR);
    const fs::path dir = fs::temp_directory_path() / ("ovisto-pdf-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (instructions) {
        const int status = instruction_rows(library, dir);
        fs::remove_all(dir);
        return status;
    }
    if (text_only) {
        auto engine = ovisto::pdf::PdfEngine::create(library);
        if (!engine) {
            std::fprintf(stderr, "%s\n", engine.error().display().c_str());
            return 1;
        }
        const ovisto::bench::LoadWatch load;  // printed before the table and after it
        std::printf("nproc %u, threads used 1\n", std::thread::hardware_concurrency());
        const int status = text_rows(library, dir, *engine);
        fs::remove_all(dir);
        return status;
    }
    const fs::path pdf = make_book_pdf(dir);
    std::optional<ovisto::pdf::PdfEngine> engine;
    std::optional<ovisto::pdf::PdfDocument> doc;
    if (!open_in(library, pdf, engine, doc)) return 1;
    const ovisto::bench::LoadWatch load;  // printed before the table and after it
    std::printf("nproc %u, threads used 1, pages %u\n", std::thread::hardware_concurrency(), doc->pages);
    std::printf("render peer: %s (`mutool draw -q -r 150 -F pam -o /dev/null FILE`); both whole processes, in turn: "
                "ours `%s render FILE`, wall time from start to exit measured here, after one untimed run each, "
                "3 rounds\n",
                version_of({"/usr/bin/mutool", "-v"}).c_str(), fs::path(argv[0]).filename().c_str());
    const auto whole = ovisto::bench::in_turn(
        {ovisto::bench::this_program(), "render", pdf.string(), library.string()},
        {"/usr/bin/mutool", "draw", "-q", "-r", "150", "-F", "pam", "-o", "/dev/null", pdf.string()});
    if (whole.ours.empty()) return 1;
    (void)engine->render(*doc, 0, 150.0f / 72.0f);  // warm-up
    const double ours_warm = seconds([&] {
        for (std::uint32_t p = 0; p < doc->pages; ++p) (void)engine->render(*doc, p, 150.0f / 72.0f);
    });
    std::printf("render 150 dpi, whole processes: ours min %.3f s median %.3f s, mutool min %.3f s median %.3f s; ratio "
                "%.2f by min, %.2f by median, %.2f by the median of the pairs (goal <= 1.10); ours warm in process "
                "%.3f s (not compared)\n",
                min_of(whole.ours), median_of(whole.ours), min_of(whole.theirs), median_of(whole.theirs),
                min_of(whole.ours) / min_of(whole.theirs), median_of(whole.ours) / median_of(whole.theirs),
                1.0 / ovisto::bench::paired_ratio(whole.ours, whole.theirs), ours_warm);

    const int status = text_rows(library, dir, *engine);
    fs::remove_all(dir);
    return status;
}
