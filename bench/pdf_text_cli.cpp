// Every page's text of a PDF into a text file, pages ended by a form feed, as
// `pdftotext in.pdf out.txt` writes it: the whole-process side of the PDF text benchmark.
//   pdf_text_cli [--library DIR] in.pdf out.txt
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/pdf/pdf.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    fs::path library = OVISTO_PDFIUM_DIR;
    int arg = 1;
    if (argc > 2 && std::string_view(argv[1]) == "--library") {
        library = argv[2];
        arg = 3;
    }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: %s [--library DIR] in.pdf out.txt\n", argv[0]);
        return 2;
    }
    auto engine = ovisto::pdf::PdfEngine::create(library);
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().display().c_str());
        return 1;
    }
    auto doc = engine->open(argv[arg]);
    if (!doc) {
        std::fprintf(stderr, "%s\n", doc.error().display().c_str());
        return 1;
    }
    std::FILE* out = std::fopen(argv[arg + 1], "wb");
    if (!out) {
        std::perror(argv[arg + 1]);
        return 1;
    }
    // A page that fails is said and left empty, as pdftotext leaves it: the pages after it
    // are written all the same, and the exit status says one failed.
    int status = 0;
    for (std::uint32_t p = 0; p < doc->pages; ++p) {
        auto text = engine->read_page_text(*doc, p);
        if (!text) {
            std::fprintf(stderr, "page %u: %s\n", p + 1, text.error().display().c_str());
            status = 1;
        } else {
            if (text->damaged) std::fprintf(stderr, "page %u: damaged content, read up to the damage\n", p + 1);
            std::fwrite(text->text.data(), 1, text->text.size(), out);
        }
        std::fputc('\f', out);
    }
    // The engine's cached document and every page it kept go with the process: freeing them
    // one by one on the way out is work a program that ends here does not need.
    std::_Exit(std::fclose(out) == 0 ? status : 1);
}
