// Text formats against the tools a user would otherwise run, in one timed run:
//   text_formats [scratch dir]
// 1. Decoding 10 MB of windows-1251 text of unknown encoding (the legacy guess and the final
//    decoding) against "uchardet" followed by "iconv" on the same file.
// 2. Reading and writing a 5 MB HTML page against "pandoc -f html -t native" and
//    "soffice --convert-to odt" on the same page.
// 3. Reading a 300-page RTF file that LibreOffice makes from the long Word document against
//    "pandoc -f rtf -t native" and "soffice --convert-to odt" on the same file.
// 4. Reading and writing 5 MB of Markdown against "pandoc -f gfm -t native" and
//    "pandoc -f native -t gfm".
// Each figure is the best of three runs (LibreOffice: one run), ours warm in this process; each
// row with a peer also times both sides as whole processes in the same rounds, in turn (the
// legacy row ours in process too), and the load average is printed before and after.
//   text_formats decode|html|rtf|md FILE    one whole run of ours over FILE, as a row times it
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench/commands.hpp"
#include "bench/long_documents.hpp"
#include "core/document/formats.hpp"
#include "core/document/text/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& f, int runs = 3) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

const char* kRussian =
    "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 \xD1\x8D\xD1\x82\xD0\xB8\xD1\x85 "
    "\xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA\xD0\xB8\xD1\x85 \xD1\x84\xD1\x80\xD0\xB0\xD0\xBD\xD1\x86\xD1\x83\xD0\xB7\xD1\x81\xD0"
    "\xBA\xD0\xB8\xD1\x85 \xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA, \xD0\xB4\xD0\xB0 \xD0\xB2\xD1\x8B\xD0\xBF\xD0\xB5\xD0"
    "\xB9 \xD1\x87\xD0\xB0\xD1\x8E. Text 2026.\r\n";

