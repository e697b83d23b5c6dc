// The whole shell with the text translation and languages screens, for the end-to-end run
// under Xvfb. It plays the vendor's services on loopback itself: a translation service and a
// model server holding a tiny real model (core, English, Uzbek and Russian packs) made here.
//   translate_probe RESOURCES WORK online    the service answers; offline translation is off
//   translate_probe RESOURCES WORK offline   offline translation on, the service is down
//   translate_probe RESOURCES WORK silent    the service takes every request and never
//                                            answers; the typed text is handed in at the start
//   translate_probe RESOURCES WORK silent=N  the same with the translation's time-out N seconds
// WORK keeps the made model ("made/") across runs; "WORK/state.json" follows what the screens
// show, so the script can wait for it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/screens/text_translate.hpp"
#include "core/settings/config.hpp"
#include "core/jobs/jobs.hpp"
#include "core/offline/offline.hpp"
#include "mt-engine/model_fixture.hpp"
#include "mt_sys/mt_sys.hpp"
#include "tests/core/offline/model_store_fixture.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;
namespace tt = screens::text_translate;

namespace {

constexpr std::string_view kTyped = "salom dunyo";

struct Made {
    test::ModelSet set;
    std::map<std::string, fs::path> files;  // lang (empty: core) -> file
};

// The tiny model, made once per WORK directory and reused by later runs.
Made make_model(const fs::path& dir) {
    Made made;
    fs::create_directories(dir);
    const std::vector<std::pair<std::string, std::string>> packs = {
        {"eng_Latn", "eng_Latn.gguf"}, {"uzn_Latn", "uzn_Latn.gguf"}, {"rus_Cyrl", "rus_Cyrl.gguf"}};
    if (!fs::exists(dir / "core.gguf")) {
        mt::test::Models models(dir);
        mt::test::ModelSpec spec;
        spec.eos_boost = 1.0f;
        mt::test::write_core(dir / "core.gguf", spec);
        int seed = 3;
        for (const auto& [lang, file] : packs)
            mt::test::write_module(dir / file, spec, lang, models.spm(), models.pieces(), "", seed++);
    }
    made.set.core_id = "tiny1";
    made.set.files.push_back({"core.gguf", "core", "", test::read_bytes(dir / "core.gguf")});
    made.files[""] = dir / "core.gguf";
    for (const auto& [lang, file] : packs) {
        made.set.files.push_back({file, "pack", lang, test::read_bytes(dir / file)});
        made.files[lang] = dir / file;
    }
    made.set.manifest = test::manifest_text(made.set.core_id, "Tiny", made.set.files);
    return made;
}

// What the offline engine gives for the typed text, from the installed files directly.
std::string expected_offline(const fs::path& model_dir, const config::Settings& settings) {
    auto model = mt_sys::Model::load(
        {model_dir / "core.gguf", model_dir / "uzn_Latn.gguf", model_dir / "eng_Latn.gguf"}, 1, 0);
    if (!model) return "error: " + model.error();
    std::vector<std::string> units;
    for (const auto& u : offline::group_units(kTyped, offline::kUnitChars))
        if (u.kind == offline::Unit::Kind::Translate) units.push_back(u.text);
    auto out = model->translate(units, "uzn_Latn", "eng_Latn", settings.offline.beam, settings.offline.batch);
    if (!out || out->empty()) return "error: " + (out ? std::string("no output") : out.error());
    return out->front();
}

std::string source_name(const std::optional<hybrid::Source>& s) {
    if (!s) return "";
    switch (s->kind) {
        case hybrid::Source::Kind::Online:
            return "online";
        case hybrid::Source::Kind::Offline:
            return "offline";
        case hybrid::Source::Kind::OfflineModel:
            return "model:" + s->model;
    }
    return "";
}

nlohmann::json state_of(app::OvistoApp& application, const fs::path& model_dir) {
    AppCtx& ctx = application.ctx();
    nlohmann::json j;
    j["route"] = route::key(application.current_route);
    if (auto it = application.screens.find(Route::TextTranslate); it != application.screens.end()) {
        const auto& s = static_cast<const tt::TextTranslateScreen&>(*it->second);
        j["input"] = s.input;
        j["output"] = s.output;
        j["source"] = source_name(s.source_used);
        j["error"] = s.error.value_or("");
        j["mode"] = s.mode == tt::Mode::Translate ? "translate" : "script";
        j["busy"] = s.request && !s.request->job.completed;
    }
    nlohmann::json installed = nlohmann::json::array(), available = nlohmann::json::array();
    if (ctx.offline.status) {
        for (const auto& p : ctx.offline.status->installed) installed.push_back(p.code);
        for (const auto& p : ctx.offline.status->available) available.push_back(p.code);
    }
    j["installed"] = installed;
    j["available"] = available;
    j["remote"] = ctx.offline.remote.has_value();
    j["job"] = ctx.offline.job_running();
    nlohmann::json files = nlohmann::json::array();
    std::error_code ec;
    if (fs::is_directory(model_dir, ec))
        for (const auto& e : fs::directory_iterator(model_dir, ec))
            if (e.is_regular_file()) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    j["files"] = files;
    j["toasts"] = test::toast_texts(ctx);
    j["offline_enabled"] = ctx.settings.offline.enabled;
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "online|offline|silent[=SECONDS]", 1);
    if (!start) return 2;
    const bool offline_mode = start->args[0] == "offline";
    const bool silent_mode = start->args[0].starts_with("silent");
    // A silent service is waited for longer than a benchmark's window, unless told otherwise.
    std::uint64_t silent_timeout = 300;
    if (start->args[0].starts_with("silent=")) silent_timeout = std::stoull(start->args[0].substr(7));

