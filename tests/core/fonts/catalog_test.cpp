// The font catalogue over real font files: built-in faces by generic family and style,
// system faces matched within their exact family, and the names offered in pickers.
#include "core/fonts/catalog.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/fonts/face_reader.hpp"
#include "tests/core/fonts/font_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::fonts {
namespace {

namespace fs = std::filesystem;

// Tests that use this fixture run after the built-in font directory has been pointed at the source
// tree, because that setting is process-wide and bundled faces are read through it. Tests declared
// with plain TEST don't get this setup, so a new test that loads a built-in face belongs on the
// fixture.
class Catalog : public ::testing::Test {
protected:
    void SetUp() override { test::use_builtin_fonts(); }
};

// Returns an empty string when no record matches. Only the low byte of each UTF-16 unit is kept,
// which is enough for the plain ASCII names expected here but would mangle other scripts. The
// bytes must be a single font with a name table, not a collection.
std::string full_name(const Face& f) {
    // The name table's full name (id 4) in its first Windows Unicode record.
    const std::vector<std::uint8_t> b(f.bytes().begin(), f.bytes().end());
    const std::size_t name = test::table_offset(b, "name");
    // The count sits at offset 2 of the table. The 16-bit value at offset 4 locates the string
    // storage relative to the table's start, so it is added to name rather than used as a file
    // offset.
    const unsigned count = test::rd16(b, name + 2), strings = name + test::rd16(b, name + 4);
    for (unsigned i = 0; i < count; ++i) {
        // Records are 12 bytes each and follow a 6-byte header, so record 2 starts at name + 30.
        const std::size_t rec = name + 6 + 12 * i;
        if (test::rd16(b, rec) == 3 && test::rd16(b, rec + 6) == 4) {
            std::string out;
            const std::size_t at = strings + test::rd16(b, rec + 10);
            // Record offset 8 holds the string's length in bytes, and units are big-endian, so the
            // character is the second byte of each pair. A length of 8 gives four characters, and
            // the k + 1 bound drops an odd last byte.
            for (unsigned k = 0; k + 1 < test::rd16(b, rec + 8); k += 2) out.push_back(static_cast<char>(b[at + k + 1]));
            return out;
        }
    }
    return {};
}

// Bold does not mean the same weight in each family: Sans is expected at 600, Serif and Mono at
// 700. Where a family has no slanted file for the style, as with Serif bold italic and both Mono
// italics, the upright file is returned and marked for synthetic slanting.
TEST_F(Catalog, BuiltInFacesByGenericAndStyle) {
    struct Case {
        Generic g;
        bool bold, italic;
        const char* name;
        int weight;
        bool synthetic;
    } cases[] = {
        {Generic::Sans, false, false, "Noto Sans Regular", 400, false},
        {Generic::Sans, false, true, "Noto Sans Italic", 400, false},
        {Generic::Sans, true, false, "Noto Sans SemiBold", 600, false},
        {Generic::Sans, true, true, "Noto Sans SemiBold Italic", 600, false},
        {Generic::Serif, false, false, "Noto Serif Regular", 400, false},
        {Generic::Serif, false, true, "Noto Serif Italic", 400, false},
        {Generic::Serif, true, false, "Noto Serif Bold", 700, false},
        {Generic::Serif, true, true, "Noto Serif Bold", 700, true},
        {Generic::Mono, false, false, "Noto Sans Mono Regular", 400, false},
        {Generic::Mono, false, true, "Noto Sans Mono Regular", 400, true},
        {Generic::Mono, true, false, "Noto Sans Mono Bold", 700, false},
        {Generic::Mono, true, true, "Noto Sans Mono Bold", 700, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Face f = bundled(c.g, c.bold, c.italic);
        // This must stop the test rather than just record a failure, since full_name and the table
        // reads below index into the bytes without bounds checks.
        ASSERT_TRUE(f.data && !f.data->empty()) << "scripts/deps.sh puts the built-in faces into resources/fonts";
        EXPECT_EQ(full_name(f), c.name);
        EXPECT_EQ(f.family, builtin_family(c.g));
        EXPECT_EQ(f.bold, c.bold);
        // The italic flag follows the request even when the file is upright; synthetic_italic is
        // what tells a caller that the glyphs still need slanting.
        EXPECT_EQ(f.italic, c.italic);
        EXPECT_EQ(f.synthetic_italic, c.synthetic);
        EXPECT_TRUE(f.built_in);
        EXPECT_EQ(f.index, 0u);
        const std::vector<std::uint8_t> b(f.bytes().begin(), f.bytes().end());
        // The 16-bit value at offset 4 of OS/2 is the weight class, so the file itself is checked
        // and not just the Face's flags.
        EXPECT_EQ(static_cast<int>(test::rd16(b, test::table_offset(b, "OS/2") + 4)), c.weight);
        auto r = FaceReader::open(f.data, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->units_per_em(), 1000u);
        EXPECT_FALSE(r->restricted());
        // A file much smaller or larger than these bounds fails here even when its name and weight
        // are right.
        EXPECT_GT(f.data->size(), 400'000u);
        EXPECT_LT(f.data->size(), 800'000u);
    }
    // Every call reads its own copy.
    EXPECT_NE(bundled(Generic::Sans, false, false).data, bundled(Generic::Sans, false, false).data);
}

// With no system faces, every request ends at a built-in one. A missing, empty or blank family
// means Sans, a built-in name matches in any letter case, and other names go by their guessed
// generic.
TEST_F(Catalog, FaceFallsBackToBuiltIns) {
    const FontCatalog none = FontCatalog::of({});
    struct Case {
        std::optional<std::string_view> family;
        bool bold, italic;
        // The key is the family, bold, italic and the face's index in its file, joined by bars.
        // Synthetic slant is not part of it, which is why that is checked separately.
        std::string key;
        bool synthetic;
    } cases[] = {
        {std::nullopt, false, false, "Noto Sans|0|0|0", false},
        {"", true, false, "Noto Sans|1|0|0", false},
        {"  \t", false, true, "Noto Sans|0|1|0", false},
        {"NOTO SERIF", true, true, "Noto Serif|1|1|0", true},
        {"Noto Sans Mono", false, true, "Noto Sans Mono|0|1|0", true},
        {" Noto Sans", false, false, "Noto Sans|0|0|0", false},  // not the built-in name: guessed
        {"Courier New", false, false, "Noto Sans Mono|0|0|0", false},
        {"Times New Roman", false, false, "Noto Serif|0|0|0", false},
        {"Unheard Of", false, false, "Noto Sans|0|0|0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family.value_or("<none>")));
        Face f = none.face(c.family, c.bold, c.italic);
        EXPECT_EQ(f.key(), c.key);
        EXPECT_TRUE(f.built_in);
        EXPECT_EQ(f.synthetic_italic, c.synthetic);
    }
}

// When several keywords occur, their order decides: "PT Sans Mono" is Mono although it contains
// Sans, and "Sans Serif Display" is Sans although it contains Serif. Names without a keyword, such
// as "Arial" or the empty one, come out as Sans. "Facebook Display" is expected as Serif just like
// "Bookman", so a keyword also counts inside a longer word.
TEST(Guess, KeywordsInOrder) {
    struct Case {
        const char* name;
        Generic g;
    } cases[] = {
        {"", Generic::Sans},          {"Source Code Pro", Generic::Mono}, {"Times", Generic::Serif},
        {"PT Sans Mono", Generic::Mono}, {"Sans Serif Display", Generic::Sans}, {"Bookman", Generic::Serif},
        {"Facebook Display", Generic::Serif}, {"Arial", Generic::Sans},   {"COURIER", Generic::Mono},
        {"ДЕЙЖАВЮ SANS", Generic::Sans},
    };
    for (const Case& c : cases) EXPECT_EQ(guess(c.name), c.g) << c.name;
}

TEST_F(Catalog, SystemFacesMatchWithinTheFamily) {
    const FontCatalog& cat = FontCatalog::shared();
    // The addresses are compared, so shared() has to hand out one object and not equal copies.
    EXPECT_EQ(&cat, &FontCatalog::shared());
    Face regular = cat.face("DejaVu Sans", false, false);
    EXPECT_FALSE(regular.built_in);
    EXPECT_EQ(regular.family, "DejaVu Sans");
    Face bold = cat.face("dejavu sans", true, false);
    EXPECT_FALSE(bold.built_in);
    EXPECT_EQ(bold.family, "dejavu sans");  // as asked for
    EXPECT_TRUE(bold.bold);
    // The data pointers are dereferenced so that file contents are compared; two separate loads
    // would differ as pointers even for the same file.
    EXPECT_NE(*bold.data, *regular.data);
    EXPECT_EQ(*bold.data, test::font_bytes(test::kDejaVu / "DejaVuSans-Bold.ttf"));
    // An oblique face counts as slanted; the normal width wins over the condensed one.
    Face oblique = cat.face("DejaVu Sans", false, true);
    // The slanted file was found, so asking for a further synthetic slant would tilt the glyphs
    // twice.
    EXPECT_FALSE(oblique.synthetic_italic);
    EXPECT_EQ(*oblique.data, test::font_bytes(test::kDejaVu / "DejaVuSans-Oblique.ttf"));
    EXPECT_EQ(*regular.data, test::font_bytes(test::kDejaVu / "DejaVuSans.ttf"));
}

// A family that is not installed is set in the installed face fontconfig binds to it as
// metric-compatible, never in another family; with no twin it gets the built-in face.
TEST_F(Catalog, MetricTwinsStandForFamiliesNotInstalled) {
    const fs::path lib = "/usr/share/fonts/truetype/liberation2", cros = "/usr/share/fonts/truetype/crosextra";
    for (const fs::path& p : {lib / "LiberationSerif-Regular.ttf", cros / "Carlito-Regular.ttf"})
        ASSERT_TRUE(fs::exists(p)) << p << " is missing: scripts/deps.sh installs fonts-liberation2 and fonts-crosextra-*";
    using S = SystemFace::Style;
    // Each entry gives the path, index, family names, weight, width and style. Matching uses the
    // names listed here, not those inside the file, which lets DejaVuSerif.ttf stand in as "Nimbus
    // Roman" and DejaVuSans.ttf as "Arial".
    const FontCatalog cat = FontCatalog::of({
        {lib / "LiberationSerif-Regular.ttf", 0, {"Liberation Serif"}, 400, 100, S::Normal},
        {lib / "LiberationSerif-Bold.ttf", 0, {"Liberation Serif"}, 700, 100, S::Normal},
        {lib / "LiberationSans-Regular.ttf", 0, {"Liberation Sans"}, 400, 100, S::Normal},
        {lib / "LiberationMono-Regular.ttf", 0, {"Liberation Mono"}, 400, 100, S::Normal},
        {cros / "Carlito-Regular.ttf", 0, {"Carlito"}, 400, 100, S::Normal},
        {cros / "Caladea-Italic.ttf", 0, {"Caladea"}, 400, 100, S::Italic},
        // A second twin of Times New Roman, after Liberation Serif in preference.
        {test::kDejaVu / "DejaVuSerif.ttf", 0, {"Nimbus Roman"}, 400, 100, S::Normal},
        // Installed under its own name: found as itself, never as a twin.
        {test::kDejaVu / "DejaVuSans.ttf", 0, {"Arial"}, 400, 100, S::Normal},
    });
    // The key names the family that was found, not the one asked for. "Helvetica" and "Arimo" both
    // land on the "Arial" entry even though Liberation Sans is listed too, so that twin ranks
    // first. "Arial Narrow" and "Calibri Light" get a built-in face, so a family that merely
    // starts with a known name does not borrow its twin.
    struct Case {
        const char* family;
        bool bold, italic;
        const char* file;  // empty: the built-in face
        std::string key;
    } cases[] = {
        {"Times New Roman", false, false, "LiberationSerif-Regular.ttf", "Liberation Serif|0|0|0"},
        {"times new roman", true, false, "LiberationSerif-Bold.ttf", "Liberation Serif|1|0|0"},
        {"Times", false, false, "LiberationSerif-Regular.ttf", "Liberation Serif|0|0|0"},
        {"Nimbus Roman", false, false, "DejaVuSerif.ttf", "Nimbus Roman|0|0|0"},
        {"Arial", false, false, "DejaVuSans.ttf", "Arial|0|0|0"},
        {"Helvetica", false, false, "DejaVuSans.ttf", "Arial|0|0|0"},
        {"Arimo", false, false, "DejaVuSans.ttf", "Arial|0|0|0"},
        {"Courier New", false, false, "LiberationMono-Regular.ttf", "Liberation Mono|0|0|0"},
        {"Calibri", false, false, "Carlito-Regular.ttf", "Carlito|0|0|0"},
        {"Cambria", false, true, "Caladea-Italic.ttf", "Caladea|0|1|0"},
        {"Garamond", false, false, "", "Noto Serif|0|0|0"},
        {"Arial Narrow", false, false, "", "Noto Sans|0|0|0"},
        {"Calibri Light", false, false, "", "Noto Sans|0|0|0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        const Face f = cat.face(c.family, c.bold, c.italic);
        EXPECT_EQ(f.key(), c.key);
        // An empty file name makes !*c.file true, so the same line expects a built-in face for
        // those rows and a system face for the others.
        EXPECT_EQ(f.built_in, !*c.file);
        if (*c.file) {
            // The folder is derived from the file name's prefix, and a name with neither prefix is
            // looked up in crosextra. A row using a font from elsewhere needs another branch.
            const fs::path dir = std::string_view(c.file).starts_with("DejaVu") ? test::kDejaVu
                                 : std::string_view(c.file).starts_with("Liberation") ? lib
                                                                                      : cros;
            EXPECT_EQ(*f.data, test::font_bytes(dir / c.file));
            EXPECT_FALSE(f.synthetic_italic);
        }
    }
    // The groups bind both ways and each family once.
    for (const char* name : {"Times New Roman", "Liberation Serif", "Tinos", "Nimbus Roman"}) {
        // A group contains the name it was asked about, so "Times New Roman" has to find itself
        // here, while the other three names prove the binding in the opposite direction.
        const auto twins = metric_twins(name);
        EXPECT_NE(std::find(twins.begin(), twins.end(), "Times New Roman"), twins.end()) << name;
    }
    // A family without a group gives an empty list, and that includes the built-in Noto Serif.
    EXPECT_TRUE(metric_twins("Garamond").empty());
    EXPECT_TRUE(metric_twins("Noto Serif").empty());
}

// Text no chosen face draws is set in a face picked by a fixed preference, not by the names of
// whatever else is installed: the machine's own catalogue gives WenQuanYi for Chinese.
TEST_F(Catalog, CoveringFacesByFixedPreference) {
    // covering picks by character instead of by family and returns an empty optional when no face
    // draws it, so both results are asserted before use.
    const FontCatalog& cat = FontCatalog::shared();
    const std::optional<Face> han = cat.covering(U'\u4E16', false, false);
    ASSERT_TRUE(han) << "no installed face draws U+4E16: scripts/deps.sh installs fonts-wqy-zenhei";
    EXPECT_EQ(han->family, "WenQuanYi Zen Hei");
    const std::optional<Face> arabic = cat.covering(U'\u0628', false, false);
    ASSERT_TRUE(arabic) << "no installed face draws U+0628: scripts/deps.sh installs fonts-noto-core";
    EXPECT_TRUE(arabic->family.starts_with("Noto Sans")) << arabic->family;
}

// Weight and slant are treated differently when the family lacks them. Bold is not imitated, so
// the face comes back with bold false, while italic stays true with a synthetic slant. The key
// follows suit: a bold italic request yields "Only Regular|0|1|0".
TEST_F(Catalog, MissingStylesAreReported) {
    // A family with one upright regular face only.
    const FontCatalog cat = FontCatalog::of({{test::kDejaVu / "DejaVuSans.ttf", 0, {"Only Regular"}, 400, 100, {}}});
    Face f = cat.face("Only Regular", true, true);
    EXPECT_FALSE(f.built_in);
    EXPECT_FALSE(f.bold);
    EXPECT_TRUE(f.italic);
    EXPECT_TRUE(f.synthetic_italic);
    EXPECT_EQ(f.key(), "Only Regular|0|1|0");
    // An unreadable file is no match.
    const FontCatalog gone = FontCatalog::of({{"/nonexistent/font.ttf", 0, {"Gone Sans"}, 400, 100, {}}});
    EXPECT_TRUE(gone.face("Gone Sans", false, false).built_in);
}

// Selection narrows by width, then style, then weight, so a closer weight never outranks a better
// width or slant.
TEST_F(Catalog, CssWeightOrder) {
    using S = SystemFace::Style;
    // Every candidate uses the same file, so the weight doubles as the index to show which entry
    // was picked. The file has no face at such an index, so these entries suit system_face's
    // choice but not opening the font.
    auto face = [](int weight, S style = S::Normal, int width = 100) {
        return SystemFace{test::kDejaVu / "DejaVuSans.ttf", static_cast<std::uint32_t>(weight), {"W"}, weight, width, style};
    };
    // For regular text 500 is tried before lighter weights, nearest first, and heavier ones come
    // last: 300, 500, 900 gives 500, and 300, 200, 900 gives 300. For bold, heavier weights are
    // tried before lighter ones: 400, 600, 800 gives 800, and 400, 600 gives 600. The last row
    // asks for bold yet gets 400, because its width of 75 is preferred to 125.
    struct Case {
        std::vector<SystemFace> faces;
        bool bold, italic;
        std::uint32_t index;  // the weight, carried in the index
    } cases[] = {
        {{face(300), face(500), face(900)}, false, false, 500},
        {{face(300), face(200), face(900)}, false, false, 300},
        {{face(600), face(900)}, false, false, 600},
        {{face(400), face(600), face(800)}, true, false, 800},
        {{face(400), face(600)}, true, false, 600},
        {{face(700, S::Normal), face(400, S::Oblique)}, false, true, 400},
        {{face(700, S::Normal), face(400, S::Italic), face(400, S::Oblique)}, false, true, 400},
        {{face(400, S::Normal, 75), face(700, S::Normal, 125)}, true, false, 400},
    };
    for (const Case& c : cases) {
        auto f = FontCatalog::of(c.faces).system_face("W", c.bold, c.italic);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->index, c.index);
    }
    // Italic asked for: italic before oblique.
    auto f = FontCatalog::of({face(400, S::Oblique), face(500, S::Italic)}).system_face("W", false, true);
    // The oblique face has the exact weight of 400, so getting 500 shows that the style is settled
    // before the weight is looked at.
    EXPECT_EQ(f->index, 500u);
}

// A face from a collection carries the complete file plus an index, so whoever opens it must pass
// both on. The index also ends the key, which keeps faces of one file apart.
TEST_F(Catalog, CollectionsKeepTheWholeFile) {
    test::TempDir dir;
    const auto ttc = test::make_ttc({test::font_bytes(test::kDejaVu / "DejaVuSans.ttf"),
                                     test::font_bytes(test::kDejaVu / "DejaVuSans-Bold.ttf")});
    test::save(dir.path() / "pair.ttc", ttc);
    // The weights listed here decide the match, and the second field then says which font inside
    // the file to use: bold selects the 700 entry and with it index 1.
    const FontCatalog cat = FontCatalog::of({{dir.path() / "pair.ttc", 0, {"Pair"}, 400, 100, {}},
                                             {dir.path() / "pair.ttc", 1, {"Pair"}, 700, 100, {}}});
    Face f = cat.face("Pair", true, false);
    EXPECT_EQ(f.index, 1u);
    EXPECT_EQ(*f.data, ttc);
    EXPECT_TRUE(f.bold);
    EXPECT_EQ(f.key(), "Pair|1|0|1");
}

TEST_F(Catalog, FamiliesForPickers) {
    const std::vector<std::string> names = FontCatalog::shared().families();
    // The checks below index the first three names and iterate from the fourth, so a shorter list
    // has to stop the test here. Three built-in names plus at least one system family make four.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "Noto Sans");
    EXPECT_EQ(names[1], "Noto Serif");
    EXPECT_EQ(names[2], "Noto Sans Mono");
    EXPECT_TRUE(std::is_sorted(names.begin() + 3, names.end()));
    // adjacent_find sees only neighbouring duplicates, which is sufficient because the names from
    // the fourth on are sorted.
    EXPECT_EQ(std::adjacent_find(names.begin() + 3, names.end()), names.end());
    for (std::size_t i = 3; i < names.size(); ++i) {
        EXPECT_NE(names[i], "Noto Sans");
        EXPECT_NE(names[i], "Noto Serif");
        EXPECT_NE(names[i].front(), '.');
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "DejaVu Sans"), names.end());

    const fs::path f = test::kDejaVu / "DejaVuSans.ttf";
    // The entries cover what a picker leaves out: names starting with a dot, a built-in name
    // offered a second time, a repeated family, a face's second name ("Other") and a face with no
    // name. Sorting is by bytes, so "alpha" comes after "Zeta".
    const FontCatalog cat = FontCatalog::of({{f, 0, {"Zeta"}, 400, 100, {}},
                                             {f, 0, {".Hidden"}, 400, 100, {}},
                                             {f, 0, {"Noto Serif"}, 400, 100, {}},
                                             {f, 0, {"alpha"}, 400, 100, {}},
                                             {f, 0, {"Beta", "Other"}, 400, 100, {}},
                                             {f, 0, {"Zeta"}, 700, 100, {}},
                                             {f, 0, {}, 400, 100, {}}});
    EXPECT_EQ(cat.families(), (std::vector<std::string>{"Noto Sans", "Noto Serif", "Noto Sans Mono", "Beta", "Zeta", "alpha"}));
}

TEST_F(Catalog, SharedIsBuiltOnce) {
    std::vector<const FontCatalog*> seen(4);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector that is already at full size, so the writes
    // need no lock. The results are read only after all threads are joined.
    for (auto& s : seen) threads.emplace_back([&s] { s = &FontCatalog::shared(); });
    for (auto& t : threads) t.join();
    for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(FaceReader, EmbeddingPermissions) {
    // A 78-byte table with only the low bytes of the two big-endian fields filled in: the version
    // at offset 1 and fsType at offset 9. Arguments must therefore fit in one byte.
    auto os2 = [](unsigned version, unsigned fs_type) {
        std::vector<std::uint8_t> t(78, 0);
        t[1] = static_cast<std::uint8_t>(version);
        t[9] = static_cast<std::uint8_t>(fs_type);
        return t;
    };
    // A value of 2 restricts the font only when no more permissive bit accompanies it: 6 (2 with
    // 4) and 10 (2 with 8) are both expected as unrestricted. In version 1 a value of 1 counts as
    // restricted too.
    struct Case {
        unsigned version, fs_type;
        bool restricted;
    } cases[] = {{4, 0, false}, {4, 2, true}, {4, 0x2 | 0x100, true}, {4, 4, false}, {4, 8, false}, {4, 6, false},
                 {1, 2, true},  {1, 6, false}, {1, 10, false},        {1, 1, true},  {0, 0, false}};
    for (const Case& c : cases) EXPECT_EQ(os2_restricted(os2(c.version, c.fs_type)), c.restricted) << c.version << " " << c.fs_type;
    // fsType occupies bytes 8 and 9, so a 9-byte table is too short to hold it. A table that is
    // cut off or empty counts as unrestricted, even with every bit set.
    EXPECT_FALSE(os2_restricted(std::vector<std::uint8_t>(9, 0xFF)));
    EXPECT_FALSE(os2_restricted({}));
    // From a real font.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
        test::with_fs_type(test::font_bytes(test::kFontDir / "NotoSans-Regular.ttf"), 2));
    // A restricted font still opens; the reader only reports the restriction, and it is up to the
    // caller to act on it. Opening fails for an index past the single font and for bytes that are
    // not a font.
    auto r = FaceReader::open(bytes, 0);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->restricted());
    EXPECT_FALSE(FaceReader::open(bytes, 1));
    EXPECT_FALSE(FaceReader::open(std::make_shared<const std::vector<std::uint8_t>>(100, 7), 0));
}

}  // namespace
}  // namespace ovisto::fonts
