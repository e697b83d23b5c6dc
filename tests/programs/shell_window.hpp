// The whole shell in a real window, for the probes the Xvfb runs drive.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <imgui.h>

#include "app/shell/app.hpp"
#include "app/context/context.hpp"
#include "app/ui/start_marks.hpp"
#include "app/ui/window.hpp"
#include "core/settings/config.hpp"
#include "core/jobs/jobs.hpp"
#include "core/base/paths.hpp"

namespace ovisto::test {

// English, with the account and update services pointed where nothing listens, so their
// background calls fail fast.
inline config::Settings probe_settings() {
    config::Settings settings = config::Settings::defaults();
    settings.ui_language = "en";
    settings.account.api_base_url = "http://127.0.0.1:9";
    settings.updates.manifest_url = "http://127.0.0.1:9/manifest.json";
    // No interstitial may cover a screen under test; the ads run turns them on.
    settings.ads.free_mode = "none";
    return settings;
}

// Opens the window and runs the shell until it closes: `prepare` once the application exists,
// `after_frame` after each of its frames. 1 when the window cannot open or the loop fails.
inline int run_shell(const AppPaths& paths, const config::Settings& settings, const char* name,
                     const std::function<void(desktop::app::OvistoApp&)>& prepare,
                     const std::function<void(desktop::app::OvistoApp&)>& after_frame = {}) {
    using namespace desktop;
    ui::WindowOptions options;
    options.title = name;
    auto window = ui::Window::open(options);
    if (!window) {
        std::fprintf(stderr, "%s: %s\n", name, window.error().display().c_str());
        return 1;
    }
    std::unique_ptr<app::OvistoApp> application;
    ui::Window& w = **window;
    Status result = w.run(
        [&]() -> Status {
            // A key the run presses once counts once: on a loaded machine the frame after a
            // press can outlast the toolkit's repeat delay, and a Tab held that long moves the
            // focus twice.
            ImGui::GetIO().KeyRepeatDelay = 3600.0f;
            auto repaint = w.repaint();
            auto runner = JobRunner::create([repaint] { repaint->request(); });
            if (!runner) return Unexpected(runner.error());
            ui::mark_start("job runner");
            auto ctx = std::make_unique<AppCtx>(paths, settings);
            ctx->jobs.emplace(std::move(*runner));
            ui::mark_start("context");
            application = std::make_unique<app::OvistoApp>(std::move(ctx));
            if (prepare) prepare(*application);
            return {};
        },
        [&] {
            application->update();
            if (after_frame) after_frame(*application);
        });
    application.reset();
    window->reset();
    return result ? 0 : 1;
}

}  // namespace ovisto::test
