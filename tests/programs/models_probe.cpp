// The whole shell on the models screen, for the run under Xvfb. It serves the tessdata files
// of a folder (Debian's) on loopback as the "best" and "fast" download sources, each after a pause
// so a running download can be seen; "bel" answers 500. "WORK/state.json" follows what the
// screen shows, so the script can wait for it. With ARCHIVE, the PDF
// component's archive is served as the release download too; with "silent" in its place the
// release download is taken and never answered. The request "download" starts the component's
// download as its banner's button does, "cancel" cancels it as the banner's Cancel does, and
// "cancel_ms" in the state is the time from the cancel to the banner's job gone (-1 before).
//   models_probe RESOURCES WORK TESSDATA [ARCHIVE|silent]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/screens/models/models.hpp"
#include "core/recognition/pdfium.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;

namespace {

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
    j["toasts"] = test::toast_texts(ctx);
    // Every notice of the run, also those that have faded already.
    static std::vector<std::string> seen;
    for (const auto& t : ctx.toasts)
        if (std::find(seen.begin(), seen.end(), t.text) == seen.end()) seen.push_back(t.text);
    j["notices"] = seen;
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "TESSDATA [ARCHIVE]", 1);
    if (!start) return 2;
    const fs::path tessdata = start->args[0];

    test::LoopbackServer server;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tessdata, ec)) {
        if (e.path().extension() != ".traineddata") continue;
        const std::string bytes = test::file_bytes(e.path());
        const std::string name = e.path().filename().string();
        for (const char* variant : {"/best/", "/fast/"}) server.on("GET", variant + name, slow(bytes));
    }
    test::Reply broken;
    broken.status = 500;
    broken.body = "server error";
    server.on("GET", "/best/bel.traineddata", broken);
    const bool silent = start->args.size() > 1 && start->args[1] == "silent";
    if (silent) {
        // Taken and never answered (the server cuts the wait when it stops).
        test::Reply never;
        never.content_type = "application/octet-stream";
        never.delay = std::chrono::hours(1);
        server.on("GET", "/pdfium/" + models::pdfium_archive_name(models::pdfium_platform().value_or("linux-x64")), never);
    } else if (start->args.size() > 1) {
        // The download runs a while, so its progress can be seen.
        const fs::path archive_file = start->args[1];
        test::Reply archive = slow(test::file_bytes(archive_file));
        archive.delay = std::chrono::milliseconds(2000);
        server.on("GET", "/pdfium/" + archive_file.filename().string(), archive);
    }

    config::Settings settings = test::probe_settings();
    test::loopback_models(settings, server);
    settings.models.pdfium_release_url = test::base_url(server) + "/pdfium";

    std::optional<std::chrono::steady_clock::time_point> cancelled_at;
    long cancel_ms = -1;
    return test::run_probe(
        *start, settings, "models probe",
        [](app::OvistoApp& application) { application.ctx().navigate(Route::Models, {}); },
        [&](app::OvistoApp& application) {
            if (test::take_request(*start, "download")) application.start_pdfium_download();
            if (test::take_request(*start, "cancel") && application.pdfium_job) {
                cancelled_at = std::chrono::steady_clock::now();
                application.pdfium_job->cancel();
            }
            if (cancelled_at && cancel_ms < 0 && !application.pdfium_job)
                cancel_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - *cancelled_at)
                                                  .count());
            nlohmann::json j = state_of(application);
            j["cancel_ms"] = cancel_ms;
            return j;
        });
}
