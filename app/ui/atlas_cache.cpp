/*
 * Stores a built Dear ImGui font atlas as bytes and puts it back into an atlas set up with the
 * same inputs, so its glyphs need not be rasterised again. The key spells out those inputs, and
 * the stored bytes carry it in a header with the size and digest of the body. Restoring checks the
 * header, key and digest, runs the first step of a bake, and lets read_body check the body in full
 * before any output of the atlas is replaced. Writer and reader share no description of the
 * layout, so their fields must stay in the same order. On refusal the caller gets false and has to
 * bake as usual.
 */
#include "app/ui/atlas_cache.hpp"

#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include <imgui_internal.h>

namespace ovisto::desktop::ui {

namespace {

// The layout of the file; a change to it or to what the key holds changes this.
constexpr std::uint32_t kFormat = 1;
constexpr char kMagic[8] = {'O', 'V', 'A', 'T', 'L', 'A', 'S', '\n'};
// With sides of at most 32768, width times height is at most 2^30, which fits an int.
constexpr int kMaxSide = 1 << 15;
// One entry for each line width from 0 to the maximum, matching the length of TexUvLines.
constexpr int kLineEntries = IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1;

// --- bytes in and out: fixed-width fields in this machine's byte order (the file never leaves it)

struct Out {
    std::string bytes;
    template <class T>
    void put(T value) {
        // The bytes go out as they lie in memory. A type with padding would add unspecified bytes,
        // and two equal keys could then differ.
        static_assert(std::is_trivially_copyable_v<T>);
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // The length goes first so that neighbouring texts cannot run together: "ab", "c" and "a",
    // "bc" give different bytes.
    void put_text(std::string_view text) {
        put(std::uint64_t(text.size()));
        bytes.append(text);
    }
};

// A failure sticks: after the first short read, get gives zero values and take gives empty views.
// A run of fields can therefore be read first and ok tested once, but a zero means nothing until
// that test has passed.
struct In {
    std::string_view rest;
    bool ok = true;
    template <class T>
    T get() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value{};
        if (!ok || rest.size() < sizeof value) {
            ok = false;
            return value;
        }
        // Copied rather than read through a pointer, because fields follow each other without
        // padding and may be unaligned for T.
        std::memcpy(&value, rest.data(), sizeof value);
        rest.remove_prefix(sizeof value);
        return value;
    }
    std::string_view take(std::uint64_t n) {
        // The length is compared at 64 bits before it is narrowed, so a huge one from a damaged
        // file fails here.
        if (!ok || rest.size() < n) {
            ok = false;
            return {};
        }
        std::string_view out = rest.substr(0, std::size_t(n));
        rest.remove_prefix(std::size_t(n));
        return out;
    }
};

// A damage check, not a signature: eight bytes a step, so a 2 MB atlas costs well under a
// millisecond.
std::uint64_t digest(std::string_view bytes) {
    constexpr std::uint64_t k1 = 0x9E3779B185EBCA87ull, k2 = 0xC2B2AE3D27D4EB4Full;
    // The length is mixed into the start value, so inputs that differ only in the number of
    // trailing zero bytes start out different.
    std::uint64_t h = 0x27D4EB2F165667C5ull ^ (std::uint64_t(bytes.size()) * k1);
    std::size_t i = 0;
    // Twenty bytes take two of these steps and then four single-byte steps in the loop below.
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes.data() + i, 8);
        h ^= w * k2;
        h = ((h << 31) | (h >> 33)) * k1;
    }
    for (; i < bytes.size(); ++i) {
        h ^= std::uint64_t(static_cast<unsigned char>(bytes[i])) * k1;
        h = ((h << 23) | (h >> 41)) * k2;
    }
    // Folds the high bits into the low ones, so that the last bytes read affect the whole result.
    h ^= h >> 33;
    h *= k2;
    h ^= h >> 29;
    return h;
}

