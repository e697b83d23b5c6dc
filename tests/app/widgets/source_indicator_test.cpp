/*
 * Checks the label text for each kind of source, then hovers the compact chip in headless frames
 * to see that a tooltip comes up.
 */
#include "app/widgets/source_indicator.hpp"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/headless.hpp"

namespace ovisto::desktop::widgets {
namespace {

TEST(SourceChip, LabelsAndHover) {
    const I18n i18n({{i18n::Locale::En,
                      {{"hybrid.online", "Online"},
                       {"hybrid.offline", "Offline"},
                       {"hybrid.offline_model", "Offline \xC2\xB7 {model}"}}}},
                    i18n::Locale::En);
    EXPECT_EQ(source_label(i18n, {hybrid::Source::Kind::Online, {}}), "Online");
    EXPECT_EQ(source_label(i18n, {hybrid::Source::Kind::Offline, {}}), "Offline");
    EXPECT_EQ(source_label(i18n, {hybrid::Source::Kind::OfflineModel, "tiny"}), "Offline \xC2\xB7 tiny");

    // Compact: hovering shows the label as a tooltip.
    ui::Headless ui;
    ImVec2 at{};
    bool tooltip = false;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("w");
        source_chip(i18n, {hybrid::Source::Kind::Online, {}}, true, false);
        // Read directly after the chip, because ImGui reports the rectangle of the last item
        // drawn.
        at = ImGui::GetItemRectMin();
        ImGui::End();
        // The tooltip window does not exist until ImGui first needs it, hence the null check; it
        // stays known afterwards, so Active tells whether it is in use.
        tooltip = ImGui::FindWindowByName("##Tooltip_00") != nullptr &&
                  ImGui::FindWindowByName("##Tooltip_00")->Active;
    };
    // The first frame only finds the chip's position, which the mouse needs.
    ui.frame(body);
    ui.move_mouse(ImVec2(at.x + 2, at.y + 2));
    ui.frames(3, body);
    EXPECT_TRUE(tooltip);
}

}  // namespace
}  // namespace ovisto::desktop::widgets
