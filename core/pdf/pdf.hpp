// The PDF engine: every reading of a PDF in the process (page counts and sizes, rendering,
// page text, search) and the making of new PDFs goes through here, over the PDF rendering
// library loaded at run time. The library is bound once per process. Open documents are
// cached (at most four unused ones); each has its own lock, so one thread works in a given
// document at a time while other documents go on. Renders and page text run under limits
// (WorkLimits): a page that takes too long or too much stops with "page too complex to
// render".
//
//   --- values        RgbaImage, PdfDocument, SearchHit, DocumentKey, WorkLimits
//   --- the engine    PdfEngine
//   --- building      PdfBuilder (what `PdfEngine::create` hands to its build step)
//   --- helpers       pdf_error, is_usable_text
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/limits.hpp"

namespace ovisto::pdf {

// --- values

// 8 bits per channel, rows top to bottom without gaps.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4
    // A page rendered whose content breaks off at damage: drawn up to the damage.
    bool damaged = false;
};

// Compressed rows as a PNG holds them: one zlib stream of rows, each led by PNG's filter byte;
// grey of 1, 2, 4 or 8 bits (1 colour) or RGB of 8 bits (3 colours).
struct FlateImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned bits = 8;
    unsigned colors = 1;
    std::span<const std::uint8_t> data;
};

// An opened PDF as callers hold it; it holds no library object.
struct PdfDocument {
    std::filesystem::path path;
    std::optional<std::string> password;
    std::uint32_t pages = 0;
    // Opened from what qpdf's recovery rebuilt of a damaged file.
    bool repaired = false;
};

// Rectangles are x, y, width, height in points of the displayed page: its crop box with
// its rotation applied, origin at the top-left corner, y growing downwards (the space
// `render` draws).
struct SearchHit {
    std::uint32_t page = 0;
    std::vector<std::array<float, 4>> rects;

    bool operator==(const SearchHit&) const = default;
};

// One opened version of a file: a changed size or modification time is another key.
struct DocumentKey {
    struct Time {
        std::int64_t seconds = 0;
        std::int64_t nanoseconds = 0;
        bool operator==(const Time&) const = default;
    };
    std::filesystem::path path;
    std::optional<std::string> password;
    std::optional<Time> modified;
    std::uint64_t len = 0;

    static Result<DocumentKey> of(const std::filesystem::path& path, const std::optional<std::string>& password);
    bool operator==(const DocumentKey& other) const;
};

// A page's text, and whether its content breaks off at damage: the text is then what came
// before the damage (the page is drawn up to it too).
struct PageTextRead {
    std::string text;
    bool damaged = false;
};

// What one render or page text may take. Past the time, the content operators or MuPDF's
// memory it allows, the call fails with "page too complex to render"; once `cancelled`
// returns true it fails as cancelled. `cancelled` is polled from another thread.
struct WorkLimits {
    std::chrono::milliseconds time{limits::kPdfPageTimeMs};
    std::uint64_t operations = limits::kPdfPageMaxOperations;
    std::uint64_t bytes = limits::kPdfPageMaxBytes;
    std::function<bool()> cancelled;
};

// Paths equal component by component, redundant separators and "." ignored.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

class PdfBuilder;
using PdfBuildStep = std::function<Status(PdfBuilder&)>;

// --- the engine

// How a library found in a folder is trusted: as it is (the program's own resources), or
// only as this build's pinned component (the data folder a download fills).
enum class LibraryCheck { AsIs, Pinned };

// A cheap handle: all state is process-wide, so every job makes its own.
class PdfEngine {
public:
    // Binds the library from `library_dir` (else the system's library search) unless this
    // process has bound it already. A failure is not remembered: the next call tries again.
    // `Pinned` is for a downloaded library: it is loaded only when its size and SHA-256 are
    // those of this build's own component (else `CoreError::Checksum`).
    static Result<PdfEngine> create(const std::filesystem::path& library_dir, LibraryCheck check);
    // As `AsIs`. A program that calls only this one links no checksum code (nor its crypto
    // library, a process start's worth of loading for a command that reads one PDF).
    static Result<PdfEngine> create(const std::filesystem::path& library_dir);

    const std::filesystem::path& library_dir() const { return library_dir_; }

    // A file with no readable page fails with "damaged PDF: no page could be read"; where
    // MuPDF finds none, qpdf's recovery is tried and a document it rebuilds is `repaired`.
    Result<PdfDocument> open(const std::filesystem::path& path, std::optional<std::string> password = {}) const;
    // (width, height) of every page in points, in page order.
    Result<std::vector<std::array<float, 2>>> page_sizes(const PdfDocument& doc) const;
    // (width, height) of one page in points: what page_sizes gives for it, without loading
    // every other page.
    Result<std::array<float, 2>> page_size(const PdfDocument& doc, std::uint32_t page) const;
    // round(width × scale) by round(height × scale) pixels, annotations included, on white.
    Result<RgbaImage> render(const PdfDocument& doc, std::uint32_t page, float scale,
                             const WorkLimits& limits = {}) const;
    Result<std::string> page_text(const PdfDocument& doc, std::uint32_t page, const WorkLimits& limits = {}) const;
    // page_text, saying whether the page's content is damaged.
    Result<PageTextRead> read_page_text(const PdfDocument& doc, std::uint32_t page, const WorkLimits& limits = {}) const;
    // Case-insensitive (Latin, Greek and Cyrillic) search of every page; hits in page order.
    // The limits hold for each page.
    Result<std::vector<SearchHit>> search(const PdfDocument& doc, std::string_view query,
                                          const WorkLimits& limits = {}) const;
    // Stops every render and page text running now, in any thread, as cancelled (quitting).
    static void abort_all();
    // Makes a new PDF at `path`: the build step draws it, then it is saved next to the
    // target and renamed over it, so a failure keeps the old file. Cached documents of that
    // path are dropped before and after; no lock is held while the step draws.
    Status create(const std::filesystem::path& path, const PdfBuildStep& build) const;

