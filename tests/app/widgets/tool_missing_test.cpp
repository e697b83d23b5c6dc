#include "app/widgets/tool_missing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/shell/context.hpp"
#include "app/ui/headless.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop::widgets {
namespace {

namespace fs = std::filesystem;

struct Notice {
    test::TempDir dir;
    AppPaths paths = AppPaths::rooted(dir / "data", dir / "config", dir / "cache");
    std::optional<AppCtx> ctx;
    ui::Headless ui;
    MissingTool tool;
    bool pressed = false;
    int presses = 0;

    explicit Notice(MissingTool t) : tool(t) {
        EXPECT_TRUE(AppPaths::ensure(paths));
        ctx.emplace(paths, config::Settings::defaults());
        ctx->i18n = I18n("en");
    }
    void body() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 700));
        ImGui::Begin("viewer");
        pressed = tool_missing(*ctx, tool, "/home/u/Scans/old book.djvu");
        presses += pressed;
        ImGui::End();
    }
    // The id of a button of the notice, as the notice's scroll area makes it.
    ImGuiID id(const char* label) {
        ImGuiID out = 0;
        ui.frame([&] {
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
        for (float y = 4; y < 700; y += 6)
            for (float x = 4; x < 900; x += 12) {
                ui.move_mouse(ImVec2(x, y));
                ui.frame([&] { body(); });
                if (ImGui::GetCurrentContext()->HoveredId == target) return ImVec2(x, y);
            }
        return std::nullopt;
    }
};

TEST(ToolMissing, CheckAgainIsTrueForExactlyThatFrame) {
    Notice n(MissingTool::LibreOffice);
    n.ui.frames(3, [&] { n.body(); });
    EXPECT_FALSE(n.pressed);
    auto at = n.locate(n.id("###tool_again"));
    ASSERT_TRUE(at);
    n.presses = 0;
    n.ui.click(*at);
    n.ui.frames(4, [&] { n.body(); });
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

    n.ui.frames(3, [&] { n.body(); });
    auto copy = n.locate(n.id("###tool_copy"));
    ASSERT_TRUE(copy);
    n.ui.click(*copy);
    n.ui.frames(3, [&] { n.body(); });
    ImGui::SetCurrentContext(n.ui.context());
    ASSERT_NE(ImGui::GetClipboardText(), nullptr);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), kDjvuInstallCommand);

    auto download = n.locate(n.id("###tool_download"));
    ASSERT_TRUE(download);
    n.presses = 0;
    n.ui.click(*download);
    n.ui.frames(3, [&] { n.body(); });
    EXPECT_EQ(n.presses, 0);
    for (int i = 0; i < 100 && !fs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(opened);
    std::string args((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(args.find("https://djvu.example.org/download"), std::string::npos) << args;
    ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace ovisto::desktop::widgets
