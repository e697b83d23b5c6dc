/*
 * Bakes the program's fonts with and without a cache file and checks that both ways give the same
 * atlas. install_fonts either takes the cache or leaves glyphs to draw; once they are drawn,
 * finish_glyphs yields the bake and keep_atlas writes it for the next start. The tests look at
 * from_cache to see which way was taken and at same_atlas, where empty text means no difference,
 * to see that the result is right. Everything the tests alter lives in a temporary folder, so the
 * resource fonts stay as they are.
 */
#include "app/ui/atlas_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/state/i18n.hpp"
#include "app/ui/fonts.hpp"
#include "core/base/atomic_write.hpp"
#include "tests/app/ui/same_atlas.hpp"

namespace ovisto::desktop::ui {
namespace {

namespace fs = std::filesystem;

using ovisto::test::same_atlas;

// The members have to be public: the case table's functions change the fixture through an
// AtlasCache reference, and a derived test class may not reach protected members that way.
class AtlasCache : public ::testing::Test {
public:
    void SetUp() override {
        // The process number keeps test processes that run side by side out of each other's
        // folder. Clearing it first also lets a test call SetUp again for a clean start.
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
        // Only the path is set; the "cache" folder does not exist yet, and the first bake must be
        // kept all the same.
        cache = dir / "cache" / "font_atlas.bin";
    }
    void TearDown() override { fs::remove_all(dir); }

    // A bake into `atlas` with the cache, its glyphs drawn as the program's job draws them once
    // its first frames are shown (the bake comes then).
    FontReport start(ImFontAtlas& atlas) {
        // With glyphs still to draw, the bake worth keeping exists only after finish_glyphs, so it
        // is put into the report here. Without them the report is returned as it came.
        FontReport report = install_fonts(atlas, sources, text, cache);
        if (report.glyphs) {
            report.bake = finish_glyphs(atlas, *report.glyphs, report.glyphs->draw_all());
            EXPECT_TRUE(report.glyphs->complete());
        }
        return report;
    }
    // The start; a fresh bake's file is kept, as the program does.
    FontReport install(ImFontAtlas& atlas) {
        FontReport report = start(atlas);
        // A start served from the cache has an empty bake, and writing that would replace a good
        // file.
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
    // The width limit of 1e9 and the wrap width of 0 keep the sample on one uncut line, so the
    // sizes depend on the glyph metrics alone.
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
    // The edit works on the whole file in memory. A failed assertion in here leaves only this
    // function, not the test that called it.
    const auto rewrite = [](const fs::path& p, const std::function<void(std::string&)>& edit) {
        std::string bytes = *read_file(p);
        edit(bytes);
        ASSERT_TRUE(write_atomic(p, bytes));
    };
    const Case cases[] = {
        {"the font file touched", [](AtlasCache& t) {
             // The bytes stay the same and only the modification time moves on by five seconds;
             // that alone must be enough to bake anew.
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
             // The inner folder keeps this one from being empty, so neither a plain remove nor a
             // rename over it can put a file there.
             fs::create_directories(t.cache / "x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs untouched fonts and no cache file, so the folder is rebuilt here although
        // the framework has already done it once before the test.
        SetUp();
        {
            ImFontAtlas first;
            ASSERT_FALSE(install(first).from_cache);
        }
        c.change(*this);
        ImFontAtlas again, fresh, next;
        // Uses start and not install, because in the folder row the bake cannot be kept; the other
        // rows keep theirs below.
        const FontReport report = start(again);
        EXPECT_FALSE(report.from_cache);
        EXPECT_FALSE(install_fonts(fresh, sources, text).from_cache);
        EXPECT_EQ(same_atlas(fresh, again), "");
        // Skipping the TearDown below leaves nothing behind: the next SetUp or the framework's own
        // TearDown clears the folder.
        if (fs::is_directory(cache)) continue;  // nothing can be kept there
        ASSERT_FALSE(report.bake.empty());
        ASSERT_TRUE(keep_atlas(cache, report.bake));
        // No glyphs are drawn after this call, so the comparison that follows shows that the cache
        // alone gives a finished atlas.
        EXPECT_TRUE(install_fonts(next, sources, text, cache).from_cache);
        EXPECT_EQ(same_atlas(fresh, next), "");
        TearDown();
    }
}

TEST_F(AtlasCache, NoCacheFileNamedBakesAndKeepsNothing) {
    ImFontAtlas atlas;
    const FontReport report = install_fonts(atlas, sources, text);
    EXPECT_FALSE(report.from_cache);
    // Without a cache path there is nothing to hand over for keeping, and the atlas is ready as
    // soon as the call returns.
    EXPECT_TRUE(report.bake.empty());
    EXPECT_TRUE(atlas.IsBuilt());
    EXPECT_FALSE(fs::exists(cache));
}

}  // namespace
}  // namespace ovisto::desktop::ui
