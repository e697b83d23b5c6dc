/*
 * Checks the account widgets and the profile page, from plain helpers for colours, bars, dates and
 * header text up to whole windows drawn headless. The deletion tests share a fixture that signs in
 * against a loopback server; each registers its DeleteAccount reply before it starts the job. A
 * started deletion runs in the background and its result is picked up by collect or show, so the
 * tests keep calling one of them until it is no longer busy. Buttons and windows hand back
 * actions, which the tests compare with what was pressed or answered.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/app_fixture.hpp"
#include "app/screens/profile/profile.hpp"
#include "app/widgets/account_deletion.hpp"
#include "app/widgets/avatar.hpp"
#include "app/widgets/login_dialog.hpp"
#include "app/widgets/usage_bar.hpp"

namespace ovisto::desktop {
namespace {

using namespace std::chrono_literals;

test::Reply json_reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

std::string error_body(std::string_view code, std::string_view message) {
    return nlohmann::json{{"code", code}, {"message", message}}.dump();
}

TEST(Avatar, ColourIndex) {
    struct Case {
        std::int64_t seed;
        std::size_t index;
    };
    // The index is the magnitude of the seed modulo 8, so -9 gives 9 mod 8 = 1. The smallest int64
    // has no positive counterpart in its own type, so plain negation would overflow; its magnitude
    // 2^63 is a multiple of 8 and gives 0, while the largest, 2^63 - 1, gives 7.
    const Case cases[] = {{3, 3}, {-3, 3}, {0, 0}, {8, 0}, {-9, 1},
                          {std::numeric_limits<std::int64_t>::min(), 0},
                          {std::numeric_limits<std::int64_t>::max(), 7}};
    for (const Case& c : cases) EXPECT_EQ(widgets::avatar::colour_index(c.seed), c.index) << c.seed;
    EXPECT_EQ(widgets::avatar::kPalette[widgets::avatar::colour_index(-3)], ui::hex(0xEA580C));
}

TEST(UsageBar, FillAndText) {
    // A share above zero is drawn at least 8 wide so that it can be seen: 200 * 0.001 is only 0.2.
    // A share of exactly zero stays empty, and on a bar 4 wide the minimum of 8 is cut to 4.
    EXPECT_FLOAT_EQ(widgets::usage_fill(200, 0.001f), 8.0f);
    EXPECT_FLOAT_EQ(widgets::usage_fill(200, 1.0f), 200.0f);
    EXPECT_FLOAT_EQ(widgets::usage_fill(200, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(widgets::usage_fill(200, 0.5f), 100.0f);
    EXPECT_FLOAT_EQ(widgets::usage_fill(4, 0.5f), 4.0f);  // never past the bar

    const I18n en("en");
    struct Case {
        UsageInfo usage;
        std::string text;
        float share;
        bool danger;
    };
    // The first number is what was used and the second the limit, where -1 means none. A limit of
    // 0 must not be divided by and gives share 0 without danger; a negative use is printed as it
    // is but fills nothing; 5 of 5 is a full bar and counts as danger.
    const Case cases[] = {
        {{3, -1, 0}, "3 \u00B7 unlimited", 0.0f, false},
        {{5, 5, 0}, "5 of 5", 1.0f, true},
        {{2, 0, 0}, "2 of 0", 0.0f, false},
        {{-2, 4, 0}, "-2 of 4", 0.0f, false},
        {{1, 4, 3}, "1 of 4", 0.25f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(widgets::usage_text(en, c.usage), c.text);
        const auto spec = screens::profile::usage_bar_spec(c.usage, 500, 40);
        EXPECT_FLOAT_EQ(spec.share, c.share) << c.text;
        EXPECT_EQ(spec.danger, c.danger) << c.text;
        EXPECT_FLOAT_EQ(spec.width, 436.0f);
    }
    // The first number is smaller than the second here, and the width still comes out positive, at
    // 12.
    EXPECT_FLOAT_EQ(screens::profile::usage_bar_spec({1, 4, 0}, 30, 40).width, 12.0f);  // narrow window
    EXPECT_EQ(screens::profile::usage_title(en, "slide"), "Presentations");
    EXPECT_EQ(screens::profile::usage_title(en, "business_plan"), "Business plans");
    // A kind without a title of its own is shown by its raw key.
    EXPECT_EQ(screens::profile::usage_title(en, "ocr_pages"), "ocr_pages");
}

TEST(FormatDate, Table) {
    struct Case {
        std::string in, out;
    };
    // The text is cut to ten bytes, split at the dashes and, if that gives exactly three parts,
    // joined in reverse order with dots. Parts are not checked to be numbers or padded, so
    // 2025-3-7 gives 7.3.2025. Two parts, four parts or other separators return the input
    // unchanged.
    const Case cases[] = {
        {"2025-03-07T10:30:00Z", "07.03.2025"},
        {"2025-3-7", "7.3.2025"},
        {"2025/03/07", "2025/03/07"},
        {"", ""},
        {"2025-03-0\u00E9xyz", "0\u00E9xyz.03.2025"},  // byte 10 inside a character: the whole text
        {"a-b", "a-b"},
        {"2025-03-07-01", "07.03.2025"},  // only the first ten bytes count
        {"1-2-3-4", "1-2-3-4"},
    };
    for (const Case& c : cases) EXPECT_EQ(widgets::format_date(c.in), c.out) << c.in;
}

TEST(ProfileHeader, FallsBackToTheSession) {
    Session s;
    s.email = "s@b.c";
    s.phone = "+998";
    s.role = "";
    Profile blank;
    // A name of spaces only counts as blank, so the e-mail takes its place in the header.
    blank.details.user.name = " ";
    auto h = screens::profile::header_text(s, &blank);
    EXPECT_EQ(h, (screens::profile::HeaderText{"s@b.c", "s@b.c", "+998", ""}));
    Profile full;
    full.details.user = {1, "Ada", "Lovelace", "p@b.c", "admin", "+1", "", "", ""};
    s.role = "user";
    // Name, e-mail and phone now come from the profile, but the role stays the session's: user,
    // although the profile's record holds admin.
    h = screens::profile::header_text(s, &full);
    EXPECT_EQ(h, (screens::profile::HeaderText{"Ada Lovelace", "p@b.c", "+1", "user"}));
    Session empty;
    // A null profile is allowed, and with an empty session too the fields are simply empty.
    h = screens::profile::header_text(empty, nullptr);
    EXPECT_EQ(h.email, "");
    EXPECT_EQ(h.phone, "");
}

TEST(LoginWindow, Countdown) {
    // Seconds are rounded up, so 59.2 s shows 60 and the last millisecond still shows 1; zero is
    // not shown while time remains.
    EXPECT_EQ(widgets::login_dialog::countdown_seconds(59200ms), 60);
    EXPECT_EQ(widgets::login_dialog::countdown_seconds(3000ms), 3);
    EXPECT_EQ(widgets::login_dialog::countdown_seconds(1ms), 1);
}

// The window drawn headless: the countdown asks for its own repaints, and the code field
// takes the focus right after a code is sent and refuses a seventh character.
TEST(LoginWindow, CodeStepFrames) {
    test::HostFrames host{"host", ImVec2(1240, 820)};
    const I18n en("en");
    login::LoginDialog dialog;
    auto now = login::LoginDialog::Clock::now();
    // The dialog reads its time through this function, so the test moves the clock by changing now
    // and does not have to sleep.
    dialog.monotonic = [&] { return now; };
    dialog.show();
    dialog.switch_to(login::LoginMode::Code);
    dialog.form.code_sent = true;
    dialog.code_sent_at = now;
    // Written straight into the form, past the input field, so there are eight characters for the
    // field to cut down to 123456.
    dialog.form.code = "12345678";
    std::optional<login::LoginAction> action;
    auto body = [&] { action = widgets::login_dialog::login_dialog(en, dialog, 2s, 600, ImTextureID{}); };
    host.frame(body);
    EXPECT_TRUE(dialog.focus_pending);  // a window's first frame cannot take the focus
    host.frame(body);
    EXPECT_FALSE(dialog.focus_pending);
    host.frame(body);
    EXPECT_NE(host.ui.context()->ActiveId, 0u);  // the code field took it
    EXPECT_EQ(dialog.form.code, "123456");
    EXPECT_TRUE(host.ui.host.repaint->deadline().has_value());
    // Time passing is no action: without a press the dialog must return nothing.
    now += 3s;
    host.frames(3, body);
    EXPECT_FALSE(action);
}

// --- deletion against a loopback account server

class DeletionTable : public test::AppTest {
protected:
    // The settings must hold the server's address before the context is made from them. The
    // session then goes into the store, the account's guard and the account itself, so that all
    // three agree before the first request.
    void SetUp() override {
        config::Settings s = test::loopback_settings();
        s.account.api_base_url = test::base_of(server);
        s.account.timeout_secs = 5;
        make_context(s);
        ctx->secrets = store;
        ctx->account.emplace(store);
        Session session;
        session.token = "acc";
        session.refresh_token = "ref";
        session.user_id = 5;
        session.email = "a@b.c";
        session.expires_at = std::uint64_t(4'000'000'000);
        ASSERT_TRUE(session.save(*store));
        ctx->account->guard->adopt_stored(session);
        ctx->account->session = session;
        // Refreshing is refused for every test here, so a 401 from the deletion cannot be cured
        // with a new token and has to surface as a request to sign in again.
        server.on("POST", "/ovisto.auth.v1.AuthService/Refresh",
                  json_reply(401, error_body("unauthenticated", "refresh token revoked")));
    }
    // Starts the deletion and collects until it ends. collect comes before the busy check because
    // the call that ends the job is also the one that returns its action; checking first would
    // lose it. The limit of 10 s outlasts the request timeout of 5 s, so a timed-out request still
    // ends as a result and not as a test failure.
    std::optional<widgets::account_deletion::DeletionAction> run(widgets::account_deletion::AccountDeletion& d) {
        d.start(*ctx);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            auto a = d.collect(*ctx);
            if (!d.busy()) return a;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "the deletion did not end";
        return std::nullopt;
    }

    // Shared with the context and the account, so the tests can read back what a deletion left in
    // it.
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    test::LoopbackServer server;
};

TEST_F(DeletionTable, Outcomes) {
    using D = DeletionOutcome;
    using A = widgets::account_deletion::DeletionAction;
    struct Case {
        test::Reply reply;
        std::string password;
        std::optional<A> action;
        std::optional<D> outcome;
        bool error;
        bool password_kept;
    };
    // The status alone does not decide the outcome: both 412 replies carry the same code, and only
    // reauthentication_required in the message separates ReauthRequired from Admin. The 429 has no
    // outcome of its own and sets the error text instead.
    const Case cases[] = {
        {json_reply(403, error_body("permission_denied", "no")), "pw", std::nullopt, D::WrongPassword, false, false},
        {json_reply(412, error_body("failed_precondition", "x reauthentication_required")), "pw", std::nullopt,
         D::ReauthRequired, false, true},
        {json_reply(412, error_body("failed_precondition", "admin")), "pw", std::nullopt, D::Admin, false, true},
        {json_reply(503, error_body("unavailable", "later")), "pw", std::nullopt, D::Unavailable, false, true},
        {json_reply(429, error_body("resource_exhausted", "slow down")), "pw", std::nullopt, std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        server.on("POST", "/ovisto.auth.v1.AuthService/DeleteAccount", c.reply);
        widgets::account_deletion::AccountDeletion d;
        d.confirm = true;
        d.password = c.password;
        EXPECT_EQ(run(d), c.action) << c.reply.body;
        EXPECT_EQ(d.outcome, c.outcome) << c.reply.body;
        EXPECT_EQ(d.error.has_value(), c.error) << c.reply.body;
        // Only a wrong password empties the field; after the other failures the typed one is kept
        // for another try.
        EXPECT_EQ(d.password.empty(), !c.password_kept) << c.reply.body;
    }
    EXPECT_EQ(widgets::account_deletion::outcome_key(D::Unavailable), "deletion.unavailable");
    // Nothing was deleted: the session and the cache stay.
    EXPECT_TRUE(Session::load(*store).value().has_value());

    // A network error shows its text.
    ctx->settings.account.api_base_url = "http://127.0.0.1:9";
    widgets::account_deletion::AccountDeletion offline;
    run(offline);
    ASSERT_TRUE(offline.error);
    EXPECT_EQ(*offline.error, ctx->i18n.t("job.offline"));
}

TEST_F(DeletionTable, RejectedSessionWipesNothing) {
    // The 401 is told apart from the 403 of a wrong password: it means the session, not the
    // password, was refused. No action comes back, so nothing asks for the local wipe and the
    // cached file stays.
    server.on("POST", "/ovisto.auth.v1.AuthService/DeleteAccount",
              json_reply(401, error_body("unauthenticated", "session revoked")));
    std::ofstream(paths.cache / "kept.txt") << "x";
    widgets::account_deletion::AccountDeletion d;
    d.confirm = true;
    EXPECT_EQ(run(d), std::nullopt);
    EXPECT_EQ(d.outcome, DeletionOutcome::SignInAgain);
    EXPECT_TRUE(std::filesystem::exists(paths.cache / "kept.txt"));
}

TEST_F(DeletionTable, SuccessWipesAndSaysDone) {
    server.on("POST", "/ovisto.auth.v1.AuthService/DeleteAccount", json_reply(200, "{}"));
    std::ofstream(paths.cache / "gone.txt") << "x";
    std::ofstream(paths.data / "translate_history.toml") << "x";
    // One recent file lies in the cache and one outside it; after the wipe only the one outside
    // may still be listed.
    ctx->ui.recent = {paths.cache / "papers/a.docx", paths.data / "b.docx"};
    widgets::account_deletion::AccountDeletion d;
    d.confirm = true;
    EXPECT_EQ(run(d), widgets::account_deletion::DeletionAction::Finish);
    // An empty password sends the empty object.
    EXPECT_EQ(server.requests("/ovisto.auth.v1.AuthService/DeleteAccount").at(0).body, "{}");

    // Finish only says that the server has deleted the account. The local wipe starts here as a
    // job of its own, and poll_background has to be called until wipe_job is cleared.
    ctx->finish_account_deletion();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (ctx->wipe_job && std::chrono::steady_clock::now() < until) {
        ctx->poll_background();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(ctx->wipe_job);
    EXPECT_FALSE(std::filesystem::exists(paths.cache / "gone.txt"));
    EXPECT_FALSE(std::filesystem::exists(paths.data / "translate_history.toml"));
    EXPECT_FALSE(ctx->account->session);
    EXPECT_FALSE(Session::load(*store).value().has_value());
    EXPECT_EQ(ctx->ui.recent, (std::vector<std::filesystem::path>{paths.data / "b.docx"}));
    bool done = false;
    for (const auto& toast : ctx->toasts.items()) done |= toast.text == ctx->i18n.t("deletion.done");
    EXPECT_TRUE(done);
}

TEST_F(DeletionTable, EscapeClosesOnlyWhileNothingRuns) {
    // The delay keeps the deletion busy well beyond the two frames drawn after Escape is pressed.
    test::Reply slow = json_reply(200, "{}");
    slow.delay = 1500ms;
    server.on("POST", "/ovisto.auth.v1.AuthService/DeleteAccount", slow);
    test::HostFrames host{"host", ImVec2(1240, 820)};
    widgets::account_deletion::AccountDeletion d;
    std::optional<widgets::account_deletion::DeletionAction> got;
    // show returns its action in a single frame, so it is kept in got; a plain assignment would
    // let the next frame's empty result erase it.
    auto body = [&] {
        if (auto a = d.show(*ctx)) got = a;
    };
    host.frames(3, body);
    d.confirm = true;
    d.start(*ctx);
    ASSERT_TRUE(d.busy());
    host.ui.press_key(ImGuiKey_Escape);
    host.frames(2, body);
    EXPECT_FALSE(got);  // busy: the gesture does nothing
    EXPECT_TRUE(host.run_until(body, [&] { return got.has_value(); }, 10s));
    EXPECT_EQ(got, widgets::account_deletion::DeletionAction::Finish);

    // A second deletion that was never started is drawn in place of the first, so here Escape does
    // close the window.
    widgets::account_deletion::AccountDeletion idle;
    got.reset();
    auto idle_body = [&] {
        if (auto a = idle.show(*ctx)) got = a;
    };
    host.frames(3, idle_body);
    host.ui.press_key(ImGuiKey_Escape);
    host.frames(2, idle_body);
    EXPECT_EQ(got, widgets::account_deletion::DeletionAction::Close);
}

// A wrong password's message comes under the buttons: the delete button stays under the
// pointer that pressed it.
TEST_F(DeletionTable, TheMessageOfAFailureDoesNotMoveTheButtons) {
    server.on("POST", "/ovisto.auth.v1.AuthService/DeleteAccount",
              json_reply(403, error_body("permission_denied", "wrong password")));
    test::HostFrames host{"host", ImVec2(1240, 820)};
    widgets::account_deletion::AccountDeletion d;
    auto body = [&] { (void)d.show(*ctx); };
    d.confirm = true;
    d.password = "not it";
    host.frames(3, body);
    // A copy of the button's recorded place, so the frames drawn later cannot change what it is
    // compared with.
    const auto before = host.ui.host.places.at("deletion_delete");
    d.start(*ctx);
    // Waiting for an outcome or an error as well as for the end of the job makes sure there is a
    // message to draw; the frames after it let the layout settle before the second look.
    ASSERT_TRUE(host.run_until(body, [&] { return !d.busy() && (d.outcome || d.error); }, 10s));
    host.frames(3, body);
    EXPECT_EQ(host.ui.host.places.at("deletion_delete"), before);
}

// The profile page in each state, drawn headless with the real catalogue.
TEST(ProfileView, StatesDrawAndActionsComeBack) {
    test::HostFrames host{"host", ImVec2(1000, 800)};
    const I18n en("en");
    Session s;
    s.email = "a@b.c";
    s.user_id = 9;
    Profile p;
    p.usage.usage["slide"] = {5, 5, 0};
    p.usage.usage["referat"] = {3, -1, 0};
    // Nothing used and a limit of zero, under a made-up kind: the row must still draw.
    p.usage.usage["zzz"] = {0, 0, 0};
    const JobError error = JobError::failed("boom");
    const std::string error_text = "failed: boom";
    const screens::profile::ProfileView views[] = {
        {},                                          // signed out
        {nullptr, nullptr, {}, nullptr, false, true},  // waiting for the browser
        {&s, nullptr, {}, nullptr, true, false},     // loading
        {&s, nullptr, {}, &error, false, false},     // error, no profile
        {&s, &p, {}, nullptr, false, false},         // usage
    };
    for (const auto& v : views) {
        std::optional<screens::profile::ProfileAction> action;
        // The error text is passed beside the view, as a pointer that is null when the view has no
        // error. Drawing without any input must not produce an action.
        host.frames(2, [&] { action = screens::profile::profile_view(en, v, v.error ? &error_text : nullptr); });
        EXPECT_FALSE(action);
    }
}

TEST(ProfileView, ButtonsGiveTheirActions) {
    test::HostFrames host{"host", ImVec2(1000, 800)};
    const I18n en("en");
    Session s;
    s.email = "a@b.c";
    const JobError error = JobError::failed("boom");
    const std::string text = "failed: boom";
    struct Case {
        screens::profile::ProfileView view;
        const char* id;
        screens::profile::ProfileAction want;
    };
    using A = screens::profile::ProfileAction;
    // Signing out is possible while the profile still loads, and deletion is offered without a
    // loaded profile. Of the two signed-out views only the last flag differs, and it swaps the
    // sign-in button for the one that cancels.
    const Case cases[] = {
        {{&s, nullptr, {}, &error, false, false}, "###profile_retry", A::Retry},
        {{&s, nullptr, {}, nullptr, true, false}, "###profile_sign_out", A::SignOut},
        {{&s, nullptr, {}, nullptr, false, false}, "###profile_delete", A::OpenDeletion},
        {{nullptr, nullptr, {}, nullptr, false, false}, "###profile_sign_in", A::SignIn},
        {{nullptr, nullptr, {}, nullptr, false, true}, "###profile_cancel_login", A::CancelLogin},
    };
    for (const Case& c : cases) {
        std::optional<A> got;
        auto body = [&] {
            if (auto a = screens::profile::profile_view(en, c.view, &text)) got = a;
        };
        host.frames(2, body);
        // ImGui takes the id from the part starting at ###, so the button is found whatever its
        // visible label says.
        host.press(body, host.id_in({}, c.id));
        EXPECT_EQ(got, c.want) << c.id;
    }
}

}  // namespace
}  // namespace ovisto::desktop
