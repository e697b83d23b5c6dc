// The canvas's arithmetic: resizing and moving frames, the slide's place in the canvas, the
// conversion to EMU and picking the item under a point.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/editor/slide/frame_edit.hpp"

namespace ovisto::desktop::slide_editor::frame_edit {
namespace {

using pres::Frame;
constexpr std::int64_t kInch = 914400;

TEST(HandleApply, ResizesWithinTheSmallestFrameAndKeepsTheOppositeEdge) {
    struct Case {
        const char* name;
        Handle handle;
        Frame start;
        std::int64_t dx, dy;
        bool keep;
        Frame want;
    };
    const Frame half{kInch, kInch, kInch / 2, kInch / 2};
    const Frame narrow{1000, 2000, 50000, 300000};  // narrower than the smallest frame
    const Case cases[] = {
        {"move keeps the size", Handle::move(), half, 500, -700, false, {kInch + 500, kInch - 700, kInch / 2, kInch / 2}},
        {"right edge pulled an inch left stops at the minimum", Handle::resize(1, 0), half, -kInch, 0, false,
         {kInch, kInch, kMinFrame, kInch / 2}},
        {"left edge pushed past the right stops at the minimum", Handle::resize(-1, 0), half, kInch, 0, false,
         {kInch + kInch / 2 - kMinFrame, kInch, kMinFrame, kInch / 2}},
        {"bottom right grows both ways", Handle::resize(1, 1), half, 1000, 2000, false,
         {kInch, kInch, kInch / 2 + 1000, kInch / 2 + 2000}},
        {"top middle keeps a narrow width", Handle::resize(0, -1), narrow, 12345, 280000, false,
         {1000, 2000 + 300000 - kMinFrame, 50000, kMinFrame}},
        {"bottom middle keeps a narrow width", Handle::resize(0, 1), narrow, 99999, 1000, false,
         {1000, 2000, 50000, 301000}},
        {"right middle on a narrow frame starts from the minimum", Handle::resize(1, 0), narrow, 10, 0, false,
         {1000, 2000, kMinFrame + 10, 300000}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.handle.apply(c.start, c.dx, c.dy, c.keep), c.want) << c.name;
}

TEST(HandleApply, CornerKeepsThePicturesRatioWithTheOppositeCornerFixed) {
    const Frame picture{2 * kInch, kInch, 4 * 300000, 3 * 300000};  // 4:3
    const std::int64_t right = picture.x + picture.cx, bottom = picture.y + picture.cy;
    // The top-left corner dragged up and left, more across than down.
    const Frame locked = Handle::resize(-1, -1).apply(picture, -400000, -100000, true);
    EXPECT_EQ(locked.x + locked.cx, right);
    EXPECT_EQ(locked.y + locked.cy, bottom);
    EXPECT_NEAR(double(locked.cx) / double(locked.cy), 4.0 / 3.0, 1e-5);
    // The wider box makes the height rule: the new height is the dragged one.
    EXPECT_EQ(locked.cy, picture.cy + 100000);
    EXPECT_EQ(locked.cx, std::llround(4.0 / 3.0 * double(locked.cy)));

    // Without the lock the ratio follows the pointer.
    const Frame free = Handle::resize(-1, -1).apply(picture, -400000, -100000, false);
    EXPECT_EQ(free, (Frame{picture.x - 400000, picture.y - 100000, picture.cx + 400000, picture.cy + 100000}));

    // A middle handle ignores the lock.
    const Frame side = Handle::resize(1, 0).apply(picture, 300000, 0, true);
    EXPECT_EQ(side.cy, picture.cy);
    EXPECT_EQ(side.cx, picture.cx + 300000);

    // Bottom right, taller than the ratio: the width rules.
    const Frame tall = Handle::resize(1, 1).apply(picture, 0, 600000, true);
    EXPECT_EQ(tall.x, picture.x);
    EXPECT_EQ(tall.y, picture.y);
    EXPECT_EQ(tall.cx, picture.cx);
    EXPECT_EQ(tall.cy, picture.cy);

    // A start frame without area is not locked.
    const Frame flat{0, 0, 0, 500000};
    EXPECT_EQ(Handle::resize(1, 1).apply(flat, 200000, 0, true), (Frame{0, 0, kMinFrame + 200000, 500000}));
}

TEST(SlideLayout, FitsTheSlideInsideTheMarginAndCentresIt) {
    struct Case {
        ImVec2 space;
        std::pair<std::int64_t, std::int64_t> size;
        ImVec2 want_min, want_size;
    };
    const Case cases[] = {
        // 16:9 in 1000 × 600: the box is 944 × 544, the width rules, 6.5 above and below.
        {{1000, 600}, {12192000, 6858000}, {28, 34.5f}, {944, 531}},
        // A deck without a usable size shows a 16:9 area.
        {{1000, 600}, {0, 0}, {28, 34.5f}, {944, 531}},
        {{1000, 600}, {-5, 6858000}, {28, 34.5f}, {944, 531}},
        // 4:3 in the same space: the height rules.
        {{1000, 600}, {9144000, 6858000}, {500 - 544 * 4.0f / 3 / 2, 28}, {544 * 4.0f / 3, 544}},
        // No room at all still gives a slide one point wide.
        {{40, 40}, {12192000, 6858000}, {20 - 0.5f, 20 - 0.28125f}, {1, 0.5625f}},
    };
    for (const Case& c : cases) {
        const SlideLayout l = layout_slide(ImVec2(0, 0), c.space, c.size);
        EXPECT_NEAR(l.min.x, c.want_min.x, 1e-3);
        EXPECT_NEAR(l.min.y, c.want_min.y, 1e-3);
        EXPECT_NEAR(l.width(), c.want_size.x, 1e-3);
        EXPECT_NEAR(l.height(), c.want_size.y, 1e-3);
    }
    const SlideLayout l = layout_slide(ImVec2(0, 0), ImVec2(1000, 600), {12192000, 6858000});
    EXPECT_DOUBLE_EQ(l.scale, 944.0 / 12192000.0);
    // A width of 0 or 1 EMU counts as 1, so the scale stays finite.
    EXPECT_DOUBLE_EQ(scale_for(500, 1), 500.0);
    EXPECT_DOUBLE_EQ(scale_for(500, 0), 500.0);
}

TEST(ToEmu, RoundsHalfAwayFromZeroAndSaturates) {
    const double s = 0.5;  // two EMU per point
    EXPECT_EQ(to_emu(ImVec2(10.25f, 20), ImVec2(10, 10), s), (std::pair<std::int64_t, std::int64_t>{1, 20}));
    EXPECT_EQ(to_emu(ImVec2(9.75f, 10), ImVec2(10, 10), s), (std::pair<std::int64_t, std::int64_t>{-1, 0}));
    const auto huge = to_emu(ImVec2(1e30f, -1e30f), ImVec2(0, 0), 1e-9);
    EXPECT_EQ(huge.first, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(huge.second, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(to_emu(ImVec2(std::nanf(""), 0), ImVec2(0, 0), 1).first, 0);
}

TEST(Pick, TakesTheTopmostFrameWithItsEdges) {
    using pres::edit::SlideItem;
    std::vector<SlideItem> items(4);
    items[0].frame = Frame{0, 0, 1000, 1000};  // a picture at the back
    items[1].frame = Frame{500, 500, 1000, 1000};
    items[2].frame.reset();  // a group without a frame is never picked
    items[3].frame = Frame{2000, 2000, 10, 10};
    struct Case {
        std::int64_t x, y;
        std::optional<std::size_t> want;
    };
    const Case cases[] = {
        {700, 700, 1},                   // inside both: the later one is on top
        {100, 100, 0},                   //
        {1000, 1000, 1},                 // on both edges
        {0, 0, 0},                       // the corner belongs to the frame
        {1500, 1500, 1},                 // far corner, inclusive
        {1501, 1500, std::nullopt},      // one past it
        {2010, 2005, 3},                 //
        {-1, 0, std::nullopt},           //
    };
    for (const Case& c : cases) EXPECT_EQ(pick(items, c.x, c.y), c.want) << c.x << "," << c.y;
    EXPECT_EQ(pick({}, 0, 0), std::nullopt);
}

TEST(Handles, SitOnCornersAndEdgeMiddlesWithTheirCursors) {
    const ImVec2 a{10, 20}, b{110, 60};
    EXPECT_EQ(kHandles.size(), 8u);
    const ImVec2 want[] = {{10, 20}, {60, 20}, {110, 20}, {110, 40}, {110, 60}, {60, 60}, {10, 60}, {10, 40}};
    const ImGuiMouseCursor cursors[] = {ImGuiMouseCursor_ResizeNWSE, ImGuiMouseCursor_ResizeNS,
                                        ImGuiMouseCursor_ResizeNESW, ImGuiMouseCursor_ResizeEW,
                                        ImGuiMouseCursor_ResizeNWSE, ImGuiMouseCursor_ResizeNS,
                                        ImGuiMouseCursor_ResizeNESW, ImGuiMouseCursor_ResizeEW};
    for (std::size_t n = 0; n < 8; ++n) {
        const ImVec2 p = handle_point(a, b, kHandles[n].first, kHandles[n].second);
        EXPECT_EQ(p.x, want[n].x) << n;
        EXPECT_EQ(p.y, want[n].y) << n;
        EXPECT_EQ(handle_cursor(n), cursors[n]) << n;
    }
}

}  // namespace
}  // namespace ovisto::desktop::slide_editor::frame_edit
