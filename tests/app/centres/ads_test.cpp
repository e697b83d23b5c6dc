/*
 * Runs the ad centre frame by frame against a local HTTP server and checks what it fetches, shows,
 * counts and reports. The AdCentre fixture holds the server, a hand-set clock, the job runner and
 * the settings; a test scripts replies, sets the slot width, polls, then pumps until the
 * background job has been taken in. Two clocks are at work: waits and countdowns follow the test's
 * own time, while jobs and server timeouts run in real time. The pacing table at the end needs no
 * server, since it passes a ledger, settings and a time straight to pace().
 */
#include "app/centres/ads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base/utf8.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::ads {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kGetAd = "/ovisto.desktop.v1.DesktopService/GetAd";
constexpr const char* kTrack = "/ovisto.desktop.v1.DesktopService/TrackImpression";
constexpr const char* kReport = "/ovisto.desktop.v1.DesktopService/ReportAd";

test::Reply reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

// Builds the JSON body of a text ad. Tests vary the key, which hiding and rotation go by, and the
// token, which the impression request sends back. The refresh period is left at 0 except in the
// rotation test.
std::string creative(const std::string& key, const std::string& token, int refresh = 0) {
    return json{{"hasAd", true},      {"adKey", key},       {"type", "text"},           {"title", "T"},
                {"clickUrl", "https://ad.example/"}, {"impressionToken", token}, {"refreshSeconds", refresh}}
        .dump();
}

// Members are built in the order written and destroyed in reverse, so the job runner goes away
// before the centre, the clock value and the server that its jobs may be using. Keep that order
// when adding members.
struct AdCentre : ::testing::Test {
    test::LoopbackServer server;
    // Test time, read by the centre through the lambda below. It moves only when a test assigns
    // it, so exact limits such as 59 s against 60 s can be checked without waiting.
    Clock::time_point t = Clock::time_point{} + 1000h;
    AdCenter centre{[this] { return t; }};
    std::optional<JobRunner> jobs;
    config::Settings settings = test::loopback_settings();
    HiddenAds hidden;

