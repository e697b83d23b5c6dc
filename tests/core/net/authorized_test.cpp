// The session rule, refreshes and streams of the account client against a loopback server
// that plays the account service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/instance/secrets.hpp"
#include "core/net/account.hpp"
#include "core/settings/config.hpp"
#include "support/http_server.hpp"

namespace ovisto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The time is passed to the client as an argument, so a fixed value lets expiry limits be tested
// to the second without waiting.
constexpr std::uint64_t kNow = 1'700'000'000;

// Base64 with the URL alphabet and no padding, as used in JWTs. Bytes are pushed into acc and
// taken out six bits at a time: the two bytes {" give 30 and 50, then four bits are left over,
// which makes "eyI".
std::string b64url(std::string_view s) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : s) {
        // Bits already written out are pushed off the top of the unsigned value, which is
        // harmless: at most 13 bits are still unread at this point.
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += k[(acc >> bits) & 63];
        }
    }
    // The last two or four bits are moved to the high end of a final character. Without this step
    // the end of the text would be lost.
    if (bits > 0) out += k[(acc << (6 - bits)) & 63];
    return out;
}

// Just the middle part is real, encoded JSON; the header and signature are fixed words. The tag
// keeps tokens with the same expiry apart, so a test can tell an old token from a refreshed one.
std::string jwt(std::uint64_t exp, std::string_view tag) {
    return "hdr." + b64url("{\"exp\":" + std::to_string(exp) + ",\"t\":\"" + std::string(tag) + "\"}") + ".sig";
}

// The body may also hold raw envelope bytes, as in the 200 cases of the stream errors.
test::Reply json_reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

// One Connect stream envelope: a flags byte, the payload length as four bytes with the highest
// first, then the payload. env(2, "{}") gives 02 00 00 00 02 followed by the two braces. Flag 2
// marks the end of the stream, and the length does not count the five leading bytes.
std::string env(std::uint8_t flags, std::string_view payload) {
    std::string out(1, static_cast<char>(flags));
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((n >> shift) & 0xFF);
    out += payload;
    return out;
}

// The timeout is in seconds; tests about time limits pass 1 or 60 in place of the default.
config::AccountSettings account_for(const test::LoopbackServer& server, std::uint64_t timeout = 10) {
    config::AccountSettings s = config::Settings::defaults().account;
    s.api_base_url = server.url("");
    while (!s.api_base_url.empty() && s.api_base_url.back() == '/') s.api_base_url.pop_back();
    s.timeout_secs = timeout;
    return s;
}

// The account service's Refresh with rotating tokens: each call issues access-N and
// refresh-N and makes every earlier refresh token invalid.
struct RotatingAuth {
    // Guards issued and valid, since refreshes may be handled at the same time.
    std::mutex mutex;
    int issued = 0;
    std::string valid = "r0";
    // Set before install and slept outside the lock, so slow requests can overlap instead of
    // queueing.
    std::chrono::milliseconds delay{0};

    void install(test::LoopbackServer& server) {
        server.handle("POST", "/ovisto.auth.v1.AuthService/Refresh", [this](const test::Captured& c) {
            std::this_thread::sleep_for(delay);
            std::lock_guard lock(mutex);
            // Parsing without exceptions turns a malformed body into a non-object, which gets the
            // 401 below instead of throwing out of the handler.
            const auto body = nlohmann::json::parse(c.body, nullptr, false);
            // The comparison and the rotation happen under one lock, so of two requests carrying
            // the same token just one can succeed.
            if (!body.is_object() || body.value("refreshToken", "") != valid)
                return json_reply(401, "{\"code\":\"unauthenticated\",\"message\":\"refresh token revoked\"}");
            // The first call with r0 makes issued 1 and valid "r1", and answers with an access
            // token tagged a1 that lasts a day. From then on r0 is refused. The reply carries the
            // two tokens and no user data.
            ++issued;
            valid = "r" + std::to_string(issued);
            return json_reply(200, "{\"token\":\"" + jwt(kNow + 86400, "a" + std::to_string(issued)) +
                                       "\",\"refreshToken\":\"" + valid + "\"}");
        });
    }
};

// The refresh token "r0" is the one RotatingAuth accepts first. Without an expiry the access token
// is plain text that holds no date to read.
Session session_expiring(std::optional<std::uint64_t> exp) {
    Session s;
    s.token = exp ? jwt(*exp, "a0") : "opaque";
    s.refresh_token = "r0";
    s.user_id = 9;
    s.email = "u@x.y";
    s.expires_at = exp;
    return s;
}

