// The converter's roads, tried in order for a source and target:
//   PDF to page images, PDF to text, PDF to Word (LibreOffice's PDF import for text PDFs,
//   else our own page texts), Word to text, images to PDF, images to text or Word through
//   recognition, and the office route through LibreOffice.
#include "core/convert/convert.hpp"

#include <fmt/format.h>

#include <fstream>

#include "core/base/atomic_write.hpp"
#include "core/base/utf8.hpp"
#include "core/convert/convert_office.hpp"
#include "core/pdf/image_encode.hpp"
#include "core/document/io.hpp"
#include "core/pdf/ops.hpp"

namespace ovisto::convert {

namespace fs = std::filesystem;

namespace {

// The order here is the order in which targets() lists its results, and a format left out is never
// offered as a target.
constexpr Format kAll[] = {Format::Pdf, Format::Txt, Format::Docx, Format::Doc, Format::Odt,
                           Format::Rtf, Format::Png, Format::Jpeg, Format::Tiff};
constexpr int kJpegQuality = 90;

bool is_image(Format f) { return f == Format::Png || f == Format::Jpeg || f == Format::Tiff; }
// PDF belongs neither here nor to is_image, so convert() and targets() treat it in branches of its
// own. Plain text counts as an office format and as a text target at once, which makes the order
// of the tests in convert() matter.
bool is_office(Format f) {
    return f == Format::Txt || f == Format::Docx || f == Format::Doc || f == Format::Odt || f == Format::Rtf;
}
// The two formats write_pages can build from bare page texts, without LibreOffice.
bool is_text_target(Format f) { return f == Format::Txt || f == Format::Docx; }

CoreError cannot(Format from, Format to) {
    return CoreError::convert(fmt::format("cannot convert {} to {}", extension(from), extension(to)));
}

// Drops only the last extension: "scan.v2.pdf" gives "scan.v2".
std::string stem_of(const fs::path& path) { return lossy_utf8(path.stem().string()); }

// Writes straight into the named file with no temporary beside it, so it suits only names that
// hold nothing worth keeping.
Status write_plain(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return Unexpected(CoreError::io_errno(path));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk may show only now; the stream is tested again
    // after this for that reason.
    out.close();
    if (!out) return Unexpected(CoreError::io_errno(path));
    return {};
}

// One image file per page, named "<stem>-<n>.<ext>" inside `destination`.
Result<fs::path> pdf_to_images(const pdf::PdfEngine& engine, const fs::path& input, Format target,
                               const fs::path& destination, const JobContext& ctx) {
    auto doc = engine.open(input);
    if (!doc) return Unexpected(std::move(doc).error());
    std::error_code ec;
    // A directory that already exists is not an error here.
    fs::create_directories(destination, ec);
    if (ec) return Unexpected(CoreError::io(destination, ec));
    const std::string stem = stem_of(input);
    // PDF lengths are in 1/72 inch, so 150 dpi gives a factor of about 2.083: a page of 612 x 792
    // points becomes 1275 x 1650 pixels.
    const float scale = kPageImageDpi / 72.0f;
    const auto dpi = static_cast<unsigned>(kPageImageDpi);
    for (std::uint32_t i = 0; i < doc->pages; ++i) {
        // Checked before each page is rendered. A cancel or a later failure returns at once and
        // leaves the images written so far in place.
        if (auto s = ctx.check(); !s) return Unexpected(s.error());
        auto image = engine.render(*doc, i, scale);
        if (!image) return Unexpected(std::move(image).error());
        // The page index counts from 0 and the file names from 1, so page 0 of "report.pdf"
        // becomes "report-1".
        const fs::path file =
            destination / fmt::format("{}-{}.{}", stem, i + 1, extension(target));
        auto bytes = target == Format::Png ? pdf::encode_png(*image, dpi) : pdf::encode_jpeg(*image, kJpegQuality, dpi);
        if (!bytes) return Unexpected(CoreError::convert(fmt::format("{}: {}", file.string(), bytes.error())));
        // Every name here is new: the directory was made for this run.
        if (auto s = write_plain(file, *bytes); !s)
            return Unexpected(CoreError::convert(fmt::format("{}: {}", file.string(), s.error().display())));
        // Sent after the write, so the progress counts finished files.
        ctx.emit(i + 1, doc->pages, file.string());
    }
    return destination;
}

// Needs no LibreOffice: the document is parsed in memory and docx_lines supplies its text.
Result<fs::path> docx_to_text(const fs::path& input, const fs::path& destination) {
    auto bytes = read_file(input);
    if (!bytes) return Unexpected(std::move(bytes).error());
    auto doc = document::read(document::SharedBytes(std::move(*bytes)), document::DocFormat::Docx);
    if (!doc) return Unexpected(CoreError::convert(fmt::format("{}: {}", input.string(), doc.error().display())));
    std::string text;
    const std::vector<std::string> lines = docx_lines(*doc);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Line ends go between lines only: "a" and "b" give "a\nb" with no final line end, and a
        // document without lines gives an empty file.
        if (i > 0) text.push_back('\n');
        text += lines[i];
    }
    if (auto s = write_atomic(destination, text); !s) return Unexpected(s.error());
    return destination;
}

}  // namespace

