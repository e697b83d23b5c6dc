/*
 * Drives ModelManager's update checks and size lookups against a loopback HTTP server and model
 * files in a temporary directory. A test points the manager at the server's base address, writes
 * files under variant folders such as best or fast, and compares the answers with what the server
 * was told to send. The server's request counts show what was asked and what was skipped. Replies
 * are registered and files written before the call that needs them, because check_updates finds
 * its candidates among the files on disk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/recognition/model_manager.hpp"
#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::models {
namespace {

using test::LoopbackServer;
using test::Reply;
using test::TempDir;
using test::write_bytes;
using State = UpdateCheck::State;

const char* const kCodes[] = {"afr", "ara", "bel", "ben", "bos", "bul", "cat", "ces", "dan", "deu"};

TEST(UpdateChecks, AtMostSixProbesAtOnceAndEveryAnswerCounts) {
    LoopbackServer server;
    TempDir dir;
    // The trailing slash of url("") is cut off, so that the base followed by
    // "/best/afr.traineddata" equals server.url() of that path, which the record check below
    // compares.
    ModelManager m = test::manager_at(dir.path(), server.url("").substr(0, server.url("").size() - 1));
    // Handlers overlap on several threads, so both counters are atomic: open is the number running
    // now, most the highest number seen.
    std::atomic<int> open{0}, most{0};
    for (std::size_t i = 0; i < std::size(kCodes); ++i) {
        const std::string bytes = "model " + std::to_string(i);
        write_bytes(dir / "best" / (std::string(kCodes[i]) + ".traineddata"), bytes);
        // Even codes are current, odd ones changed on the server.
        const std::string remote = i % 2 == 0 ? sha256_hex(bytes) : sha256_hex("new");
        // remote is captured by value because it dies with this loop pass, long before the handler
        // runs; the counters outlive the check and go by reference.
        server.handle("GET", "/best/" + std::string(kCodes[i]) + ".traineddata", [&, remote](const test::Captured&) {
            const int now = ++open;
            // Raises most to now without losing a higher value. A failed exchange reloads seen: if
            // handlers with 3 and 4 race over a stored 2 and 4 lands first, the other reads 4 and
            // stops.
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // Holding each request open makes the probes overlap; with instant answers the lower
            // bound on most would depend on luck.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            --open;
            // The three bytes of the body are the remote_size expected below, and the digest is
            // sent in quotes although it has to match a bare hash.
            return test::reply(200, "abc", {{"x-linked-etag", "\"" + remote + "\""}});
        });
    }
    // Left out: imports, codes no entry has, variants no source serves.
    write_bytes(dir / "custom" / "eng.traineddata", "c");
    write_bytes(dir / "pack" / "eng.traineddata", "p");
    write_bytes(dir / "best" / "xyz.traineddata", "x");
    write_bytes(dir / "odd" / "eng.traineddata", "o");

    auto checks = m.check_updates();
    ASSERT_TRUE(checks) << checks.error().display();
    // Fourteen files are on disk; the four left out leave the ten of kCodes.
    ASSERT_EQ(checks->size(), 10u);
    EXPECT_LE(most.load(), 6);
    // The lower bound rules out probing one at a time, which would also satisfy the limit of six.
    EXPECT_GE(most.load(), 2);
    for (const auto& c : *checks) {
        // The order of the results is not assumed. An unknown code gives the index 10, and the
        // assertion stops the test before that index is used.
        const std::size_t i = std::find(std::begin(kCodes), std::end(kCodes), c.code) - std::begin(kCodes);
        ASSERT_LT(i, std::size(kCodes)) << c.code;
        EXPECT_EQ(c.state, i % 2 == 0 ? State::Current : State::Available) << c.code;
        EXPECT_EQ(c.variant, "best");
        EXPECT_EQ(c.remote_size, 3u);
        EXPECT_EQ(c.local_size, ("model " + std::to_string(i)).size());
        EXPECT_FALSE(c.name.empty());
        // The digest is recorded once, so the next check reads no file.
        auto record = provenance::Provenance::read(dir / "best" / (c.code + ".traineddata"));
        ASSERT_TRUE(record) << c.code;
        EXPECT_EQ(record->url, server.url("/best/" + c.code + ".traineddata"));
    }
    // A count of zero shows that these files were skipped before a request, not asked for and then
    // dropped.
    EXPECT_EQ(server.count("/best/xyz.traineddata"), 0u);
    EXPECT_EQ(server.count("/odd/eng.traineddata"), 0u);
}

TEST(UpdateChecks, OfflineEveryCheckIsUndetermined) {
    TempDir dir;
    // Nothing listens on this port once the server is gone.
    std::string base;
    {
        LoopbackServer gone;
        base = gone.url("");
        base.pop_back();
    }
    ModelManager m = test::manager_at(dir.path(), base);
    write_bytes(dir / "best" / "eng.traineddata", "eng");
    write_bytes(dir / "fast" / "rus.traineddata", "rus!");
    auto checks = m.check_updates();
    // An unreachable server does not fail the call: each file still gets an entry with its local
    // size, and only the remote fields stay empty.
    ASSERT_TRUE(checks) << checks.error().display();
    ASSERT_EQ(checks->size(), 2u);
    for (const auto& c : *checks) {
        EXPECT_EQ(c.state, State::Undetermined);
        EXPECT_EQ(c.remote_sha256, std::nullopt);
        EXPECT_EQ(c.remote_etag, std::nullopt);
        EXPECT_EQ(c.remote_size, std::nullopt);
        EXPECT_EQ(c.local_size, c.code == "eng" ? 3u : 4u);
    }
    // Imports alone make no candidate and no request.
    TempDir imports;
    ModelManager only = test::manager_at(imports.path(), base);
    write_bytes(imports / "custom" / "eng.traineddata", "c");
    auto none = only.check_updates();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(UpdateChecks, EntityTagsDecideWithoutALinkedDigest) {
    LoopbackServer server;
    TempDir dir;
    std::string base = server.url("");
    base.pop_back();
    ModelManager m = test::manager_at(dir.path(), base);
    const auto eng = dir / "best" / "eng.traineddata";
    write_bytes(eng, "eng");
    ASSERT_TRUE((provenance::Provenance{"u", "v1", std::nullopt, std::nullopt, std::nullopt}.write(eng)));
    // The replies are handed out in order, one per check. The recorded tag is v1, so "V1" counts
    // as the same and the comparison ignores quotes and case; "v2" differs and makes the model
    // Available.
    server.script("GET", "/best/eng.traineddata",
                  {test::reply(200, "", {{"ETag", "\"V1\""}}), test::reply(200, "", {{"ETag", "\"v2\""}})});
    auto first = m.check_updates();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at(0).state, State::Current);
    auto second = m.check_updates();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->at(0).state, State::Available);
    EXPECT_EQ(second->at(0).remote_etag, "v2");
    EXPECT_EQ(second->at(0).key(), "best:eng");
    EXPECT_EQ(update_key("script/Latin", "fast"), "fast:script/Latin");
}

TEST(RemoteSizes, OnePairPerCodeAndNoRequestForReservedVariants) {
    LoopbackServer server;
    TempDir dir;
    std::string base = server.url("");
    base.pop_back();
    ModelManager m = test::manager_at(dir.path(), base);
    server.on("GET", "/best/eng.traineddata", test::reply(200, std::string(1234, 'e')));
    auto sizes = m.remote_sizes({"eng", "xyz", "eng"}, "best");
    // Duplicates are kept: three codes in, three pairs out, and eng is requested twice.
    ASSERT_EQ(sizes.size(), 3u);
    int eng = 0;
    for (const auto& [code, size] : sizes) {
        if (code == "eng") {
            ++eng;
            EXPECT_EQ(size, 1234u);
        } else {
            EXPECT_EQ(code, "xyz");
            EXPECT_EQ(size, std::nullopt);
        }
    }
    EXPECT_EQ(eng, 2);
    EXPECT_EQ(server.count("/best/eng.traineddata"), 2u);
    auto custom = m.remote_sizes({"eng"}, "custom");
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_EQ(custom[0].second, std::nullopt);
    // Both requests were for eng, so neither xyz nor the custom variant reached the server.
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace ovisto::models
