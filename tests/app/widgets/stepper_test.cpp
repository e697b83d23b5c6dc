/*
 * Checks the wizard's step markers as plain values, then the stepper and the footer as drawn
 * widgets. The Wizard fixture holds a small English catalogue and a headless context, and frames()
 * wraps each body in the same 700 × 400 window at the origin, so expected positions follow from
 * that size and the window padding. The footer tests draw first to learn where Next lies, then
 * click and draw again before they read the answer.
 */
#include "app/widgets/stepper.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <imgui_internal.h>

#include "app/state/theme.hpp"
#include "app/ui/headless.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::widgets::stepper {
namespace {

TEST(StepperMarkers, DoneCurrentAndFutureSteps) {
    for (bool dark : {false, true}) {
        const theme::Palette p = theme::palette(dark);
        const ui::Rgba a = accent(dark);
        const ui::Rgba on_accent = ui::text_on(a);
        const StepLook done{a, a, on_accent, false};
        // Same colours as a done step: only the last flag, the strong label, tells the two apart.
        const StepLook current{a, a, on_accent, true};
        const StepLook future{std::nullopt, p.border, p.weak_text, false};
        struct Case {
            std::size_t current;
            StepLook want[3];
            ui::Rgba connectors[2];  // before steps 2 and 3
        } cases[] = {
            {0, {current, future, future}, {p.border, p.border}},
            {1, {done, current, future}, {a, p.border}},
            {2, {done, done, current}, {a, a}},
            {3, {done, done, done}, {a, a}},  // past the end: all done, no label strong
        };
        for (const Case& c : cases) {
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_EQ(step_look(i, c.current, dark), c.want[i]) << dark << " current " << c.current << " step " << i;
            // Connector i leads into step i, counted from 0, so there is none for step 0 and the
            // table is read at i - 1. It takes the accent once i <= current: with current 1,
            // connector 1 is accented and connector 2 keeps the border colour.
            for (std::size_t i = 1; i < 3; ++i)
                EXPECT_EQ(connector_colour(i, c.current, dark), c.connectors[i - 1]) << dark << " " << c.current;
        }
    }
    EXPECT_EQ(step_look(0, 0, false).number, ui::rgb(255, 255, 255)) << "a white number on the light accent";
}

class Wizard : public ::testing::Test {
protected:
    Wizard() : i18n({{i18n::Locale::En, {{"wizard.back", "Back"}, {"wizard.next", "Next"}, {"s.a", "Files"},
                                         {"s.b", "Options"}, {"s.c", "Result"}}}},
                    i18n::Locale::En) {}
    void frames(int n, const std::function<void()>& body) {
        ui.frames(n, [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(700, 400));
            ImGui::Begin("wizard", nullptr, ImGuiWindowFlags_NoDecoration);
            body();
            ImGui::End();
        });
    }
    I18n i18n;
    ui::Headless ui;
};

TEST_F(Wizard, StepperDrawsEveryStepInOneRow) {
    float top = 0, bottom = 0;
    // Both values are overwritten on each frame, so the second frame is the one measured.
    frames(2, [&] {
        top = ImGui::GetCursorScreenPos().y;
        stepper(i18n, {"s.a", "s.b", "s.c"}, 1);
        bottom = ImGui::GetCursorScreenPos().y;
    });
    // One row of 18-point markers and the 12 points below it.
    EXPECT_GE(bottom - top, 18.0f + 12.0f);
    // Two stacked rows of markers would need this much, so a stepper that wraps fails here.
    EXPECT_LT(bottom - top, 2.0f * 18.0f + 12.0f + 2.0f * ImGui::GetStyle().ItemSpacing.y);
}

TEST_F(Wizard, FooterWithoutBackHasOnlyNextAtTheRightEnd) {
    FooterAction action = FooterAction::None;
    bool enabled = true;
    ImRect next;
    auto body = [&] {
        // enabled is captured by reference, so the test can switch Next off and on between clicks
        // without a new body.
        const FooterAction a = footer(i18n, false, "wizard.next", enabled);
        next = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());  // Next is the last item
        // Latched, because a click is answered on one frame and the None of a later frame would
        // wipe it out.
        if (a != FooterAction::None) action = a;
    };
    frames(3, body);
    const float left = ImGui::GetStyle().WindowPadding.x;
    EXPECT_NEAR(next.Max.x, 700.0f - left, 1.0f) << "at the right end";
    EXPECT_GE(next.GetWidth(), 120.0f);
    EXPECT_GE(next.GetHeight(), 36.0f);

    ui.click(ImVec2(left + 10, next.GetCenter().y));  // where Back would be
    frames(3, body);
    EXPECT_EQ(action, FooterAction::None) << "no Back button";
    // action is never reset, so the clicks that must stay unanswered come before the one that
    // answers.
    enabled = false;
    ui.click(next.GetCenter());
    frames(3, body);
    EXPECT_EQ(action, FooterAction::None) << "a disabled Next never answers";
    enabled = true;
    ui.click(next.GetCenter());
    frames(3, body);
    EXPECT_EQ(action, FooterAction::Next);
}

TEST_F(Wizard, FooterBackAnswersBack) {
    FooterAction action = FooterAction::None;
    ImRect next;
    auto body = [&] {
        const FooterAction a = footer(i18n, true, "wizard.next", true);
        next = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        if (a != FooterAction::None) action = a;
    };
    frames(3, body);
    EXPECT_NEAR(next.Max.x, 700.0f - ImGui::GetStyle().WindowPadding.x, 1.0f) << "Next stays at the right end";
    // Back reports no rectangle here, so it is hit by position: 10 points in from the left
    // padding, at the height of Next.
    ui.click(ImVec2(ImGui::GetStyle().WindowPadding.x + 10, next.GetCenter().y));
    frames(3, body);
    EXPECT_EQ(action, FooterAction::Back);
}

}  // namespace
}  // namespace ovisto::desktop::widgets::stepper
