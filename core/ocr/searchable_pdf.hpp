// Searchable PDF: each page is its image as a JPEG with the recognised words over it as
// invisible text in the generated text-layer font, so viewers show the scan while search,
// selection and copy give the text. Written through qpdf, never read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/ocr/words.hpp"
#include "core/pdf/pdf.hpp"

namespace ovisto::ocr {

// A JPEG file the page can keep as its image stream instead of encoding the pixels again.
struct JpegSource {
    std::string bytes;
    std::uint32_t width = 0, height = 0;
    std::uint8_t components = 0;  // 1 (gray) or 3 (RGB)
};

// The size and components of a baseline or progressive JPEG with 8-bit samples and one or
// three components; none for anything else.
std::optional<JpegSource> jpeg_source(std::string bytes);

// The content stream of one page: the image over the whole page, then the words as text
// in render mode 3, each stretched over its box. `s` is image pixels per point.
std::string page_content(std::uint32_t width, std::uint32_t height, std::span<const OcrWord> words, float s);

class SearchablePdf {
public:
    // The document with the font objects written once.
    static Result<SearchablePdf> create();

    SearchablePdf(SearchablePdf&&) noexcept;
    SearchablePdf& operator=(SearchablePdf&&) noexcept;
    ~SearchablePdf();

    // One page from an 8-bit RGBA image, its words in image pixels and s pixels per point.
    Status add_page(const pdf::RgbaImage& image, std::span<const OcrWord> words, float s);
    // One page whose image is a JPEG kept byte for byte; `width` × `height` are the pixels the
    // words were measured in (the page's size is taken from them).
    Status add_jpeg_page(const JpegSource& jpeg, std::uint32_t width, std::uint32_t height,
                         std::span<const OcrWord> words, float s);
    // Writes the file at `path` (created or truncated) and syncs it to the disk.
    Status save(const std::filesystem::path& path) &&;

    struct Impl;

private:
    explicit SearchablePdf(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Test hook: while set, the final rename of `searchable_pdf_from` fails.
void set_searchable_rename_fault_for_testing(bool fail);

}  // namespace ovisto::ocr
