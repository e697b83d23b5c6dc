/*
 * Tests the home screen in two layers: the plain functions behind it (file details, colours,
 * enabled actions, the cache of file facts) and the drawn screen. The drawn tests sweep a
 * simulated pointer over headless frames until the wanted widget is hovered, click it, then read
 * the result from the context: the pending navigation, toasts, or the recent list in memory and on
 * disk. A scripted file reader and a hand-moved clock feed the cache, so reads can be counted
 * without waiting.
 */
#include "app/screens/home.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <fstream>
#include <functional>
#include <set>

#include "app/widgets/file_picker.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::screens::home {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SysClock = std::chrono::system_clock;

// Fixes both the language code and the locale to English, because the tests compare literal
// wording.
i18n::I18n english() {
    i18n::I18n en("en");
    en.locale = i18n::Locale::En;
    return en;
}

TEST(HomeFileMeta, SizeThenAgeUnlessTheTimeIsUnknownOrAhead) {
    const i18n::I18n en = english();
    const SysClock::time_point now = SysClock::now();
    // Ages round down to a whole unit: 61 s is one minute, while 59 s on the next line is still
    // "just now". Passing `now` in keeps these edges exact.
    EXPECT_EQ(file_meta(en, {2048, now - 61s}, now), "2.0 KB \u00b7 1 min ago");
    EXPECT_EQ(file_meta(en, {500, now - 59s}, now), "500 B \u00b7 just now");
    EXPECT_EQ(file_meta(en, {500, now}, now), "500 B \u00b7 just now");
    EXPECT_EQ(file_meta(en, {500, now + 1s}, now), "500 B") << "a time in the future shows the size alone";
    // One millisecond ahead already counts as the future. Cutting the difference to whole seconds
    // first would give 0 and print "just now".
    EXPECT_EQ(file_meta(en, {500, now + 1ms}, now), "500 B");
    EXPECT_EQ(file_meta(en, {500, std::nullopt}, now), "500 B");
    EXPECT_EQ(file_meta(en, {3 * 1024 * 1024, now - 2 * 86400s}, now), "3.0 MB \u00b7 2 d ago");
}

TEST(HomeFileMeta, ReadsRealFilesAndKnowsWhenOneIsGone) {
    test::TempDir dir;
    const fs::path file = dir / "a.txt";
    // The temporary stream closes at the end of this statement, so all five bytes are on disk
    // before the facts are read.
    std::ofstream(file) << "hello";
    const auto facts = read_facts(file);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->size, 5u);
    ASSERT_TRUE(facts->modified);
    // The difference is taken in both directions, since a file system's timestamp can fall
    // slightly before or after the clock read here.
    EXPECT_LT(std::chrono::abs(*facts->modified - SysClock::now()), 60s);
    EXPECT_FALSE(read_facts(dir / "gone.txt"));
}

