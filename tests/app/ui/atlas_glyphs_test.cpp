/*
 * Checks that baking a font atlas in two steps gives exactly what ImFontAtlas::Build gives in one.
 * AtlasGlyphs::lay_out places the glyphs, draw_all draws them, and take_all puts the result into
 * the atlas. Each comparison fills two atlases with the same faces and settings, sends one through
 * the steps and the other through Build, and expects same_atlas to find no difference. Settings
 * the split does not support must give a null result and leave the atlas fit for Build.
 */
#include "app/ui/atlas_glyphs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/fonts.hpp"
#include "core/base/atomic_write.hpp"
#include "tests/app/ui/same_atlas.hpp"

namespace ovisto::desktop::ui {
namespace {

using ovisto::test::same_atlas;

// One font source as a row of a table. A face with merge set joins the font before it, so the
// first face of a list must not have it.
struct Face {
    int file;  // into the fixture's files
    float size;
    const ImWchar* ranges;  // null: the toolkit's default
    bool merge = false;
    float offset_y = 0.0f;
    std::function<void(ImFontConfig&)> tweak = {};
};

class AtlasGlyphsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const FontSources s = FontSources::discover(std::string(OVISTO_SOURCE_DIR) + "/resources");
        // The order fixes the numbers used in Face::file: 0 is the regular face, 1 the bold, 2 the
        // first symbol font and 3 the icons.
        for (const auto& path : {s.sans, s.sans_bold, s.symbols.front(), s.icons}) {
            Result<std::string> bytes = read_file(path);
            ASSERT_TRUE(bytes) << path;
            files.push_back(std::make_shared<std::string>(std::move(*bytes)));
        }
    }
    // The faces added as the program adds them: the data stays the caller's.
    void add(ImFontAtlas& atlas, const std::vector<Face>& faces) {
        for (const Face& f : faces) {
            // Fills the atlas lists directly instead of calling AddFont, which would make its own
            // copy of font data the atlas does not own. The buffers in `files` must therefore
            // outlive the atlas, as they do for atlases local to a test.
            ImFontConfig c;
            c.FontData = files[std::size_t(f.file)]->data();
            c.FontDataSize = int(files[std::size_t(f.file)]->size());
            // Otherwise the atlas would free memory that belongs to the string.
            c.FontDataOwnedByAtlas = false;
            c.SizePixels = f.size;
            c.GlyphRanges = f.ranges;
            c.MergeMode = f.merge;
            c.GlyphOffset.y = f.offset_y;
            c.OversampleH = c.OversampleV = 1;
            c.PixelSnapH = true;
            // Runs after the defaults above so that it can override them: a tweak that sets
            // SizePixels to -15 replaces the size of the row.
            if (f.tweak) f.tweak(c);
            if (!c.MergeMode) atlas.Fonts.push_back(IM_NEW(ImFont));
            atlas.ConfigData.push_back(c);
            // The list holds a copy of `c`, so the target font has to be set on that copy. For a
            // merged face it is the font added earlier.
            atlas.ConfigData.back().DstFont = atlas.Fonts.back();
            atlas.Fonts.back()->EllipsisChar = c.EllipsisChar;
        }
    }
    std::vector<std::shared_ptr<std::string>> files;
};

// Pairs of first and last code point, both included, ended by a zero: 0x0020 to 0x007E gives 95
// characters. The atlas keeps only the pointer, so the arrays need to last as long as it does.
constexpr ImWchar kCyrillic[] = {0x0020, 0x007E, 0x0400, 0x052F, 0x2010, 0x2027, 0};
constexpr ImWchar kArrows[] = {0x2190, 0x21FF, 0x25A0, 0x25FF, 0};
constexpr ImWchar kIcons[] = {0xE000, 0xE4FF, 0};

