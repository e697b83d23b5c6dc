/*
 * Drives the context's heartbeat against a loopback server, and tests the reply parser and the
 * counter arithmetic on their own. A context test calls start(), which registers the reply and
 * sets known usage counters, then poll_background(), which sends the request, and then settle(),
 * which keeps polling until ctx->heartbeat is empty. An accepted reply subtracts what was sent
 * from the live counters, so whatever was counted in the meantime stays for the next report. A
 * reply without a true "ok" leaves the counters as they were.
 */
#include "app/centres/heartbeat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPath = "/ovisto.desktop.v1.DesktopService/Heartbeat";

struct Heartbeat : test::AppTest {
    test::LoopbackServer server;

    void start(test::Reply reply) {
        server.on("POST", kPath, std::move(reply));
        config::Settings settings = test::loopback_settings();
        settings.account.api_base_url = server.url("");
        settings.account.timeout_secs = 10;
        settings.ui_language = "kaa";
        ASSERT_NO_FATAL_FAILURE(make_context(std::move(settings)));
        // Set after the context exists, because creating it counts a session of its own. Eight
        // different values make two swapped fields show up in the request body.
        ctx->ui.usage = UsageCounters{1, 2, 3, 4, 5, 6, 7, 8};
    }

    // Polls frame by frame until the heartbeat in flight has been answered.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Polls at least once, even when no heartbeat is in flight yet at the call.
        do {
            ctx->poll_background();
            std::this_thread::sleep_for(5ms);
        } while (ctx->heartbeat && std::chrono::steady_clock::now() < deadline);
        ASSERT_FALSE(ctx->heartbeat) << "no reply in time";
    }
};

TEST_F(Heartbeat, SignedOutRequestCarriesTheReportAndAnOkReplyAcknowledgesWhatWasSent) {
    test::Reply reply;
    reply.body = R"({"ok":true,"minSupportedVersion":"0.1.0","latestVersion":"0.2.14","updateMessage":"hi"})";
    reply.content_type = "application/json";
    // Long enough for the test to raise the counters between sending and the reply.
    reply.delay = 300ms;
    start(reply);
    ctx->poll_background();  // the first frame sends at once
    ASSERT_TRUE(ctx->heartbeat);
    // Counted while the request is in flight: must survive the acknowledgement.
    ctx->ui.usage.documents += 5;
    ctx->ui.usage.sessions += 1;
    settle();

    ASSERT_EQ(server.count(kPath), 1u);
    const test::Captured request = server.requests(kPath).at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kPath);
    EXPECT_EQ(request.header("Connect-Protocol-Version"), "1");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
    const nlohmann::json body = nlohmann::json::parse(request.body);
    EXPECT_EQ(body["deviceId"], ctx->device.device_id);
    EXPECT_EQ(body["deviceId"].get<std::string>().size(), 32u);
    EXPECT_EQ(body["version"], "0.2.14");
    EXPECT_EQ(body["os"], "linux");
    EXPECT_EQ(body["locale"], "kaa");
    EXPECT_EQ(body["arch"], "x86_64");
    // `new` counted this session: sessions went out as 6 + 1 = 7 before the test set it.
    const nlohmann::json expected_usage = {{"onlineTranslations", 1}, {"offlineTranslations", 2},
                                           {"documents", 3},          {"transliterations", 4},
                                           {"conversions", 5},        {"sessions", 6},
                                           {"activeMinutes", 7},      {"automationSuspected", 8}};
    EXPECT_EQ(body["usage"], expected_usage);

    // What was sent is subtracted from the current values: documents 3 + 5 - 3 = 5, sessions 6 + 1
    // - 6 = 1, and the other six drop to 0.
    const UsageCounters after{0, 0, 5, 0, 0, 1, 0, 0};
    EXPECT_EQ(ctx->ui.usage, after);
    EXPECT_EQ(UiState::load(ctx->paths.config).state.usage, after);  // saved at once
    ASSERT_TRUE(ctx->last_heartbeat);
    EXPECT_EQ(ctx->heartbeat_min_version(), "0.1.0");
    EXPECT_EQ(ctx->last_heartbeat->update_message, "hi");
    EXPECT_TRUE(ctx->toasts.empty());

    // Not due again before the interval has passed.
    ctx->poll_background();
    EXPECT_FALSE(ctx->heartbeat);
    // Moving the due time to now stands in for waiting out the interval.
    ctx->next_heartbeat = std::chrono::steady_clock::now();
    ctx->poll_background();
    EXPECT_TRUE(ctx->heartbeat);
    settle();
    EXPECT_EQ(server.count(kPath), 2u);
}

TEST_F(Heartbeat, RepliesThatAcknowledgeNothing) {
    struct Case {
        int status;
        const char* body;
    };
    // Covers a refusal, a missing "ok", a body that is not JSON, an "ok" of the wrong type and two
    // error statuses.
    for (const Case& c :
         {Case{200, R"({"ok":false})"}, Case{200, "{}"}, Case{200, "not json"}, Case{200, R"({"ok":"yes"})"},
          Case{503, R"({"code":"unavailable","message":"down"})"}, Case{500, "<html>"}}) {
        test::Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        reply.content_type = "application/json";
        start(reply);
        ctx->poll_background();
        settle();
        EXPECT_EQ(ctx->ui.usage, (UsageCounters{1, 2, 3, 4, 5, 6, 7, 8})) << c.body;
        EXPECT_TRUE(ctx->toasts.empty()) << c.body;  // failures are dropped quietly
        // Each case gets a new context from start(), so the old one is torn down first.
        ctx.reset();
    }
}

TEST(HeartbeatReply, MembersAreOptional) {
    auto empty = heartbeat::Reply::parse("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, heartbeat::Reply{});
    // A null member is treated like an absent one and keeps its default. A wrong type, a top-level
    // array or a second value after the object makes the whole reply an error.
    auto nulls = heartbeat::Reply::parse(R"({"ok":null,"latestVersion":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->ok);
    for (const char* bad : {"[]", R"({"latestVersion":3})", R"({"ok":1})", "{} {}"}) {
        auto r = heartbeat::Reply::parse(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, ErrorKind::Service) << bad;
    }
}

TEST(HeartbeatCounters, AcknowledgeSaturatesAndAddStopsAtTheTop) {
    UsageCounters now{5, 0, 9, 1, 1, 1, 1, 1};
    // Each counter drops by its acknowledged amount but not below zero: 5 - 3 = 2, while 0 - 4
    // stays 0 instead of wrapping to a huge number.
    heartbeat::acknowledge(now, UsageCounters{3, 4, 9, 0, 1, 2, 0, 1});
    EXPECT_EQ(now, (UsageCounters{2, 0, 0, 1, 0, 0, 1, 0}));
    std::uint32_t c = 4294967290u;
    // Plain 32-bit addition would wrap round to 94 here; the sum stops at the largest value
    // instead.
    add_saturating(c, 100);
    EXPECT_EQ(c, 4294967295u);
}

}  // namespace
}  // namespace ovisto::desktop
