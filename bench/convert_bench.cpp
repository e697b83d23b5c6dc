// The conversion engine against its peers on a 200-page LibreOffice PDF: PDF to text
// against `pdftotext`, and PDF to PNG pages at 150 dpi against `pdftoppm -r 150 -png`. A
// timed command (not Google Benchmark), printed both ways, each in turn (ours, the peer, ours,
// ...) after one untimed run a side, min and median and the median of the pairs:
//  - whole processes on both sides, as a user runs them: this program's `convert FORMAT PDF OUT`
//    (the engine loaded, the file opened and converted) against the peer's command;
//  - text also with ours warm in this process (the engine loaded and the file opened once)
//    against the peer's whole process, which is what the conversion costs inside the running
//    program; pages are timed as whole processes alone.
// Both write their files into a fresh folder; the ratios are what carries over between machines.
// Goals: text ≥ 3× pdftotext's speed; pages within 1.1× of pdftoppm's time (whole processes).
//   convert_bench [PDFIUM_DIR]               the table
//   convert_bench convert txt|png PDF OUT    one conversion in a process of its own
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/convert/convert.hpp"
#include "bench/commands.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using ovisto::bench::run;

fs::path make_book_pdf(const fs::path& dir) { return ovisto::bench::libreoffice_pdf(dir, "book", 200, 6); }

bool ok(const ovisto::Result<fs::path>& r) {
    if (!r) std::fprintf(stderr, "%s\n", r.error().display().c_str());
    return r.has_value();
}

}  // namespace

// One conversion in this process, from loading the engine to the written file.
int convert_once(std::string_view format, const fs::path& pdf, const fs::path& out) {
    auto engine = ovisto::pdf::PdfEngine::create(fs::path(OVISTO_PDFIUM_DIR));
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().display().c_str());
        return 1;
    }
    const ovisto::convert::Converter converter{std::nullopt, *engine, nullptr};
    using ovisto::convert::Format;
    const Format to = format == "png" ? Format::Png : Format::Txt;
    return ok(converter.convert(pdf, to, out, ovisto::JobContext::silent())) ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "convert") return convert_once(argv[2], argv[3], argv[4]);
    const fs::path library = argc > 1 ? fs::path(argv[1]) : fs::path(OVISTO_PDFIUM_DIR);
    const fs::path dir = fs::temp_directory_path() / ("ovisto-convert-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path pdf = make_book_pdf(dir);
    auto engine = ovisto::pdf::PdfEngine::create(library);
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().display().c_str());
        return 1;
    }
    auto doc = engine->open(pdf);
    if (!doc) {
        std::fprintf(stderr, "%s\n", doc.error().display().c_str());
        return 1;
    }
    const ovisto::bench::LoadWatch load;  // printed before the table and after it
    std::printf("nproc %u, threads used 1, pages %u\n", std::thread::hardware_concurrency(), doc->pages);

    // Text needs no office suite, pages no recognition.
    const ovisto::convert::Converter converter{std::nullopt, *engine, nullptr};
    const ovisto::JobContext ctx = ovisto::JobContext::silent();
    using ovisto::convert::Format;

    using ovisto::bench::InTurn;
    bool good = true;
    const std::vector<std::string> peer_text = {"/usr/bin/pdftotext", "-enc", "UTF-8", pdf.string(),
                                                (dir / "peer.txt").string()};
    fs::create_directories(dir / "peer-pages");
    const std::vector<std::string> peer_pages = {"/usr/bin/pdftoppm", "-r", "150", "-png", pdf.string(),
                                                 (dir / "peer-pages" / "book").string()};
    const std::string self = ovisto::bench::this_program();

    // Whole processes on both sides.
    const InTurn text_whole = ovisto::bench::in_turn(
        {self, "convert", "txt", pdf.string(), (dir / "ours-whole.txt").string()}, peer_text, 5);
    const InTurn pages_whole = ovisto::bench::in_turn(
        {self, "convert", "png", pdf.string(), (dir / "ours-whole-pages").string()}, peer_pages, 3);
    // Ours warm in this process against the peer's whole process.
    const InTurn text_warm = ovisto::bench::calls_in_turn(
        [&] { good &= ok(converter.convert(pdf, Format::Txt, dir / "ours.txt", ctx)); },
        [&] { good &= run(peer_text); }, 5);
    good &= !text_whole.ours.empty() && !pages_whole.ours.empty();

    ovisto::bench::print_in_turn("pdf to txt, whole processes (goal >= 3x)", "pdftotext", text_whole);
    ovisto::bench::print_in_turn("pdf to txt, ours warm in process", "pdftotext", text_warm);
    ovisto::bench::print_in_turn("pdf to png, whole processes (goal <= 1.1x)", "pdftoppm", pages_whole);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return good ? 0 : 1;
}
