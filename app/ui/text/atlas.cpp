/*
 * Looks glyphs up in a map keyed by face serial, half-pixel size and glyph id. On a miss FreeType
 * renders the glyph, allocate finds it a place on a page's shelf, and its coverage is copied into
 * the page's pixels in memory, widening that page's dirty rectangle. flush later hands the dirty
 * parts to the textures, so it has to run after a frame's lookups for new glyphs to show. Each
 * page lists the keys it holds, so emptying it also drops their map entries.
 */
#include "app/ui/text/atlas.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

#include "app/ui/text/font_store.hpp"

namespace ovisto::desktop::ui::text {

namespace {

// Transparent border on each side of a glyph, so that filtered sampling at its edge does not pick
// up a neighbour's coverage.
constexpr int kPad = 1;

struct Key {
    std::uint32_t face, size, glyph;
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
        // Sizes reach at most 4096 half pixels, so they fit between the glyph's low 24 bits and
        // the face's bits from 40 up. Larger values may overlap, which costs only a collision,
        // since equality compares all three fields.
        return std::hash<std::uint64_t>{}((std::uint64_t{k.face} << 40) ^ (std::uint64_t{k.size} << 24) ^ k.glyph);
    }
};

struct Shelf {
    int y = 0, height = 0, x = 0;
};

struct Page {
    std::vector<std::uint8_t> pixels;  // RGBA
    std::vector<Shelf> shelves;
    int bottom = 0;  // first row no shelf uses
    Texture texture;
    int dirty_x0 = 0, dirty_y0 = 0, dirty_x1 = 0, dirty_y1 = 0;  // empty when x1 <= x0
    std::uint64_t last_used = 0;
    std::vector<Key> keys;

    Page() : pixels(std::size_t(kAtlasPageSize) * kAtlasPageSize * 4, 0) {
        for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = pixels[i + 1] = pixels[i + 2] = 255;
        // The whole page starts dirty, so even an untouched page is uploaded once.
        dirty_x1 = dirty_y1 = kAtlasPageSize;
    }
    // Grows the dirty rectangle to the union of itself and the new one. An empty rectangle is
    // replaced instead, because its old y values may be stale.
    void mark(int x, int y, int w, int h) {
        if (dirty_x1 <= dirty_x0) {
            dirty_x0 = x, dirty_y0 = y, dirty_x1 = x + w, dirty_y1 = y + h;
            return;
        }
        dirty_x0 = std::min(dirty_x0, x), dirty_y0 = std::min(dirty_y0, y);
        dirty_x1 = std::max(dirty_x1, x + w), dirty_y1 = std::max(dirty_y1, y + h);
    }
    // A free place of w x h, on a shelf of fitting height or a new one.
    std::optional<std::pair<int, int>> place(int w, int h) {
        for (Shelf& s : shelves) {
            // A shelf takes glyphs of at least three quarters of its height, which limits the
            // wasted rows: a shelf 20 high accepts heights 15 to 20, and one of 14 goes elsewhere.
            if (h <= s.height && h * 4 >= s.height * 3 && s.x + w <= kAtlasPageSize) {
                const int x = s.x;
                s.x += w;
                return std::pair{x, s.y};
            }
        }
        if (bottom + h > kAtlasPageSize || w > kAtlasPageSize) return std::nullopt;
        shelves.push_back({bottom, h, w});
        const int y = bottom;
        bottom += h;
        return std::pair{0, y};
    }
};

}  // namespace

struct GlyphAtlas::Impl {
    FT_Library library = nullptr;
    struct FtFace {
        std::shared_ptr<const LoadedFace> face;  // keeps the bytes alive
        FT_Face ft = nullptr;
        std::uint32_t size = 0;  // the half-pixel size set last
    };
    std::unordered_map<std::uint32_t, FtFace> faces;
    std::unordered_map<Key, AtlasGlyph, KeyHash> glyphs;
    std::vector<std::unique_ptr<Page>> pages;
    std::size_t evictions = 0, rasterised = 0;

    ~Impl() {
        // Faces are released before the library, because FT_Done_FreeType also destroys the faces
        // still open in it. The font bytes outlive both, as members are destroyed after this body.
        for (auto& [serial, f] : faces)
            if (f.ft) FT_Done_Face(f.ft);
        if (library) FT_Done_FreeType(library);
    }