    const Made made = make_model(start->work / "made");
    test::LoopbackServer models;
    test::serve(models, "/m", made.set, {}, std::chrono::milliseconds(250));  // downloads show progress
    auto service = std::make_unique<test::LoopbackServer>();
    test::Reply answer;
    answer.content_type = "application/json";
    answer.body = R"({"result":"Hello world from the service"})";
    if (silent_mode) {
        // Taken and never answered (the server cuts the wait when it stops).
        answer.delay = std::chrono::hours(1);
    }
    service->on("POST", "/api/v1/translate", answer);

    config::Settings settings = test::probe_settings();
    settings.translate.base_url = offline_mode ? "http://127.0.0.1:9" : test::base_url(*service);
    settings.translate.translate_path = "/api/v1/translate";
    settings.translate.timeout_secs = silent_mode ? silent_timeout : 5;
    settings.translate.default_source = "uzn_Latn";
    settings.translate.default_target = "eng_Latn";
    settings.offline.models_url = models.url("/m");
    settings.offline.default_languages = {"en", "uz"};
    settings.offline.download_backoff_ms = 50;
    settings.offline.enabled = offline_mode;
    if (offline_mode) service.reset();  // the service is down

    const fs::path model_dir = start->paths.offline();
    const std::string expected = offline_mode ? expected_offline(model_dir, settings) : "";

    return test::run_probe(
        *start, settings, "translate probe",
        [&](app::OvistoApp& application) {
            // The screen starts on the pair the run checks.
            auto screen = screens::create(Route::TextTranslate, application.ctx());
            auto& text = static_cast<tt::TextTranslateScreen&>(*screen);
            text.source = "uzn_Latn";
            text.target = "eng_Latn";
            if (silent_mode) text.apply_intent(Intent::with_text(std::string(kTyped)));
            application.screens[Route::TextTranslate] = std::move(screen);
            application.ctx().navigate(Route::TextTranslate, {});
        },
        [&](app::OvistoApp& application) {
            nlohmann::json j = state_of(application, model_dir);
            j["expected_offline"] = expected;
            return j;
        });
}
