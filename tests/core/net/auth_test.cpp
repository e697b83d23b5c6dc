/*
 * Pins down e-mail sign-in, sign-up and account deletion, first as pure rules and then against a
 * loopback server. The table tests cover form checks, the mapping of service errors to user-facing
 * failures, and avatar initials, without a network. The fixture joins an in-memory store, a
 * session guard and a server. An attempt goes out under a lease on the guard's current generation,
 * and a successful exchange is committed to guard and store together. A failed sign-in comes back
 * as a value, while cancellation or a sign-out during the call comes back as an error and leaves
 * nothing stored.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/instance/secrets.hpp"
#include "core/net/auth.hpp"
#include "core/settings/config.hpp"
#include "support/http_server.hpp"

namespace ovisto {
namespace {

using K = AuthFailure::Kind;

// The content type says JSON whatever the body holds, so the HTML and "not json" cases further
// down test how a body is read under a JSON label.
test::Reply json_reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

// Built through the JSON library so that quotes in a message would be escaped properly.
std::string error_body(std::string_view code, std::string_view message) {
    return nlohmann::json{{"code", code}, {"message", message}}.dump();
}

// One successful exchange shared by login, code check and sign-up. The user id travels as the
// string "42" and has to arrive in the session as the number 42.
const std::string kExchange =
    R"({"data":{"token":"acc-1","refreshToken":"ref-1","userId":"42","name":"Ada","surname":"L","email":"ada@example.org"}})";

TEST(ValidEmail, Rule) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"a@b.c", true},       {"  a@b.c \t", true},  {"@b.c", false},     {"a@b", false},
        {"a@.b", false},       {"a@b.", false},       {"a@b.c.", false},   {"a@@b.c", false},
        {"a@b.c@d", false},    {"a b@c.d", false},    {"", false},         {"a@b..c", true},
        {"a.@b.c", true},      {"a@b\u00A0.c", false}, {"a\u3000@b.c", false}, {"   ", false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_email(c.text), c.valid) << c.text;
}

// When several fields are wrong at once, the user sees one failure, so the order of the checks is
// part of the behaviour.
TEST(Checks, OrderOfTheChecks) {
    struct Case {
        const char* email;
        const char* secret;
        std::optional<K> want;
    };
    const Case logins[] = {
        {"", "", K::MissingFields},
        {"x", "", K::InvalidEmail},        // the e-mail first
        {"a@b.c", "   ", K::MissingFields},  // spaces are no password
        {" a@b.c ", " p ", std::nullopt},
    };
    for (const Case& c : logins) {
        Check got = check_login(c.email, c.secret);
        // An empty check result means the input passed. Turning it into an optional kind lets one
        // comparison cover both outcomes.
        EXPECT_EQ(got ? std::optional(got->kind) : std::nullopt, c.want) << c.email << "|" << c.secret;
    }
    // A blank address counts as missing, not as malformed, the same split that the login cases
    // show.
    EXPECT_EQ(check_email(" ")->kind, K::MissingFields);
    EXPECT_EQ(check_email("a@b")->kind, K::InvalidEmail);
    EXPECT_FALSE(check_email("a@b.c"));

    struct SignupCase {
        SignupForm form;
        std::optional<K> want;
    };
    // Blank name, e-mail or password is reported first, then a malformed address, then differing
    // passwords. With e-mail " " and passwords "x" and "y" the answer is therefore MissingFields,
    // and with "bad" in place of " " it is InvalidEmail. Passwords are compared untrimmed, so "x"
    // and "x " differ.
    const SignupCase signups[] = {
        {{"Ada", "", "a@b.c", "pw", "pw"}, std::nullopt},          // surname optional
        {{"Ada", "", "a@b.c", "   ", "   "}, std::nullopt},        // spaces are a password here
        {{"Ada", "", "a@b.c", "x", "x "}, K::PasswordMismatch},
        {{" ", "", "bad", "x", "x"}, K::MissingFields},            // blank name before the e-mail
        {{"Ada", "", "a@b.c", "", ""}, K::MissingFields},
        {{"Ada", "", " ", "x", "y"}, K::MissingFields},
        {{"Ada", "", "bad", "x", "y"}, K::InvalidEmail},           // before the mismatch
    };
    for (const SignupCase& c : signups) {
        Check got = c.form.validate();
        EXPECT_EQ(got ? std::optional(got->kind) : std::nullopt, c.want) << c.form.name << "|" << c.form.email;
    }
}

// A password may begin or end with a space on purpose, so trimming it would change what the user
// chose. JSON objects compare by key, so the order of the fields does not matter here.
TEST(SignupForm, BodyTrimsNamesNotPasswords) {
    const SignupForm form{"  Ada ", "\tL ", " a@b.c ", " pw ", " pw "};
    EXPECT_EQ(form.body(), (nlohmann::json{{"name", "Ada"},
                                           {"surname", "L"},
                                           {"email", "a@b.c"},
                                           {"password", " pw "},
                                           {"confirmPassword", " pw "}}));
}

// InvalidArgument shares a kind with an empty form, and codes without a kind of their own, such as
// NotFound, fall back to Failed.
TEST(AuthFailure, FromErrors) {
    struct Case {
        CoreError error;
        K want;
    };
    const Case cases[] = {
        {CoreError::network("down"), K::Offline},
        {CoreError::unauthenticated("no"), K::WrongCredentials},
        {CoreError::refused(RpcCode::AlreadyExists, "x"), K::EmailTaken},
        {CoreError::refused(RpcCode::InvalidArgument, "x"), K::MissingFields},
        {CoreError::refused(RpcCode::NotFound, "x"), K::Failed},
        {CoreError::service("HTTP 503"), K::Failed},
    };
    for (const Case& c : cases) EXPECT_EQ(AuthFailure::from(c.error).kind, c.want) << c.error.display();
    // The general failure keeps the error's own wording, so the user still sees the HTTP status.
    EXPECT_EQ(AuthFailure::from(CoreError::service("HTTP 503")).text, CoreError::service("HTTP 503").display());
}

TEST(DeletionOutcome, Classify) {
    using D = DeletionOutcome;
    struct Case {
        Status reply;
        std::optional<D> want;  // none: passed on
    };
    // FailedPrecondition is split by its message: the lower-case marker may sit anywhere in the
    // text, as in "why: reauthentication_required!", but the match is case-sensitive, so the
    // upper-case form lands in Admin, as does an empty message.
    const Case cases[] = {
        {Status{}, D::Deleted},
        {Unexpected(CoreError::unauthenticated("gone")), D::SignInAgain},
        {Unexpected(CoreError::refused(RpcCode::PermissionDenied, "x")), D::WrongPassword},
        {Unexpected(CoreError::refused(RpcCode::FailedPrecondition, "why: reauthentication_required!")), D::ReauthRequired},
        {Unexpected(CoreError::refused(RpcCode::FailedPrecondition, "REAUTHENTICATION_REQUIRED")), D::Admin},
        {Unexpected(CoreError::refused(RpcCode::FailedPrecondition, "")), D::Admin},
        {Unexpected(CoreError::refused(RpcCode::Unavailable, "later")), D::Unavailable},
        {Unexpected(CoreError::refused(RpcCode::ResourceExhausted, "x")), std::nullopt},
        {Unexpected(CoreError::network("down")), std::nullopt},
    };
    for (const Case& c : cases) {
        Result<D> got = classify_deletion(c.reply);
        if (c.want) {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got);
            // An error without an outcome of its own must come through unchanged, which is
            // compared by its display text.
            EXPECT_EQ(got.error().display(), c.reply.error().display());
        }
    }
}

// --- against a loopback account server

class EmailAttemptTest : public ::testing::Test {
protected:
    // Starts from the default settings and points them at the loopback server. Trailing slashes
    // are cut so that the base address ends without one.
    config::AccountSettings settings() const {
        config::AccountSettings s = config::Settings::defaults().account;
        s.api_base_url = server.url("");
        while (s.api_base_url.ends_with('/')) s.api_base_url.pop_back();
        s.timeout_secs = 5;
        return s;
    }
    // Captures the generation at the moment of the call. A sign-out after that moves the guard on
    // and makes the lease stale.
    SessionLease lease() const { return {guard, guard->generation()}; }
    // Takes a fresh lease for each attempt, so one test can sign in several times in a row even
    // though earlier attempts changed the guard.
    Result<AttemptValue> run(const EmailAttempt& a, const CancelToken& token = {}) {
        return run_email_attempt(settings(), a, lease(), token);
    }
    // Must stay declared above the guard: members are initialised in declaration order, and the
    // guard is built from this store.
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::shared_ptr<SessionGuard> guard = std::make_shared<SessionGuard>(store);
    test::LoopbackServer server;
};

TEST_F(EmailAttemptTest, BodiesPerModeTrimmedWhereTheyShouldBe) {
    server.on("POST", "/ovisto.auth.v1.AuthService/Login", json_reply(200, kExchange));
    server.on("POST", "/ovisto.auth.v1.AuthService/PasswordlessSend", json_reply(200, "{}"));
    server.on("POST", "/ovisto.auth.v1.AuthService/PasswordlessVerify", json_reply(200, kExchange));
    server.on("POST", "/ovisto.auth.v1.AuthService/Signup", json_reply(200, kExchange));

    // The values are mode, whether a code is being checked, e-mail, password, code and sign-up
    // form.
    EmailAttempt login{LoginMode::Password, false, "  ada@example.org ", " secret pw ", "", {}};
    auto signed_in = run(login);
    ASSERT_TRUE(signed_in) << signed_in.error().display();
    // Points into signed_in, so it is valid just as long as that result lives.
    const auto* step = std::get_if<EmailStep>(&*signed_in);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->kind, EmailStep::Kind::SignedIn);
    EXPECT_EQ(step->session.user_id, 42);
    // In the guard and in the store at once: the user is signed in now.
    EXPECT_EQ(guard->current().session->token, "acc-1");
    // Two layers: value() says that reading the store worked, has_value() that a session was found
    // there.
    EXPECT_TRUE(Session::load(*store).value().has_value());
    EXPECT_EQ(nlohmann::json::parse(server.requests("/ovisto.auth.v1.AuthService/Login").at(0).body),
              (nlohmann::json{{"email", "ada@example.org"}, {"password", " secret pw "}}));

    // In code mode the flag picks the call: false asks for a code to be sent, true checks the
    // typed one. Sending yields CodeSent and no session.
    EmailAttempt send{LoginMode::Code, false, " ada@example.org", "", "", {}};
    auto sent = run(send);
    ASSERT_TRUE(sent);
    EXPECT_EQ(std::get<EmailStep>(*sent).kind, EmailStep::Kind::CodeSent);
    EXPECT_EQ(nlohmann::json::parse(server.requests("/ovisto.auth.v1.AuthService/PasswordlessSend").at(0).body),
              (nlohmann::json{{"email", "ada@example.org"}}));

    EmailAttempt verify{LoginMode::Code, true, "ada@example.org", "", " 123456 ", {}};
    ASSERT_TRUE(run(verify));
    EXPECT_EQ(nlohmann::json::parse(server.requests("/ovisto.auth.v1.AuthService/PasswordlessVerify").at(0).body),
              (nlohmann::json{{"email", "ada@example.org"}, {"token", "123456"}}));

    // The outer e-mail and password stay empty to show that sign-up reads the form alone.
    EmailAttempt signup{LoginMode::Signup, false, "", "", "", {" Ada ", "", " ada@example.org ", " p ", " p "}};
    ASSERT_TRUE(run(signup));
    EXPECT_EQ(nlohmann::json::parse(server.requests("/ovisto.auth.v1.AuthService/Signup").at(0).body),
              signup.signup.body());
    // The guard has held a session since the first login, yet these calls must go out without its
    // token.
    for (const auto& r : server.requests()) EXPECT_FALSE(r.header("Authorization")) << r.path;
}

TEST_F(EmailAttemptTest, ServerAnswersMapToFailures) {
    struct Case {
        LoginMode mode;
        test::Reply reply;
        K want;
    };
    const Case cases[] = {
        {LoginMode::Password, json_reply(401, error_body("unauthenticated", "bad")), K::WrongCredentials},
        {LoginMode::Code, json_reply(401, error_body("unauthenticated", "bad code")), K::WrongCredentials},
        {LoginMode::Signup, json_reply(409, error_body("already_exists", "taken")), K::EmailTaken},
        {LoginMode::Signup, json_reply(400, error_body("invalid_argument", "short")), K::MissingFields},
        {LoginMode::Password, json_reply(503, "<html>busy</html>"), K::Failed},
        {LoginMode::Password, json_reply(200, "not json"), K::Failed},
    };
    // The reply is set on three methods because the mode decides which one is called. The flag is
    // true so that code mode goes to the verify call.
    for (const Case& c : cases) {
        server.on("POST", "/ovisto.auth.v1.AuthService/Login", c.reply);
        server.on("POST", "/ovisto.auth.v1.AuthService/PasswordlessVerify", c.reply);
        server.on("POST", "/ovisto.auth.v1.AuthService/Signup", c.reply);
        EmailAttempt a{c.mode, true, "a@b.c", "pw", "111111", {"N", "", "a@b.c", "pw", "pw"}};
        auto got = run(a);
        // A refused sign-in is an ordinary outcome for the dialog to show, so the outer result
        // still succeeds and the failure sits inside it.
        ASSERT_TRUE(got) << got.error().display();
        ASSERT_TRUE(std::holds_alternative<AuthFailure>(*got)) << c.reply.body;
        EXPECT_EQ(std::get<AuthFailure>(*got).kind, c.want) << c.reply.body;
        // The typed secrets never reach the failure's text.
        EXPECT_EQ(std::get<AuthFailure>(*got).text.find("pw"), std::string::npos);
    }
    // None of the failed attempts may leave a session behind, in memory or in the store.
    EXPECT_FALSE(guard->current().session);
    EXPECT_FALSE(Session::load(*store).value().has_value());
}

// An unreachable server and one that never finishes its answer look the same to the user: both are
// Offline.
TEST_F(EmailAttemptTest, ServerDownAndStalledServer) {
    config::AccountSettings down = settings();
    down.api_base_url = "http://127.0.0.1:9";
    EmailAttempt a{LoginMode::Password, false, "a@b.c", "pw", "", {}};
    auto offline = run_email_attempt(down, a, lease(), CancelToken{});
    ASSERT_TRUE(offline);
    EXPECT_EQ(std::get<AuthFailure>(*offline).kind, K::Offline);

    test::Reply stall = json_reply(200, "");
    stall.stall = true;
    stall.delay = std::chrono::milliseconds(100);
    server.on("POST", "/ovisto.auth.v1.AuthService/Login", stall);
    config::AccountSettings quick = settings();
    quick.timeout_secs = 1;
    const auto start = std::chrono::steady_clock::now();
    auto timed_out = run_email_attempt(quick, a, lease(), CancelToken{});
    ASSERT_TRUE(timed_out);
    EXPECT_EQ(std::get<AuthFailure>(*timed_out).kind, K::Offline);
    // Four seconds leaves slack over the 1 s limit but stays under the fixture's 5 s, so an
    // attempt that ignored the shorter limit would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(EmailAttemptTest, CancelledOrSignedOutBeforeTheCommitStoresNothing) {
    // The answer comes after 300 ms and the interruptions at 50 ms, so both fall while the call is
    // still running.
    test::Reply slow = json_reply(200, kExchange);
    slow.delay = std::chrono::milliseconds(300);
    server.on("POST", "/ovisto.auth.v1.AuthService/Login", slow);
    EmailAttempt a{LoginMode::Password, false, "a@b.c", "pw", "", {}};

    CancelToken token;
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        token.cancel();  // the dialog closed mid-attempt
    });
    auto cancelled = run(a, token);
    closer.join();
    // Unlike a refused password, a cancelled attempt is an error and not an AuthFailure, so there
    // is no message to show.
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is(ErrorKind::Cancelled));

    // A sign-out while the call runs: the lease's period is over.
    const SessionLease before = lease();
    std::thread sign_out([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)guard->sign_out();
    });
    // The server still answers with a valid exchange. It is the old generation in the lease that
    // stops the commit and keeps the user signed out.
    auto late = run_email_attempt(settings(), a, before, CancelToken{});
    sign_out.join();
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().is(ErrorKind::Cancelled));
    EXPECT_FALSE(guard->current().session);
    EXPECT_FALSE(Session::load(*store).value().has_value());
}

TEST_F(EmailAttemptTest, DeleteAccountBodies) {
    // The reply is not JSON on purpose: deletion has to succeed on the status alone.
    server.on("POST", "/ovisto.auth.v1.AuthService/DeleteAccount", json_reply(200, "whatever"));
    auto client = AccountClient::create(settings());
    ASSERT_TRUE(client);
    Session s;
    s.token = "acc";
    s.refresh_token = "ref";
    // Far beyond the time of 1000 passed below, so the token is used as it is.
    s.expires_at = std::uint64_t(4'000'000'000);
    ASSERT_TRUE(client->delete_account(s, "", 1000));
    ASSERT_TRUE(client->delete_account(s, " pw ", 1000));
    const auto got = server.requests("/ovisto.auth.v1.AuthService/DeleteAccount");
    ASSERT_EQ(got.size(), 2u);
    // An empty password is left out of the body altogether instead of being sent as "", and a
    // given one keeps its spaces.
    EXPECT_EQ(got[0].body, "{}");
    EXPECT_EQ(nlohmann::json::parse(got[1].body), (nlohmann::json{{"password", " pw "}}));
    EXPECT_EQ(got[1].header("Authorization"), "Bearer acc");
}

}  // namespace
}  // namespace ovisto

namespace ovisto {
namespace {

// Takes the first letter or digit of the first two words that have one: "ada mary smith" gives
// "AM", not "AS", and the lone dash in "- bob" is skipped. Upper-casing may lengthen the text, so
// a leading U+00DF becomes "SS". Neither @ nor the Uzbek letter mark splits a word, and a name
// with nothing usable gives "?".
TEST(Initials, Table) {
    struct Case {
        const char* name;
        const char* want;
    };
    const Case cases[] = {
        {"ada mary smith", "AM"},     {"- bob", "B"},        {"\u00E9mile zola", "\u00C9Z"},
        {"   ", "?"},                 {"", "?"},             {"stra\u00DFe", "S"},
        {"\u00DFtrasse x", "SSX"},    {"9lives cat", "9C"},  {"\u0430\u043D\u043D\u0430 \u043A", "\u0410\u041A"},
        {"oʻgʻil", "O"},              {"ada@example.org", "A"},
    };
    for (const Case& c : cases) EXPECT_EQ(initials(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace ovisto
