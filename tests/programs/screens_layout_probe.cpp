// The whole shell for the run under Xvfb over every screen: where each item of the frame was
// laid out (every control, text and child window, by the window it went into) and what each
// window lets through, so the run can find controls drawn over each other or cut off by their
// panel or the window. Files the script writes in WORK drive it: "lang" (uz, kaa, ru or en)
// switches the interface language, "light" and "dark" the theme, "route" (a screen's key)
// shows that screen, and "layout" (holding a tag) has the next frame's items written to
// WORK/layout.json with that tag.
//   screens_layout_probe RESOURCES WORK
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/programs/item_log.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;

namespace {

// The request file's first line, once (the file is taken).
std::optional<std::string> take_line(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    std::string line;
    {
        std::ifstream in(file);
        std::getline(in, line);
    }
    fs::remove(file, ec);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "");
    if (!start) return 2;
    const fs::path& work = start->work;

    config::Settings settings = test::probe_settings();
    settings.models.sources = {{"tessdata_best", "best", "http://127.0.0.1:9/best/{code}.traineddata"},
                               {"tessdata_fast", "fast", "http://127.0.0.1:9/fast/{code}.traineddata"}};
    settings.models.catalog_url.reset();
    settings.offline.models_url = "http://127.0.0.1:9/models";
    settings.translate.base_url = "http://127.0.0.1:9";
    settings.ai.base_url = "http://127.0.0.1:9";

    std::optional<std::string> layout_tag;
    return test::run_probe(
        *start, settings, "screens layout probe",
        [&](app::OvistoApp& application) { application.ctx().ui.dark_mode = true; },
        [&](app::OvistoApp& application) {
            AppCtx& ctx = application.ctx();
            // The layout asked for in the last frame is this frame's: every request before it
            // has been drawn once.
            if (layout_tag) {
                nlohmann::json j = test::item_log::frame_json();
                j["tag"] = *layout_tag;
                j["route"] = route::key(application.current_route);
                const ImVec2 display = ImGui::GetIO().DisplaySize;
                j["display"] = {display.x, display.y};
                const fs::path tmp = work / "layout.json.tmp";
                {
                    std::ofstream out(tmp, std::ios::trunc);
                    out << j.dump() << "\n";
                }
                std::error_code ec;
                fs::rename(tmp, work / "layout.json", ec);
                layout_tag.reset();
            }
            if (auto code = take_line(work / "lang")) {
                for (i18n::Locale l : i18n::kLocales)
                    if (i18n::locale_code(l) == *code) {
                        ctx.i18n.locale = l;
                        ctx.settings.ui_language = *code;
                    }
            }
            if (take_line(work / "light")) ctx.ui.dark_mode = false;
            if (take_line(work / "dark")) ctx.ui.dark_mode = true;
            if (auto key = take_line(work / "route"))
                for (Route r : route::all_routes())
                    if (route::key(r) == *key) ctx.navigate(r, {});
            if (auto tag = take_line(work / "layout")) layout_tag = *tag;

            nlohmann::json j;
            j["route"] = route::key(application.current_route);
            j["lang"] = std::string(i18n::locale_code(ctx.i18n.locale));
            j["dark_mode"] = ctx.ui.dark_mode;
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            j["display"] = {display.x, display.y};
            j["popup_open"] = GImGui->OpenPopupStack.Size > 0;
            j["layout_asked"] = layout_tag.has_value();
            j["items_seen"] = test::item_log::log().calls > 0;
            return j;
        });
}
