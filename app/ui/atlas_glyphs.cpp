/*
 * Gives a font atlas its layout first and its glyphs' pixels later. `lay_out` collects the code
 * points, packs their boxes through `Skyline`, registers the quads with the fonts and leaves a
 * list of glyph places with a cell index over the texture. `draw_sampled` looks up the texture
 * coordinates of a frame's vertices in that index and rasterises the glyphs they hit, while
 * `draw_all` renders into a buffer of its own that `take_all` merges. `draw_sampled` and
 * `take_all` both write the atlas' pixels and the drawn flags, so they must not run at once;
 * `draw_all` touches neither.
 */
#include "app/ui/atlas_glyphs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <imgui_internal.h>
#include <stb_rect_pack.h>
#include <stb_truetype.h>

namespace ovisto::desktop::ui {

namespace {

// Side in texels of the cells that index_cells sorts glyphs into. A glyph at x = 6 and 12 wide
// touches columns 6/8 = 0 to 18/8 = 2.
constexpr int kCell = 8;
// As the toolkit's bake: the packer's canvas is this tall at most.
constexpr int kTexHeightMax = 1024 * 32;

// What the bake keeps of one face (ImFontConfig) on its way.
struct Source {
    stbtt_fontinfo info{};
    // Pairs of inclusive bounds, ended by a zero.
    const ImWchar* ranges = nullptr;
    // Index into atlas.Fonts, -1 until the face's font is found there.
    int dst = -1;
    int highest = 0;
    // Parallel arrays, as are the rectangles and box origins below: entry k of each belongs to the
    // same glyph.
    std::vector<int> codepoints, indices;
    std::vector<stbrp_rect> rects;
    std::vector<int> box_x0, box_y0;
};

// One per font of the atlas. Faces merged into the same font share its `set`, which is how a later
// face knows the code points an earlier one has supplied.
struct Dst {
    int highest = 0;
    ImBitVector set;
};

// stb_rect_pack's bottom-left skyline (the toolkit's packer) taking over from its context: the
// same places for the same rectangles, found without walking the spans that cannot beat the
// best place so far (stb measures every one; the bake spends most of its layout there).
class Skyline {
public:
    // False where the context is not the bottom-left skyline of whole texels.
    bool take(const stbrp_context& c) {
        // stb rounds widths up to a multiple of `align`; `place` uses them as they are, which
        // agrees only for an alignment of 1.
        if (c.heuristic != STBRP_HEURISTIC_Skyline_BL_sortHeight || c.align != 1) return false;
        width_ = c.width;
        height_ = c.height;
        // Copies the skyline as it stands, so whatever the context has packed already stays clear.
        // The sentinel that ends stb's list comes along, and `place` needs it to stop its walks.
        for (const stbrp_node* n = c.active_head; n != nullptr; n = n->next) nodes_.push_back({n->x, n->y});
        return !nodes_.empty();
    }

    // Places `rects` as stbrp_pack_rects does: tallest first (then widest; the C library's sort
    // orders the ties as it does for stb), each at the lowest, then leftmost, place.
    void pack(stbrp_rect* rects, int count) {
        // The field holds the caller's index for now, so that the second sort can restore the
        // order; callers match rectangles to glyphs by position.
        for (int i = 0; i < count; ++i) rects[i].was_packed = i;
        std::qsort(rects, std::size_t(count), sizeof *rects, by_height);
        for (int i = 0; i < count; ++i) {
            stbrp_rect& r = rects[i];
            if (r.w == 0 || r.h == 0) {
                r.x = r.y = 0;
            } else if (!place(r.w, r.h, r.x, r.y)) {
                // Marks a rectangle without a place; the last loop turns the mark into was_packed
                // = 0.
                r.x = r.y = STBRP__MAXVAL;
            }
        }
        std::qsort(rects, std::size_t(count), sizeof *rects, by_order);
        for (int i = 0; i < count; ++i)
            rects[i].was_packed = !(rects[i].x == STBRP__MAXVAL && rects[i].y == STBRP__MAXVAL);
    }

private:
    struct Node {
        int x, y;
    };
    static int by_height(const void* a, const void* b) {
        const auto* p = static_cast<const stbrp_rect*>(a);
        const auto* q = static_cast<const stbrp_rect*>(b);
        if (p->h > q->h) return -1;
        if (p->h < q->h) return 1;
        return (p->w > q->w) ? -1 : (p->w < q->w);
    }
    static int by_order(const void* a, const void* b) {
        const auto* p = static_cast<const stbrp_rect*>(a);
        const auto* q = static_cast<const stbrp_rect*>(b);
        return (p->was_packed < q->was_packed) ? -1 : (p->was_packed > q->was_packed);
    }