TEST(HomeLooks, ColoursAndButtons) {
    // Dark mode moves every colour 30 % toward white.
    struct Case {
        QuickAction action;
        // Worked for the first row: red 0x25 is 37, and 37 + 0.3 * (255 - 37) = 102.4, giving
        // 0x66. Green 0x63 is 99, and 99 + 46.8 = 145.8, giving 0x92, so channels round to the
        // nearest value.
        std::uint32_t light, dark;
    } cases[] = {
        {QuickAction::TextTranslate, 0x2563EB, 0x6692F1}, {QuickAction::Translate, 0x7C3AED, 0xA375F2},
        {QuickAction::Ocr, 0x0891B2, 0x52B2C9},           {QuickAction::Convert, 0xEA580C, 0xF08A55},
        {QuickAction::Merge, 0x059669, 0x50B696},         {QuickAction::Compress, 0xCA8A04, 0xDAAD4F},
        {QuickAction::Ask, 0xDB2777, 0xE668A0},           {QuickAction::Write, 0x4F46E5, 0x847EED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colour_of(c.action, false), ui::hex(c.light));
        EXPECT_EQ(colour_of(c.action, true), ui::hex(c.dark)) << std::hex << c.light;
    }
    // The share is a parameter: at 0.1, red goes from 37 to 58.8, which rounds to 59, or 0x3B.
    EXPECT_EQ(toward_white(ui::hex(0x2563EB), 0.1), ui::hex(0x3B73ED));
    EXPECT_EQ(look_of(files::FileKind::Pdf, true).colour, ui::hex(0xE76767));
    EXPECT_EQ(look_of(std::nullopt, false).icon, look_of(files::FileKind::OcrModel, false).icon);
    EXPECT_EQ(look_of(files::FileKind::Dictionary, true).colour, ui::hex(0x939EAE));
    ASSERT_EQ(tile_actions().size(), 8u);
    // Order matters as well as count, because the drawn tests below address tiles by index: 0 is
    // the viewer and 7 is writing.
    EXPECT_EQ(tile_actions().front(), QuickAction::Viewer);
    EXPECT_EQ(tile_actions().back(), QuickAction::Write);

    // A recognition model or a dictionary cannot be translated; a missing file only forgotten.
    using K = files::FileKind;
    // The second argument says whether the file still exists; the kind matters only to some
    // actions.
    EXPECT_FALSE(enabled(RecentAction::Translate, true, K::OcrModel));
    EXPECT_FALSE(enabled(RecentAction::Translate, true, K::Dictionary));
    EXPECT_FALSE(enabled(RecentAction::Translate, true, std::nullopt));
    EXPECT_TRUE(enabled(RecentAction::Open, true, K::OcrModel));
    EXPECT_TRUE(enabled(RecentAction::Reveal, true, K::OcrModel));
    EXPECT_TRUE(enabled(RecentAction::Translate, true, K::Text));
    for (RecentAction a : {RecentAction::Open, RecentAction::Translate, RecentAction::Reveal})
        EXPECT_FALSE(enabled(a, false, K::Pdf));
    EXPECT_TRUE(enabled(RecentAction::Forget, false, K::Pdf));
}

// A reader that counts and a clock the test moves.
struct Scripted {
    int reads = 0;
    RecentFacts::Clock::time_point now{};
    std::set<fs::path> gone;
    // Both callbacks hold `this`, so the Scripted object must outlive the RecentFacts it hands out
    // and must stay at the same address.
    RecentFacts facts() {
        return RecentFacts(
            [this](const fs::path& p) -> std::optional<FileFacts> {
                // Counted before the check for missing files, so a read that finds nothing counts
                // too.
                ++reads;
                if (gone.contains(p)) return std::nullopt;
                return FileFacts{100, SysClock::now() - 120s};
            },
            [this] { return now; });
    }
};

TEST(HomeRecentFacts, EachFileIsReadAtMostOnceASecond) {
    Scripted s;
    RecentFacts facts = s.facts();
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(facts.of("/a.pdf"));
        facts.of("/b.pdf");
    }
    EXPECT_EQ(s.reads, 2);
    // The limit is tested from both sides: at 999 ms the cached answer still serves, and at
    // exactly 1000 ms the file is read again.
    s.now += 999ms;
    facts.of("/a.pdf");
    EXPECT_EQ(s.reads, 2);
    s.now += 1ms;
    s.gone.insert("/a.pdf");
    EXPECT_FALSE(facts.of("/a.pdf")) << "read again once a second has passed";
    EXPECT_EQ(s.reads, 3);
    const std::vector<fs::path> listed{"/b.pdf"};
    // The clock stands still from here on, so age cannot be what causes the fourth read.
    facts.keep_only(listed);
    facts.of("/a.pdf");
    EXPECT_EQ(s.reads, 4) << "a path that left the list is read anew";
}

// The home screen in headless frames, over an English context with a config folder.
class Home : public ::testing::Test {
protected:
    Home() : ctx(test::app_paths(dir), test::loopback_settings()) {}
    // The chooser is shared by the whole process, and a test's replacement may capture its locals
    // by reference. Putting the platform chooser back keeps later tests from calling into a
    // finished one.
    ~Home() override {
        widgets::set_chooser([](const platform::FileDialog& d) { return platform::choose_file(d); });
    }

