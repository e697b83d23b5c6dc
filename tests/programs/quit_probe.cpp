// The shell with a screen that always has unsaved work, for the quit-guard run under Xvfb.
//   quit_probe seed   writes one recovery copy under its own session and exits (an earlier
//                     process that crashed)
//   quit_probe run RESOURCES WORK
//                     writes one recovery copy of this session, then opens the window;
//                     WORK/state.json tells whether the quit dialog is up (and where: its
//                     screenshot is read alone) and how many close requests the shell has seen
#include <cstdio>
#include <memory>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/centres/recovery.hpp"
#include "app/screens/screen.hpp"
#include "tests/programs/probe.hpp"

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
    const bool seed = mode == "seed";
    if (!seed && mode != "run") return 2;
    std::optional<test::ProbeStart> start;
    if (seed) {
        Result<AppPaths> paths = AppPaths::discover();
        if (!paths || !AppPaths::ensure(*paths)) return 2;
        start.emplace();
        start->paths = std::move(*paths);
    } else {
        start = test::start_probe(argc - 1, argv + 1, "");
        if (!start) return 2;
    }
    recovery::Autosave copy(start->paths,
                            recovery::RecoveryDoc::untitled(recovery::RecoveryDoc::untitled_key("txt"),
                                                            seed ? "earlier" : "mine", "txt"));
    if (Status s = copy.write("unsaved text"); !s) {
        std::fprintf(stderr, "quit_probe: %s\n", s.error().display().c_str());
        return 2;
    }
    if (seed) return 0;

    int close_requests = 0;
    const int result = test::run_probe(
        *start, test::probe_settings(), "quit probe",
        [](app::OvistoApp& application) {
            application.screens[Route::Editor] = std::make_unique<DirtyScreen>();
        },
        [&](app::OvistoApp& application) {
            if (ui::host().close_requested) ++close_requests;
            nlohmann::json dialog;
            if (const ImGuiWindow* w = ImGui::FindWindowByName("###quit_guard"); w && w->Active)
                dialog = {int(w->Pos.x), int(w->Pos.y), int(w->Size.x), int(w->Size.y)};
            return nlohmann::json{{"route", std::string(route::key(application.current_route))},
                                  {"quit_dialog", application.quit_dialog},
                                  {"dialog", dialog},
                                  {"close_requests", close_requests}};
        });
    if (result != 0) return result;
    std::puts("quit_probe: closed");
    return 0;
}
