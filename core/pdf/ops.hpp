// The PDF page tools: page lists, merge, split, rotate, reorder and delete pages, watermark,
// compress, and images to PDF. They work on PDF objects through qpdf (never through the
// rendering engine), each call on its own in-memory copy of its documents.
//
// Every output goes to a hidden sibling temporary that is synced and renamed over the target
// only when complete, so an error or a cancellation never leaves a half-written file.
//
// Index
//   --- page lists        PageRange
//   --- page tools        merge, split, rotate, reorder, delete_pages
//   --- watermark         WatermarkOptions, encode_latin1, watermark
//   --- compress          compress
//   --- images to PDF     images_to_pdf, image_dictionary, jpeg_header, flatten_alpha
// The document helpers the tools share live in core/pdf/ops_doc.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::ops {

// --- page lists

// An inclusive range of 0-based page indices typed by the user as "1-3,5" (1-based there).
struct PageRange {
    std::size_t first = 0;
    std::size_t last = 0;

    // The whole list, in the typed order (duplicates and overlaps kept), or the first error.
    static Result<std::vector<PageRange>> parse_list(std::string_view text, std::size_t page_count);
    // One trimmed, non-empty item: "4", "2-7", "7-", "-4" or "-".
    static Result<PageRange> parse_one(std::string_view item, std::size_t page_count);
    // One bound: a 1-based page number, or `fallback` (unchecked) for a blank text.
    static Result<std::uint64_t> parse_bound(std::string_view text, std::uint64_t fallback, std::size_t page_count);

    bool operator==(const PageRange&) const = default;
};

// The pages of a list as indices, range by range in list order.
std::vector<std::size_t> expand(const std::vector<PageRange>& ranges);

// --- page tools

// Joins the files in list order into `out`: the first file's document with every page of every
// file under one flat page tree and the bookmarks of all of them.
Status merge(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& out,
             const JobContext& ctx);

// One file per range in `out_dir` ("report-3.pdf", "report-1-2.pdf"); the written paths in
// range order. Ranges are checked before the directory is created.
Result<std::vector<std::filesystem::path>> split(const std::filesystem::path& input,
                                                 const std::vector<PageRange>& ranges,
                                                 const std::filesystem::path& out_dir, const JobContext& ctx);

// Turns the listed pages by `degrees` (a multiple of 90, clockwise); an index listed twice is
// turned twice. Nothing else in the document changes: the turned page dictionaries are appended
// to the file's bytes as an incremental update (a damaged file is written whole).
Status rotate(const std::filesystem::path& input, const std::vector<std::size_t>& pages, std::int32_t degrees,
              const std::filesystem::path& out);

// Output page k is input page order[k]; the order must be a permutation of the pages.
Status reorder(const std::filesystem::path& input, const std::vector<std::size_t>& order,
               const std::filesystem::path& out);

// Removes the listed pages (duplicates count once), their bookmarks and what only they used.
Status delete_pages(const std::filesystem::path& input, const std::vector<std::size_t>& pages,
                    const std::filesystem::path& out);

// --- watermark

struct WatermarkOptions {
    std::string text;         // UTF-8; must encode to Latin-1
    float font_size = 48.0f;  // points, > 0
    float opacity = 0.25f;    // clamped to 0..1; NaN is the default
    float angle = 45.0f;      // degrees, counter-clockwise
};

// One byte per character for the standard Helvetica font (32-126 and 160-255 only).
Result<std::string> encode_latin1(std::string_view text);

// Grey Helvetica text across the middle of every page, drawn over the page's content.
Status watermark(const std::filesystem::path& input, const WatermarkOptions& options,
                 const std::filesystem::path& out, const JobContext& ctx);

// The advance width of one byte of Helvetica (WinAnsiEncoding), in thousandths of the size.
unsigned helvetica_width(unsigned char byte);

// --- compress

// Merges identical streams, drops unreachable objects, compresses the uncompressed streams and
// writes object streams with a cross-reference stream. The bytes saved; 0 when the input was
// not made smaller, in which case the output is an exact copy of it.
Result<std::uint64_t> compress(const std::filesystem::path& input, const std::filesystem::path& out,
                               const JobContext& ctx);

// --- images to PDF

// One A4 page per image, the image scaled to fit and centred; JPEG files go in as they are.
// A JPEG cut short is refused with the file named, never embedded as a broken page.
Status images_to_pdf(const std::vector<std::filesystem::path>& images, const std::filesystem::path& out,
                     const CancelToken& cancel);

// The colour space and size of a JPEG that a PDF can carry unchanged (8-bit gray, RGB or
// CMYK). `inverted`: CMYK as Adobe's programs write it (an "Adobe" APP14 segment), stored
// inverted, which the image's /Decode [1 0 1 0 1 0 1 0] undoes.
struct JpegHeader {
    std::string color_space;  // "/DeviceGray", "/DeviceRGB" or "/DeviceCMYK"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool inverted = false;
    bool operator==(const JpegHeader&) const = default;
};
std::optional<JpegHeader> jpeg_header(std::string_view bytes);
// How a JPEG ends: with the end-of-image marker after a scan (inside the entropy-coded data a
// 0xFF byte is always followed by 0x00 or a restart marker, so the marker cannot appear early),
// without it but with all of its scans' data, or cut short.
enum class JpegEnd : std::uint8_t { Marked, Unmarked, Cut };
JpegEnd jpeg_end(std::string_view bytes);
// Whether a JPEG holds a whole image: it is not cut short.
bool jpeg_complete(std::string_view bytes);

// The image XObject dictionary as PDF text, without a filter:
// "<< /Type /XObject /Subtype /Image /Width w /Height h /ColorSpace cs /BitsPerComponent 8 >>".
std::string image_dictionary(std::uint32_t width, std::uint32_t height, std::string_view color_space);

// An 8-bit RGBA image (4 bytes per pixel) flattened onto white: 3 bytes per pixel.
std::string flatten_alpha(std::string_view rgba);

}  // namespace ovisto::ops
