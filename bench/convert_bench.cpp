// The conversion engine against its peers on a 200-page LibreOffice PDF: PDF to text
// against `pdftotext`, and PDF to PNG pages at 150 dpi against `pdftoppm -r 150 -png`. A
// timed command (not Google Benchmark): each side runs once after a warm-up, both write
// their files into a fresh folder, and the ratios are what carries over between machines.
// Goals: text ≥ 3× pdftotext's speed; pages within 1.1× of pdftoppm's time.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/convert/convert.hpp"
#include "bench/commands.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using ovisto::bench::run;
using ovisto::bench::seconds;

fs::path make_book_pdf(const fs::path& dir) { return ovisto::bench::libreoffice_pdf(dir, "book", 200, 6); }

bool ok(const ovisto::Result<fs::path>& r) {
    if (!r) std::fprintf(stderr, "%s\n", r.error().display().c_str());
    return r.has_value();
}

}  // namespace

int main(int argc, char** argv) {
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

    // Warm-up: the library, the fonts and the file are in memory for both sides.
    if (!ok(converter.convert(pdf, Format::Txt, dir / "warm.txt", ctx))) return 1;
    run({"/usr/bin/pdftotext", "-enc", "UTF-8", pdf.string(), (dir / "warm-peer.txt").string()});

    bool good = true;
    const double ours_text = seconds([&] { good &= ok(converter.convert(pdf, Format::Txt, dir / "ours.txt", ctx)); });
    const double peer_text = seconds([&] {
        good &= run({"/usr/bin/pdftotext", "-enc", "UTF-8", pdf.string(), (dir / "peer.txt").string()});
    });
    fs::create_directories(dir / "peer-pages");
    const double ours_pages = seconds([&] { good &= ok(converter.convert(pdf, Format::Png, dir / "ours-pages", ctx)); });
    const double peer_pages = seconds([&] {
        good &= run({"/usr/bin/pdftoppm", "-r", "150", "-png", pdf.string(), (dir / "peer-pages" / "book").string()});
    });

    std::printf("pdf to txt   ours %.3f s  pdftotext %.3f s  speed ratio %.2fx (goal >= 3x)\n", ours_text, peer_text,
                peer_text / ours_text);
    std::printf("pdf to png   ours %.3f s  pdftoppm -r 150 -png %.3f s  time ratio %.2fx (goal <= 1.1x)\n", ours_pages,
                peer_pages, ours_pages / peer_pages);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return good ? 0 : 1;
}
