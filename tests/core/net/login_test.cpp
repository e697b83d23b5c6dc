/*
 * Checks browser sign-in from its pure parts up to the whole flow: PKCE values, callback parsing,
 * page and URL building, then the loopback listener over real sockets, then run_browser_sign_in
 * against a local HTTP server. Listener tests start the wait on another thread with start_wait,
 * play the client over raw sockets and read the outcome from a future. Sign-in tests build a job
 * with make_job and copy the port and PKCE values they need before the job moves into its task.
 * Then browse follows the login page's redirect to the callback, which ties the two sides
 * together.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/instance/secrets.hpp"
#include "core/net/account.hpp"
#include "core/net/http.hpp"
#include "core/net/login.hpp"
#include "core/settings/config.hpp"
#include "support/http_server.hpp"

namespace ovisto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Pkce, Rfc7636AppendixB) {
    EXPECT_EQ(Pkce::challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    auto p = Pkce::generate();
    ASSERT_TRUE(p);
    // 32 bytes in unpadded base64url take 43 characters: 256 bits / 6, rounded up. A SHA-256
    // digest is also 32 bytes, so verifier and challenge have the same length.
    EXPECT_EQ(p->verifier.size(), 43u);
    EXPECT_EQ(p->challenge.size(), 43u);
    EXPECT_EQ(p->state.size(), 32u);
    EXPECT_EQ(p->challenge, Pkce::challenge_for(p->verifier));
    // These values travel in URL queries, where a '+' would be read back as a space.
    for (const std::string& s : {p->verifier, p->challenge, p->state})
        EXPECT_EQ(s.find_first_of("+/="), std::string::npos) << s;
    // A length of zero is a success holding an empty token, not an error.
    EXPECT_EQ(*random_token(0), "");
}

// Broken escapes stay as they are instead of failing: "%zz", "a%" and "a%4" come out unchanged.
// "%ff" decodes to a byte that is not valid UTF-8, so it becomes U+FFFD, the bytes EF BF BD.
TEST(Callback, PercentDecoding) {
    const std::pair<const char*, const char*> cases[] = {
        {"a+b", "a b"}, {"%2F", "/"}, {"%2f%41", "/A"}, {"%zz", "%zz"}, {"a%", "a%"}, {"a%4", "a%4"}, {"%ff", "\xEF\xBF\xBD"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(percent_decode(in), want) << in;
}

TEST(Callback, Targets) {
    struct Case {
        std::string target;
        // The outer optional tells error from success. The inner one holds the code, or is empty
        // when the user declined.
        std::optional<std::optional<std::string>> want;  // none: an error
        std::string error;
    };
    const std::string malformed = "login callback is malformed";
    const std::string mismatch = "login state does not match";
    // The last repeated value wins: "state=x&state=S" matches "S". A parameter without '=' is
    // skipped, and access_denied wins even when a code is present. The state is compared whole, so
    // "SS" fails, and a missing state counts as a mismatch once there is a code. An empty code or
    // an unknown error is malformed even with the right state.
    const Case cases[] = {
        {"/callback?code=abc&state=S", std::optional<std::string>("abc"), ""},
        {"/callback?code=a%2Bb+c&state=S", std::optional<std::string>("a+b c"), ""},
        {"/callback?state=S&error=access_denied&code=abc", std::optional<std::string>(), ""},
        {"/callback?state=x&state=S&code=1", std::optional<std::string>("1"), ""},
        {"/callback?noequals&code=1&state=S", std::optional<std::string>("1"), ""},
        {"/callback", std::nullopt, malformed},
        {"/callbackx?code=1&state=S", std::nullopt, malformed},
        {"/callback?code=&state=S", std::nullopt, malformed},
        {"/callback?error=other&state=S", std::nullopt, malformed},
        {"/callback?code=1&state=T", std::nullopt, mismatch},
        {"/callback?code=1&state=SS", std::nullopt, mismatch},
        {"/callback?code=1", std::nullopt, mismatch},
    };
    for (const Case& c : cases) {
        auto r = parse_callback(c.target, "S");
        // This looks at the outer optional only, so the access_denied case, whose inner optional
        // is empty, is still checked as a success.
        if (c.want) {
            ASSERT_TRUE(r) << c.target << ": " << r.error().display();
            EXPECT_EQ(*r, *c.want) << c.target;
        } else {
            ASSERT_FALSE(r) << c.target;
            EXPECT_EQ(r.error().kind, ErrorKind::Service);
            EXPECT_EQ(r.error().display(), c.error) << c.target;
        }
    }
}

TEST(Callback, PagesAndAddresses) {
    // Single quotes are left as they are; double quotes, angle brackets and ampersands are
    // escaped.
    EXPECT_EQ(escape_html("<b>\"Tom\" & 'Jerry'</b>"), "&lt;b&gt;&quot;Tom&quot; &amp; 'Jerry'&lt;/b&gt;");
    const std::string html = CallbackPage{"<b>", "x & y"}.html();
    EXPECT_NE(html.find("<title>&lt;b&gt;</title>"), std::string::npos);
    EXPECT_NE(html.find("<h1>&lt;b&gt;</h1>"), std::string::npos);
    EXPECT_NE(html.find("<p>x &amp; y</p>"), std::string::npos);
    EXPECT_NE(html.find("width=device-width"), std::string::npos);
    // The fields are verifier, challenge and state. The verifier "v" must not show up in the URLs
    // below: the browser gets only the challenge, and the verifier is sent later with the code.
    Pkce p{"v", "CH", "ST"};
    EXPECT_EQ(login_url("https://id.example/{locale}/desktop-login", "kaa", 51234, p),
              "https://id.example/kaa/desktop-login?port=51234&challenge=CH&state=ST");
    EXPECT_EQ(login_url("https://x/?a=1", "en", 1, p), "https://x/?a=1?port=1&challenge=CH&state=ST");
    // Each placeholder is replaced, not just the first.
    EXPECT_EQ(locale_url("{locale}/{locale}", "uz"), "uz/uz");
}

// A raw client of the listener.
int connect_to(std::uint16_t port) {
    // Returns -1 when the connection is refused, which a test below uses to prove that the
    // listener is gone. Otherwise the caller owns the descriptor and must close it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // With a ten-second receive limit, a server that never answers makes recv fail, so a broken
    // listener fails the test instead of hanging it.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends `request` and reads until the server closes.
std::string exchange_raw(std::uint16_t port, std::string_view request) {
    int fd = connect_to(port);
    // Differs from the empty string, which tests expect when the server closes without an answer.
    if (fd < 0) return "(no connection)";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero means the server closed, a negative value an error or the receive limit. Either way
        // the bytes read so far are returned.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// The listener sends this page by itself when a callback is rejected; tests recognise it by its
// heading.
const CallbackPage kFailure{"Failed", "Try again"};

// The test's side of a wait running on another thread.
struct Waiting {
    std::uint16_t port = 0;
    // The task holds a copy of this token, and cancelling this one stops the wait, so copies share
    // their state.
    CancelToken token;
    // A future from std::async blocks in its destructor until the task ends, so a test that leaves
    // early still waits for the listener thread.
    std::future<Result<PendingCallback>> result;
};

Waiting start_wait(std::chrono::milliseconds limit = 20s) {
    // Binding comes before the thread starts, so the port is known when this function returns.
    auto listener = LoopbackLogin::bind();
    EXPECT_TRUE(listener);
    Waiting w;
    w.port = listener->port();
    // wait() consumes the listener, but captures of a non-mutable lambda are const. Through a
    // shared_ptr the listener itself stays non-const and can be moved from.
    auto l = std::make_shared<LoopbackLogin>(std::move(*listener));
    w.result = std::async(std::launch::async, [l, limit, token = w.token] {
        return std::move(*l).wait("S", kFailure, limit, token);
    });
    return w;
}

TEST(LoopbackLogin, OtherRequestsDoNotEndTheWait) {
    Waiting w = start_wait();
    // A browser may ask for an icon by itself; that gets a 404 and the wait goes on.
    const std::string favicon = exchange_raw(w.port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(favicon.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << favicon;
    EXPECT_NE(favicon.find("Content-Length: 0\r\n"), std::string::npos);
    // A POST is closed without a reply even though its code and state are right, and so is the
    // empty head after it. Neither ends the wait.
    EXPECT_EQ(exchange_raw(w.port, "POST /callback?code=1&state=S HTTP/1.1\r\n\r\n"), "");
    EXPECT_EQ(exchange_raw(w.port, "\r\n\r\n"), "");
    // A head that never ends is parsed once the peer closes.
    int fd = connect_to(w.port);
    // There is no closing blank line. Only the sending side is shut down below, so this socket can
    // still receive the page.
    const std::string partial = "GET /callback?code=c1&state=S HTTP/1.1\r\nHost: x";
    (void)::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // The result arrives before the browser has its answer: the connection stays open until
    // finish() writes the page.
    auto r = w.result.get();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->code, "c1");
    std::move(*r).finish(CallbackPage{"Signed in", "Close this tab"});
    std::string page;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) page.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", 0), 0u) << page;
    // The blank line that ends the headers must come right before the document. The no-store
    // header keeps browsers from caching the page.
    EXPECT_NE(page.find("Cache-Control: no-store\r\nConnection: close\r\n\r\n<!doctype html>"), std::string::npos);
    EXPECT_NE(page.find("<h1>Signed in</h1>"), std::string::npos);
}

TEST(LoopbackLogin, CallbackErrorsAnswerTheFailurePage) {
    // "/callbackx" is treated as a callback here and ends the wait as malformed, while
    // "/favicon.ico" above only got a 404.
    const std::pair<const char*, const char*> cases[] = {
        {"GET /callback HTTP/1.1\r\n\r\n", "login callback is malformed"},
        {"GET /callbackx?code=1&state=S HTTP/1.1\r\n\r\n", "login callback is malformed"},
        {"GET /callback?code=1&state=T HTTP/1.1\r\n\r\n", "login state does not match"},
    };
    for (auto [request, error] : cases) {
        // A rejected callback ends its wait, so each case needs a new listener.
        Waiting w = start_wait();
        // The failure page comes from wait() itself: on an error there is no PendingCallback to
        // finish.
        const std::string page = exchange_raw(w.port, request);
        EXPECT_NE(page.find("<h1>Failed</h1>"), std::string::npos) << request;
        auto r = w.result.get();
        ASSERT_FALSE(r) << request;
        EXPECT_EQ(r.error().display(), error);
        // The listener is gone: a second callback finds nobody.
        EXPECT_EQ(connect_to(w.port), -1);
    }
    Waiting denied = start_wait();
    int fd = connect_to(denied.port);
    // Declining is not an error of wait(). It returns a PendingCallback without a code and leaves
    // the page to the caller.
    const std::string req = "GET /callback?state=S&error=access_denied HTTP/1.1\r\n\r\n";
    (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    auto r = denied.result.get();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->code);
    ::close(fd);
}

TEST(LoopbackLogin, TimeoutAndCancel) {
    {
        // A limit of zero times out at once; it does not mean waiting without a limit.
        Waiting w = start_wait(0ms);
        auto r = w.result.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "login timed out");
    }
    {
        // The clock starts before the wait does, so a slow thread start can only lengthen the
        // measured time and never breaks the lower bound.
        const auto t0 = Clock::now();
        Waiting w = start_wait(300ms);
        auto r = w.result.get();
        EXPECT_GE(Clock::now() - t0, 300ms);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "login timed out");
    }
    {
        Waiting w = start_wait();
        // Gives the thread time to block in wait(), so the cancel arrives in the middle of it. The
        // 100 ms bound then shows that the wait reacts to the token and not to its 20-second
        // limit.
        std::this_thread::sleep_for(150ms);
        const auto t0 = Clock::now();
        w.token.cancel();
        auto r = w.result.get();
        EXPECT_LT(Clock::now() - t0, 100ms);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
    }
    {
        // Cancel is read while a silent client holds the connection.
        Waiting w = start_wait();
        int fd = connect_to(w.port);
        std::this_thread::sleep_for(150ms);
        const auto t0 = Clock::now();
        w.token.cancel();
        auto r = w.result.get();
        EXPECT_LT(Clock::now() - t0, 100ms);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
        ::close(fd);
    }
}

TEST(LoopbackLogin, ATricklingClientIsDroppedAtTheHeadDeadline) {
    // The limit is far above the head deadline, so the wait's own timeout cannot be what cuts the
    // slow client off.
    Waiting w = start_wait(30s);
    int slow = connect_to(w.port);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        // One byte every 200 ms: each read succeeds, the head never ends.
        const std::string bytes = "GET /favicon.ico HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
        for (char c : bytes) {
            // The loop also ends when send fails, which happens once the listener has dropped the
            // connection. MSG_NOSIGNAL turns that into an error instead of a SIGPIPE that would
            // kill the test process.
            if (stop || ::send(slow, &c, 1, MSG_NOSIGNAL) <= 0) break;
            std::this_thread::sleep_for(200ms);
        }
    });
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(200ms);
    // The callback waits behind the trickler and is served once it has been cut off (~5 s).
    int fd = connect_to(w.port);
    const std::string req = "GET /callback?code=z&state=S HTTP/1.1\r\n\r\n";
    (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    auto r = w.result.get();
    const auto took = Clock::now() - t0;
    // The thread must be joined before its descriptor is closed, or it could write to a closed or
    // reused number.
    stop = true;
    trickle.join();
    ::close(slow);
    ::close(fd);
    // The upper bound shows that arriving bytes do not extend the deadline, which covers the whole
    // head and not each read. The lower bound shows that the callback really waited behind the
    // slow client.
    EXPECT_LT(took, 7s);
    EXPECT_GE(took, 4s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, "z");
}

test::Reply json_reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

// The login page of the site: sends the browser back to the callback with a code.
void serve_login_page(test::LoopbackServer& site, std::string error = {}) {
    // The error is captured by value because the handler runs after this function has returned.
    site.handle("GET", "/en/desktop-login", [error](const test::Captured& c) {
        // port=…&challenge=…&state=…
        auto value = [&](std::string_view key) {
            // The added '&' lets the first key match like the others and keeps a key from matching
            // the end of a longer one.
            const std::string q = "&" + c.query;
            const auto at = q.find("&" + std::string(key) + "=");
            if (at == std::string::npos) return std::string();
            // Skips the '&', the key and the '='. For "port" in "&port=51&state=S", at is 0, from
            // is 6 and the next '&' is at 8, giving "51". For the last key find returns npos and
            // substr stops at the end.
            const auto from = at + key.size() + 2;
            return q.substr(from, q.find('&', from) - from);
        };
        test::Reply r;
        r.status = 302;
        std::string back = "http://127.0.0.1:" + value("port") + "/callback?state=" + value("state");
        // The code carries the first four characters of the challenge, so a test can tell that the
        // exchanged code came from its own login.
        back += error.empty() ? "&code=one-time-" + value("challenge").substr(0, 4) : "&error=" + error;
        r.headers.push_back({"Location", back});
        return r;
    });
}

BrowserSignIn make_job(const test::LoopbackServer& site, std::shared_ptr<SessionGuard> guard) {
    auto listener = LoopbackLogin::bind();
    EXPECT_TRUE(listener);
    auto settings = config::Settings::defaults().account;
    // Points the code exchange at the local server.
    settings.api_base_url = "http://127.0.0.1:" + std::to_string(site.port());
    settings.timeout_secs = 10;
    BrowserSignIn job;
    job.listener = std::make_shared<LoopbackLogin>(std::move(*listener));
    job.pkce = *Pkce::generate();
    job.success = {"Signed in", "You can close this tab"};
    job.failure = {"Sign-in was not completed", "Return and try again"};
    job.account = std::make_shared<const config::AccountSettings>(settings);
    job.wait_limit = 20s;
    // Must be read before the guard is moved away below. It marks the session state this sign-in
    // started from, so a later sign-out can make the result stale.
    job.generation = guard->generation();
    job.guard = std::move(guard);
    return job;
}

// Plays the browser: follows the login page's redirect to the callback.
std::string browse(const std::string& url) {
    auto client = http::client(10s);
    if (!client) return "";
    auto r = client->send(http::Request::get(url));
    // A failed request gives its error as text, so a check on the page shows the reason in its
    // message.
    return r ? r->body : "(failed: " + r.error().display() + ")";
}

TEST(BrowserSignIn, ExchangesTheCodeAndStoresTheSession) {
    test::LoopbackServer site;
    serve_login_page(site);
    site.on("POST", "/ovisto.auth.v1.AuthService/ExchangeDesktopCode",
            json_reply(200, "{\"data\":{\"token\":\"acc\",\"refreshToken\":\"ref\",\"userId\":\"5\",\"email\":\"a@b.c\"}}"));
    auto store = MemoryStore::shared();
    auto guard = std::make_shared<SessionGuard>(store);
    BrowserSignIn job = make_job(site, guard);
    // The URL, PKCE values and port are taken now because the job is moved into the task below.
    const std::string url = login_url(site.url("/{locale}/desktop-login"), "en", job.listener->port(), job.pkce);
    const Pkce pkce = job.pkce;
    const std::uint16_t port = job.listener->port();
    CancelToken token;
    auto running = std::async(std::launch::async, [job = std::move(job), token]() mutable {
        return run_browser_sign_in(std::move(job), token);
    });
    // Blocks until the callback connection gets its page, which is why the job has to run on
    // another thread.
    const std::string page = browse(url);
    auto outcome = running.get();
    ASSERT_TRUE(outcome) << outcome.error().display();
    auto* signed_in = std::get_if<LoginOutcome::SignedIn>(&outcome->value);
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->session.token, "acc");
    EXPECT_NE(page.find("<h1>Signed in</h1>"), std::string::npos) << page;
    auto sent = site.requests("/ovisto.auth.v1.AuthService/ExchangeDesktopCode");
    ASSERT_EQ(sent.size(), 1u);
    // The exact text also fixes the member order. The verifier first leaves the program here,
    // where the server can check it against the challenge.
    EXPECT_EQ(sent[0].body, "{\"code\":\"one-time-" + pkce.challenge.substr(0, 4) + "\",\"codeVerifier\":\"" +
                                pkce.verifier + "\",\"redirectPort\":" + std::to_string(port) + "}");
    EXPECT_FALSE(sent[0].header("Authorization"));
    // The session must reach both the store, for the next run, and the guard, for this one.
    EXPECT_EQ(Session::load(*store)->value().token, "acc");
    EXPECT_EQ(guard->current().session->refresh_token, "ref");
}

TEST(BrowserSignIn, DeclinedRefusedAndSignedOutMeanwhile) {
    {
        test::LoopbackServer site;
        serve_login_page(site, "access_denied");
        auto guard = std::make_shared<SessionGuard>(MemoryStore::shared());
        BrowserSignIn job = make_job(site, guard);
        const std::string url = login_url(site.url("/{locale}/desktop-login"), "en", job.listener->port(), job.pkce);
        auto running = std::async(std::launch::async, [job = std::move(job)]() mutable {
            return run_browser_sign_in(std::move(job), CancelToken());
        });
        const std::string page = browse(url);
        auto outcome = running.get();
        ASSERT_TRUE(outcome);
        // Declining is a successful outcome with its own type; the browser still gets the failure
        // page, and no exchange is attempted.
        EXPECT_TRUE(std::holds_alternative<LoginOutcome::Denied>(outcome->value));
        EXPECT_NE(page.find("Sign-in was not completed"), std::string::npos);
        EXPECT_EQ(site.count("/ovisto.auth.v1.AuthService/ExchangeDesktopCode"), 0u);
    }
    {
        test::LoopbackServer site;
        serve_login_page(site);
        site.on("POST", "/ovisto.auth.v1.AuthService/ExchangeDesktopCode",
                json_reply(400, "{\"code\":\"invalid_argument\",\"message\":\"bad code\"}"));
        auto store = MemoryStore::shared();
        auto guard = std::make_shared<SessionGuard>(store);
        BrowserSignIn job = make_job(site, guard);
        const std::string url = login_url(site.url("/{locale}/desktop-login"), "en", job.listener->port(), job.pkce);
        auto running = std::async(std::launch::async, [job = std::move(job)]() mutable {
            return run_browser_sign_in(std::move(job), CancelToken());
        });
        const std::string page = browse(url);
        auto outcome = running.get();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind, ErrorKind::Refused);
        // The page is chosen only after the exchange, so a refused code shows as a failure even
        // though the callback itself was good.
        EXPECT_NE(page.find("Sign-in was not completed"), std::string::npos);
        EXPECT_FALSE(*store->get("account"));
    }
    {
        // The user signs out while the code is being exchanged: nothing is stored or adopted.
        test::LoopbackServer site;
        serve_login_page(site);
        test::Reply slow = json_reply(200, "{\"data\":{\"token\":\"acc\",\"refreshToken\":\"ref\"}}");
        // Keeps the exchange open long enough for the sign-out to fall inside it.
        slow.delay = 500ms;
        site.on("POST", "/ovisto.auth.v1.AuthService/ExchangeDesktopCode", slow);
        auto store = MemoryStore::shared();
        auto guard = std::make_shared<SessionGuard>(store);
        BrowserSignIn job = make_job(site, guard);
        const std::string url = login_url(site.url("/{locale}/desktop-login"), "en", job.listener->port(), job.pkce);
        auto running = std::async(std::launch::async, [job = std::move(job)]() mutable {
            return run_browser_sign_in(std::move(job), CancelToken());
        });
        // The browser blocks until the job writes its page, so it gets its own thread and this one
        // stays free to sign out.
        auto browser = std::async(std::launch::async, [url] { return browse(url); });
        while (site.count("/ovisto.auth.v1.AuthService/ExchangeDesktopCode") == 0) std::this_thread::sleep_for(10ms);
        // The exchange request has arrived but its reply is still delayed. Signing out now makes
        // the job's generation stale, so the good reply that follows must be dropped.
        ASSERT_TRUE(guard->sign_out());
        auto outcome = running.get();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind, ErrorKind::Cancelled);
        EXPECT_FALSE(*store->get("account"));
        EXPECT_FALSE(guard->current().session);
        EXPECT_NE(browser.get().find("Sign-in was not completed"), std::string::npos);
    }
}

}  // namespace
}  // namespace ovisto
