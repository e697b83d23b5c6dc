// core/doc_translate: the document translator: packages scanned into tagged segments and translations spliced back into the same XML.
// The document translator's segment model and entry points: a package is analysed into
// numbered paragraphs (the same bytes always give the same numbers), extraction groups them
// by section for the panel, and the small helpers decide whether and how a file can be
// translated and where its translated copy goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/doc_translate/format.hpp"
#include "core/doc_translate/locate.hpp"
#include "core/doc_translate/markup.hpp"
#include "core/doc_translate/package.hpp"

namespace ovisto::doc_translate {

using SegmentId = std::uint32_t;

// One translatable paragraph or sheet name.
struct DocSegment {
    locate::Location location;
    std::string plain;   // without tags, for the preview
    std::string tagged;  // with inline tags, what is translated
    SegmentId id = 0;
};

struct SegmentGroup {
    locate::Section section;
    std::vector<SegmentId> ids;  // in document order; a sheet's name first
};

struct Extraction {
    std::vector<DocSegment> segments;  // in id order
    std::vector<SegmentGroup> groups;  // in the order each section was first met
    std::uint64_t sheet_or_slide_parts = 0;
    bool is_signed = false;  // the package holds a digital-signature entry
    DocFormat format = DocFormat::Word;
    // SHA-256 of the bytes analysed, so that a later stage can refuse a file changed since.
    std::string sha256;
};

struct TranslationReport {
    std::uint64_t translated = 0;
    std::uint64_t simplified = 0;
    std::uint64_t skipped = 0;
    bool signature_invalidated = false;
    bool operator==(const TranslationReport&) const = default;
};

struct AnalyzedPart {
    std::string path;
    std::string xml;
    std::vector<std::pair<SegmentId, markup::Paragraph>> paragraphs;
    bool space_preserve = false;
};

struct Analysis {
    std::vector<AnalyzedPart> parts;
    std::vector<std::pair<SegmentId, std::string>> sheet_names;
    std::uint64_t sheet_or_slide_parts = 0;
};

// Entry names that hold a digital signature ("_xmlsignatures/...", the ODF signature files).
bool is_signature_entry(std::string_view name);

Result<Analysis> analyze(package::Package& package, DocFormat format,
                         format::SheetReaders readers = format::SheetReaders::Quick);
// `bytes` are only read.
Result<Extraction> extract(const std::string& bytes, DocFormat format,
                           format::SheetReaders readers = format::SheetReaders::Quick);
Result<Extraction> extract_file(const std::filesystem::path& path);
// The same from the analysis of `package`, whose bytes have the SHA-256 `sha256`, that a
// translation applies to: one analysis serves both.
Extraction extract(const package::Package& package, std::string sha256, DocFormat format, const Analysis& analysis);
// The family of a modern package, or "unsupported document format {}".
Result<DocFormat> detect_format(const std::filesystem::path& path);
// Translation can be offered: a modern package or a legacy file the office suite converts.
bool supports(const std::filesystem::path& path);
// A legacy file that must be converted before translation.
bool needs_import(const std::filesystem::path& path);
// The family of a spreadsheet or presentation file (by content detection), legacy included.
std::optional<DocFormat> deck_or_workbook(const std::filesystem::path& path);
// "dir/report.docx" with "ru" -> "dir/report.ru.docx"; a legacy source gets the modern extension.
std::filesystem::path default_output_name(const std::filesystem::path& source, std::string_view suffix);

}  // namespace ovisto::doc_translate