TEST(Authorized, RequestShapeOfAnAuthorizedCallAndAStream) {
    test::LoopbackServer server;
    server.on("POST", "/ovisto.documents.v1.DocumentsService/GetUsage",
              json_reply(200, "{\"usage\":{\"slide\":{\"used\":1,\"limit\":2}}}"));
    test::Reply streamed;
    streamed.content_type = "application/connect+json";
    // One message and then the end envelope. The client must hand back one message, so the end
    // envelope is not counted among them.
    streamed.body = env(0, "{\"chunk\":\"QQ==\"}") + env(2, "{}");
    server.on("POST", "/ovisto.documents.v1.DocumentsService/Download", streamed);
    auto client = AccountClient::create(account_for(server));
    ASSERT_TRUE(client);
    // Two hours ahead is outside the renewal window, which the zero refresh count below relies on.
    Session s = session_expiring(kNow + 7200);
    auto usage = client->authorized<Usage>(s, kNow, kGetUsageMethod, nlohmann::json::object());
    ASSERT_TRUE(usage) << usage.error().display();
    EXPECT_EQ(usage->usage.at("slide").limit, 2);
    auto got = server.requests("/ovisto.documents.v1.DocumentsService/GetUsage");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "{}");
    EXPECT_EQ(got[0].header("Authorization"), "Bearer " + s.token);
    EXPECT_EQ(got[0].header("Connect-Protocol-Version"), "1");
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    EXPECT_EQ(server.count("/ovisto.auth.v1.AuthService/Refresh"), 0u);

    const nlohmann::json request = {{"taskId", "t1"}, {"format", "pdf"}};
    auto messages = client->authorized_stream(s, kNow, "ovisto.documents.v1.DocumentsService/Download", request);
    ASSERT_TRUE(messages) << messages.error().display();
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ((*messages)[0]["chunk"], "QQ==");
    auto sent = server.requests("/ovisto.documents.v1.DocumentsService/Download");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/connect+json");
    EXPECT_EQ(sent[0].header("Connect-Protocol-Version"), "1");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + s.token);
    // In a streaming call the request is wrapped in an envelope too, unlike the bare "{}" of the
    // unary call above.
    EXPECT_EQ(sent[0].body, env(0, request.dump()));
}

// The error kind follows the code in the body, not the HTTP status: a 401 with an empty body is a
// Service error, and the same status with the code "unauthenticated" is Unauthenticated. The text
// is the server's message, or "HTTP" and the status when there is none or the body cannot be read.
// A body that repeats a key counts as unreadable.
TEST(Authorized, StreamErrorReplies) {
    struct Case {
        int status;
        std::string body;
        ErrorKind kind;
        // Left empty where the wording is not fixed by the test, in which case just the kind is
        // compared.
        std::string display;
        std::optional<RpcCode> code = std::nullopt;
    };
    const Case cases[] = {
        {502, "<html>bad gateway</html>", ErrorKind::Service, "HTTP 502"},
        {401, "", ErrorKind::Service, "HTTP 401"},
        {401, "{\"code\":\"unauthenticated\",\"message\":\"x\"}", ErrorKind::Unauthenticated, "x"},
        {503, "{\"code\":\"unavailable\"}", ErrorKind::Refused, "HTTP 503", RpcCode::Unavailable},
        {400, "{\"code\":\"already_exists\",\"message\":\"m\"}", ErrorKind::Refused, "m", RpcCode::AlreadyExists},
        {400, "{\"code\":\"invalid_argument\",\"message\":\"m\"}", ErrorKind::Refused, "m", RpcCode::InvalidArgument},
        {404, "{\"code\":\"not_found\",\"message\":\"m\"}", ErrorKind::Refused, "m", RpcCode::NotFound},
        {412, "{\"code\":\"failed_precondition\",\"message\":\"m\"}", ErrorKind::Refused, "m",
         RpcCode::FailedPrecondition},
        {429, "{\"code\":\"resource_exhausted\",\"message\":\"m\"}", ErrorKind::Refused, "m",
         RpcCode::ResourceExhausted},
        {403, "{\"code\":\"permission_denied\",\"message\":\"m\"}", ErrorKind::Refused, "m",
         RpcCode::PermissionDenied},
        {500, "{\"code\":\"internal\",\"message\":\"m\",\"details\":[]}", ErrorKind::Service, "m"},
        {500, "{bad json", ErrorKind::Service, "HTTP 500"},
        {500, "{\"code\":\"a\",\"code\":\"b\",\"message\":\"dup\"}", ErrorKind::Service, "HTTP 500"},
        // A 2xx reply whose envelopes do not read.
        {200, env(0, "{bad"), ErrorKind::Service, ""},
        {200, env(0, "{\"a\":1,\"a\":2}"), ErrorKind::Service, "duplicate field `a`"},
        {200, env(2, "{\"error\":{\"code\":\"unauthenticated\",\"message\":\"late\"}}"), ErrorKind::Unauthenticated,
         "late"},
    };
    test::LoopbackServer server;
    auto client = AccountClient::create(account_for(server));
    ASSERT_TRUE(client);
    int n = 0;
    for (const Case& c : cases) {
        // A path of its own for each case, so that no reply set for one case can answer another.
        const std::string method = "svc.Stream/M" + std::to_string(n++);
        server.on("POST", "/" + method, json_reply(c.status, c.body));
        auto r = client->stream(method, "tok", nlohmann::json::object());
        ASSERT_FALSE(r) << c.status << " " << c.body;
        EXPECT_EQ(r.error().kind, c.kind) << c.status << " " << c.body;
        if (!c.display.empty()) {
            EXPECT_EQ(r.error().display(), c.display) << c.body;
        }
        if (c.code) {
            EXPECT_EQ(r.error().code, *c.code) << c.body;
        }
    }
}

