#include "app/viewer/renderer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <set>
#include <thread>

#include <stb/stb_image_write.h>

#include "core/base/limits.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/core/document/bounded_child.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/memory_bound.hpp"

namespace ovisto::desktop::viewer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A fake render thread: records what it draws, can hold the first request until released,
// and fails the pages it is told to fail.
struct Fake {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<RenderKey> drawn;
    bool hold = false;
    bool holding = false;
    std::set<std::size_t> failing;

    RenderFn fn() {
        return [this](const Request& r) -> std::optional<pdf::RgbaImage> {
            std::unique_lock lock(mutex);
            drawn.push_back(r.key);
            if (hold) {
                holding = true;
                cv.notify_all();
                cv.wait(lock, [&] { return !hold; });
            }
            if (failing.contains(r.key.page)) return std::nullopt;
            return pdf::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 255)};
        };
    }
    void wait_holding() {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 10s, [&] { return holding; });
    }
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        cv.notify_all();
    }
    std::vector<RenderKey> keys() {
        std::lock_guard lock(mutex);
        return drawn;
    }
};

struct Cache {
    Fake fake;
    ui::CountingTextures backend;
    ui::Textures uploads{backend};
    PageTextures textures{PageRenderer(fake.fn(), {})};

    // Receives until nothing is pending (at most 10 s).
    void settle() {
        const auto end = Clock::now() + 10s;
        while (!textures.renderer.pending.empty() && Clock::now() < end) {
            textures.receive(uploads);
            std::this_thread::sleep_for(1ms);
        }
    }
    std::size_t sent() { return fake.keys().size(); }
};

