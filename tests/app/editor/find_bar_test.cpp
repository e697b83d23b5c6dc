// The find bar over a plain-text body in headless frames: typing searches and reveals,
// Enter and Shift+Enter step and keep the focus, invalid patterns, replace all reported
// once, read-only bodies without the replace row, and closing that keeps the search.
#include "app/editor/find_bar.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/plain.hpp"
#include "app/state/i18n.hpp"
#include "app/ui/headless.hpp"

namespace ovisto::desktop::editor::find {
namespace {

class FindBarTest : public ::testing::Test {
protected:
    void frame() {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1200, 300));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            // As the editor screen does: only while open.
            result = bar.open ? bar.ui(i18n, body) : std::nullopt;
            if (result) results.push_back(*result);
            ImGui::PushID("find_bar");
            replace_all_id = ImGui::GetID("###find_replace_all");
            toggle_id = ImGui::GetID("###find_replace_toggle");
            close_id = ImGui::GetID("###find_close");
            ImGui::PopID();
            ImGui::End();
        });
    }
    void type(const char* utf8) {
        ImGui::SetCurrentContext(ui.context());
        ImGui::GetIO().AddInputCharactersUTF8(utf8);
        frame();
    }
    void key(ImGuiKey k, bool shift = false) {
        ImGui::SetCurrentContext(ui.context());
        ImGui::GetIO().KeyShift = shift;
        ui.press_key(k);
        frame();
        ImGui::GetIO().KeyShift = false;
        frame();
    }
    // Sweeps the pointer along the bar's row; where `id` is hovered, if anywhere.
    std::optional<ImVec2> find_item(ImGuiID id) {
        for (float x = 4; x < 1200; x += 8) {
            ui.move_mouse(ImVec2(x, 25));
            frame();
            if (GImGui->HoveredIdPreviousFrame == id || GImGui->HoveredId == id) return ImVec2(x, 25);
        }
        return std::nullopt;
    }
    void click(ImVec2 at) {
        ui.click(at);
        frame();
        frame();
    }
    bool query_focused() {
        const ImGuiID active = ImGui::GetActiveID();
        return active != 0 && ImGui::GetInputTextState(active) != nullptr;
    }

    ui::Headless ui;
    i18n::I18n i18n{"en"};
    plain::PlainEditor body{"olma, nok, olma va olma", {}, {}, false, 0x51};
    FindBar bar;
    std::optional<std::size_t> result;
    std::vector<std::size_t> results;
    ImGuiID replace_all_id = 0, toggle_id = 0, close_id = 0;
};

TEST_F(FindBarTest, TypingSearchesAndEnterStepsKeepingTheFocus) {
    bar.show_find();
    frame();
    frame();  // the focus request lands in the next frame
    EXPECT_TRUE(bar.counter.empty());
    EXPECT_TRUE(query_focused());
    type("olma");
    EXPECT_EQ(bar.query, "olma");
    EXPECT_EQ(bar.counter, "1 of 3");
    EXPECT_EQ(body.reveal, 0u);  // the first match is revealed at once
    key(ImGuiKey_Enter);
    EXPECT_EQ(body.current, 1u);
    EXPECT_EQ(bar.counter, "2 of 3");
    EXPECT_TRUE(query_focused());
    key(ImGuiKey_Enter);
    key(ImGuiKey_Enter, true);
    EXPECT_EQ(body.current, 1u);
    EXPECT_TRUE(query_focused());
    type(" va");
    EXPECT_EQ(bar.counter, "1 of 1");
}

TEST_F(FindBarTest, AnInvalidPatternFindsNothing) {
    bar.show_find();
    bar.regex = true;
    frame();
    frame();
    type("(");
    EXPECT_TRUE(bar.pattern_invalid);
    EXPECT_EQ(bar.counter, "No matches");
    bar.regex = false;
    frame();
    EXPECT_FALSE(bar.pattern_invalid);
}

TEST_F(FindBarTest, ReplaceAllIsReportedOnceInTheFrameOfTheClick) {
    bar.show_replace_row();
    bar.query = "olma";
    bar.replacement = "anor";
    frame();
    const std::optional<ImVec2> at = find_item(replace_all_id);
    ASSERT_TRUE(at);
    click(*at);
    EXPECT_EQ(results, (std::vector<std::size_t>{3}));
    EXPECT_EQ(body.text, "anor, nok, anor va anor");
    EXPECT_TRUE(body.is_dirty());
    frame();
    EXPECT_EQ(bar.counter, "No matches");
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(FindBarTest, AReadOnlyBodyHasNoReplaceRow) {
    plain::PlainEditor ro{"olma olma", {}, {}, true, 0x52};
    bar.show_replace_row();
    bar.query = "olma";
    frame();  // the ids of the items
    ASSERT_NE(replace_all_id, 0u);
    // Drawn over the read-only body, neither the toggle nor Replace all is anywhere on the row.
    auto draw_ro = [&] {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1200, 300));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            bar.ui(i18n, ro);
            ImGui::End();
        });
    };
    for (float x = 4; x < 1200; x += 8) {
        ui.move_mouse(ImVec2(x, 25));
        draw_ro();
        EXPECT_NE(GImGui->HoveredIdPreviousFrame, replace_all_id);
        EXPECT_NE(GImGui->HoveredIdPreviousFrame, toggle_id);
    }
    EXPECT_EQ(bar.counter, "1 of 2");
}

TEST_F(FindBarTest, CloseAndEscapeKeepTheSearchAndClearTheHits) {
    bar.show_find();
    frame();
    frame();
    type("nok");
    ASSERT_EQ(body.hits.size(), 1u);
    const std::optional<ImVec2> at = find_item(close_id);
    ASSERT_TRUE(at);
    click(*at);
    EXPECT_FALSE(bar.open);
    EXPECT_TRUE(body.hits.empty());
    EXPECT_EQ(bar.query, "nok");
    // Reopening searches again with the same query.
    bar.show_find();
    frame();
    EXPECT_EQ(body.hits.size(), 1u);
    EXPECT_EQ(bar.counter, "1 of 1");
    // Escape as well: the query stays for the next Ctrl+F.
    bar.match_case = true;
    key(ImGuiKey_Escape);
    EXPECT_FALSE(bar.open);
    EXPECT_TRUE(body.hits.empty());
    EXPECT_EQ(bar.query, "nok");
    EXPECT_TRUE(bar.match_case);
}

}  // namespace
}  // namespace ovisto::desktop::editor::find
