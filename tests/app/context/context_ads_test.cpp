// The shell's part of the ads and the feed: pacing after translations with the busy token,
// the ad menu's hide, the link check before the system opener, active minutes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/context/context.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGetAd = "/ovisto.desktop.v1.DesktopService/GetAd";

struct ShellAds : test::AppTest {
    test::LoopbackServer server;
    // Midnight UTC of day 20,000 since the epoch, 1,728,000,000 seconds, so the per-day ad count
    // starts at the beginning of a day.
    std::int64_t clock = 20'000 * 86400LL;

    void SetUp() override {
        test::Reply r;
        r.body = R"({"hasAd": true, "adKey": "0123456789abcdef", "impressionToken": "imp", "title": "T"})";
        r.content_type = "application/json";
        server.on("POST", kGetAd, r);
        config::Settings s = test::loopback_settings();
        s.account.api_base_url = test::base_of(server);
        s.account.timeout_secs = 5;
        s.ads.free_mode = "interstitial";
        // Stops the setup if the context could not be built, before ctx is used on the next line.
        ASSERT_NO_FATAL_FAILURE(make_context(std::move(s)));
        // The lambda reads the member on each call, so a test that changes clock moves the
        // context's time.
        ctx->unix_clock = [this] { return clock; };
    }
};

TEST_F(ShellAds, TheFourthTranslationOpensAnInterstitialUnlessADocumentTranslationRuns) {
    for (int i = 0; i < 3; ++i) ctx->begin_translation(false);
    EXPECT_FALSE(ctx->ad_center.interstitial);
    EXPECT_EQ(ctx->ui.usage.online_translations, 3u);
    {
        // A document translation holds the token: counted, nothing opens.
        std::shared_ptr<const bool> job_copy = ctx->doc_translation;
        // The copied pointer marks a document translation as running until the block ends. This
        // call is the fourth count, so an ad would be due here.
        ctx->pace_interstitial();
        EXPECT_FALSE(ctx->ad_center.interstitial);
    }
    EXPECT_EQ(ctx->ui.ads.install_translations, 4u);
    // The token is free again, so the ad held back at the fourth count opens at the fifth. The
    // argument true books this one as offline.
    ctx->begin_translation(true);
    ASSERT_TRUE(ctx->ad_center.interstitial);
    EXPECT_EQ(ctx->ui.usage.offline_translations, 1u);
    EXPECT_EQ(ctx->ui.ads.shown_today, 1u);
    EXPECT_EQ(ctx->ui.ads.last_shown, clock);
    // Saved each time.
    EXPECT_EQ(UiState::load(paths.config).state.ads, ctx->ui.ads);

    // Another mode moves no counter and saves nothing.
    ctx->settings.ads.free_mode = "sidebar";
    const AdLedger before = ctx->ui.ads;
    ctx->pace_interstitial();
    EXPECT_EQ(ctx->ui.ads, before);
}

TEST_F(ShellAds, HidingTheInterstitialAdSavesItsKey) {
    // Opened directly, without the pacing, so no translations have to be counted first.
    ctx->ad_center.open_interstitial(*ctx->jobs, ctx->settings.account, ctx->settings.ads, 10s, ctx->ui.ads.hidden);
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // The interstitial exists at once, but its ad arrives from a background job and is filled in
    // by poll_background().
    while (!ctx->ad_center.interstitial->ad && std::chrono::steady_clock::now() < deadline) {
        ctx->poll_background();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(ctx->ad_center.interstitial->ad);
    ctx->ad_menu(ad_actions::HideAd{}, true);
    EXPECT_TRUE(ctx->ad_center.interstitial->ad_hidden);
    // Read back from disk, and equal to the adKey in the reply from SetUp.
    EXPECT_EQ(UiState::load(paths.config).state.ads.hidden.entries, std::vector<std::string>{"0123456789abcdef"});
}

TEST_F(ShellAds, OnlyWebLinksReachTheSystemOpener) {
    const auto log = dir / "opened.txt";
    {
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\n";
    }
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    // Copied into a string, because the pointer from getenv may not survive the setenv call below.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The temporary directory comes first, so the script is found before a real xdg-open.
    setenv("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str(), 1);
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "ftp://example.org/x", "mailto:a@b.c", "/etc/passwd",
                            "-flag", "https://"}) {
        // Each bad link goes through all three entry points, since each of them must refuse it.
        ctx->open_service_link(bad);
        ctx->ad_menu(ad_actions::OpenLink{bad}, false);
        ctx->open_notification_link(bad);
    }
    ctx->open_notification_link("  https://ok.example/page \n");
    for (int i = 0; i < 300 && !std::filesystem::exists(log); ++i) std::this_thread::sleep_for(10ms);
    // The log appears as soon as the script starts, so this pause lets it finish and gives a
    // wrongly opened link time to show up.
    std::this_thread::sleep_for(200ms);
    setenv("PATH", old_path.c_str(), 1);
    std::ifstream in(log);
    std::stringstream got;
    got << in.rdbuf();
    // Comparing the whole log proves two things: the good link was trimmed and opened once, and
    // none of the others got through.
    EXPECT_EQ(got.str(), "https://ok.example/page\n");
}

TEST_F(ShellAds, ActiveMinutesAreCountedAndSaved) {
    ctx->meter.idle = 120s;
    const auto t0 = ActivityMeter::Clock::now();
    ctx->meter.last_tick = t0 - 61s;
    // Input one second ago is well within the 120 second idle limit, so the 61 seconds since the
    // last tick count as active and make one full minute.
    ctx->meter.last_input = t0 - 1s;
    ctx->meter.active = 0s;
    ctx->tick_activity(true, true);
    EXPECT_EQ(ctx->ui.usage.active_minutes, 1u);
    EXPECT_EQ(UiState::load(paths.config).state.usage.active_minutes, 1u);
}

}  // namespace
}  // namespace ovisto::desktop
