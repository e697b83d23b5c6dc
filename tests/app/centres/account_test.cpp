/*
 * Drives the account centre and the application context against a loopback server that stands in
 * for the account service. The `Centre` tests hand the centre two clocks they set by hand and call
 * `poll` themselves, as a frame loop would, so a sync starts only where a test moves time or
 * changes the session. The `AccountContext` tests run a whole context on the machine's own clock
 * and look at the requests that reached the server. `stored_session` and `Service` agree on the
 * first refresh token, "r0", and each renewal replaces it, so the token names show how many
 * renewals took place.
 */
#include "app/centres/account.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/context/context.hpp"
#include "app/ui/headless.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop::account {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The wall reading the `Centre` tests start from, in seconds. Their expiries are offsets from it,
// so the margin left on a token doesn't depend on the day the tests run.
constexpr std::uint64_t kWall = 1'700'000'000;

// Base64url without padding. Bytes are pushed into `acc` and taken out six bits at a time from the
// top: "M" (01001101) gives 010011, 19, 'T', and the two bits left over become 010000, 16, 'Q', so
// the result is "TQ".
std::string b64url(std::string_view s) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : s) {
        // `acc` is never cleared. Bits already written move up and fall off the unsigned value,
        // and at most 12 low bits are pending (4 left over plus a new byte), so the mask by 63
        // always picks live ones.
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += k[(acc >> bits) & 63];
        }
    }
    // The 2 or 4 bits left are moved to the top of a last character and zeros fill the rest. An
    // input whose length is a multiple of three leaves none.
    if (bits > 0) out += k[(acc << (6 - bits)) & 63];
    return out;
}

// Only the middle part is real data; the header and signature are plain words. `tag` keeps tokens
// of equal expiry apart, and equal arguments give an equal string, so a test can rebuild the token
// it expects and compare.
std::string jwt(std::uint64_t exp, std::string_view tag) {
    return "hdr." + b64url("{\"exp\":" + std::to_string(exp) + ",\"t\":\"" + std::string(tag) + "\"}") + ".sig";
}

test::Reply json_reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

// The account service: rotating refresh tokens, details with an optional avatar, usage.
struct Service {
    test::LoopbackServer server;
    // Held by the refresh handler over its check and the rotation, so two renewals cannot both
    // pass with the same token. Take it to read `issued` once requests may be running.
    std::mutex mutex;
    // Successful renewals so far. It also names what they hand out: the first gives access tag
    // "a1" and refresh token "r1".
    int issued = 0;
    // The one refresh token accepted now; it starts as the one `stored_session` carries. Any
    // earlier one is answered with 401.
    std::string valid = "r0";
    // Seconds from `kWall` to the expiry of a renewed token. The handler reads it per request, so
    // a test may set it after construction.
    std::uint64_t lifetime = 86400;
    // While set, a renewal is refused even with the right token; the other calls still answer.
    bool revoke = false;
    std::chrono::milliseconds refresh_delay{0};  // how long a renewal takes

    // The refresh handler captures `this`, so the service must stay where it was built.
    Service() {
        server.handle("POST", "/ovisto.auth.v1.AuthService/Refresh", [this](const test::Captured& c) {
            std::lock_guard lock(mutex);
            // Parsing without exceptions turns a malformed body into a value that is no object.
            // The check for that comes before `value()`, which would throw on it, so such a body
            // gets the 401 too.
            const auto body = nlohmann::json::parse(c.body, nullptr, false);
            if (revoke || !body.is_object() || body.value("refreshToken", "") != valid)
                return json_reply(401, "{\"code\":\"unauthenticated\",\"message\":\"refresh token revoked\"}");
            ++issued;
            valid = "r" + std::to_string(issued);
            test::Reply r = json_reply(200, "{\"token\":\"" + jwt(kWall + lifetime, "a" + std::to_string(issued)) +
                                                "\",\"refreshToken\":\"" + valid + "\"}");
            // The wait is part of the reply and not a sleep in here, where it would be spent
            // holding the mutex.
            r.delay = refresh_delay;
            return r;
        });
        details("");
        server.on("POST", "/ovisto.documents.v1.DocumentsService/GetUsage",
                  json_reply(200, "{\"usage\":{\"slide\":{\"used\":1,\"limit\":4}}}"));
    }
    // Replaces the answer set before, so a test can add an avatar after construction. The address
    // goes into the JSON unescaped and must hold no quote or backslash.
    void details(const std::string& avatar) {
        server.on("POST", "/ovisto.auth.v1.AuthService/GetDetails",
                  json_reply(200, "{\"user\":{\"name\":\"Ann\",\"avatar\":\"" + avatar + "\"}}"));
    }
    config::AccountSettings settings() const {
        config::AccountSettings s = config::Settings::defaults().account;
        s.api_base_url = "http://127.0.0.1:" + std::to_string(server.port());
        s.timeout_secs = 10;
        s.login_timeout_secs = 30;
        return s;
    }
};

