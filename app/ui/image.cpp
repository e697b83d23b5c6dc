#include "app/ui/image.hpp"

#include <limits>

#include <stb/stb_image.h>

namespace ovisto::desktop::ui {

Texture texture_from_image(Textures& textures, std::span<const unsigned char> bytes) {
    if (bytes.empty() || bytes.size() > std::size_t(std::numeric_limits<int>::max())) return {};
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (pixels == nullptr) return {};
    Texture t = textures.upload(w, h, {pixels, std::size_t(w) * std::size_t(h) * 4});
    stbi_image_free(pixels);
    return t;
}

}  // namespace ovisto::desktop::ui
