// The whole shell on the models screen, for the run under Xvfb. It serves the tessdata files
// of a folder (Debian's) on loopback as the "best" and "fast" download sources, each after a pause
// so a running download can be seen; "bel" answers 500. "WORK/state.json" is rewritten whenever
// what the screen shows changes, so the script can wait for it. With ARCHIVE, the PDF
// component's archive is served as the release download too.
//   models_probe RESOURCES WORK TESSDATA [ARCHIVE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/screens/models/models.hpp"
#include "app/shell/app.hpp"
#include "app/shell/context.hpp"
#include "app/ui/host.hpp"
#include "core/base/paths.hpp"
#include "tests/programs/shell_window.hpp"
#include "tests/support/http_server.hpp"
#include "tests/programs/state_file.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A served file, answered after a pause so the running row can be seen.
test::Reply slow(std::string bytes) {
    test::Reply r;
    r.body = std::move(bytes);
    r.content_type = "application/octet-stream";
    r.delay = std::chrono::milliseconds(3000);
    return r;
}

nlohmann::json state_of(app::OvistoApp& application) {
    AppCtx& ctx = application.ctx();
    nlohmann::json j;
    j["route"] = route::key(application.current_route);
    j["banner"] = application.pdfium_banner_visible();
    j["pdfium_job"] = application.pdfium_job.has_value();
    std::error_code ec;
    j["pdfium_installed"] = fs::exists(ctx.paths.pdfium() / "libpdfium.so", ec);
    nlohmann::json installed = nlohmann::json::array();
    if (auto it = application.screens.find(Route::Models); it != application.screens.end()) {
        const auto& s = static_cast<const screens::models::ModelsScreen&>(*it->second);
        for (const auto& m : s.snapshot.installed) installed.push_back(m.variant + ":" + m.code);
        j["loaded"] = s.snapshot_job && s.snapshot_job->completed;
        j["dialog"] = s.batch.has_value();
        j["sized"] = s.batch && s.batch->job.completed;
        j["filter"] = s.filter;
        j["changing"] = s.change_job.has_value();
    }
    j["installed"] = installed;
    j["batch"] = ctx.model_downloads.batch.has_value();
    j["running"] = ctx.model_downloads.active.size();
    nlohmann::json failures = nlohmann::json::array();
    for (const auto& [key, f] : ctx.model_downloads.failures) failures.push_back(key);
    j["failures"] = failures;
    j["completed"] = ctx.model_downloads.completed;
    nlohmann::json toasts = nlohmann::json::array();
    for (const auto& t : ctx.toasts) toasts.push_back(t.text);
    j["toasts"] = toasts;
    // Every notice of the run, also those that have faded already.
    static std::vector<std::string> seen;
    for (const auto& t : ctx.toasts)
        if (std::find(seen.begin(), seen.end(), t.text) == seen.end()) seen.push_back(t.text);
    j["notices"] = seen;
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: models_probe RESOURCES WORK TESSDATA [ARCHIVE]\n");
        return 2;
    }
    const fs::path work = argv[2];
    const fs::path tessdata = argv[3];
    fs::create_directories(work);
    Result<AppPaths> paths = AppPaths::discover();
    if (!paths || !AppPaths::ensure(*paths)) {
        std::fprintf(stderr, "models_probe: no paths\n");
        return 2;
    }
    paths->resources = argv[1];

    test::LoopbackServer server;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tessdata, ec)) {
        if (e.path().extension() != ".traineddata") continue;
        const std::string bytes = read_file(e.path());
        const std::string name = e.path().filename().string();
        for (const char* variant : {"/best/", "/fast/"}) server.on("GET", variant + name, slow(bytes));
    }
    test::Reply broken;
    broken.status = 500;
    broken.body = "server error";
    server.on("GET", "/best/bel.traineddata", broken);
    if (argc > 4) {
        // The download runs a while, so its progress can be seen.
        test::Reply archive = slow(read_file(argv[4]));
        archive.delay = std::chrono::milliseconds(2000);
        server.on("GET", "/pdfium/" + fs::path(argv[4]).filename().string(), archive);
    }

    config::Settings settings = test::probe_settings();
    std::string base = server.url("");
    if (base.ends_with('/')) base.pop_back();
    settings.models.sources = {{"tessdata_best", "best", base + "/best/{code}.traineddata"},
                               {"tessdata_fast", "fast", base + "/fast/{code}.traineddata"}};
    settings.models.pdfium_release_url = base + "/pdfium";
    settings.offline.models_url = "http://127.0.0.1:9/models";

    test::StateFile state_file(work / "state.json");
    return test::run_shell(
        *paths, settings, "models probe",
        [](app::OvistoApp& application) { application.ctx().navigate(Route::Models, {}); },
        [&](app::OvistoApp& application) {
            state_file.write(state_of(application));
            ui::host().repaint->request_after(std::chrono::milliseconds(100));
        });
}