// With an expiry, the token's payload and `expires_at` say the same. Without one, the token is no
// JWT and `expires_at` stays empty.
Session stored_session(std::optional<std::uint64_t> exp) {
    Session s;
    s.token = exp ? jwt(*exp, "a0") : "opaque";
    s.refresh_token = "r0";
    s.user_id = 3;
    s.email = "ann@example.org";
    s.expires_at = exp;
    return s;
}

// Member order matters here. `settings` asks `service` for its port and so comes after it; on the
// way out the centre goes before the job runner, and both go before the server their requests are
// sent to.
struct Centre : ::testing::Test {
    Service service;
    std::shared_ptr<SecretStore> store = MemoryStore::shared();
    std::optional<JobRunner> jobs;
    std::optional<AccountCenter> centre;
    // Read once from the real clock, then moved only by a test. However long a test runs, no sync
    // interval passes by itself.
    Clock::time_point mono = Clock::now();
    std::uint64_t wall = kWall;
    config::AccountSettings settings = service.settings();

    void SetUp() override {
        auto runner = JobRunner::create([] {});
        ASSERT_TRUE(runner);
        jobs.emplace(std::move(*runner));
        centre.emplace(store);
        // Both clocks read the fixture's fields on each call, so assigning `mono` or `wall` takes
        // effect at the next poll.
        centre->monotonic = [this] { return mono; };
        centre->wall = [this] { return wall; };
    }

    std::vector<AccountEvent> events;  // every event the polls returned

    // Polls like the frame loop until `done` holds.
    void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        // The limit runs on the real clock, not on `mono`, which stands still while pumping. When
        // it passes, the function returns without failing the test, so callers assert the
        // condition afterwards.
        const auto until = Clock::now() + limit;
        while (!done() && Clock::now() < until) {
            if (auto e = centre->poll(*jobs, settings)) events.push_back(std::move(*e));
            std::this_thread::sleep_for(5ms);
        }
    }
    bool ended() const {
        return std::any_of(events.begin(), events.end(),
                           [](const AccountEvent& e) { return e.kind == AccountEvent::Kind::SessionEnded; });
    }
    // Counts requests, not syncs: a sync that is refused and tries again adds two.
    std::size_t details_calls() const { return service.server.count("/ovisto.auth.v1.AuthService/GetDetails"); }
};