// Renewal can happen at two points: before the call, when the expiry is near or unknown, and after
// it, when the service answers unauthenticated. The second allows a single retry.
TEST(Authorized, RenewalRule) {
    struct Case {
        std::string name;
        std::optional<std::uint64_t> exp;
        std::vector<test::Reply> replies;  // answers of the method, in turn
        // Expected number of Refresh calls, next to the number of times the method itself reached
        // the server.
        std::size_t refreshes;
        std::size_t attempts;
        std::optional<ErrorKind> error;
    };
    const std::string ok = "{\"user\":{\"name\":\"Ann\"}}";
    const std::string unauth = "{\"code\":\"unauthenticated\",\"message\":\"expired\"}";
    // The limit is inclusive: 3600 seconds ahead still refreshes, 3601 does not. In the "twice"
    // case a single scripted reply has to answer both attempts.
    const Case cases[] = {
        {"an hour ahead refreshes", kNow + 3600, {json_reply(200, ok)}, 1, 1, std::nullopt},
        {"an hour and a second does not", kNow + 3601, {json_reply(200, ok)}, 0, 1, std::nullopt},
        {"no expiry refreshes", std::nullopt, {json_reply(200, ok)}, 1, 1, std::nullopt},
        {"unauthenticated: one refresh, one retry",
         kNow + 7200,
         {json_reply(401, unauth), json_reply(200, ok)},
         1,
         2,
         std::nullopt},
        {"twice unauthenticated is returned", kNow + 7200, {json_reply(401, unauth)}, 1, 2, ErrorKind::Unauthenticated},
        {"401 without code: no retry", kNow + 7200, {json_reply(401, "")}, 0, 1, ErrorKind::Service},
        {"refusal: no retry",
         kNow + 7200,
         {json_reply(404, "{\"code\":\"not_found\"}")},
         0,
         1,
         ErrorKind::Refused},
    };
    for (const Case& c : cases) {
        // A new server and a new RotatingAuth for each case, so counts start at zero and r0 is
        // valid again.
        test::LoopbackServer server;
        RotatingAuth auth;
        auth.install(server);
        server.script("POST", "/ovisto.auth.v1.AuthService/GetDetails", c.replies);
        auto client = AccountClient::create(account_for(server));
        ASSERT_TRUE(client);
        Session s = session_expiring(c.exp);
        // The session is updated in place, so after a refresh the caller holds the new tokens in
        // s.
        auto r = client->authorized<Details>(s, kNow, kGetDetailsMethod, nlohmann::json::object());
        EXPECT_EQ(server.count("/ovisto.auth.v1.AuthService/Refresh"), c.refreshes) << c.name;
        EXPECT_EQ(server.count("/ovisto.auth.v1.AuthService/GetDetails"), c.attempts) << c.name;
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind, *c.error) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        }
        if (c.refreshes) {
            EXPECT_EQ(s.refresh_token, "r" + std::to_string(c.refreshes)) << c.name;
            // The refreshed session keeps what the reply did not send.
            EXPECT_EQ(s.user_id, 9);
            EXPECT_EQ(s.email, "u@x.y");
            auto calls = server.requests("/ovisto.auth.v1.AuthService/Refresh");
            // The refresh authenticates by its body alone and carries no Authorization header, as
            // the access token may already have expired.
            EXPECT_EQ(calls[0].body, "{\"refreshToken\":\"r0\"}");
            EXPECT_FALSE(calls[0].header("Authorization"));
            auto attempts = server.requests("/ovisto.auth.v1.AuthService/GetDetails");
            // The last attempt must carry the renewed token; repeating the old one would just be
            // refused again.
            EXPECT_EQ(attempts.back().header("Authorization"), "Bearer " + s.token) << c.name;
        }
    }
}

