// The shell with a screen that always has unsaved work, for the quit-guard run under Xvfb.
//   quit_probe seed   writes one recovery copy under its own session and exits (an earlier
//                     process that crashed)
//   quit_probe run [RESOURCES]
//                     writes one recovery copy of this session, then opens the window
#include <cstdio>
#include <memory>
#include <string_view>

#include "app/app.hpp"
#include "app/context.hpp"
#include "app/recovery.hpp"
#include "app/screens/screen.hpp"
#include "app/ui/window.hpp"
#include "core/config.hpp"
#include "core/jobs.hpp"
#include "core/paths.hpp"

using namespace ovisto;
using namespace ovisto::desktop;

namespace {

class DirtyScreen final : public screens::Screen {
public:
    void show(AppCtx&) override {}
    bool has_unsaved_changes() const override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    Result<AppPaths> paths = AppPaths::discover();
    if (!paths || !AppPaths::ensure(*paths)) {
        std::fprintf(stderr, "quit_probe: no paths\n");
        return 2;
    }
    const bool seed = mode == "seed";
    recovery::Autosave copy(*paths,
                            recovery::RecoveryDoc::untitled(recovery::RecoveryDoc::untitled_key("txt"),
                                                            seed ? "earlier" : "mine", "txt"));
    if (Status s = copy.write("unsaved text"); !s) {
        std::fprintf(stderr, "quit_probe: %s\n", s.error().display().c_str());
        return 2;
    }
    if (seed) return 0;
    if (mode != "run") return 2;
    if (argc > 2) paths->resources = argv[2];  // fonts and icons of the build tree

    config::Settings settings = config::Settings::defaults();
    settings.ui_language = "en";
    settings.account.api_base_url = "http://127.0.0.1:9";  // nothing listens: heartbeats fail fast
    settings.updates.manifest_url = "http://127.0.0.1:9/manifest.json";
    ui::WindowOptions options;
    options.title = "quit probe";
    auto window = ui::Window::open(options);
    if (!window) {
        std::fprintf(stderr, "quit_probe: %s\n", window.error().display().c_str());
        return 1;
    }
    std::unique_ptr<app::OvistoApp> application;
    ui::Window& w = **window;
    Status result = w.run(
        [&]() -> Status {
            auto repaint = w.repaint();
            auto runner = JobRunner::create([repaint] { repaint->request(); });
            if (!runner) return Unexpected(runner.error());
            auto ctx = std::make_unique<AppCtx>(*paths, settings);
            ctx->jobs.emplace(std::move(*runner));
            application = std::make_unique<app::OvistoApp>(std::move(ctx));
            application->screens[Route::Editor] = std::make_unique<DirtyScreen>();
            return {};
        },
        [&] { application->update(); });
    application.reset();
    window->reset();
    if (!result) return 1;
    std::puts("quit_probe: closed");
    return 0;
}
