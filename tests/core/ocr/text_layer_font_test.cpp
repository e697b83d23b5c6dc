/*
 * Pins the output of text_layer_truetype, identity_to_unicode and utf16_hex, the font once by its
 * raw table bytes and once by loading it with FreeType. The byte test reads numbers through be32
 * and sums the tables itself, so a wrong table and a wrong directory entry both show. The font and
 * the CMap are each built twice and compared, because the output has to repeat exactly.
 */
#include "core/ocr/text_layer_font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ovisto::ocr {
namespace {

// TrueType stores the high byte first. There is no bounds check, so at + 3 must lie inside b.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

TEST(TextLayerFont, ProgramLayoutAndChecksums) {
    const std::vector<std::uint8_t> font = text_layer_truetype();
    ASSERT_EQ(font.size(), 332u);
    EXPECT_EQ(font, text_layer_truetype());
    EXPECT_EQ(be32(font, 0), 0x00010000u);
    struct Entry {
        const char* tag;
        std::uint32_t checksum, offset, length;
    };
    const Entry want[] = {{"glyf", 0x04EA04EC, 124, 36}, {"head", 0x610A44C8, 160, 54}, {"hhea", 0x05DD01F7, 216, 36},
                          {"hmtx", 0x03E80000, 252, 8},  {"loca", 0x00120000, 260, 6},  {"maxp", 0x00040006, 268, 32},
                          {"post", 0x00030001, 300, 32}};
    for (std::size_t i = 0; i < 7; ++i) {
        // The directory follows a 12-byte header with 16 bytes per record: tag, checksum, offset,
        // length. Seven records end at 12 + 16 * 7 = 124, where glyf begins.
        const std::size_t rec = 12 + 16 * i;
        EXPECT_EQ(std::string(font.begin() + rec, font.begin() + rec + 4), want[i].tag);
        EXPECT_EQ(be32(font, rec + 4), want[i].checksum) << want[i].tag;
        EXPECT_EQ(be32(font, rec + 8), want[i].offset) << want[i].tag;
        EXPECT_EQ(be32(font, rec + 12), want[i].length) << want[i].tag;
        // The rule itself, over the padded table bytes.
        std::uint32_t sum = 0;
        // Checksums cover whole 32-bit words: head is 54 bytes long but 56 are summed, up to 216,
        // where hhea starts.
        for (std::uint32_t at = want[i].offset; at < want[i].offset + (want[i].length + 3) / 4 * 4; at += 4)
            sum += be32(font, at);
        EXPECT_EQ(sum, want[i].checksum) << want[i].tag;
    }
}

TEST(TextLayerFont, FreeTypeLoadsTheBoxGlyph) {
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    const std::vector<std::uint8_t> font = text_layer_truetype();
    FT_Face face = nullptr;
    // FreeType reads from this buffer without copying it, so font has to outlive the face.
    ASSERT_EQ(FT_New_Memory_Face(lib, font.data(), static_cast<FT_Long>(font.size()), 0, &face), 0);
    EXPECT_EQ(face->num_glyphs, 2);
    EXPECT_EQ(face->units_per_EM, 1000);
    ASSERT_EQ(FT_Load_Glyph(face, 1, FT_LOAD_NO_SCALE), 0);
    EXPECT_EQ(face->glyph->outline.n_points, 4);
    EXPECT_EQ(face->glyph->outline.n_contours, 1);
    EXPECT_EQ(face->glyph->metrics.horiAdvance, 500);
    EXPECT_EQ(face->glyph->metrics.height, 1000);
    ASSERT_EQ(FT_Load_Glyph(face, 0, FT_LOAD_NO_SCALE), 0);
    EXPECT_EQ(face->glyph->outline.n_points, 0);
    EXPECT_EQ(face->glyph->metrics.horiAdvance, 500);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

TEST(TextLayerFont, CMapBlocks) {
    const std::string cmap = identity_to_unicode();
    EXPECT_EQ(cmap, identity_to_unicode());
    EXPECT_EQ(cmap.rfind("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n", 0), 0u);
    EXPECT_NE(cmap.find("1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n100 beginbfrange\n<0000> <00FF> <0000>\n"),
              std::string::npos);
    std::vector<int> counts;
    for (std::size_t at = 0; (at = cmap.find(" beginbfrange\n", at)) != std::string::npos; ++at) {
        std::size_t start = cmap.rfind('\n', at) + 1;
        counts.push_back(std::stoi(cmap.substr(start, at - start)));
    }
    // One range per high byte makes 256, split as 100 + 100 + 56 because a CMap block may hold at
    // most 100 entries.
    EXPECT_EQ(counts, (std::vector<int>{100, 100, 56}));
    EXPECT_NE(cmap.find("<6300> <63FF> <6300>\nendbfrange\n100 beginbfrange\n<6400> <64FF> <6400>\n"),
              std::string::npos);
    EXPECT_TRUE(cmap.ends_with("<FF00> <FFFF> <FF00>\nendbfrange\nendcmap\n"
                               "CMapName currentdict /CMap defineresource pop\nend\nend\n"));
}

TEST(TextLayerFont, Utf16Hex) {
    // U+1F600 needs a surrogate pair: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give
    // D83D and lower ten bits 0x200 give DE00.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A\u0431", "00410431"}, {"Hi ", "004800690020"}, {"\U0001F600", "D83DDE00"}, {"", ""},
        {"o\u02BBz", "006F02BB007A"}, {"\uFFFD\u00e9", "FFFD00E9"},
    };
    for (const auto& [text, hex] : cases) EXPECT_EQ(utf16_hex(text), hex) << text;
}

}  // namespace
}  // namespace ovisto::ocr
