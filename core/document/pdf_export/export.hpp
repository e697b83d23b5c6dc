// The PDF export driver: a document laid out by our own typesetter and page layout, then
// drawn through the PDF library with its fonts embedded (subset to the glyphs drawn).
// Typesetting and layout run without any lock; drawing and saving run inside
// `PdfEngine::create`, under the engine's lock of open documents, and the file is written
// beside the target and renamed over it, so a failed export keeps the old file.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/document/model.hpp"
#include "core/document/pdf_export/layout.hpp"
#include "core/fonts/catalog.hpp"
#include "core/pdf/pdf.hpp"

namespace ovisto::document::pdf_export {

struct ExportOptions {
    // The UTC clock of the links' modification dates and of the date fields (tests pin it).
    std::function<std::chrono::system_clock::time_point()> clock;
};

// Writes `doc` as a new PDF at `path` (created or replaced).
Status export_pdf(const Document& doc, const pdf::PdfEngine& engine, const fonts::FontCatalog& catalog,
                  const std::filesystem::path& path, const ExportOptions& options = {});

// The drawing step: fonts, then every page with its items and links, each page of its setup
// (the document's own past the end of `setups`).
Status render(pdf::PdfBuilder& builder, const Document& doc, const std::vector<Page>& pages, const FaceSet& faces,
              const ExportOptions& options = {}, std::span<const PageSetup> setups = {});

// "D:20250115103000Z00'00'" for 10:30 UTC on 15 January 2025.
std::string link_date(std::chrono::system_clock::time_point utc);

// The tangent of 12°: the slant of a synthetic italic.
inline constexpr double kSyntheticSlant = 0.21255657;

}  // namespace ovisto::document::pdf_export