    // Takes the lowest place for a w × h rectangle and raises the skyline over it. On failure the
    // skyline is unchanged. `w` must be above zero, or the walk would not stop at the sentinel;
    // `pack` filters such rectangles out.
    bool place(int w, int h, int& out_x, int& out_y) {
        if (w > width_ || h > height_) return false;
        int best_y = 1 << 30;
        std::size_t best = nodes_.size();
        // The last node is the sentinel at the right edge.
        for (std::size_t i = 0; nodes_[i].x + w <= width_; ++i) {
            // A span is at least as high as its first node.
            if (nodes_[i].y >= best_y) continue;
            const int x1 = nodes_[i].x + w;
            int y = 0;
            // A rectangle rests on the highest node under it. The walk stops as soon as it reaches
            // the best height, since a tie cannot win: the strict comparison below keeps the
            // leftmost of equal places.
            for (std::size_t k = i; nodes_[k].x < x1 && y < best_y; ++k) y = std::max(y, nodes_[k].y);
            if (y < best_y) {
                best_y = y;
                best = i;
            }
        }
        if (best == nodes_.size() || best_y + h > height_) return false;
        const int x = nodes_[best].x, x1 = x + w;
        // The new top replaces the nodes it covers; the one it ends in starts at its right edge.
        std::size_t cur = best;
        while (cur + 1 < nodes_.size() && nodes_[cur + 1].x <= x1) ++cur;
        // With nodes (0,0), (10,5), (30,0) and a 15 × 4 rectangle placed at (0,5), x1 is 15: the
        // second node moves to x = 15, the first is erased and (0,9) goes in, giving (0,9),
        // (15,5), (30,0). A node that starts exactly at x1 is kept as it is.
        if (nodes_[cur].x < x1) nodes_[cur].x = x1;
        nodes_.erase(nodes_.begin() + std::ptrdiff_t(best), nodes_.begin() + std::ptrdiff_t(cur));
        nodes_.insert(nodes_.begin() + std::ptrdiff_t(best), Node{x, best_y + h});
        out_x = x;
        out_y = best_y;
        return true;
    }

