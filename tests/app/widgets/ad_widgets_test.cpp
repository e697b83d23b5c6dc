/*
 * Checks the helpers behind ad, countdown, bell and date texts against fixed inputs, then draws
 * the widgets for one headless frame and reads their text back. The helper tests pass all their
 * state in as arguments and need no ImGui context. The frame test builds one through its fixture
 * and records what is drawn in ImGui's log buffer, so it checks wording and not layout.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app/widgets/ad_attribution.hpp"
#include "app/widgets/ad_creative.hpp"
#include "app/widgets/interstitial.hpp"
#include "app/widgets/notifications.hpp"
#include "app/widgets/usage_bar.hpp"
#include "app/ui/fonts.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::widgets {
namespace {

using namespace std::chrono_literals;

// Declares an ad that passes the image check; the size can be zero to stand for an ad that does
// not state one.
AdInfo image_ad(int w, int h) {
    AdInfo ad;
    ad.type = "image";
    ad.image_url = "https://cdn.example/a.png";
    ad.width = w;
    ad.height = h;
    return ad;
}

TEST(AdCreative, ImageKindAndSize) {
    AdInfo ad = image_ad(600, 300);
    EXPECT_TRUE(ad_creative::image_creative(ad));
    ad.image_url.clear();
    EXPECT_FALSE(ad_creative::image_creative(ad));
    // Starts again from a good ad, so that the capital letter in the type is the one thing that
    // can make the check fail: the type is compared case-sensitively.
    ad = image_ad(600, 300);
    ad.type = "Image";
    EXPECT_FALSE(ad_creative::image_creative(ad));

    // The picture keeps its aspect and fills the box until one side hits its limit. 600x300 in
    // 260x780 is bound by width: 300 * 260 / 600 = 130. 300x600 in 560x420 is bound by height: 300
    // * 420 / 600 = 210. Small pictures are enlarged, as 100x100 becomes 260x260, and a box
    // without height gives 0x0.
    const struct {
        AdInfo ad;
        ad_creative::ImageView loaded;
        float max_w, max_h, w, h;
    } cases[] = {
        {image_ad(600, 300), {}, 260, 780, 260, 130},
        {image_ad(520, 420), {}, 560, 420, 520, 420},
        {image_ad(300, 600), {}, 560, 420, 210, 420},
        {image_ad(0, 300), {}, 260, 780, 260, 130},                // unknown: 2:1
        {image_ad(0, 0), {ImTextureID{}, 100, 100}, 260, 780, 260, 260},  // the loaded picture's aspect
        {image_ad(100, 50), {}, 400, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const ImVec2 s = ad_creative::image_size(c.ad, &c.loaded, c.max_w, c.max_h);
        EXPECT_FLOAT_EQ(s.x, c.w) << c.ad.width << "x" << c.ad.height;
        EXPECT_FLOAT_EQ(s.y, c.h) << c.ad.width << "x" << c.ad.height;
    }
}

TEST(AdAttribution, MenuEntries) {
    AdInfo ad;
    EXPECT_TRUE(ad_attribution::menu_entries(ad).empty());
    ad.ad_key = "0123456789ABCDEF";  // not a valid key: no Hide
    EXPECT_TRUE(ad_attribution::menu_entries(ad).empty());
    ad.ad_key = "0123456789abcdef";
    auto only_hide = ad_attribution::menu_entries(ad);
    // Stops the test here when the list is empty, because the next line indexes it.
    ASSERT_EQ(only_hide.size(), 1u);
    EXPECT_EQ(only_hide[0].key, "ads.hide");
    ad.impression_token = "imp";
    ad.attribution.info_url = "https://info.example";
    ad.attribution.advertise_url = "https://sell.example";
    const auto all = ad_attribution::menu_entries(ad);
    std::vector<std::string> keys;
    for (const auto& e : all) keys.push_back(e.key);
    // The order is part of the check: Hide stays second although its key was set before the links
    // and the token.
    EXPECT_EQ(keys, (std::vector<std::string>{"ads.about", "ads.hide", "ads.report", "ads.advertise"}));
    // Index 2 is the report entry, which carries an empty action, unlike the About entry, which
    // holds the link to open.
    EXPECT_FALSE(all[2].action);
    EXPECT_EQ(all[0].action, ad_attribution::AdMenuAction(ad_attribution::OpenLink{"https://info.example"}));
}

TEST(Interstitial, CountdownRoundsUpAndEnds) {
    I18n i18n("en");
    ads::InterstitialView view;
    // A fixed start makes the result independent of the real clock, and the 100 hours leave room
    // for the case that lies before it.
    view.opened_at = ads::Clock::time_point{} + 100h;
    view.countdown = 10s;
    // The remaining time is rounded up to whole seconds: at 500 ms 9.5 s are left and read as 10,
    // at 9500 ms half a second reads as 1. At exactly 10 s there is no text. A time 5 s before
    // opening gives 10 and not 15.
    const struct {
        ads::Clock::duration at;
        std::optional<std::string> text;
    } cases[] = {
        {0ms, "Closes in 10 s"}, {500ms, "Closes in 10 s"}, {1s, "Closes in 9 s"},
        {9500ms, "Closes in 1 s"}, {10s, std::nullopt},     {-5s, "Closes in 10 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(interstitial::countdown_text(i18n, view, view.opened_at + c.at), c.text) << c.at.count();
}

TEST(NotificationWidgets, BellTextAndDates) {
    // Zero gives a glyph alone; other counts give a different glyph, a space and the number, and
    // 250 is written out in full.
    EXPECT_EQ(notifications::bell_text(0), "\xee\x83\x8e");
    EXPECT_EQ(notifications::bell_text(1), "\xee\x97\xa8 1");
    EXPECT_EQ(notifications::bell_text(250), "\xee\x97\xa8 250");
    // Year, month and day are turned round without padding, so 2025-3-7 becomes 7.3.2025. Text
    // after a full ten-character date is dropped, while input of another shape comes back
    // unchanged.
    const std::pair<const char*, const char*> dates[] = {{"2025-03-07T10:00:00Z", "07.03.2025"},
                                                         {"2025-3-7", "7.3.2025"},
                                                         {"2025-03-07-01", "07.03.2025"},
                                                         {"2025/03/07", "2025/03/07"},
                                                         {"1-2-3-4", "1-2-3-4"},
                                                         {"", ""}};
    for (auto [in, out] : dates) EXPECT_EQ(format_date(in), out) << in;
}

// One frame of each widget in a headless context: the texts come from the catalogue and an
// unsafe link is never offered.
struct WidgetFrames : test::AppTest {
    void SetUp() override { make_context(); }
    test::HostFrames host{"host", ImVec2(900, 700)};
};

TEST_F(WidgetFrames, CardsAndNoticesDraw) {
    AdInfo ad;
    ad.type = "text";
    ad.title = "Title";
    ad.text = "Body";
    ad.cta = "Go";
    ad.ad_key = "0123456789abcdef";
    ad.attribution.label = "Acme";
    // The full name is needed because plain notifications finds the widgets' own namespace first.
    ovisto::notifications::DesktopNotification unsafe;
    unsafe.id = 1;
    unsafe.title = "T";
    unsafe.url = "javascript:alert(1)";
    ads::InterstitialView view;
    view.opened_at = ads::Clock::now();
    view.countdown = 10s;
    view.ad_hidden = true;
    std::optional<ad_creative::AdCardAction> card;
    std::string text;
    host.frame([&] {
        // Logging must start before the widgets draw, since ImGui records text as it is rendered.
        ImGui::LogToBuffer();
        card = ad_creative::ad_card(ctx->i18n, ad, 260, 780, nullptr);
        (void)interstitial::interstitial(ctx->i18n, view, 420, view.opened_at, nullptr);
        (void)notifications::critical_notice(ctx->i18n, unsafe);
        (void)notifications::notification_list(ctx->i18n, {});
        // The text is copied out before LogFinish, which empties the buffer.
        text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
    });
    EXPECT_FALSE(card);
    for (const char* want : {"Ad", "Acme", "Title", "Body", "Go", "Closes in 10 s", "Ad hidden. You will not see it again.",
                             "No notifications yet.", "Close"})
        EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;
    // This is a substring search over the whole log, so a new text containing Open in any of these
    // widgets would fail it too.
    EXPECT_EQ(text.find("Open"), std::string::npos) << "an unsafe link is not offered";
}

}  // namespace
}  // namespace ovisto::desktop::widgets
