/*
 * Runs download_file against a loopback HTTP server and compares the file on disk, the returned
 * size, hash and ETag, and the progress reports with what the server sent. A Recorder turns the
 * reports into a list and can cancel a download from inside one of them, while quick() shortens
 * the timeouts so that a stalled reply ends soon. Other tests put pairs of addresses through
 * check_redirect, queue threads on a DownloadRegistry key and ask for the free space of paths that
 * do not exist. Servers, folders and registries are local to a test, so no state passes between
 * tests.
 */
#include "core/recognition/download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/base/disk.hpp"
#include "core/base/sha256.hpp"
#include "core/offline/model_store.hpp"
#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::models {
namespace {

using test::LoopbackServer;
using test::Reply;
using test::TempDir;

// Progress reports of one download, and an optional action on each.
struct Recorder {
    // Held while a report is stored and while on_report runs, so an action must not lock it again:
    // std::mutex is not recursive.
    std::mutex mutex;
    std::vector<Progress> seen;
    std::function<void(const Progress&)> on_report;

    // The sink keeps a plain pointer to this Recorder, so the Recorder has to outlive the context
    // and the download that uses it.
    JobContext context(CancelToken token = {}) {
        auto sink = std::make_shared<const ProgressFn>([this](Progress p) {
            std::lock_guard lock(mutex);
            seen.push_back(p);
            if (on_report) on_report(p);
        });
        return JobContext(std::move(token), sink);
    }
};

DownloadOptions quick() {
    DownloadOptions o;
    o.connect_timeout = std::chrono::seconds(5);
    // Long enough for the 100 ms pauses of the slow reply below, short enough that the stalled
    // reply fails quickly.
    o.read_timeout = std::chrono::milliseconds(400);
    return o;
}

TEST(DownloadFile, StreamsHashesAndReportsProgress) {
    LoopbackServer server;
    const std::string body(200'000, 'q');
    // A weak ETag: the result is expected without the W/ prefix and the quotes, as abc.
    server.on("GET", "/eng", test::reply(200, body, {{"ETag", "W/\"abc\""}}));
    server.redirect("/moved", "/eng");
    TempDir dir;
    // Nothing creates the folder "best" here, so download_file has to make the parent itself.
    const auto dest = dir / "best" / "eng.traineddata.part";
    Recorder rec;
    auto got = download_file(server.url("/moved"), dest, "English", rec.context(), quick());
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->size, body.size());
    EXPECT_EQ(got->sha256, sha256_hex(body));
    EXPECT_EQ(got->etag, "abc");
    EXPECT_EQ(test::read_bytes(dest), body);
    // The first report comes before any body byte (0 of 200000) and the last one at the end
    // (200000 of 200000), hence at least two.
    ASSERT_GE(rec.seen.size(), 2u);
    EXPECT_EQ(rec.seen.front(), (Progress{"English", 0, body.size(), true}));
    EXPECT_EQ(rec.seen.back(), (Progress{"English", body.size(), body.size(), true}));
    EXPECT_EQ(server.requests("/eng").at(0).header("User-Agent"), std::string(http::user_agent()));
}

TEST(DownloadFile, ChunkedBodyRaisesTheTotalWithTheBytesDone) {
    LoopbackServer server;
    server.on("GET", "/f", test::pieces_reply({"abc", "defg"}));
    TempDir dir;
    Recorder rec;
    auto got = download_file(server.url("/f"), dir / "f.part", "f", rec.context(), quick());
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(rec.seen.front().total, 0u);
    // A chunked reply announces no length, so the total follows the bytes done: it starts at 0 and
    // ends at 3 + 4 = 7.
    for (const auto& p : rec.seen) EXPECT_EQ(p.total, p.done);
    EXPECT_EQ(rec.seen.back().done, 7u);
}

TEST(DownloadFile, EveryFailureLeavesNoFile) {
    LoopbackServer server;
    server.on("GET", "/missing", test::reply(404, "no"));
    server.on("GET", "/empty", test::reply(200));
    server.on("GET", "/stall", test::pieces_reply({"first"}, {}, true));
    server.on("GET", "/big", test::reply(200, std::string(5000, 'b')));
    // Pauses of 100 ms stay below the 400 ms read timeout, so this reply ends early because of the
    // cancel and not because of a timeout.
    server.on("GET", "/slow", test::pieces_reply({"one", "two", "three", "four"}, std::chrono::milliseconds(100)));
    server.on("GET", "/to-file", test::reply(302, "", {{"Location", "file:///etc/hostname"}}));
    server.on("GET", "/to-http", test::reply(302, "", {{"Location", "http://example.org/x"}}));
    server.on("GET", "/nowhere", test::reply(302));
    TempDir dir;

    // Cases that leave out the last two fields get the normal size cap and no cancel.
    struct Case {
        std::string name;
        std::string url;
        ErrorKind kind;
        std::string contains;
        std::uint64_t max_bytes = limits::kHttpMaxDownloadBytes;
        bool cancel_mid_body = false;
    };
    const Case cases[] = {
        {"404 over a stale part", server.url("/missing"), ErrorKind::Network, "404"},
        {"empty body", server.url("/empty"), ErrorKind::Network, "empty response from " + server.url("/empty")},
        {"stalled body", server.url("/stall"), ErrorKind::Network, "timed out"},
        {"over the cap", server.url("/big"), ErrorKind::Network, "exceeds the limit of 1000 bytes", 1000},
        {"cancelled mid-body", server.url("/slow"), ErrorKind::Cancelled, "", limits::kHttpMaxDownloadBytes, true},
        {"redirect to file", server.url("/to-file"), ErrorKind::Network, "scheme"},
        {"redirect to plain http", server.url("/to-http"), ErrorKind::Network, "https"},
        {"redirect without location", server.url("/nowhere"), ErrorKind::Network, "redirect without location"},
        {"plain http elsewhere", "http://example.org/eng.traineddata", ErrorKind::Network, "https"},
        {"not a URL", "eng.traineddata", ErrorKind::Network, "invalid URL"},
    };
    for (const auto& c : cases) {
        const auto dest = dir / "m" / "x.part";
        // With old bytes in place, a missing file afterwards proves that the download removed it.
        // That holds even for the cases refused before a connection is made, such as the invalid
        // URL.
        test::write_bytes(dest, "stale bytes of an earlier run");
        Recorder rec;
        CancelToken token;
        if (c.cancel_mid_body) {
            // The lambda holds a copy of the token, so this relies on copies sharing one cancelled
            // state. Waiting for done > 0 lets the initial report at 0 bytes pass, which puts the
            // cancel inside the body.
            rec.on_report = [token](const Progress& p) {
                if (p.done > 0) token.cancel();
            };
        }
        DownloadOptions o = quick();
        o.max_bytes = c.max_bytes;
        auto got = download_file(c.url, dest, "x", rec.context(token), o);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().kind, c.kind) << c.name << ": " << got.error().display();
        // An empty text is found at position 0, so the cancelled case is judged by its kind alone.
        EXPECT_NE(got.error().display().find(c.contains), std::string::npos) << c.name << ": " << got.error().display();
        EXPECT_FALSE(fs::exists(dest)) << c.name;
    }
    // The path /x belongs to the refused plain http redirect, and the loopback server saw no
    // request for it.
    EXPECT_EQ(server.count("/x"), 0u);
}

