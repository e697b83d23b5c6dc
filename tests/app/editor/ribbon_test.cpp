// The ribbon frame in headless frames: the tab strip and its Table fallback, the compact
// threshold and body heights, group wrapping that waits for a measured width, tooltips with
// and without a shortcut, big button sizes, and controls in a disabled scope.
#include "app/editor/ribbon.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/ribbon_bar.hpp"
#include "app/state/i18n.hpp"
#include "app/ui/headless.hpp"
#include "core/document/model.hpp"

namespace ovisto::desktop::editor::ribbon {
namespace {

using i18n::Catalog;
using i18n::Locale;
using rich::Command;
using Tag = Command::Tag;

// One window whose content area is exactly `width` px wide, at the top left.
void window(float width, const std::function<void()>& body) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 400));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
}

TEST(RibbonTabs, TableOnlyInATableAndFallsBackToHome) {
    EXPECT_EQ(visible_tabs(false),
              (std::vector<RibbonTab>{RibbonTab::Home, RibbonTab::Insert, RibbonTab::Layout,
                                      RibbonTab::Review, RibbonTab::View}));
    const std::vector<RibbonTab> in_table = visible_tabs(true);
    ASSERT_EQ(in_table.size(), 6u);
    EXPECT_EQ(in_table.back(), RibbonTab::Table);

    const I18n i18n("en");
    ui::Headless ui;
    Ribbon ribbon;
    ribbon.tab = RibbonTab::Table;
    ui.frame([&] { window(1200, [&] { ribbon.tabs(i18n, true); }); });
    EXPECT_EQ(ribbon.tab, RibbonTab::Table);
    // The caret left the table: Home in that same frame.
    ui.frame([&] { window(1200, [&] { ribbon.tabs(i18n, false); }); });
    EXPECT_EQ(ribbon.tab, RibbonTab::Home);

    // A click on the third tab switches to Layout; clicking it again changes nothing.
    ImVec2 layout_at{};
    ui.frame([&] {
        window(1200, [&] {
            ribbon.tabs(i18n, false);
            layout_at = ImVec2(0, 0);
        });
    });
    // Find Layout's button: sweep the strip until a click switches the tab.
    for (float x = 4; x < 600 && ribbon.tab != RibbonTab::Layout; x += 6) {
        ui.click(ImVec2(x, 13));
        ui.frames(2, [&] { window(1200, [&] { ribbon.tabs(i18n, false); }); });
        if (ribbon.tab == RibbonTab::Layout) layout_at = ImVec2(x, 13);
        if (ribbon.tab != RibbonTab::Home && ribbon.tab != RibbonTab::Layout) ribbon.tab = RibbonTab::Home;
    }
    ASSERT_EQ(ribbon.tab, RibbonTab::Layout);
    ui.click(layout_at);
    ui.frames(2, [&] { window(1200, [&] { ribbon.tabs(i18n, false); }); });
    EXPECT_EQ(ribbon.tab, RibbonTab::Layout);
}

class RibbonBody : public ::testing::Test {
protected:
    RibbonBody() : editor(document::Document{}, 7) {}
    // The body's height when drawn at `width`.
    float height_at(float width) {
        float height = 0;
        ui.frames(2, [&] {
            window(width, [&] {
                ImGui::BeginGroup();
                ribbon.body(i18n, editor, spell);
                ImGui::EndGroup();
                height = ImGui::GetItemRectSize().y;
            });
        });
        return height;
    }
    const I18n i18n{"en"};
    ui::Headless ui;
    Ribbon ribbon;
    rich::RichEditor editor;
    SpellView spell;
};

TEST_F(RibbonBody, CompactBelow1180AndLower) {
    EXPECT_TRUE(is_compact(1179.0f));
    EXPECT_FALSE(is_compact(1180.0f));
    for (RibbonTab tab : visible_tabs(true)) {
        ribbon.tab = tab;
        EXPECT_FLOAT_EQ(height_at(1180), 78.0f) << int(tab);
        EXPECT_FLOAT_EQ(height_at(1179), 62.0f) << int(tab);
    }
}

// Places three groups of 120 px controls in a 300 px row; where each group's controls start.
std::vector<ImVec2> place_groups(ui::Headless& ui, bool compact) {
    std::vector<ImVec2> at;
    ui.frame([&] {
        window(300, [&] {
            Flow flow;
            flow.compact = compact;
            at.clear();
            for (const char* caption : {"One", "Two", "Three"}) {
                flow.group(caption, [&] {
                    ImGui::Dummy(ImVec2(120, 30));
                    at.push_back(ImGui::GetItemRectMin());
                });
            }
        });
    });
    return at;
}