TEST(Authorized, FailedRefreshBeforeTheCallSendsNothing) {
    test::LoopbackServer server;
    server.on("POST", "/ovisto.auth.v1.AuthService/Refresh",
              json_reply(401, "{\"code\":\"unauthenticated\",\"message\":\"revoked\"}"));
    server.on("POST", "/ovisto.auth.v1.AuthService/GetDetails", json_reply(200, "{}"));
    auto client = AccountClient::create(account_for(server));
    ASSERT_TRUE(client);
    // Ten seconds ahead lies inside the renewal window, so the refresh comes first, and its
    // refusal ends the call before the method is sent.
    Session s = session_expiring(kNow + 10);
    const Session before = s;
    auto r = client->authorized<Details>(s, kNow, kGetDetailsMethod, nlohmann::json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Unauthenticated);
    EXPECT_EQ(server.count("/ovisto.auth.v1.AuthService/GetDetails"), 0u);
    // A failed refresh must not leave the caller with a half-changed session.
    EXPECT_EQ(s, before);
}

// With a lease attached, a refusal of the refresh token is more than a failed call: the guard is
// told, and the saved account goes too.
TEST(Authorized, RevokedRefreshTokenEndsTheSessionInTheGuard) {
    test::LoopbackServer server;
    server.on("POST", "/ovisto.auth.v1.AuthService/Refresh",
              json_reply(401, "{\"code\":\"unauthenticated\",\"message\":\"revoked\"}"));
    auto store = MemoryStore::shared();
    auto guard = std::make_shared<SessionGuard>(store);
    Session s = session_expiring(kNow + 10);
    // Adopting a sign-in starts a new generation, so the lease below has to use the returned
    // number and not the one read before.
    auto gen = guard->adopt_sign_in(s, guard->generation(), CancelToken());
    ASSERT_TRUE(gen);
    auto client = AccountClient::create(account_for(server));
    ASSERT_TRUE(client);
    client->lease = SessionLease{guard, *gen};
    auto r = client->profile(s, kNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Unauthenticated);
    // The guard reports that the session ended by itself, which the shared-refresh test expects
    // not to happen after a good refresh.
    EXPECT_TRUE(guard->take_ended());
    EXPECT_FALSE(*store->get("account"));
}

// RotatingAuth refuses r0 once it has been used, so if both jobs refreshed, one would get a 401.
// The second job has to wait for the first and take over its result.
TEST(Authorized, ParallelJobsShareOneRefreshOfARotatingToken) {
    test::LoopbackServer server;
    RotatingAuth auth;
    auth.delay = 200ms;  // both jobs are inside the rule at once
    auth.install(server);
    server.on("POST", "/ovisto.auth.v1.AuthService/GetDetails", json_reply(200, "{}"));
    auto store = MemoryStore::shared();
    auto guard = std::make_shared<SessionGuard>(store);
    // A minute ahead means that both jobs find the token due for renewal.
    const Session start = session_expiring(kNow + 60);
    auto gen = guard->adopt_sign_in(start, guard->generation(), CancelToken());
    ASSERT_TRUE(gen);
    std::atomic<int> good{0};
    // Each job has its own client and its own copy of the session, as separate background jobs
    // would. The guard is what they share, so the coordination has to happen there.
    auto job = [&] {
        auto client = AccountClient::create(account_for(server));
        // A job that cannot start just returns; the count of 2 below then fails the test on the
        // main thread.
        if (!client) return;
        client->lease = SessionLease{guard, *gen};
        Session mine = start;
        // Success alone is not enough: the job that made no refresh must also end up with r1 in
        // its own copy.
        if (client->authorized<Details>(mine, kNow, kGetDetailsMethod, nlohmann::json::object()) &&
            mine.refresh_token == "r1")
            ++good;
    };
    std::thread a(job), b(job);
    a.join();
    b.join();
    EXPECT_EQ(good.load(), 2);
    EXPECT_EQ(server.count("/ovisto.auth.v1.AuthService/Refresh"), 1u);
    // The rotated token has to be saved, because r0 in the store would be useless at the next
    // start.
    EXPECT_EQ(Session::load(*store)->value().refresh_token, "r1");
    EXPECT_FALSE(guard->take_ended());
}

