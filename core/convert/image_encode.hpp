// Page images encoded for files: PNG keeps the alpha channel, JPEG drops it.
#pragma once

#include <string>

#include "core/base/error.hpp"
#include "core/pdf/pdf.hpp"

namespace ovisto::convert {

// 8-bit RGBA, zlib level 6, marked as `dpi` dots per inch. The encoder's message on failure.
std::expected<std::string, std::string> encode_png(const pdf::RgbaImage& image, unsigned dpi);
// 8-bit RGB at `quality` (1..100).
std::expected<std::string, std::string> encode_jpeg(const pdf::RgbaImage& image, int quality, unsigned dpi);

}  // namespace ovisto::convert