TEST_F(Centre, SyncRuleOnAnInjectedClock) {
    // 7200 s left is outside the 3600 s window, so the sync that follows the load goes out with
    // the stored token and no renewal.
    ASSERT_TRUE(stored_session(kWall + 7200).save(*store));
    centre->load(*jobs);
    pump_until([&] { return centre->profile.has_value(); });
    ASSERT_TRUE(centre->session);
    ASSERT_TRUE(centre->profile);
    EXPECT_EQ(centre->profile->details.user.name, "Ann");
    EXPECT_EQ(details_calls(), 1u);
    EXPECT_EQ(service.server.count("/ovisto.auth.v1.AuthService/Refresh"), 0u);

    // More than an hour left: no periodic sync, however long we wait.
    mono += 10000s;
    // One bare poll is enough: `syncing` is set within the poll that starts a sync, so the flag
    // can be read straight after.
    centre->poll(*jobs, settings);
    EXPECT_FALSE(centre->syncing);

    // Inside the window: 299 s after the last start no sync, 300 s after one.
    const std::uint64_t exp = *centre->session->expires_at;
    wall = exp - 3601;
    // Brings `mono` back from the 10000 s jump. The interval counts from `last_sync`, and here it
    // is fulfilled, so only the expiry, one second too far off, holds the sync back.
    mono = *centre->last_sync + 300s;
    centre->poll(*jobs, settings);
    EXPECT_FALSE(centre->syncing) << "3601 s ahead is outside the window";
    wall = exp - 3600;
    // The other way round: the expiry is now exactly on the edge of the window, and the interval
    // is one second short.
    mono = *centre->last_sync + 299s;
    centre->poll(*jobs, settings);
    EXPECT_FALSE(centre->syncing);
    // Both limits are inclusive: 3600 s left and 300 s since the last start are enough.
    mono = *centre->last_sync + 300s;
    centre->poll(*jobs, settings);
    ASSERT_TRUE(centre->syncing);
    pump_until([&] { return !centre->syncing; });
    EXPECT_EQ(details_calls(), 2u);
    // The sync renewed the tokens first; the guard and the store hold the new ones.
    EXPECT_EQ(service.server.count("/ovisto.auth.v1.AuthService/Refresh"), 1u);
    EXPECT_EQ(centre->session->refresh_token, "r1");
    // The renewal has made "r0" worthless at the service. Were "r1" kept only in memory, the next
    // start would load a token that is refused.
    EXPECT_EQ(Session::load(*store)->value().refresh_token, "r1");
}

// Two things can announce a new sign-in: the session in the guard and the result of the login job.
// Each case checks that together they cause one sync, whichever the centre sees first.
TEST_F(Centre, ABrowserSignInIsSyncedOnceWhicheverFrameItsResultComesIn) {
    // The job puts the session into the guard before its result comes; a fast service has
    // answered the sync by the frame the result arrives in.
    struct Case {
        bool signed_out_before;
        // The job holds its result back until the sync caused by the guard's session has been
        // answered.
        bool result_late;
        // The third case needs an id other than 8, because user 8 is still signed in from the case
        // before.
        std::int64_t user;
    };
    // The last one signs in as somebody else over a signed-in period.
    for (const auto [signed_out_before, result_late, user] : {Case{true, false, 8}, Case{true, true, 8},
                                                               Case{false, true, 9}}) {
        if (signed_out_before) {
            ASSERT_TRUE(centre->sign_out());
            centre->poll(*jobs, settings);
            ASSERT_FALSE(centre->session);
        }
        const std::string what = std::string(signed_out_before ? "from signed out" : "over a signed-in period") +
                                 (result_late ? ", result late" : ", result at once");
        // The server's counts run on through all cases, so each case compares against its own
        // start.
        const std::size_t before = details_calls();
        const std::size_t usage_before = service.server.count("/ovisto.documents.v1.DocumentsService/GetUsage");
        // Shared with the job, which may outlive this scope when an assertion ends the test early.
        // It starts as true when the result is not to be late.
        auto release = std::make_shared<std::atomic<bool>>(!result_late);
        auto guard = centre->guard;
        // Read before the job starts, so that the adoption is measured against the sign-in state
        // of that moment.
        const std::uint64_t since = guard->generation();
        Session s = stored_session(kWall + 86400);
        s.user_id = user;
        // Stands in for the real login job: adopt the session first, return the outcome second.
        // The wait gives up after 2000 steps, so a failed test doesn't hold the worker for good.
        auto job = [guard, since, s, release](JobContext& ctx) -> Result<LoginOutcome> {
            auto generation = guard->adopt_sign_in(s, since, ctx.token);
            if (!generation) return Unexpected(std::move(generation).error());
            for (int i = 0; i < 2000 && !release->load(); ++i) std::this_thread::sleep_for(1ms);
            return LoginOutcome{LoginOutcome::SignedIn{s, *generation}};
        };
        // Puts the attempt in place directly; no browser takes part in this test.
        centre->login.emplace(LoginAttempt{jobs->spawn(std::move(job)), "http://127.0.0.1:9/"});
        // In the third case a session and a profile are there from the start, so the user's id and
        // the higher count are what show that the new sign-in was synced.
        pump_until([&] { return centre->session && centre->session->user_id == user && centre->profile &&
                                !centre->syncing && details_calls() > before; });
        ASSERT_TRUE(centre->session) << what;
        release->store(true);
        pump_until([&] { return !centre->login.has_value(); });
        ASSERT_FALSE(centre->login) << what;
        // A few more frames: nothing else goes out.
        for (int i = 0; i < 20; ++i) {
            centre->poll(*jobs, settings);
            std::this_thread::sleep_for(2ms);
        }
        // Had the extra polls started a second sync, this waits for its requests, so that the
        // counts below are final.
        pump_until([&] { return !centre->syncing; });
        EXPECT_EQ(details_calls(), before + 1) << what;
        EXPECT_EQ(service.server.count("/ovisto.documents.v1.DocumentsService/GetUsage"), usage_before + 1) << what;
    }
}

