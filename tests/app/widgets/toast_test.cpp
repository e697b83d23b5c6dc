/*
 * Checks the colours and glyphs of notices, then their life and layout in headless frames. The
 * ToastFrames fixture gives the list a clock that reads the member now, so a test ages a notice by
 * assigning to it. The usual path is to push, move now and draw: show() drops what has expired and
 * records the rectangles that drawn() returns.
 */
#include "app/widgets/toast.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <imgui_internal.h>

#include "app/ui/headless.hpp"

namespace ovisto::desktop::widgets::toast {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ToastLook, KindsKeepTheirColoursAndGlyphs) {
    EXPECT_EQ(kind_colour(ToastKind::Info, false), ui::hex(0x2563EB));
    EXPECT_EQ(kind_colour(ToastKind::Info, true), ui::hex(0x609CFA)) << "information follows the dark accent";
    for (bool dark : {false, true}) {
        EXPECT_EQ(kind_colour(ToastKind::Success, dark), ui::hex(0x16A34A));
        EXPECT_EQ(kind_colour(ToastKind::Error, dark), ui::hex(0xDC2626)) << "errors keep their red";
    }
    EXPECT_EQ(kind_glyph(ToastKind::Info), 0xE2CEu);
    EXPECT_EQ(kind_glyph(ToastKind::Success), 0xE184u);
    EXPECT_EQ(kind_glyph(ToastKind::Error), 0xE4E2u);
    // Pins the underlying number, which reordering the enumerators would change.
    EXPECT_EQ(std::uint8_t(ToastKind::Error), 2);
}

// A list on a clock the test moves, drawn in headless frames of a 1000 × 700 window.
class ToastFrames : public ::testing::Test {
protected:
    ToastFrames() {
        // The clock reads the member at each call, so a later change of now takes effect without
        // setting the clock again.
        toasts.set_clock([this] { return now; });
    }
    void frames(int n = 1) {
        ui.frames(n, [&] { show(toasts); });
    }
    bool drawn() const {
        ImGuiWindow* w = ImGui::FindWindowByName("###ovisto_toasts");
        // ImGui keeps a window it has once created, so finding it proves nothing. It must also
        // have been active in the current frame.
        return w != nullptr && w->LastFrameActive == ImGui::GetFrameCount();
    }

    Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    Toasts toasts;
    ui::Headless ui{ImVec2(1000, 700)};
};

TEST_F(ToastFrames, ShownUntilSixSecondsHavePassed) {
    struct Case {
        // The limit itself is outside: 5999 ms is kept, 6 s is gone.
        Clock::duration age;
        bool kept;
    } cases[] = {{0s, true}, {5s, true}, {5900ms, true}, {5999ms, true}, {6s, false}, {60s, false}};
    for (const Case& c : cases) {
        toasts.clear();
        // The clock goes back before the push, because a notice is stamped with the time at which
        // it is pushed.
        now = start;
        toasts.push(ToastKind::Success, "Saved");
        now = start + c.age;
        frames(1);
        EXPECT_EQ(toasts.size(), c.kept ? 1u : 0u) << std::chrono::duration<double>(c.age).count();
        EXPECT_EQ(drawn(), c.kept);
    }
    // A clock that went back does not age a notice.
    toasts.clear();
    now = start + 10s;
    toasts.push(ToastKind::Info, "x");
    now = start;
    frames(1);
    EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(ToastFrames, RepaintWithinHalfASecondOnlyWhileShowing) {
    frames(2);
    EXPECT_FALSE(drawn());
    EXPECT_FALSE(ui.host.repaint->deadline()) << "nothing shown, no repaint asked for";
    toasts.push(ToastKind::Info, "Hello");
    frames(1);
    // Real time, not the test's now, because the deadline is compared with the steady clock. Taken
    // after the frame, it can only be later than the moment the repaint was asked for, so the
    // bound holds on a slow machine too.
    const auto after = Clock::now();
    ASSERT_TRUE(ui.host.repaint->deadline());
    EXPECT_LE(*ui.host.repaint->deadline(), after + 500ms);
}

TEST_F(ToastFrames, OlderAboveNewerAndClosingKeepsTheOther) {
    toasts.push(ToastKind::Info, "first");
    now = start + 2s;
    toasts.push(ToastKind::Error, "second");
    frames(3);  // the auto-sized area settles
    ASSERT_EQ(toasts.drawn().size(), 2u);
    const auto& older = toasts.drawn()[0];
    const auto& newer = toasts.drawn()[1];
    EXPECT_LT(older.max.y, newer.min.y) << "the newest notice is nearest the corner";
    EXPECT_NEAR(newer.max.y, 700.0f - kCornerOffset, 1.0f);
    EXPECT_NEAR(newer.max.x, 1000.0f - kCornerOffset, 1.0f);

    // Worked out as a value before the click, since older refers into drawn(), which the next
    // frames fill anew.
    const ImVec2 close((older.close_min.x + older.close_max.x) / 2, (older.close_min.y + older.close_max.y) / 2);
    ui.click(close);
    frames(3);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].text, "second");
    EXPECT_EQ(toasts[0].shown_at, start + 2s) << "the newer keeps its own expiry";
    // The second notice was pushed at 2 s, so at 7 s it is 5 s old, and at 8 s it reaches the
    // limit of 6 s.
    now = start + 7s;
    frames(1);
    EXPECT_EQ(toasts.size(), 1u) << "5 s old";
    now = start + 8s;
    frames(1);
    EXPECT_TRUE(toasts.empty());
}

TEST_F(ToastFrames, LongTextWrapsInsideTheMaximumWidth) {
    std::string text;
    // 200 characters with no line break, so only wrapping can keep them within the maximum width.
    for (int i = 0; i < 40; ++i) text += "word ";
    toasts.push(ToastKind::Info, "short");
    toasts.push(ToastKind::Info, text);
    frames(3);
    ASSERT_EQ(toasts.drawn().size(), 2u);
    const auto& one = toasts.drawn()[0];
    const auto& two = toasts.drawn()[1];
    EXPECT_LE(two.max.x - two.min.x, kMaxWidth + 0.5f);
    // The short notice gives the height of one line with its padding. Two font heights more can
    // only come from further lines of text.
    EXPECT_GT(two.max.y - two.min.y, one.max.y - one.min.y + 2.0f * ImGui::GetFontSize()) << "several lines";
    EXPECT_LE(two.close_max.x, two.max.x) << "the close button stays inside";
}

}  // namespace
}  // namespace ovisto::desktop::widgets::toast
