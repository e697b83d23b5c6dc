/*
 * Drives the UI layer with no real window: a Headless object runs frames, and the bodies passed to
 * it draw widgets and copy rectangles, flags or vertices into locals that are checked once the
 * frames are over. Where a body runs for several frames, those locals either hold the last frame's
 * values or gather a flag over all of them. The texture and deadline tests need no frames and call
 * Textures, fit_within and Repaint directly.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app/ui/headless.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/textures.hpp"
#include "app/ui/widgets.hpp"

namespace ovisto::desktop::ui {
namespace {

TEST(Textures, FreedOnDropAndCappedToTheGpuLimit) {
    CountingTextures backend;
    backend.limit = 64;
    Textures textures(backend);
    {
        // Both sides exceed the limit of 64, so the upload must come back scaled down rather than
        // be refused.
        std::vector<std::uint8_t> pixels(200 * 100 * 4, 255);
        Texture big = textures.upload(200, 100, pixels);
        ASSERT_TRUE(big);
        EXPECT_LE(big.width(), 64);
        EXPECT_LE(big.height(), 64);
        EXPECT_EQ(backend.alive, 1);
        // Moving hands the one backend texture to the new owner: the source turns empty and the
        // count stays at 1, so only one of the two frees it at the end of the block.
        Texture moved = std::move(big);
        EXPECT_FALSE(big);
        EXPECT_EQ(backend.alive, 1);
        // A 10×10 image at four bytes a pixel needs 400 bytes and gets 10; the next call has a
        // zero width. Both give an empty texture.
        EXPECT_FALSE(textures.upload(10, 10, std::vector<std::uint8_t>(10)));  // short buffer
        EXPECT_FALSE(textures.upload(0, 10, pixels));
    }
    EXPECT_EQ(backend.alive, 0);
    // Box filtering keeps the average colour.
    std::vector<std::uint8_t> checker(4 * 4 * 4);
    for (std::size_t i = 0; i < 16; ++i) {
        // Row plus column decides the colour: i = 5 is row 1, column 1, an even sum, so black; i =
        // 6 is row 1, column 2, odd, so white.
        const std::uint8_t v = ((i / 4 + i % 4) % 2) ? 255 : 0;
        checker[i * 4] = checker[i * 4 + 1] = checker[i * 4 + 2] = v;
        checker[i * 4 + 3] = 255;
    }
    int w = 0, h = 0;
    const auto small = fit_within(4, 4, checker, 2, &w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    // Each 2×2 block holds two pixels of 255 and two of 0: 510 / 4 = 127.5, stored as 127.
    EXPECT_EQ(small[0], 127);
}

TEST(Layout, PanelsCarveTheWindowInOrder) {
    Headless ui(ImVec2(1000, 700));
    ImRect left, top, centre;
    ui.frame([&] {
        PanelLayout layout;
        // The order of the calls matters: the left panel comes first and takes the full height of
        // 700, so the top panel starts at x = 96 and the centre gets what both leave.
        layout.side("###l", Side::Left, 96, {}, [&] { left = ImGui::GetCurrentWindow()->Rect(); });
        layout.side("###t", Side::Top, 48, {}, [&] { top = ImGui::GetCurrentWindow()->Rect(); });
        layout.central("###c", {}, [&] { centre = ImGui::GetCurrentWindow()->Rect(); });
    });
    EXPECT_EQ(left.Min.x, 0);
    EXPECT_EQ(left.Max.x, 96);
    EXPECT_EQ(left.Max.y, 700);
    EXPECT_EQ(top.Min.x, 96);
    EXPECT_EQ(top.Max.y, 48);
    EXPECT_EQ(centre.Min.x, 96);
    EXPECT_EQ(centre.Min.y, 48);
    EXPECT_EQ(centre.Max.x, 1000);
}

TEST(Layout, RightToLeftPlacesTheFirstItemAtTheRightEdge) {
    Headless ui(ImVec2(800, 600));
    ImRect first, second;
    float right_edge = 0;
    const auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("rtl");
        // Read before the row places anything, because the available width is counted from the
        // cursor, which moves with each item.
        right_edge = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
        {
            RightToLeft row("row");
            row.next();
            ImGui::Button("First");
            first = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            row.next();
            ImGui::Button("Second, longer");
            second = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        }
        ImGui::End();
    };
    ui.frames(3, body);
    EXPECT_NEAR(first.Max.x, right_edge, 0.5f);
    EXPECT_NEAR(second.Max.x, first.Min.x - ImGui::GetStyle().ItemSpacing.x, 0.5f);
}

TEST(Layout, WrapRowBreaksWhenTheNextItemWouldNotFit) {
    Headless ui(ImVec2(800, 600));
    std::vector<ImRect> items;
    const auto body = [&] {
        // The body runs three times; without this the list would hold 12 rectangles instead of the
        // last frame's four.
        items.clear();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 400));
        ImGui::Begin("wrap");
        WrapRow row("row");
        for (int i = 0; i < 4; ++i) {
            row.next();
            ImGui::Button(("Item " + std::to_string(i)).c_str(), ImVec2(70, 0));
            items.emplace_back(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        }
        ImGui::End();
    };
    ui.frames(3, body);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1].Min.y, items[0].Min.y);  // two of 70 fit in 160
    // Three buttons need 210 before any spacing, more than the whole 200-wide window, so the third
    // starts a new line at the first one's x.
    EXPECT_GT(items[2].Min.y, items[0].Min.y);
    EXPECT_EQ(items[2].Min.x, items[0].Min.x);
}

TEST(Modal, EscapeClosesOnlyTheTopmost) {
    Headless ui;
    bool outer_gesture = false, inner_gesture = false, inner_open = true;
    const auto body = [&] {
        Modal outer("outer", "Outer", true);
        if (outer.visible()) {
            ImGui::TextUnformatted("outer body");
            // Built inside the outer modal's visible block, so it is stacked on top and its
            // destructor runs before the outer one's.
            Modal inner("inner", "Inner", inner_open);
            if (inner.visible()) ImGui::TextUnformatted("inner body");
            // The flag is kept with "or" because the body runs again after the frame that reports
            // the gesture, and a plain assignment could lose it.
            inner_gesture = inner_gesture || inner.closed_by_gesture();
            // The caller drops its own open flag; otherwise the inner modal would be asked for
            // again and the second Escape would not reach the outer one.
            if (inner.closed_by_gesture()) inner_open = false;
        }
        outer_gesture = outer_gesture || outer.closed_by_gesture();
    };
    ui.frames(3, body);
    ui.press_key(ImGuiKey_Escape);
    ui.frames(2, body);
    EXPECT_TRUE(inner_gesture);
    EXPECT_FALSE(outer_gesture);
    ui.press_key(ImGuiKey_Escape);
    ui.frames(2, body);
    EXPECT_TRUE(outer_gesture);
}

TEST(Input, AConsumedKeyIsNotSeenAgain) {
    Headless ui;
    bool first = false, second = true;
    ui.press_key(ImGuiKey_Enter);
    ui.frame([&] {
        // Consuming has to come first: the second call proves that the same press is hidden for
        // the rest of the frame.
        first = consume_key(ImGuiKey_Enter);
        second = key_pressed(ImGuiKey_Enter);
    });
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
}

TEST(Repaint, TimedRequestsKeepTheEarliestDeadline) {
    Repaint r;
    int wakes = 0;
    r.set_waker([&] { ++wakes; });
    r.request_after(std::chrono::milliseconds(500));
    const auto first = r.deadline();
    r.request_after(std::chrono::milliseconds(2000));
    EXPECT_EQ(r.deadline(), first);
    r.request_after(std::chrono::milliseconds(10));
    EXPECT_LT(*r.deadline(), *first);
    // The 500 ms request and the earlier 10 ms one each wake; the 2000 ms one leaves the deadline
    // alone and wakes nobody.
    EXPECT_EQ(wakes, 2);
    r.request();
    // Taking the immediate request also clears it, so the second call answers false.
    EXPECT_TRUE(r.take_immediate());
    EXPECT_FALSE(r.take_immediate());
}

// Waiting animations move in wait steps: each asks for one frame where the next step begins
// (never sooner, never later than a step), every animation on the screen for the same frame,
// and a frame drawn within a step draws the same picture. After the first seconds of a wait
// they hold still and ask for nothing, so a wait of minutes costs no frames at all; a new wait
// moves again.
TEST(Repaint, WaitingAnimationsStepThenHoldStill) {
    using Clock = Repaint::Clock;
    Headless ui;
    const std::function<void()> animations[] = {
        [] { spinner(); },
        [] { spinner(12.0f); },
        [] { spinner(7.0f, 2.0f); },
    };
    EXPECT_GE(kWaitStep, std::chrono::milliseconds(250)) << "more than four frames a second for a wait";
    auto step_now = [] {
        // Dividing one duration by another gives a whole step number: with a step of 250 ms, 1100
        // ms falls in step 4.
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()) / kWaitStep;
    };
    // Passing a time one hour ahead makes a pending deadline count as passed, so it is dropped
    // without waiting.
    auto no_deadline = [&] { ui.host.repaint->clear_deadline_if_passed(Clock::now() + std::chrono::hours(1)); };
    int n = 0;
    for (const auto& draw : animations) {
        const std::string window = "wait " + std::to_string(n++);
        // The vertices the animation itself adds to its window, in one frame.
        auto frame = [&](std::vector<ImVec2>* out) {
            ui.frame([&] {
                ImGui::Begin(window.c_str());
                const ImDrawList* list = ImGui::GetWindowDrawList();
                // Begin may already have added vertices for the window itself; only those from
                // this index on belong to the animation.
                const int from = list->VtxBuffer.Size;
                draw();
                if (out)
                    for (int i = from; i < list->VtxBuffer.Size; ++i) out->push_back(list->VtxBuffer[i].pos);
                ImGui::End();
            });
        };
        auto same = [](const std::vector<ImVec2>& a, const std::vector<ImVec2>& b) {
            // Two empty lists do not count as equal, or an animation that draws nothing would
            // pass.
            if (a.empty() || a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
            return true;
        };
        frame(nullptr);
        std::vector<ImVec2> first, second;
        std::int64_t before = 0, after = 0;
        do {
            first.clear();
            second.clear();
            // Cleared on every attempt: Repaint keeps the earliest deadline, so one left from a
            // try that crossed a step would hide the new one.
            no_deadline();
            before = step_now();
            frame(&first);
            frame(&second);
            after = step_now();
        } while (before != after);  // both frames inside one step
        const auto deadline = ui.host.repaint->deadline();
        ASSERT_TRUE(deadline) << "a new wait does not move";
        // The start of the following step: with steps of 250 ms and after = 4, that is 1250 ms.
        const auto next_step = std::chrono::milliseconds((after + 1) * kWaitStep.count());
        const auto due = std::chrono::duration_cast<std::chrono::microseconds>(deadline->time_since_epoch());
        EXPECT_GE(due, next_step);
        EXPECT_LE(due, next_step + std::chrono::milliseconds(5));
        EXPECT_FALSE(ui.host.repaint->take_immediate());
        EXPECT_TRUE(same(first, second)) << "the arc moved within one step";

        // The toolkit's clock past the lively seconds (a frame is 1/60 s here): still.
        for (int i = 0; i < int(kLivelySeconds * 60.0) + 2; ++i) frame(nullptr);
        // Deadlines asked for during the lively seconds may still be held; once they are dropped,
        // one found below can only come from the next two frames.
        no_deadline();
        first.clear();
        second.clear();
        frame(&first);
        frame(&second);
        EXPECT_FALSE(ui.host.repaint->deadline()) << "a long wait still asks for frames";
        EXPECT_TRUE(same(first, second));

        // A frame without it ends that wait; the next one moves again.
        ui.frame([&] {
            ImGui::Begin(window.c_str());
            ImGui::End();
        });
        no_deadline();
        frame(nullptr);
        EXPECT_TRUE(ui.host.repaint->deadline()) << "a new wait does not move";
    }
}

// A tip shows whole inside the window, wherever its control is: a long message wraps, and a
// control at the right edge has its tip moved left, not cut by the edge.
TEST(HoverText, TheTipStaysInsideTheWindow) {
    const std::string long_text =
        "The model could not be downloaded: the service did not answer in time. Check the connection and try again later.";
    const struct {
        float x;
        const char* text;
    } cases[] = {{10, "Cancel"}, {10, nullptr}, {700, "Cancel"}, {700, nullptr}, {760, nullptr}};
    for (const auto& c : cases) {
        // A null text stands for the long message.
        const std::string message = c.text ? c.text : long_text;
        SCOPED_TRACE(std::to_string(int(c.x)) + " " + message.substr(0, 12));
        Headless ui(ImVec2(800, 600));
        ImRect tip;
        // Sixty frames make about one second of toolkit time, with the pointer resting on the
        // button, so a tip that waits for a hover delay is up by the end.
        for (int i = 0; i < 60; ++i) {
            ui.move_mouse(ImVec2(c.x + 10, 110));
            ui.frame([&] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(800, 600));
                ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::SetCursorScreenPos(ImVec2(c.x, 100));
                ImGui::Button("x", ImVec2(30, 20));
                hover_text(message);
                ImGui::End();
            });
            // The tip is a window of its own, found by its tooltip flag; Active leaves out tooltip
            // windows not drawn in this frame.
            for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
                if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) tip = w->Rect();
        }
        // If no tip was found the rectangle is still all zeros, which would pass the two
        // horizontal checks, so its width is tested first.
        ASSERT_GT(tip.GetWidth(), 0.0f) << "no tip shown";
        EXPECT_GE(tip.Min.x, 0.0f);
        EXPECT_LE(tip.Max.x, 800.0f) << "the tip runs past the window's edge";
        // The button spans y from 100 to 120, so the tip has to start at its lower edge or below.
        EXPECT_GE(tip.Min.y, 120.0f) << "the tip covers its control";
    }
}

}  // namespace
}  // namespace ovisto::desktop::ui
