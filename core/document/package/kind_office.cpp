/*
 * Maps a detected document kind, or just a file name's extension, to an office family and store.
 * The extension side rests on two parallel tables joined by index, which serve both the look-up by
 * name and the extension lists; the look-up by detected kind ignores them and works from the class
 * and sub-kind codes. A path is narrowed step by step, from file name to extension to table row,
 * without opening the file, and the conversion test is the last link of that chain.
 */
#include "core/document/package/kind_office.hpp"

#include <string>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::document::kind {

namespace {

using F = OfficeFamily;
using S = OfficeStore;

// Each store's rows stand together and, within a store, each family's, so every list
// office_extensions gives is one run of the table.
constexpr std::string_view kNames[] = {
    "docx", "docm", "dotx", "dotm",                  //
    "pptx", "pptm", "potx", "potm", "ppsx", "ppsm",  //
    "xlsx", "xlsm", "xltx", "xltm",                  //
    "odt",  "ott",  "odp",  "otp",  "ods",  "ots",   //
    "doc",  "dot",                                   //
    "ppt",  "pps",  "pot",                           //
    "xls",  "xlt",
};
constexpr OfficeKind kKinds[] = {
    {F::Word, S::Ooxml},
    {F::Word, S::Ooxml},
    {F::Word, S::Ooxml},
    {F::Word, S::Ooxml},
    {F::Presentation, S::Ooxml},
    {F::Presentation, S::Ooxml},
    {F::Presentation, S::Ooxml},
    {F::Presentation, S::Ooxml},
    {F::Presentation, S::Ooxml},
    {F::Presentation, S::Ooxml},
    {F::Spreadsheet, S::Ooxml},
    {F::Spreadsheet, S::Ooxml},
    {F::Spreadsheet, S::Ooxml},
    {F::Spreadsheet, S::Ooxml},
    {F::Word, S::OpenDocument},
    {F::Word, S::OpenDocument},
    {F::Presentation, S::OpenDocument},
    {F::Presentation, S::OpenDocument},
    {F::Spreadsheet, S::OpenDocument},
    {F::Spreadsheet, S::OpenDocument},
    {F::Word, S::Legacy},
    {F::Word, S::Legacy},
    {F::Presentation, S::Legacy},
    {F::Presentation, S::Legacy},
    {F::Presentation, S::Legacy},
    {F::Spreadsheet, S::Legacy},
    {F::Spreadsheet, S::Legacy},
};
// Compares the lengths alone: two rows swapped in one table still compile. A new extension
// therefore goes in at the same index in both tables, inside the run of its store and family.
static_assert(std::size(kNames) == std::size(kKinds));

bool in(const OfficeKind& k, S store, std::optional<F> family) {
    return k.store == store && (!family || k.family == *family);
}

// Sheets and decks name their OOXML, OpenDocument and old binary formats alike.
template <class Format>
std::optional<OfficeStore> store_of(Format format) {
    // StarCalc, Numbers, StarImpress and Keynote match none of the three tests and end as none.
    if (format == Format::Ooxml) return S::Ooxml;
    if (format == Format::Odf) return S::OpenDocument;
    if (format == Format::Binary) return S::Legacy;
    return std::nullopt;
}

}  // namespace

std::optional<OfficeKind> office_kind(DocumentKind kind) {
    switch (kind.doc_class) {
        case DocClass::Rich:
            // Compares class and sub-kind together, so Rtf, Html or Markdown fall through to none
            // although their class is Rich too.
            if (kind == DocumentKind::rich(RichFormat::Docx)) return OfficeKind{F::Word, S::Ooxml};
            if (kind == DocumentKind::rich(RichFormat::Odt)) return OfficeKind{F::Word, S::OpenDocument};
            return std::nullopt;
        case DocClass::Legacy:
            if (kind == DocumentKind::legacy(LegacyFormat::Doc)) return OfficeKind{F::Word, S::Legacy};
            return std::nullopt;
        case DocClass::Spreadsheet:
        case DocClass::Presentation: {
            // The class decides which enum the raw sub-kind code belongs to, so it has to be
            // settled before the cast. A Spreadsheet with code 1 becomes SheetFormat::Odf and so
            // OpenDocument.
            const bool sheet = kind.doc_class == DocClass::Spreadsheet;
            const auto store = sheet ? store_of(static_cast<SheetFormat>(kind.sub_kind))
                                     : store_of(static_cast<SlideFormat>(kind.sub_kind));
            if (!store) return std::nullopt;
            return OfficeKind{sheet ? F::Spreadsheet : F::Presentation, *store};
        }
        default:
            return std::nullopt;
    }
}

std::optional<OfficeKind> office_extension_kind(std::string_view extension) {
    // The table holds lower-case names, so "DOCX" has to be lowered before it can match row 0.
    const std::string lower = ascii_lower(extension);
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (kNames[i] == lower) return kKinds[i];
    return std::nullopt;
}

std::optional<OfficeKind> office_name_kind(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // Position 0 is a bare dot name such as ".docx", and a dot at the very end leaves no
    // extension; neither counts. "a.b.odt" gives "odt".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    return office_extension_kind(ext);
}

bool needs_conversion(const std::filesystem::path& path) {
    const auto kind = office_name_kind(path);
    return kind && kind->needs_conversion();
}

std::span<const std::string_view> office_extensions(OfficeStore store, std::optional<OfficeFamily> family) {
    // Takes the first matching row and stops at the first that fails, so rows of one family set
    // apart would be cut off silently. Legacy with Presentation starts at 22 and ends at 25,
    // giving ppt, pps and pot. The span points into the static table and stays valid for the whole
    // run.
    std::size_t first = 0;
    while (first < std::size(kKinds) && !in(kKinds[first], store, family)) ++first;
    std::size_t end = first;
    while (end < std::size(kKinds) && in(kKinds[end], store, family)) ++end;
    return std::span<const std::string_view>(kNames).subspan(first, end - first);
}

}  // namespace ovisto::document::kind