    // Draws one frame, then reopens the screen's child window under the same name for the probe.
    // Widget IDs are hashed from the window and ID stack, so an ID computed elsewhere would not
    // match.
    void draw(const std::function<void()>& probe = {}) {
        gui.frame([&] { screen.show(ctx); }, [&] {
            if (!probe) return;
            ImGui::BeginChild("###home");
            probe();
            ImGui::EndChild();
        });
    }
    // Moves the pointer down the column at x until the item of `id` is hovered, then clicks.
    bool click(const std::function<ImGuiID()>& id, float x) {
        for (float y = 4; y < 820; y += 4) {
            gui.ui.move_mouse(ImVec2(x, y));
            bool hovered = false;
            draw([&] { hovered = GImGui->HoveredId != 0 && GImGui->HoveredId == id(); });
            if (hovered) {
                gui.ui.click(ImVec2(x, y));
                // Two frames follow, so that a press and a release landing in separate frames are
                // both handled before the caller looks at the result.
                draw();
                draw();
                return true;
            }
        }
        return false;
    }
    // Repeats the ID stack around a tile: "tiles", then the index, then the item. The result is a
    // function because the ID can only be computed inside the probe.
    static std::function<ImGuiID()> tile(int index) {
        return [index] {
            ImGui::PushID("tiles");
            ImGui::PushID(index);
            const ImGuiID id = ImGui::GetID("##tile");
            ImGui::PopID();
            ImGui::PopID();
            return id;
        };
    }
    // Keeps the pointer, not a copy of the text, so `name` must outlive the returned function;
    // string literals do.
    static std::function<ImGuiID()> surface(const char* name) {
        return [name] {
            ImGui::PushID(name);
            const ImGuiID id = ImGui::GetID("##surface");
            ImGui::PopID();
            return id;
        };
    }

    // Declaration order is construction order: `ctx` needs `dir`, and `screen` needs `scripted`.
    test::TempDir dir;
    AppCtx ctx;
    Scripted scripted;
    HomeScreen screen{scripted.facts()};
    // The x positions used in the tests follow from this width: a 920-wide page centred in 1240
    // leaves 160 on each side.
    test::HostFrames gui{"host", ImVec2(1240, 820), ImGuiWindowFlags_NoDecoration};
};

TEST_F(Home, TilesNavigateWithTheirIntents) {
    // Four columns of (920 - 36) / 4 = 221 from x = 160 + 8 (the page's margin and padding).
    const float column = 221 + 12;
    // Close to the middle of a column: column 3 starts at 168 + 3 * 233 = 867, so the pointer goes
    // to 977.
    auto centre = [&](int c) { return 168 + c * column + 110; };
    ASSERT_TRUE(click(tile(4), centre(0)));  // Merge: second row, first column
    ASSERT_TRUE(ctx.pending);
    EXPECT_EQ(ctx.pending->route, Route::Tools);
    EXPECT_EQ(ctx.pending->intent, Intent::tool(0));
    ASSERT_TRUE(click(tile(5), centre(1)));  // Compress
    EXPECT_EQ(ctx.pending->intent, Intent::tool(6));
    ASSERT_TRUE(click(tile(7), centre(3)));  // Write
    EXPECT_EQ(ctx.pending->route, Route::Ai);
    // Writing goes to its route without an intent, unlike the two tool tiles, which share a route
    // and differ in theirs.
    EXPECT_FALSE(ctx.pending->intent);
    ASSERT_TRUE(click(tile(2), centre(2)));
    EXPECT_EQ(ctx.pending->route, Route::Ocr);
}

