// The whole shell on its home screen, for the run under Xvfb.
//   home_probe RESOURCES WORK
// The recent list holds WORK/files/a.pdf and WORK/files/gone.pdf, whose file does not exist.
// "WORK/state.json" is rewritten whenever the route, the chosen tool or the recent list
// changes; once "WORK/go_home" appears it is removed and the shell goes back home.
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/screens/tasks/task.hpp"
#include "app/screens/tasks/task_tools.hpp"
#include "app/shell/app.hpp"
#include "app/shell/context.hpp"
#include "app/shell/ui_state.hpp"
#include "app/ui/host.hpp"
#include "tests/programs/shell_window.hpp"
#include "tests/programs/state_file.hpp"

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
    if (argc < 3) return 2;
    const fs::path work = argv[2];
    fs::create_directories(work / "files");
    Result<AppPaths> paths = AppPaths::discover();
    if (!paths || !AppPaths::ensure(*paths)) return 2;
    paths->resources = argv[1];
    const fs::path a = work / "files" / "a.pdf", gone = work / "files" / "gone.pdf";
    std::ofstream(a) << "%PDF-1.4\n%%EOF\n";
    fs::remove(gone);
    UiState ui;
    ui.remember(gone);
    ui.remember(a);
    if (!ui.save(paths->config)) return 2;

    test::StateFile state_file(work / "state.json");
    return test::run_shell(
        *paths, test::probe_settings(), "home probe", {},
        [&](app::OvistoApp& application) {
            std::error_code ec;
            if (fs::remove(work / "go_home", ec)) application.ctx().navigate(Route::Home, {});
            state_file.write(state_of(application));
            ui::host().repaint->request_after(std::chrono::milliseconds(100));
        });
}