TEST_F(Centre, UnauthenticatedSyncSignsOutWithSessionEnded) {
    service.server.on("POST", "/ovisto.auth.v1.AuthService/GetDetails",
                      json_reply(401, "{\"code\":\"unauthenticated\",\"message\":\"no\"}"));
    ASSERT_TRUE(stored_session(kWall + 7200).save(*store));
    centre->load(*jobs);
    pump_until([&] { return ended(); });
    // The service refuses twice, before and after the renewal, yet the end of the session is
    // reported once.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AccountEvent::Kind::SessionEnded);
    // The star unwraps the result of the read, so this says that the store was read and holds no
    // entry.
    EXPECT_FALSE(*store->get("account"));
    EXPECT_EQ(details_calls(), 2u);  // one retry after one refresh
}

TEST_F(Centre, RevokedRefreshTokenEndsTheSessionFromAnyTask) {
    service.revoke = true;
    ASSERT_TRUE(stored_session(kWall + 7200).save(*store));
    centre->load(*jobs);
    pump_until([&] { return centre->profile.has_value(); });
    ASSERT_TRUE(centre->session);
    // Another feature's call: the token is due, and the refresh is refused.
    wall = kWall + 7000;
    // The job reads `wall` through `this`, so the test leaves it alone until the job is done.
    // `mono` has not moved since the first sync, so no periodic sync can meet the refusal before
    // this task does.
    auto task = centre->spawn_authorized(*jobs, settings, [this](const AccountClient& c, Session& s) {
        return c.authorized<Usage>(s, wall, kGetUsageMethod, nlohmann::json::object());
    });
    ASSERT_TRUE(task.running());
    std::optional<JobResult<Usage>> outcome;
    // The task's result and the centre's event arrive by separate polls, in either order. Once
    // `outcome` is filled the task is not polled again, which would overwrite it.
    pump_until([&] {
        if (!outcome) outcome = task.poll();
        return outcome.has_value() && ended();
    });
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().kind, JobError::Kind::Rejected);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AccountEvent::Kind::SessionEnded);
    EXPECT_FALSE(centre->session);
    EXPECT_FALSE(centre->profile);
    EXPECT_FALSE(*store->get("account"));
}