// Pointers change from run to run, so a font is stored as its position in the atlas. Null or a
// font of another atlas gives -1.
int font_index(const ImFontAtlas& atlas, const ImFont* font) {
    for (int i = 0; i < atlas.Fonts.Size; ++i)
        if (atlas.Fonts[i] == font) return i;
    return -1;
}

int config_index(const ImFontAtlas& atlas, const ImFontConfig* config) {
    if (config == nullptr || config < atlas.ConfigData.Data || config >= atlas.ConfigData.Data + atlas.ConfigData.Size)
        return -1;
    return int(config - atlas.ConfigData.Data);
}

bool finite(float v) { return std::isfinite(v); }
// NaN fails both comparisons, so it is refused without a separate test.
bool unit(float v) { return v >= 0.0f && v <= 1.0f; }

// --- what a built atlas holds beyond its inputs

struct SavedRect {
    std::uint16_t width, height, x, y;
    std::uint32_t glyph_id;
    float advance, offset_x, offset_y;
    std::int32_t font;
};
// The fields add up to 8 + 4 + 12 + 4 = 28 bytes.
static_assert(sizeof(SavedRect) == 28, "no padding: the record goes to the file as it is");

// Pointers of the font are held in a form that outlives the run: config is an index into
// ConfigData, or -1, and loaded tells whether ContainerAtlas was set.
struct SavedFont {
    float size, ascent, descent;
    std::int32_t config;
    std::int16_t config_count;
    std::uint8_t loaded;
    ImWchar fallback, ellipsis, dot;
    std::int32_t surface;
    std::vector<ImFontGlyph> glyphs;
};

struct Saved {
    std::int32_t width = 0, height = 0;
    ImVec2 uv_scale, white;
    ImVec4 lines[kLineEntries];
    std::int32_t pack_cursors = -1, pack_lines = -1;
    std::vector<SavedRect> rects;
    std::vector<SavedFont> fonts;
    // A view into the bytes being restored, not a copy, so those bytes must outlive this record.
    std::string_view pixels;
};