    void SetUp() override {
        // The callback does nothing: pump() finds finished jobs by polling again and again. A
        // failed ASSERT in SetUp keeps the test body from running, so tests can dereference jobs
        // without a check.
        auto runner = JobRunner::create([] {});
        ASSERT_TRUE(runner);
        jobs.emplace(std::move(*runner));
        settings.account.api_base_url = test::base_of(server);
        settings.account.timeout_secs = 5;
        // Answered for every test, as an ad that stays in view for a second posts an impression
        // even where the test is about something else.
        server.on("POST", kTrack, reply(200, "{}"));
    }
    void poll(bool focused = true) { centre.poll(*jobs, settings.account, settings.ads, focused, hidden); }
    // Frames at the same test instant until `done` holds (real time runs for the jobs).
    bool pump(const std::function<bool()>& done, bool focused = true) {
        // The deadline uses the real clock because t stands still here; measured with t it would
        // never pass. The condition is tested before the first poll, so if it already holds no
        // frame is run.
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            poll(focused);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Also true at once when no fetch is running, so call poll() first to start one, and check
    // sidebar.fetch where it matters that one did start.
    bool fetch_settled() {
        return pump([&] { return !centre.sidebar.fetch; });
    }
    // Waits for the impression jobs to finish and gives the server's count.
    std::size_t impressions() {
        // Counting straight away could miss a request still on its way, which would make an
        // expected 0 meaningless. The extra frames run at an unchanged t and so add no viewing
        // time.
        pump([&] { return centre.impressions.empty(); });
        return server.count(kTrack);
    }
};

TEST_F(AdCentre, SlotWidthDecidesTheFetchAndItsSize) {
    server.on("POST", kGetAd, reply(200, creative("0123456789abcdef", "imp-1")));
    poll();
    // A slot narrower than one pixel starts no fetch, and neither does the width the centre begins
    // with, as polled just above.
    centre.slot_width = 0.4f;
    poll();
    EXPECT_FALSE(centre.sidebar.fetch);
    EXPECT_EQ(server.count(kGetAd), 0u);
    centre.slot_width = 260.0f;
    poll();
    ASSERT_TRUE(fetch_settled());
    ASSERT_TRUE(centre.sidebar.current);
    auto got = server.requests(kGetAd);
    ASSERT_EQ(got.size(), 1u);
    const json body = json::parse(got[0].body);
    EXPECT_EQ(body["width"], 260);
    EXPECT_EQ(body["height"], 780);
    EXPECT_EQ(body["hideKeys"], json::array());
    EXPECT_EQ(body["placement"], "right_rail");
    // There is no previous ad on a first fetch, so the field is left out altogether; the rotation
    // test shows it filled in.
    EXPECT_FALSE(body.contains("prev"));
    EXPECT_FALSE(got[0].header("Authorization"));
}

TEST_F(AdCentre, AFailedFetchIsRetriedNoSoonerThanAMinute) {
    server.on("POST", kGetAd, reply(503, ""));
    centre.slot_width = 100.0f;
    poll();
    ASSERT_TRUE(fetch_settled());
    EXPECT_FALSE(centre.sidebar.current);
    // The wait is measured in test time from the failure: nothing at 59 s, a new fetch at exactly
    // 60 s. The fetch is visible right after the poll that starts it, and a later poll takes in
    // its result.
    t += 59s;
    poll();
    EXPECT_FALSE(centre.sidebar.fetch);
    t += 1s;
    poll();
    EXPECT_TRUE(centre.sidebar.fetch);
    ASSERT_TRUE(fetch_settled());
    EXPECT_EQ(server.count(kGetAd), 2u);
}

TEST_F(AdCentre, ErrorRepliesAndAStalledServerShowNoAd) {
    test::Reply stall = reply(200, "");
    // The fifth reply never completes, so the one-second timeout set next is what ends that fetch,
    // well inside the 15 s that pump() allows.
    stall.stall = true;
    settings.account.timeout_secs = 1;
    // In turn: JSON cut off in the middle, a server error, an ad without a key and with a null
    // label, a reply saying there is no ad despite its title, and the stall. Each must end as a
    // plain failed fetch.
    server.script("POST", kGetAd,
                  {reply(200, R"({"hasAd": true, "adKey": )"), reply(500, "boom"),
                   reply(200, R"({"hasAd": true, "attribution": {"label": null}})"),
                   reply(200, R"({"hasAd": false, "title": "x"})"), stall});
    centre.slot_width = 100.0f;
    for (int i = 0; i < 5; ++i) {
        poll();
        ASSERT_TRUE(centre.sidebar.fetch) << i;
        ASSERT_TRUE(fetch_settled()) << i;
        EXPECT_FALSE(centre.sidebar.current) << i;
        // Exactly the retry wait, so the first poll of the next round starts a new fetch. The
        // index in the messages tells which reply went wrong.
        t += 60s;
    }
    EXPECT_EQ(server.count(kGetAd), 5u);
}

TEST_F(AdCentre, OneImpressionPerShowingAfterASecondOfFocus) {
    server.on("POST", kGetAd, reply(200, creative("0123456789abcdef", "imp-1")));
    centre.slot_width = 200.0f;
    poll();
    ASSERT_TRUE(fetch_settled());
    ASSERT_TRUE(centre.sidebar.current);
    t += 999ms;
    poll();
    EXPECT_EQ(impressions(), 0u);
    // Losing the focus starts the timer again.
    poll(false);
    // The second counts from the first focused frame after the loss, not from the loss itself.
    // Otherwise 500 + 999 = 1499 ms would already have passed at the next check, where 0
    // impressions are still expected.
    t += 500ms;
    poll();
    t += 999ms;
    poll();
    EXPECT_EQ(impressions(), 0u);
    // Completes 999 + 1 = 1000 ms of unbroken focus, and the impression is due. The five further
    // seconds must not add a second one for the same showing.
    t += 1ms;
    poll();
    for (int i = 0; i < 5; ++i) {
        t += 1s;
        poll();
    }
    EXPECT_EQ(impressions(), 1u);
    EXPECT_EQ(json::parse(server.requests(kTrack)[0].body), json::parse(R"({"impressionToken":"imp-1"})"));
}

TEST_F(AdCentre, RotationAfterThePeriodUpToTheCap) {
    settings.ads.rotation_cap = 2;
    server.script("POST", kGetAd,
                  {reply(200, creative("aaaaaaaaaaaaaaaa", "imp-a", 30)), reply(200, creative("bbbbbbbbbbbbbbbb", "imp-b", 30)),
                   reply(200, creative("bbbbbbbbbbbbbbbb", "imp-b2", 30)), reply(200, creative("cccccccccccccccc", "imp-c", 30))});
    centre.slot_width = 200.0f;
    poll();
    ASSERT_TRUE(fetch_settled());
    // The pointer rests on the card: no rotation, however long.
    for (int i = 0; i < 40; ++i) {
        t += 1s;
        poll();
    }
    EXPECT_FALSE(centre.sidebar.rotation_fetch);
    // One second during which rotation is allowed. The flag is set before every poll, as the slot
    // would do on each frame; the 40 frames above never set it and so gained nothing towards the
    // 30 s period.
    auto visible_second = [&] {
        t += 1s;
        centre.rotation_allowed = true;
        poll();
    };
    // The ad asks for a refresh after 30 s: 29 allowed seconds start nothing, the 30th starts the
    // fetch. The 40 seconds before do not count.
    for (int i = 0; i < 29; ++i) visible_second();
    EXPECT_FALSE(centre.sidebar.rotation_fetch);
    visible_second();
    ASSERT_TRUE(centre.sidebar.rotation_fetch);
    ASSERT_TRUE(pump([&] { return !centre.sidebar.rotation_fetch; }));
    ASSERT_TRUE(centre.sidebar.next);
    EXPECT_EQ(json::parse(server.requests(kGetAd).back().body)["prev"], "aaaaaaaaaaaaaaaa");
    // Staged until the slot says it is ready; no further rotation fetch meanwhile.
    for (int i = 0; i < 40; ++i) visible_second();
    EXPECT_EQ(server.count(kGetAd), 2u);
    // The staged ad replaces the current one only in a poll that follows this flag, and only then
    // does the rotation count rise to 1.
    centre.next_ready = true;
    poll();
    ASSERT_TRUE(centre.sidebar.current);
    EXPECT_EQ(centre.sidebar.current->ad_key, "bbbbbbbbbbbbbbbb");
    EXPECT_EQ(centre.sidebar.rotation.rotations, 1u);
    // The same creative again: kept, a whole new period before the next try.
    for (int i = 0; i < 30; ++i) visible_second();
    // This would also pass if no fetch had begun; the total of 4 requests checked at the end is
    // what proves that both later fetches took place.
    ASSERT_TRUE(pump([&] { return !centre.sidebar.rotation_fetch; }));
    EXPECT_FALSE(centre.sidebar.next);
    EXPECT_EQ(centre.sidebar.rotation.visible_for, Clock::duration::zero());
    // The repeated ad did not use up the cap. The count is still 1 of 2 here, so a fourth fetch is
    // allowed, and showing its ad brings the count to 2.
    for (int i = 0; i < 30; ++i) visible_second();
    ASSERT_TRUE(pump([&] { return !centre.sidebar.rotation_fetch; }));
    centre.next_ready = true;
    poll();
    EXPECT_EQ(centre.sidebar.current->ad_key, "cccccccccccccccc");
    // The cap of 2 is reached: the creative stays.
    for (int i = 0; i < 120; ++i) visible_second();
    EXPECT_EQ(server.count(kGetAd), 4u);
    // Each showing was counted once: a, b, c (the repeated b was not shown again).
    EXPECT_EQ(impressions(), 3u);
}

TEST_F(AdCentre, HidingFetchesAtOnceAndSendsTheKey) {
    server.on("POST", kGetAd, reply(200, creative("0123456789abcdef", "imp-1")));
    centre.slot_width = 200.0f;
    poll();
    ASSERT_TRUE(fetch_settled());
    EXPECT_TRUE(centre.hide_sidebar(hidden));
    EXPECT_EQ(hidden.entries, std::vector<std::string>{"0123456789abcdef"});
    // Test time has not moved since the first fetch, so only a cleared retry time lets this poll
    // start another.
    poll();  // the retry time was cleared
    ASSERT_TRUE(centre.sidebar.fetch);
    ASSERT_TRUE(fetch_settled());
    // The service sends the hidden one again anyway: it is dropped.
    EXPECT_FALSE(centre.sidebar.current);
    // The key is used twice: sent so that the service can leave the ad out, and compared with the
    // reply in case it does not.
    EXPECT_EQ(json::parse(server.requests(kGetAd).back().body)["hideKeys"], json::array({"0123456789abcdef"}));
}

TEST_F(AdCentre, ReportsGiveTheirOutcomesInOrder) {
    server.on("POST", kGetAd, reply(200, creative("0123456789abcdef", "imp-1")));
    server.script("POST", kReport,
                  {reply(200, R"({"status":"ok"})"), reply(200, R"({"status":"duplicate"})"),
                   reply(429, R"({"code":"resource_exhausted","message":"x"})"),
                   reply(404, R"({"code":"not_found","message":"x"})"), reply(403, R"({"code":"permission_denied","message":"no"})")});
    // The bool picks the ad to report: false for the sidebar, true for the interstitial. With no
    // ad in that place, report() returns false and starts no job, so the scripted replies stay in
    // step with the loop below.
    EXPECT_FALSE(centre.report(*jobs, settings.account, false, AdReportReason::Scam));  // nothing shown
    EXPECT_FALSE(centre.report(*jobs, settings.account, true, AdReportReason::Scam));   // no interstitial
    centre.slot_width = 200.0f;
    poll();
    ASSERT_TRUE(fetch_settled());
    std::vector<JobResult<AdReportOutcome>> results;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(centre.report(*jobs, settings.account, false, AdReportReason::Misleading));
        // Finished reports are collected before the emptiness check, and each one is waited for
        // before the next is sent. That ties results[i] to the i-th scripted reply.
        ASSERT_TRUE(pump([&] {
            for (auto& r : centre.take_reports()) results.push_back(std::move(r));
            return centre.reports.empty();
        }));
    }
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0], AdReportOutcome::Reported);
    EXPECT_EQ(results[1], AdReportOutcome::Duplicate);
    EXPECT_EQ(results[2], AdReportOutcome::RateLimited);
    EXPECT_EQ(results[3], AdReportOutcome::NotFound);
    // A refusal with 403 has no outcome of its own and arrives as a failed job, unlike 429 and
    // 404, which are turned into outcomes.
    ASSERT_FALSE(results[4]);
    EXPECT_EQ(json::parse(server.requests(kReport)[0].body)["reason"], "misleading");
}

