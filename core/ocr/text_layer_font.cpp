/*
 * Builds, in memory and from constants alone, a minimal TrueType font and the PDF text mapping
 * that goes with it. The static functions each return the bytes of one font table, and
 * `text_layer_truetype` puts them behind a table directory whose offsets and checksums it computes
 * as it goes. Sizes are tied together across tables: the length of the glyph data decides the last
 * `loca` entry, so `glyf` has to be built first. `utf16_hex` writes text as the two-byte codes
 * that `identity_to_unicode` maps back to the same values.
 */
#include "core/ocr/text_layer_font.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/base/utf8.hpp"

namespace ovisto::ocr {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Font files are big-endian, so the high byte goes first. Negative values wrap to two's
// complement: -1000 becomes FC 18.
void u16(Bytes& b, int v) {
    auto u = static_cast<std::uint16_t>(v);
    b.push_back(static_cast<std::uint8_t>(u >> 8));
    b.push_back(static_cast<std::uint8_t>(u & 0xFF));
}

void u32(Bytes& b, std::uint32_t v) {
    u16(b, static_cast<int>(v >> 16));
    u16(b, static_cast<int>(v & 0xFFFF));
}

void pad4(Bytes& b) {
    while (b.size() % 4 != 0) b.push_back(0);
}

// Takes the table by value, so the zero padding stays in the copy and the directory still records
// the unpadded length. The sum wraps modulo 2^32, as the format expects.
std::uint32_t checksum(Bytes table) {
    pad4(table);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < table.size(); i += 4)
        sum += (std::uint32_t{table[i]} << 24) | (std::uint32_t{table[i + 1]} << 16) |
               (std::uint32_t{table[i + 2]} << 8) | std::uint32_t{table[i + 3]};
    return sum;
}

Bytes glyf() {
    Bytes b;
    u16(b, 1);  // one contour
    u16(b, 0), u16(b, 0), u16(b, 500), u16(b, 1000);
    u16(b, 3);  // last point of the contour
    u16(b, 0);  // no instructions
    // On-curve points with no short or repeat bits set, so the deltas below are all stored as full
    // 16-bit numbers.
    for (int i = 0; i < 4; ++i) b.push_back(0x01);
    // Coordinates are stored as steps from the previous point: (0,0), (0,1000), (500,1000),
    // (500,0).
    for (int dx : {0, 0, 500, 0}) u16(b, dx);
    for (int dy : {0, 1000, 0, -1000}) u16(b, dy);
    pad4(b);  // measured padded, so loca ends at 36 / 2
    return b;
}

Bytes head() {
    Bytes b;
    u32(b, 0x00010000);  // version
    u32(b, 0x00010000);  // fontRevision
    u32(b, 0);           // checkSumAdjustment
    u32(b, 0x5F0F3CF5);  // magicNumber
    u16(b, 3);           // flags
    u16(b, 1000);        // unitsPerEm
    for (int i = 0; i < 4; ++i) u32(b, 0);  // created, modified
    u16(b, 0), u16(b, 0), u16(b, 500), u16(b, 1000);
    u16(b, 0);  // macStyle
    u16(b, 3);  // lowestRecPPEM
    u16(b, 2);  // fontDirectionHint
    u16(b, 0);  // indexToLocFormat: short
    u16(b, 0);  // glyphDataFormat
    return b;
}

Bytes hhea() {
    Bytes b;
    u32(b, 0x00010000);
    u16(b, 1000);  // ascender
    u16(b, 0);     // descender
    u16(b, 0);     // lineGap
    u16(b, 500);   // advanceWidthMax
    u16(b, 0), u16(b, 0);  // min left / right side bearing
    u16(b, 500);           // xMaxExtent
    u16(b, 1), u16(b, 0), u16(b, 0);  // caret slope rise, run, offset
    for (int i = 0; i < 4; ++i) u16(b, 0);
    u16(b, 0);  // metricDataFormat
    u16(b, 2);  // numberOfHMetrics
    return b;
}

Bytes hmtx() {
    Bytes b;
    // Both glyphs have the advance 500, matching `numberOfHMetrics` 2 and `advanceWidthMax` in
    // `hhea`.
    for (int g = 0; g < 2; ++g) u16(b, 500), u16(b, 0);
    return b;
}

