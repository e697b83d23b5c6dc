#include "core/net/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/support/http_server.hpp"

namespace ovisto::http {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::Reply;

Client must(Result<Client> c) {
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().display());
    return std::move(*c);
}

Reply text(std::string body, int status = 200) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

TEST(Http, SendsExactUserAgentHeadersAndBody) {
    LoopbackServer server;
    Reply reply = text("{\"ok\":true}", 201);
    reply.content_type = "application/json";
    reply.headers = {{"X-Trace", "abc"}};
    server.on("POST", "/rpc", reply);

    Client c = must(client(10s));
    Request req = Request::post(server.url("/rpc?v=1"), "{\"q\":1}", "application/json");
    req.headers.push_back({"Connect-Protocol-Version", "1"});
    auto r = c.send(req);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "{\"ok\":true}");
    EXPECT_EQ(r->header("x-trace"), "abc");
    EXPECT_EQ(r->header("Content-Type"), "application/json");
    EXPECT_TRUE(r->success());

    auto seen = server.requests("/rpc");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].query, "v=1");
    EXPECT_EQ(seen[0].body, "{\"q\":1}");
    EXPECT_EQ(seen[0].header("User-Agent"), "Ovisto-Desktop/0.2.14");
    EXPECT_EQ(seen[0].header("Connect-Protocol-Version"), "1");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(user_agent(), "Ovisto-Desktop/0.2.14");
}

TEST(Http, StatusCodesAreNotErrors) {
    LoopbackServer server;
    server.on("GET", "/gone", text("missing", 404));
    server.on("GET", "/boom", text("oops", 500));
    Client c = must(client());
    for (auto [path, status] : {std::pair{"/gone", 404}, std::pair{"/boom", 500}}) {
        auto r = c.send(Request::get(server.url(path)));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->status, status);
        EXPECT_FALSE(r->success());
    }
    auto head = c.send(Request{"HEAD", server.url("/gone"), {}, {}, limits::kHttpMaxBodyBytes, {}});
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 404);
    EXPECT_TRUE(head->body.empty());
}

TEST(Http, OtherMethodsCarryTheirBodyWithoutAnInventedType) {
    LoopbackServer server;
    server.on("PUT", "/item", text("put"));
    server.on("DELETE", "/item", text("deleted"));
    Client c = must(client(10s));
    auto put = c.send(Request{"PUT", server.url("/item"), {}, "raw bytes", limits::kHttpMaxBodyBytes, {}});
    auto del = c.send(Request{"DELETE", server.url("/item"), {}, {}, limits::kHttpMaxBodyBytes, {}});
    ASSERT_TRUE(put && del);
    EXPECT_EQ(put->body, "put");
    EXPECT_EQ(del->body, "deleted");
    auto seen = server.requests("/item");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].body, "raw bytes");
    EXPECT_NE(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[1].method, "DELETE");
}

// /r0 -> /r1 -> ... -> /r<hops-1> -> /final
void chain(LoopbackServer& server, int hops) {
    for (int i = 0; i < hops; ++i) {
        const std::string next = i + 1 < hops ? "/r" + std::to_string(i + 1) : "/final";
        server.redirect("/r" + std::to_string(i), server.url(next), i % 2 ? 301 : 302);
    }
    server.on("GET", "/final", text("arrived"));
}

TEST(Http, FollowsTenRedirectsButNotEleven) {
    {
        LoopbackServer server;
        chain(server, 10);
        auto r = must(client(10s)).send(Request::get(server.url("/r0")));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "arrived");
        EXPECT_EQ(r->url, server.url("/final"));
    }
    {
        LoopbackServer server;
        chain(server, 11);
        auto r = must(client(10s)).send(Request::get(server.url("/r0")));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(ErrorKind::Network)) << r.error().display();
        EXPECT_EQ(server.count("/final"), 0u);
    }
}

TEST(Http, ProbeClientReturnsTheRedirectItself) {
    LoopbackServer server;
    server.redirect("/latest", "https://downloads.example/pdfium.tgz", 302);
    auto r = must(probe_client(20s)).send(Request::get(server.url("/latest")));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->header("Location"), "https://downloads.example/pdfium.tgz");
}

