// The whole shell on its home screen, for the run under Xvfb.
//   home_probe RESOURCES WORK
// The recent list holds WORK/files/a.pdf and WORK/files/gone.pdf, whose file does not exist.
// "WORK/state.json" holds the route, the chosen tool and the recent list; once "WORK/go_home"
// appears it is removed and the shell goes back home.
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/screens/tasks/task.hpp"
#include "app/screens/tasks/task_tools.hpp"
#include "app/state/ui_state.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;

namespace {

nlohmann::json state_of(app::OvistoApp& application) {
    nlohmann::json j{{"route", std::string(route::key(application.current_route))}};
    nlohmann::json recent = nlohmann::json::array();
    for (const fs::path& p : application.ctx().ui.recent) recent.push_back(p.filename().string());
    j["recent"] = recent;
    j["toasts"] = application.ctx().toasts.size();
    auto it = application.screens.find(Route::Tools);
    if (it != application.screens.end()) {
        if (auto* tools = dynamic_cast<screens::task::TaskScreen<screens::tools::ToolsFlow>*>(it->second.get()))
            j["tool"] = std::string(screens::tools::info(tools->flow.tool).key);
    }
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "");
    if (!start) return 2;
    const fs::path files = start->work / "files";
    fs::create_directories(files);
    const fs::path a = files / "a.pdf", gone = files / "gone.pdf";
    std::ofstream(a) << "%PDF-1.4\n%%EOF\n";
    fs::remove(gone);
    UiState ui;
    ui.remember(gone);
    ui.remember(a);
    if (!ui.save(start->paths.config)) return 2;

    return test::run_probe(*start, test::probe_settings(), "home probe", {}, [&](app::OvistoApp& application) {
        if (test::take_request(*start, "go_home")) application.ctx().navigate(Route::Home, {});
        return state_of(application);
    });
}