    // The version text of the bound library, empty for a build that has none.
    static std::string library_version();
    // Test hooks: how many documents are open, and whether `path` is among them.
    static std::size_t open_count_for_testing();
    static bool is_open_for_testing(const std::filesystem::path& path);

private:
    explicit PdfEngine(std::filesystem::path dir) : library_dir_(std::move(dir)) {}
    // The open descriptor of a library file found to be this build's own (the caller closes
    // it), else why it is refused.
    using PinCheck = Result<int> (*)(const std::filesystem::path& file);
    static Result<PdfEngine> create_with(const std::filesystem::path& library_dir, PinCheck pin);
    std::filesystem::path library_dir_;
};

// --- building

struct PdfColor {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// x' = a·x + c·y + e, y' = b·x + d·y + f
struct PdfMatrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// One glyph of text the caller shaped: its id in the font, its origin from the text's origin
// (points, y up), and the byte offset in the text of the first character it stands for.
struct PdfGlyph {
    std::uint32_t id = 0;
    float x = 0, y = 0;
    std::uint32_t cluster = 0;
};

// The drawing calls of a new document; coordinates are PDF user space (points, origin at
// the bottom-left corner). Pages are added at the end. Handles die with the build.
class PdfBuilder {
public:
    using FontId = std::size_t;
    using PageId = std::size_t;

    // Embeds a TrueType font as a CID font with a ToUnicode map.
    Result<FontId> load_font(std::span<const std::uint8_t> truetype);
    Result<PageId> new_page(float width, float height);
    Status fill_rect(PageId page, float x0, float y0, float x1, float y1, PdfColor color);
    Status stroke_rect(PageId page, float x0, float y0, float x1, float y1, PdfColor color, float width);
    Status line(PageId page, float x0, float y0, float x1, float y1, PdfColor color, float width);
    using ImageId = std::size_t;

    // The image stretched over the box with lower-left corner (x, y).
    Status image(PageId page, const RgbaImage& image, float x, float y, float width, float height);
    // An image embedded once, to be placed any number of times (one image object in the
    // file); the pixels may be freed once this returns.
    Result<ImageId> add_image(const RgbaImage& image);
    // JPEG bytes embedded as they are (a DCT stream).
    Result<ImageId> add_jpeg(std::span<const std::uint8_t> jpeg);
    // Compressed rows embedded as they are, never decoded; only where the library takes them.
    bool embeds_flate() const;
    Result<ImageId> add_flate(const FlateImage& image);
    Status place_image(PageId page, ImageId image, float x, float y, float width, float height);
    // `bold_width` thickens the glyphs by their outline (fill then stroke, in the fill colour).
    Status text(PageId page, FontId font, float size, std::string_view utf8, const PdfMatrix& placement,
                PdfColor fill, std::optional<float> bold_width = std::nullopt);
    // Whether the library draws glyphs the caller shaped (our own build does).
    bool draws_glyphs() const;
    // Shaped text: glyphs of `font` where the caller put them, read back (copy, search) as
    // `utf8`, each glyph standing for the characters from its cluster up to the next.
    Status glyphs(PageId page, FontId font, float size, std::string_view utf8, std::span<const PdfGlyph> glyphs,
                  const PdfMatrix& placement, PdfColor fill, std::optional<float> bold_width = std::nullopt);
    // Writes the page's content from the objects added so far; links come after it.
    Status generate_content(PageId page);
    // A link annotation opening `uri`, with its modification date ("M").
    Status link(PageId page, float x0, float y0, float x1, float y1, std::string_view uri,
                std::string_view modified);

    PdfBuilder(const PdfBuilder&) = delete;
    PdfBuilder& operator=(const PdfBuilder&) = delete;
    ~PdfBuilder();

private:
    friend class PdfEngine;
    struct Impl;
    explicit PdfBuilder(Impl* impl) : impl_(impl) {}
    Impl* impl_;
};

// --- helpers

// CoreError::Pdf with the display text of a library error code.
CoreError pdf_error(unsigned long code);
std::string library_error_text(unsigned long code);

// Whether a page's own text is good enough to use instead of recognising the page image:
// letters counted, Latin-1 supplement, private-use and replacement characters suspect,
// usable when something was counted and at most 40 % of it is suspect.
bool is_usable_text(std::string_view text);

}  // namespace ovisto::pdf