TEST(RibbonFlow, WrapsOnlyOnceWidthsAreKnownAndTheRowStartHasNoSeparator) {
    for (bool compact : {false, true}) {
        ui::Headless ui;
        // First frame: no width is remembered, so every group stays on the first row.
        std::vector<ImVec2> first = place_groups(ui, compact);
        ASSERT_EQ(first.size(), 3u);
        EXPECT_FLOAT_EQ(first[1].y, first[0].y);
        EXPECT_FLOAT_EQ(first[2].y, first[0].y);
        // Second frame: 120 + 9 + 120 fits 300, the third does not and starts a row of its own.
        std::vector<ImVec2> second = place_groups(ui, compact);
        EXPECT_FLOAT_EQ(second[1].y, second[0].y);
        EXPECT_GT(second[2].y, second[0].y);
        // The second group has its 9 px separator before it; the wrapped one starts at the edge.
        EXPECT_FLOAT_EQ(second[0].x, 0.0f);
        EXPECT_GT(second[1].x, 120.0f + 9.0f);
        EXPECT_FLOAT_EQ(second[2].x, 0.0f);
        // The group is 62 px of controls, plus the 16 px caption strip unless compact.
        const float row_step = second[2].y - second[0].y;
        EXPECT_FLOAT_EQ(row_step, (compact ? 62.0f : 78.0f) + ImGui::GetStyle().ItemSpacing.y) << compact;
    }
}

TEST(RibbonRow, ItemsSideBySideCentredInTheRow) {
    ui::Headless ui;
    std::vector<ImVec2> at;
    ui.frame([&] {
        window(600, [&] {
            ImGui::SetCursorScreenPos(ImVec2(0, 100));
            row([&](Row& r) {
                for (float h : {30.0f, 20.0f, 10.0f}) {
                    r.next(h);
                    ImGui::Dummy(ImVec2(40, h));
                    at.push_back(ImGui::GetItemRectMin());
                }
            });
        });
    });
    ASSERT_EQ(at.size(), 3u);
    EXPECT_FLOAT_EQ(at[0].y, 100.0f);
    EXPECT_FLOAT_EQ(at[1].y, 105.0f);
    EXPECT_FLOAT_EQ(at[2].y, 110.0f);
    EXPECT_LT(at[0].x, at[1].x);
    EXPECT_LT(at[1].x, at[2].x);

    // Framed items of several heights: each sits centred where it is placed (no baseline
    // matching moves it), and the row stays as high as its tallest item.
    at.clear();
    ImVec2 row_min, row_max;
    ui.frame([&] {
        window(600, [&] {
            ImGui::SetCursorScreenPos(ImVec2(0, 100));
            row([&](Row& r) {
                r.next(30);
                ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 8));
                ImGui::Button("tall", ImVec2(40, 30));
                ImGui::PopStyleVar();
                at.push_back(ImGui::GetItemRectMin());
                r.next(ImGui::GetFontSize());
                ImGui::SmallButton("small");
                at.push_back(ImGui::GetItemRectMin());
            });
            row_min = ImGui::GetItemRectMin();
            row_max = ImGui::GetItemRectMax();
        });
    });
    ASSERT_EQ(at.size(), 2u);
    EXPECT_FLOAT_EQ(at[1].y, 100.0f + (30.0f - ImGui::GetFontSize()) * 0.5f);
    EXPECT_FLOAT_EQ(row_max.y - row_min.y, 30.0f);
}