TEST(Http, RedirectToAnotherSchemeIsRefused) {
    for (std::string target : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x"}) {
        LoopbackServer server;
        server.redirect("/jump", target);
        auto r = must(client(10s)).send(Request::get(server.url("/jump")));
        ASSERT_FALSE(r) << target;
        EXPECT_TRUE(r.error().is(ErrorKind::Network)) << target;
        EXPECT_EQ(r.error().text.find("root:"), std::string::npos);
    }
}

TEST(Http, OnlyHttpAndHttpsUrlsAreAccepted) {
    struct Case {
        const char* url;
        bool ok;
    };
    const Case cases[] = {
        {"http://127.0.0.1:1/x", true},
        {"https://example.com/a?b=c", true},
        {"HTTPS://Example.com", true},
        {"file:///etc/passwd", false},
        {"ftp://example.com/f", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"http://", false},
        {"example.com/no-scheme", false},
        {"http://a.b/\r\nX-Evil: 1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_url(c.url).has_value(), c.ok) << c.url;

    auto r = must(client()).send(Request::get("file:///etc/passwd"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Network));
}

TEST(Http, AuthorizationStaysWithItsHost) {
    LoopbackServer origin;
    LoopbackServer other;
    other.on("GET", "/landing", text("elsewhere"));
    origin.on("GET", "/landing", text("home"));
    origin.redirect("/away", other.url("/landing"));
    origin.redirect("/stay", origin.url("/landing"));
    Client c = must(client(10s));
    for (const char* path : {"/away", "/stay"}) {
        Request req = Request::get(origin.url(path));
        req.headers.push_back({"Authorization", "Bearer secret-token"});
        auto r = c.send(req);
        ASSERT_TRUE(r) << r.error().display();
    }
    auto landed_other = other.requests("/landing");
    ASSERT_EQ(landed_other.size(), 1u);
    EXPECT_FALSE(landed_other[0].header("Authorization"))
        << "credentials followed a redirect to another host";
    auto landed_home = origin.requests("/landing");
    ASSERT_EQ(landed_home.size(), 1u);
    EXPECT_EQ(landed_home[0].header("Authorization"), "Bearer secret-token");
}

TEST(Http, StalledTransferTimesOutButSteadyOneRunsLong) {
    LoopbackServer server;
    Reply stall;
    stall.pieces = {"first bytes"};
    stall.stall = true;
    server.on("GET", "/stall", stall);
    Reply steady;
    for (int i = 0; i < 6; ++i) steady.pieces.push_back(std::string(100, static_cast<char>('a' + i)));
    steady.piece_delay = 400ms;  // 2.4 s in all, never 1 s without data
    server.on("GET", "/steady", steady);

    Client c = must(transfer_client(5s, 1s));
    const auto start = std::chrono::steady_clock::now();
    auto r = c.send(Request::get(server.url("/stall")));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Network));
    EXPECT_NE(r.error().text.find("no data for 1 s"), std::string::npos) << r.error().text;
    EXPECT_LT(took, 8s);

    auto ok = c.send(Request::get(server.url("/steady")));
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(ok->body.size(), 600u);
    EXPECT_EQ(ok->body.substr(500), std::string(100, 'f'));
}

TEST(Http, TotalTimeoutEndsASlowReply) {
    LoopbackServer server;
    Reply slow = text("late");
    slow.delay = 20s;
    server.on("GET", "/slow", slow);
    const auto start = std::chrono::steady_clock::now();
    auto r = must(client(500ms)).send(Request::get(server.url("/slow")));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Network));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST(Http, BodyCapIsCountedByUsWithOrWithoutLength) {
    LoopbackServer server;
    server.on("GET", "/sized", text(std::string(5000, 'x')));
    Reply chunked;
    chunked.pieces.assign(50, std::string(100, 'y'));  // no Content-Length
    server.on("GET", "/chunked", chunked);
    Client c = must(client(10s));
    for (const char* path : {"/sized", "/chunked"}) {
        Request req = Request::get(server.url(path));
        req.max_body_bytes = 1000;
        auto r = c.send(req);
        ASSERT_FALSE(r) << path;
        EXPECT_TRUE(r.error().is(ErrorKind::Network));
        EXPECT_NE(r.error().text.find("exceeds the limit of 1000 bytes"), std::string::npos)
            << r.error().text;

        req.max_body_bytes = 5000;
        auto fits = c.send(req);
        ASSERT_TRUE(fits) << path << ": " << fits.error().display();
        EXPECT_EQ(fits->body.size(), 5000u);
    }
}