TEST(Authorized, StalledUnaryCallFailsAtItsTimeLimit) {
    test::LoopbackServer server;
    test::Reply slow = json_reply(200, "{}");
    slow.delay = 5s;
    server.on("POST", "/ovisto.auth.v1.AuthService/GetDetails", slow);
    auto client = AccountClient::create(account_for(server, 1));
    ASSERT_TRUE(client);
    Session s = session_expiring(kNow + 7200);
    const auto t0 = Clock::now();
    auto r = client->authorized<Details>(s, kNow, kGetDetailsMethod, nlohmann::json::object());
    const auto took = Clock::now() - t0;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Network);
    // The lower bound shows that the call really waited for its 1 s limit and did not fail at
    // once; the upper one lies well before the 5 s reply.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 3s);
    // Error text may end up in front of the user or in a log, so the access token must not appear
    // in it.
    EXPECT_EQ(r.error().display().find(s.token), std::string::npos);
}

// For a stream the limit applies to the silence between bytes, not to the whole call, so a long
// transfer survives as long as data keeps coming.
TEST(Authorized, StreamsOutliveTheTimeLimitWhileBytesFlowAndStopOnCancel) {
    test::LoopbackServer server;
    test::Reply trickle;
    trickle.content_type = "application/connect+json";
    // The payloads are the bare numbers 0 to 3, each a complete JSON message.
    for (int i = 0; i < 4; ++i) trickle.pieces.push_back(env(0, std::to_string(i)));
    trickle.pieces.push_back(env(2, "{}"));
    trickle.piece_delay = 500ms;  // 2.5 s in all, never 1 s without a byte
    server.on("POST", "/svc.S/Trickle", trickle);
    test::Reply stall;
    stall.content_type = "application/connect+json";
    // One piece arrives before the silence, so the stream is known to be open when the limit or
    // the cancel strikes.
    stall.pieces = {env(0, "1")};
    stall.stall = true;
    server.on("POST", "/svc.S/Stall", stall);

    auto client = AccountClient::create(account_for(server, 1));
    ASSERT_TRUE(client);
    auto all = client->stream("svc.S/Trickle", "tok", nlohmann::json::object());
    ASSERT_TRUE(all) << all.error().display();
    EXPECT_EQ(all->size(), 4u);

    // Stalled: the idle limit ends it.
    auto idle = client->stream("svc.S/Stall", "tok", nlohmann::json::object());
    ASSERT_FALSE(idle);
    EXPECT_EQ(idle.error().kind, ErrorKind::Network);

    // Stalled with a long limit: the job's cancel ends it quickly.
    auto patient = AccountClient::create(account_for(server, 60));
    ASSERT_TRUE(patient);
    CancelToken token;
    // The client receives a copy, while the thread below cancels the original, so copies of a
    // token have to share one state.
    patient->cancel = token;
    // Written by the canceller thread and read after join, which makes the access ordered without
    // a lock.
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        // Taken before cancel(), so the measured time covers the whole reaction.
        cancelled_at = Clock::now();
        token.cancel();
    });
    std::size_t seen = 0;
    // Receives data as it arrives; an empty Status lets the stream go on. Counting the bytes
    // proves that the first piece was delivered before the cancel.
    auto r = patient->open_stream("svc.S/Stall", "tok", nlohmann::json::object(), [&](std::string_view piece) -> Status {
        seen += piece.size();
        return {};
    });
    // Read before the join, so waiting for the thread does not count towards the 200 ms.
    const auto ended = Clock::now();
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
    EXPECT_GT(seen, 0u);
    EXPECT_LT(ended - cancelled_at, 200ms);
}

