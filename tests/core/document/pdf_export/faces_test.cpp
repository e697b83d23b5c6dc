// The fonts of one export: resolution cached per request and de-duplicated per face,
// unusable system faces replaced, fallbacks for missing characters, faces cut out of
// collections.
#include "core/document/pdf_export/faces.hpp"

#include <gtest/gtest.h>

#include "tests/core/fonts/font_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::document::pdf_export {
namespace {

namespace fs = std::filesystem;
using fonts::Generic;

class Faces : public ::testing::Test {
protected:
    void SetUp() override { test::use_builtin_fonts(); }
    test::TempDir dir;
};

TEST_F(Faces, RequestsShareFacesByKey) {
    const fs::path f = test::kDejaVu / "DejaVuSans.ttf";
    // Two family names of one face: different requests, one face each (keys differ by family).
    const fonts::FontCatalog cat = fonts::FontCatalog::of({{f, 0, {"Alpha", "Beta"}, 400, 100, {}}});
    FaceSet set(cat);
    const FaceIndex a = set.resolve(Symbol::intern("Alpha"), std::nullopt, false, false);
    EXPECT_EQ(set.resolve(Symbol::intern("Alpha"), std::nullopt, false, false), a);
    // Fallbacks come first: Noto Sans, then Noto Sans Mono.
    ASSERT_EQ(set[a].fallbacks.size(), 2u);
    EXPECT_EQ(set[set[a].fallbacks[0]].face.key(), "Noto Sans|0|0|0");
    EXPECT_EQ(set[set[a].fallbacks[1]].face.key(), "Noto Sans Mono|0|0|0");
    EXPECT_LT(set[a].fallbacks[1], a);
    EXPECT_FALSE(set[a].face.built_in);
    // A built-in Sans face falls back on Mono only; Mono on nothing.
    const FaceIndex sans = set.resolve(std::nullopt, std::nullopt, false, false);
    EXPECT_EQ(sans, set[a].fallbacks[0]);  // the fallback gained its own list
    ASSERT_EQ(set[sans].fallbacks.size(), 1u);
    EXPECT_EQ(set[set[sans].fallbacks[0]].face.family, "Noto Sans Mono");
    const FaceIndex mono = set.resolve(Symbol::intern("Whatever Sans"), Generic::Mono, false, false);
    EXPECT_EQ(set[mono].face.key(), "Noto Sans Mono|0|0|0");
    EXPECT_TRUE(set[mono].fallbacks.empty());
    const std::size_t n = set.size();
    // Names of the built-in families, any case, are the same faces.
    EXPECT_EQ(set.resolve(Symbol::intern("NOTO SANS"), std::nullopt, false, false), sans);
    EXPECT_EQ(set.size(), n);
    // Metrics in em from the font.
    EXPECT_NEAR(set[sans].ascent, 1.069f, 0.001f);
    EXPECT_NEAR(set[sans].descent, 0.293f, 0.001f);
}

TEST_F(Faces, UnusableSystemFacesGiveBuiltIns) {
    test::save(dir / "restricted.ttf", test::with_fs_type(test::font_bytes(test::kDejaVu / "DejaVuSerif.ttf"), 2));
    test::save(dir / "printable.ttf", test::with_fs_type(test::font_bytes(test::kDejaVu / "DejaVuSerif.ttf"), 4));
    test::save(dir / "junk.ttf", std::vector<std::uint8_t>(5000, 1));
    test::save(dir / "broken.ttc", {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 2});
    const fonts::FontCatalog cat = fonts::FontCatalog::of({{dir / "restricted.ttf", 0, {"Restricted Serif"}, 400, 100, {}},
                                                           {dir / "printable.ttf", 0, {"Printable Serif"}, 400, 100, {}},
                                                           {dir / "junk.ttf", 0, {"Junk Mono"}, 400, 100, {}},
                                                           {dir / "broken.ttc", 1, {"Broken"}, 400, 100, {}}});
    FaceSet set(cat);
    struct Case {
        const char* family;
        bool bold, italic;
        std::string key;
    } cases[] = {
        {"Restricted Serif", true, false, "Noto Serif|1|0|0"},
        {"Printable Serif", false, false, "Printable Serif|0|0|0"},
        {"Junk Mono", false, true, "Noto Sans Mono|0|1|0"},
        {"Broken", false, false, "Noto Sans|0|0|0"},
    };
    for (const Case& c : cases) {
        const FaceIndex i = set.resolve(Symbol::intern(c.family), std::nullopt, c.bold, c.italic);
        EXPECT_EQ(set[i].face.key(), c.key) << c.family;
    }
}

TEST_F(Faces, GlyphsAndCovering) {
    const fonts::FontCatalog empty = fonts::FontCatalog::of({});
    FaceSet set(empty);
    const FaceIndex serif = set.resolve(Symbol::intern("Noto Serif"), std::nullopt, false, false);
    Glyph a = set.glyph(serif, U'a');
    EXPECT_TRUE(a.found);
    EXPECT_GT(a.advance, 0.4f);
    EXPECT_LT(a.advance, 0.7f);
    // A box-drawing character is only in the monospace fallback.
    EXPECT_FALSE(set.glyph(serif, U'\u2500').found);
    const FaceIndex drawn = set.covering(serif, U'\u2500');
    EXPECT_EQ(set[drawn].face.family, "Noto Sans Mono");
    // White space is the face's own, found or not.
    EXPECT_EQ(set.covering(serif, U' '), serif);
    EXPECT_EQ(set.covering(serif, U'\u00A0'), serif);
    EXPECT_EQ(set.covering(serif, U'\u3000'), serif);
    // In no face at all: the face itself with the advance of its glyph 0.
    const Glyph none = set.glyph(serif, U'\U0001F600');
    EXPECT_FALSE(none.found);
    EXPECT_EQ(set.covering(serif, U'\U0001F600'), serif);
    EXPECT_EQ(none.id, 0u);
    EXPECT_GT(none.advance, 0.0f);
}

TEST_F(Faces, AlphabetsOfTheInterfaceLanguages) {
    // Uzbek and Karakalpak Latin, Uzbek and Karakalpak Cyrillic, Russian: both cases, in
    // every built-in family.
    const std::u32string letters =
        U"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\u02BB\u02BC\u2019"
        U"\u00C1\u00E1\u01F4\u01F5\u00CD\u00ED\u0131\u0143\u0144\u00D3\u00F3\u00DA\u00FA"
        U"\u0410\u0411\u0412\u0413\u0414\u0415\u0401\u0416\u0417\u0418\u0419\u041A\u041B\u041C\u041D\u041E\u041F"
        U"\u0420\u0421\u0422\u0423\u0424\u0425\u0426\u0427\u0428\u0429\u042A\u042B\u042C\u042D\u042E\u042F"
        U"\u0430\u0431\u0432\u0433\u0434\u0435\u0451\u0436\u0437\u0438\u0439\u043A\u043B\u043C\u043D\u043E\u043F"
        U"\u0440\u0441\u0442\u0443\u0444\u0445\u0446\u0447\u0448\u0449\u044A\u044B\u044C\u044D\u044E\u044F"
        U"\u0492\u0493\u049A\u049B\u04B2\u04B3\u040E\u045E\u04D8\u04D9\u04A2\u04A3\u04E8\u04E9\u04AE\u04AF";
    const fonts::FontCatalog empty = fonts::FontCatalog::of({});
    FaceSet set(empty);
    for (const char* family : {"Noto Sans", "Noto Serif", "Noto Sans Mono"}) {
        for (int style = 0; style < 4; ++style) {
            const FaceIndex f = set.resolve(Symbol::intern(family), std::nullopt, style & 1, style & 2);
            for (char32_t c : letters) EXPECT_TRUE(set.glyph(f, c).found) << family << " " << style << " U+" << std::hex << int(c);
        }
    }
}

TEST(Standalone, CutsFacesOutOfCollections) {
    const auto sans = test::font_bytes(test::kDejaVu / "DejaVuSans.ttf");
    const auto bold = test::font_bytes(test::kDejaVu / "DejaVuSans-Bold.ttf");
    EXPECT_EQ(*standalone(sans, 0), sans);
    EXPECT_EQ(*standalone(sans, 5), sans);  // not a collection: as it is
    EXPECT_TRUE(standalone({}, 0)->empty());
    const auto ttc = test::make_ttc({sans, bold});
    auto cut = standalone(ttc, 1);
    ASSERT_TRUE(cut);
    const unsigned n = test::rd16(*cut, 4);
    EXPECT_EQ(n, test::rd16(bold, 4));
    std::uint32_t expect = 12 + 16 * n;
    for (unsigned i = 0; i < n; ++i) {
        const std::size_t rec = 12 + 16 * i;
        const std::uint32_t off = test::rd32(*cut, rec + 8), len = test::rd32(*cut, rec + 12);
        EXPECT_EQ(off, expect);
        EXPECT_EQ(off % 4, 0u);
        // Same tag, checksum, length and bytes as the original font's record.
        EXPECT_EQ(std::vector<std::uint8_t>(cut->begin() + rec, cut->begin() + rec + 8),
                  std::vector<std::uint8_t>(bold.begin() + rec, bold.begin() + rec + 8));
        const std::uint32_t src = test::rd32(bold, rec + 8);
        EXPECT_TRUE(std::equal(cut->begin() + off, cut->begin() + off + len, bold.begin() + src));
        expect = (off + len + 3) & ~3u;
    }
    auto r = fonts::FaceReader::open(std::make_shared<const std::vector<std::uint8_t>>(*cut), 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->glyph_count(), fonts::FaceReader::open(std::make_shared<const std::vector<std::uint8_t>>(bold), 0)->glyph_count());

    // Malformed collections: an offset array too short, offsets past the end, tables outside.
    std::vector<std::uint8_t> short_array(ttc.begin(), ttc.begin() + 16);
    EXPECT_FALSE(standalone(short_array, 1));
    EXPECT_FALSE(standalone(ttc, 2));
    std::vector<std::uint8_t> far = ttc;
    test::wr32(far, 12, 0xFFFFFFF0u);
    EXPECT_FALSE(standalone(far, 0));
    std::vector<std::uint8_t> table_out = ttc;
    test::wr32(table_out, test::rd32(ttc, 12) + 12 + 8, 0xFFFFFFFFu);
    EXPECT_FALSE(standalone(table_out, 0));
    std::vector<std::uint8_t> empty_face = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16,
                                            0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(standalone(empty_face, 0)->size(), 12u);
}

}  // namespace
}  // namespace ovisto::document::pdf_export
