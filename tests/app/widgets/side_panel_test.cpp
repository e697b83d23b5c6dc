/*
 * Checks when the side panel is shown, how wide it is and what brings it up, first through plain
 * functions on settings and then in the whole app drawn in headless frames. Window width, the
 * collapsed flag, the ad mode and the presence of content together decide the placement. The
 * hosted tests change the app's state or the window size, run some frames and then look up the
 * panel's ImGui window, so a change must be followed by frames before it can be checked.
 */
#include "app/widgets/side_panel.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app/shell/app.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::widgets::side_panel {
namespace {

// Only outer blanks are dropped: "side bar" keeps its inner space and is no known mode. Unknown
// and empty text fall back to None.
TEST(SidePanel, AdModeIsTrimmedAndCaseBlind) {
    struct Case {
        std::string_view text;
        AdMode want;
    } cases[] = {
        {"none", AdMode::None},         {"sidebar", AdMode::Sidebar},  {"interstitial", AdMode::Interstitial},
        {"  InterStitial\t", AdMode::Interstitial}, {"SIDEBAR", AdMode::Sidebar}, {"", AdMode::None},
        {"banner", AdMode::None},       {"side bar", AdMode::None},
    };
    for (const Case& c : cases) EXPECT_EQ(ad_mode(c.text), c.want) << c.text;
}

TEST(SidePanel, ShownFromTheMinimumWidthAndFoldedToTwentyEight) {
    config::Settings settings = config::Settings::defaults();
    settings.ads.free_mode = "none";  // ads keep the panel open
    // The numbers below rest on these defaults, so the test stops here if they differ.
    ASSERT_EQ(settings.panel.min_window_width, 1100.0f);
    ASSERT_EQ(settings.panel.width, 260.0f);
    // A default Placement means no panel. The minimum itself counts as wide enough: 1099 hides the
    // panel, folded or not, and 1100 shows it.
    EXPECT_EQ(placement(1099.0f, settings, false), Placement{});
    EXPECT_EQ(placement(1099.0f, settings, true), Placement{});
    EXPECT_EQ(placement(1100.0f, settings, false), (Placement{true, false, 260.0f}));
    EXPECT_EQ(placement(1100.0f, settings, true), (Placement{true, true, kCollapsedWidth}));
    config::Settings narrow = settings;
    narrow.panel.min_window_width = 800.0f;
    narrow.panel.width = 300.0f;
    // 900 lies under the default minimum but over the 800 set here, so both the limit and the
    // width come from the settings.
    EXPECT_EQ(placement(900.0f, narrow, false), (Placement{true, false, 300.0f}));
    EXPECT_EQ(panel_fill(false), ui::hex(0xECEFF4));
    EXPECT_EQ(panel_fill(true), ui::hex(0x0D0F13));
    EXPECT_EQ(panel_outline(false), ui::hex(0xE1E5EB));
    EXPECT_EQ(panel_outline(true), ui::hex(0x2A2F39));
}

TEST(SidePanel, AdsKeepThePanelOpen) {
    config::Settings settings = config::Settings::defaults();
    for (const char* mode : {"sidebar", "interstitial"}) {
        settings.ads.free_mode = mode;
        EXPECT_TRUE(shows_ads(settings)) << mode;
        // The collapsed flag is passed as true and still gives an open panel at full width; the
        // same call with ads off, below, gives the folded one.
        EXPECT_EQ(placement(1240.0f, settings, true), (Placement{true, false, 260.0f})) << mode;
    }
    settings.ads.free_mode = "none";
    EXPECT_FALSE(shows_ads(settings));
    EXPECT_EQ(placement(1240.0f, settings, true), (Placement{true, true, kCollapsedWidth}));
}

// With ads off the panel can be folded, and only other content such as release notes or
// notifications can bring it up.
config::Settings without_ads() {
    config::Settings s = test::loopback_settings();
    s.ads.free_mode = "none";
    return s;
}

// The whole shell in headless frames: the panel beside the screen, folded and opened again.
class PanelHosting : public ::testing::Test {
protected:
    PanelHosting() {
        app = std::make_unique<app::OvistoApp>(test::app_context(paths, without_ads(), /*jobs=*/false));
    }
    void frames(int n) {
        ui.frames(n, [&] { app->update(); });
    }
    void resize(float width) { ImGui::GetIO().DisplaySize = ImVec2(width, 820.0f); }
    // The panel's rectangle when it was drawn in the last frame.
    std::optional<ImRect> panel() const {
        ImGuiWindow* w = ImGui::FindWindowByName("###side_panel");
        // ImGui keeps a window after the app stops drawing it, so finding it by name is not
        // enough; it must also have been active in the current frame.
        if (w == nullptr || w->LastFrameActive != ImGui::GetFrameCount()) return std::nullopt;
        return w->Rect();
    }
    float central_width() const { return ImGui::FindWindowByName("###central")->Size.x; }