    int width_ = 0, height_ = 0;
    // From left to right; each node's height holds from its x to the next node's x.
    std::vector<Node> nodes_;
};

}  // namespace

// What `rasterise` needs once lay_out's Source is gone. `info` points into the font's data rather
// than copying it, so that data has to outlive the face; `keep_` is there for this.
struct AtlasGlyphs::Face {
    stbtt_fontinfo info{};
    float scale = 0;
};

// Grows to one range that covers both, so rows between two additions count too: 10 to 14 and then
// 40 to 44 gives 10 to 44. The empty state is handled apart because its zero `first` would
// otherwise win the minimum.
void AtlasRows::add(int top, int bottom) {
    if (bottom <= top) return;
    if (empty()) {
        first = top;
        last = bottom;
        return;
    }
    first = std::min(first, top);
    last = std::max(last, bottom);
}

// Defined here, where Face is complete, as destroying the unique_ptrs to it requires.
AtlasGlyphs::~AtlasGlyphs() = default;

// Steps and order are those of the toolkit's stb_truetype bake (ImFontAtlasBuildWithStbTruetype),
// so that places, metrics and coordinates come out the same; only the rasterising waits.
std::shared_ptr<AtlasGlyphs> AtlasGlyphs::lay_out(ImFontAtlas& atlas, std::vector<std::shared_ptr<const void>> keep) {
    if (atlas.Locked || atlas.ConfigData.Size == 0 || atlas.FontBuilderIO != nullptr || atlas.TexGlyphPadding < 1)
        return nullptr;
    for (const ImFontConfig& cfg : atlas.ConfigData) {
        // Each condition guards an assumption made further down: boxes are measured and drawn at
        // one sample per texel, `rasterise` applies no multiply, and data the atlas owns could be
        // freed by it while glyphs are still to be drawn.
        if (cfg.FontDataOwnedByAtlas || cfg.OversampleH != 1 || cfg.OversampleV != 1 || cfg.RasterizerMultiply != 1.0f ||
            cfg.SizePixels <= 0 || cfg.DstFont == nullptr)
            return nullptr;
    }

    // 1. The faces' fonts, and the highest code point each destination asks for.
    std::vector<Source> src(std::size_t(atlas.ConfigData.Size));
    std::vector<Dst> dst(std::size_t(atlas.Fonts.Size));
    for (int i = 0; i < atlas.ConfigData.Size; ++i) {
        Source& s = src[std::size_t(i)];
        const ImFontConfig& cfg = atlas.ConfigData[i];
        for (int f = 0; f < atlas.Fonts.Size && s.dst == -1; ++f)
            if (cfg.DstFont == atlas.Fonts[f]) s.dst = f;
        if (s.dst == -1) return nullptr;
        const auto* data = static_cast<const unsigned char*>(cfg.FontData);
        // FontNo selects a font within a collection; the offset is negative when there is no such
        // font.
        const int offset = stbtt_GetFontOffsetForIndex(data, cfg.FontNo);
        if (offset < 0 || !stbtt_InitFont(&s.info, data, offset)) return nullptr;
        s.ranges = cfg.GlyphRanges != nullptr ? cfg.GlyphRanges : atlas.GetGlyphRangesDefault();
        for (const ImWchar* r = s.ranges; r[0] && r[1]; r += 2) s.highest = std::max(s.highest, int(r[1]));
        Dst& d = dst[std::size_t(s.dst)];
        d.highest = std::max(d.highest, s.highest);
    }

    // 2. Each code point from the first face of its destination that has it.
    int total = 0;
    for (Source& s : src) {
        Dst& d = dst[std::size_t(s.dst)];
        // Step 1 has seen every face by now, so the set is large enough for all faces of this
        // font: with faces reaching 255 and 8364 it gets 8365 bits, even if the first face is the
        // smaller.
        if (d.set.Storage.empty()) d.set.Create(d.highest + 1);
        for (const ImWchar* r = s.ranges; r[0] && r[1]; r += 2) {
            // The counter is wider than a 16-bit ImWchar, so a range ending at 65535 ends instead
            // of wrapping round.
            for (unsigned c = r[0]; c <= r[1]; ++c) {
                if (d.set.TestBit(int(c))) continue;
                const int index = stbtt_FindGlyphIndex(&s.info, int(c));
                // Index 0 means the font lacks the character. Its bit stays clear, which lets a
                // later face of the same destination supply it.
                if (index == 0) continue;
                d.set.SetBit(int(c));
                s.codepoints.push_back(int(c));
                s.indices.push_back(index);
                ++total;
            }
        }
        // The bake lists a face's glyphs by code point.
        std::vector<std::size_t> order(s.codepoints.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        // Ranges may come in any order or overlap. The set admits a code point once, so the sort
        // has no ties, and the glyph indices follow through the same permutation.
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return s.codepoints[a] < s.codepoints[b]; });
        std::vector<int> cps(order.size()), idx(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            cps[k] = s.codepoints[order[k]];
            idx[k] = s.indices[order[k]];
        }
        s.codepoints = std::move(cps);
        s.indices = std::move(idx);
    }

