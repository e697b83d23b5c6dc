/*
 * Drives a NotificationCenter through real HTTP fetches against a loopback server while the test
 * owns the clock. The fixture's step() starts a fetch when the centre says one is due, polls until
 * the job is taken in, and hands back what that poll reported as new. The centre and the ledger
 * are separate objects, so a test can replace the centre and keep the ledger, as a restart would.
 */
#include "app/centres/notifications.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::notifications {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kList = "/ovisto.desktop.v1.DesktopService/ListNotifications";

test::Reply reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

struct Feed : ::testing::Test {
    test::LoopbackServer server;
    // The centre reads this through the lambda below, so an interval of 1800 s passes when a test
    // adds to it, without waiting.
    Clock::time_point t = Clock::time_point{} + 1000h;
    NotificationCenter centre{[this] { return t; }};
    std::optional<JobRunner> jobs;
    config::Settings settings = test::loopback_settings();
    NotificationLedger ledger;

    void SetUp() override {
        auto runner = JobRunner::create([] {});
        ASSERT_TRUE(runner);
        jobs.emplace(std::move(*runner));
        settings.account.api_base_url = test::base_of(server);
        settings.account.timeout_secs = 5;
    }
    // The shell's step: a fetch when due, then the poll until the job is taken in.
    std::vector<DesktopNotification> step(std::optional<std::string> token = std::nullopt) {
        if (centre.due())
            centre.fetch(*jobs, settings.account, 1800, NotificationQuery{"", "dev-1", "0.2.14", "linux", "ru"}, token);
        std::vector<DesktopNotification> out;
        // The deadline uses the real clock, because t stands still while the job runs on its own
        // thread.
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (centre.job && std::chrono::steady_clock::now() < deadline) {
            // Each poll overwrites out; the loop ends after the poll that clears the job, so that
            // poll's result is the one returned.
            out = centre.poll(ledger);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_FALSE(centre.job);
        return out;
    }
};

std::vector<std::int64_t> ids(const std::vector<DesktopNotification>& list) {
    std::vector<std::int64_t> out;
    for (const auto& n : list) out.push_back(n.id);
    return out;
}

TEST_F(Feed, FetchesAtItsIntervalAndQueuesCriticalOnes) {
    server.script("POST", kList,
                  {reply(200, R"({"notifications":[{"id":"3","title":"a","level":"critical"},{"id":5,"title":"b"},
                                  {"id":4,"title":"c","level":"CRITICAL"},{"id":0,"title":"zero"}]})"),
                   reply(200, R"({"notifications":[{"id":5,"title":"b again"},{"id":6,"title":"d"}]})")});
    const auto fresh = step();
    // Fresh ones keep the reply's order and leave out id 0, which is not above the afterId of 0
    // that was sent. The centre still holds all four, highest id first.
    EXPECT_EQ(ids(fresh), (std::vector<std::int64_t>{3, 5, 4}));
    EXPECT_EQ(ids(centre.items), (std::vector<std::int64_t>{5, 4, 3, 0}));
    ASSERT_EQ(centre.critical_queue.size(), 2u);
    EXPECT_EQ(centre.critical_queue[0].id, 3);
    EXPECT_EQ(centre.critical_queue[1].id, 4);
    EXPECT_EQ(ledger.last_seen, 5);
    auto first = server.requests(kList);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(json::parse(first[0].body),
              json::parse(R"({"afterId":"0","deviceId":"dev-1","version":"0.2.14","os":"linux","locale":"ru"})"));
    EXPECT_FALSE(first[0].header("Authorization"));

    // Not again before 1800 s.
    t += 1799s;
    EXPECT_FALSE(centre.due());
    t += 1s;
    const auto second = step("tok-9");
    // The reply repeats id 5, but last_seen is already 5, so only 6 is new.
    EXPECT_EQ(ids(second), std::vector<std::int64_t>{6});
    EXPECT_EQ(json::parse(server.requests(kList)[1].body)["afterId"], "5");
    EXPECT_EQ(server.requests(kList)[1].header("Authorization"), "Bearer tok-9");
    EXPECT_EQ(centre.items[1].title, "b");  // the held copy wins
}

TEST_F(Feed, FailuresChangeNothingAndWaitTheWholeInterval) {
    test::Reply stall = reply(200, "");
    stall.stall = true;
    // The last scripted reply stalls; a 1 s timeout ends it well inside the 15 s that step()
    // waits.
    settings.account.timeout_secs = 1;
    server.script("POST", kList,
                  {reply(500, "x"), reply(200, R"({"notifications":[{"id":1,"url":null}]})"),
                   reply(200, R"({"notifications":[)"), reply(401, R"({"code":"unauthenticated","message":"no"})"), stall});
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(step().empty()) << i;
        EXPECT_TRUE(centre.items.empty());
        EXPECT_EQ(ledger, NotificationLedger{});
        t += 1s;
        EXPECT_FALSE(centre.due());
        // With the second added above this makes the full 1800 s, so the next turn fetches again.
        t += 1799s;
    }
    EXPECT_EQ(server.count(kList), 5u);
}

TEST_F(Feed, ARestartWithTheSameLedgerAlertsNothing) {
    server.on("POST", kList, reply(200, R"({"notifications":[{"id":7,"title":"x","level":"critical"},{"id":8}]})"));
    EXPECT_EQ(step().size(), 2u);
    ledger.mark_read(centre.items);
    NotificationCenter again{[this] { return t; }};
    // step() works on the member centre, so the new one has to take its place. It has never
    // fetched and is due at once; the server repeats ids 7 and 8, and only the ledger can tell
    // that they were seen.
    std::swap(centre, again);
    EXPECT_TRUE(step().empty());
    EXPECT_EQ(centre.items.size(), 2u);
    EXPECT_TRUE(centre.critical_queue.empty());
    EXPECT_EQ(ledger.unread(centre.items), 0u);
}

}  // namespace
}  // namespace ovisto::desktop::notifications
