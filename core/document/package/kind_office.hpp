// What the office side makes of a file: the program family of a document (word processor,
// spreadsheet, presentation) and how it is stored: an OOXML or OpenDocument file read as it
// is, or an old binary format that the office suite converts first. Asked of a detected kind
// (the content decided) or of a file name alone (nothing is read; the document translator's
// families go by the name).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/document/package/kind.hpp"

namespace ovisto::document::kind {

enum class OfficeFamily : std::uint8_t { Word, Spreadsheet, Presentation };
enum class OfficeStore : std::uint8_t { Ooxml, OpenDocument, Legacy };

struct OfficeKind {
    OfficeFamily family = OfficeFamily::Word;
    OfficeStore store = OfficeStore::Ooxml;

    // doc, xls, ppt and their templates are read only after the office suite converted them.
    constexpr bool needs_conversion() const { return store == OfficeStore::Legacy; }
    constexpr bool is_deck_or_workbook() const { return family != OfficeFamily::Word; }
    constexpr bool operator==(const OfficeKind&) const = default;
};

// Of a detected kind: word documents in OOXML or OpenDocument and the old Word format, sheets
// and decks in OOXML, OpenDocument or the old binary formats; none for everything else.
std::optional<OfficeKind> office_kind(DocumentKind kind);
// By an extension without its dot, ASCII case ignored: the office packages (docx, xlsx, pptx,
// odt, ods, odp and their macro and template forms) and the old binary formats (doc, dot, xls,
// xlt, ppt, pps, pot).
std::optional<OfficeKind> office_extension_kind(std::string_view extension);
// By the text after the file name's last dot ("Report.DOCX" has one; ".docx" and "name." none).
std::optional<OfficeKind> office_name_kind(const std::filesystem::path& path);
// The file's name says it is one of the old binary formats.
bool needs_conversion(const std::filesystem::path& path);
// The extensions of one store, of one family or of all of them, in table order.
std::span<const std::string_view> office_extensions(OfficeStore store,
                                                    std::optional<OfficeFamily> family = std::nullopt);

}  // namespace ovisto::document::kind
