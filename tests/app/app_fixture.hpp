// What the application's tests share: settings in English whose every address is on the
// loopback interface, an application context over fresh folders with a job runner, and frames
// of one host window in a headless Dear ImGui context.
//
//     class PickerTest : public test::AppTest {
//     protected:
//         void SetUp() override { make_context(); }
//         void draw() { picker.ui(*ctx); }
//         test::HostFrames host{"host", ImVec2(900, 700)};
//     };
//     TEST_F(PickerTest, Loads) { EXPECT_TRUE(host.run_until([&] { draw(); }, [&] { return loaded(); })); }
//
// Header-only: the test support library does not link the application.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/context/context.hpp"
#include "app/ui/headless.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::test {

// Where nothing answers: the discard port of the loopback interface, so a request there fails
// at once and never leaves the machine.
inline constexpr std::string_view kNowhere = "http://127.0.0.1:9";

// The resources of the build tree (the catalogues and the PDF library the build makes).
inline std::filesystem::path build_resources() { return std::filesystem::path(OVISTO_BINARY_DIR) / "resources"; }
// The resources of the source tree (the catalogues and the fonts).
inline std::filesystem::path source_resources() { return std::filesystem::path(OVISTO_SOURCE_DIR) / "resources"; }

// A server's address without the trailing slash, the form the settings take.
inline std::string base_of(const LoopbackServer& server) {
    std::string base = server.url("");
    while (base.ends_with('/')) base.pop_back();
    return base;
}

namespace detail {

// Every address in `text` whose host is not 127.0.0.1.
inline std::vector<std::string> outside_addresses(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
        const std::size_t host = at + 3;
        const std::size_t end = text.find_first_of(":/\"'\n ", host);
        const std::string_view name = text.substr(host, end == std::string_view::npos ? end : end - host);
        if (name != "127.0.0.1") out.emplace_back(name);
    }
    return out;
}

}  // namespace detail

// The built-in settings with an English interface and every address (services, model sources,
// download and account pages) at kNowhere; a test points the parts it serves at its own
// loopback server. A default that names another host fails the test that asked.
inline config::Settings loopback_settings() {
    const std::string base(kNowhere);
    config::Settings s = config::Settings::defaults();
    s.ui_language = "en";
    s.models.catalog_url.reset();
    s.models.sources = {{"tessdata_best", "best", base + "/best/{code}.traineddata"},
                        {"tessdata_fast", "fast", base + "/fast/{code}.traineddata"}};
    s.models.pdfium_release_url = base + "/pdfium";
    s.ai.base_url = base;
    s.ai.local_base_url = base + "/v1";
    s.translate.base_url = base;
    s.account.api_base_url = base;
    s.account.login_page = base + "/{locale}/desktop-login";
    s.account.deletion_page = base + "/{locale}/account-deletion";
    s.account.api_page = base + "/{locale}/developer-api";
    s.account.password_help_page = base + "/{locale}/auth/sign-in";
    s.tools.libreoffice_download = base + "/libreoffice";
    s.tools.djvulibre_download = base + "/djvulibre";
    s.updates.manifest_url = base + "/manifest.json";
    s.updates.download_page = base + "/download";
    s.offline.models_url = base + "/models";
    // No interstitial may cover a screen under test; the tests of the ads turn them on.
    s.ads.free_mode = "none";
    s.notifications.enabled = false;
    const Result<std::string> text = s.to_toml();
    EXPECT_TRUE(text) << text.error().display();
    if (text) {
        for (const std::string& host : detail::outside_addresses(*text))
            ADD_FAILURE() << "the test settings still reach " << host << ": point it at the loopback interface";
    }
    return s;
}

// Folders under `dir` that exist; the resources are `resources` when given, else a folder of
// the data directory that holds nothing.
inline AppPaths app_paths(const TempDir& dir, std::optional<std::filesystem::path> resources = std::nullopt) {
    AppPaths paths = AppPaths::rooted(dir / "data", dir / "config", dir / "cache");
    if (resources) paths.resources = std::move(*resources);
    const Status made = AppPaths::ensure(paths);
    EXPECT_TRUE(made) << made.error().display();
    return paths;
}

// Gives `ctx` a job runner of its own, as the program does at start-up.
inline void give_jobs(desktop::AppCtx& ctx) {
    Result<JobRunner> runner = JobRunner::create([] {});
    ASSERT_TRUE(runner) << runner.error().display();
    ctx.jobs.emplace(std::move(*runner));
}