TEST_F(Centre, TasksWhileSignedOutAreIdleAndSignOutDuringARenewalAdoptsNothing) {
    // Without a session no job is made: the returned task is not running and has no result, and
    // the body would fail the test if it ran.
    auto idle = centre->spawn_authorized(*jobs, settings, [](const AccountClient&, Session&) -> Result<int> {
        ADD_FAILURE() << "no job while signed out";
        return 1;
    });
    EXPECT_FALSE(idle.running());
    EXPECT_FALSE(idle.poll());

    test::Reply slow = json_reply(200, "{\"token\":\"" + jwt(kWall + 86400, "late") + "\",\"refreshToken\":\"r9\"}");
    slow.delay = 400ms;
    service.server.on("POST", "/ovisto.auth.v1.AuthService/Refresh", slow);
    // 60 s left is inside the window, so the first sync has to renew before it asks for the
    // details, and it meets the slow answer.
    ASSERT_TRUE(stored_session(kWall + 60).save(*store));
    centre->load(*jobs);
    pump_until([&] { return centre->session.has_value(); });
    // The first sync is renewing now.
    pump_until([&] { return service.server.count("/ovisto.auth.v1.AuthService/Refresh") > 0; });
    ASSERT_TRUE(centre->sign_out());
    EXPECT_FALSE(*store->get("account"));
    // Longer than the 400 ms the answer is held back, so the renewed tokens have come in by the
    // time polling goes on.
    std::this_thread::sleep_for(700ms);
    // The condition never holds, so this simply polls for 100 ms and gives a late result every
    // chance to be taken.
    pump_until([] { return false; }, 100ms);
    // The user ended this session, so the centre must not also report it as ended by the service.
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(centre->session);
    EXPECT_FALSE(*store->get("account"));
}

