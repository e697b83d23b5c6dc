// Two-colour pictures as two coverage masks: the split gives the pixels back when the masks are
// drawn in their colours, one over the other, and refuses pictures of more colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "app/ui/headless.hpp"
#include "app/ui/image.hpp"

namespace fs = std::filesystem;
using namespace ovisto::desktop::ui;

namespace {

struct Rgba {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};

Rgba read_png(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Rgba out;
    int channels = 0;
    unsigned char* p = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()),
                                             &out.width, &out.height, &channels, 4);
    if (p == nullptr) return out;
    out.pixels.assign(p, p + std::size_t(out.width) * std::size_t(out.height) * 4);
    stbi_image_free(p);
    return out;
}

// A picture drawn in `shape` with a ring of `mark` inside, edges blended over `edge` pixels.
Rgba ring(std::array<std::uint8_t, 3> shape, std::array<std::uint8_t, 3> mark) {
    Rgba out;
    out.width = out.height = 32;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const double r = std::hypot(x - 15.5, y - 15.5);
            const double t = std::clamp(1.0 - std::abs(r - 9.0) / 3.0, 0.0, 1.0);  // the ring's cover
            const double a = std::clamp(17.0 - r, 0.0, 1.0);                        // a round shape's
            for (int c = 0; c < 3; ++c) out.pixels.push_back(std::uint8_t(std::lround(shape[c] + t * (mark[c] - shape[c]))));
            out.pixels.push_back(std::uint8_t(std::lround(a * 255)));
        }
    }
    return out;
}

// The largest difference, over every channel of every pixel, between the picture over `bg`
// and the two masks drawn over `bg` in turn, for pixels at least `opacity` opaque.
int largest_difference(const Rgba& in, const TwoTone& split, int bg, int opacity) {
    const auto channel = [](ImU32 colour, int c) { return double((colour >> (8 * c)) & 0xFF); };
    int worst = 0;
    for (std::size_t i = 0; i < split.shape.size(); ++i) {
        const double a = in.pixels[i * 4 + 3] / 255.0;
        if (in.pixels[i * 4 + 3] < opacity) continue;
        const double sa = split.shape[i] / 255.0, ma = split.mark[i] / 255.0;
        for (int c = 0; c < 3; ++c) {
            const double want = a * in.pixels[i * 4 + std::size_t(c)] + (1 - a) * bg;
            const double under = sa * channel(split.shape_color, c) + (1 - sa) * bg;
            const double got = ma * channel(split.mark_color, c) + (1 - ma) * under;
            worst = std::max(worst, int(std::lround(std::abs(want - got))));
        }
    }
    return worst;
}

}  // namespace

TEST(TwoTone, TwoColourPicturesComeBackWhenTheirMasksAreDrawn) {
    struct Case {
        const char* name;
        Rgba picture;
    };
    const Case cases[] = {
        {"the program's logo", read_png(fs::path(OVISTO_SOURCE_DIR) / "resources/icons/logo-64.png")},
        {"a white ring on blue", ring({37, 99, 235}, {255, 255, 255})},
        {"a dark ring on yellow", ring({250, 204, 21}, {17, 24, 39})},
        {"one colour", ring({200, 30, 30}, {200, 30, 30})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.picture.pixels.empty());
        const auto split = split_two_tone(c.picture.width, c.picture.height, c.picture.pixels);
        ASSERT_TRUE(split.has_value());
        EXPECT_EQ(split->shape.size(), std::size_t(c.picture.width) * std::size_t(c.picture.height));
        for (int bg : {0, 255, 128}) {
            // Opaque pixels within rounding; the edges' blends within a few levels.
            EXPECT_LE(largest_difference(c.picture, *split, bg, 255), 2) << "over " << bg;
            EXPECT_LE(largest_difference(c.picture, *split, bg, 0), 12) << "over " << bg;
        }
    }
}

TEST(TwoTone, PicturesOfMoreColoursOrNoneOpaqueAreNotSplit) {
    Rgba stripes;
    stripes.width = 3;
    stripes.height = 1;
    stripes.pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
    Rgba faint = ring({37, 99, 235}, {255, 255, 255});
    for (std::size_t i = 3; i < faint.pixels.size(); i += 4) faint.pixels[i] = std::min<std::uint8_t>(faint.pixels[i], 200);
    struct Case {
        const char* name;
        const Rgba& picture;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"red, green and blue", stripes, stripes.pixels.size()},
        {"nothing opaque", faint, faint.pixels.size()},
        {"a short buffer", stripes, stripes.pixels.size() - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(split_two_tone(c.picture.width, c.picture.height,
                                    std::span<const std::uint8_t>(c.picture.pixels.data(), c.bytes)));
    }
}

// A backend without coverage textures (an OpenGL older than 3.3) draws the colour texture;
// one with them makes the two masks and no colour texture.
TEST(TwoTone, PictureTakesCoverageTexturesWhereTheBackendHasThem) {
    std::ifstream in(fs::path(OVISTO_SOURCE_DIR) / "resources/icons/logo-64.png", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::span<const unsigned char> png(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());

    class Coverage final : public CountingTextures {
    public:
        ImTextureID create_coverage(int w, int h, const std::uint8_t* alpha) override {
            ++coverage;
            return create(w, h, alpha);
        }
        int coverage = 0;
    };
    CountingTextures plain;
    Coverage masks;
    {
        Textures textures(plain);
        const Picture p = Picture::from_image(textures, png);
        EXPECT_TRUE(p);
        EXPECT_EQ(plain.created, 1);
    }
    {
        Textures textures(masks);
        const Picture p = Picture::from_image(textures, png);
        EXPECT_TRUE(p);
        EXPECT_EQ(masks.coverage, 2);
        EXPECT_EQ(masks.created, 2);
    }
    EXPECT_EQ(plain.alive, 0);
    EXPECT_EQ(masks.alive, 0);
}