TEST(RenderKey, PercentRoundsHalfAwayAndSaturates) {
    EXPECT_EQ(key_percent(1.0f), 100u);
    EXPECT_EQ(key_percent(1.25f), 125u);
    EXPECT_EQ(key_percent(0.006f), 1u);
    EXPECT_EQ(key_percent(0.25f), 25u);
    EXPECT_EQ(key_percent(-1.0f), 0u);
    EXPECT_EQ(key_percent(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(key_percent(1e30f), 4294967295u);
    EXPECT_EQ(texture_name(Surface::Thumbnail, 0), "pdf-Thumbnail-0");
    EXPECT_EQ(texture_name(Surface::Page, 3), "pdf-Page-3");
}

TEST(RenderCap, LowersTheScaleOfHugePages) {
    struct Case {
        float w, h, scale;
        int side;
        std::uint64_t pixels;
    } cases[] = {
        {595, 842, 1.0f, 8192, limits::kPdfRenderMaxPixels},     // A4 at 100 %: untouched
        {595, 842, 10.0f, 8192, limits::kPdfRenderMaxPixels},    // zoom 5 on HiDPI: side capped
        {2384, 3370, 5.0f, 16384, limits::kPdfRenderMaxPixels},  // A0 at 500 %: area capped
        {595, 842, 4.0f, 2048, limits::kPdfRenderMaxPixels},     // a small GPU limit
        {100, 100, 1.0f, 8192, 2500},                            // a tiny pixel cap
    };
    for (const Case& c : cases) {
        const float s = capped_scale(c.w, c.h, c.scale, c.side, c.pixels);
        EXPECT_LE(s, c.scale);
        EXPECT_GT(s, 0.0f);
        EXPECT_LE(std::round(std::max(c.w, c.h) * s), float(c.side)) << c.w << " " << c.scale;
        EXPECT_LE(std::round(c.w * s) * std::round(c.h * s), double(c.pixels)) << c.w << " " << c.scale;
    }
    EXPECT_FLOAT_EQ(capped_scale(595, 842, 1.0f, 8192, limits::kPdfRenderMaxPixels), 1.0f);
    EXPECT_NEAR(capped_scale(595, 842, 10.0f, 8192, limits::kPdfRenderMaxPixels) * 842, 8192, 10);
}

TEST(PageTextures, RequestsVisiblePagesOnceAndEvictsBeyondTheMargin) {
    Cache c;
    // Pages 3..5 at 100 % on the page view.
    c.textures.request_visible(Surface::Page, 3, 6, 1.0f);
    EXPECT_EQ(c.textures.renderer.pending.size(), 3u);
    // The same range again while in flight sends nothing.
    c.textures.request_visible(Surface::Page, 3, 6, 1.0f);
    c.settle();
    EXPECT_EQ(c.sent(), 3u);
    EXPECT_TRUE(c.textures.renderer.pending.empty());
    for (std::size_t p : {3, 4, 5}) ASSERT_NE(c.textures.get(Surface::Page, p), nullptr) << p;
    EXPECT_EQ(c.textures.get(Surface::Thumbnail, 3), nullptr);
    EXPECT_EQ(c.backend.alive, 3);
    // Already there at this percent: nothing new.
    c.textures.request_visible(Surface::Page, 3, 6, 1.0f);
    EXPECT_TRUE(c.textures.renderer.pending.empty());

    // An empty range still evicts: keep [first − 2, end + 2) = [6, 12) drops 3, 4 and 5.
    c.textures.request_visible(Surface::Page, 8, 8, 1.0f);
    EXPECT_EQ(c.backend.alive, 0);
    EXPECT_EQ(c.sent(), 3u);

    // The lower bound stops at 0: first 1 keeps page 0 on the page view.
    c.textures.request_visible(Surface::Page, 0, 1, 1.0f);
    c.settle();
    c.textures.request_visible(Surface::Page, 1, 2, 1.0f);
    EXPECT_NE(c.textures.get(Surface::Page, 0), nullptr);
    // Thumbnails keep 12 pages on either side and are their own map.
    c.settle();
    c.textures.request_visible(Surface::Thumbnail, 0, 2, 0.25f);
    c.settle();
    c.textures.request_visible(Surface::Thumbnail, 13, 14, 0.25f);
    EXPECT_NE(c.textures.get(Surface::Thumbnail, 1), nullptr);
    EXPECT_EQ(c.textures.get(Surface::Thumbnail, 0), nullptr);
    EXPECT_NE(c.textures.get(Surface::Page, 1), nullptr);
}

TEST(PageTextures, AStalePercentIsAskedForOnceAndKeepsItsTextureMeanwhile) {
    Cache c;
    c.textures.request_visible(Surface::Page, 0, 1, 1.0f);
    c.settle();
    ASSERT_EQ(c.textures.textures[0].at(0).percent, 100u);
    c.fake.hold = true;
    c.textures.request_visible(Surface::Page, 0, 1, 1.25f);
    c.fake.wait_holding();
    c.textures.request_visible(Surface::Page, 0, 1, 1.25f);  // pending: not sent again
    EXPECT_EQ(c.sent(), 2u);
    EXPECT_NE(c.textures.get(Surface::Page, 0), nullptr);  // the old one stays on screen
    c.fake.release();
    c.settle();
    EXPECT_EQ(c.textures.textures[0].at(0).percent, 125u);
    EXPECT_EQ(c.backend.alive, 1);  // the replaced texture was freed
    // Rotation drops both surfaces' textures, not the pending marks.
    c.textures.clear();
    EXPECT_EQ(c.textures.get(Surface::Page, 0), nullptr);
    EXPECT_EQ(c.backend.alive, 0);
}

TEST(PageTextures, AFailedPageSaysSoAndIsNotAskedForAgainEachFrame) {
    Cache c;
    c.fake.failing = {0};
    c.textures.request_visible(Surface::Page, 0, 2, 1.0f);
    c.settle();
    EXPECT_EQ(c.textures.get(Surface::Page, 0), nullptr);
    EXPECT_TRUE(c.textures.failed_page(Surface::Page, 0));
    EXPECT_FALSE(c.textures.failed_page(Surface::Page, 1));
    EXPECT_FALSE(c.textures.failed_page(Surface::Thumbnail, 0));
    // Many frames later the page is still not asked for again (a page that keeps failing
    // must not keep a core busy) and still says it failed.
    {
        std::lock_guard lock(c.fake.mutex);
        c.fake.failing.clear();
    }
    for (int frame = 0; frame < 200; ++frame) {
        c.textures.request_visible(Surface::Page, 0, 2, 1.0f);
        c.textures.receive(c.uploads);
    }
    EXPECT_EQ(c.sent(), 2u);
    EXPECT_TRUE(c.textures.renderer.pending.empty());
    EXPECT_TRUE(c.textures.failed_page(Surface::Page, 0));
    // Another zoom is another render, asked for once.
    c.textures.request_visible(Surface::Page, 0, 1, 1.5f);
    c.settle();
    EXPECT_EQ(c.sent(), 3u);
    EXPECT_FALSE(c.textures.failed_page(Surface::Page, 0));
    EXPECT_NE(c.textures.get(Surface::Page, 0), nullptr);
}

TEST(PageTextures, AFailedPageScrolledOutOfRangeIsAskedForOnceWhenItComesBack) {
    Cache c;
    c.fake.failing = {0};
    c.textures.request_visible(Surface::Page, 0, 1, 1.0f);
    c.settle();
    ASSERT_TRUE(c.textures.failed_page(Surface::Page, 0));
    c.textures.request_visible(Surface::Page, 10, 11, 1.0f);  // keeps [8, 13): forgets page 0
    c.settle();
    EXPECT_FALSE(c.textures.failed_page(Surface::Page, 0));
    c.textures.request_visible(Surface::Page, 0, 1, 1.0f);
    c.settle();
    c.textures.request_visible(Surface::Page, 0, 1, 1.0f);
    EXPECT_EQ(c.sent(), 3u);
    EXPECT_TRUE(c.textures.failed_page(Surface::Page, 0));
}

TEST(PageRenderer, ABatchIsDrawnNewestFirstWithDuplicatesOnce) {
    Cache c;
    c.fake.hold = true;
    c.textures.request_visible(Surface::Page, 0, 1, 1.0f);  // held on the thread
    c.fake.wait_holding();
    // Queued while the thread is busy: one batch, page 2 asked twice.
    for (std::size_t p : {1, 2, 3}) c.textures.renderer.send(Request{{p, 100, Surface::Page}, 1.0f});
    c.textures.renderer.send(Request{{2, 100, Surface::Page}, 1.0f});
    c.textures.renderer.pending.insert({{1, 100, Surface::Page}, {2, 100, Surface::Page}, {3, 100, Surface::Page}});
    c.fake.release();
    c.settle();
    std::vector<std::size_t> order;
    for (const RenderKey& k : c.fake.keys()) order.push_back(k.page);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 2, 3, 1}));
    EXPECT_TRUE(c.textures.renderer.pending.empty());
}