    // 4. The rectangles: each glyph's bitmap box and the padding.
    const int padding = atlas.TexGlyphPadding;
    int surface = 0;
    for (std::size_t i = 0; i < src.size(); ++i) {
        Source& s = src[i];
        const ImFontConfig& cfg = atlas.ConfigData[int(i)];
        const float scale = stbtt_ScaleForPixelHeight(&s.info, cfg.SizePixels);
        s.rects.assign(s.codepoints.size(), stbrp_rect{});
        s.box_x0.resize(s.codepoints.size());
        s.box_y0.resize(s.codepoints.size());
        for (std::size_t k = 0; k < s.codepoints.size(); ++k) {
            int x0, y0, x1, y1;
            stbtt_GetGlyphBitmapBoxSubpixel(&s.info, s.indices[k], scale, scale, 0, 0, &x0, &y0, &x1, &y1);
            // Padding is added once per axis and ends up on the left and top. A box from -1 to 6
            // with padding 1 asks for 8 texels; packed at x = 20, its bitmap starts at 21 and is 7
            // wide.
            s.rects[k].w = x1 - x0 + padding;
            s.rects[k].h = y1 - y0 + padding;
            s.box_x0[k] = x0;
            s.box_y0[k] = y0;
            surface += s.rects[k].w * s.rects[k].h;
        }
    }
    // The width follows from the glyphs' total area: 600000 texels give 775, which is at least
    // 716.8 but below 1433.6, so the texture is 1024 wide.
    const int surface_sqrt = int(ImSqrt(float(surface))) + 1;
    atlas.TexHeight = 0;
    if (atlas.TexDesiredWidth > 0)
        atlas.TexWidth = atlas.TexDesiredWidth;
    else
        atlas.TexWidth = surface_sqrt >= 4096 * 0.7f   ? 4096
                         : surface_sqrt >= 2048 * 0.7f ? 2048
                         : surface_sqrt >= 1024 * 0.7f ? 1024
                                                       : 512;

    // 5. and 6. The packing: the toolkit's own rectangles first, then each face's.
    ImFontAtlasBuildInit(&atlas);
    atlas.TexID = ImTextureID{};
    atlas.TexUvScale = ImVec2(0.0f, 0.0f);
    atlas.TexUvWhitePixel = ImVec2(0.0f, 0.0f);
    atlas.ClearTexData();
    stbtt_pack_context spc{};
    // No pixel buffer is passed: the context serves only to set up the packer and place the custom
    // rectangles.
    if (!stbtt_PackBegin(&spc, nullptr, atlas.TexWidth, kTexHeightMax, 0, padding, nullptr)) return nullptr;
    ImFontAtlasBuildPackCustomRects(&atlas, spc.pack_info);
    Skyline skyline;
    // Has to follow the custom rectangles, or glyphs would be placed over them. The nodes are
    // copied, so the context can be released after the packing.
    bool packed = skyline.take(*static_cast<const stbrp_context*>(spc.pack_info));
    for (Source& s : src) {
        if (s.rects.empty() || !packed) continue;
        skyline.pack(s.rects.data(), int(s.rects.size()));
        for (const stbrp_rect& r : s.rects) {
            if (!r.was_packed) packed = false;
            atlas.TexHeight = std::max(atlas.TexHeight, r.y + r.h);
        }
    }
    stbtt_PackEnd(&spc);
    if (!packed) {
        atlas.TexWidth = atlas.TexHeight = 0;
        return nullptr;
    }

