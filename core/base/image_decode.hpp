// Decoding the picture formats documents carry (PNG, JPEG, GIF, WebP, BMP) into straight
// RGBA pixels, with the size the header names checked against the pixel cap before any
// pixel is decoded.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace ovisto::image {

struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string pixels;  // width × height × 4 bytes, straight alpha
    int channels = 4;    // what the file stores: 1 or 2 for grey images
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The size the header names; none when the bytes are no image this decoder reads.
std::optional<Size> probe(std::string_view bytes);
// The pixels; fails with `what` in the message ("not an image this program can read", the
// pixel cap, a broken stream).
Result<Rgba> decode_rgba(std::string_view bytes);
// The pixels fitted within `max_side` on the longer side and within the drawing budget
// (averaged down; a smaller image keeps its size), under the same cap and with the same
// failures. A PNG is decoded a row at a time into the smaller picture, never held at its full
// size (an interlaced one from its first passes), and so is a JPEG (at the smallest of its own
// scales that is still large enough) and a WebP (scaled by its decoder); other formats are
// decoded whole first, and refused when that is more than the budget.
// `stop`, when given, is looked at between rows (between pieces of a WebP's stream): once it is
// set the decode ends, refused.
// True for the formats decode_rgba_within decodes into the smaller picture without holding
// the whole one (PNG, JPEG, WebP); the others are refused there above kImageMaxPixels.
bool decodes_within(std::string_view bytes);
Result<Rgba> decode_rgba_within(std::string_view bytes, std::uint32_t max_side,
                                const std::atomic<bool>* stop = nullptr);

}  // namespace ovisto::image
