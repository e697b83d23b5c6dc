// The OCR engine: page images of PDFs and image files turned into text by tesseract
// (through its C interface, over leptonica). One engine per job; inside it each worker
// thread owns one tesseract instance, made on first use and kept for the engine's life.
//
//   --- inputs and options   OcrOptions, OcrInput, PageImage
//   --- the engine           OcrEngine
//   --- helpers              text_layer_fits, ocr_error
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"
#include "core/ocr/words.hpp"
#include "core/pdf/pdf.hpp"

namespace ovisto::ocr {

// --- inputs and options

struct OcrOptions {
    std::filesystem::path tessdata_dir;  // holds "<code>.traineddata" for every language
    std::vector<std::string> languages;  // tesseract codes, in the order chosen
    std::uint32_t dpi = 300;             // PDF pages are rendered at dpi / 72 times their size
    std::uint32_t page_seg_mode = 3;     // "tessedit_pageseg_mode"
};

// What is recognised: the pages of a PDF, or one image file.
struct OcrInput {
    struct Pdf {
        pdf::PdfDocument document;
    };
    struct Image {
        std::filesystem::path path;
    };
    std::variant<Pdf, Image> value;

    static OcrInput pdf(pdf::PdfDocument document) { return {Pdf{std::move(document)}}; }
    static OcrInput image(std::filesystem::path path) { return {Image{std::move(path)}}; }

    // The PDF's page count; an image file has one page.
    std::uint32_t pages() const;
    // Whether the extension (any case) names an image format the decoder reads; the file
    // is not opened.
    static bool is_image(const std::filesystem::path& path);
};

// A page image with the resolution it was made at (below the engine's for a PDF page
// that would pass the pixel cap; the engine's own for an image file).
struct PageImage {
    pdf::RgbaImage image;
    float dpi = 0;
};

// --- the engine

using PageCallback = std::function<void(std::uint32_t page, OcrPage ocr_page)>;

class OcrEngine {
public:
    // Checks that a language is chosen and that each one's data file exists.
    static Result<OcrEngine> create(OcrOptions options);

    OcrEngine(OcrEngine&&) noexcept;
    OcrEngine& operator=(OcrEngine&&) noexcept;
    ~OcrEngine();

    const OcrOptions& options() const;

    // The 0-based page of a PDF at the engine's resolution, or the image file (the page
    // index is then ignored), as 8-bit RGBA.
    Result<pdf::RgbaImage> page_image(const pdf::PdfEngine& pdf, const OcrInput& input, std::uint32_t page) const;
    // The same at `dpi` (a PDF page only), with the resolution actually used. A render in
    // progress stops once `cancel` is set.
    Result<PageImage> page_image_at(const pdf::PdfEngine& pdf, const OcrInput& input, std::uint32_t page,
                                    float dpi, const CancelToken* cancel = nullptr) const;

    // One page image, taken to be at the engine's resolution.
    Result<OcrPage> recognize(const pdf::RgbaImage& image) const;
    Result<OcrPage> recognize(const PageImage& image) const;
    Result<OcrPage> recognize_page(const pdf::PdfEngine& pdf, const OcrInput& input, std::uint32_t page) const;

    // The listed pages, handed to `callback` in list order on the calling thread. Up to
    // four workers recognise ahead; the token is checked before each page and the first
    // error (in list order) ends the call once the pages before it were handed over.
    Status recognize_pages(const pdf::PdfEngine& pdf, const OcrInput& input, std::span<const std::uint32_t> pages,
                           const JobContext& context, const PageCallback& callback) const;

    // A searchable PDF of the first min(pages of the input, ocr_pages) pages: each page
    // image again, under its words as invisible text. Written beside `output` and renamed
    // over it only when complete.
    Status searchable_pdf_from(const pdf::PdfEngine& pdf, const OcrInput& input, std::span<const OcrPage> ocr_pages,
                               const std::filesystem::path& output, const JobContext& context) const;

    // How many tesseract instances this engine holds (tests).
    std::size_t instances_for_testing() const;

    struct Impl;

private:
    explicit OcrEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Caps the page workers of every later `recognize_pages` (benchmarks and tests); 0
// restores the default of four.
void set_max_workers_for_testing(std::size_t workers);

// --- helpers

// Whether a PDF page's own text can stand in for recognition with these languages: usable
// text that, when long enough to judge, shows a letter typical of a chosen language.
bool text_layer_fits(std::string_view text, const std::vector<std::string>& languages);

// CoreError::Ocr with the error's text.
CoreError ocr_error(std::string_view text);
CoreError ocr_error(const std::exception& e);

}  // namespace ovisto::ocr