// Reads the body and checks it against the atlas it is to fill; nothing is changed.
std::optional<Saved> read_body(const ImFontAtlas& atlas, std::string_view body) {
    In in{body};
    Saved s;
    s.width = in.get<std::int32_t>();
    s.height = in.get<std::int32_t>();
    if (!in.ok || s.width <= 0 || s.height <= 0 || s.width > kMaxSide || s.height > kMaxSide) return std::nullopt;
    s.uv_scale = in.get<ImVec2>();
    s.white = in.get<ImVec2>();
    if (!finite(s.uv_scale.x) || !finite(s.uv_scale.y) || !unit(s.white.x) || !unit(s.white.y)) return std::nullopt;
    for (ImVec4& l : s.lines) {
        // A short read gives zeros here, which pass the range test; the test of ok after the
        // rectangle count catches it.
        l = in.get<ImVec4>();
        if (!unit(l.x) || !unit(l.y) || !unit(l.z) || !unit(l.w)) return std::nullopt;
    }
    s.pack_cursors = in.get<std::int32_t>();
    s.pack_lines = in.get<std::int32_t>();
    // The atlas has been through ImFontAtlasBuildInit by now, so its ids and rectangles are those
    // a bake would use. The stored ones must agree, or positions would be given to the wrong
    // rectangles.
    if (s.pack_cursors != atlas.PackIdMouseCursors || s.pack_lines != atlas.PackIdLines) return std::nullopt;
    const auto rect_count = in.get<std::uint32_t>();
    if (!in.ok || rect_count != std::uint32_t(atlas.CustomRects.Size)) return std::nullopt;
    for (std::uint32_t i = 0; i < rect_count; ++i) {
        SavedRect r = in.get<SavedRect>();
        const ImFontAtlasCustomRect& now = atlas.CustomRects[int(i)];
        // The floats are compared exactly, which works because they were stored bit for bit and
        // not recomputed.
        if (!in.ok || r.width != now.Width || r.height != now.Height || r.glyph_id != now.GlyphID ||
            r.font != font_index(atlas, now.Font) || r.advance != now.GlyphAdvanceX ||
            r.offset_x != now.GlyphOffset.x || r.offset_y != now.GlyphOffset.y)
            return std::nullopt;
        // Added as int, since 16 bits could wrap: 60000 + 6000 is 66000 here, but would become 464
        // and pass.
        if (int(r.x) + r.width > s.width || int(r.y) + r.height > s.height) return std::nullopt;
        s.rects.push_back(r);
    }
    const auto font_count = in.get<std::uint32_t>();
    if (!in.ok || font_count != std::uint32_t(atlas.Fonts.Size)) return std::nullopt;
    for (std::uint32_t i = 0; i < font_count; ++i) {
        SavedFont f;
        f.size = in.get<float>();
        f.ascent = in.get<float>();
        f.descent = in.get<float>();
        f.config = in.get<std::int32_t>();
        f.config_count = in.get<std::int16_t>();
        f.loaded = in.get<std::uint8_t>();
        f.fallback = in.get<ImWchar>();
        f.ellipsis = in.get<ImWchar>();
        f.dot = in.get<ImWchar>();
        f.surface = in.get<std::int32_t>();
        const auto glyph_count = in.get<std::uint32_t>();
        if (!in.ok || !finite(f.size) || !finite(f.ascent) || !finite(f.descent)) return std::nullopt;
        // The index is used on ConfigData just below, so its range is settled first. The glyph
        // limit is Dear ImGui's own: its lookup table needs fewer than 0xFFFF glyphs.
        if (f.config < -1 || f.config >= atlas.ConfigData.Size || f.config_count < 0 ||
            f.config_count > atlas.ConfigData.Size || f.loaded > 1 || glyph_count >= 0xFFFF)
            return std::nullopt;
        // A configuration that feeds another font would give this one the wrong source.
        if (f.config >= 0 && atlas.ConfigData[f.config].DstFont != atlas.Fonts[int(i)]) return std::nullopt;
        // Tested before the resize, so a wrong count cannot ask for a large allocation. A glyph
        // takes 4 + 2 + 36 = 42 bytes, so 1000 glyphs need at least 42000 bytes left.
        if (in.rest.size() < std::uint64_t(glyph_count) * (sizeof(std::uint32_t) + 2 + 9 * sizeof(float)))
            return std::nullopt;
        f.glyphs.resize(glyph_count);
        for (ImFontGlyph& g : f.glyphs) {
            // ImFontGlyph packs these three into one word as bit-fields. They are stored as
            // separate values and checked first, because assigning a value too large for its
            // bit-field would silently cut it.
            const auto codepoint = in.get<std::uint32_t>();
            const auto colored = in.get<std::uint8_t>();
            const auto visible = in.get<std::uint8_t>();
            if (codepoint > IM_UNICODE_CODEPOINT_MAX || colored > 1 || visible > 1) return std::nullopt;
            g.Codepoint = codepoint;
            g.Colored = colored;
            g.Visible = visible;
            g.AdvanceX = in.get<float>();
            g.X0 = in.get<float>();
            g.Y0 = in.get<float>();
            g.X1 = in.get<float>();
            g.Y1 = in.get<float>();
            g.U0 = in.get<float>();
            g.V0 = in.get<float>();
            g.U1 = in.get<float>();
            g.V1 = in.get<float>();
            if (!finite(g.AdvanceX) || !finite(g.X0) || !finite(g.Y0) || !finite(g.X1) || !finite(g.Y1) ||
                !unit(g.U0) || !unit(g.V0) || !unit(g.U1) || !unit(g.V1))
                return std::nullopt;
        }
        if (!in.ok) return std::nullopt;
        s.fonts.push_back(std::move(f));
    }
    s.pixels = in.take(std::uint64_t(s.width) * std::uint64_t(s.height));
    // Bytes left over mean that the writer and this reader disagree about the layout, so they
    // refuse the body as a shortage does.
    if (!in.ok || !in.rest.empty()) return std::nullopt;
    return s;
}

}  // namespace