TEST(PageRenderer, DroppingItNeverWaitsForTheThread) {
    auto fake = std::make_shared<Fake>();
    fake->hold = true;
    {
        PageRenderer renderer(fake->fn(), {});
        renderer.send(Request{{0, 100, Surface::Page}, 1.0f});
        fake->wait_holding();
        const auto before = Clock::now();
        { PageRenderer gone = std::move(renderer); }
        EXPECT_LT(Clock::now() - before, 1s);
    }
    EXPECT_GE(render_threads_alive(), 1u);
    fake->release();
    // The thread fails to deliver, ends, and exit's join finds nothing left to wait for.
    stop_render_threads();
    EXPECT_EQ(render_threads_alive(), 0u);
}

TEST(PageSource, AnImageIsOnePageAtThreeQuartersOfAPointPerPixel) {
    test::TempDir dir;
    const auto png = dir / "wide.png";
    std::vector<std::uint8_t> pixels(1200 * 900 * 4, 200);
    ASSERT_NE(stbi_write_png(png.c_str(), 1200, 900, 4, pixels.data(), 1200 * 4), 0);
    const AppCtx ctx(test::app_paths(dir), test::loopback_settings());
    RenderState state(ctx.kit(), PageSource{ImageSource{png}}, kRenderMaxSide);
    EXPECT_EQ(state.source.page_count(), 1u);
    // At scale 1 a 1200-pixel image is drawn 900 pixels wide (its width in points); every page
    // index gives the same picture.
    for (std::size_t page : {0, 7}) {
        auto image = render(state, Request{{page, 100, Surface::Page}, 1.0f});
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 900u);
        EXPECT_EQ(image->height, 675u);
        EXPECT_EQ(image->pixels.size(), 900u * 675u * 4u);
    }
    auto text = state.source.page_text(state.kit, 0);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "");
    // A file that is no image, and one whose header declares more pixels than the cap: no
    // image, and nothing decoded.
    std::ofstream(dir / "bad.png") << "not a picture";
    state.source.kind = ImageSource{dir / "bad.png"};
    EXPECT_FALSE(render(state, Request{{0, 100, Surface::Page}, 1.0f}));
    std::string header("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    for (std::uint32_t side : {100000u, 100000u})
        for (int shift : {24, 16, 8, 0}) header.push_back(char((side >> shift) & 0xff));
    header += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');
    std::ofstream(dir / "huge.png", std::ios::binary) << header;
    state.source.kind = ImageSource{dir / "huge.png"};
    EXPECT_FALSE(render(state, Request{{0, 100, Surface::Page}, 1.0f}));
}

