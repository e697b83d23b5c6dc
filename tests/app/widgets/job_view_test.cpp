/*
 * Checks how a running job is shown and how it ends. The first tests compare progress texts and
 * captions directly. The Widgets tests play the job's side themselves: they hold the sending end
 * of a channel, pass the JobHandle to a widget, send a Done event when it suits them and look at
 * the next frames. No real work runs, so every state can be held for as long as a test needs it.
 */
#include "app/widgets/job_view.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::widgets::job_view {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(JobView, StepAndDownloadTexts) {
    const I18n en("en");
    EXPECT_EQ(progress_label(en, 0, 0), "Working…");
    EXPECT_EQ(progress_label(en, 5, 0), "Working…");
    EXPECT_EQ(progress_label(en, 1, 3), "1 of 3 (33%)");
    EXPECT_EQ(progress_label(en, 7, 5), "7 of 5 (100%)");
    // The percentage rounds down and is capped at 100. Here it must reach 99 although the step
    // count times 100 does not fit in 64 bits.
    EXPECT_EQ(progress_label(en, UINT64_MAX - 1, UINT64_MAX),
              "18446744073709551614 of 18446744073709551615 (99%)");
    // For a download the third value is a size in bytes, left out while it is 0, and the second is
    // not shown. Otherwise the two are step and total, and the name is ignored.
    EXPECT_EQ(progress_text(en, Progress{"eng", 10, 0, true}), "Downloading the eng model…");
    EXPECT_EQ(progress_text(en, Progress{"eng", 10, 1536, true}), "Downloading the eng model… (1.5 KB)");
    EXPECT_EQ(progress_text(en, Progress{"ignored", 2, 4, false}), "2 of 4 (50%)");
    EXPECT_EQ(progress_label(I18n("ru"), 1, 3), "1 из 3 (33%)");
}

TEST(JobView, CaptionOfEachState) {
    const I18n en("en");
    using detail::progress_caption;
    // The order of precedence, lowest first: the general text, the progress, the caller's label,
    // and cancelling above them all.
    EXPECT_EQ(progress_caption(en, std::nullopt, false, std::nullopt), "Working…");
    EXPECT_EQ(progress_caption(en, Progress{"", 1, 2, false}, false, std::nullopt), "1 of 2 (50%)");
    EXPECT_EQ(progress_caption(en, Progress{"", 1, 2, false}, false, "Translating page 1"),
              "Translating page 1");
    EXPECT_EQ(progress_caption(en, std::nullopt, false, "Label"), "Label");
    EXPECT_EQ(progress_caption(en, Progress{"", 1, 2, false}, true, "Label"), "Cancelling…");
}

class Widgets : public ::testing::Test {
protected:
    Widgets() : ctx(test::app_paths(dir), test::loopback_settings()) {}
    // Draws `body` in a window and returns the rectangle of the last item it drew.
    ImRect draw(const std::function<void()>& body) {
        ImRect last;
        // Callers click the centre of this rectangle, so a body has to end with the item they mean
        // to press.
        host.frame(body, [&] { last = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()); });
        return last;
    }
    // Declared before ctx, whose paths lie inside it, so the directory exists first and is removed
    // last.
    test::TempDir dir;
    AppCtx ctx;
    test::HostFrames host{"card", ImVec2(800, 600)};
};

TEST_F(Widgets, CancelSetsTheTokenAndDisablesTheButtonUntilTheJobEnds) {
    auto [tx, rx] = job_channel<int>();
    JobHandle<int> handle(std::move(rx), CancelToken());
    const ImRect button = draw([&] { progress(ctx.i18n, handle); });
    host.ui.click(button.GetCenter());
    // Two frames, one for the press and one for the release on which the button reacts.
    draw([&] { progress(ctx.i18n, handle); });
    draw([&] { progress(ctx.i18n, handle); });
    EXPECT_TRUE(handle.token.is_cancelled());
    // Disabled now: the item is not hoverable, and the caption says so.
    bool disabled = false;
    draw([&] {
        progress(ctx.i18n, handle);
        disabled = (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
    });
    EXPECT_TRUE(disabled);
    // Cancelling just sets the token; the handle counts as running until the job reports its end.
    // The event has to be sent and then polled before the next draw can show the button enabled
    // again.
    tx.send({typename JobEvent<int>::Done{std::unexpected(JobError::cancelled())}});
    handle.poll();
    draw([&] {
        progress(ctx.i18n, handle);
        disabled = (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
    });
    EXPECT_FALSE(disabled);
}

TEST_F(Widgets, RetryIsOfferedForFailuresButNotForCancellation) {
    bool drawn_any = true;
    draw([&] {
        // An unchanged cursor height shows that nothing was laid out, not merely that the button
        // went unclicked.
        const ImVec2 before = ImGui::GetCursorScreenPos();
        EXPECT_FALSE(retry_button(ctx, JobError::cancelled()));
        drawn_any = ImGui::GetCursorScreenPos().y != before.y;
    });
    EXPECT_FALSE(drawn_any);
    const JobError failed = JobError::failed("disk on fire");
    const ImRect button = draw([&] { retry_button(ctx, failed); });
    host.ui.click(button.GetCenter());
    bool clicked = false;
    // Once clicked is true the button is no longer drawn, so the result of the release frame is
    // kept.
    for (int i = 0; i < 2; ++i) draw([&] { clicked = clicked || retry_button(ctx, failed); });
    EXPECT_TRUE(clicked);
    EXPECT_EQ(ctx.error_text(failed), "Something went wrong: disk on fire");
    EXPECT_EQ(ctx.error_text(JobError::cancelled()), "The task was cancelled.");
}

TEST_F(Widgets, OutputsPanelStartsOverAfterTheJob) {
    auto [tx, rx] = job_channel<Paths>();
    JobHandle<Paths> handle(std::move(rx), CancelToken());
    OutputsAction action = OutputsAction::None;
    ImRect last = draw([&] { action = outputs_panel(ctx, handle); });
    EXPECT_EQ(action, OutputsAction::None);
    tx.send({typename JobEvent<Paths>::Done{Paths{}}});
    // The panel polls the handle itself: the test does not call poll, yet completed is true after
    // this frame.
    last = draw([&] { action = outputs_panel(ctx, handle); });  // "Done!" with no rows, then Start over
    EXPECT_TRUE(handle.completed);
    host.ui.click(last.GetCenter());
    bool started_over = false;
    for (int i = 0; i < 2; ++i) {
        draw([&] { started_over = started_over || outputs_panel(ctx, handle) == OutputsAction::StartOver; });
    }
    EXPECT_TRUE(started_over);
}

TEST_F(Widgets, InlineStatusShowsTheErrorOnlyOnceFailed) {
    auto [tx, rx] = job_channel<int>();
    JobHandle<int> handle(std::move(rx), CancelToken());
    tx.send({typename JobEvent<int>::Done{
        std::unexpected(JobError{JobError::Kind::Offline, "timeout", {}, false, {}})}});
    handle.poll();
    ASSERT_TRUE(handle.completed);
    float height = 0;
    draw([&] {
        inline_status(ctx, handle);
        height = ImGui::GetItemRectSize().y;
    });
    EXPECT_GT(height, 0.0f);
    // The text follows the kind of error: an Offline error shows the network message instead of
    // its own "timeout", whereas a plain failure quotes its detail.
    EXPECT_EQ(ctx.error_text(handle.result->error()),
              "No internet connection. Check your network and try again.");
}

}  // namespace
}  // namespace ovisto::desktop::widgets::job_view