    // 7. The texture, blank.
    atlas.TexHeight = (atlas.Flags & ImFontAtlasFlags_NoPowerOfTwoHeight) ? atlas.TexHeight + 1
                                                                         : int(ImUpperPowerOfTwo(atlas.TexHeight));
    // Has to wait for the final height, since coordinates are fractions of it: if 600 rows were
    // rounded up to 1024, texel row 512 lies at 0.5.
    atlas.TexUvScale = ImVec2(1.0f / float(atlas.TexWidth), 1.0f / float(atlas.TexHeight));
    const std::size_t bytes = std::size_t(atlas.TexWidth) * std::size_t(atlas.TexHeight);
    // Comes from the toolkit's allocator because the atlas frees it with the matching call.
    atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(bytes));
    // Zero is what an undrawn glyph shows, and the rasteriser later writes only inside the glyphs'
    // boxes.
    std::memset(atlas.TexPixelsAlpha8, 0, bytes);

    // The constructor is private, out of reach of make_shared.
    std::shared_ptr<AtlasGlyphs> out(new AtlasGlyphs);
    out->keep_ = std::move(keep);
    out->width_ = atlas.TexWidth;
    out->height_ = atlas.TexHeight;

    // 8., but for the rasterising, and 9.: each glyph where stb_truetype would draw it (inside its
    // padding) and its quad, as the bake registers them.
    for (std::size_t i = 0; i < src.size(); ++i) {
        Source& s = src[i];
        if (s.codepoints.empty()) continue;
        ImFontConfig& cfg = atlas.ConfigData[int(i)];
        const float scale = stbtt_ScaleForPixelHeight(&s.info, cfg.SizePixels);
        auto face = std::make_unique<Face>();
        face->info = s.info;
        face->scale = scale;
        // Can be lower than `i`, because faces that contributed no glyph are skipped above.
        const auto face_index = std::uint32_t(out->faces_.size());
        out->faces_.push_back(std::move(face));

        // Filled by hand with what stb_truetype's own packing would store, as stbtt_GetPackedQuad
        // reads it below.
        std::vector<stbtt_packedchar> chars(s.codepoints.size());
        for (std::size_t k = 0; k < s.codepoints.size(); ++k) {
            stbrp_rect& r = s.rects[k];
            // From here the rectangle is the bitmap alone, without padding; the far corners and
            // offsets below rely on that.
            r.x += padding;
            r.y += padding;
            r.w -= padding;
            r.h -= padding;
            int advance = 0, lsb = 0;
            stbtt_GetGlyphHMetrics(&s.info, s.indices[k], &advance, &lsb);
            stbtt_packedchar& bc = chars[k];
            bc.x0 = static_cast<unsigned short>(r.x);
            bc.y0 = static_cast<unsigned short>(r.y);
            bc.x1 = static_cast<unsigned short>(r.x + r.w);
            bc.y1 = static_cast<unsigned short>(r.y + r.h);
            bc.xadvance = scale * float(advance);
            bc.xoff = float(s.box_x0[k]);
            bc.yoff = float(s.box_y0[k]);
            bc.xoff2 = float(s.box_x0[k] + r.w);
            bc.yoff2 = float(s.box_y0[k] + r.h);
            out->glyphs_.push_back(Glyph{face_index, s.indices[k], std::uint16_t(r.x), std::uint16_t(r.y),
                                         std::uint16_t(r.w), std::uint16_t(r.h)});
        }

        ImFont* font = cfg.DstFont;
        int ascent_units = 0, descent_units = 0, line_gap = 0;
        stbtt_GetFontVMetrics(&s.info, &ascent_units, &descent_units, &line_gap);
        // One is added before rounding so that the line has room for partly covered rows: an
        // ascent of 14.3 becomes 15.
        const float ascent = ImFloor(float(ascent_units) * scale + (ascent_units > 0 ? +1 : -1));
        const float descent = ImFloor(float(descent_units) * scale + (descent_units > 0 ? +1 : -1));
        ImFontAtlasBuildSetupFont(&atlas, font, &cfg, ascent, descent);
        const float off_x = cfg.GlyphOffset.x;
        // Read after the setup call, which sets the ascent from a font's first face and leaves it
        // alone for merged ones. Merged glyphs therefore sit on the first face's baseline.
        const float off_y = cfg.GlyphOffset.y + IM_ROUND(font->Ascent);
        for (std::size_t k = 0; k < s.codepoints.size(); ++k) {
            stbtt_aligned_quad q;
            // Fresh for each glyph, because stbtt_GetPackedQuad advances the pen and the quads
            // have to be relative to the glyph's own origin.
            float unused_x = 0.0f, unused_y = 0.0f;
            stbtt_GetPackedQuad(chars.data(), atlas.TexWidth, atlas.TexHeight, int(k), &unused_x, &unused_y, &q, 0);
            font->AddGlyph(&cfg, ImWchar(s.codepoints[k]), q.x0 + off_x, q.y0 + off_y, q.x1 + off_x, q.y1 + off_y, q.s0,
                           q.t0, q.s1, q.t1, chars[k].xadvance);
        }
    }
    // The white pixel, the lines and the cursors; the lookup tables.
    ImFontAtlasBuildFinish(&atlas);

    // Kept to recognise the texture by its address; it is compared, not read through.
    out->pixels_ = atlas.TexPixelsAlpha8;
    out->drawn_.assign(out->glyphs_.size(), 0);
    // Needs the glyph list and the texture's size, so it comes last.
    out->index_cells();
    return out;
}

