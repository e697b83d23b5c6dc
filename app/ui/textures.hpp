// GPU textures from RGBA bytes: a handle frees its texture when dropped; images
// larger than the GPU allows are scaled down to fit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <imgui.h>

namespace ovisto::desktop::ui {

// Where textures live: OpenGL in the window, a counter in headless tests.
class TextureBackend {
public:
    virtual ~TextureBackend() = default;
    virtual ImTextureID create(int width, int height, const std::uint8_t* rgba) = 0;
    virtual void destroy(ImTextureID id) = 0;
    virtual int max_size() const = 0;
    // Replaces a rectangle of a texture; `rgba` starts at its top-left pixel and rows are
    // `stride` pixels apart.
    virtual void update(ImTextureID id, int x, int y, int width, int height, const std::uint8_t* rgba, int stride) = 0;
    // A one-channel texture sampled as white with `alpha` as its coverage, the way the font
    // atlas is; none where the backend has no such textures.
    virtual ImTextureID create_coverage(int width, int height, const std::uint8_t* alpha);
};

class Textures;

class Texture {
public:
    Texture() = default;
    Texture(Texture&& other) noexcept { *this = std::move(other); }
    Texture& operator=(Texture&& other) noexcept;
    ~Texture() { reset(); }
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    ImTextureID id() const { return id_; }
    int width() const { return width_; }  // after any scaling down
    int height() const { return height_; }
    explicit operator bool() const { return id_ != ImTextureID{}; }
    void reset();

private:
    friend class Textures;
    TextureBackend* backend_ = nullptr;
    ImTextureID id_{};
    int width_ = 0;
    int height_ = 0;
};

class Textures {
public:
    explicit Textures(TextureBackend& backend) : backend_(backend) {}
    // `rgba` holds width × height × 4 straight-alpha bytes; a short buffer gives no texture.
    Texture upload(int width, int height, std::span<const std::uint8_t> rgba);
    // `alpha` holds width × height coverage bytes; no texture when the backend has none of
    // that kind, the buffer is short or the image is larger than the GPU allows.
    Texture upload_coverage(int width, int height, std::span<const std::uint8_t> alpha);
    int max_size() const { return backend_.max_size(); }
    // Replaces a sub-rectangle of a texture made here at its full size; `rgba` holds the
    // whole image of `stride` pixels per row. Out-of-range rectangles change nothing.
    bool update(const Texture& texture, int x, int y, int width, int height, std::span<const std::uint8_t> rgba,
                int stride);

private:
    TextureBackend& backend_;
};

// Box-filters an RGBA image down so that neither side exceeds `limit`.
std::vector<std::uint8_t> fit_within(int width, int height, std::span<const std::uint8_t> rgba, int limit,
                                     int* out_width, int* out_height);

}  // namespace ovisto::desktop::ui
