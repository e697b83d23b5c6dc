/*
 * Draws the account menu headless in a small host window and walks it through loading, signed out,
 * waiting for a browser sign-in and signed in. Each test puts the account into a state, asks the
 * menu for its width inside a frame, presses a widget by its id and then looks at what changed on
 * the context.
 */
#include "app/widgets/account_menu.hpp"

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "core/instance/secrets.hpp"

namespace ovisto::desktop::widgets {
namespace {

class AccountMenuTest : public test::AppTest {
protected:
    void SetUp() override {
        make_context();
        // The account is emplaced after the store is replaced, so both use the same in-memory
        // secrets.
        ctx->secrets = std::make_shared<MemoryStore>();
        ctx->account.emplace(ctx->secrets);
    }
    void draw() { account_menu(*ctx); }
    test::HostFrames host{"host", ImVec2(600, 200)};
};

TEST_F(AccountMenuTest, SignedOutWaitingAndCancelled) {
    // Still loading: nothing at all.
    ctx->account->load(*ctx->jobs);
    float loading = -1, out = -1;
    host.frame([&] { loading = account_menu_width(*ctx); });
    EXPECT_EQ(loading, 0.0f);
    // Dropping the job by hand ends the loading without its result being polled, so no session
    // appears and the menu counts as signed out.
    ctx->account->loading.reset();
    host.frame([&] { out = account_menu_width(*ctx); });
    EXPECT_GT(out, 0.0f);

    // Signed out: the button opens the e-mail dialog.
    host.frames(2, [&] { draw(); });
    host.press([&] { draw(); }, host.id_in({"account_menu"}, "###sign_in"));
    EXPECT_TRUE(ctx->login_dialog.open);
    EXPECT_TRUE(ctx->login_dialog.focus_pending);

    // A browser sign-in waits: nothing animates (the wait lasts minutes), the row is as wide as
    // its width says, and cancelling it brings the button back without a message.
    ASSERT_TRUE(ctx->account->sign_in(*ctx->jobs, ctx->settings.account, ctx->i18n));
    host.frames(2, [&] { draw(); });
    // An hour ahead is past any deadline the press and earlier frames left, so one found later was
    // set by the waiting row itself.
    host.ui.host.repaint->clear_deadline_if_passed(ui::Repaint::Clock::now() + std::chrono::hours(1));
    float waiting = 0, drawn = 0;
    host.frame([&] {
        waiting = account_menu_width(*ctx);
        const float left = ImGui::GetCursorScreenPos().x;
        draw();
        drawn = ImGui::GetItemRectMax().x - left;
    });
    EXPECT_FALSE(host.ui.host.repaint->deadline().has_value());
    EXPECT_LE(drawn, waiting + 0.5f);
    host.press([&] { draw(); }, host.id_in({"account_menu"}, "cancel_login"));
    EXPECT_FALSE(ctx->account->login);
    // Several polls give the cancelled job time to report, which must not raise a toast.
    for (int i = 0; i < 5; ++i) {
        ctx->poll_background();
        host.frame([&] { draw(); });
    }
    EXPECT_TRUE(ctx->toasts.empty());
}

TEST_F(AccountMenuTest, SignedInShowsTheAvatar) {
    Session s;
    s.email = "a@b.c";
    s.user_id = 4;
    ctx->account->session = s;
    float width = 0;
    host.frame([&] { width = account_menu_width(*ctx); });
    EXPECT_EQ(width, kMenuAvatarSize);
    host.frames(2, [&] { draw(); });
    host.press([&] { draw(); }, host.id_in({"account_menu"}, "##avatar"));
    EXPECT_EQ(host.ui.context()->OpenPopupStack.Size, 1);
    EXPECT_FALSE(ctx->pending);
}

}  // namespace
}  // namespace ovisto::desktop::widgets