TEST_F(AdCentre, InterstitialCountdownHidingAndFailure) {
    server.script("POST", kGetAd, {reply(200, creative("0123456789abcdef", "imp-i")),
                                   reply(200, creative("fedcba9876543210", "imp-j")), reply(503, "")});
    centre.open_interstitial(*jobs, settings.account, settings.ads, 10s, hidden);
    // Pumping does not move t, so this is still the opening time once the ad has arrived, and the
    // countdown can be checked to the exact limit: refused at 9.9 s, accepted at 10 s.
    const Clock::time_point opened = t;
    ASSERT_TRUE(pump([&] { return centre.interstitial && centre.interstitial->ad; }));
    EXPECT_EQ(json::parse(server.requests(kGetAd)[0].body)["width"], 520);
    EXPECT_EQ(json::parse(server.requests(kGetAd)[0].body)["placement"], "interstitial");
    t = opened + 9900ms;
    EXPECT_FALSE(centre.close_interstitial());
    EXPECT_TRUE(centre.interstitial);
    t = opened + 10s;
    EXPECT_TRUE(centre.close_interstitial());
    EXPECT_FALSE(centre.interstitial);

    // Hidden at 3 s: closes by itself at 10 s.
    centre.open_interstitial(*jobs, settings.account, settings.ads, 10s, hidden);
    const Clock::time_point second = t;
    ASSERT_TRUE(pump([&] { return centre.interstitial && centre.interstitial->ad; }));
    EXPECT_EQ(centre.interstitial->ad->ad_key, "fedcba9876543210");
    t = second + 3s;
    EXPECT_TRUE(centre.hide_interstitial(hidden));
    // Hiding removes the ad but does not shorten the countdown: the window is still there at 9.999
    // s, and the poll at 10 s closes it without a call to close_interstitial().
    EXPECT_TRUE(centre.interstitial->ad_hidden);
    t = second + 9999ms;
    poll();
    EXPECT_TRUE(centre.interstitial);
    t = second + 10s;
    poll();
    EXPECT_FALSE(centre.interstitial);

    // A failed fetch leaves nothing to show: the window goes at once, countdown or not.
    centre.open_interstitial(*jobs, settings.account, settings.ads, 10s, hidden);
    ASSERT_TRUE(centre.interstitial);
    // Test time stays at the moment of opening, so the window closes with none of its 10 s used
    // up.
    ASSERT_TRUE(pump([&] { return !centre.interstitial; }));
    // One fetch for each window opened. The sidebar adds none, because this test never gives it a
    // width.
    EXPECT_EQ(server.count(kGetAd), 3u);
}