TEST(Http, StreamDeliversHeadOnceAndPiecesInOrderAndStopsOnHandlerError) {
    LoopbackServer server;
    Reply reply;
    reply.pieces = {"alpha-", "beta-", "gamma"};
    reply.piece_delay = 20ms;
    reply.headers = {{"X-Size", "16"}};
    server.on("GET", "/file", reply);
    Client c = must(transfer_client(5s, 5s));

    int heads = 0;
    std::string got;
    StreamHandlers h;
    h.on_head = [&](const ResponseHead& head) -> Status {
        ++heads;
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.header("X-Size"), "16");
        EXPECT_TRUE(got.empty()) << "head comes before the body";
        return {};
    };
    h.on_data = [&](std::string_view piece) -> Status {
        got.append(piece);
        return {};
    };
    auto head = c.stream(Request::get(server.url("/file")), h);
    ASSERT_TRUE(head) << head.error().display();
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(got, "alpha-beta-gamma");

    StreamHandlers failing;
    failing.on_data = [](std::string_view) -> Status {
        return Unexpected(CoreError::io("/full/disk", std::make_error_code(std::errc::no_space_on_device)));
    };
    auto r = c.stream(Request::get(server.url("/file")), failing);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_disk_full()) << "the handler's own error comes back unchanged";

    StreamHandlers refuse_head;
    refuse_head.on_head = [](const ResponseHead&) -> Status {
        return Unexpected(CoreError::service("wrong type"));
    };
    auto refused = c.stream(Request::get(server.url("/file")), refuse_head);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorKind::Service));
}

TEST(Http, CancelTokenEndsATransfer) {
    LoopbackServer server;
    Reply stall;
    stall.pieces = {"x"};
    stall.stall = true;
    server.on("GET", "/stall", stall);
    Client c = must(transfer_client(5s, 60s));
    CancelToken token;
    std::thread canceller([token] {
        std::this_thread::sleep_for(300ms);
        token.cancel();
    });
    Request req = Request::get(server.url("/stall"));
    req.token = token;
    const auto start = std::chrono::steady_clock::now();
    auto r = c.send(req);
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Cancelled)) << r.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "a quiet transfer still looks at its token";

    auto again = c.send(req);  // an already-set token does not start a request
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(ErrorKind::Cancelled));
}

// Requests on the transfer loop: a stalled one ends when its read time-out falls due, one
// whose token is set ends once the loop is woken, and a steady one that sends a piece more often
// than the time-out runs to its end; the loop keeps no pace of its own to notice any of them.
TEST(Http, StartedRequestsEndOnTheirReadTimeOutAndOnAWokenToken) {
    LoopbackServer server;
    Reply stall;
    stall.pieces = {"first bytes"};
    stall.stall = true;
    server.on("GET", "/stall", stall);
    Reply steady;
    for (int i = 0; i < 4; ++i) steady.pieces.push_back(std::string(50, static_cast<char>('a' + i)));
    steady.piece_delay = 300ms;
    server.on("GET", "/steady", steady);
    Client c = must(transfer_client(5s, 1s));
    // Only its token can end a request on this one within a minute.
    Client patient = must(transfer_client(5s, 60s));

    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<Response>> result;
        Result<Response> wait() {
            std::unique_lock lock(mutex);
            EXPECT_TRUE(done.wait_for(lock, 20s, [this] { return result.has_value(); })) << "the request never ended";
            return result ? std::move(*result) : Result<Response>(Unexpected(CoreError::cancelled()));
        }
    };
    const auto start = [](const Client& on, Request req, Outcome& out) {
        on.start(std::move(req), [&out](Result<Response> r) {
            std::lock_guard lock(out.mutex);
            out.result = std::move(r);
            out.done.notify_all();
        });
    };

    Outcome stalled, cancelled, ran;
    auto began = std::chrono::steady_clock::now();
    start(c, Request::get(server.url("/stall")), stalled);
    CancelToken token;
    Request quiet = Request::get(server.url("/stall"));
    quiet.token = token;
    start(patient, quiet, cancelled);
    start(c, Request::get(server.url("/steady")), ran);

    Result<Response> timed_out = stalled.wait();
    ASSERT_FALSE(timed_out);
    EXPECT_NE(timed_out.error().text.find("no data for 1 s"), std::string::npos) << timed_out.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);

    Result<Response> whole = ran.wait();
    ASSERT_TRUE(whole) << whole.error().display();
    EXPECT_EQ(whole->body.size(), 200u);

    began = std::chrono::steady_clock::now();
    token.cancel();
    patient.wake();
    Result<Response> ended = cancelled.wait();
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().is(ErrorKind::Cancelled)) << ended.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
}

