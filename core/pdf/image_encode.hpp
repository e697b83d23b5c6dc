// Page images encoded for files and PDF streams: PNG keeps the alpha channel, JPEG drops it.
#pragma once

#include <string>

#include "core/base/error.hpp"
#include "core/pdf/pdf.hpp"

namespace ovisto::pdf {

// 8-bit RGBA, zlib level 6, marked as `dpi` dots per inch. The encoder's message on failure.
std::expected<std::string, std::string> encode_png(const pdf::RgbaImage& image, unsigned dpi);
// 8-bit RGB, or the red channel alone as gray, at `quality` (1..100), marked as `dpi` dots per
// inch unless it is 0.
std::expected<std::string, std::string> encode_jpeg(const pdf::RgbaImage& image, int quality, unsigned dpi,
                                                    bool gray = false);

}  // namespace ovisto::pdf
