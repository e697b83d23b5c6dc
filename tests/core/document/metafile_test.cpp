// Windows metafiles as pixels: the bitmaps an EMF or a WMF draws, right way up, where the
// picture's box puts them; files that draw none, or lie about their sizes, give none.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/document/image_info.hpp"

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
    std::string out;
    u32(out, 1);
    u32(out, 88);
    for (std::uint32_t v : {0u, 0u, 99u, 79u, 0u, 0u, 2645u, 2116u, 0x464D4520u, 0x10000u}) u32(out, v);
    u32(out, static_cast<std::uint32_t>(88 + blit.size() + 20));
    u32(out, 3);
    u16(out, 1);
    u16(out, 0);
    for (std::uint32_t v : {0u, 0u, 0u, 1024u, 768u, 270u, 203u}) u32(out, v);
    out += blit;
    for (std::uint32_t v : {14u, 20u, 0u, 16u, 20u}) u32(out, v);
    return out;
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

}  // namespace
}  // namespace ovisto::document