    FT_Face ft_face(const std::shared_ptr<const LoadedFace>& face) {
        auto it = faces.find(face->serial);
        if (it != faces.end()) return it->second.ft;
        FtFace f;
        f.face = face;
        const FontData& d = face->data;
        if (library && d.bytes && !d.bytes->empty() &&
            FT_New_Memory_Face(library, d.bytes->data(), static_cast<FT_Long>(d.bytes->size()), static_cast<FT_Long>(d.index),
                               &f.ft) != 0)
            f.ft = nullptr;
        // A face that could not be opened is stored too, with a null handle, so it is not tried
        // again for each glyph.
        return faces.emplace(face->serial, std::move(f)).first->second.ft;
    }

    void evict(std::size_t page) {
        Page& p = *pages[page];
        // Without this the map would still hand out uv rectangles for places that other glyphs are
        // about to take.
        for (const Key& k : p.keys) glyphs.erase(k);
        p.keys.clear();
        p.shelves.clear();
        p.bottom = 0;
        std::fill(p.pixels.begin(), p.pixels.end(), 0);
        // White with zero alpha everywhere, as in a new page. glyph() writes only the bitmap
        // itself and relies on the border around it being clear already.
        for (std::size_t i = 0; i < p.pixels.size(); i += 4) p.pixels[i] = p.pixels[i + 1] = p.pixels[i + 2] = 255;
        p.mark(0, 0, kAtlasPageSize, kAtlasPageSize);
        ++evictions;
    }

    // A page with room for w x h: an existing one, a new one under the cap, else the least
    // recently used page emptied.
    std::optional<std::tuple<int, int, int>> allocate(int w, int h, std::uint64_t frame) {
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (auto at = pages[i]->place(w, h)) return std::tuple{int(i), at->first, at->second};
        if (pages.size() < std::size_t(kAtlasMaxPages)) {
            pages.push_back(std::make_unique<Page>());
            if (auto at = pages.back()->place(w, h)) return std::tuple{int(pages.size() - 1), at->first, at->second};
            return std::nullopt;
        }
        // Pages are never freed here, only reused: the emptied page keeps its index and its
        // texture, and the next flush overwrites the texture's content.
        std::size_t oldest = 0;
        for (std::size_t i = 1; i < pages.size(); ++i)
            if (pages[i]->last_used < pages[oldest]->last_used) oldest = i;
        evict(oldest);
        pages[oldest]->last_used = frame;
        if (auto at = pages[oldest]->place(w, h)) return std::tuple{int(oldest), at->first, at->second};
        return std::nullopt;
    }
};

GlyphAtlas::GlyphAtlas() : impl_(std::make_unique<Impl>()) {
    if (FT_Init_FreeType(&impl_->library) != 0) impl_->library = nullptr;
}
GlyphAtlas::~GlyphAtlas() = default;

std::uint32_t GlyphAtlas::half_pixels(float size_px) {
    // Rounds to the nearest half pixel: 13.3 px gives 26.6, so 27, which is 13.5 px. The result
    // lies between 1 and 4096.
    const float h = std::round(std::clamp(size_px, 0.5f, kMaxRasterPixels) * 2.0f);
    // A NaN size passes through clamp and round, and std::max then keeps its first argument, so
    // the cast gets 1.
    return static_cast<std::uint32_t>(std::max(1.0f, h));
}

