// Windows metafiles as pixels: the bitmaps an EMF or a WMF draws, right way up, where the
// picture's box puts them, and an EMF's lines, shapes and text; files that draw nothing, or lie
// about their sizes, give none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "core/document/image_info.hpp"
#include "core/document/package/package.hpp"
#include "tests/support/corpora.hpp"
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

// A WMF record: its size in words, its function, its parameters.
std::string wmf_record(std::uint16_t function, const std::string& params) {
    std::string r;
    u32(r, static_cast<std::uint32_t>(3 + params.size() / 2));
    u16(r, function);
    return r + params;
}

// 16-bit parameters, as WMF records store them.
std::string words(std::initializer_list<std::int32_t> values) {
    std::string out;
    for (std::int32_t v : values) u16(out, static_cast<std::uint32_t>(v) & 0xFFFF);
    return out;
}

// A WMF with a placeable header of a `w`×`h` box drawing `body`'s records.
std::string wmf_of(std::string body, std::uint32_t w, std::uint32_t h) {
    body += wmf_record(0x0000, "");
    std::string out;
    u32(out, 0x9AC6CDD7);
    for (std::uint32_t v : {0u, 0u, 0u, w, h, 1440u}) u16(out, v);
    u32(out, 0);
    u16(out, 0);
    for (std::uint32_t v : {1u, 9u, 0x0300u}) u16(out, v);
    u32(out, static_cast<std::uint32_t>(9 + body.size() / 2));
    u16(out, 0);
    u32(out, 0);
    u16(out, 0);
    return out + body;
}

// A WMF with a placeable header: a 200×100 box, the bitmap over its right half.
std::string wmf() {
    std::string stretch;
    u32(stretch, 0x00CC0020);
    for (std::uint32_t v : {0u, 2u, 2u, 0u, 0u, 100u, 100u, 0u, 100u}) u16(stretch, v);
    return wmf_of(wmf_record(0x0F43, stretch + dib_header() + dib_bits()), 200, 100);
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

// The colour of the picture at each named point (fractions of its width and height).
struct Spot {
    const char* what;
    double x, y;
    Rgba want;
};
void expect_colours(const RgbaPixels& p, std::initializer_list<Spot> spots) {
    for (const Spot& s : spots) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(at(p, s.x, s.y), s.want);
    }
}

