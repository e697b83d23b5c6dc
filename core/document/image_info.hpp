// Pixel dimensions of encoded image bytes, read from the header only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ovisto::document {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The format is guessed from the content (PNG, JPEG, GIF, BMP, PSD, TGA, PNM, WebP),
// never from a file name; none when the bytes are not such an image.
std::optional<PixelSize> image_pixel_size(std::string_view bytes);

}  // namespace ovisto::document
