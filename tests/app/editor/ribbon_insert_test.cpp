// The Insert tab's pickers: the recently used symbols, the table grid's cells under the
// pointer and its label, picks in headless frames, and every symbol and tab icon asked of
// the baked fonts (a symbol missing from the atlas would be inserted as it shows: as "?").
#include "app/editor/ribbon_insert.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/ribbon_bar.hpp"
#include "app/editor/ribbon_frames.hpp"
#include "app/state/i18n.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/headless.hpp"
#include "app/ui/icons.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::editor::ribbon {
namespace {

using namespace testing;
using Size = std::optional<std::pair<std::size_t, std::size_t>>;

TEST(RibbonSymbols, RecentListHoldsTenNewestFirstWithoutRepeats) {
    std::vector<std::string> recent;
    remember_symbol(recent, "ә");
    remember_symbol(recent, "ә");
    EXPECT_EQ(recent, std::vector<std::string>{"ә"});
    remember_symbol(recent, "©");
    remember_symbol(recent, "ә");
    EXPECT_EQ(recent, (std::vector<std::string>{"ә", "©"}));
    // Eleven different picks keep the last ten.
    recent.clear();
    for (std::size_t i = 0; i < 11; ++i) remember_symbol(recent, kCommon[i]);
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.front(), kCommon[10]);
    EXPECT_EQ(recent.back(), kCommon[1]);
    // A pick already deep in a full list moves to the front and nothing is lost.
    remember_symbol(recent, kCommon[3]);
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.front(), kCommon[3]);
    EXPECT_EQ(std::count(recent.begin(), recent.end(), std::string(kCommon[3])), 1);
    EXPECT_EQ(recent.back(), kCommon[1]);
}

TEST(RibbonSymbols, TablesHoldTheOfferedSymbols) {
    // Each entry is one symbol, "soʻm" and the digraphs included, and none repeats.
    std::vector<std::string_view> all(kLetters.begin(), kLetters.end());
    all.insert(all.end(), kDigraphs.begin(), kDigraphs.end());
    all.insert(all.end(), kCommon.begin(), kCommon.end());
    EXPECT_EQ(all.size(), 64u);
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]) << i << " " << j;
    for (std::string_view d : kDigraphs) EXPECT_EQ(code_points(d).back(), U'\u02BB') << d;
    EXPECT_EQ(code_points(kCommon[16]), U"so\u02BBm");
}