TEST(RibbonBar, TooltipsAndKeysWithAndWithoutAShortcut) {
    std::map<Locale, Catalog> catalogs{{Locale::En, {{"editor.bold", "Bold"}, {"editor.tab_home", "Home"}}}};
    const I18n i18n(catalogs, Locale::En);
    const std::optional<shortcuts::Combo> bold = shortcuts::shortcut_for(Command::of(Tag::ToggleBold));
    ASSERT_TRUE(bold);
    struct Case {
        const char* key;
        std::optional<shortcuts::Combo> shortcut;
        const char* tip;
    } cases[] = {
        {"editor.bold", bold, "Bold (Ctrl+B)"},
        {"editor.bold", std::nullopt, "Bold"},
        {"editor.no_such_key", std::nullopt, "editor.no_such_key"},
        {"editor.no_such_key", bold, "editor.no_such_key (Ctrl+B)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Bar::tip(i18n, c.key, c.shortcut), c.tip) << c.key;
    const Bar bar{{}, i18n, false};
    EXPECT_EQ(bar.t("editor.tab_home"), "Home");
    EXPECT_EQ(bar.t("editor.missing"), "editor.missing");
    // A command without a binding: no parentheses.
    EXPECT_FALSE(shortcuts::shortcut_for(Command::page_setup({})));
}

TEST(RibbonBar, ActionTagsAreTheCommandTagsThenTheScreenActions) {
    for (int t = 0; t <= 31; ++t) {
        Command c = Command::of(static_cast<Tag>(t));
        EXPECT_EQ(RibbonAction::of(c).tag(), t);
    }
    EXPECT_EQ(RibbonAction::of(ScreenAction::Print).tag(), 32);
    EXPECT_EQ(RibbonAction::of(RibbonAction::Kind::PageSetup).tag(), 33);
    EXPECT_EQ(RibbonAction::of(RibbonAction::Kind::WordCount).tag(), 35);
    EXPECT_EQ(RibbonAction::spell_language("uz").tag(), 37);
    EXPECT_EQ(RibbonAction::spell_check(true).tag(), 38);
    EXPECT_EQ(RibbonAction::of(RibbonAction::Kind::Dictionaries).tag(), 39);
}

TEST(RibbonBigButton, SizesFollowTheCaption) {
    struct Case {
        float caption;
        bool compact;
        float width;
    } cases[] = {{0, false, 50},   {37.9f, false, 50}, {38, false, 50}, {60, false, 72},
                 {92, false, 104}, {300, false, 104},  {300, true, 40}, {0, true, 40}};
    for (const Case& c : cases) {
        const ImVec2 size = big_button_size(c.caption, c.compact);
        EXPECT_FLOAT_EQ(size.x, c.width) << c.caption << " " << c.compact;
        EXPECT_FLOAT_EQ(size.y, 62.0f);
    }
    // Drawn: a short caption gives the narrowest button, a long one wraps at 92 and stops at 104.
    ui::Headless ui;
    std::vector<ImVec2> sizes;
    ui.frame([&] {
        window(1200, [&] {
            for (const char* label : {"A", "A caption long enough to wrap onto further lines"}) {
                for (bool compact : {false, true}) {
                    big_button("x", label, label, false, compact, false);
                    sizes.push_back(ImGui::GetItemRectSize());
                }
            }
        });
    });
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_FLOAT_EQ(sizes[0].x, 50.0f);
    EXPECT_FLOAT_EQ(sizes[1].x, 40.0f);
    EXPECT_GT(sizes[2].x, 92.0f);  // wrapped at 92: never wider than 104
    EXPECT_LE(sizes[2].x, 104.0f);
    EXPECT_FLOAT_EQ(sizes[3].x, 40.0f);
    for (const ImVec2& s : sizes) EXPECT_FLOAT_EQ(s.y, 62.0f);
}

TEST(RibbonBigButton, ClicksCountOnlyOutsideADisabledScope) {
    const I18n i18n("en");
    for (bool disabled : {false, true}) {
        ui::Headless ui;
        Bar bar{{}, i18n, false};
        bool big_clicked = false;
        ImVec2 big_centre{}, tool_centre{};
        auto centre = [] {
            return ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                          (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
        };
        auto body = [&] {
            window(1200, [&] {
                if (disabled) ImGui::BeginDisabled();
                big_clicked =
                    bar.big_with("x", "editor.page_setup", true, std::nullopt, true).clicked || big_clicked;
                big_centre = centre();
                ImGui::SameLine();
                bar.command("b", "editor.tab_home", false, Command::of(Tag::ToggleBold));
                tool_centre = centre();
                if (disabled) ImGui::EndDisabled();
            });
        };
        ui.frame(body);
        ui.click(big_centre);
        ui.frames(2, body);
        ui.click(tool_centre);
        ui.frames(2, body);
        EXPECT_EQ(big_clicked, !disabled);
        if (disabled) {
            EXPECT_TRUE(bar.actions.empty());
        } else {
            ASSERT_EQ(bar.actions.size(), 1u);
            EXPECT_EQ(bar.actions[0].tag(), static_cast<int>(Tag::ToggleBold));
        }
    }
}

}  // namespace
}  // namespace ovisto::desktop::editor::ribbon
