// Pictures decoded within a side: PNGs python's zlib wrote (colour, palette with transparency,
// 16-bit grey, interlaced) and JPEGs, GIFs, BMPs and WebPs ImageMagick wrote averaged down to
// the pixels asked for, the same pixels as the whole decode where no shrinking is needed, a cut
// stream refused, and pictures that declare many pixels in a few bytes decoded within the
// budget or refused before their pixels are held.
#include "core/base/image_decode.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::image {
namespace {

// Writes PNG files of 64 x 32 pixels: left half one colour, right half another.
constexpr const char* kScript = R"(import sys, struct, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
def png(path, colour_type, depth, row, extra=b''):
    raw = zlib.compress(b''.join(b'\0' + row for _ in range(32)))
    head = struct.pack('>IIBBBBB', 64, 32, depth, colour_type, 0, 0, 0)
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) + extra + chunk(b'IDAT', raw) + chunk(b'IEND', b''))
d = sys.argv[1]
png(d + '/rgb.png', 2, 8, b'\xff\x00\x00' * 32 + b'\x00\x00\xff' * 32)
png(d + '/palette.png', 3, 8, b'\x00' * 32 + b'\x01' * 32,
    chunk(b'PLTE', b'\x00\xff\x00\xff\xff\xff') + chunk(b'tRNS', b'\x80\x00'))
png(d + '/grey16.png', 0, 16, b'\xff\xff' * 32 + b'\x00\x00' * 32)
)";

struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

std::vector<Pixel> pixels_of(const Rgba& image) {
    std::vector<Pixel> out;
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        const auto at = [&](std::size_t k) { return int(static_cast<unsigned char>(image.pixels[i + k])); };
        out.push_back({at(0), at(1), at(2), at(3)});
    }
    return out;
}

TEST(ImageDecode, WithinASideAveragesRowsDown) {
    test::TempDir dir;
    test::write_bytes(dir / "make.py", kScript);
    ASSERT_EQ(test::run_tool({"/usr/bin/python3", (dir / "make.py").string(), dir.path().string()}, 60), 0);
    struct Case {
        const char* file;
        Pixel left, right;
        int channels;
    };
    const Case cases[] = {
        {"rgb.png", {255, 0, 0, 255}, {0, 0, 255, 255}, 3},
        {"palette.png", {0, 255, 0, 128}, {255, 255, 255, 0}, 4},
        {"grey16.png", {255, 255, 255, 255}, {0, 0, 0, 255}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = test::read_bytes(dir / c.file);
        // 64 x 32 within 2: two pixels, each the average of its half.
        Result<Rgba> small = decode_rgba_within(bytes, 2);
        ASSERT_TRUE(small) << small.error().display();
        EXPECT_EQ(small->width, 2u);
        EXPECT_EQ(small->height, 1u);
        EXPECT_EQ(small->channels, c.channels);
        EXPECT_EQ(pixels_of(*small), (std::vector<Pixel>{c.left, c.right}));
        // Within 16: 16 x 8, the halves still clean.
        Result<Rgba> mid = decode_rgba_within(bytes, 16);
        ASSERT_TRUE(mid);
        EXPECT_EQ(mid->width, 16u);
        EXPECT_EQ(mid->height, 8u);
        const std::vector<Pixel> mids = pixels_of(*mid);
        EXPECT_EQ(mids[0], c.left);
        EXPECT_EQ(mids[7], c.left);
        EXPECT_EQ(mids[8], c.right);
        EXPECT_EQ(mids.back(), c.right);
        // No smaller than it is: the whole decode's pixels.
        Result<Rgba> whole = decode_rgba(bytes);
        Result<Rgba> same = decode_rgba_within(bytes, 64);
        ASSERT_TRUE(whole);
        ASSERT_TRUE(same);
        EXPECT_EQ(same->width, 64u);
        EXPECT_EQ(same->pixels, whole->pixels);
        // A decode asked to stop ends refused, whichever path it takes.
        const std::atomic<bool> stop{true};
        Result<Rgba> stopped = decode_rgba_within(bytes, 2, &stop);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().display(), "conversion error: the decode was stopped");
        // A stream cut short is refused, not drawn half.
        Result<Rgba> cut = decode_rgba_within(bytes.substr(0, bytes.size() - 30), 2);
        EXPECT_FALSE(cut);
    }
}

bool near(const Pixel& a, const Pixel& b) {
    return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8 && a.a == b.a;
}

