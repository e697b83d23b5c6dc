#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/instance/secrets.hpp"
#include "core/net/session.hpp"

namespace ovisto {
namespace {

std::string b64url(std::string_view s) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : s) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += k[(acc >> bits) & 63];
        }
    }
    if (bits > 0) out += k[(acc << (6 - bits)) & 63];
    return out;
}

std::string jwt(std::string_view payload) { return "h." + b64url(payload) + ".sig"; }

TEST(TokenExpiry, Payloads) {
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        {jwt("{\"exp\":1700000000}"), 1700000000},
        {"h." + b64url("{\"exp\":5}"), 5},                    // one dot: the rest is the payload
        {"a." + b64url("{\"exp\":6}") + ".b.c", 6},           // three dots: between the first two
        {"h." + b64url("{\"exp\":7}") + "==.s", 7},           // trailing '=' removed
        {"nodots", std::nullopt},
        {jwt("{\"exp\":1.7e9}"), std::nullopt},
        {jwt("{\"exp\":-1}"), std::nullopt},
        {jwt("{\"exp\":\"1700000000\"}"), std::nullopt},
        {jwt("[1700000000]"), std::nullopt},
        {jwt("{\"exp\":18446744073709551615}"), 18446744073709551615ull},
        {jwt("not json"), std::nullopt},
        {"h.+/==.s", std::nullopt},                            // the standard alphabet is not base64url
        {"h.eyJ.s", std::nullopt},                             // stray bits
    };
    for (const auto& [token, want] : cases) EXPECT_EQ(token_expiry(token), want) << token;
}

TEST(TokenExpiry, RefreshWindowSaturates) {
    EXPECT_TRUE(due_for_refresh(std::nullopt, 0));
    EXPECT_TRUE(due_for_refresh(1000 + 3600, 1000));
    EXPECT_FALSE(due_for_refresh(1000 + 3601, 1000));
    EXPECT_TRUE(due_for_refresh(UINT64_MAX, UINT64_MAX - 10));
}

TEST(Session, StoredFormRoundTrips) {
    auto store = MemoryStore::shared();
    auto none = Session::load(*store);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    Session s;
    s.token = "t";
    s.refresh_token = "r";
    s.user_id = -5;
    s.name = "Ann";
    s.email = "a@b.c";
    s.expires_at = 1700000000;
    ASSERT_TRUE(s.save(*store));
    auto text = store->get("account");
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text,
              "{\"token\":\"t\",\"refresh_token\":\"r\",\"user_id\":-5,\"name\":\"Ann\",\"surname\":\"\","
              "\"email\":\"a@b.c\",\"role\":\"\",\"phone\":\"\",\"expires_at\":1700000000}");
    auto back = Session::load(*store);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, s);
    ASSERT_TRUE(Session::forget(*store));
    ASSERT_TRUE(Session::forget(*store));  // nothing there: still fine
    EXPECT_FALSE(*Session::load(*store));
}

TEST(Session, ReadingTheStoredForm) {
    const std::pair<const char*, bool> cases[] = {
        {"{}", true},
        {"{\"token\":\"a\",\"extra\":[1]}", true},
        {"{\"expires_at\":null}", true},
        {"{\"token\":\"a\",\"token\":\"b\"}", false},
        {"{\"user_id\":\"42\"}", false},
        {"{\"user_id\":9223372036854775808}", false},
        {"{\"expires_at\":-1}", false},
        {"{\"name\":null}", false},
        {"not json", false},
        {"[]", false},
    };
    for (const auto& [text, ok] : cases) {
        auto s = Session::from_json(text);
        EXPECT_EQ(s.has_value(), ok) << text;
        if (!s) {
            EXPECT_EQ(s.error().kind, ErrorKind::Config) << text;
        }
    }
    auto store = MemoryStore::shared();
    ASSERT_TRUE(store->set("account", "garbage"));
    auto damaged = Session::load(*store);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind, ErrorKind::Config);
    EXPECT_TRUE(*store->get("account"));  // left in place
}

