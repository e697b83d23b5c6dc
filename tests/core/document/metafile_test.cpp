// Windows metafiles as pixels: the bitmaps an EMF or a WMF draws, right way up, where the
// picture's box puts them, and an EMF's lines, shapes and text; files that draw nothing, or lie
// about their sizes, give none.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/document/image_info.hpp"
#include "tests/core/fonts/font_files.hpp"

namespace ovisto::document {
namespace {

void put(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void u32(std::string& out, std::uint32_t v) { put(out, v, 4); }
void u16(std::string& out, std::uint32_t v) { put(out, v, 2); }

// A 2×2 bitmap, 24 bits, stored bottom-up: red on top, blue below.
std::string dib_header() {
    std::string h;
    for (std::uint32_t v : {40u, 2u, 2u}) u32(h, v);
    u16(h, 1);
    u16(h, 24);
    for (std::uint32_t v : {0u, 16u, 2835u, 2835u, 0u, 0u}) u32(h, v);
    return h;
}
std::string dib_bits() {
    std::string rows;
    for (const char* pixel : {"\xC8\x1E\x1E", "\x1E\x1E\xC8"}) {  // BGR: blue row first
        rows.append(pixel, 3).append(pixel, 3).append(2, '\0');
    }
    return rows;
}

// An EMF of a 100×80 device box drawing `records`.
std::string emf_of(const std::string& records) {
    std::string out;
    u32(out, 1);
    u32(out, 88);
    for (std::uint32_t v : {0u, 0u, 99u, 79u, 0u, 0u, 2645u, 2116u, 0x464D4520u, 0x10000u}) u32(out, v);
    u32(out, static_cast<std::uint32_t>(88 + records.size() + 20));
    u32(out, 3);
    u16(out, 1);
    u16(out, 0);
    for (std::uint32_t v : {0u, 0u, 0u, 1024u, 768u, 270u, 203u}) u32(out, v);
    out += records;
    for (std::uint32_t v : {14u, 20u, 0u, 16u, 20u}) u32(out, v);
    return out;
}

// An EMF of a 100×80 device box with the bitmap stretched over its left half.
std::string emf() {
    const std::string header = dib_header(), bits = dib_bits();
    std::string blit;
    u32(blit, 81);
    u32(blit, static_cast<std::uint32_t>(80 + header.size() + bits.size()));
    for (std::uint32_t v : {0u, 0u, 49u, 79u, 0u, 0u, 0u, 0u, 2u, 2u}) u32(blit, v);
    for (std::uint32_t v : {80u, static_cast<std::uint32_t>(header.size()), static_cast<std::uint32_t>(80 + header.size()),
                            static_cast<std::uint32_t>(bits.size()), 0u, 0x00CC0020u, 50u, 80u})
        u32(blit, v);
    blit += header + bits;
    return emf_of(blit);
}

// A WMF with a placeable header: a 200×100 box, the bitmap over its right half.
std::string wmf() {
    std::string body;
    auto record = [&](std::uint16_t function, const std::string& params) {
        u32(body, static_cast<std::uint32_t>(3 + params.size() / 2));
        u16(body, function);
        body += params;
    };
    std::string stretch;
    u32(stretch, 0x00CC0020);
    for (std::uint32_t v : {0u, 2u, 2u, 0u, 0u, 100u, 100u, 0u, 100u}) u16(stretch, v);
    record(0x0F43, stretch + dib_header() + dib_bits());
    record(0x0000, "");
    std::string out;
    u32(out, 0x9AC6CDD7);
    for (std::uint32_t v : {0u, 0u, 0u, 200u, 100u, 1440u}) u16(out, v);
    u32(out, 0);
    u16(out, 0);
    for (std::uint32_t v : {1u, 9u, 0x0300u}) u16(out, v);
    u32(out, static_cast<std::uint32_t>(9 + body.size() / 2));
    u16(out, 0);
    u32(out, 0);
    u16(out, 0);
    return out + body;
}

struct Rgba {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};
Rgba at(const RgbaPixels& p, double fx, double fy) {
    const auto x = static_cast<std::size_t>(fx * p.size.width), y = static_cast<std::size_t>(fy * p.size.height);
    const std::uint8_t* px = p.pixels.data() + (y * p.size.width + x) * 4;
    return {px[0], px[1], px[2], px[3]};
}

TEST(Metafile, BitmapsRightWayUpWhereTheBoxPutsThem) {
    constexpr Rgba red{200, 30, 30, 255}, blue{30, 30, 200, 255}, none{0, 0, 0, 0};
    struct Case {
        const char* what;
        std::string bytes;
        double left_x, right_x;  // a point inside each half
        Rgba left_top, left_bottom, right_top;
    } cases[] = {
        {"EMF, the left half", emf(), 0.25, 0.75, red, blue, none},
        {"WMF, the right half", wmf(), 0.75, 0.25, red, blue, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(is_metafile(c.bytes));
        const std::optional<RgbaPixels> p = decode_metafile(c.bytes, 1 << 20);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->pixels.size(), std::size_t{p->size.width} * p->size.height * 4);
        EXPECT_EQ(at(*p, c.left_x, 0.1), c.left_top);
        EXPECT_EQ(at(*p, c.left_x, 0.9), c.left_bottom);
        EXPECT_EQ(at(*p, c.right_x, 0.1), c.right_top);
    }
}

TEST(Metafile, NothingFromWhatDrawsNoBitmapOrLies) {
    std::string truncated = emf();
    truncated.resize(truncated.size() - 30);  // the bitmap's rows cut short
    std::string huge = wmf();
    const std::size_t width_at = huge.find(dib_header()) + 4;
    std::memcpy(huge.data() + width_at, "\xFF\xFF\x00\x00", 4);  // 65535 pixels wide, rows for 2
    std::string no_bitmap = emf();
    no_bitmap.replace(88, 4, std::string("\x0E\x00\x00\x00", 4));  // the blit record as an end
    for (const std::string& bytes : {truncated, huge, no_bitmap, std::string("\x89PNG\r\n\x1a\n", 8), std::string()}) {
        EXPECT_FALSE(decode_metafile(bytes, 1 << 20));
    }
    EXPECT_FALSE(decode_metafile(emf(), 3));  // more pixels than allowed
}

std::string record(std::uint32_t type, std::initializer_list<std::uint32_t> params, const std::string& tail = {}) {
    std::string r;
    u32(r, type);
    u32(r, static_cast<std::uint32_t>(8 + 4 * params.size() + tail.size()));
    for (std::uint32_t v : params) u32(r, v);
    return r + tail;
}

// The corners of a rectangle as 16-bit points.
std::string square(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    std::string out;
    for (std::uint32_t v : {x0, y0, x1, y0, x1, y1, x0, y1}) u16(out, v);
    return out;
}

// Pictures drawn by records: a rectangle filled with its brush inside the pen's outline, an
// ellipse, a line, two polygons in one record, text in its colour; a polygon whose count lies about its points draws nothing.
TEST(Metafile, VectorRecordsWithTheirPenBrushAndText) {
    test::use_builtin_fonts();
    std::string font(92, '\0');  // LOGFONTW: 20 units tall letters
    const std::int32_t height = -20;
    std::memcpy(font.data(), &height, 4);
    std::string hh;
    u16(hh, 'H');
    u16(hh, 'H');
    const std::string records =
        record(39, {1, 0, 0x0000FF, 0}) + record(37, {1}) +           // a red brush
        record(38, {2, 0, 4, 0, 0xFF0000}) + record(37, {2}) +        // a blue pen 4 wide
        record(43, {10, 10, 50, 40}) +                                // the rectangle
        record(37, {0x80000005}) + record(42, {60, 5, 90, 25}) +      // an ellipse's outline, no brush
        record(27, {5, 70}) + record(54, {50, 70}) +                  // a line along y = 70
        record(39, {4, 0, 0x00FFFF, 0}) + record(37, {4}) +           // a yellow brush, the blue pen
        record(91, {0, 0, 0, 0, 2, 8, 4, 4}, square(5, 45, 35, 65) + square(15, 50, 25, 60)) +  // a square with a hole
        record(37, {0x80000008}) + record(24, {0x008000}) +           // no pen; green text
        record(82, {3}, font) + record(37, {3}) +
        record(84, {0, 0, 0, 0, 1, 0, 0, 55, 45, 2, 76, 0, 0, 0, 0, 0, 0}, hh);
    const std::optional<RgbaPixels> p = decode_metafile(emf_of(records), 1 << 20);
    ASSERT_TRUE(p);
    auto pixel = [&](double x, double y) { return at(*p, x / 100, y / 80); };
    EXPECT_EQ(pixel(30, 25), (Rgba{255, 0, 0, 255}));  // inside the rectangle
    EXPECT_EQ(pixel(10, 25), (Rgba{0, 0, 255, 255}));  // on its outline
    EXPECT_EQ(pixel(75, 5), (Rgba{0, 0, 255, 255}));   // the ellipse's top
    EXPECT_EQ(pixel(75, 15).a, 0);                     // nothing inside it
    EXPECT_EQ(pixel(30, 70), (Rgba{0, 0, 255, 255}));  // the line
    EXPECT_EQ(pixel(3, 3).a, 0);
    EXPECT_EQ(pixel(10, 55), (Rgba{255, 255, 0, 255}));  // the square
    EXPECT_EQ(pixel(20, 55).a, 0);                       // its hole, filled alternately
    EXPECT_EQ(pixel(15, 55), (Rgba{0, 0, 255, 255}));    // the hole's outline
    int green = 0;
    for (std::uint32_t y = 0; y < p->size.height; ++y)
        for (std::uint32_t x = 0; x < p->size.width; ++x) {
            const std::uint8_t* px = p->pixels.data() + (std::size_t{y} * p->size.width + x) * 4;
            if (px[1] > 100 && px[0] == 0 && px[3] > 200) {
                ++green;
                EXPECT_GE(x, 55u * p->size.width / 100) << x;  // right of the text's reference point
                EXPECT_GE(y, 45u * p->size.height / 80) << y;  // below it
            }
        }
    EXPECT_GT(green, 200);  // two capitals, 20 units tall, four pixels a unit

    const std::string lying = record(39, {1, 0, 0x0000FF, 0}) + record(37, {1}) + record(86, {0, 0, 99, 79, 0x7FFFFFFF, 0, 0});
    EXPECT_FALSE(decode_metafile(emf_of(lying), 1 << 20));
    // Twenty thousand rectangles over the whole picture stop at the work limit, with what they
    // drew by then.
    std::string many = record(39, {1, 0, 0x0000FF, 0}) + record(37, {1});
    for (int i = 0; i < 20000; ++i) many += record(43, {0, 0, 99, 79});
    const std::optional<RgbaPixels> stopped = decode_metafile(emf_of(many), 1 << 20);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(at(*stopped, 0.5, 0.5), (Rgba{255, 0, 0, 255}));
}

// Records a hostile file may hold: counts the record is too short for draw nothing, and points
// mapped past any integer still fill what they cover.
TEST(Metafile, HostileRecordsStayInBounds) {
    const std::string red = record(39, {1, 0, 0x0000FF, 0}) + record(37, {1}) + record(37, {0x80000008});
    const std::string far = record(17, {8}) + record(9, {1, 1}) + record(11, {0x7FFFFFFF, 0x7FFFFFFF});
    struct Case {
        const char* what;
        std::string records;
        std::optional<Rgba> centre;  // none: no picture
    } cases[] = {
        {"a polypolygon too short for its counts", red + record(91, {0, 0, 0, 0, 0x7FFFFFFF}), std::nullopt},
        {"a rectangle from the least to the greatest point",
         red + far + record(43, {0x80000000, 0x80000000, 0x7FFFFFFF, 0x7FFFFFFF}), Rgba{255, 0, 0, 255}},
        {"a polygon mapped far off the picture",
         red + far + record(3, {0, 0, 0, 0, 3, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFF00, 0x7FFFFFFF}),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<RgbaPixels> p = decode_metafile(emf_of(c.records), 1 << 20);
        ASSERT_EQ(p.has_value(), c.centre.has_value());
        if (p) {
            EXPECT_EQ(at(*p, 0.5, 0.5), *c.centre);
        }
    }
}

}  // namespace
}  // namespace ovisto::document