TEST(Http, RefusedConnectionIsNetworkAndHidesQueryAndCredentials) {
    std::string dead_url;
    {
        LoopbackServer server;
        dead_url = server.url("/x");
    }
    const std::string port =
        dead_url.substr(dead_url.rfind(':') + 1, dead_url.find("/x") - dead_url.rfind(':') - 1);
    auto r =
        must(client(5s)).send(Request::get("http://user:hunter2@127.0.0.1:" + port + "/x?key=secret#frag"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Network));
    EXPECT_NE(r.error().text.find("127.0.0.1"), std::string::npos) << r.error().text;
    for (const char* hidden : {"secret", "hunter2", "user", "frag"}) {
        EXPECT_EQ(r.error().text.find(hidden), std::string::npos) << r.error().text;
    }
    EXPECT_EQ(redact_url("https://u:p@h.example:8443/a/b?token=t#f"), "https://h.example:8443/a/b");
}

TEST(Http, HeaderInjectionIsRefused) {
    LoopbackServer server;
    server.on("GET", "/x", text("x"));
    Client c = must(client(5s));
    for (Header bad : {Header{"X-A", "1\r\nX-Injected: 1"}, Header{"X-B\nX-C", "1"}, Header{"", "v"}}) {
        Request req = Request::get(server.url("/x"));
        req.headers.push_back(bad);
        auto r = c.send(req);
        EXPECT_FALSE(r) << bad.name;
    }
    EXPECT_EQ(server.count("/x"), 0u);
}

TEST(Http, ConnectionsAreReusedAndCopiesShareThePool) {
    LoopbackServer server;
    server.on("GET", "/a", text("a"));
    Client c = must(client(10s));
    Client copy = c;
    ASSERT_TRUE(c.send(Request::get(server.url("/a"))));
    ASSERT_TRUE(copy.send(Request::get(server.url("/a"))));
    ASSERT_TRUE(c.send(Request::get(server.url("/a"))));
    auto seen = server.requests("/a");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
    EXPECT_EQ(seen[1].remote_port, seen[2].remote_port);
}

TEST(Http, OneClientServesSeveralThreadsAtOnce) {
    LoopbackServer server;
    Reply r = text("pong");
    r.delay = 20ms;
    server.on("GET", "/ping", r);
    Client c = must(client(10s));
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto resp = c.send(Request::get(server.url("/ping")));
                if (resp && resp->body == "pong") ok.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 30);
}

// A request that starts over https never follows a redirect to plain http: its bearer token
// and body would go out in the clear.
TEST(Http, RedirectsOfHttpsStayOnHttps) {
    EXPECT_STREQ(redirect_protocols("https://api.ovisto.uz/rpc"), "https");
    EXPECT_STREQ(redirect_protocols("HTTPS://api.ovisto.uz/rpc"), "https");
    EXPECT_STREQ(redirect_protocols("http://127.0.0.1:8080/x"), "http,https");
}

}  // namespace
}  // namespace ovisto::http