// The redirect rule of every client: once on https, a download stays on https, even to the
// loopback interface (where a first request may use plain http).
TEST(DownloadFile, RedirectsFollowTheSharedRule) {
    // The mixed-case rows show that schemes compare without regard to case, and the httpsx row
    // that a mere prefix match with https is not enough.
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {"https://models.example/eng", "https://cdn.example/eng", true},
        {"https://models.example/eng", "http://cdn.example/eng", false},
        {"https://models.example/eng", "http://127.0.0.1:8080/eng", false},
        {"https://127.0.0.1/eng", "http://127.0.0.1/eng", false},
        {"HTTPS://127.0.0.1/eng", "Http://localhost/eng", false},
        {"https://models.example/eng", "HTTPS://cdn.example/eng", true},
        {"http://127.0.0.1:9/eng", "http://[::1]:9/eng", true},
        {"http://127.0.0.1:9/eng", "https://cdn.example/eng", true},
        {"http://127.0.0.1:9/eng", "http://cdn.example/eng", false},  // plain http only on loopback
        {"https://models.example/eng", "file:///etc/hostname", false},
        {"https://models.example/eng", "httpsx://cdn.example/eng", false},
    };
    for (const Case& c : cases) {
        const Status s = check_redirect(c.from, c.to);
        EXPECT_EQ(bool(s), c.allowed) << c.from << " -> " << c.to;
        if (!s) {
            EXPECT_EQ(s.error().kind, ErrorKind::Network);
        }
    }
}