// Pointers are replaced by indexes or flags throughout, as their values would differ in the next
// run and the key would never match.
std::string atlas_cache_key(const ImFontAtlas& atlas, std::span<const AtlasFile> files) {
    Out key;
    key.put(kFormat);
    key.put(std::int32_t(IMGUI_VERSION_NUM));
    key.put(std::uint32_t(sizeof(ImWchar)));
    key.put(atlas.Flags);
    key.put(atlas.TexDesiredWidth);
    key.put(atlas.TexGlyphPadding);
    // Records only whether a font builder was set, since its address says nothing in another run.
    key.put(std::uint8_t(atlas.FontBuilderIO == nullptr));
    key.put(atlas.FontBuilderFlags);
    key.put(std::uint32_t(files.size()));
    for (const AtlasFile& f : files) {
        // The path, identity, size and time stand for the file's contents, which are not read
        // here.
        key.put_text(f.path);
        key.put(std::uint8_t(f.present));
        key.put(f.device);
        key.put(f.inode);
        key.put(f.size);
        key.put(f.mtime_ns);
    }
    key.put(std::uint32_t(atlas.Fonts.Size));
    key.put(std::uint32_t(atlas.ConfigData.Size));
    for (const ImFontConfig& c : atlas.ConfigData) {
        std::int32_t file = -1;
        // The configuration is tied to its file through the data pointer, and the index goes into
        // the key. Data that belongs to no listed file gets -1 and is described by its size alone.
        for (std::size_t i = 0; i < files.size(); ++i)
            if (files[i].present && files[i].data == c.FontData) file = std::int32_t(i);
        key.put(file);
        key.put(c.FontDataSize);
        key.put(std::uint8_t(c.FontDataOwnedByAtlas));
        key.put(c.FontNo);
        key.put(c.SizePixels);
        key.put(c.OversampleH);
        key.put(c.OversampleV);
        key.put(std::uint8_t(c.PixelSnapH));
        key.put(c.GlyphExtraSpacing);
        key.put(c.GlyphOffset);
        key.put(c.GlyphMinAdvanceX);
        key.put(c.GlyphMaxAdvanceX);
        key.put(std::uint8_t(c.MergeMode));
        key.put(c.FontBuilderFlags);
        key.put(c.RasterizerMultiply);
        key.put(c.EllipsisChar);
        key.put(std::int32_t(font_index(atlas, c.DstFont)));
        // The ranges as the bake reads them: none means the toolkit's default list (a static
        // table; the accessor is not const in this version).
        const ImWchar* ranges =
            c.GlyphRanges != nullptr ? c.GlyphRanges : const_cast<ImFontAtlas&>(atlas).GetGlyphRangesDefault();
        // The ranges are pairs ended by a zero: 0x20, 0xFF, 0 gives n = 2. The zero itself is left
        // out, since n already tells the length.
        std::uint32_t n = 0;
        while (ranges[n] != 0) ++n;
        key.put(n);
        key.bytes.append(reinterpret_cast<const char*>(ranges), n * sizeof(ImWchar));
    }
    // The first step of a bake registers rectangles and sets these ids, so a key taken from a
    // fresh atlas differs from one taken after its bake. Keys for storing and for restoring must
    // be taken at the same stage, before that step.
    key.put(std::int32_t(atlas.PackIdMouseCursors));
    key.put(std::int32_t(atlas.PackIdLines));
    key.put(std::uint32_t(atlas.CustomRects.Size));
    for (const ImFontAtlasCustomRect& r : atlas.CustomRects) {
        key.put(r.Width);
        key.put(r.Height);
        key.put(r.GlyphID);
        key.put(r.GlyphAdvanceX);
        key.put(r.GlyphOffset);
        key.put(std::int32_t(font_index(atlas, r.Font)));
    }
    return std::move(key.bytes);
}