// Builds the lists in one flat array by counting first. Three cells touched by 2, 0 and 1 glyphs
// give cell_begin_ = 0, 2, 2, 3: cell c owns the entries from cell_begin_[c] up to cell_begin_[c +
// 1], and the middle cell is empty.
void AtlasGlyphs::index_cells() {
    cells_x_ = (width_ + kCell - 1) / kCell;
    cells_y_ = (height_ + kCell - 1) / kCell;
    cell_begin_.assign(std::size_t(cells_x_) * std::size_t(cells_y_) + 1, 0);
    // A glyph's quad spans [x, x + w] × [y, y + h] in texels, its far edges included.
    auto each_cell = [&](const Glyph& g, auto&& fn) {
        // The clamp matters at the texture's border: in a 512 wide texture a glyph ending at 512
        // would give column 64, while the last is 63.
        const int cx1 = std::min(cells_x_ - 1, (g.x + g.w) / kCell), cy1 = std::min(cells_y_ - 1, (g.y + g.h) / kCell);
        for (int cy = g.y / kCell; cy <= cy1; ++cy)
            for (int cx = g.x / kCell; cx <= cx1; ++cx) fn(std::size_t(cy) * std::size_t(cells_x_) + std::size_t(cx));
    };
    for (const Glyph& g : glyphs_) each_cell(g, [&](std::size_t c) { ++cell_begin_[c + 1]; });
    for (std::size_t c = 1; c < cell_begin_.size(); ++c) cell_begin_[c] += cell_begin_[c - 1];
    cell_glyphs_.resize(cell_begin_.back());
    // The next free entry of each cell; a copy, so that the starts in cell_begin_ stay intact.
    std::vector<std::uint32_t> fill(cell_begin_.begin(), cell_begin_.end() - 1);
    for (std::size_t i = 0; i < glyphs_.size(); ++i) each_cell(glyphs_[i], [&](std::size_t c) { cell_glyphs_[fill[c]++] = std::uint32_t(i); });
}

// The size is compared as well, since a new buffer could land at the old address.
bool AtlasGlyphs::same_texture(const ImFontAtlas& atlas) const {
    return atlas.TexPixelsAlpha8 != nullptr && atlas.TexPixelsAlpha8 == pixels_ && atlas.TexWidth == width_ &&
           atlas.TexHeight == height_;
}

// Writes the glyph's w × h box into any buffer laid out like the atlas' texture, with width_ as
// the stride. It changes no member, so it can serve two buffers at the same time.
void AtlasGlyphs::rasterise(const Glyph& g, unsigned char* pixels) const {
    const Face& f = *faces_[g.face];
    stbtt_MakeGlyphBitmapSubpixel(&f.info, pixels + g.x + std::size_t(g.y) * std::size_t(width_), g.w, g.h, width_,
                                  f.scale, f.scale, 0.0f, 0.0f, g.index);
}

