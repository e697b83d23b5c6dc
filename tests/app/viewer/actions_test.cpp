#include "app/viewer/actions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/ui/fonts.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::viewer {
namespace {

std::array<ActionWidth, kActionCount> widths(std::array<float, kActionCount> icon,
                                             std::array<float, kActionCount> labeled) {
    std::array<ActionWidth, kActionCount> out;
    for (std::size_t i = 0; i < kActionCount; ++i) out[i] = {icon[i], labeled[i], Action(i)};
    return out;
}

TEST(LabeledActions, GreedyByPriorityAndLaterShortLabelsStillFit) {
    // Icons 40 each (240 in all); labels add 100, except Edit (+200) and Ask (+20).
    const auto w = widths({40, 40, 40, 40, 40, 40}, {140, 140, 240, 140, 60, 140});
    struct Case {
        float available;
        std::vector<Action> want;
    } cases[] = {
        {10, {}},  // nothing fits: all six stay, icon only
        {240, {}},
        {340, {Action::Translate}},
        {440, {Action::Translate, Action::SideBySide}},
        // Edit's label is too wide for what is left, Export's still fits, then Ask's short one.
        {560, {Action::Translate, Action::SideBySide, Action::Export, Action::Ask}},
        {2000, {Action::Translate, Action::SideBySide, Action::Edit, Action::Export, Action::Ocr, Action::Ask}},
    };
    for (const Case& c : cases) {
        const LabeledActions got = labeled_actions(w, c.available);
        EXPECT_EQ(got.actions, c.want) << c.available;
        float total = 240;
        for (Action a : got.actions) total += w[std::size_t(a)].labeled - w[std::size_t(a)].icon;
        EXPECT_FLOAT_EQ(got.total, total) << c.available;
    }
}

// The right group gets its room first; the left group never reaches into it, keeps its
// segments by priority and sends the rest to the "more" button.
TEST(ToolbarFit, TheRightGroupFirstThenTheLeftByPriorityBesideMore) {
    const auto w = widths({40, 40, 40, 40, 40, 40}, {140, 140, 240, 140, 60, 140});  // icons: 240
    using S = ToolSegment;
    // Navigation 260, zoom 160, turning 80, search 360 (open), view only 120, translate 150.
    const std::array<float, kToolSegmentCount> all = {260, 160, 80, 360, 120, 150};
    const std::array<float, kToolSegmentCount> pdf = {260, 160, 80, 360, -1, -1};
    struct Case {
        std::array<float, kToolSegmentCount> segments;
        float width;
        std::vector<S> want;
        bool more;
        std::vector<Action> labeled;
    } cases[] = {
        // Everything fits: labels take what the left group leaves.
        {pdf, 1300, {S::Navigation, S::Zoom, S::Turn, S::Search}, false, {Action::Translate, Action::Ask}},
        // Icons only, and the left group by priority: search (open) before zoom; turning
        // still fits where zoom does not.
        {pdf, 1000, {S::Navigation, S::Turn, S::Search}, true, {}},
        {pdf, 1100, {S::Navigation, S::Zoom, S::Search}, true, {}},
        // A view-only file: its translation button comes before zoom; the note goes last.
        {all, 1160, {S::Navigation, S::Turn, S::Search, S::TranslateDocument}, true, {}},
        {all, 1300, {S::Navigation, S::Zoom, S::Turn, S::Search, S::TranslateDocument}, true, {}},
        // Too narrow for anything but navigation and an open search: they stay, cut to
        // their room.
        {all, 500, {S::Navigation, S::Search}, true, {}},
        {all, 900, {S::Navigation, S::Search}, true, {}},
    };
    for (const Case& c : cases) {
        const ToolbarFit fit = fit_toolbar(c.segments, w, 0, c.width, 38, 12);
        std::vector<S> shown;
        float left = 0;
        for (std::size_t i = 0; i < kToolSegmentCount; ++i)
            if (fit.shown[i]) {
                shown.push_back(S(i));
                left += c.segments[i];
            }
        EXPECT_EQ(shown, c.want) << c.width;
        EXPECT_EQ(fit.more, c.more) << c.width;
        EXPECT_EQ(fit.labeled.actions, c.labeled) << c.width;
        EXPECT_FLOAT_EQ(fit.left_room, std::max(0.0f, c.width - fit.right - 12)) << c.width;
        // Nothing lies over anything: what the left group shows (and "more") fits its room.
        if (shown.size() > 2) {
            EXPECT_LE(left + (fit.more ? 38.0f : 0.0f), fit.left_room) << c.width;
        }
        EXPECT_LE(fit.right, c.width) << c.width;
    }
}

TEST(ActionText, MenusKeepTheirCaretWithOrWithoutALabel) {
    const I18n i18n("en");
    const std::string caret = ui::utf8(0xE136);
    EXPECT_EQ(action_text(Action::Edit, i18n, false), ui::utf8(0xE3B4) + caret);
    EXPECT_EQ(action_text(Action::Edit, i18n, true), ui::utf8(0xE3B4) + "  Edit " + caret);
    EXPECT_EQ(action_text(Action::Translate, i18n, true), ui::utf8(0xE4A2) + "  Translate");
    EXPECT_EQ(action_text(Action::Translate, i18n, false), ui::utf8(0xE4A2));
    EXPECT_EQ(action_text(Action::Export, i18n, true), ui::utf8(0xEAF0) + "  Export " + caret);
}

TEST(Menus, EntriesLeadToTheirScreensWithTheirIntents) {
    const auto edit = edit_entries();
    ASSERT_EQ(edit.size(), 8u);
    const std::pair<const char*, std::uint8_t> tools[] = {{"tools.rotate", 2}, {"tools.delete", 3},
                                                          {"tools.reorder", 4}, {"tools.split", 1},
                                                          {"tools.watermark", 5}, {"tools.compress", 6}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(edit[i].key, tools[i].first);
        EXPECT_EQ(edit[i].pick, Pick::open(Route::Tools, Intent::tool(tools[i].second)));
    }
    EXPECT_EQ(edit[6].icon, 0u);  // the separator
    EXPECT_EQ(edit[7].pick.kind, Pick::Kind::EditInWord);
    const auto exp = export_entries();
    ASSERT_EQ(exp.size(), 4u);
    EXPECT_EQ(exp[0].pick, Pick::open(Route::Ocr));
    EXPECT_EQ(exp[1].pick, Pick::open(Route::Ocr));
    EXPECT_EQ(exp[2].pick, Pick::open(Route::Convert, Intent::conversion(6)));
    EXPECT_EQ(exp[3].pick, Pick::open(Route::Convert, Intent::conversion(7)));
    // Every key is in the catalogue.
    const I18n i18n("en");
    for (const auto& list : {edit, exp}) {
        for (const MenuEntry& e : list) {
            if (!e.key.empty()) {
                EXPECT_NE(i18n.t(e.key), e.key) << e.key;
            }
        }
    }
}

// The resources hold the PDF library the build makes.
struct Ctx {
    test::TempDir dir;
    AppPaths paths = test::app_paths(dir, test::build_resources());
    std::unique_ptr<AppCtx> ctx = test::app_context(paths);
};

TEST(DocumentActions, PicksNavigateWithTheDocumentAndEditInWordReportsItsFailure) {
    Ctx c;
    const std::filesystem::path doc = c.dir / "report.pdf";
    carry_out(*c.ctx, Pick::open(Route::Tools, Intent::tool(3)), doc);
    ASSERT_TRUE(c.ctx->pending);
    EXPECT_EQ(c.ctx->pending->route, Route::Tools);
    EXPECT_EQ(c.ctx->pending->files, std::vector<std::filesystem::path>{doc});
    EXPECT_EQ(c.ctx->pending->intent, Intent::tool(3));
    // Side by side never navigates.
    c.ctx->pending.reset();
    carry_out(*c.ctx, Pick{Pick::Kind::SideBySide, Route::Home, std::nullopt}, doc);
    EXPECT_FALSE(c.ctx->pending);

    DocumentActions actions;
    actions.start_edit_in_word(*c.ctx, doc);
    EXPECT_TRUE(actions.busy());
    ASSERT_FALSE(c.ctx->toasts.empty());
    EXPECT_EQ(c.ctx->toasts.back().text, "Preparing the Word document…");
    for (int i = 0; i < 500 && actions.busy(); ++i) {
        actions.poll(*c.ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(actions.busy());
    ASSERT_FALSE(c.ctx->toasts.empty());
    EXPECT_EQ(c.ctx->toasts.back().kind, Toast::Kind::Error);
    EXPECT_NE(c.ctx->toasts.back().text.find("report.pdf"), std::string::npos) << c.ctx->toasts.back().text;
    EXPECT_FALSE(std::filesystem::exists(c.dir / "report.docx")) << "a failed conversion leaves no file";
}

TEST(DocumentActions, TheBarDrawsSixButtonsAndTheWordEntryWaitsWhileBusy) {
    Ctx c;
    ui::Headless ui;
    DocumentActions actions;
    std::array<ActionWidth, kActionCount> measured{};
    bool side = false;
    ui.frames(3, [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 80));
        ImGui::Begin("toolbar");
        measured = actions.widths(c.ctx->i18n);
        {
            ui::RightToLeft row("row", 34, 4);
            side = actions.ui(*c.ctx, c.dir / "a.pdf", false, {}, row) || side;
        }
        actions.menus(*c.ctx, c.dir / "a.pdf");
        ImGui::End();
    });
    EXPECT_FALSE(side);
    EXPECT_FALSE(c.ctx->pending);
    for (const ActionWidth& w : measured) EXPECT_GT(w.labeled, w.icon);
    // The menu entry of a running job is drawn disabled: a click picks nothing.
    std::optional<Pick> busy_pick, idle_pick;
    ui.frame([&] {
        ImGui::Begin("menu");
        busy_pick = edit_menu(c.ctx->i18n, true);
        idle_pick = export_menu(c.ctx->i18n);
        ImGui::End();
    });
    EXPECT_FALSE(busy_pick);
    EXPECT_FALSE(idle_pick);
}

}  // namespace
}  // namespace ovisto::desktop::viewer

