// The toolkit's bake of a font atlas in two halves. `lay_out` does all of ImFontAtlas::Build
// but the glyphs' rasterising: every glyph's place, the fonts' metrics and texture coordinates
// and the texture's own shapes (white pixel, lines, cursors), in the same order and from the same
// stb_truetype calls. The glyphs' pixels follow apart: those a frame samples before it is
// rendered, the rest in one go on any thread. Once every glyph is drawn the atlas is, byte for
// byte, the one Build gives; before that, what a frame samples already is.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <imgui.h>

namespace ovisto::desktop::ui {

// Rows [first, last) of the atlas' texture.
struct AtlasRows {
    int first = 0, last = 0;
    bool empty() const { return last <= first; }
    void add(int top, int bottom);
};

class AtlasGlyphs {
public:
    // Lays out `atlas`, its faces added and not built. Null, with the atlas as it was, where the
    // split does not apply (oversampling, a rasteriser multiply, no glyph padding, data the atlas
    // owns, a face stb_truetype cannot read, a glyph that does not fit): Build serves then.
    // `keep` holds the faces' data for as long as the glyphs may be drawn.
    static std::shared_ptr<AtlasGlyphs> lay_out(ImFontAtlas& atlas, std::vector<std::shared_ptr<const void>> keep);

    ~AtlasGlyphs();
    AtlasGlyphs(const AtlasGlyphs&) = delete;
    AtlasGlyphs& operator=(const AtlasGlyphs&) = delete;

    // Draws into the atlas' texture each glyph not drawn yet that a command of `draw` on the
    // atlas' texture samples; the rows it changed. The atlas is the one laid out.
    AtlasRows draw_sampled(ImFontAtlas& atlas, const ImDrawData& draw);
    // Every glyph, into a texture of the atlas' size that is zero elsewhere. Reads only what
    // lay_out left, so any thread may call it while frames draw the glyphs they sample.
    std::vector<unsigned char> draw_all() const;
    // Takes the glyphs of a draw_all texture into the atlas' one; every glyph is drawn then.
    void take_all(ImFontAtlas& atlas, const std::vector<unsigned char>& all);

    bool complete() const { return drawn_count_ == glyphs_.size(); }
    std::size_t glyph_count() const { return glyphs_.size(); }
    std::size_t drawn_count() const { return drawn_count_; }

private:
    struct Face;
    struct Glyph {
        std::uint32_t face;
        int index;  // in the face's font
        std::uint16_t x, y, w, h;
    };
    AtlasGlyphs() = default;
    void rasterise(const Glyph& g, unsigned char* pixels) const;
    // The atlas still holds the texture laid out (not cleared or built again since).
    bool same_texture(const ImFontAtlas& atlas) const;
    void index_cells();

    std::vector<std::unique_ptr<Face>> faces_;
    std::vector<Glyph> glyphs_;
    std::vector<std::uint8_t> drawn_;
    std::size_t drawn_count_ = 0;
    std::vector<std::shared_ptr<const void>> keep_;
    int width_ = 0, height_ = 0;
    const unsigned char* pixels_ = nullptr;
    // The glyphs by 8×8 cells of the texture, each cell's list of the glyphs touching it.
    int cells_x_ = 0, cells_y_ = 0;
    std::vector<std::uint32_t> cell_begin_, cell_glyphs_;
};

}  // namespace ovisto::desktop::ui