// --- the converter

std::vector<Format> Converter::targets(Format source) const {
    // Without LibreOffice, Txt, Doc, Odt and Rtf sources offer nothing and Docx offers only Txt,
    // while PDF and image sources keep their full lists. These cases have to match the branches of
    // convert(), or an offered target ends in its "cannot convert" error.
    const bool suite = soffice.has_value();
    std::vector<Format> out;
    for (Format t : kAll) {
        // is_office() would otherwise let an office format be offered as its own target.
        if (t == source) continue;
        bool ok = false;
        switch (source) {
        // Docx does not depend on the suite here, because convert() can fall back to the page
        // texts.
        case Format::Pdf: ok = t == Format::Txt || t == Format::Docx || t == Format::Png || t == Format::Jpeg; break;
        case Format::Txt: ok = suite && (t == Format::Pdf || is_office(t)); break;
        case Format::Docx: ok = t == Format::Txt || (suite && (t == Format::Pdf || is_office(t))); break;
        case Format::Doc:
        case Format::Odt:
        case Format::Rtf: ok = suite && (t == Format::Pdf || is_office(t)); break;
        case Format::Png:
        case Format::Jpeg:
        // Text targets are offered whether or not an OCR engine is set; needs_ocr() tells a caller
        // beforehand that one is required.
        case Format::Tiff: ok = t == Format::Pdf || is_text_target(t); break;
        }
        if (ok) out.push_back(t);
    }
    return out;
}

Result<bool> Converter::needs_ocr(const fs::path& input, Format target) const {
    const auto source = format_from_path(input);
    // An unsupported input answers false instead of failing; convert() is where it becomes an
    // error.
    if (!source || !is_text_target(target)) return false;
    if (is_image(*source)) return true;
    if (*source != Format::Pdf) return false;
    auto text_based = fully_text_based(input);
    if (!text_based) return Unexpected(std::move(text_based).error());
    return !*text_based;
}

// Stops at the first page with unusable text, so only a PDF that passes is read to its end.
Result<bool> Converter::fully_text_based(const fs::path& input) const {
    auto doc = pdf.open(input);
    if (!doc) return Unexpected(std::move(doc).error());
    for (std::uint32_t i = 0; i < doc->pages; ++i) {
        auto text = pdf.page_text(*doc, i);
        if (!text) return Unexpected(std::move(text).error());
        if (!pdf::is_usable_text(*text)) return false;
    }
    return true;
}

// Keeps one entry per page, in page order, even when a page's text is empty, since write_pages
// sets its page breaks between entries.
Result<std::vector<std::string>> Converter::pdf_pages_text(const fs::path& input, const JobContext& ctx) const {
    auto doc = pdf.open(input);
    if (!doc) return Unexpected(std::move(doc).error());
    std::vector<std::string> pages;
    pages.reserve(doc->pages);
    // Before "::" the name ocr means the namespace; alone, as in the condition below, it is the
    // member pointer to the engine.
    const ocr::OcrInput as_ocr = ocr::OcrInput::pdf(*doc);
    for (std::uint32_t i = 0; i < doc->pages; ++i) {
        if (auto s = ctx.check(); !s) return Unexpected(s.error());
        auto text = pdf.page_text(*doc, i);
        if (!text) return Unexpected(std::move(text).error());
        // Without an engine the unusable text is kept as it is and the job goes on. With one, a
        // single page that fails recognition fails the whole call.
        if (ocr && !pdf::is_usable_text(*text)) {
            auto recognised = ocr_text(as_ocr, i);
            if (!recognised) return Unexpected(std::move(recognised).error());
            text = std::move(*recognised);
        }
        pages.push_back(std::move(*text));
        ctx.emit(i + 1, doc->pages, fmt::format("page {}", i + 1));
    }
    return pages;
}

