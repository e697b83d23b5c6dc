// The converter's formats, one byte each, and their file extensions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ovisto::convert {

enum class Format : std::uint8_t { Pdf = 0, Txt = 1, Docx = 2, Doc = 3, Odt = 4, Rtf = 5, Png = 6, Jpeg = 7, Tiff = 8 };

// "pdf", "txt", "docx", "doc", "odt", "rtf", "png", "jpg", "tiff".
std::string_view extension(Format format);
// From the lower-cased extension: pdf, txt, docx, doc, odt, rtf, png, jpg or jpeg, tif or tiff.
std::optional<Format> format_from_path(const std::filesystem::path& path);

}  // namespace ovisto::convert
