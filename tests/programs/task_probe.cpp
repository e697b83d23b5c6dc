// The whole shell on the PDF tools or the convert page, for the run under Xvfb.
//   task_probe RESOURCES WORK tools     the tools page, no files
//   task_probe RESOURCES WORK convert   the convert page given two PNG images and a PowerPoint file;
//                                       once WORK/drop appears, the two images are dropped anew
// "WORK/state.json" follows what the page holds.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <stb/stb_image_write.h>

#include "app/screens/tasks/task.hpp"
#include "app/screens/tasks/task_convert.hpp"
#include "app/screens/tasks/task_tools.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;

namespace {

bool write_png(const fs::path& path, int w, int h, unsigned char shade) {
    std::string pixels(static_cast<std::size_t>(w) * h * 3, static_cast<char>(shade));
    for (std::size_t i = 0; i < pixels.size(); i += 7) pixels[i] = static_cast<char>(i);
    return stbi_write_png(path.c_str(), w, h, 3, pixels.data(), w * 3) != 0;
}

template <class T>
std::string job_state(const std::optional<JobHandle<T>>& job) {
    if (!job) return "none";
    if (!job->completed) return "running";
    return job->result && job->result->has_value() ? "done" : "failed";
}

nlohmann::json state_of(app::OvistoApp& application) {
    nlohmann::json j{{"route", std::string(route::key(application.current_route))}};
    auto it = application.screens.find(application.current_route);
    if (it == application.screens.end()) return j;
    auto paths = [](const std::vector<fs::path>& list) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& p : list) out.push_back(p.filename().string());
        return out;
    };
    auto outputs = [&](const auto& job) {
        if (job && job->completed && job->result && job->result->has_value()) return paths(**job->result);
        return nlohmann::json::array();
    };
    if (auto* tools = dynamic_cast<screens::task::TaskScreen<screens::tools::ToolsFlow>*>(it->second.get())) {
        j["files"] = paths(tools->files);
        j["tool"] = std::string(screens::tools::info(tools->flow.tool).key);
        j["job"] = job_state(tools->job);
        j["outputs"] = outputs(tools->job);
    }
    if (auto* convert = dynamic_cast<screens::task::TaskScreen<screens::convert::ConvertFlow>*>(it->second.get())) {
        j["files"] = paths(convert->files);
        j["targets"] = job_state(convert->flow.targets_job);
        j["job"] = job_state(convert->job);
        j["outputs"] = outputs(convert->job);
    }
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "tools|convert", 1);
    if (!start) return 2;
    const std::string mode = start->args[0];
    const fs::path files = start->work / "files";
    fs::create_directories(files);
    const fs::path a = files / "a.png", b = files / "b.png", slides = files / "slides.pptx";
    if (!write_png(a, 300, 200, 200) || !write_png(b, 200, 300, 90)) return 2;
    std::ofstream(slides) << "PK";

    bool dropped = false;
    return test::run_probe(
        *start, test::probe_settings(), "task probe",
        [&](app::OvistoApp& application) {
            if (mode == "convert") {
                application.ctx().navigate(Route::Convert, {a, b, slides});
            } else {
                application.ctx().navigate(Route::Tools, {});
            }
        },
        [&](app::OvistoApp& application) {
            // What a drop on the page does: the shell hands the files to the current screen.
            if (!dropped && fs::exists(start->work / "drop")) {
                dropped = true;
                application.ctx().pending = NavRequest{{a, b}, std::nullopt, application.current_route};
            }
            return state_of(application);
        });
}
