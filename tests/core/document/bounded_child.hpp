// Hostile documents opened in a child process: what the work says of the outcome, whether the
// child ended on its own (no crash, no abort), and its peak resident memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "core/document/io.hpp"
#include "core/document/pdf_export/export.hpp"
#include "core/fonts/catalog.hpp"
#include "core/pdf/pdf.hpp"

namespace ovisto::test {

struct ChildOutcome {
    bool ended = false;  // exited by itself, status 0
    long peak = 0;       // bytes
    std::string text;    // what the work said
};

// Runs `work` in a child; its text comes back through `report`, a file of the test's own.
inline ChildOutcome in_child(const std::filesystem::path& report, const std::function<std::string()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string text = work();
        std::ofstream(report, std::ios::binary) << text;
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ChildOutcome out;
    out.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    out.peak = usage.ru_maxrss * 1024L;
    std::ifstream in(report, std::ios::binary);
    out.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out;
}

// The outcome without its export's: what open_and_export says of the document, or its refusal.
// The export may be refused (a font that does not embed), never crash or run out of bounds.
inline std::string opened_part(const std::string& outcome) {
    const std::size_t at = outcome.find(", export");
    return at == std::string::npos ? outcome : outcome.substr(0, at);
}
inline bool exported_or_refused(const std::string& outcome) {
    return outcome.ends_with(", exported") || outcome.find(", export refused: ") != std::string::npos;
}

// What a document says of its tables and page, to compare.
inline std::string tables_and_page(const document::Document& doc) {
    std::size_t widest = 0, widths = 0;
    for (const document::Block& b : doc.blocks) {
        if (const auto* t = std::get_if<document::Table>(&b)) {
            widest = std::max(widest, t->grid_columns());
            widths = std::max(widths, t->column_widths(400.0f).size());
        }
    }
    return fmt::format("grid {} widths {} page {:.0f}x{:.0f}", widest, widths, doc.section.page.width,
                       doc.section.page.height);
}

// The file opened as `format`, then exported as a PDF beside it: "refused: <error>", or what
// tables_and_page says and "exported" or "export refused: <error>".
inline std::string open_and_export(const std::filesystem::path& file, document::DocFormat format) {
    auto doc = document::read_path(file, format);
    if (!doc) return "refused: " + doc.error().display();
    std::string out = tables_and_page(*doc);
    auto engine = pdf::PdfEngine::create(std::filesystem::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    if (!engine) return out + ", no PDF engine: " + engine.error().display();
    std::filesystem::path pdf = file;
    pdf += ".pdf";
    // One face of a font the tests always have, standing for the default family: the outcome
    // does not depend on the fonts the machine has.
    const fonts::FontCatalog catalog = fonts::FontCatalog::of(
        {{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, {"Noto Sans"}, 400, 100, {}}});
    const Status s = document::pdf_export::export_pdf(*doc, *engine, catalog, pdf);
    return out + (s ? ", exported" : ", export refused: " + s.error().display());
}

}  // namespace ovisto::test