// A WMF drawn by its records as an EMF is: objects in the lowest free slot of its table, a
// brush filling a rectangle inside the pen's outline, a polygon, a box painted with the brush
// alone, text in its colour along its font's angle; a deleted slot is taken again.
TEST(Metafile, WindowsMetafileVectorsWithTheirObjects) {
    test::use_builtin_fonts();
    auto colour = [](std::uint32_t colorref) {
        std::string c;
        u32(c, colorref);
        return c;
    };
    const std::string null_pen = wmf_record(0x02FA, words({5, 0, 0}) + colour(0));
    const std::string red_brush = wmf_record(0x02FC, words({0}) + colour(0x0000FF) + words({0}));
    const std::string green_brush = wmf_record(0x02FC, words({0}) + colour(0x00FF00) + words({0}));
    // Slot 0 the pen, slot 1 red; red deleted, so green takes slot 1.
    std::string body = wmf_record(0x020B, words({0, 0})) + wmf_record(0x020C, words({100, 200})) + null_pen +
                       wmf_record(0x012D, words({0})) + red_brush + wmf_record(0x012D, words({1}));
    body += wmf_record(0x041B, words({100, 50, 0, 0}));  // left half red: bottom, right, top, left
    body += wmf_record(0x01F0, words({1})) + green_brush + wmf_record(0x012D, words({1}));
    body += wmf_record(0x0324, words({3, 100, 0, 200, 0, 200, 50}));  // a green triangle, top right
    std::string patblt;
    u32(patblt, 0x00F00021);
    body += wmf_record(0x061D, patblt + words({20, 20, 80, 180}));  // a green box, bottom right
    // "HHHH" in black, 20 units tall, turned a quarter anticlockwise about (110, 90).
    body += wmf_record(0x02FB, words({-20, 0, 900, 900, 700}) + std::string(8, '\0') + "Arial" + std::string(27, '\0'));
    body += wmf_record(0x012D, words({2})) + wmf_record(0x0209, colour(0));
    body += wmf_record(0x0521, words({4}) + "HHHH" + words({90, 110}));
    const std::optional<RgbaPixels> p = decode_metafile(wmf_of(body, 200, 100), 1 << 20);
    ASSERT_TRUE(p);
    EXPECT_NEAR(double(p->size.width) / p->size.height, 2.0, 0.05);
    constexpr Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, none{0, 0, 0, 0};
    expect_colours(*p, {
        {"the rectangle", 0.1, 0.5, red},
        {"the triangle", 0.97, 0.1, green},
        {"the painted box", 0.95, 0.9, green},
        {"nothing drawn", 0.75, 0.5, none},
    });
    // The turned text runs upwards from its start: its ink is far taller than wide.
    std::size_t x0 = p->size.width, x1 = 0, y0 = p->size.height, y1 = 0;
    for (std::size_t y = 0; y < p->size.height; ++y)
        for (std::size_t x = 0; x < p->size.width; ++x) {
            const std::uint8_t* px = p->pixels.data() + (y * p->size.width + x) * 4;
            if (px[3] < 128 || px[0] > 80 || px[1] > 80) continue;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    ASSERT_LT(x0, x1);
    const double scale = double(p->size.width) / 200;
    EXPECT_GT(y1 - y0, 2 * (x1 - x0));
    // The letters' tops (below the face's ascent) face the reference point's side.
    EXPECT_GT(double(x0) / scale, 109);
    EXPECT_LT(double(x1) / scale, 135);
    EXPECT_NEAR(double(y1) / scale, 90, 4);
}

// A symbol face's codes are its pictures: Webdings' "n" a disc, its "g" a square, in the
// text's colour; not the letters.
TEST(Metafile, SymbolFacesDrawTheirMarks) {
    test::use_builtin_fonts();
    std::string blue;
    u32(blue, 0xFF0000);
    std::string body = wmf_record(0x020B, words({0, 0})) + wmf_record(0x020C, words({100, 200}));
    body += wmf_record(0x02FB, words({-100, 0, 0, 0, 400}) + std::string(3, '\0') + std::string(1, '\2') +
                                   std::string(4, '\0') + "Webdings" + std::string(24, '\0'));
    body += wmf_record(0x012D, words({0})) + wmf_record(0x0209, blue) + wmf_record(0x012E, words({24}));
    body += wmf_record(0x0521, words({2}) + "ng" + words({90, 0}));  // on the baseline at (0, 90)
    const std::optional<RgbaPixels> p = decode_metafile(wmf_of(body, 200, 100), 1 << 20);
    ASSERT_TRUE(p);
    constexpr Rgba ink{0, 0, 255, 255}, none{0, 0, 0, 0};
    expect_colours(*p, {
        {"the disc's centre", 0.25, 0.55, ink},
        {"outside the disc, inside its square", 0.1, 0.3, none},
        {"the square's corner", 0.73, 0.3, ink},
        {"past the marks", 0.5, 0.05, none},
    });
}

// The kept fault deck's table, a WMF of lines, boxes, pattern brushes and turned text, is drawn
// with ink over much of its box.
TEST(Metafile, ARealWindowsMetafileOfVectorsIsDrawn) {
    std::ifstream in(test::shared_corpus("faults/pptx") / "poi-45541_Footer.pptx", std::ios::binary);
    const std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto pkg = package::Package::open(deck);
    ASSERT_TRUE(pkg) << pkg.error().display();
    auto bytes = pkg->read("ppt/media/image2.wmf");
    ASSERT_TRUE(bytes && *bytes);
    ASSERT_TRUE(is_metafile(**bytes));
    const std::optional<RgbaPixels> p = decode_metafile(**bytes, 1 << 22);
    ASSERT_TRUE(p);
    std::size_t drawn = 0, dark = 0;
    for (std::size_t i = 0; i + 3 < p->pixels.size(); i += 4) {
        if (p->pixels[i + 3] == 0) continue;
        ++drawn;
        dark += p->pixels[i] + p->pixels[i + 1] + p->pixels[i + 2] < 3 * 100;
    }
    const std::size_t all = p->pixels.size() / 4;
    EXPECT_GT(drawn, all / 4);
    EXPECT_GT(dark, all / 100);
}

}  // namespace
}  // namespace ovisto::document
