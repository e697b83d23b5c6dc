// The whole shell on the settings page, for the run under Xvfb.
//   settings_probe RESOURCES WORK
// "WORK/state.json" follows what the page holds. Requests the run
// leaves in WORK, each taken once: "save-key" (the key to save is the file's content),
// "remove-key", "detect" (Find automatically) and "make-default" (the Default app button);
// each goes through the screen's own job.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/screens/settings/settings.hpp"
#include "core/instance/secrets.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;

namespace {

template <class T>
std::string job_state(const std::optional<JobHandle<T>>& job) {
    if (!job) return "none";
    return job->completed ? "done" : "running";
}

// Takes a request file: its content, or none when there is no such request.
std::optional<std::string> take(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    fs::remove(file);
    return text.str();
}

nlohmann::json state_of(app::OvistoApp& application) {
    AppCtx& ctx = application.ctx();
    nlohmann::json j{{"route", std::string(route::key(application.current_route))},
                     {"ui_language", ctx.settings.ui_language},
                     {"locale", std::string(i18n::locale_code(ctx.i18n.locale))},
                     {"dark_mode", ctx.ui.dark_mode},
                     {"toasts", test::toast_texts(ctx)},
                     {"soffice_path", ctx.settings.tools.soffice_path.value_or("")}};
    auto it = application.screens.find(Route::Settings);
    if (it == application.screens.end()) return j;
    auto* screen = dynamic_cast<screens::settings::SettingsScreen*>(it->second.get());
    if (!screen) return j;
    j["loaded"] = screen->loaded;
    j["key_check"] = job_state(screen->key_check);
    j["key_job"] = job_state(screen->key_job);
    j["key_stored"] = screen->key_check && screen->key_check->completed && screen->key_check->result &&
                      screen->key_check->result->has_value() && **screen->key_check->result;
    j["office_job"] = job_state(screen->office_job);
    j["default_app_job"] = job_state(screen->default_app_job);
    j["desktop_entry"] = screen->desktop_entry ? nlohmann::json(*screen->desktop_entry) : nlohmann::json();
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "");
    if (!start) return 2;
    const fs::path& work = start->work;
    config::Settings settings = test::probe_settings();
    settings.ai.provider = "anthropic";

    return test::run_probe(
        *start, settings, "settings probe",
        [&](app::OvistoApp& application) {
            application.ctx().secrets = system_store();
            application.ctx().navigate(Route::Settings, {});
        },
        [&](app::OvistoApp& application) {
            AppCtx& ctx = application.ctx();
            if (auto it = application.screens.find(Route::Settings); it != application.screens.end()) {
                if (auto* screen = dynamic_cast<screens::settings::SettingsScreen*>(it->second.get());
                    screen && screen->loaded) {
                    if (auto key = take(work / "save-key")) {
                        screen->key_input = std::move(*key);
                        screen->save_key(ctx);
                    }
                    if (take(work / "remove-key")) screen->remove_key(ctx);
                    if (take(work / "detect")) screen->detect_office();
                    if (take(work / "make-default")) screen->make_default();
                }
            }
            return state_of(application);
        });
}
