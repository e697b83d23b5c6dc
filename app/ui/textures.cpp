/*
 * Turns pixel buffers into owned GPU textures through a backend interface. An upload checks the
 * dimensions and the buffer length before the backend sees the pixels, and an oversized RGBA image
 * is shrunk first. The resulting handle carries the backend pointer and destroys its texture when
 * reset, dropped or assigned over, so the backend has to outlive the handles. Failure shows as an
 * empty handle or as false.
 */
#include "app/ui/textures.hpp"

#include <algorithm>
#include <utility>

namespace ovisto::desktop::ui {

Texture& Texture::operator=(Texture&& other) noexcept {
    // Without this check a self-move would destroy the texture it is meant to keep. The exchanges
    // leave `other` empty, so its destructor frees nothing.
    if (this != &other) {
        reset();
        backend_ = std::exchange(other.backend_, nullptr);
        id_ = std::exchange(other.id_, ImTextureID{});
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
    }
    return *this;
}

void Texture::reset() {
    if (backend_ != nullptr && id_ != ImTextureID{}) backend_->destroy(id_);
    backend_ = nullptr;
    id_ = ImTextureID{};
    width_ = height_ = 0;
}

std::vector<std::uint8_t> fit_within(int width, int height, std::span<const std::uint8_t> rgba, int limit,
                                     int* out_width, int* out_height) {
    // One whole factor for both sides, rounded up. 5000×3000 with a limit of 2048 gives max(3, 2)
    // = 3, so 1666×1000; the two columns left over are not sampled.
    const int factor = std::max((width + limit - 1) / limit, (height + limit - 1) / limit);
    const int w = std::max(1, width / factor), h = std::max(1, height / factor);
    std::vector<std::uint8_t> out(std::size_t(w) * std::size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned sum[4] = {0, 0, 0, 0};
            unsigned n = 0;
            // The bounds matter when a side is shorter than the factor: a height of 1 with factor
            // 2 still gives one row, averaged from the one that exists.
            for (int sy = y * factor; sy < std::min(height, (y + 1) * factor); ++sy) {
                for (int sx = x * factor; sx < std::min(width, (x + 1) * factor); ++sx) {
                    const std::size_t at = (std::size_t(sy) * std::size_t(width) + std::size_t(sx)) * 4;
                    for (int c = 0; c < 4; ++c) sum[c] += rgba[at + std::size_t(c)];
                    ++n;
                }
            }
            const std::size_t to = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
            for (int c = 0; c < 4; ++c) out[to + std::size_t(c)] = std::uint8_t(sum[c] / std::max(1u, n));
        }
    }
    *out_width = w;
    *out_height = h;
    return out;
}

Texture Textures::upload(int width, int height, std::span<const std::uint8_t> rgba) {
    Texture texture;
    if (width <= 0 || height <= 0) return texture;
    const std::size_t needed = std::size_t(width) * std::size_t(height) * 4;
    if (rgba.size() < needed) return texture;
    const int limit = std::max(1, backend_.max_size());
    std::vector<std::uint8_t> scaled;
    const std::uint8_t* pixels = rgba.data();
    if (width > limit || height > limit) {
        // Overwrites width and height, so the handle reports the reduced size. `scaled` owns the
        // pixels until the backend has taken them.
        scaled = fit_within(width, height, rgba, limit, &width, &height);
        pixels = scaled.data();
    }
    texture.id_ = backend_.create(width, height, pixels);
    if (texture.id_ == ImTextureID{}) return Texture{};
    texture.backend_ = &backend_;
    texture.width_ = width;
    texture.height_ = height;
    return texture;
}

ImTextureID TextureBackend::create_coverage(int, int, const std::uint8_t*) { return ImTextureID{}; }

// Unlike upload, an image over the limit is refused, not scaled.
Texture Textures::upload_coverage(int width, int height, std::span<const std::uint8_t> alpha) {
    Texture texture;
    const int limit = std::max(1, backend_.max_size());
    if (width <= 0 || height <= 0 || width > limit || height > limit) return texture;
    if (alpha.size() < std::size_t(width) * std::size_t(height)) return texture;
    texture.id_ = backend_.create_coverage(width, height, alpha.data());
    if (texture.id_ == ImTextureID{}) return Texture{};
    texture.backend_ = &backend_;
    texture.width_ = width;
    texture.height_ = height;
    return texture;
}

bool Textures::update(const Texture& texture, int x, int y, int width, int height, std::span<const std::uint8_t> rgba,
                      int stride) {
    if (!texture || texture.backend_ != &backend_ || width <= 0 || height <= 0 || x < 0 || y < 0 ||
        x + width > texture.width_ || y + height > texture.height_ || stride < x + width)
        return false;
    // The last row need only reach the rectangle's right edge. With a stride of 1024, y + height =
    // 10 and x + width = 20, that is (9 × 1024 + 20) × 4 = 36944 bytes.
    const std::size_t needed = (std::size_t(y + height - 1) * std::size_t(stride) + std::size_t(x + width)) * 4;
    if (rgba.size() < needed) return false;
    const std::uint8_t* start = rgba.data() + (std::size_t(y) * std::size_t(stride) + std::size_t(x)) * 4;
    backend_.update(texture.id_, x, y, width, height, start, stride);
    return true;
}

}  // namespace ovisto::desktop::ui