    // The order matters: paths is built from dir, and app comes last so that it is destroyed
    // first, while ui, paths and dir still exist.
    test::TempDir dir;
    AppPaths paths = test::app_paths(dir, test::source_resources());
    ui::Headless ui{ImVec2(1240, 820)};
    std::unique_ptr<app::OvistoApp> app;
};

// With nothing to show the panel takes no room, at any width.
TEST_F(PanelHosting, AnEmptyPanelTakesNoRoom) {
    resize(1240.0f);
    frames(2);
    EXPECT_FALSE(panel());
    EXPECT_FALSE(has_content(app->ctx()));
    // The last argument says whether there is content; without it even a wide window gets no
    // panel.
    EXPECT_EQ(placement(1240.0f, app->ctx().settings, false, false), Placement{});
    app->ctx().updates.report.notes = ovisto::updates::ReleaseNotes{"9.9.0", "Faster start."};
    EXPECT_TRUE(has_content(app->ctx()));
    frames(2);
    EXPECT_TRUE(panel());
}

// Notification titles keep the panel when no advertisement can be shown, in either ad mode;
// with none the panel goes again.
TEST_F(PanelHosting, NotificationTitlesKeepThePanelWithoutAnAd) {
    for (const char* mode : {"none", "sidebar"}) {
        SCOPED_TRACE(mode);
        config::Settings settings = without_ads();
        settings.ads.free_mode = mode;
        // A fresh app for each mode, so the round starts with no notifications and with the mode
        // already in its settings.
        app = std::make_unique<app::OvistoApp>(test::app_context(paths, settings, /*jobs=*/false));
        resize(1240.0f);
        frames(2);
        EXPECT_FALSE(panel());
        ovisto::notifications::DesktopNotification n;
        n.id = 7;
        n.title = "Yangi imkoniyat";
        app->ctx().feed.items = {n};
        EXPECT_TRUE(has_content(app->ctx()));
        frames(2);
        ASSERT_TRUE(panel());
        EXPECT_GT(panel()->GetWidth(), 200.0f) << "the whole panel, titles and all";
        app->ctx().feed.items.clear();
        frames(2);
        EXPECT_FALSE(panel());
    }
}

// Advertisements on but none in yet (no internet on a first run): no empty column beside the
// screen; the ad centre still knows the slot's size to ask for one, and a text ad brings the
// panel, a picture ad only with its picture.
TEST_F(PanelHosting, AdsOnButNoneInTakeNoRoomUntilOneIsReady) {
    config::Settings settings = test::loopback_settings();
    settings.ads.free_mode = "sidebar";
    app = std::make_unique<app::OvistoApp>(test::app_context(paths, settings, /*jobs=*/false));
    resize(1240.0f);
    frames(2);
    EXPECT_FALSE(panel());
    // The screen's width without a panel, kept for the comparison at the end of the test.
    const float without = central_width();
    EXPECT_FLOAT_EQ(app->ctx().ad_center.slot_width, ad_slot_width(app->ctx().settings));
    EXPECT_GT(app->ctx().ad_center.slot_width, 0.0f);

    AdInfo picture;
    picture.has_ad = true;
    picture.type = "image";
    picture.title = "Nukus";
    picture.image_url = "http://127.0.0.1:9/ad.png";
    app->ctx().ad_center.sidebar.current = picture;
    frames(2);
    EXPECT_FALSE(panel()) << "a picture ad whose picture is not in";

    AdInfo text = picture;
    text.type = "text";
    text.image_url.clear();
    text.text = "Kitoblar do'koni";
    app->ctx().ad_center.sidebar.current = text;
    frames(2);
    EXPECT_TRUE(panel());
    EXPECT_LT(central_width(), without - 200.0f);
}

TEST_F(PanelHosting, NarrowWindowsHaveNoPanel) {
    // The notes give the panel content, so the window's width alone decides whether it shows.
    app->ctx().updates.report.notes = ovisto::updates::ReleaseNotes{"9.9.0", "Faster start."};
    resize(1099.0f);
    frames(2);
    EXPECT_FALSE(panel());
    const float without = central_width();
    resize(1100.0f);
    frames(2);
    const auto shown = panel();
    ASSERT_TRUE(shown);
    EXPECT_FLOAT_EQ(shown->GetWidth(), 260.0f);
    EXPECT_FLOAT_EQ(shown->Max.x, 1100.0f) << "at the right edge";
    // The window grew from 1099 to 1100 and the panel took 260, so the screen ends up 259 narrower
    // than before.
    EXPECT_NEAR(central_width(), without + 1.0f - 260.0f, 0.5f) << "the screen gives up the panel's width";
}

TEST_F(PanelHosting, CollapseIsSavedAndExpandOpensAgain) {
    resize(1240.0f);
    app->ctx().updates.report.notes = ovisto::updates::ReleaseNotes{"9.9.0", "Faster start."};
    frames(2);
    auto open = panel();
    ASSERT_TRUE(open);
    // The collapse control sits at the panel's top right, inside its 16-point margin.
    const float glyph = ImGui::CalcTextSize("\xEE\x84\xBA").x;
    // Aims at the control's centre, taking it to be 8 points wider than its glyph. With a 16-point
    // glyph it is 24 wide, so the click lands 16 + 12 = 28 points left of the panel's right edge.
    ui.click(ImVec2(open->Max.x - 16.0f - (glyph + 8.0f) * 0.5f, open->Min.y + 16.0f + ImGui::GetFontSize() * 0.5f));
    frames(3);
    EXPECT_TRUE(app->ctx().ui.panel_collapsed);
    // Loaded from the config folder instead of the app's memory, as the new app below depends on
    // the saved value.
    EXPECT_TRUE(UiState::load(paths.config).state.panel_collapsed) << "written to ui_state.toml";
    auto folded = panel();
    ASSERT_TRUE(folded);
    EXPECT_FLOAT_EQ(folded->GetWidth(), kCollapsedWidth);

    // A restart keeps it folded.
    app = std::make_unique<app::OvistoApp>(test::app_context(paths, without_ads(), /*jobs=*/false));
    // The new app has no notes of its own, and without content there would be no panel to find,
    // folded or not.
    app->ctx().updates.report.notes = ovisto::updates::ReleaseNotes{"9.9.0", "Faster start."};
    frames(2);
    folded = panel();
    ASSERT_TRUE(folded);
    EXPECT_FLOAT_EQ(folded->GetWidth(), kCollapsedWidth);

    // The folded strip has its control in the middle, 8 points from the top, where the open panel
    // has it at the right, 16 points down.
    ui.click(ImVec2(folded->GetCenter().x, folded->Min.y + 8.0f + ImGui::GetFontSize() * 0.5f));
    frames(3);
    EXPECT_FALSE(app->ctx().ui.panel_collapsed);
    EXPECT_FALSE(UiState::load(paths.config).state.panel_collapsed);
    open = panel();
    ASSERT_TRUE(open);
    EXPECT_FLOAT_EQ(open->GetWidth(), 260.0f);
}

}  // namespace
}  // namespace ovisto::desktop::widgets::side_panel
