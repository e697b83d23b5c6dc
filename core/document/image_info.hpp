// Pixel dimensions of encoded image bytes, read from the header only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ovisto::document {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The format is guessed from the content (PNG, JPEG, GIF, BMP, PSD, TGA, PNM, WebP, TIFF),
// never from a file name; none when the bytes are not such an image.
std::optional<PixelSize> image_pixel_size(std::string_view bytes);

struct RgbaPixels {
    PixelSize size;
    std::vector<std::uint8_t> pixels;  // R, G, B, A; top row first
};
// The first page of a TIFF file; none when it is no TIFF, does not decode, or has more than
// `max_pixels` pixels.
std::optional<RgbaPixels> decode_tiff(std::string_view bytes, std::uint64_t max_pixels);
// Whether the bytes are a Windows metafile (EMF, or WMF with or without its placeable header).
bool is_metafile(std::string_view bytes);
// The bitmaps a metafile draws, on pixels covering its picture (transparent elsewhere); none
// when it is no metafile, draws no bitmap, or would take more than `max_pixels` pixels.
std::optional<RgbaPixels> decode_metafile(std::string_view bytes, std::uint64_t max_pixels);

}  // namespace ovisto::document
