// What every probe of the Xvfb runs starts with and how it runs: its folders from the command
// line (`PROBE RESOURCES WORK ARGS...`), the app's paths over the build tree's resources, and
// the shell in a window whose state file WORK/state.json follows every frame. The state a
// probe gives is written with a `frame` counter, so a run can wait until the screen shows it;
// frames keep coming every 100 ms, so jobs that end without input are seen. A request file
// "idle" stops that tick: from then on only the app's own wake-ups draw frames (the state
// says `"idle": true`), so a benchmark can count them and the processor time they cost.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/app.hpp"
#include "app/context/context.hpp"
#include "app/ui/host.hpp"
#include "core/base/paths.hpp"
#include "tests/programs/shell_window.hpp"
#include "tests/programs/state_file.hpp"
#include "tests/support/http_server.hpp"

namespace ovisto::test {

struct ProbeStart {
    AppPaths paths;
    std::filesystem::path work;
    std::vector<std::string> args;  // those after RESOURCES and WORK
};

// `PROBE RESOURCES WORK ARGS...` with at least `min_args` ARGS: WORK made, the app's paths
// found and made, its resources those of the build tree. None (after a line on standard
// error) when the arguments or the paths are wrong.
inline std::optional<ProbeStart> start_probe(int argc, char** argv, const char* usage, std::size_t min_args = 0) {
    const char* name = argc > 0 ? argv[0] : "probe";
    if (argc < 3 || static_cast<std::size_t>(argc - 3) < min_args) {
        std::fprintf(stderr, "usage: %s RESOURCES WORK %s\n", name, usage);
        return std::nullopt;
    }
    ProbeStart start;
    start.work = argv[2];
    std::error_code ec;
    std::filesystem::create_directories(start.work, ec);
    Result<AppPaths> paths = AppPaths::discover();
    if (!paths || !AppPaths::ensure(*paths)) {
        std::fprintf(stderr, "%s: no paths\n", name);
        return std::nullopt;
    }
    paths->resources = argv[1];
    start.paths = std::move(*paths);
    for (int i = 3; i < argc; ++i) start.args.emplace_back(argv[i]);
    return start;
}

// Whether the run left a request file in WORK; taken (removed) when it did.
inline bool take_request(const ProbeStart& start, const char* name) {
    std::error_code ec;
    return std::filesystem::remove(start.work / name, ec);
}

// The request file's first line, once (the file is taken); nothing when there is none.
inline std::optional<std::string> take_line(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    std::string line;
    {
        std::ifstream in(file);
        std::getline(in, line);
    }
    std::filesystem::remove(file, ec);
    return line;
}

using ProbeState = std::function<nlohmann::json(desktop::app::OvistoApp&)>;

// Runs the shell until its window closes: `prepare` once the application exists, then after
// every frame `state` gives what the state file holds (with the frame's number).
inline int run_probe(const ProbeStart& start, const config::Settings& settings, const char* title,
                     const std::function<void(desktop::app::OvistoApp&)>& prepare, const ProbeState& state) {
    StateFile file(start.work / "state.json");
    long frame = 0;
    bool idle = false;
    return run_shell(start.paths, settings, title, prepare, [&](desktop::app::OvistoApp& application) {
        if (!idle && take_request(start, "idle")) idle = true;
        nlohmann::json j = state(application);
        j["frame"] = ++frame;
        j["idle"] = idle;
        file.write(j);
        if (!idle) desktop::ui::host().repaint->request_after(std::chrono::milliseconds(100));
    });
}

inline std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A loopback server's address without a closing slash, for the settings' base URLs.
inline std::string base_url(const LoopbackServer& server) {
    std::string base = server.url("");
    if (base.ends_with('/')) base.pop_back();
    return base;
}

// The recognition download sources over a loopback server (its "/best/" and "/fast/" paths);
// the offline models' catalogue where nothing listens.
inline void loopback_models(config::Settings& settings, const LoopbackServer& server) {
    const std::string base = base_url(server);
    settings.models.sources = {{"tessdata_best", "best", base + "/best/{code}.traineddata"},
                               {"tessdata_fast", "fast", base + "/fast/{code}.traineddata"}};
    settings.offline.models_url = "http://127.0.0.1:9/models";
}

// Serves "CODE.traineddata" of a tessdata folder under "/best/" for each code that is there.
inline void serve_tessdata(LoopbackServer& server, const std::filesystem::path& tessdata,
                           const std::vector<std::string>& codes) {
    for (const std::string& code : codes) {
        const std::filesystem::path file = tessdata / (code + ".traineddata");
        if (!std::filesystem::exists(file)) continue;
        Reply r;
        r.body = file_bytes(file);
        r.content_type = "application/octet-stream";
        server.on("GET", "/best/" + code + ".traineddata", r);
    }
}

// The texts of the toasts shown now.
inline nlohmann::json toast_texts(desktop::AppCtx& ctx) {
    nlohmann::json toasts = nlohmann::json::array();
    for (const auto& t : ctx.toasts) toasts.push_back(t.text);
    return toasts;
}

}  // namespace ovisto::test
