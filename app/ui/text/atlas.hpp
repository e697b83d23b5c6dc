// The text engine's own glyph atlas: FreeType rasterises each (face, size in half pixels,
// glyph) once into shelf-packed pages of white pixels with coverage in alpha, so a glyph
// takes its colour from the quad's vertices. Pages are made on demand up to a cap; when
// the cap is reached the least recently used page is emptied and refilled. The toolkit's
// own atlas is never rebuilt for document text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/ui/textures.hpp"

namespace ovisto::desktop::ui::text {

struct LoadedFace;

// Side of one atlas page in pixels, and how many pages the atlas may hold.
inline constexpr int kAtlasPageSize = 1024;
inline constexpr int kAtlasMaxPages = 4;
// Glyphs are rasterised at most this large (px); a document's absurd sizes cost no more.
inline constexpr float kMaxRasterPixels = 2048.0f;
inline constexpr std::size_t kAtlasByteCap = std::size_t(kAtlasPageSize) * kAtlasPageSize * 4 * kAtlasMaxPages;

struct AtlasGlyph {
    int page = -1;   // -1: nothing to draw (blank glyph or a face FreeType cannot read)
    int left = 0;    // bitmap offset from the pen position, y up
    int top = 0;
    int width = 0, height = 0;
    ImVec2 uv0{0, 0}, uv1{0, 0};
};

struct AtlasStats {
    std::size_t pages = 0;
    std::size_t bytes = 0;   // pixel memory of the pages
    std::size_t glyphs = 0;  // glyphs held
    std::size_t evictions = 0;
    std::size_t rasterised = 0;
};

class GlyphAtlas {
public:
    GlyphAtlas();
    ~GlyphAtlas();
    GlyphAtlas(const GlyphAtlas&) = delete;
    GlyphAtlas& operator=(const GlyphAtlas&) = delete;

    // Half pixels: the sizes glyphs are rasterised at.
    static std::uint32_t half_pixels(float size_px);

    // The glyph at `size_px`, rasterised on first use; `frame` marks its page as used.
    const AtlasGlyph& glyph(const std::shared_ptr<const LoadedFace>& face, std::uint32_t glyph_id, float size_px,
                            std::uint64_t frame);
    // Uploads the pages' changed pixels as textures; none without `textures` (the
    // pixels stay for a later flush).
    void flush(Textures* textures);
    ImTextureID texture(int page) const;

    AtlasStats stats() const;
    void clear();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovisto::desktop::ui::text
