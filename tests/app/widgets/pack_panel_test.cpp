/*
 * Draws the pack import buttons in headless frames with a scripted file chooser and checks what
 * each click asks for and gives back. One test runs four rounds in a fixed order: a zip chosen, a
 * folder chosen, a cancelled chooser and a failed one. Each round sets answer before it clicks,
 * and asked is not cleared in between, so its size counts the requests of the rounds so far.
 */
#include "app/widgets/pack_panel.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include "app/widgets/file_picker.hpp"
#include "platform/file_dialog.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::widgets::pack_panel {
namespace {

using Outcome = platform::ChooserResult::Outcome;

// The archive button asks for one zip file, the folder button for a folder; a cancelled
// chooser gives nothing, a failed one says why.
TEST(PackPanel, EachButtonAsksItsChooserAndGivesItsAnswer) {
    test::TempDir dir;
    AppCtx ctx(test::app_paths(dir), test::loopback_settings());
    test::HostFrames host{"packs", ImVec2(900, 300), ImGuiWindowFlags_NoDecoration};

    std::vector<platform::FileDialog> asked;
    platform::ChooserResult answer{Outcome::Chosen, "/in/pack.zip", {"/in/pack.zip"}, {}};
    // Reads answer through a reference at the time of the click, so the later rounds only have to
    // assign to it.
    set_chooser([&](const platform::FileDialog& d) {
        asked.push_back(d);
        return answer;
    });
    std::optional<std::filesystem::path> got;
    ImVec2 zip_at, folder_at;
    auto frame = [&] {
        host.frame([&] {
            zip_at = ImGui::GetCursorScreenPos();
            // Written only when a path comes back, so the result outlives the idle frames after
            // the click. It must be reset before the next round, or an old path would pass for a
            // new one.
            if (auto p = import_buttons(ctx)) got = p;
            folder_at = ImGui::GetItemRectMin();  // the last item: the folder button
        });
    };
    // These frames also fill zip_at and folder_at, which the clicks need.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(asked.empty()) << "no click, no chooser";
    EXPECT_EQ(folder_at.y, zip_at.y) << "both buttons fit on one row";

    host.ui.click(ImVec2(zip_at.x + 10, zip_at.y + 8));
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(got, std::filesystem::path("/in/pack.zip"));
    EXPECT_FALSE(asked[0].directory);
    EXPECT_FALSE(asked[0].multiple);
    EXPECT_TRUE(asked[0].title.empty());
    EXPECT_TRUE(asked[0].start_dir.empty());
    ASSERT_EQ(asked[0].filters.size(), 1u);
    EXPECT_EQ(asked[0].filters[0].name, "Pack archive (.zip)");
    EXPECT_EQ(asked[0].filters[0].patterns, (std::vector<std::string>{"*.zip", "*.ZIP"}));

    got.reset();
    answer = {Outcome::Chosen, "/in/pack_folder", {"/in/pack_folder"}, {}};
    host.ui.click(ImVec2(folder_at.x + 10, folder_at.y + 8));
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].directory);
    EXPECT_EQ(got, std::filesystem::path("/in/pack_folder"));

    got.reset();
    answer = {Outcome::Cancelled, {}, {}, {}};
    host.ui.click(ImVec2(zip_at.x + 10, zip_at.y + 8));
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_FALSE(got);
    EXPECT_TRUE(ctx.toasts.empty());

    answer = {Outcome::Failed, {}, {}, "zenity is missing"};
    host.ui.click(ImVec2(folder_at.x + 10, folder_at.y + 8));
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_FALSE(got);
    ASSERT_EQ(ctx.toasts.size(), 1u);
    EXPECT_EQ(ctx.toasts[0].text, "Error: zenity is missing");
    // The scripted chooser refers to locals of this test, so one that forwards to the platform
    // takes its place before they go.
    set_chooser([](const platform::FileDialog& d) { return platform::choose_file(d); });
}

}  // namespace
}  // namespace ovisto::desktop::widgets::pack_panel
