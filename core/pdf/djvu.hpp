// DjVu documents through the outside DjVuLibre tools: `djvused` for the page count, sizes
// and resolutions, `ddjvu` to render a page or convert the whole document to PDF, and
// `djvutxt` for page text. Every tool runs without a shell, with absolute paths and a
// time limit.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"
#include "core/jobs/tool_run.hpp"
#include "core/pdf/pdf.hpp"

namespace ovisto::djvu {

// Pixels at the page's resolution, already swapped for pages turned a quarter.
struct DjvuPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float dpi = 300;

    bool operator==(const DjvuPage&) const = default;
};

struct DjvuDocument {
    std::filesystem::path path;
    std::vector<DjvuPage> pages;

    // (width, height) in points: pixels × 72 / dpi.
    std::vector<std::array<float, 2>> page_sizes() const;
};

inline constexpr std::chrono::seconds kToolTimeLimit{300};
inline constexpr std::chrono::seconds kToPdfTimeLimit{1800};

struct DjvuTools {
    std::filesystem::path ddjvu;
    std::filesystem::path djvused;
    std::optional<std::filesystem::path> djvutxt;

    // The configured directory (when not blank), then PATH, then the usual binary folders.
    static std::optional<DjvuTools> locate(const std::optional<std::string>& configured_dir);
    // Each tool from the first directory that holds it; none without ddjvu or djvused.
    static std::optional<DjvuTools> locate_in(const std::vector<std::filesystem::path>& dirs);

    Result<DjvuDocument> open(const std::filesystem::path& path) const;
    Result<pdf::RgbaImage> render(const DjvuDocument& doc, std::uint32_t page, float scale) const;
    // Empty without djvutxt.
    Result<std::string> page_text(const DjvuDocument& doc, std::uint32_t page) const;
    // The whole document as a PDF at `output`; written beside it and renamed in when complete.
    Result<std::filesystem::path> to_pdf(const std::filesystem::path& djvu, const std::filesystem::path& output,
                                         const JobContext& ctx) const;

    ToolCommand open_command(const std::filesystem::path& doc) const;
    ToolCommand render_command(const DjvuDocument& doc, std::uint32_t page, std::uint32_t width,
                                        std::uint32_t height, const std::filesystem::path& tiff) const;
    std::optional<ToolCommand> text_command(const DjvuDocument& doc, std::uint32_t page) const;
    ToolCommand to_pdf_command(const std::filesystem::path& djvu, const std::filesystem::path& pdf) const;
};

// djvutxt's page text as a reader takes it: the separators it ends columns, regions,
// paragraphs and pages with (U+000B, U+001D, U+001F, U+000C) become line ends, other
// control characters go; everything else is kept byte for byte.
std::string plain_text(std::string_view djvutxt);

// The pages of `djvused -e "n; size; dump"` output.
Result<std::vector<DjvuPage>> parse_info(std::string_view output);

// Runs a tool and returns its standard output (invalid UTF-8 replaced). When it exits
// otherwise than with success it fails with our own text ("damaged DjVu: the document could
// not be read"); what the tool printed goes to the log only.
Result<std::string> capture(const ToolCommand& command, std::chrono::nanoseconds limit = kToolTimeLimit);

// ToolMissing "DjVuLibre" with "{program}: {error}".
CoreError missing(const std::filesystem::path& program, std::error_code error);

}  // namespace ovisto::djvu