// Pictures that declare 16384 x 16384 pixels in a few kilobytes, drawn in a child each: decoded
// at the size drawn (sharper as the zoom grows, never past the budget), with little more memory
// than a small picture takes; GIF and BMP, decoded whole, are not drawn at all.
TEST(PageSource, AHugePictureIsDecodedAtTheSizeItIsDrawn) {
    test::TempDir dir;
    const std::filesystem::path maker =
        std::filesystem::path(OVISTO_SOURCE_DIR) / "tests/core/document/pdf_export/pictures.py";
    ASSERT_EQ(test::run_tool({"/usr/bin/python3", maker.string(), dir.path().string(), "hostile"}, 300), 0);
    const AppCtx ctx(test::app_paths(dir), test::loopback_settings());
    const auto drawn = [&](const char* file, float scale) {
        return test::in_child(dir / "outcome.txt", [&] {
            RenderState state(ctx.kit(), PageSource{ImageSource{dir / file}}, kRenderMaxSide);
            auto image = render(state, Request{{0, key_percent(scale), Surface::Page}, scale});
            if (!image) return std::string("none");
            if (image->pixels.size() != std::size_t(image->width) * image->height * 4) return std::string("torn");
            return fmt::format("{}x{}", image->width, image->height);
        });
    };
    // A picture smaller than it is drawn keeps its own pixels.
    const test::ChildOutcome small = drawn("small.png", 2.0f);
    ASSERT_TRUE(small.ended);
    ASSERT_EQ(small.text, "64x32");
    struct Case {
        const char* file;
        float scale;  // pixels per point; the picture is 12288 points wide
        const char* want;
    };
    const Case cases[] = {
        {"plain16k.png", 0.05f, "614x614"},
        {"plain16k.png", 0.1f, "1229x1229"},
        {"plain16k.png", 1.0f, "2048x2048"},
        {"interlaced16k.png", 0.1f, "1229x1229"},
        {"interlaced16k.png", 1.0f, "2048x2048"},
        {"screen16k.gif", 0.05f, "none"},
        {"header16k.bmp", 0.05f, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} at {}", c.file, c.scale));
        const test::ChildOutcome got = drawn(c.file, c.scale);
        EXPECT_TRUE(got.ended);
        EXPECT_EQ(got.text, c.want);
        // 2048 x 2048 is 16 MB of RGBA, held twice while it is handed over; the whole picture
        // would be 1 GiB.
        EXPECT_LE(got.peak, small.peak + test::memory_bound(48L << 20))
            << (got.peak >> 20) << " MB against " << (small.peak >> 20) << " MB";
    }
}

// A renderer that is dropped (or the program quitting) stops the picture in hand: asked to
// stop, the decode gives nothing, and the same request draws once it is not.
TEST(PageSource, APictureBeingDecodedStopsWhenAskedTo) {
    test::TempDir dir;
    const std::filesystem::path maker =
        std::filesystem::path(OVISTO_SOURCE_DIR) / "tests/core/document/pdf_export/pictures.py";
    ASSERT_EQ(test::run_tool({"/usr/bin/python3", maker.string(), dir.path().string(), "hostile"}, 300), 0);
    const AppCtx ctx(test::app_paths(dir), test::loopback_settings());
    for (const char* file : {"plain16k.png", "interlaced16k.png", "small.png"}) {
        SCOPED_TRACE(file);
        RenderState state(ctx.kit(), PageSource{ImageSource{dir / file}}, kRenderMaxSide);
        std::atomic<bool> stop{true};
        state.stop = &stop;
        EXPECT_FALSE(render(state, Request{{0, 10, Surface::Page}, 0.1f}));
        stop = false;
        EXPECT_TRUE(render(state, Request{{0, 10, Surface::Page}, 0.1f}));
    }
}

}  // namespace
}  // namespace ovisto::desktop::viewer