// Laid out and then drawn whole, the atlas is the toolkit's bake of the same faces byte for
// byte: texture, rectangles, metrics, glyphs, lookup tables.
TEST_F(AtlasGlyphsTest, LaidOutAndDrawnWholeItIsTheToolkitsBake) {
    struct Case {
        const char* name;
        std::vector<Face> faces;
        std::function<void(ImFontAtlas&)> atlas = {};
    };
    // Each row changes something that moves glyphs or alters their metrics, such as merging,
    // fractional sizes, texture width, padding or advance limits. A difference in any of them
    // would shift later glyphs or change the text layout.
    const Case cases[] = {
        {"one face, the default ranges", {{0, 15.0f, nullptr}}},
        {"faces merged, one a little low",
         {{1, 16.0f, kCyrillic}, {0, 16.0f, kCyrillic, true}, {2, 16.0f, kArrows, true}, {3, 16.0f, kIcons, true, 1.92f}}},
        {"several sizes",
         {{0, 12.0f, kCyrillic}, {0, 12.5f, kCyrillic}, {1, 22.0f, kCyrillic}, {0, 40.0f, kCyrillic}}},
        {"a narrow texture", {{0, 18.0f, kCyrillic}, {1, 18.0f, kCyrillic}}, [](ImFontAtlas& a) { a.TexDesiredWidth = 256; }},
        {"no power-of-two height", {{0, 14.5f, kCyrillic}},
         [](ImFontAtlas& a) { a.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight; }},
        {"wider padding, no cursors", {{0, 13.0f, kCyrillic}, {2, 13.0f, kArrows, true}},
         [](ImFontAtlas& a) {
             a.TexGlyphPadding = 3;
             a.Flags |= ImFontAtlasFlags_NoMouseCursors;
         }},
        {"spacing and advance limits",
         {{0, 15.0f, kCyrillic, false, 0.0f, [](ImFontConfig& c) {
               c.GlyphExtraSpacing.x = 1.0f;
               c.GlyphMinAdvanceX = 9.0f;
               c.PixelSnapH = false;
           }}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImFontAtlas split, baked;
        for (ImFontAtlas* a : {&split, &baked}) {
            // Settings go in before the faces and before either bake, the same for both atlases,
            // so only the way of baking differs.
            if (c.atlas) c.atlas(*a);
            add(*a, c.faces);
        }
        std::shared_ptr<AtlasGlyphs> glyphs = AtlasGlyphs::lay_out(split, {});
        ASSERT_TRUE(glyphs);
        ASSERT_TRUE(baked.Build());
        EXPECT_GT(glyphs->glyph_count(), 0u);
        // Laying out alone draws nothing; the pixels come with draw_all below.
        EXPECT_EQ(glyphs->drawn_count(), 0u);
        glyphs->take_all(split, glyphs->draw_all());
        EXPECT_TRUE(glyphs->complete());
        EXPECT_EQ(same_atlas(baked, split), "");
    }
}

// Where the split would not give the toolkit's bake it declines, and Build serves.
TEST_F(AtlasGlyphsTest, DeclinesWhatItCannotBakeAsTheToolkitDoes) {
    struct Case {
        const char* name;
        // Passed on as the tweak of the single face. The padding row leaves it empty, which add()
        // skips.
        std::function<void(ImFontConfig&)> face;
        std::function<void(ImFontAtlas&)> atlas = {};
    };
    const Case cases[] = {
        {"horizontal oversampling", [](ImFontConfig& c) { c.OversampleH = 2; }},
        {"vertical oversampling", [](ImFontConfig& c) { c.OversampleV = 2; }},
        {"a rasteriser multiply", [](ImFontConfig& c) { c.RasterizerMultiply = 1.5f; }},
        {"a size in em units", [](ImFontConfig& c) { c.SizePixels = -15.0f; }},
        {"no glyph padding", {}, [](ImFontAtlas& a) { a.TexGlyphPadding = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImFontAtlas atlas;
        if (c.atlas) c.atlas(atlas);
        add(atlas, {{0, 15.0f, kCyrillic, false, 0.0f, c.face}});
        EXPECT_FALSE(AtlasGlyphs::lay_out(atlas, {}));
        // Called on the very atlas that was declined, so lay_out must not have left it in a state
        // Build cannot use.
        EXPECT_TRUE(atlas.Build());
    }
}

}  // namespace
}  // namespace ovisto::desktop::ui