// A row's whole-process figures: ours (this program run with `mode` on `file`) against the
// peer's command, in turn, as the peer is timed; beside the in-process figure above it.
void whole_processes(const char* row, const char* mode, const std::filesystem::path& file, const std::string& peer,
                     int rounds = 3) {
    const auto f = ovisto::bench::in_turn({ovisto::bench::this_program(), mode, file.string()}, {"/bin/sh", "-c", peer},
                                          rounds);
    if (f.ours.empty()) {
        std::fprintf(stderr, "%s: a whole run failed\n", row);
        return;
    }
    ovisto::bench::print_in_turn(row, "theirs", f);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ovisto::document;
    namespace fs = std::filesystem;
    if (argc == 3 && std::string_view(argv[1]) == "decode") {
        // One whole decoding, as a user's open does it: the file read, its encoding guessed.
        const text::DecodedText d = text::decode(ovisto::bench::slurp(argv[2]));
        return d.encoding.encoding.empty() ? 1 : 0;
    }
    // The other rows' processes of ours: the page read and written, the RTF file read, the
    // Markdown read and written, each from the file as the peer reads it.
    if (argc == 3 && std::string_view(argv[1]) == "html") {
        auto d = html::read(ovisto::bench::slurp(argv[2]));
        return d && !html::write(*d).empty() ? 0 : 1;
    }
    if (argc == 3 && std::string_view(argv[1]) == "rtf") return rtf::parse(ovisto::bench::slurp(argv[2]), std::nullopt) ? 0 : 1;
    if (argc == 3 && std::string_view(argv[1]) == "md") {
        return markdown::write(markdown::read(ovisto::bench::slurp(argv[2]))).empty() ? 1 : 0;
    }
    fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("text-formats-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);

    // --- legacy decoding
    std::string utf8;
    while (utf8.size() < 18u << 20) utf8 += kRussian;
    std::string cp1251 = text::encode(utf8, text::TextEncoding{"windows-1251", text::LineEnding::Lf, false});
    cp1251.resize(10u << 20);
    fs::path legacy = dir / "legacy.txt";
    write_file(legacy, cp1251);
    std::string label;
    const ovisto::bench::LoadWatch load;
    {
        double ours = seconds([&] { label = text::decode(cp1251).encoding.encoding; });
        std::printf("legacy decode of %zu bytes: ours %.3f s (%s)\n", cp1251.size(), ours, label.c_str());
        if (have("uchardet") && have("iconv")) {
            std::string cmd = "uchardet " + quote(legacy) + " >/dev/null && iconv -f CP1251 -t UTF-8 " +
                              quote(legacy) + " >/dev/null";
            // Both sides in the same rounds, ours then theirs run by run: ours in this process
            // against the tools' processes, and ours as a whole process of its own (read the
            // file, guess, decode) against the same; the target (at most 2x) is the second's.
            const auto in_process = ovisto::bench::calls_in_turn(
                [&] { label = text::decode(ovisto::bench::slurp(legacy.string())).encoding.encoding; },
                [&] { (void)std::system(cmd.c_str()); });
            ovisto::bench::print_in_turn("  in process against uchardet + iconv", "tools", in_process);
            const auto whole = ovisto::bench::in_turn({ovisto::bench::this_program(), "decode", legacy.string()},
                                                      {"/bin/sh", "-c", cmd}, 5);
            if (whole.ours.empty()) {
                std::fprintf(stderr, "a whole decoding run failed\n");
            } else {
                ovisto::bench::print_in_turn("  whole processes against uchardet + iconv (target at most 2x)", "tools",
                                             whole);
            }
        }
    }

    // --- HTML reading and writing
    Document doc;
    RunStyle bold;
    bold.bold = true;
    std::size_t n = 0;
    std::string page;
    while (true) {
        for (int i = 0; i < 500; ++i, ++n) {
            Paragraph p = Paragraph::plain("Paragraph " + std::to_string(n) + " with plain words and ");
            p.runs.push_back(Run::from_text("bold words", bold));
            p.runs.push_back(Run::from_text(" & some <escaped> text."));
            if (n % 10 == 0) p.style.list = ListItem{ListKind::Bullet, static_cast<std::uint8_t>(n % 3)};
            if (n % 50 == 0) p.style.role = Role::heading(2);
            doc.blocks.emplace_back(std::move(p));
        }
        Table t = Table::grid(3, 3);
        for (auto& row : t.rows) {
            for (auto& cell : row.cells) cell.paragraphs = {Paragraph::plain("cell " + std::to_string(n))};
        }
        doc.blocks.emplace_back(std::move(t));
        page = html::write(doc);
        if (page.size() >= 5u << 20) break;
    }
    fs::path page_path = dir / "page.html";
    write_file(page_path, page);
    std::size_t blocks = 0;
    double read = seconds([&] { blocks = html::read(page)->blocks.size(); });
    Document again = *html::read(page);
    double written = seconds([&] { (void)html::write(again); });
    double both = read + written;
    std::printf("HTML page of %zu bytes: read %.3f s (%zu blocks), write %.3f s, together %.3f s\n", page.size(), read,
                blocks, written, both);
    if (have("pandoc")) {
        std::string cmd = "pandoc -f html -t native " + quote(page_path) + " >/dev/null";
        double pandoc = seconds([&] { (void)std::system(cmd.c_str()); }, 1);
        std::printf("  pandoc -f html -t native %.3f s: ours (warm, in process) %.1fx faster (target at least 10x)\n",
                    pandoc, pandoc / both);
        whole_processes("    whole processes, in turn, against pandoc", "html", page_path, cmd);
    }
    if (have("soffice")) {
        std::string cmd = "soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                          " --headless --norestore --convert-to odt --outdir " + quote(dir / "out") + " " +
                          quote(page_path) + " >/dev/null 2>&1";
        double office = seconds([&] { (void)std::system(cmd.c_str()); }, 1);
        std::printf("  soffice --convert-to odt %.3f s: ours (warm, in process) %.1fx faster (target at least 20x)\n",
                    office, office / both);
        whole_processes("    whole processes, in turn, against soffice", "html", page_path, cmd);
    }
    // --- RTF reading
    if (have("soffice")) {
        fs::path docx = dir / "long.docx";
        write_file(docx, ovisto::bench::long_docx());
        std::string cmd = "soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                          " --headless --norestore --convert-to rtf --outdir " + quote(dir) + " " + quote(docx) +
                          " >/dev/null 2>&1";
        (void)std::system(cmd.c_str());
        fs::path rtf_path = dir / "long.rtf";
        std::ifstream in(rtf_path, std::ios::binary);
        std::string rtf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (rtf.empty()) {
            std::printf("RTF: LibreOffice made no RTF file\n");
        } else {
            std::size_t blocks = 0;
            double ours_rtf = seconds([&] { blocks = rtf::parse(rtf, std::nullopt)->blocks.size(); });
            std::printf("RTF of %zu bytes from LibreOffice: read %.3f s (%zu blocks)\n", rtf.size(), ours_rtf, blocks);
            if (have("pandoc")) {
                std::string p = "pandoc -f rtf -t native " + quote(rtf_path) + " >/dev/null";
                double pandoc = seconds([&] { (void)std::system(p.c_str()); }, 1);
                std::printf("  pandoc -f rtf -t native %.3f s: ours (warm, in process) %.1fx faster (target at least "
                            "10x)\n",
                            pandoc, pandoc / ours_rtf);
                whole_processes("    whole processes, in turn, against pandoc", "rtf", rtf_path, p);
            }
            std::string o = "soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                            " --headless --norestore --convert-to odt --outdir " + quote(dir / "rtf-out") + " " +
                            quote(rtf_path) + " >/dev/null 2>&1";
            double office = seconds([&] { (void)std::system(o.c_str()); }, 1);
            std::printf("  soffice --convert-to odt %.3f s: ours (warm, in process) %.1fx faster (target at least 20x)\n",
                        office, office / ours_rtf);
            whole_processes("    whole processes, in turn, against soffice", "rtf", rtf_path, o);
        }
    }

    // --- Markdown reading and writing
    std::string md = markdown::write(again);
    while (md.size() < 5u << 20) md += md;
    md.resize(5u << 20);
    md.erase(md.rfind("\n\n") + 1);
    fs::path md_path = dir / "page.md";
    write_file(md_path, md);
    std::size_t md_blocks = 0;
    double md_read = seconds([&] { md_blocks = markdown::read(md).blocks.size(); });
    Document md_doc = markdown::read(md);
    std::string md_out;
    double md_written = seconds([&] { md_out = markdown::write(md_doc); });
    std::printf("Markdown of %zu bytes: read %.3f s (%zu blocks), write %.3f s, together %.3f s\n", md.size(), md_read,
                md_blocks, md_written, md_read + md_written);
    if (have("pandoc")) {
        fs::path native = dir / "page.native";
        std::string r = "pandoc -f gfm -t native " + quote(md_path) + " -o " + quote(native);
        double pandoc_read = seconds([&] { (void)std::system(r.c_str()); }, 1);
        std::string w = "pandoc -f native -t gfm " + quote(native) + " >/dev/null";
        double pandoc_write = seconds([&] { (void)std::system(w.c_str()); }, 1);
        std::printf("  pandoc -f gfm read %.3f s, write %.3f s: ours %.1fx faster reading, %.1fx writing, %.1fx together "
                    "(target at least 10x)\n",
                    pandoc_read, pandoc_write, pandoc_read / md_read, pandoc_write / md_written,
                    (pandoc_read + pandoc_write) / (md_read + md_written));
        whole_processes("    whole processes, in turn, against pandoc reading and writing", "md", md_path,
                        r + " && " + w);
    }

    std::error_code ec;
    if (argc <= 1) fs::remove_all(dir, ec);
    return 0;
}
