/*
 * Tests signing in at three levels: the dialog's state alone, the dialog against a loopback
 * server, and the dialog inside the whole context. An attempt starts with submit(), which
 * validates the form and hands a job to the runner, and ends in a later poll(), which returns a
 * session when one came. In the context tests apply_login() and poll_background() take those two
 * parts, and the session must then reach the account centre. A session ends up in both the
 * account's guard and the secret store, so the tests for abandoned attempts look at more than the
 * dialog.
 */
#include "app/centres/login.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "app/app_fixture.hpp"
#include "app/centres/account.hpp"
#include "core/instance/secrets.hpp"

namespace ovisto::desktop::login {
namespace {

using namespace std::chrono_literals;
using K = AuthFailure::Kind;

test::Reply json_reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

// The user id is a string in the reply but a number in the session, so "7" has to arrive as 7.
const std::string kExchange =
    R"({"data":{"token":"acc-9","refreshToken":"ref-9","userId":"7","name":"Ada","email":"ada@example.org"}})";

TEST(LoginDialogState, SwitchCarriesTheEmailOnlyAcrossSignup) {
    LoginDialog d;
    d.form.email = "a@b.c";
    d.switch_to(LoginMode::Signup);
    EXPECT_EQ(d.form.signup.email, "a@b.c");  // copied into an empty one
    d.form.signup.email = "";
    d.switch_to(LoginMode::Password);
    EXPECT_EQ(d.form.email, "");  // replaced, even by an empty one
    d.form.email = "x@y.z";
    d.form.signup.email = "kept@b.c";
    d.switch_to(LoginMode::Signup);
    EXPECT_EQ(d.form.signup.email, "kept@b.c");
    d.switch_to(LoginMode::Code);
    EXPECT_EQ(d.form.email, "kept@b.c");

    // The current mode again restarts the code step.
    d.form.code_sent = true;
    d.code_sent_at = LoginDialog::Clock::now();
    d.failure = AuthFailure::of(K::WrongCredentials);
    d.focus_pending = false;
    // Switching to the mode already shown is not a no-op: it takes the user back to entering an
    // address, with the old failure gone and the focus to be set again.
    d.switch_to(LoginMode::Code);
    EXPECT_FALSE(d.form.code_sent);
    EXPECT_FALSE(d.code_sent_at);
    EXPECT_FALSE(d.failure);
    EXPECT_TRUE(d.focus_pending);
}

TEST(LoginDialogState, CloseEmptiesSecretsAndKeepsTheRest) {
    LoginDialog d;
    d.show();
    // Filled by position, so the values depend on the order in which the form's members are
    // declared.
    d.form = {"a@b.c", "pw", "123", {"N", "S", "s@b.c", "p1", "p2"}, true, LoginMode::Code};
    d.show_password = true;
    d.failure = AuthFailure::of(K::Offline);
    d.close();
    EXPECT_FALSE(d.open);
    EXPECT_FALSE(d.failure);
    // Four fields count as secret: the password, the code, and both passwords of the sign-up form.
    // Addresses, names, the mode and the code step survive for the next show().
    EXPECT_EQ(d.form.password, "");
    EXPECT_EQ(d.form.code, "");
    EXPECT_EQ(d.form.signup.password, "");
    EXPECT_EQ(d.form.signup.confirm, "");
    EXPECT_EQ(d.form.email, "a@b.c");
    EXPECT_EQ(d.form.signup.name, "N");
    EXPECT_EQ(d.form.signup.email, "s@b.c");
    EXPECT_TRUE(d.form.code_sent);
    EXPECT_TRUE(d.show_password);
    d.show();
    EXPECT_TRUE(d.open);
    EXPECT_TRUE(d.focus_pending);
    EXPECT_EQ(d.form.mode, LoginMode::Code);
}

TEST(LoginDialogState, FailureKeys) {
    struct Case {
        K kind;
        LoginMode mode;
        std::string_view key;
    };
    const Case cases[] = {
        {K::WrongCredentials, LoginMode::Code, "login.wrong_code"},
        {K::WrongCredentials, LoginMode::Password, "login.wrong_credentials"},
        {K::WrongCredentials, LoginMode::Signup, "login.wrong_credentials"},
        {K::Offline, LoginMode::Password, "job.offline"},
        {K::EmailTaken, LoginMode::Signup, "login.email_taken"},
        {K::Failed, LoginMode::Password, "login.failed"},
        {K::MissingFields, LoginMode::Code, "login.missing_fields"},
    };
    // The server's own words must not reach the user, so the text "server said: pw" has no
    // influence on the key. The two checks below show the exceptions, where the text is itself a
    // known message key and is used as it stands.
    for (const Case& c : cases) EXPECT_EQ(failure_key({c.kind, "server said: pw"}, c.mode), c.key);
    // A service that did not answer in time is not a lost connection.
    EXPECT_EQ(failure_key({K::Offline, "net.no_answer"}, LoginMode::Password), "net.no_answer");
    // A keychain that could not keep the session is named.
    EXPECT_EQ(failure_key({K::Failed, "common.no_keyring"}, LoginMode::Code), "common.no_keyring");
}

TEST(LoginDialogState, ResendWait) {
    LoginDialog d;
    LoginDialog::Clock::time_point now = LoginDialog::Clock::now();
    // The lambda reads `now` by reference, so the test moves time by changing the variable instead
    // of sleeping.
    d.monotonic = [&] { return now; };
    EXPECT_FALSE(d.resend_wait(60s));
    d.code_sent_at = now;
    EXPECT_EQ(d.resend_wait(60s), std::chrono::milliseconds(60000));
    now += 59s;
    EXPECT_EQ(d.resend_wait(60s), std::chrono::milliseconds(1000));
    now += 1s;
    // Exactly 60 s after sending, the wait is over: no value comes back, rather than a wait of
    // zero.
    EXPECT_FALSE(d.resend_wait(60s));
    EXPECT_FALSE(d.resend_wait(0s));
    now -= 120s;  // a clock that went back counts as no time passed
    // `now` lies 60 s before the sending time here. Without the clamp the wait would be 120 s
    // instead of the full 60.
    EXPECT_EQ(d.resend_wait(60s), std::chrono::milliseconds(60000));
}

class LoginFlow : public test::AppTest {
protected:
    void SetUp() override {
        config::Settings s = test::loopback_settings();
        s.account.api_base_url = test::base_of(server);
        s.account.timeout_secs = 5;
        make_context(s);
        // The context and the account centre share the test's memory store, so a test can look at
        // what was really saved.
        ctx->secrets = store;
        ctx->account.emplace(store);
    }
    // Polls until the attempt ends; the session, if one came.
    std::optional<Session> finish() {
        // An empty result can mean a failure, a step that brings no session, or a timeout. Callers
        // tell them apart by the dialog's state.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (dialog.busy() && std::chrono::steady_clock::now() < until) {
            if (auto s = dialog.poll()) return s;
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }
    void submit() { dialog.submit(*ctx->jobs, ctx->settings.account, *ctx->account); }

    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    test::LoopbackServer server;
    LoginDialog dialog;
};

TEST_F(LoginFlow, ValidationFailuresSendNothing) {
    dialog.form.email = "not-an-email";
    dialog.form.password = "";
    submit();
    EXPECT_FALSE(dialog.busy());
    // The password is empty as well, but the malformed address is what gets reported.
    EXPECT_EQ(dialog.failure->kind, K::InvalidEmail);
    dialog.form.mode = LoginMode::Code;
    dialog.form.code_sent = true;
    dialog.form.email = "a@b.c";
    // A code of nothing but spaces counts as missing, so it is trimmed before the check.
    dialog.form.code = "   ";
    submit();
    EXPECT_EQ(dialog.failure->kind, K::MissingFields);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(LoginFlow, CodeStepThenSignIn) {
    server.on("POST", "/ovisto.auth.v1.AuthService/PasswordlessSend", json_reply(200, "{}"));
    server.on("POST", "/ovisto.auth.v1.AuthService/PasswordlessVerify", json_reply(200, kExchange));
    dialog.show();
    dialog.switch_to(LoginMode::Code);
    dialog.form.email = " ada@example.org ";
    submit();
    ASSERT_TRUE(dialog.busy());
    submit();  // ignored while the first runs
    // Sending the code ends the attempt without a session. Success shows in code_sent and in the
    // time from which the resend wait runs.
    EXPECT_FALSE(finish());
    EXPECT_TRUE(dialog.form.code_sent);
    EXPECT_TRUE(dialog.code_sent_at);
    EXPECT_TRUE(dialog.focus_pending);
    EXPECT_EQ(server.count("/ovisto.auth.v1.AuthService/PasswordlessSend"), 1u);

    dialog.form.code = " 424242 ";
    submit();
    std::optional<Session> session = finish();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, 7);
    EXPECT_FALSE(dialog.open);
    EXPECT_EQ(dialog.form.code, "");
    EXPECT_EQ(dialog.form.email, " ada@example.org ");  // kept for next time
    // The spaces typed around the address and the code are gone from the request, although the
    // form keeps the address as typed. The code travels under the name "token".
    EXPECT_EQ(nlohmann::json::parse(server.requests("/ovisto.auth.v1.AuthService/PasswordlessVerify").at(0).body),
              (nlohmann::json{{"email", "ada@example.org"}, {"token", "424242"}}));
    // Signed in now: the guard and the store hold it.
    EXPECT_EQ(ctx->account->guard->current().session->token, "acc-9");
    EXPECT_TRUE(Session::load(*store).value().has_value());
}

TEST_F(LoginFlow, ClosingMidAttemptStoresNothing) {
    test::Reply slow = json_reply(200, kExchange);
    // The reply is still 400 ms away when the dialog closes, and the 700 ms sleep below outlasts
    // it, so a session that slipped through would be visible by then.
    slow.delay = 400ms;
    server.on("POST", "/ovisto.auth.v1.AuthService/Login", slow);
    dialog.show();
    dialog.form.email = "a@b.c";
    dialog.form.password = "secret";
    submit();
    ASSERT_TRUE(dialog.busy());
    dialog.close();
    EXPECT_FALSE(dialog.busy());
    EXPECT_EQ(dialog.form.password, "");
    // Well after the server would have answered, nothing landed.
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(ctx->account->guard->current().session);
    EXPECT_FALSE(Session::load(*store).value().has_value());
}

TEST_F(LoginFlow, RefusalAndOfflineFailures) {
    config::AccountSettings broken = ctx->settings.account;
    // A loopback port where no server is expected, so the connection fails at once instead of
    // timing out.
    broken.api_base_url = "http://127.0.0.1:9";
    server.on("POST", "/ovisto.auth.v1.AuthService/Signup", json_reply(409, R"({"code":"already_exists"})"));
    dialog.switch_to(LoginMode::Signup);
    dialog.form.signup = {"N", "", "a@b.c", "pw", "pw"};
    submit();
    finish();
    ASSERT_TRUE(dialog.failure);
    EXPECT_EQ(dialog.failure->kind, K::EmailTaken);
    // Reaching the network again shows that the form still holds its passwords after the refusal;
    // emptied ones would have failed validation.
    dialog.submit(*ctx->jobs, broken, *ctx->account);
    finish();
    EXPECT_EQ(dialog.failure->kind, K::Offline);
}

TEST_F(LoginFlow, TheShellAdoptsTheSessionAndSaysSo) {
    server.on("POST", "/ovisto.auth.v1.AuthService/Login", json_reply(200, kExchange));
    ctx->login_dialog.show();
    ctx->login_dialog.form.email = "a@b.c";
    ctx->login_dialog.form.password = "pw";
    ctx->apply_login({LoginAction::Kind::Submit, {}});
    ASSERT_TRUE(ctx->login_dialog.busy());
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (ctx->login_dialog.busy() && std::chrono::steady_clock::now() < until) {
        ctx->poll_background();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(ctx->account->session);
    EXPECT_EQ(ctx->account->session->user_id, 7);
    EXPECT_FALSE(ctx->login_dialog.open);
    ASSERT_FALSE(ctx->toasts.empty());
    EXPECT_EQ(ctx->toasts.back().text, "Signed in");

    // One profile sync for the new sign-in, whichever of the centre and the dialog took the
    // session first: its first request (a renewal, the token having no expiry, or the
    // details) goes out once.
    auto first_requests = [&] {
        return server.count("/ovisto.auth.v1.AuthService/Refresh") +
               server.count("/ovisto.auth.v1.AuthService/GetDetails");
    };
    const auto settle = std::chrono::steady_clock::now() + 10s;
    // Waits for a first request to be seen and for the sync to end. Checking `syncing` alone could
    // stop before the sync had begun.
    while ((first_requests() == 0 || ctx->account->syncing) && std::chrono::steady_clock::now() < settle) {
        ctx->poll_background();
        std::this_thread::sleep_for(5ms);
    }
    // Another 60 rounds of 5 ms, about 300 ms, give a second sync time to show up before the count
    // is taken.
    for (int i = 0; i < 60; ++i) {
        ctx->poll_background();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(ctx->account->syncing);
    EXPECT_EQ(first_requests(), 1u) << "the profile was synced more than once";
}

TEST_F(LoginFlow, SignOutMidAttemptStoresNothingAndSaysNothing) {
    test::Reply slow = json_reply(200, kExchange);
    slow.delay = 300ms;
    server.on("POST", "/ovisto.auth.v1.AuthService/Login", slow);
    ctx->login_dialog.show();
    ctx->login_dialog.form.email = "a@b.c";
    ctx->login_dialog.form.password = "pw";
    ctx->apply_login({LoginAction::Kind::Submit, {}});
    // Comes while the reply is still 300 ms away. The attempt may end in any way that leaves no
    // session, and since the user asked for it, no failure is shown.
    ctx->sign_out();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (ctx->login_dialog.busy() && std::chrono::steady_clock::now() < until) {
        ctx->poll_background();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(ctx->login_dialog.failure);
    EXPECT_FALSE(ctx->account->session);
    EXPECT_FALSE(Session::load(*store).value().has_value());
}

}  // namespace
}  // namespace ovisto::desktop::login