Bytes loca(std::size_t glyf_len) {
    Bytes b;
    // The short format stores offsets halved, so the glyph data must have an even length. Glyph 0
    // runs from 0 to 0 and is empty; glyph 1 runs from 0 to 18, which is bytes 0 to 36.
    u16(b, 0), u16(b, 0), u16(b, static_cast<int>(glyf_len / 2));
    return b;
}

Bytes maxp() {
    Bytes b;
    u32(b, 0x00010000);
    u16(b, 2);  // numGlyphs
    u16(b, 4);  // maxPoints
    u16(b, 1);  // maxContours
    u16(b, 0), u16(b, 0);  // composite points, contours
    u16(b, 2);             // maxZones
    for (int i = 0; i < 8; ++i) u16(b, 0);  // twilight points to component depth
    return b;
}

Bytes post() {
    Bytes b;
    u32(b, 0x00030000);
    u32(b, 0);  // italicAngle
    u16(b, 0), u16(b, 0);  // underline position, thickness
    u32(b, 1);             // isFixedPitch
    for (int i = 0; i < 4; ++i) u32(b, 0);
    return b;
}

}  // namespace

std::vector<std::uint8_t> text_layer_truetype() {
    Bytes g = glyf();
    struct Table {
        const char* tag;
        Bytes data;
    };
    // The tags stand in ascending order, as the directory requires for binary search.
    std::array<Table, 7> tables{{{"glyf", g},
                                 {"head", head()},
                                 {"hhea", hhea()},
                                 {"hmtx", hmtx()},
                                 {"loca", loca(g.size())},
                                 {"maxp", maxp()},
                                 {"post", post()}}};
    Bytes out;
    u32(out, 0x00010000);
    u16(out, 7);
    // For 7 tables the largest power of two is 4: 4 * 16 = 64, log2(4) = 2, and 7 * 16 - 64 = 48.
    // These change with the number of tables.
    u16(out, 64);  // searchRange
    u16(out, 2);   // entrySelector
    u16(out, 48);  // rangeShift
    // The data starts after the 12-byte header and seven 16-byte records, at 124.
    std::uint32_t offset = 12 + 16 * 7;
    for (const Table& t : tables) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(t.tag[i]));
        u32(out, checksum(t.data));
        u32(out, offset);
        u32(out, static_cast<std::uint32_t>(t.data.size()));
        // Rounds up to the padding the second loop writes: `head` has 54 bytes and takes 56. If
        // the two disagreed, later offsets would point into the wrong table.
        offset += static_cast<std::uint32_t>((t.data.size() + 3) / 4 * 4);
    }
    for (const Table& t : tables) {
        out.insert(out.end(), t.data.begin(), t.data.end());
        pad4(out);
    }
    return out;
}

std::string identity_to_unicode() {
    std::string s =
        "/CIDInit /ProcSet findresource begin\n"
        "12 dict begin\n"
        "begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n"
        "/CMapType 2 def\n"
        "1 begincodespacerange\n"
        "<0000> <FFFF>\n"
        "endcodespacerange\n";
    // A CMap block may hold at most 100 entries, so the 256 ranges go out as 100, 100 and 56.
    for (int first = 0; first < 256; first += 100) {
        int count = std::min(100, 256 - first);
        s += fmt::format("{} beginbfrange\n", count);
        for (int hi = first; hi < first + count; ++hi) {
            if (hi != first) s += '\n';
            // Within one range just the low byte may vary, hence one range per high byte.
            s += fmt::format("<{:02X}00> <{:02X}FF> <{:02X}00>", hi, hi, hi);
        }
        s += "\nendbfrange\n";
    }
    s +=
        "endcmap\n"
        "CMapName currentdict /CMap defineresource pop\n"
        "end\n"
        "end\n";
    return s;
}

std::string utf16_hex(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 4);
    for (char32_t cp : code_points(text)) {
        if (cp >= 0x10000) {
            // Beyond the 16-bit range a code point becomes a surrogate pair: U+1F600 leaves v =
            // F600, giving D83D and DE00.
            auto v = static_cast<std::uint32_t>(cp - 0x10000);
            out += fmt::format("{:04X}{:04X}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
        } else {
            out += fmt::format("{:04X}", static_cast<std::uint32_t>(cp));
        }
    }
    return out;
}

}  // namespace ovisto::ocr