// The cancel is noticed before the old file is touched, so "kept" survives. A cancel during the
// body, as in the test above, removes the file instead.
TEST(DownloadFile, ACancelOrAnUncreatableParentBeforeTheStartTouchesNothing) {
    TempDir dir;
    const auto dest = dir / "x.part";
    test::write_bytes(dest, "kept");
    CancelToken token;
    token.cancel();
    Recorder rec;
    auto cancelled = download_file("https://example.org/x", dest, "x", rec.context(token));
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is(ErrorKind::Cancelled));
    EXPECT_EQ(test::read_bytes(dest), "kept");

    // A regular file stands where the parent folder would go, so creating the folder fails with an
    // Io error before any network use or progress report.
    test::write_bytes(dir / "file", "a file, not a directory");
    auto blocked = download_file("https://example.org/x", dir / "file" / "x.part", "x", rec.context());
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().is(ErrorKind::Io));
    EXPECT_TRUE(rec.seen.empty());
}

// A lease blocks other callers of the same key until it is destroyed, and its waited flag tells
// whether acquire had to queue.
TEST(DownloadRegistry, ReportsWaitingAndServesWaitersInOrder) {
    model_store::DownloadRegistry registry;
    auto first = registry.acquire("best:eng");
    EXPECT_FALSE(first.waited);
    {
        auto other = registry.acquire("best:rus");  // another key does not wait
        EXPECT_FALSE(other.waited);
    }
    std::mutex mutex;
    std::vector<int> order;
    std::vector<bool> waited(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        // Each waiter queues before the next one starts, so the queue order is 0, 1, 2.
        threads.emplace_back([&, i] {
            auto lease = registry.acquire("best:eng");
            // vector<bool> packs several elements into one word, so unguarded writes from
            // different threads could collide. The lease held here lets one waiter write at a
            // time.
            waited[i] = lease.waited;
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
        // The count includes the holder: waiter i is queued once it reaches i + 2.
        while (registry.waiting_for_testing("best:eng") < static_cast<std::size_t>(i + 2))
            std::this_thread::yield();
    }
    { auto drop = std::move(first); }
    // The holder's lease ended with the scope of drop. Joining before that would hang, since the
    // waiters queue behind it.
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(waited, (std::vector<bool>{true, true, true}));
    // All leases are gone by now, so the key is free again and a new caller does not wait.
    EXPECT_FALSE(registry.acquire("best:eng").waited);
}

TEST(Disk, FreeSpaceWalksUpToAnExistingAncestor) {
    TempDir dir;
    // None of the three levels below the temporary folder exists, so the answer comes from that
    // folder. An empty path has no ancestor to fall back on and gives no value.
    EXPECT_TRUE(disk::free_space(dir / "not" / "yet" / "there.part").has_value());
    EXPECT_TRUE(disk::free_space(dir.path()).has_value());
    EXPECT_FALSE(disk::free_space("").has_value());
}

}  // namespace
}  // namespace ovisto::models