TEST(RibbonGrid, CellsUnderThePointer) {
    struct Case {
        float dx, dy;
        Size size;
    } cases[] = {
        {20, 63, std::pair{std::size_t(4), std::size_t(1)}},  // the gap belongs to the cell before it
        {0, 0, std::pair{std::size_t(1), std::size_t(1)}},
        {18.5f, 0, std::pair{std::size_t(1), std::size_t(1)}},
        {21, 21, std::pair{std::size_t(2), std::size_t(2)}},
        {164, 164, std::pair{std::size_t(8), std::size_t(8)}},
        {147, 0, std::pair{std::size_t(1), std::size_t(8)}},
        {168, 0, std::nullopt},
        {-0.5f, 10, std::nullopt},
        {10, -3, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(grid_size_at(c.dx, c.dy), c.size) << c.dx << "," << c.dy;

    EXPECT_EQ(grid_label(I18n("en"), grid_size_at(20, 63)), "4 × 1 table");
    EXPECT_EQ(grid_label(I18n("en"), std::nullopt), "Insert table");
    EXPECT_EQ(grid_label(I18n("ru"), std::pair{std::size_t(3), std::size_t(5)}), "Таблица 3 × 5");
}

TEST(RibbonGrid, AClickReturnsTheHoveredSizeOnce) {
    const I18n i18n("en");
    ui::Headless ui;
    std::vector<Size> picks;
    auto frame = [&] {
        window(400, [&] {
            if (Size s = grid_picker(i18n)) picks.push_back(s);
        });
    };
    ui.frame(frame);
    for (ImVec2 at : {ImVec2(20, 63), ImVec2(160, 160), ImVec2(300, 20)}) {
        ui.click(at);
        ui.frames(3, frame);
    }
    EXPECT_EQ(picks, (std::vector<Size>{std::pair{std::size_t(4), std::size_t(1)},
                                        std::pair{std::size_t(8), std::size_t(8)}}));
}

TEST(RibbonSymbols, PickerReturnsTheClickedSymbolAndShowsItAsRecent) {
    const I18n i18n("en");
    ui::Headless ui;
    Ribbon ribbon;
    std::vector<std::string> picked;
    auto frame = [&] {
        window(500, [&] {
            if (auto s = ribbon.symbol_picker(i18n)) picked.push_back(*s);
        });
    };
    ui.frames(2, frame);
    // The letters come first while nothing is recent: the first cell below the title is "ә".
    std::map<ImGuiID, Found> where = sweep(ui, frame, ImVec2(0, 0), ImVec2(330, 60), 4.0f);
    int zero = 0;
    ImGuiID seed = ImHashStr("editor.symbols_letters", 0, host()->ID);
    const ImGuiID first = ImHashStr("ә", 0, ImHashData(&zero, sizeof zero, seed));
    click(ui, frame, where, first, "ә");
    EXPECT_EQ(picked, std::vector<std::string>{"ә"});
    EXPECT_EQ(ribbon.recent_symbols, std::vector<std::string>{"ә"});
    // Now the recent section leads; its one cell picks "ә" again without a duplicate.
    where = sweep(ui, frame, ImVec2(0, 0), ImVec2(330, 60), 4.0f);
    seed = ImHashStr("editor.symbols_recent", 0, host()->ID);
    click(ui, frame, where, ImHashStr("ә", 0, ImHashData(&zero, sizeof zero, seed)), "recent ә");
    EXPECT_EQ(picked, (std::vector<std::string>{"ә", "ә"}));
    EXPECT_EQ(ribbon.recent_symbols, std::vector<std::string>{"ә"});
}

TEST(RibbonGlyphs, EverySymbolAndTabIconIsBaked) {
    const ui::FontSources sources = ui::FontSources::discover(std::string(OVISTO_SOURCE_DIR) + "/resources");
    ASSERT_TRUE(std::filesystem::exists(sources.icons)) << "run scripts/deps.sh: the icon font is missing";
    const I18n i18n("en");
    ui::Headless h;
    const ui::FontReport report = theme::install_fonts(ImGui::GetIO(), sources, i18n);
    ASSERT_TRUE(report.missing.empty()) << report.missing.front();
    std::u32string wanted;
    for (std::string_view s : kLetters) wanted += code_points(s);
    for (std::string_view s : kDigraphs) wanted += code_points(s);
    for (std::string_view s : kCommon) wanted += code_points(s);
    // The icons of the Insert, Layout, Review, View and Table tabs.
    const char32_t icons[] = {0xE476, 0xE2CA, 0xE2E2, 0xE05C, 0xE32A, 0xE2A2, 0xE466, 0xEAB8, 0xE108,
                              0xEC9A, 0xE606, 0xE8F2, 0xE83C, 0xE2F6, 0xE16E, 0xE23A, 0xE0F4, 0xE30C,
                              0xE534, 0xE546, 0xE310, 0xE30E, 0xE626, 0xEDF2, 0xE230, 0xE434, 0xEB16,
                              0xE960, 0xE5A0, 0xE59E, 0xE544, 0xE542, 0xE4A6, 0xED3E, 0xED3C, 0xE136};
    // The symbols show at 17 px, captions and menus at the body sizes.
    for (float size : {12.0f, 15.0f, 17.0f, 22.0f}) {
        ImFont* font = ui::font(ui::Family::Proportional, size);
        ASSERT_NE(font, nullptr);
        for (char32_t c : wanted)
            EXPECT_NE(font->FindGlyphNoFallback(ImWchar(c)), nullptr)
                << "U+" << std::hex << unsigned(c) << " at " << size;
        for (char32_t c : icons)
            EXPECT_NE(font->FindGlyphNoFallback(ImWchar(c)), nullptr) << "icon U+" << std::hex << unsigned(c);
    }
}

}  // namespace
}  // namespace ovisto::desktop::editor::ribbon
