// The whole shell on the viewer, for the run under Xvfb of the side-by-side panel. The
// translation service (the page text in capitals) and the recognition data of a folder
// (Debian's) are served on loopback. "WORK/state.json" follows what the panel holds; a file
// "WORK/open" naming a path opens that document.
//   viewer_panel_probe RESOURCES WORK TESSDATA PDF
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/screens/viewer.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string view_name(viewer::PageView v) {
    switch (v) {
        case viewer::PageView::Error: return "error";
        case viewer::PageView::Loading: return "loading";
        case viewer::PageView::NoTextLayer: return "no_text";
        case viewer::PageView::Garbled: return "garbled";
        case viewer::PageView::Translation: return "translation";
    }
    return "?";
}

// When each translation request arrived.
struct Requests {
    std::mutex mutex;
    std::vector<Clock::time_point> at;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "TESSDATA PDF", 2);
    if (!start) return 2;
    const fs::path& work = start->work;
    const fs::path tessdata = start->args[0];
    const fs::path pdf = start->args[1];

    test::LoopbackServer server;
    test::serve_tessdata(server, tessdata, {"eng", "osd"});
    Requests requests;
    server.handle("POST", "/api/v1/translate", [&requests](const test::Captured& req) {
        {
            std::lock_guard lock(requests.mutex);
            requests.at.push_back(Clock::now());
        }
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        std::string text = body.is_discarded() ? std::string() : body["body"]["text"].get<std::string>();
        for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        test::Reply reply;
        reply.content_type = "application/json";
        reply.body = nlohmann::json{{"result", text}}.dump();
        return reply;
    });

    config::Settings settings = test::probe_settings();
    settings.translate.base_url = test::base_url(server);
    settings.translate.translate_path = "/api/v1/translate";
    settings.translate.timeout_secs = 30;
    settings.translate.default_target = "kaa";
    test::loopback_models(settings, server);
    settings.ocr.languages = {"rus"};  // the step starts with another choice than the one confirmed

    const fs::path open_file = work / "open";
    // The settle instant of the page whose translation went out first, seen by the frames.
    std::optional<Clock::time_point> first_settle;
    std::size_t settle_requests = 0;
    return test::run_probe(
        *start, settings, "viewer panel probe",
        [&](app::OvistoApp& application) {
            // The side panel folded: the viewer's toolbar keeps its labels.
            application.ctx().ui.panel_collapsed = true;
            application.ctx().navigate(Route::Viewer, {pdf});
        },
        [&](app::OvistoApp& application) {
            AppCtx& ctx = application.ctx();
            std::error_code ec;
            if (fs::exists(open_file, ec)) {
                const std::string next = test::file_bytes(open_file);
                fs::remove(open_file, ec);
                ctx.open_document(fs::path(next.substr(0, next.find_last_not_of("\r\n") + 1)));
            }
            nlohmann::json j;
            j["route"] = route::key(application.current_route);
            std::size_t sent = 0;
            std::optional<Clock::time_point> first_request;
            {
                std::lock_guard lock(requests.mutex);
                sent = requests.at.size();
                if (!requests.at.empty()) first_request = requests.at.front();
            }
            j["requests"] = sent;
            if (auto it = application.screens.find(Route::Viewer); it != application.screens.end()) {
                const auto& s = static_cast<const screens::viewer::ViewerScreen&>(*it->second);
                const auto& p = s.side_panel;
                j["doc"] = s.path ? s.path->filename().string() : "";
                j["loaded"] = s.document.has_value();
                j["page_failed"] = s.textures && s.textures->failed_page(viewer::Surface::Page, 0);
                j["page"] = s.page;
                j["side"] = s.side_by_side;
                j["texts"] = p.texts.size();
                j["cached"] = p.cache.entries.size();
                j["translating"] = p.translate_job.has_value();
                j["text_job"] = p.text_job.has_value();
                j["recognized"] = p.recognized.size();
                j["view"] = view_name(viewer::page_view(p, s.page));
                j["step"] = p.step.choice ? p.step.choice->languages : std::vector<std::string>{};
                j["confirmed"] = ctx.session_ocr ? ctx.session_ocr->languages : std::vector<std::string>{};
                if (sent > 0 && settle_requests == 0 && p.settle) {
                    first_settle = p.settle->second;
                    settle_requests = sent;
                }
            }
            // How long after the page settled its first translation request arrived.
            if (first_settle && first_request)
                j["delay_ms"] =
                    std::chrono::duration_cast<std::chrono::milliseconds>(*first_request - *first_settle).count();
            return j;
        });
}