std::string atlas_cache_bytes(const ImFontAtlas& atlas, std::string_view key) {
    // An atlas that is not built, or whose pixels were already released, gives an empty string;
    // the caller must not take that for a cache.
    if (!atlas.TexReady || atlas.TexPixelsAlpha8 == nullptr) return {};
    // One buffer, the body written after the header and its size and digest filled in then: the
    // file is made after the first frames, when a second copy of the texture would add to the
    // program's peak memory.
    const std::size_t pixels = std::size_t(atlas.TexWidth) * std::size_t(atlas.TexHeight);
    std::size_t glyphs = 0;
    for (const ImFont* f : atlas.Fonts) glyphs += std::size_t(f->Glyphs.Size);
    Out body;
    body.bytes.reserve(sizeof kMagic + 64 + key.size() + std::size_t(atlas.CustomRects.Size) * sizeof(SavedRect) +
                       std::size_t(atlas.Fonts.Size) * 64 + glyphs * (6 + 9 * sizeof(float)) + pixels);
    body.bytes.append(kMagic, sizeof kMagic);
    body.put(kFormat);
    body.put_text(key);
    // Kept as offsets, not pointers, because the string may move while it grows. The two zeros
    // hold the places of the size and the digest, and the body starts right after them.
    const std::size_t sizes_at = body.bytes.size();
    body.put(std::uint64_t(0));
    body.put(std::uint64_t(0));
    const std::size_t body_at = body.bytes.size();
    body.put(std::int32_t(atlas.TexWidth));
    body.put(std::int32_t(atlas.TexHeight));
    body.put(atlas.TexUvScale);
    body.put(atlas.TexUvWhitePixel);
    for (const ImVec4& l : atlas.TexUvLines) body.put(l);
    body.put(std::int32_t(atlas.PackIdMouseCursors));
    body.put(std::int32_t(atlas.PackIdLines));
    body.put(std::uint32_t(atlas.CustomRects.Size));
    // The positions X and Y are results of the bake; the other fields repeat inputs so that
    // read_body can match each rectangle to its counterpart.
    for (const ImFontAtlasCustomRect& r : atlas.CustomRects)
        body.put(SavedRect{r.Width, r.Height, r.X, r.Y, r.GlyphID, r.GlyphAdvanceX, r.GlyphOffset.x, r.GlyphOffset.y,
                           font_index(atlas, r.Font)});
    body.put(std::uint32_t(atlas.Fonts.Size));
    for (const ImFont* f : atlas.Fonts) {
        body.put(f->FontSize);
        body.put(f->Ascent);
        body.put(f->Descent);
        body.put(std::int32_t(config_index(atlas, f->ConfigData)));
        body.put(std::int16_t(f->ConfigDataCount));
        body.put(std::uint8_t(f->ContainerAtlas != nullptr));
        body.put(f->FallbackChar);
        body.put(f->EllipsisChar);
        body.put(f->DotChar);
        body.put(std::int32_t(f->MetricsTotalSurface));
        body.put(std::uint32_t(f->Glyphs.Size));
        for (const ImFontGlyph& g : f->Glyphs) {
            body.put(std::uint32_t(g.Codepoint));
            body.put(std::uint8_t(g.Colored));
            body.put(std::uint8_t(g.Visible));
            // The nine floats must keep this order, as read_body takes them back one by one.
            for (float v : {g.AdvanceX, g.X0, g.Y0, g.X1, g.Y1, g.U0, g.V0, g.U1, g.V1}) body.put(v);
        }
    }
    body.bytes.append(reinterpret_cast<const char*>(atlas.TexPixelsAlpha8), pixels);

    // Taken once the last byte is in, as a growing string would leave the view dangling. The
    // digest covers the body only, so filling in the header afterwards does not change it.
    const std::string_view written = std::string_view(body.bytes).substr(body_at);
    const std::uint64_t size = written.size(), check = digest(written);
    std::memcpy(body.bytes.data() + sizes_at, &size, sizeof size);
    std::memcpy(body.bytes.data() + sizes_at + sizeof size, &check, sizeof check);
    return std::move(body.bytes);
}

