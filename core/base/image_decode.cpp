#include "core/base/image_decode.hpp"

#include <climits>

#include <fmt/format.h>
#include <stb/stb_image.h>
#include <webp/decode.h>

#include "core/base/limits.hpp"

namespace ovisto::image {

namespace {

std::uint32_t be32(std::string_view b, std::size_t i) {
    return (std::uint32_t(static_cast<unsigned char>(b[i])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(b[i + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(b[i + 2])) << 8) | static_cast<unsigned char>(b[i + 3]);
}

CoreError refuse(std::string why) { return CoreError::convert(std::move(why)); }

bool is_webp(std::string_view b) { return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP"; }

}  // namespace

std::optional<Size> probe(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::size_t(INT_MAX)) return std::nullopt;
    // stb refuses some huge PNG headers before telling their size: read it ourselves.
    if (bytes.size() >= 24 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n")
        return Size{be32(bytes, 16), be32(bytes, 20)};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int w = 0, h = 0, comp = 0;
    if (is_webp(bytes)) {
        if (!WebPGetInfo(data, bytes.size(), &w, &h)) return std::nullopt;
    } else if (!stbi_info_from_memory(data, int(bytes.size()), &w, &h, &comp)) {
        return std::nullopt;
    }
    if (w <= 0 || h <= 0) return std::nullopt;
    return Size{std::uint32_t(w), std::uint32_t(h)};
}

Result<Rgba> decode_rgba(std::string_view bytes) {
    const std::optional<Size> size = probe(bytes);
    if (!size) return Unexpected(refuse("not an image this program can read"));
    const std::uint64_t pixels = std::uint64_t(size->width) * size->height;
    if (pixels == 0) return Unexpected(refuse("the image has no pixels"));
    if (pixels > limits::kImageMaxPixels)
        return Unexpected(refuse(fmt::format("the image has {}x{} pixels, more than the limit of {}", size->width,
                                             size->height, limits::kImageMaxPixels)));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    Rgba out;
    int w = 0, h = 0, comp = 4;
    if (is_webp(bytes)) {
        std::uint8_t* px = WebPDecodeRGBA(data, bytes.size(), &w, &h);
        if (!px) return Unexpected(refuse("the WebP image cannot be decoded"));
        out.pixels.assign(reinterpret_cast<const char*>(px), std::size_t(w) * std::size_t(h) * 4);
        WebPFree(px);
    } else {
        unsigned char* px = stbi_load_from_memory(data, int(bytes.size()), &w, &h, &comp, 4);
        if (!px) return Unexpected(refuse(stbi_failure_reason() ? stbi_failure_reason() : "the image cannot be decoded"));
        out.pixels.assign(reinterpret_cast<const char*>(px), std::size_t(w) * std::size_t(h) * 4);
        stbi_image_free(px);
    }
    out.width = std::uint32_t(w);
    out.height = std::uint32_t(h);
    out.channels = comp;
    return out;
}

}  // namespace ovisto::image