TEST_F(Centre, AvatarFollowsARedirectAndIsFetchedOnce) {
    // The length is given because the data contains zero bytes, at the first of which a plain C
    // string would end.
    const std::string two_pixels(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01"
        "\x08\x06\x00\x00\x00\xf4\x22\x7f\x8a\x00\x00\x00\x0e\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00"
        "\x42\x0d\x00\x0f\x7a\x03\x7e\x77\xe9\x7f\x97\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        71);
    test::Reply png;
    png.body = two_pixels;
    png.content_type = "image/png";
    service.server.on("GET", "/pic.png", png);
    service.server.redirect("/avatar", service.server.url("/pic.png"));
    service.details(service.server.url("/avatar"));
    ASSERT_TRUE(stored_session(kWall + 7200).save(*store));
    centre->load(*jobs);
    pump_until([&] { return centre->avatar_image.has_value(); });
    ASSERT_TRUE(centre->avatar_image);
    EXPECT_EQ(centre->avatar_image->width, 2);
    EXPECT_EQ(service.server.count("/pic.png"), 1u);

    // Uploaded once, however often the frame asks.
    ui::CountingTextures backend;
    ui::Textures textures(backend);
    const ImTextureID first = centre->avatar_texture(textures);
    EXPECT_NE(first, ImTextureID{});
    EXPECT_EQ(centre->avatar_texture(textures), first);
    EXPECT_EQ(backend.created, 1);
    // With a texture in place a later sync downloads nothing.
    centre->sync(*jobs, settings);
    pump_until([&] { return !centre->syncing; });
    // The avatar is fetched after the details, so polling goes on past the end of the sync to
    // catch a download that starts late.
    pump_until([] { return false; }, 100ms);
    EXPECT_EQ(details_calls(), 2u);
    EXPECT_EQ(service.server.count("/pic.png"), 1u);
    // Signing out gives the texture back while `textures` and `backend` still exist; the centre
    // belongs to the fixture and outlives both.
    ASSERT_TRUE(centre->sign_out());
    EXPECT_EQ(backend.alive, 0);
    EXPECT_EQ(centre->avatar_texture(textures), ImTextureID{});
}

// --- the application context

// A browser that follows the login page's redirect back to the callback.
struct StandInBrowser {
    test::TempDir dir;
    // Initialized before the constructor's body changes PATH, so it holds the value the destructor
    // puts back.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    StandInBrowser() {
        const auto script = dir / "xdg-open";
        // The empty loop leaves the last argument in `url`. `curl` runs in the background, so the
        // opener returns at once, and `-L` takes it from the login page to the callback. The
        // stream is a temporary, closed at the end of this statement, so the script is complete
        // before anything runs it.
        std::ofstream(script) << "#!/bin/sh\nfor url; do :; done\n"
                                 "curl -s -L --max-time 20 -o '"
                              << (dir / "page.html").string() << "' \"$url\" >/dev/null 2>&1 &\n";
        ::chmod(script.c_str(), 0755);
        ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
    }
    ~StandInBrowser() { ::setenv("PATH", old_path.c_str(), 1); }
    // A page not yet written reads as empty, which is what the sign-in test waits on.
    std::string page() const {
        std::ifstream in(dir / "page.html");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// An application context over fresh folders in `dir`, in English, with the service's account
// settings (then `adjust`), a job runner and `secrets`.
std::unique_ptr<AppCtx> service_context(const Service& service, const test::TempDir& dir,
                                        std::shared_ptr<SecretStore> secrets,
                                        const std::function<void(config::Settings&)>& adjust) {
    AppPaths paths = AppPaths::rooted(dir / "data", dir / "config", dir / "cache");
    EXPECT_TRUE(AppPaths::ensure(paths));
    config::Settings settings = config::Settings::defaults();
    settings.ui_language = "en";
    settings.account = service.settings();
    // Runs last, so a test can override the service's settings as well as the defaults.
    adjust(settings);
    auto ctx = std::make_unique<AppCtx>(paths, settings);
    // A runner that cannot be made leaves `jobs` empty; the tests assert it before they go on.
    if (auto runner = JobRunner::create([] {})) ctx->jobs.emplace(std::move(*runner));
    ctx->secrets = std::move(secrets);
    return ctx;
}

TEST(AccountContext, BrowserSignInThroughTheSystemBrowser) {
    Service service;
    // Plays the login page: it sends the browser to the port the program listens on, returns
    // `state` unchanged and builds the code from the challenge.
    service.server.handle("GET", "/en/desktop-login", [](const test::Captured& c) {
        auto value = [&](std::string_view key) {
            // The added "&" lets the first parameter match like the others, and keeps a key from
            // matching the tail of a longer name.
            const std::string q = "&" + c.query;
            const auto at = q.find("&" + std::string(key) + "=");
            if (at == std::string::npos) return std::string();
            const auto from = at + key.size() + 2;
            // For "&port=5&state=x" and "port", `at` is 0, `from` is 6 and the next "&" is at 7,
            // which gives "5". For the last parameter `find` returns npos, and `substr` cuts the
            // huge count at the end of the text.
            return q.substr(from, q.find('&', from) - from);
        };
        test::Reply r;
        r.status = 302;
        r.headers.push_back({"Location", "http://127.0.0.1:" + value("port") + "/callback?code=c-" +
                                             value("challenge") + "&state=" + value("state")});
        return r;
    });
    service.server.on("POST", "/ovisto.auth.v1.AuthService/ExchangeDesktopCode",
                      json_reply(200, "{\"data\":{\"token\":\"" + jwt(4'000'000'000, "signed") +
                                          "\",\"refreshToken\":\"refresh-secret\",\"userId\":8,\"name\":\"Ann\"}}"));
    service.server.on("POST", "/ovisto.desktop.v1.DesktopService/Heartbeat", json_reply(200, "{\"ok\":false}"));
    StandInBrowser browser;
    test::TempDir dir;
    auto ctx = service_context(service, dir, MemoryStore::shared(), [&](config::Settings& s) {
        s.account.login_page = service.server.url("/{locale}/desktop-login");
    });
    ASSERT_TRUE(ctx->jobs);
    ctx->poll_background();
    ASSERT_TRUE(ctx->account);
    EXPECT_FALSE(ctx->access_token());

    ctx->sign_in_browser();
    ASSERT_TRUE(ctx->account->login) << (ctx->toasts.size() ? ctx->toasts[0].text : "");
    const std::string signed_in(ctx->i18n.t("account.signed_in"));
    const auto until = Clock::now() + 20s;
    bool seen = false;
    while (!seen && Clock::now() < until) {
        ctx->poll_background();
        for (std::size_t i = 0; i < ctx->toasts.size(); ++i) seen = seen || ctx->toasts[i].text == signed_in;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(seen);
    ASSERT_TRUE(ctx->access_token());
    EXPECT_EQ(*ctx->access_token(), jwt(4'000'000'000, "signed"));
    auto sent = service.server.requests("/ovisto.auth.v1.AuthService/ExchangeDesktopCode");
    ASSERT_EQ(sent.size(), 1u);
    const auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(body["code"].get<std::string>().rfind("c-", 0), 0u);
    // 43 characters is the shortest code verifier PKCE allows.
    EXPECT_EQ(body["codeVerifier"].get<std::string>().size(), 43u);
    EXPECT_TRUE(body["redirectPort"].is_number_unsigned());
    for (int i = 0; i < 200 && browser.page().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NE(browser.page().find(std::string(ctx->i18n.t("account.callback_title"))), std::string::npos);

    // Calls that send the token without renewal (the heartbeat) now carry it.
    for (int i = 0; i < 500 && ctx->heartbeat; ++i) {
        ctx->poll_background();
        std::this_thread::sleep_for(10ms);
    }
    // Makes the next heartbeat due now. The loop above first let any heartbeat under way finish,
    // since that one may have left before the sign-in.
    ctx->next_heartbeat = Clock::now();
    const std::string bearer = "Bearer " + *ctx->access_token();
    bool carried = false;
    for (int i = 0; i < 500 && !carried; ++i) {
        ctx->poll_background();
        for (const auto& r : service.server.requests("/ovisto.desktop.v1.DesktopService/Heartbeat"))
            carried = carried || r.header("Authorization") == bearer;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(carried);

    // Nothing the program wrote holds a secret.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        // The walk covers the program's folders only; the page the browser saved lies in a folder
        // of its own.
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        for (const std::string& secret : {std::string("refresh-secret"), body["code"].get<std::string>(),
                                          body["codeVerifier"].get<std::string>()})
            EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
    }

    ctx->sign_out();
    EXPECT_FALSE(ctx->access_token());
    EXPECT_FALSE(*ctx->secrets->get("account"));
    EXPECT_EQ(ctx->toasts[ctx->toasts.size() - 1].text, ctx->i18n.t("account.signed_out"));
}

TEST(AccountContext, RequestsThatCarryTheStoredSessionWaitForItsLoad) {
    Service service;
    service.server.on("POST", "/ovisto.desktop.v1.DesktopService/Heartbeat", json_reply(200, "{\"ok\":true}"));
    service.server.on("POST", "/ovisto.desktop.v1.DesktopService/ListNotifications",
                      json_reply(200, "{\"notifications\":[]}"));
    service.server.on("POST", "/ovisto.desktop.v1.DesktopService/ReportCrash", json_reply(200, "{\"accepted\":true}"));
    test::TempDir dir;
    auto secrets = MemoryStore::shared();
    const Session stored = stored_session(4'000'000'000);
    ASSERT_TRUE(stored.save(*secrets));
    auto ctx = service_context(service, dir, secrets, [](config::Settings& s) {
        s.notifications.enabled = true;
        s.crash.report = true;
    });
    ASSERT_TRUE(ctx->jobs);
    ctx->crash.emplace(ctx->paths, ctx->settings,
                       CrashContext{"dev", "0.2.14", "linux", "12", "x86_64", "en", "", false});
    CrashReport pending = ctx->crash->snapshot().report(kPanicKind);
    pending.message = "broken";
    ASSERT_TRUE(ctx->crash->store.save(pending));

    const std::string heartbeat = "/ovisto.desktop.v1.DesktopService/Heartbeat";
    const std::string feed = "/ovisto.desktop.v1.DesktopService/ListNotifications";
    const std::string crash = "/ovisto.desktop.v1.DesktopService/ReportCrash";
    // For the crash report a request is not enough: the upload has to be finished and the queue
    // drained, because the test ends by checking that the file is gone.
    auto all_seen = [&] {
        return service.server.count(heartbeat) > 0 && service.server.count(feed) > 0 && !ctx->crash->job &&
               ctx->crash->drained;
    };
    const auto until = Clock::now() + 20s;
    while (!all_seen() && Clock::now() < until) {
        ctx->poll_background();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(all_seen());
    const std::string bearer = "Bearer " + stored.token;
    for (const std::string& path : {heartbeat, feed, crash}) {
        const auto sent = service.server.requests(path);
        // Exactly one request per path means the one checked is the first. A request sent before
        // the load would show up here without the bearer.
        ASSERT_EQ(sent.size(), 1u) << path;
        EXPECT_EQ(sent[0].header("Authorization"), bearer) << path << ": the first one carries the session";
    }
    EXPECT_EQ(nlohmann::json::parse(service.server.requests(crash)[0].body).value("message", ""), "broken");
    EXPECT_TRUE(ctx->crash->store.files().empty()) << "the accepted report is gone";
}

// A stored token that has expired: the start renews it (slowly), and the heartbeat, the
// notification feed and the crash upload that leave meanwhile wait for that renewal and carry
// its bearer instead of the expired one; the token is renewed once.
TEST(AccountContext, RequestsWaitForARenewalUnderWayInsteadOfLeavingWithTheExpiredBearer) {
    Service service;
    service.lifetime = 2'000'000'000;  // the renewed token outlives the machine's clock
    service.refresh_delay = 400ms;
    service.server.on("POST", "/ovisto.desktop.v1.DesktopService/Heartbeat", json_reply(200, "{\"ok\":true}"));
    service.server.on("POST", "/ovisto.desktop.v1.DesktopService/ListNotifications",
                      json_reply(200, "{\"notifications\":[]}"));
    service.server.on("POST", "/ovisto.desktop.v1.DesktopService/ReportCrash", json_reply(200, "{\"accepted\":true}"));
    test::TempDir dir;
    auto secrets = MemoryStore::shared();
    // An expiry of 1000 s lies far in the past on the machine's clock, so the token is due for
    // renewal from the start.
    const Session stored = stored_session(1'000);
    ASSERT_TRUE(stored.save(*secrets));
    auto ctx = service_context(service, dir, secrets, [](config::Settings& s) {
        s.notifications.enabled = true;
        s.crash.report = true;
    });
    ASSERT_TRUE(ctx->jobs);
    ctx->crash.emplace(ctx->paths, ctx->settings,
                       CrashContext{"dev", "0.2.14", "linux", "12", "x86_64", "en", "", false});
    CrashReport pending = ctx->crash->snapshot().report(kPanicKind);
    pending.message = "broken";
    ASSERT_TRUE(ctx->crash->store.save(pending));

    const std::string heartbeat = "/ovisto.desktop.v1.DesktopService/Heartbeat";
    const std::string feed = "/ovisto.desktop.v1.DesktopService/ListNotifications";
    const std::string crash = "/ovisto.desktop.v1.DesktopService/ReportCrash";
    auto all_seen = [&] {
        return service.server.count(heartbeat) > 0 && service.server.count(feed) > 0 && !ctx->crash->job &&
               ctx->crash->drained;
    };
    const auto until = Clock::now() + 20s;
    while (!all_seen() && Clock::now() < until) {
        ctx->poll_background();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(all_seen());
    // Rebuilt the way the service made it: "a1" is the tag of the first renewal, so a token from a
    // second one would not match.
    const std::string renewed = "Bearer " + jwt(kWall + service.lifetime, "a1");
    for (const std::string& path : {heartbeat, feed, crash}) {
        const auto sent = service.server.requests(path);
        ASSERT_EQ(sent.size(), 1u) << path;
        EXPECT_EQ(sent[0].header("Authorization"), renewed) << path << " left with the expired bearer";
    }
    // The server is still running, so the count is read under the mutex its handler takes.
    std::lock_guard lock(service.mutex);
    EXPECT_EQ(service.issued, 1) << "renewed more than once";
}

}  // namespace
}  // namespace ovisto::desktop::account
