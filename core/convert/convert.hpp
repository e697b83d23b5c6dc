// The conversion engine behind the convert page: which targets a file offers, whether a
// conversion needs text recognition, and the conversion itself (PDF to text, Word or page
// images; scans and photos to PDF, text or Word; Word to text; office and text formats
// into each other through LibreOffice). Runs on a job thread with progress and the job's
// cancel flag.
//
//   --- the converter   Converter
//   --- page texts      write_pages
//   --- Word to text    append_paragraph_text, collect_table, docx_lines
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/convert/format.hpp"
#include "core/jobs/jobs.hpp"
#include "core/ocr/ocr.hpp"
#include "core/pdf/pdf.hpp"

namespace ovisto::document {
struct Document;
struct Paragraph;
struct Table;
}  // namespace ovisto::document

namespace ovisto::convert {

// Page images of PDFs are made at this resolution.
inline constexpr float kPageImageDpi = 150.0f;

// Made per job; it only borrows the engines.
struct Converter {
    std::optional<std::filesystem::path> soffice;  // none: LibreOffice was not found
    const pdf::PdfEngine& pdf;
    const ocr::OcrEngine* ocr = nullptr;  // only when the job needs recognition

    // The formats `source` converts to, in the order of the format list.
    std::vector<Format> targets(Format source) const;
    // Images to text or Word always; PDFs to text or Word when a page lacks a usable text layer.
    Result<bool> needs_ocr(const std::filesystem::path& input, Format target) const;
    // Every page's own text is usable (true for a PDF without pages).
    Result<bool> fully_text_based(const std::filesystem::path& input) const;
    // One text per page: the page's own text, or with an OCR engine the recognised page
    // image wherever that text is unusable.
    Result<std::vector<std::string>> pdf_pages_text(const std::filesystem::path& input, const JobContext& ctx) const;
    // The recognised text of one page; ToolMissing "OCR" without an engine.
    Result<std::string> ocr_text(const ocr::OcrInput& input, std::uint32_t page) const;
    // Writes `destination` (a directory for PDF page images) and returns it.
    Result<std::filesystem::path> convert(const std::filesystem::path& input, Format target,
                                          const std::filesystem::path& destination, const JobContext& ctx) const;
};

// Page texts as a file: plain text with a form feed between pages, or a Word document with
// one paragraph per line and a page break between pages. The file is replaced in one step,
// so a failure or a crash never leaves a half-written one in place of the old.
Result<std::filesystem::path> write_pages(const std::vector<std::string>& pages, Format format,
                                          const std::filesystem::path& destination);

// What a reader of a Word document sees of a paragraph: the text of every run but tracked
// deletions (hyperlinks, insertions and content controls included), tabs as "\t", line
// breaks as "\n", page breaks as form feeds; objects without text give nothing.
void append_paragraph_text(const document::Paragraph& paragraph, std::string& text);
// One line per cell paragraph, row by row, cell by cell.
void collect_table(const document::Table& table, std::vector<std::string>& lines);
// The body's lines in order: a line per paragraph, the lines of tables, a form feed per page break.
std::vector<std::string> docx_lines(const document::Document& document);

}  // namespace ovisto::convert
