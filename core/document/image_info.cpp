#include "core/document/image_info.hpp"

#include <climits>

#include <stb/stb_image.h>
#include <webp/decode.h>

namespace ovisto::document {

std::optional<PixelSize> image_pixel_size(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int w = 0, h = 0, comp = 0;
    if (stbi_info_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &comp) && w > 0 && h > 0)
        return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    if (WebPGetInfo(data, bytes.size(), &w, &h) && w > 0 && h > 0)
        return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    return std::nullopt;
}

}  // namespace ovisto::document
