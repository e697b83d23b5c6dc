#include "core/convert/format.hpp"

#include <string>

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
    return "";
}

std::optional<Format> format_from_path(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (ext.empty()) return std::nullopt;
    ext.erase(0, 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == "pdf") return Format::Pdf;
    if (ext == "txt") return Format::Txt;
    if (ext == "docx") return Format::Docx;
    if (ext == "doc") return Format::Doc;
    if (ext == "odt") return Format::Odt;
    if (ext == "rtf") return Format::Rtf;
    if (ext == "png") return Format::Png;
    if (ext == "jpg" || ext == "jpeg") return Format::Jpeg;
    if (ext == "tif" || ext == "tiff") return Format::Tiff;
    return std::nullopt;
}

}  // namespace ovisto::convert
