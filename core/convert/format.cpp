/*
 * Turns a converter format into its file extension and a path back into a format. The way back
 * classifies the lower-cased extension with the document::kind helpers, maps the class to a
 * format, and then uses extension() to check the spelling, so the two functions must agree on each
 * name.
 */
#include "core/convert/format.hpp"

#include <string>

#include "core/document/package/kind.hpp"

namespace ovisto::convert {

std::string_view extension(Format format) {
    switch (format) {
    case Format::Pdf: return "pdf";
    case Format::Txt: return "txt";
    case Format::Docx: return "docx";
    case Format::Doc: return "doc";
    case Format::Odt: return "odt";
    case Format::Rtf: return "rtf";
    case Format::Png: return "png";
    case Format::Jpeg: return "jpg";
    case Format::Tiff: return "tiff";
    }
    // Reached only by a value outside the enumerators, such as one cast from byte 9.
    return "";
}

std::optional<Format> format_from_path(const std::filesystem::path& path) {
    using document::kind::DocClass;
    using document::kind::ImageFormat;
    const auto ext = document::kind::lower_extension(path);
    if (!ext) return std::nullopt;
    const auto kind = document::kind::extension_kind(*ext);
    if (!kind) return std::nullopt;
    std::optional<Format> format;
    switch (kind->doc_class) {
    case DocClass::Pdf: format = Format::Pdf; break;
    case DocClass::Text: format = Format::Txt; break;
    case DocClass::Rich:
        switch (static_cast<document::kind::RichFormat>(kind->sub_kind)) {
        case document::kind::RichFormat::Docx: format = Format::Docx; break;
        case document::kind::RichFormat::Odt: format = Format::Odt; break;
        case document::kind::RichFormat::Rtf: format = Format::Rtf; break;
        default: break;
        }
        break;
    case DocClass::Legacy:
        if (kind->sub_kind == static_cast<std::uint8_t>(document::kind::LegacyFormat::Doc)) format = Format::Doc;
        break;
    case DocClass::Image:
        // Images return at once and so skip the spelling check below: "jpeg" gives Format::Jpeg
        // although extension() names it "jpg". Gif serves as the fallback for no match because it
        // falls to the default.
        switch (document::kind::image_extension_format(*ext).value_or(ImageFormat::Gif)) {
        case ImageFormat::Png: return Format::Png;
        case ImageFormat::Jpeg: return Format::Jpeg;
        case ImageFormat::Tiff: return Format::Tiff;
        default: return std::nullopt;
        }
    default: break;
    }
    // Taken under its own name only: not the templates, macro forms or other plain texts.
    if (format && extension(*format) == *ext) return format;
    return std::nullopt;
}

}  // namespace ovisto::convert