TEST(Session, FromAuthRefreshedAndDisplayName) {
    AuthData auth;
    auth.token = jwt("{\"exp\":100}");
    auth.refresh_token = "r1";
    auth.user_id = 7;
    auth.name = "Ann";
    auth.email = "a@b.c";
    auth.role = "user";
    auth.telegram_username = "tg";
    Session s = Session::from_auth(auth);
    EXPECT_EQ(s.expires_at, 100u);
    EXPECT_EQ(s.user_id, 7);

    RefreshResponse empty;
    empty.token = "opaque";
    Session r = s.refreshed(empty);
    EXPECT_EQ(r.token, "opaque");
    EXPECT_EQ(r.expires_at, std::nullopt);
    EXPECT_EQ(r.refresh_token, "");
    EXPECT_EQ(r.user_id, 7);
    EXPECT_EQ(r.email, "a@b.c");
    EXPECT_EQ(r.role, "user");
    EXPECT_EQ(s.refresh_token, "r1");  // the original is untouched

    const std::tuple<const char*, const char*, const char*, const char*> names[] = {
        {"Ann", "", "e", "Ann"}, {" ", "Lee", "e", "Lee"}, {" ", "\u3000", "e@x", "e@x"}, {"Ann", "Lee", "", "Ann Lee"}};
    for (auto [name, surname, email, want] : names) {
        Session n;
        n.name = name;
        n.surname = surname;
        n.email = email;
        EXPECT_EQ(n.display_name(), want);
    }
}

// A store whose writes can be made to fail.
class FlakyStore final : public SecretStore {
public:
    bool fail_set = false;
    Result<std::optional<std::string>> get(std::string_view name) const override { return inner->get(name); }
    Status set(std::string_view name, std::string_view secret) override {
        if (fail_set) return Unexpected(CoreError::config("keychain: locked"));
        return inner->set(name, secret);
    }
    Status delete_(std::string_view name) override { return inner->remove(name); }
    std::shared_ptr<SecretStore> inner = MemoryStore::shared();
};

Session named(std::string token, std::string refresh) {
    Session s;
    s.token = std::move(token);
    s.refresh_token = std::move(refresh);
    return s;
}

TEST(SessionGuard, GenerationsKeepJobsFromReadoptingASignedOutSession) {
    auto store = MemoryStore::shared();
    auto guard = std::make_shared<SessionGuard>(store);
    const std::uint64_t start = guard->generation();
    CancelToken token;
    auto gen = guard->adopt_sign_in(named("a", "ra"), start, token);
    ASSERT_TRUE(gen);
    EXPECT_GT(*gen, start);
    EXPECT_TRUE(*store->get("account"));

    // A load that finished late does not overwrite the sign-in.
    EXPECT_FALSE(guard->adopt_loaded(named("old", "r"), start));

    ASSERT_TRUE(guard->sign_out());
    EXPECT_FALSE(*store->get("account"));
    EXPECT_FALSE(guard->current().session);

    // A sign-in that started before the sign-out is refused, and stores nothing.
    auto late = guard->adopt_sign_in(named("b", "rb"), *gen, CancelToken());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, ErrorKind::Cancelled);
    EXPECT_FALSE(*store->get("account"));

    // So is a renewal of the old generation.
    int calls = 0;
    auto renewed = guard->renew(*gen, named("a", "ra"), [&](const Session&) -> Result<Session> {
        ++calls;
        return named("a2", "ra2");
    });
    ASSERT_FALSE(renewed);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(*store->get("account"));

    // A cancelled sign-in is refused even in the current generation.
    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_FALSE(guard->adopt_sign_in(named("c", "rc"), guard->generation(), cancelled));
    EXPECT_FALSE(*store->get("account"));

    // The sync's sign-out acts only on its own generation.
    auto now = guard->adopt_sign_in(named("d", "rd"), guard->generation(), CancelToken());
    ASSERT_TRUE(now);
    EXPECT_FALSE(guard->sign_out_if(*now - 1));
    EXPECT_TRUE(guard->current().session);
    EXPECT_TRUE(guard->sign_out_if(*now));
    EXPECT_FALSE(guard->current().session);
}