TEST(ImageDecode, JpegsWithinASideAtTheirOwnScale) {
    test::TempDir dir;
    const std::string d = dir.path().string();
    // 512 x 256, left half one colour, right half another.
    ASSERT_EQ(
        test::run_tool({"sh", "-c",
                        "cd '" + d +
                            "' && convert -size 256x256 xc:'#ff0000' xc:'#0000ff' +append -quality 100 "
                            "rgb.jpg && convert -size 256x256 xc:white xc:black +append -colorspace Gray "
                            "-quality 100 grey.jpg"},
                       60),
        0);
    struct Case {
        const char* file;
        Pixel left, right;
        int channels;
    };
    const Case cases[] = {
        {"rgb.jpg", {255, 0, 0, 255}, {0, 0, 255, 255}, 3},
        {"grey.jpg", {255, 255, 255, 255}, {0, 0, 0, 255}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = test::read_bytes(dir / c.file);
        ASSERT_FALSE(bytes.empty());
        for (const std::uint32_t side : {2u, 32u, 100u}) {
            SCOPED_TRACE(side);
            Result<Rgba> small = decode_rgba_within(bytes, side);
            ASSERT_TRUE(small) << small.error().display();
            EXPECT_EQ(small->width, side);
            EXPECT_EQ(small->height, side / 2);
            EXPECT_EQ(small->channels, c.channels);
            const std::vector<Pixel> px = pixels_of(*small);
            ASSERT_EQ(px.size(), std::size_t(side) * (side / 2));
            // The first and last pixels of the top row, away from the seam.
            EXPECT_TRUE(near(px.front(), c.left))
                << px.front().r << " " << px.front().g << " " << px.front().b;
            EXPECT_TRUE(near(px[side - 1], c.right))
                << px[side - 1].r << " " << px[side - 1].g << " " << px[side - 1].b;
        }
        // A cut stream fares as in the whole decode.
        const std::string cut = bytes.substr(0, bytes.size() / 2);
        EXPECT_EQ(decode_rgba_within(cut, 2).has_value(), decode_rgba(cut).has_value());
        EXPECT_FALSE(decode_rgba_within(bytes.substr(0, 100), 2));
    }
}

TEST(ImageDecode, OtherFormatsWithinASide) {
    test::TempDir dir;
    const std::string d = dir.path().string();
    // 64 x 32, left half one colour, right half another; the interlaced PNG from the export's
    // picture maker.
    const std::string halves = "convert -size 32x32 xc:'#e0e0e0' xc:'#202020' +append ";
    ASSERT_EQ(test::run_tool({"sh", "-c",
                              "cd '" + d + "' && " + halves + "halves.gif && " + halves + "bmp3:halves.bmp && " +
                                  halves + "-define webp:lossless=true halves.webp"},
                             60),
              0);
    const std::filesystem::path maker =
        std::filesystem::path(OVISTO_SOURCE_DIR) / "tests/core/document/pdf_export/pictures.py";
    ASSERT_EQ(test::run_tool({"/usr/bin/python3", maker.string(), d, "small"}, 60), 0);
    const Pixel light{0xe0, 0xe0, 0xe0, 255}, dark{0x20, 0x20, 0x20, 255};
    for (const char* file : {"halves.gif", "halves.bmp", "halves.webp", "grey_interlaced.png"}) {
        SCOPED_TRACE(file);
        const std::string bytes = test::read_bytes(dir / file);
        ASSERT_FALSE(bytes.empty());
        // Sides that an interlaced PNG takes from its first pass, its first three and five,
        // and all of it.
        for (const std::uint32_t side : {2u, 8u, 16u, 32u, 64u}) {
            SCOPED_TRACE(side);
            Result<Rgba> got = decode_rgba_within(bytes, side);
            ASSERT_TRUE(got) << got.error().display();
            EXPECT_EQ(got->width, side);
            EXPECT_EQ(got->height, side / 2);
            const std::vector<Pixel> px = pixels_of(*got);
            ASSERT_EQ(px.size(), std::size_t(side) * (side / 2));
            EXPECT_TRUE(near(px.front(), light)) << px.front().r;
            EXPECT_TRUE(near(px[side - 1], dark)) << px[side - 1].r;
            EXPECT_TRUE(near(px.back(), dark)) << px.back().r;
        }
        // Asked to stop, a decode made smaller ends refused.
        const std::atomic<bool> stop{true};
        if (decodes_within(bytes)) {
            Result<Rgba> stopped = decode_rgba_within(bytes, 2, &stop);
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error().display(), "conversion error: the decode was stopped");
        }
    }
    // Many pixels in a few bytes.
    ASSERT_EQ(test::run_tool({"/usr/bin/python3", maker.string(), d, "hostile"}, 300), 0);
    const std::string whole = fmt::format("more than the {} it may be decoded at whole", limits::kImageMaxPixels);
    struct Case {
        const char* file;
        std::uint32_t side;
        std::string want;  // the size decoded, or the refusal
    };
    const Case cases[] = {
        {"interlaced16k.png", 600, "600x600"},
        {"plain16k.png", 600, "600x600"},
        // However large it is drawn: no more than the budget.
        {"interlaced16k.png", 16384, "2048x2048"},
        {"plain16k.png", 16384, "2048x2048"},
        {"screen16k.gif", 600, "the image has 16384x16384 pixels, " + whole},
        {"header16k.bmp", 600, "the image has 16384x16384 pixels, " + whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} within {}", c.file, c.side));
        Result<Rgba> got = decode_rgba_within(test::read_bytes(dir / c.file), c.side);
        EXPECT_EQ(got ? fmt::format("{}x{}", got->width, got->height) : got.error().text, c.want);
    }
}

}  // namespace
}  // namespace ovisto::image