// A context over `paths` and `settings`, with a job runner unless `jobs` is false.
inline std::unique_ptr<desktop::AppCtx> app_context(const AppPaths& paths, config::Settings settings = loopback_settings(),
                                                    bool jobs = true) {
    // The system's own recognition data stays out of the tests' stores (a test that wants it
    // names folders itself).
    ::setenv("OVISTO_SYSTEM_TESSDATA", "", 0);
    auto ctx = std::make_unique<desktop::AppCtx>(paths, std::move(settings));
    if (jobs) give_jobs(*ctx);
    return ctx;
}

// A test over fresh folders; make_context builds its context.
class AppTest : public ::testing::Test {
protected:
    // English and loopback-only unless `settings` say otherwise; a job runner unless `jobs` is false.
    void make_context(config::Settings settings = loopback_settings(), bool jobs = true) {
        ctx = app_context(paths, std::move(settings), jobs);
    }

    TempDir dir;
    AppPaths paths = app_paths(dir);
    std::unique_ptr<desktop::AppCtx> ctx;
};

// Frames of one window, `size` large at the display's top-left corner, in a headless Dear
// ImGui context. Every call takes the body to draw inside the window; input is scripted on
// `ui` or through the calls below.
class HostFrames {
public:
    using Body = std::function<void()>;
    using Duration = std::chrono::milliseconds;

    explicit HostFrames(std::string name, ImVec2 size, ImGuiWindowFlags flags = 0, ImVec2 display = {1240, 820})
        : ui(display), name_(std::move(name)), size_(size), flags_(flags) {}

    // One frame of the window: `body`, then `probe` inside the same window.
    void frame(const Body& body, const Body& probe = {}) {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(size_);
            ImGui::Begin(name_.c_str(), nullptr, flags_);
            if (pending_press_) {
                ImGui::ActivateItem(*pending_press_);
                pending_press_.reset();
            }
            body();
            if (probe) probe();
            ImGui::End();
        });
    }
    void frames(int count, const Body& body) {
        for (int i = 0; i < count; ++i) frame(body);
    }
    // The texts one frame of `body` drew, as the toolkit's log gives them.
    std::string logged(const Body& body) {
        std::string out;
        frame([&] {
            ImGui::LogToBuffer();
            body();
            out = GImGui->LogBuffer.c_str();
            ImGui::LogFinish();
        });
        return out;
    }
    // Frames `pause` apart until `done` holds, for at most `limit`; whether it held.
    bool run_until(const Body& body, const std::function<bool()>& done, Duration limit = std::chrono::seconds(20),
                   Duration pause = Duration(5)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            frame(body);
            if (done()) return true;
            std::this_thread::sleep_for(pause);
        }
        return false;
    }
    // Frames `pause` apart while `busy` holds, for at most `limit`, then `after` more.
    void settle(const Body& body, const std::function<bool()>& busy, Duration limit, Duration pause = Duration(20),
                int after = 3) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (busy() && std::chrono::steady_clock::now() < until) {
            frame(body);
            std::this_thread::sleep_for(pause);
        }
        frames(after, body);
    }
    // The id `label` has under the id scopes `scopes` of the window; the frame draws nothing else.
    ImGuiID id_in(std::initializer_list<std::string_view> scopes, const char* label) {
        ImGuiID out = 0;
        ui.frame([&] {
            ImGui::Begin(name_.c_str());
            for (std::string_view s : scopes) ImGui::PushID(s.data(), s.data() + s.size());
            out = ImGui::GetID(label);
            for (std::size_t i = 0; i < scopes.size(); ++i) ImGui::PopID();
            ImGui::End();
        });
        return out;
    }
    // Activates the item `id` at the top of the next frame, as a click on it would, over
    // `count` frames.
    void press(const Body& body, ImGuiID id, int count = 3) {
        pending_press_ = id;
        frames(count, body);
    }
    // Where the pointer hovers `target`: row by row from `from` to before `to` in `step`s, one
    // frame for each point. The pointer stays at the last point tried.
    std::optional<ImVec2> locate(const Body& body, ImGuiID target, ImVec2 to, ImVec2 step, ImVec2 from = {4, 4}) {
        for (float y = from.y; y < to.y; y += step.y)
            for (float x = from.x; x < to.x; x += step.x) {
                ui.move_mouse(ImVec2(x, y));
                frame(body);
                if (hovered() == target) return ImVec2(x, y);
            }
        return std::nullopt;
    }
    // A click at `at` (pressed in the next frame, released in the one after) over `count` frames.
    void click(const Body& body, ImVec2 at, int count = 2) {
        ui.click(at);
        frames(count, body);
    }
    // The item under the pointer in the last frame.
    ImGuiID hovered() const { return ui.context()->HoveredId; }

    desktop::ui::Headless ui;

private:
    std::string name_;
    ImVec2 size_;
    ImGuiWindowFlags flags_;
    std::optional<ImGuiID> pending_press_;
};

}  // namespace ovisto::test