TEST(SessionGuard, RenewStoresAtOnceTakesNewerAndEndsOnRevokedToken) {
    auto flaky = std::make_shared<FlakyStore>();
    auto guard = std::make_shared<SessionGuard>(flaky);
    auto gen = guard->adopt_sign_in(named("a", "ra"), guard->generation(), CancelToken());
    ASSERT_TRUE(gen);
    int calls = 0;
    auto refresh = [&](const Session& s) -> Result<Session> {
        ++calls;
        return named(s.token + "+", s.refresh_token + "+");
    };
    auto first = guard->renew(*gen, named("a", "ra"), refresh);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->token, "a+");
    EXPECT_EQ(Session::load(*flaky)->value().token, "a+");
    // A second job still holding the old tokens takes the renewed session without a call.
    auto second = guard->renew(*gen, named("a", "ra"), refresh);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->token, "a+");
    EXPECT_EQ(calls, 1);

    // A store that refuses the write fails the renewal, but memory keeps the new tokens.
    flaky->fail_set = true;
    auto stored = guard->renew(*gen, *first, refresh);
    ASSERT_FALSE(stored);
    EXPECT_EQ(guard->current().session->token, "a++");
    flaky->fail_set = false;

    // A revoked refresh token ends the session for everyone.
    auto revoked = guard->renew(*gen, *guard->current().session, [](const Session&) -> Result<Session> {
        return Unexpected(CoreError::unauthenticated("refresh token revoked"));
    });
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().kind, ErrorKind::Unauthenticated);
    EXPECT_FALSE(guard->current().session);
    EXPECT_FALSE(*flaky->get("account"));
    EXPECT_TRUE(guard->take_ended());
    EXPECT_FALSE(guard->take_ended());
}

// A request about to leave takes its bearer after the renewal another job has under way,
// never the token being replaced; an expired one is renewed first, once for all the jobs
// asking; a refused renewal lets the request go signed out.
TEST(SessionGuard, TheBearerWaitsForARenewalUnderWayAndRenewsAnExpiredToken) {
    constexpr std::uint64_t kNow = 1'000'000;
    auto guard = std::make_shared<SessionGuard>(MemoryStore::shared());
    Session old = named("old", "r-old");
    old.expires_at = kNow - 10;
    const std::uint64_t gen = guard->adopt_stored(old);
    std::atomic<int> calls{0};
    auto refresh = [&](const Session& s) -> Result<Session> {
        ++calls;
        Session fresh = named("new", s.refresh_token + "+");
        fresh.expires_at = kNow + 3600;
        return fresh;
    };

    // A sync is renewing: the bearer asked meanwhile is the renewed one.
    std::promise<void> entered, go;
    std::thread sync([&] {
        (void)guard->renew(gen, old, [&](const Session& s) -> Result<Session> {
            entered.set_value();
            go.get_future().wait();
            return refresh(s);
        });
    });
    entered.get_future().wait();
    auto waiting = std::async(std::launch::async, [&] { return guard->bearer(kNow, refresh); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the bearer did not wait for the renewal under way";
    go.set_value();
    sync.join();
    auto got = waiting.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::optional<std::string>("new"));
    EXPECT_EQ(calls.load(), 1);

    // Nothing under way and the token valid: as it is, without a call.
    EXPECT_EQ(*guard->bearer(kNow, refresh), std::optional<std::string>("new"));
    EXPECT_EQ(calls.load(), 1);

    // Expired (or within its last minute): renewed first, once however many ask at once.
    Session soon = *guard->current().session;
    soon.expires_at = kNow + 30;
    const std::uint64_t gen2 = guard->adopt_stored(soon);
    std::vector<std::future<Result<std::optional<std::string>>>> askers;
    for (int i = 0; i < 4; ++i)
        askers.push_back(std::async(std::launch::async, [&] { return guard->bearer(kNow, refresh); }));
    for (auto& a : askers) {
        auto r = a.get();
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, std::optional<std::string>("new"));
    }
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(guard->generation(), gen2);

    // A renewal refused for good: the request goes signed out, and the session is over.
    Session late = *guard->current().session;
    late.expires_at = kNow - 1;
    (void)guard->adopt_stored(late);
    auto refused = guard->bearer(kNow, [](const Session&) -> Result<Session> {
        return Unexpected(CoreError::unauthenticated("refresh token revoked"));
    });
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    EXPECT_FALSE(guard->current().session);
    EXPECT_TRUE(guard->take_ended());

    // A network failure of the renewal is the request's failure.
    (void)guard->adopt_stored(late);
    auto offline = guard->bearer(kNow, [](const Session&) -> Result<Session> {
        return Unexpected(CoreError::network("connection refused"));
    });
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().kind, ErrorKind::Network);

    // Signed out: no bearer.
    ASSERT_TRUE(guard->sign_out());
    auto none = guard->bearer(kNow, refresh);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace ovisto
