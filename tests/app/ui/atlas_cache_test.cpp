#include "app/ui/atlas_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/shell/i18n.hpp"
#include "app/ui/fonts.hpp"
#include "core/base/atomic_write.hpp"

namespace ovisto::desktop::ui {
namespace {

namespace fs = std::filesystem;

std::string same_atlas(ImFontAtlas& a, ImFontAtlas& b) {
    if (a.TexWidth != b.TexWidth || a.TexHeight != b.TexHeight) return "texture size";
    if (std::memcmp(a.TexPixelsAlpha8, b.TexPixelsAlpha8, std::size_t(a.TexWidth) * std::size_t(a.TexHeight)) != 0)
        return "texture pixels";
    if (a.TexUvScale.x != b.TexUvScale.x || a.TexUvScale.y != b.TexUvScale.y) return "uv scale";
    if (a.TexUvWhitePixel.x != b.TexUvWhitePixel.x || a.TexUvWhitePixel.y != b.TexUvWhitePixel.y) return "white pixel";
    if (std::memcmp(a.TexUvLines, b.TexUvLines, sizeof a.TexUvLines) != 0) return "line uvs";
    if (a.TexReady != b.TexReady || !a.IsBuilt()) return "built";
    if (a.CustomRects.Size != b.CustomRects.Size) return "rectangle count";
    for (int i = 0; i < a.CustomRects.Size; ++i) {
        const auto &r = a.CustomRects[i], &s = b.CustomRects[i];
        if (r.X != s.X || r.Y != s.Y || r.Width != s.Width || r.Height != s.Height) return "rectangle";
    }
    if (a.Fonts.Size != b.Fonts.Size) return "font count";
    for (int i = 0; i < a.Fonts.Size; ++i) {
        const ImFont& f = *a.Fonts[i];
        const ImFont& g = *b.Fonts[i];
        const std::string at = " of font " + std::to_string(i);
        if (f.FontSize != g.FontSize || f.Ascent != g.Ascent || f.Descent != g.Descent) return "metrics" + at;
        if (f.ConfigDataCount != g.ConfigDataCount || (f.ConfigData - a.ConfigData.Data) != (g.ConfigData - b.ConfigData.Data))
            return "configurations" + at;
        if ((f.ContainerAtlas == &a) != (g.ContainerAtlas == &b)) return "atlas" + at;
        if (f.FallbackChar != g.FallbackChar || f.EllipsisChar != g.EllipsisChar || f.DotChar != g.DotChar)
            return "special characters" + at;
        if (f.FallbackAdvanceX != g.FallbackAdvanceX || (f.FallbackGlyph - f.Glyphs.Data) != (g.FallbackGlyph - g.Glyphs.Data))
            return "fallback" + at;
        if (f.MetricsTotalSurface != g.MetricsTotalSurface) return "surface" + at;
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
    if (wa != wb || ha != hb || std::memcmp(pa, pb, std::size_t(wa) * std::size_t(ha) * 4) != 0) return "RGBA texture";
    return {};
}

class AtlasCache : public ::testing::Test {
public:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("atlas_cache_test." + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        sources = FontSources::discover(std::string(OVISTO_SOURCE_DIR) + "/resources");
        // The regular face from a copy the tests may change.
        fs::copy_file(sources.sans, dir / "sans.ttf");
        sources.sans = dir / "sans.ttf";
        fs::copy_file(sources.symbols.back(), dir / "symbols.ttf");
        sources.symbols.back() = dir / "symbols.ttf";
        text = I18n("en").glyph_text();
        cache = dir / "cache" / "font_atlas.bin";
    }
    void TearDown() override { fs::remove_all(dir); }

    // A bake into `atlas` with the cache; a fresh bake's file is kept, as the program does.
    FontReport install(ImFontAtlas& atlas) {
        FontReport report = install_fonts(atlas, sources, text, cache);
        if (!report.bake.empty()) {
            EXPECT_TRUE(keep_atlas(cache, report.bake));
        }
        return report;
    }

    fs::path dir, cache;
    FontSources sources;
    std::string text;
};

TEST_F(AtlasCache, ALaterStartTakesTheBakeOfTheFirstAndDrawsTheSameGlyphs) {
    ImFontAtlas first, later, uncached;
    const FontReport baked = install(first);
    EXPECT_FALSE(baked.from_cache);
    ASSERT_FALSE(baked.bake.empty());
    ASSERT_TRUE(fs::exists(cache));
    const FontReport cached = install(later);
    EXPECT_TRUE(cached.from_cache);
    EXPECT_TRUE(cached.bake.empty());
    EXPECT_EQ(cached.missing, baked.missing);
    EXPECT_EQ(same_atlas(first, later), "");
    // And both are what the bake without a cache gives.
    EXPECT_FALSE(install_fonts(uncached, sources, text).from_cache);
    EXPECT_EQ(same_atlas(uncached, later), "");
    // Text measures the same with either.
    const char* sample = "Oʻzbekcha Қарақалпақ Русский … ←";
    for (int i = 0; i < first.Fonts.Size; ++i) {
        const ImVec2 a = first.Fonts[i]->CalcTextSizeA(first.Fonts[i]->FontSize, 1e9f, 0.0f, sample);
        const ImVec2 b = later.Fonts[i]->CalcTextSizeA(later.Fonts[i]->FontSize, 1e9f, 0.0f, sample);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
    }
}

// Each change of what the bake read, and each damage to the file, bakes anew: the atlas is the
// one a bake without a cache gives, and the next start takes the new file.
TEST_F(AtlasCache, AChangedFontOtherRangesOrADamagedFileBakeAnew) {
    struct Case {
        const char* name;
        std::function<void(AtlasCache&)> change;
    };
    const auto rewrite = [](const fs::path& p, const std::function<void(std::string&)>& edit) {
        std::string bytes = *read_file(p);
        edit(bytes);
        ASSERT_TRUE(write_atomic(p, bytes));
    };
    const Case cases[] = {
        {"the font file touched", [](AtlasCache& t) {
             fs::last_write_time(t.sources.sans, fs::last_write_time(t.sources.sans) + std::chrono::seconds(5));
         }},
        {"the font file replaced by another face", [](AtlasCache& t) {
             fs::copy_file(t.sources.sans_bold, t.sources.sans, fs::copy_options::overwrite_existing);
         }},
        {"a font file gone", [](AtlasCache& t) { fs::remove(t.sources.symbols.back()); }},
        {"other fallback glyphs", [](AtlasCache& t) { t.text += "\u0939\u093F\u0928\u094D\u0926\u0940"; }},
        {"a texture byte flipped", [&](AtlasCache& t) { rewrite(t.cache, [](std::string& b) { b[b.size() - 100] ^= 0x40; }); }},
        {"a key byte flipped", [&](AtlasCache& t) { rewrite(t.cache, [](std::string& b) { b[40] ^= 0x01; }); }},
        {"cut short", [&](AtlasCache& t) { rewrite(t.cache, [](std::string& b) { b.resize(b.size() / 2); }); }},
        {"one byte more", [&](AtlasCache& t) { rewrite(t.cache, [](std::string& b) { b += '\0'; }); }},
        {"empty", [&](AtlasCache& t) { rewrite(t.cache, [](std::string& b) { b.clear(); }); }},
        {"another file", [&](AtlasCache& t) { rewrite(t.cache, [](std::string& b) { b = "[ui]\nlanguage = \"uz\"\n"; }); }},
        {"a folder in its place", [](AtlasCache& t) {
             fs::remove(t.cache);
             fs::create_directories(t.cache / "x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        {
            ImFontAtlas first;
            ASSERT_FALSE(install(first).from_cache);
        }
        c.change(*this);
        ImFontAtlas again, fresh, next;
        const FontReport report = install_fonts(again, sources, text, cache);
        EXPECT_FALSE(report.from_cache);
        EXPECT_FALSE(install_fonts(fresh, sources, text).from_cache);
        EXPECT_EQ(same_atlas(fresh, again), "");
        if (fs::is_directory(cache)) continue;  // nothing can be kept there
        ASSERT_FALSE(report.bake.empty());
        ASSERT_TRUE(keep_atlas(cache, report.bake));
        EXPECT_TRUE(install_fonts(next, sources, text, cache).from_cache);
        EXPECT_EQ(same_atlas(fresh, next), "");
        TearDown();
    }
}

TEST_F(AtlasCache, NoCacheFileNamedBakesAndKeepsNothing) {
    ImFontAtlas atlas;
    const FontReport report = install_fonts(atlas, sources, text);
    EXPECT_FALSE(report.from_cache);
    EXPECT_TRUE(report.bake.empty());
    EXPECT_TRUE(atlas.IsBuilt());
    EXPECT_FALSE(fs::exists(cache));
}

}  // namespace
}  // namespace ovisto::desktop::ui