TEST_F(AdCentre, ImagesAreFetchedOnlyFromWebAddresses) {
    server.on("GET", "/banner.png", reply(200, "not really a picture"));
    centre.images.want(*jobs, settings.account, server.url("/banner.png"), t);
    centre.images.want(*jobs, settings.account, "file:///etc/hostname", t);
    centre.images.want(*jobs, settings.account, "javascript:alert(1)", t);
    // Addresses with other schemes are marked as failed inside want() itself, before any poll. The
    // web address fails only after its reply has come in and turned out not to be a picture.
    EXPECT_TRUE(centre.images.failed("file:///etc/hostname"));
    EXPECT_TRUE(centre.images.failed("javascript:alert(1)"));
    ASSERT_TRUE(pump([&] {
        centre.images.poll();
        return centre.images.failed(server.url("/banner.png"));
    }));
    // Counts requests to every path, so it also shows that the failed picture was not asked for
    // again while pumping.
    EXPECT_EQ(server.requests().size(), 1u);
}

// A picture creative whose picture cannot be had falls back to no ad: never a blank card, no
// impression, and the next fetch only after the usual retry wait.
TEST_F(AdCentre, APictureThatCannotBeHadLeavesNoAd) {
    settings.account.timeout_secs = 1;  // the stalled picture gives up after a second of silence
    test::Reply huge = reply(200, std::string((4u << 20) + 1024, 'x'));
    huge.content_type = "image/png";
    test::Reply endless;
    endless.content_type = "image/png";
    // Begins as a PNG file would, with its signature and 1 KiB of data, then falls silent. The
    // transfer has started, so it is the timeout that must end it.
    endless.pieces = {std::string("\x89PNG\r\n\x1a\n", 8), std::string(1024, '\0')};
    endless.stall = true;
    server.on("GET", "/huge.png", huge);
    server.on("GET", "/endless.png", endless);
    server.on("GET", "/text.png", reply(200, "not really a picture"));
    const struct {
        const char* name;
        std::string url;
    } cases[] = {
        {"unsafe", "file:///etc/passwd"},
        {"script", "javascript:alert(1)"},
        {"too large", server.url("/huge.png")},
        {"endless", server.url("/endless.png")},
        {"not a picture", server.url("/text.png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh centre drops the retry wait and failed pictures of the previous case. The server
        // and its request counts live on, so the fetch count is compared with a value taken inside
        // each case.
        centre = AdCenter{[this] { return t; }};
        t += 1h;
        const std::string ad = json{{"hasAd", true},
                                    {"adKey", "0123456789abcdef"},
                                    {"type", "image"},
                                    {"imageUrl", c.url},
                                    {"clickUrl", "https://ad.example/"},
                                    {"impressionToken", "imp-image"}}
                                   .dump();
        server.on("POST", kGetAd, reply(200, ad));
        centre.slot_width = 200.0f;
        poll();
        ASSERT_TRUE(fetch_settled());
        // Shown only once the picture is in; a second of focus meanwhile counts for nothing.
        if (centre.sidebar.current) {
            EXPECT_FALSE(ready_to_show(*centre.sidebar.current, centre.images));
            t += 2s;
            poll();
        }
        ASSERT_TRUE(pump([&] { return !centre.sidebar.current; }));
        EXPECT_FALSE(centre.sidebar.fetch);
        EXPECT_EQ(impressions(), 0u);
        const std::size_t fetches = server.count(kGetAd);
        poll();
        EXPECT_EQ(server.count(kGetAd), fetches);  // no new fetch before the retry wait
    }
}

TEST_F(AdCentre, AdTextsAreCappedAtACharacter) {
    const std::string cyrillic = "Ж";  // two bytes: the cut must not split it
    json ad = json::parse(creative("0123456789abcdef", "imp-1"));
    // At two bytes a letter this comes to 524,288 letters, far beyond the cap.
    std::string megabyte;
    while (megabyte.size() < (1u << 20)) megabyte += cyrillic;
    ad["title"] = std::string(500, 'T');
    ad["text"] = megabyte;
    ad["cta"] = "Open";
    server.on("POST", kGetAd, reply(200, ad.dump()));
    centre.slot_width = 200.0f;
    poll();
    ASSERT_TRUE(fetch_settled());
    ASSERT_TRUE(centre.sidebar.current);
    const AdInfo& shown = *centre.sidebar.current;
    const std::string ellipsis = "\u2026";
    EXPECT_EQ(shown.title, std::string(kAdTitleMaxChars, 'T') + ellipsis);
    std::string text;
    // The cap counts characters, not bytes: the expected text holds kAdTextMaxChars two-byte
    // letters. The ellipsis comes on top, so a cut text is one character longer than the cap.
    for (std::size_t i = 0; i < kAdTextMaxChars; ++i) text += cyrillic;
    EXPECT_EQ(shown.text, text + ellipsis);
    EXPECT_EQ(shown.cta, "Open");
    // Exactly at the cap nothing is cut; broken UTF-8 is mended.
    AdInfo edge;
    edge.title = std::string(kAdTitleMaxChars, 'a');
    edge.cta = "\xff";
    cap_texts(edge);
    EXPECT_EQ(edge.title, std::string(kAdTitleMaxChars, 'a'));
    EXPECT_TRUE(is_valid_utf8(edge.cta));
}

TEST(AdPacing, Table) {
    config::AdSettings s = config::Settings::defaults().ads;
    // Midnight UTC at the start of day 20,000, in seconds since the epoch, so small offsets stay
    // within that day and negative ones fall on day 19,999.
    const std::int64_t day0 = 20'000 * 86400LL;
    AdLedger l;
    // The fourth translation opens the first interstitial.
    EXPECT_FALSE(pace(l, s, day0 + 10, false, false));
    EXPECT_FALSE(pace(l, s, day0 + 20, false, false));
    EXPECT_FALSE(pace(l, s, day0 + 30, false, false));
    EXPECT_TRUE(pace(l, s, day0 + 40, false, false));
    EXPECT_EQ(l.since_last, 0u);
    EXPECT_EQ(l.shown_today, 1u);
    EXPECT_EQ(l.last_shown, day0 + 40);
    // Then every third, once 600 s have passed.
    EXPECT_FALSE(pace(l, s, day0 + 700, false, false));
    EXPECT_FALSE(pace(l, s, day0 + 700, false, false));
    EXPECT_FALSE(pace(l, s, day0 + 600, false, false));  // third, but too soon (560 s)
    // The fourth call since the last opening, with a gap of 640 - 40 = 600 s, which is just
    // enough. The refused third call kept its count, so no new run of three is needed.
    EXPECT_TRUE(pace(l, s, day0 + 640, false, false));   // counts kept growing
    // Held back by a running document translation or an open interstitial.
    l.since_last = 10;
    EXPECT_FALSE(pace(l, s, day0 + 5000, true, false));
    EXPECT_FALSE(pace(l, s, day0 + 5000, false, true));
    EXPECT_TRUE(pace(l, s, day0 + 5000, false, false));

    // The daily cap, and the new UTC day.
    AdLedger capped;
    capped.install_translations = 100;
    capped.day = 20'000;
    capped.shown_today = 6;
    capped.since_last = 10;
    // The last second of day 20,000, with the six of that day used up. One second later the day
    // changes, the count goes back to 0, and this opening makes it 1.
    EXPECT_FALSE(pace(capped, s, day0 + 86399, false, false));
    EXPECT_TRUE(pace(capped, s, day0 + 86400, false, false));
    EXPECT_EQ(capped.day, 20'001);
    EXPECT_EQ(capped.shown_today, 1u);

    // A clock set back: negative gap, nothing opens; a smaller day still resets the count.
    AdLedger back;
    back.install_translations = 100;
    back.since_last = 10;
    back.last_shown = day0 + 1000;
    back.day = 20'000;
    back.shown_today = 6;
    // The gap is -10 - 1000 = -1010 s, below the 600 s minimum. Day and daily count are updated
    // even though the call returns false.
    EXPECT_FALSE(pace(back, s, day0 - 10, false, false));
    EXPECT_EQ(back.day, 19'999);
    EXPECT_EQ(back.shown_today, 0u);
    // 600 s after the stored last showing, so openings resume once the clock has caught up.
    EXPECT_TRUE(pace(back, s, day0 + 1600, false, false));

    // Every 0 counts as 1; counters saturate.
    config::AdSettings every0 = s;
    every0.interstitial_every = 0;
    every0.interstitial_min_interval_secs = 0;
    AdLedger e;
    // The largest 32-bit value. If one more translation wrapped either counter to 0, the ledger
    // would look new or just used and the next call would return false.
    e.install_translations = 4294967295u;
    e.since_last = 4294967295u;
    EXPECT_TRUE(pace(e, every0, day0, false, false));
    EXPECT_EQ(e.install_translations, 4294967295u);
    // Same second as the opening before: the gap is 0 and the counter goes from 0 to 1, which is
    // enough with both settings at 0.
    EXPECT_TRUE(pace(e, every0, day0, false, false));
    // Extreme stored times do not overflow.
    AdLedger far;
    far.install_translations = 100;
    far.since_last = 10;
    far.last_shown = std::numeric_limits<std::int64_t>::min();
    // Plain subtraction of these two would overflow, which is undefined for signed integers;
    // wrapped round it would give -1, and the call would be refused as too soon.
    EXPECT_TRUE(pace(far, s, std::numeric_limits<std::int64_t>::max(), false, false));
}

}  // namespace
}  // namespace ovisto::desktop::ads