AtlasRows AtlasGlyphs::draw_sampled(ImFontAtlas& atlas, const ImDrawData& draw) {
    AtlasRows rows;
    if (complete() || !same_texture(atlas)) return rows;
    const ImTextureID texture = atlas.TexID;
    const float fw = float(width_), fh = float(height_);
    // Texture coordinates a quad interpolates stay within its glyph; a hair of slack for rounding.
    constexpr float kSlack = 0.25f;
    for (int l = 0; l < draw.CmdListsCount; ++l) {
        const ImDrawList& list = *draw.CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            // Callback commands carry no geometry to sample, and coordinates into another texture
            // say nothing about these glyphs.
            if (cmd.UserCallback != nullptr || cmd.TextureId != texture) continue;
            for (unsigned e = 0; e < cmd.ElemCount; ++e) {
                const unsigned v = cmd.VtxOffset + list.IdxBuffer[int(cmd.IdxOffset + e)];
                const ImVec2 uv = list.VtxBuffer[int(v)].uv;
                // Untextured shapes use this one coordinate for all their vertices, so skipping it
                // early saves most lookups in a frame full of them.
                if (uv.x == atlas.TexUvWhitePixel.x && uv.y == atlas.TexUvWhitePixel.y) continue;
                const float x = uv.x * fw, y = uv.y * fh;
                // Written as a negated test so that NaN fails it too, before the conversion to
                // int.
                if (!(x >= 0.0f && y >= 0.0f && x <= fw && y <= fh)) continue;
                const int cx = std::min(cells_x_ - 1, int(x) / kCell), cy = std::min(cells_y_ - 1, int(y) / kCell);
                const std::size_t c = std::size_t(cy) * std::size_t(cells_x_) + std::size_t(cx);
                for (std::uint32_t k = cell_begin_[c]; k < cell_begin_[c + 1]; ++k) {
                    const std::uint32_t i = cell_glyphs_[k];
                    if (drawn_[i]) continue;
                    const Glyph& g = glyphs_[i];
                    // Glyph boxes lie at least one texel of padding apart, so a quarter texel of
                    // slack does not reach a neighbour.
                    if (x < float(g.x) - kSlack || x > float(g.x + g.w) + kSlack || y < float(g.y) - kSlack ||
                        y > float(g.y + g.h) + kSlack)
                        continue;
                    rasterise(g, atlas.TexPixelsAlpha8);
                    drawn_[i] = 1;
                    ++drawn_count_;
                    // A glyph without height, such as a space, adds no rows here.
                    rows.add(g.y, g.y + g.h);
                }
            }
        }
    }
    return rows;
}

std::vector<unsigned char> AtlasGlyphs::draw_all() const {
    std::vector<unsigned char> pixels(std::size_t(width_) * std::size_t(height_), 0);
    for (const Glyph& g : glyphs_) rasterise(g, pixels.data());
    return pixels;
}

// Copies glyph boxes rather than the whole buffer, because `all` is zero where the atlas has its
// white pixel, lines and cursors. A texture that was replaced or a buffer of the wrong size
// changes nothing.
void AtlasGlyphs::take_all(ImFontAtlas& atlas, const std::vector<unsigned char>& all) {
    if (!same_texture(atlas) || all.size() != std::size_t(width_) * std::size_t(height_)) return;
    for (std::size_t i = 0; i < glyphs_.size(); ++i) {
        if (drawn_[i]) continue;
        const Glyph& g = glyphs_[i];
        for (int row = g.y; row < g.y + g.h; ++row) {
            const std::size_t at = std::size_t(row) * std::size_t(width_) + g.x;
            std::memcpy(atlas.TexPixelsAlpha8 + at, all.data() + at, g.w);
        }
        drawn_[i] = 1;
    }
    // Makes complete() true, after which draw_sampled returns at once.
    drawn_count_ = glyphs_.size();
}

}  // namespace ovisto::desktop::ui
