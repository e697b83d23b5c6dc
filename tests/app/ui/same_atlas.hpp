// What two built font atlases differ in, for the tests of the atlas' cache and of its bake in
// two halves: the texture, the toolkit's own rectangles, every font's metrics, glyphs and lookup
// tables, and the RGBA texture the renderer uploads. Empty when they are the same.
#pragma once

#include <cstring>
#include <string>

#include <imgui.h>

namespace ovisto::test {

// Returns the name of the first difference found, so later ones stay unreported until it is gone.
// Both atlases must be built and still hold their alpha pixels, which are read directly. The
// parameters are not const because fetching the RGBA texture at the end may create it inside the
// atlas.
inline std::string same_atlas(ImFontAtlas& a, ImFontAtlas& b) {
    if (a.TexWidth != b.TexWidth || a.TexHeight != b.TexHeight) return "texture size";
    // One byte a pixel; the sizes were found equal above, so a's byte count is right for b too.
    if (std::memcmp(a.TexPixelsAlpha8, b.TexPixelsAlpha8, std::size_t(a.TexWidth) * std::size_t(a.TexHeight)) != 0)
        return "texture pixels";
    if (a.TexUvScale.x != b.TexUvScale.x || a.TexUvScale.y != b.TexUvScale.y) return "uv scale";
    if (a.TexUvWhitePixel.x != b.TexUvWhitePixel.x || a.TexUvWhitePixel.y != b.TexUvWhitePixel.y) return "white pixel";
    if (std::memcmp(a.TexUvLines, b.TexUvLines, sizeof a.TexUvLines) != 0) return "line uvs";
    // Asking only a is enough: IsBuilt needs TexReady and at least one font, and b has the same
    // TexReady here and the same font count below.
    if (a.TexReady != b.TexReady || !a.IsBuilt()) return "built";
    if (a.CustomRects.Size != b.CustomRects.Size) return "rectangle count";
    for (int i = 0; i < a.CustomRects.Size; ++i) {
        const auto &r = a.CustomRects[i], &s = b.CustomRects[i];
        if (r.X != s.X || r.Y != s.Y || r.Width != s.Width || r.Height != s.Height) return "rectangle";
    }
    if (a.Fonts.Size != b.Fonts.Size) return "font count";
    // Fonts are paired by position, so the same fonts added in another order count as different.
    for (int i = 0; i < a.Fonts.Size; ++i) {
        const ImFont& f = *a.Fonts[i];
        const ImFont& g = *b.Fonts[i];
        const std::string at = " of font " + std::to_string(i);
        if (f.FontSize != g.FontSize || f.Ascent != g.Ascent || f.Descent != g.Descent) return "metrics" + at;
        // The two atlases own separate arrays, so raw pointers would differ even for equal
        // atlases. Offsets into each one's own array are compared instead.
        if (f.ConfigDataCount != g.ConfigDataCount || (f.ConfigData - a.ConfigData.Data) != (g.ConfigData - b.ConfigData.Data))
            return "configurations" + at;
        // The owner pointers cannot be equal either; what must agree is whether each font points
        // back to its own atlas.
        if ((f.ContainerAtlas == &a) != (g.ContainerAtlas == &b)) return "atlas" + at;
        if (f.FallbackChar != g.FallbackChar || f.EllipsisChar != g.EllipsisChar || f.DotChar != g.DotChar)
            return "special characters" + at;
        // The fallback glyph is compared by its index: element 5 in both matches although the
        // addresses differ.
        if (f.FallbackAdvanceX != g.FallbackAdvanceX || (f.FallbackGlyph - f.Glyphs.Data) != (g.FallbackGlyph - g.Glyphs.Data))
            return "fallback" + at;
        if (f.MetricsTotalSurface != g.MetricsTotalSurface) return "surface" + at;
        // The size test comes first so that memcmp stays inside both arrays. Comparing bytes is
        // stricter than comparing floats: 0.0 and -0.0 would differ.
        if (f.Glyphs.Size != g.Glyphs.Size ||
            std::memcmp(f.Glyphs.Data, g.Glyphs.Data, std::size_t(f.Glyphs.Size) * sizeof(ImFontGlyph)) != 0)
            return "glyphs" + at;
        if (f.IndexAdvanceX.Size != g.IndexAdvanceX.Size ||
            std::memcmp(f.IndexAdvanceX.Data, g.IndexAdvanceX.Data, std::size_t(f.IndexAdvanceX.Size) * sizeof(float)) != 0)
            return "advances" + at;
        if (f.IndexLookup.Size != g.IndexLookup.Size ||
            std::memcmp(f.IndexLookup.Data, g.IndexLookup.Data, std::size_t(f.IndexLookup.Size) * sizeof(ImWchar)) != 0)
            return "lookup" + at;
        if (std::memcmp(f.Used4kPagesMap, g.Used4kPagesMap, sizeof f.Used4kPagesMap) != 0) return "pages" + at;
    }
    // What the renderer uploads.
    unsigned char *pa = nullptr, *pb = nullptr;
    int wa = 0, ha = 0, wb = 0, hb = 0;
    a.GetTexDataAsRGBA32(&pa, &wa, &ha);
    b.GetTexDataAsRGBA32(&pb, &wb, &hb);
    // Four bytes a pixel here, against one in the alpha texture.
    if (wa != wb || ha != hb || std::memcmp(pa, pb, std::size_t(wa) * std::size_t(ha) * 4) != 0) return "RGBA texture";
    return {};
}

}  // namespace ovisto::test