TEST_F(Home, TheCardTranslatesAndTheZoneOpensTheChooser) {
    ASSERT_TRUE(click(surface("translate_card"), 1000));
    ASSERT_TRUE(ctx.pending);
    EXPECT_EQ(ctx.pending->route, Route::TextTranslate);
    EXPECT_TRUE(ctx.pending->files.empty());
    // Cleared so that the next check can only see a navigation made by the drop zone.
    ctx.pending.reset();

    const fs::path chosen = dir / "paper.pdf";
    std::ofstream(chosen) << "%PDF-1.4\n";
    int asked = 0;
    widgets::set_chooser([&](const platform::FileDialog& d) {
        ++asked;
        EXPECT_FALSE(d.filters.empty());
        EXPECT_EQ(d.filters.back().name, "All supported documents");
        return platform::ChooserResult{platform::ChooserResult::Outcome::Chosen, chosen, {chosen}, {}};
    });
    ASSERT_TRUE(click(surface("drop_zone"), 200));
    // The frames drawn after the click must not open the chooser a second time.
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(ctx.pending);
    EXPECT_EQ(ctx.pending->route, Route::Viewer);
    EXPECT_EQ(ctx.pending->files, std::vector<fs::path>{chosen});

    // Cancelled: nothing happens; a chooser that fails says so.
    ctx.pending.reset();
    // A default-built result stands for a cancelled dialog.
    widgets::set_chooser([](const platform::FileDialog&) { return platform::ChooserResult{}; });
    ASSERT_TRUE(click(tile(0), 168 + 110));
    EXPECT_FALSE(ctx.pending);
    EXPECT_TRUE(ctx.toasts.empty());
    widgets::set_chooser([](const platform::FileDialog&) {
        return platform::ChooserResult{platform::ChooserResult::Outcome::Failed, {}, {}, "no zenity"};
    });
    ASSERT_TRUE(click(tile(0), 168 + 110));
    ASSERT_EQ(ctx.toasts.size(), 1u);
    EXPECT_EQ(ctx.toasts[0].kind, Toast::Kind::Error);
}

TEST_F(Home, TwelveFilesAreReadOnceASecondNotEveryFrame) {
    // None of these files exists; the scripted reader answers for them, one read per path.
    for (int i = 0; i < 12; ++i) ctx.ui.remember(dir / ("f" + std::to_string(i) + ".pdf"));
    for (int i = 0; i < 30; ++i) draw();
    EXPECT_EQ(scripted.reads, 12);
    scripted.now += 1s;
    for (int i = 0; i < 30; ++i) draw();
    EXPECT_EQ(scripted.reads, 24);
}

TEST_F(Home, ForgetRewritesTheStateAndClearEmptiesIt) {
    const fs::path kept = dir / "kept.pdf", gone = dir / "gone.pdf";
    ctx.ui.remember(kept);
    ctx.ui.remember(gone);
    // Saved with both paths first, so the file read back below can hold only one of them if
    // forgetting writes the state itself.
    ASSERT_TRUE(ctx.persist_ui());
    perform(RecentAction::Forget, gone, ctx);
    EXPECT_EQ(ctx.ui.recent, std::vector<fs::path>{kept});
    const UiState::Loaded saved = UiState::load(ctx.paths.config);
    EXPECT_EQ(saved.state.recent, std::vector<fs::path>{kept});

    perform(RecentAction::Translate, kept, ctx);
    ASSERT_TRUE(ctx.pending);
    EXPECT_EQ(ctx.pending->route, Route::TextTranslate);
    EXPECT_EQ(ctx.pending->files, std::vector<fs::path>{kept});

    // "Clear list" at the right end of the header row.
    const auto clear = [] { return ImGui::GetID("Clear list###clear_recent"); };
    bool found = false;
    // The button's width depends on its text, so the search starts past the right edge of the
    // content and moves left, sweeping the full height at each x.
    for (float x = 1080; x > 900 && !found; x -= 10) found = click(clear, x);
    ASSERT_TRUE(found);
    EXPECT_TRUE(ctx.ui.recent.empty());
    // Nothing here saves explicitly, so an empty list on disk shows that the button did.
    EXPECT_TRUE(UiState::load(ctx.paths.config).state.recent.empty());
}

}  // namespace
}  // namespace ovisto::desktop::screens::home
