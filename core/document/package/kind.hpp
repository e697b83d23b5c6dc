// What kind of file the user opened: by extension first, then confirmed, overridden or
// completed by content signatures, zip members and text sniffing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovisto::document::kind {

enum class DocClass : std::uint8_t {
    Pdf = 0,
    Djvu = 1,
    Image = 2,
    Rich = 3,  // the model reads it; the sub-kind is the DocFormat code
    Text = 4,
    Legacy = 5,
    Spreadsheet = 6,
    Presentation = 7,
    Unknown = 8,
};

// Rich sub-kinds are DocFormat codes.
enum class RichFormat : std::uint8_t { Docx = 0, Odt = 1, Rtf = 2, Rtfd = 3, Html = 4, Markdown = 5 };
enum class LegacyFormat : std::uint8_t {
    Doc = 0,
    Works = 1,
    WordPerfect = 2,
    Pages = 3,
    AbiWord = 4,
    StarWriter = 5
};
enum class SheetFormat : std::uint8_t { Ooxml = 0, Odf = 1, Binary = 2, StarCalc = 3, Numbers = 4 };
enum class SlideFormat : std::uint8_t { Ooxml = 0, Odf = 1, Binary = 2, StarImpress = 3, Keynote = 4 };
// The encoding of an image, which the class alone leaves open.
// Pnm: the netpbm family (pnm, pbm, pgm, ppm), which recognition reads but nothing opens as a document.
enum class ImageFormat : std::uint8_t { Png = 0, Jpeg = 1, Tiff = 2, Bmp = 3, Webp = 4, Gif = 5, Pnm = 6 };

// A class code and, for some classes, a sub-kind code.
struct DocumentKind {
    DocClass doc_class = DocClass::Unknown;
    std::uint8_t sub_kind = 0;

    static constexpr DocumentKind pdf() { return {DocClass::Pdf, 0}; }
    static constexpr DocumentKind djvu() { return {DocClass::Djvu, 0}; }
    static constexpr DocumentKind image() { return {DocClass::Image, 0}; }
    static constexpr DocumentKind rich(RichFormat f) {
        return {DocClass::Rich, static_cast<std::uint8_t>(f)};
    }
    static constexpr DocumentKind text() { return {DocClass::Text, 0}; }
    static constexpr DocumentKind legacy(LegacyFormat f) {
        return {DocClass::Legacy, static_cast<std::uint8_t>(f)};
    }
    static constexpr DocumentKind spreadsheet(SheetFormat f) {
        return {DocClass::Spreadsheet, static_cast<std::uint8_t>(f)};
    }
    static constexpr DocumentKind presentation(SlideFormat f) {
        return {DocClass::Presentation, static_cast<std::uint8_t>(f)};
    }
    static constexpr DocumentKind unknown() { return {DocClass::Unknown, 0}; }

    // Classifies a file; never fails (problems end in a class, often Unknown).
    static DocumentKind detect(const std::filesystem::path& path);

    // Legacy, spreadsheet or presentation: the classes whose extension is trusted.
    constexpr bool is_office() const {
        return doc_class == DocClass::Legacy || doc_class == DocClass::Spreadsheet ||
               doc_class == DocClass::Presentation;
    }
    constexpr bool operator==(const DocumentKind&) const = default;
};

// How many times `DocumentKind::detect` has read a file in this process: opening a document
// reads it once, and the tests hold the screens to that.
std::uint64_t detections();

// The class of a package media type (OpenDocument and StarOffice), by prefix.
std::optional<DocumentKind> mimetype_kind(std::string_view media_type);
// Every extension detection knows, in table order, for the open dialog's filter.
std::span<const std::string_view> open_extensions();
// The extension table's row for a lower-case extension.
std::optional<DocumentKind> extension_kind(std::string_view lower_ext);
// The text after a path's last dot, ASCII lower-cased; none when it is empty or not UTF-8.
std::optional<std::string> lower_extension(const std::filesystem::path& path);
// The encoding an image extension names (jpg and jpeg, tif and tiff, pnm and its pbm, pgm and ppm
// alike).
std::optional<ImageFormat> image_extension_format(std::string_view lower_ext);

}  // namespace ovisto::document::kind