namespace ovisto::desktop::viewer {
namespace {

// The side-by-side panel reads a PDF's page: over a picture or a DjVu page the button is drawn
// disabled (in its place, its hint kept) and a click on it answers nothing; over a PDF the same
// click toggles it.
TEST(DocumentActions, SideBySideIsDisabledWhereThereIsNoPdfPage) {
    for (bool available : {true, false}) {
        Ctx c;
        ui::Headless ui;
        DocumentActions actions;
        bool side = false;
        auto body = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 80));
            ImGui::Begin("toolbar");
            {
                ui::RightToLeft row("row", 34, 4);
                side = actions.ui(*c.ctx, c.dir / "a.png", false, {}, row, available) || side;
            }
            actions.menus(*c.ctx, c.dir / "a.png");
            ImGui::End();
        };
        ui.frames(3, body);
        ASSERT_TRUE(actions.places.contains("viewer_action_0")) << available;
        const auto& r = actions.places.at("viewer_action_0");
        EXPECT_GT(r[2] - r[0], 10.0f) << available;
        ui.click(ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2));
        ui.frames(3, body);
        EXPECT_EQ(side, available);
        EXPECT_FALSE(c.ctx->pending) << available;
    }
}

}  // namespace
}  // namespace ovisto::desktop::viewer
