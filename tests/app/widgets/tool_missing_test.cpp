#include "app/widgets/tool_missing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::widgets {
namespace {

namespace fs = std::filesystem;

struct Notice {
    test::TempDir dir;
    AppPaths paths = test::app_paths(dir);
    std::unique_ptr<AppCtx> ctx = test::app_context(paths, test::loopback_settings(), /*jobs=*/false);
    test::HostFrames host{"viewer", ImVec2(900, 700)};
    MissingTool tool;
    bool pressed = false;
    int presses = 0;

    explicit Notice(MissingTool t, float width = 900.0f) : host("viewer", ImVec2(width, 700)), tool(t) {}
    void body() {
        pressed = tool_missing(*ctx, tool, "/home/u/Scans/old book.djvu");
        presses += pressed;
    }
    void frames(int n) { host.frames(n, [&] { body(); }); }
    // The id of a button of the notice, as the notice's scroll area makes it.
    ImGuiID id(const char* label) {
        ImGuiID out = 0;
        host.ui.frame([&] {
            ImGui::Begin("viewer");
            ImGui::BeginChild("tool_missing_scroll");
            out = ImGui::GetID(label);
            ImGui::EndChild();
            ImGui::End();
        });
        return out;
    }
    // Finds where the pointer hovers the button by sweeping the window.
    std::optional<ImVec2> locate(ImGuiID target) {
        return host.locate([&] { body(); }, target, ImVec2(900, 700), ImVec2(12, 6));
    }
};

// The notice is one centred column at most 520 px wide: nothing it draws, its card's fill
// among it, reaches beyond that column, in a wide and in a narrow window.
TEST(ToolMissing, TheCardStaysInItsCentredColumn) {
    for (const float width : {900.0f, 400.0f}) {
        SCOPED_TRACE(width);
        Notice n(MissingTool::LibreOffice, width);
        n.frames(3);
        ImGui::SetCurrentContext(n.host.ui.context());
        const ImGuiWindow* scroll = nullptr;
        for (const ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::string_view(w->Name).find("tool_missing_scroll") != std::string_view::npos) scroll = w;
        ASSERT_TRUE(scroll);
        const float left = scroll->ContentRegionRect.Min.x, right = scroll->ContentRegionRect.Max.x;
        const float column = std::min(520.0f, right - left), centre = (left + right) / 2;
        float min_x = 1e9f, max_x = -1e9f;
        for (const ImDrawVert& v : scroll->DrawList->VtxBuffer) {
            min_x = std::min(min_x, v.pos.x);
            max_x = std::max(max_x, v.pos.x);
        }
        // An anti-aliased edge reaches a pixel out, give or take the rounding of its vertices.
        const float fringe = 1.0f + 1e-3f;
        EXPECT_GE(min_x, centre - column / 2 - fringe);
        EXPECT_LE(max_x, centre + column / 2 + fringe) << "the card reaches past its column";
    }
}

TEST(ToolMissing, CheckAgainIsTrueForExactlyThatFrame) {
    Notice n(MissingTool::LibreOffice);
    n.frames(3);
    EXPECT_FALSE(n.pressed);
    auto at = n.locate(n.id("###tool_again"));
    ASSERT_TRUE(at);
    n.presses = 0;
    n.host.ui.click(*at);
    n.frames(4);
    EXPECT_EQ(n.presses, 1);
    // The office notice has no install command.
    EXPECT_FALSE(n.locate(n.id("###tool_copy")));
}

TEST(ToolMissing, DjvuNoticeCopiesTheCommandAndOpensTheDownloadPage) {
    Notice n(MissingTool::DjVuLibre);
    // A stand-in for the desktop's opener records what it was asked to open.
    const fs::path bin = n.dir / "bin";
    fs::create_directories(bin);
    const fs::path opened = n.dir / "opened";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << opened.string() << "\"\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    n.ctx->settings.tools.djvulibre_download = "https://djvu.example.org/download";

    n.frames(3);
    auto copy = n.locate(n.id("###tool_copy"));
    ASSERT_TRUE(copy);
    n.host.ui.click(*copy);
    n.frames(3);
    ImGui::SetCurrentContext(n.host.ui.context());
    ASSERT_NE(ImGui::GetClipboardText(), nullptr);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), kDjvuInstallCommand);

    auto download = n.locate(n.id("###tool_download"));
    ASSERT_TRUE(download);
    n.presses = 0;
    n.host.ui.click(*download);
    n.frames(3);
    EXPECT_EQ(n.presses, 0);
    for (int i = 0; i < 100 && !fs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(opened);
    std::string args((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(args.find("https://djvu.example.org/download"), std::string::npos) << args;
    ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace ovisto::desktop::widgets