bool restore_atlas_cache(ImFontAtlas& atlas, std::string_view key, std::string_view bytes) {
    // Dear ImGui locks the atlas during a frame, when it must not be changed. An atlas without
    // fonts has nothing to restore.
    if (atlas.Locked || atlas.Fonts.Size == 0) return false;
    In in{bytes};
    if (in.take(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic) || in.get<std::uint32_t>() != kFormat)
        return false;
    const auto key_size = in.get<std::uint64_t>();
    // The whole key is compared, not a hash of it, so a match means the inputs are described by
    // the same bytes. The sizes are compared first, which keeps take to the expected length.
    if (!in.ok || key_size != key.size() || in.take(key_size) != key) return false;
    const auto body_size = in.get<std::uint64_t>();
    const auto body_digest = in.get<std::uint64_t>();
    // The size must equal what is left, so a cut or extended file is refused before its digest is
    // computed.
    if (!in.ok || body_size != in.rest.size() || digest(in.rest) != body_digest) return false;

    // The bake's first step: the rectangles of the mouse cursors and of the line texture.
    ImFontAtlasBuildInit(&atlas);
    // Has to follow the step above, since the stored rectangles are compared with the ones it
    // registers. After a refusal a normal bake can still run: Dear ImGui does not register them
    // again once their ids are set.
    std::optional<Saved> saved = read_body(atlas, in.rest);
    if (!saved) return false;

    // The old pixels are released only now, after the last check that can refuse.
    atlas.ClearTexData();
    atlas.TexID = ImTextureID{};
    atlas.TexWidth = saved->width;
    atlas.TexHeight = saved->height;
    atlas.TexUvScale = saved->uv_scale;
    atlas.TexUvWhitePixel = saved->white;
    for (int i = 0; i < kLineEntries; ++i) atlas.TexUvLines[i] = saved->lines[i];
    // Allocated with Dear ImGui's own allocator, because the atlas later frees this buffer itself.
    atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(saved->pixels.size()));
    std::memcpy(atlas.TexPixelsAlpha8, saved->pixels.data(), saved->pixels.size());
    for (std::size_t i = 0; i < saved->rects.size(); ++i) {
        atlas.CustomRects[int(i)].X = saved->rects[i].x;
        atlas.CustomRects[int(i)].Y = saved->rects[i].y;
    }
    for (std::size_t i = 0; i < saved->fonts.size(); ++i) {
        SavedFont& s = saved->fonts[i];
        ImFont* f = atlas.Fonts[int(i)];
        // Clears the metrics and the container as well as the glyphs, so it must come before the
        // assignments below.
        f->ClearOutputData();
        f->FontSize = s.size;
        f->Ascent = s.ascent;
        f->Descent = s.descent;
        // The index becomes a pointer into this atlas again; -1 becomes null.
        f->ConfigData = s.config >= 0 ? &atlas.ConfigData[s.config] : nullptr;
        f->ConfigDataCount = s.config_count;
        f->ContainerAtlas = s.loaded ? &atlas : nullptr;
        f->FallbackChar = s.fallback;
        f->EllipsisChar = s.ellipsis;
        f->DotChar = s.dot;
        f->Glyphs.resize(int(s.glyphs.size()));
        // The glyphs were rebuilt as ImFontGlyph values in read_body, so they can be copied as a
        // block. The test avoids a copy from a null pointer when there are none.
        if (!s.glyphs.empty()) std::memcpy(f->Glyphs.Data, s.glyphs.data(), s.glyphs.size() * sizeof(ImFontGlyph));
        // The lookup tables come from the glyphs, as at the end of a bake (it found the fallback,
        // ellipsis and dot glyphs, kept above, and added the tab glyph, already among these).
        if (!f->Glyphs.empty()) f->BuildLookupTable();
        f->MetricsTotalSurface = s.surface;
    }
    // Set last, when pixels, rectangles and fonts are all in place.
    atlas.TexReady = true;
    return true;
}

}  // namespace ovisto::desktop::ui