// The returned reference points into the glyph map. It survives later insertions, but not the
// eviction of its page or clear(), so copy what is needed for longer.
const AtlasGlyph& GlyphAtlas::glyph(const std::shared_ptr<const LoadedFace>& face, std::uint32_t glyph_id, float size_px,
                                    std::uint64_t frame) {
    static const AtlasGlyph none;
    if (!face) return none;
    const Key key{face->serial, half_pixels(size_px), glyph_id};
    if (auto it = impl_->glyphs.find(key); it != impl_->glyphs.end()) {
        // Blank glyphs have no page to touch. For the rest this keeps the page from being the next
        // one evicted.
        if (it->second.page >= 0) impl_->pages[std::size_t(it->second.page)]->last_used = frame;
        return it->second;
    }
    AtlasGlyph g;
    FT_Face ft = impl_->ft_face(face);
    auto& cached = impl_->faces[face->serial];
    // FreeType takes 26.6 fixed point, 64 units to the pixel, so a half pixel is 32 units: 27 half
    // pixels become 864, or 13.5 px. At 72 dpi a point equals a pixel. The call is skipped when
    // the face already has this size; the initial 0 matches no key.
    if (ft && (cached.size == key.size || FT_Set_Char_Size(ft, 0, FT_F26Dot6(key.size) * 32, 72, 72) == 0)) {
        cached.size = key.size;
        // Only 8-bit grey bitmaps are accepted, since the copy below reads one coverage byte per
        // pixel.
        if (FT_Load_Glyph(ft, glyph_id, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0 &&
            ft->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            const FT_Bitmap& bm = ft->glyph->bitmap;
            const int w = int(bm.width), h = int(bm.rows);
            if (w > 0 && h > 0 && w + 2 * kPad <= kAtlasPageSize && h + 2 * kPad <= kAtlasPageSize) {
                if (auto at = impl_->allocate(w + 2 * kPad, h + 2 * kPad, frame)) {
                    const auto [pi, px, py] = *at;
                    Page& page = *impl_->pages[std::size_t(pi)];
                    for (int y = 0; y < h; ++y) {
                        // Rows are stepped by the pitch, as FreeType may pad them beyond the
                        // glyph's width.
                        const unsigned char* src = bm.buffer + std::ptrdiff_t(y) * bm.pitch;
                        std::uint8_t* dst = page.pixels.data() + (std::size_t(py + kPad + y) * kAtlasPageSize + std::size_t(px + kPad)) * 4;
                        // Only alpha is written; red, green and blue stay white.
                        for (int x = 0; x < w; ++x) dst[std::size_t(x) * 4 + 3] = src[x];
                    }
                    page.mark(px, py, w + 2 * kPad, h + 2 * kPad);
                    page.keys.push_back(key);
                    page.last_used = frame;
                    const float inv = 1.0f / float(kAtlasPageSize);
                    g.page = pi;
                    g.left = ft->glyph->bitmap_left;
                    g.top = ft->glyph->bitmap_top;
                    g.width = w;
                    g.height = h;
                    // The uvs leave out the border: a bitmap 10 wide placed at x 0 spans 1/1024 to
                    // 11/1024.
                    g.uv0 = {float(px + kPad) * inv, float(py + kPad) * inv};
                    g.uv1 = {float(px + kPad + w) * inv, float(py + kPad + h) * inv};
                    ++impl_->rasterised;
                }
            }
        }
    }
    // Failures and blank glyphs are stored as well, with page -1, so they are not rendered again
    // on every lookup.
    return impl_->glyphs.emplace(key, g).first->second;
}

void GlyphAtlas::flush(Textures* textures) {
    if (!textures) return;
    for (auto& p : impl_->pages) {
        Page& page = *p;
        if (page.dirty_x1 <= page.dirty_x0) continue;
        if (!page.texture) {
            // The first upload creates the texture from the full page; later ones pass just the
            // dirty rectangle.
            page.texture = textures->upload(kAtlasPageSize, kAtlasPageSize, page.pixels);
        } else {
            textures->update(page.texture, page.dirty_x0, page.dirty_y0, page.dirty_x1 - page.dirty_x0,
                             page.dirty_y1 - page.dirty_y0, page.pixels, kAtlasPageSize);
        }
        // Resetting x is enough, since emptiness is judged by x alone.
        page.dirty_x0 = page.dirty_x1 = 0;
    }
}

ImTextureID GlyphAtlas::texture(int page) const {
    if (page < 0 || std::size_t(page) >= impl_->pages.size()) return ImTextureID{};
    return impl_->pages[std::size_t(page)]->texture.id();
}

AtlasStats GlyphAtlas::stats() const {
    AtlasStats s;
    s.pages = impl_->pages.size();
    s.bytes = s.pages * std::size_t(kAtlasPageSize) * kAtlasPageSize * 4;
    // Counts only glyphs with a bitmap; cached blanks are left out.
    for (const auto& [k, g] : impl_->glyphs) s.glyphs += g.page >= 0;
    s.evictions = impl_->evictions;
    s.rasterised = impl_->rasterised;
    return s;
}

// Opened FreeType faces and the eviction and raster counters are kept, so glyphs can be rendered
// again at once.
void GlyphAtlas::clear() {
    impl_->glyphs.clear();
    impl_->pages.clear();
}

}  // namespace ovisto::desktop::ui::text