TEST(Authorized, AvatarDownload) {
    test::LoopbackServer server;
    test::Reply png;
    png.body = std::string("\x89PNG", 4);
    server.on("GET", "/a.png", png);
    server.redirect("/moved", server.url("/a.png"));
    server.on("GET", "/missing", json_reply(404, ""));
    test::Reply huge;
    // One byte over the limit, the smallest size that must be refused.
    huge.body.assign(limits::kAvatarMaxBytes + 1, 'x');
    server.on("GET", "/huge", huge);
    auto client = AccountClient::create(account_for(server));
    ASSERT_TRUE(client);
    auto moved = client->avatar(server.url("/moved"));
    ASSERT_TRUE(moved) << moved.error().display();
    EXPECT_EQ(*moved, png.body);
    auto sent = server.requests("/a.png");
    ASSERT_FALSE(sent.empty());
    // A picture address can point to another host, so neither the token nor the protocol header
    // may go with the request, even after a redirect.
    EXPECT_FALSE(sent[0].header("Authorization"));
    EXPECT_FALSE(sent[0].header("Connect-Protocol-Version"));
    auto missing = client->avatar(server.url("/missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::Service);
    EXPECT_EQ(missing.error().display(), "HTTP 404");
    auto big = client->avatar(server.url("/huge"));
    ASSERT_FALSE(big);
    // Too much data is reported as a Network error, as is an address that cannot be parsed; an
    // HTTP error status is a Service error.
    EXPECT_EQ(big.error().kind, ErrorKind::Network);
    EXPECT_EQ(client->avatar("not a url").error().kind, ErrorKind::Network);
}

// A PNG head announcing a picture of w × h pixels (no pixel data follows).
std::string png_head(std::uint32_t w, std::uint32_t h) {
    // The length of 16 is given because the text contains zero bytes, at which a plain C string
    // would end.
    std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (std::uint32_t v : {w, h})
        for (int shift : {24, 16, 8, 0}) out += static_cast<char>((v >> shift) & 0xFF);
    // Nine bytes close the chunk: the five remaining header fields and four zeros in the place of
    // the checksum.
    out += std::string("\x08\x06\0\0\0\0\0\0\0", 9);
    return out;
}

TEST(Avatar, DecodesSmallPicturesAndRefusesHugeOnes) {
    // The length of 71 is needed for the same reason as in png_head: the picture holds zero bytes.
    const std::string two_pixels(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01"
        "\x08\x06\x00\x00\x00\xf4\x22\x7f\x8a\x00\x00\x00\x0e\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00"
        "\x42\x0d\x00\x0f\x7a\x03\x7e\x77\xe9\x7f\x97\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        71);
    test::LoopbackServer server;
    test::Reply png;
    png.body = two_pixels;
    server.on("GET", "/a.png", png);
    server.redirect("/moved", server.url("/a.png"));
    test::Reply page = json_reply(200, "<html>not a picture</html>");
    server.on("GET", "/page", page);
    auto client = AccountClient::create(account_for(server));
    ASSERT_TRUE(client);
    auto bytes = client->avatar(server.url("/moved"));
    ASSERT_TRUE(bytes) << bytes.error().display();
    auto image = decode_avatar(*bytes);
    ASSERT_TRUE(image) << image.error().display();
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 1);
    // Two pixels in one row at four bytes each make 8. Index 0 is the first byte of the first
    // pixel and index 7 the last byte of the second.
    ASSERT_EQ(image->pixels.size(), 8u);
    EXPECT_EQ(image->pixels[0], 255);
    EXPECT_EQ(image->pixels[7], 128);

    // The download itself succeeds, since avatar() returns the bytes as they come; decoding is the
    // step that refuses the page.
    auto html = decode_avatar(*client->avatar(server.url("/page")));
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error().kind, ErrorKind::Service);
    // Each size breaks the limit on one side while the area stays small, 30000 and 4097 pixels, so
    // the limit has to apply to width and height separately.
    for (auto [w, h] : {std::pair{30000u, 1u}, std::pair{1u, 4097u}}) {
        auto big = decode_avatar(png_head(w, h));
        ASSERT_FALSE(big) << w << "x" << h;
        // The head has no pixel data and would fail to decode anyway. Looking for 4096 in the
        // message shows that the size was the reason.
        EXPECT_NE(big.error().display().find("4096"), std::string::npos) << big.error().display();
    }
}

}  // namespace
}  // namespace ovisto