Result<std::string> Converter::ocr_text(const ocr::OcrInput& input, std::uint32_t page) const {
    // Images reach this point from convert() with no earlier test for an engine; pdf_pages_text
    // tests before it calls.
    if (!ocr) return Unexpected(CoreError::tool_missing("OCR", "download OCR language data in settings"));
    auto image = ocr->page_image(pdf, input, page);
    if (!image) return Unexpected(std::move(image).error());
    auto recognised = ocr->recognize(*image);
    if (!recognised) return Unexpected(std::move(recognised).error());
    return std::move(recognised->text);
}

// The first matching branch decides, and the source format comes from the path through
// format_from_path.
Result<fs::path> Converter::convert(const fs::path& input, Format target, const fs::path& destination,
                                    const JobContext& ctx) const {
    const auto found = format_from_path(input);
    if (!found) return Unexpected(CoreError::convert(fmt::format("unsupported input file {}", input.string())));
    const Format source = *found;

    if (source == Format::Pdf) {
        if (target == Format::Png || target == Format::Jpeg) return pdf_to_images(pdf, input, target, destination, ctx);
        if (target == Format::Txt) {
            auto pages = pdf_pages_text(input, ctx);
            if (!pages) return Unexpected(std::move(pages).error());
            return write_pages(*pages, Format::Txt, destination);
        }
        if (target == Format::Docx) {
            if (soffice) {
                // One unusable page sends the whole PDF to the page texts: with nine text pages
                // and one scan, LibreOffice is not started, and an OCR engine can fill in the
                // tenth page.
                auto text_based = fully_text_based(input);
                if (!text_based) return Unexpected(std::move(text_based).error());
                if (*text_based) {
                    // The import filter makes LibreOffice open the PDF as a Writer text document;
                    // by default it would open in Draw, which has no Word export.
                    auto done = run_soffice(*soffice, input, SofficeTarget{"docx:MS Word 2007 XML", "docx"},
                                            {"--infilter=writer_pdf_import"}, destination, ctx);
                    if (done) return done;
                    // A cancelled job must stop here, or it would go on into the fallback below.
                    if (done.error().is(ErrorKind::Cancelled)) return Unexpected(std::move(done).error());
                    // Any other failure of the suite: our own page texts still make a document.
                }
            }
            auto pages = pdf_pages_text(input, ctx);
            if (!pages) return Unexpected(std::move(pages).error());
            return write_pages(*pages, Format::Docx, destination);
        }
        return Unexpected(cannot(source, target));
    }
    // Has to come before the office branch, which also matches this pair and would demand
    // LibreOffice.
    if (source == Format::Docx && target == Format::Txt) return docx_to_text(input, destination);
    if (is_image(source) && target == Format::Pdf) {
        if (auto s = ops::images_to_pdf({input}, destination, ctx.token); !s) return Unexpected(s.error());
        return destination;
    }
    if (is_image(source) && is_text_target(target)) {
        auto text = ocr_text(ocr::OcrInput::image(input), 0);
        if (!text) return Unexpected(std::move(text).error());
        // A single entry, so the result has no page break.
        return write_pages({std::move(*text)}, target, destination);
    }
    // Two different formats are required, because is_office() holds for both sides when they are
    // equal.
    if (is_office(source) && (is_office(target) || target == Format::Pdf) && source != target) {
        if (!soffice)
            return Unexpected(CoreError::tool_missing("LibreOffice", "install LibreOffice or set its path in settings"));
        return soffice_convert(*soffice, input, target, destination, ctx);
    }
    // Reached by an image to Odt, by Docx to Png, or by any office format to itself, for example.
    return Unexpected(cannot(source, target));
}

}  // namespace ovisto::convert
