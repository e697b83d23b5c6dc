// The whole shell on the recognition screen, for the run under Xvfb. It writes a three-page
// PDF (pages 1 and 3 are pictures of Uzbek and Russian text, page 2 has its own text) and
// serves the tessdata files of a folder (Debian's) on loopback. Files the script touches in
// WORK drive it: "open" opens the PDF, "choose" picks uzb, rus and eng in the language step,
// "light" switches to the light theme. "WORK/state.json" follows what the screen shows.
// With "offline" after TESSDATA it is a first run without internet instead: nothing served,
// the download sources on a closed loopback port, the system's tessdata (the run names it in
// OVISTO_SYSTEM_TESSDATA) the only data; the PDF is two scanned pages, English and Uzbek, and
// "choose" picks eng and uzb. With "offline_missing" it is the same first run in Karakalpak,
// and "choose" picks Karakalpak (Latin), whose data is nowhere, beside eng and uzb.
//   ocr_probe RESOURCES WORK TESSDATA [offline|offline_missing]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/screens/ocr/ocr_screen.hpp"
#include "platform/process.hpp"
#include "tests/core/pdf/pdf_fixtures.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;
using screens::ocr::OcrScreen;

namespace {

const std::string kUzbek =
    "Oʻzbekiston Respublikasi Markaziy Osiyoning markazida joylashgan. Bugʻdoy va paxta dalalari keng "
    "yoyilgan. Bogʻlarda oʻrik, olma va uzum pishadi.";
const std::string kEnglish =
    "The city council met on Monday to discuss the new library. Most of the old books will move to the "
    "reading room on the second floor before the winter.";
const std::string kRussian =
    "Распознавание печатного текста лучше всего работает, когда страница чистая, буквы чёткие, а строки ровные.";

bool run_tool(std::vector<std::string> argv) {
    auto child = platform::Child::spawn(argv, platform::Stdio::pipe(), platform::Stdio::pipe());
    if (!child) return false;
    auto out = child->communicate(std::chrono::steady_clock::now() + std::chrono::seconds(120), 64u << 20);
    if (!out || out->status != 0) {
        std::fprintf(stderr, "ocr_probe: %s failed: %s\n", argv[0].c_str(), out ? out->err.c_str() : "");
        return false;
    }
    return true;
}

// A picture of `text` at 300 dpi as a one-page PDF.
bool picture_pdf(const fs::path& dir, const std::string& stem, const std::string& text) {
    const fs::path png = dir / (stem + ".png");
    return run_tool({"/usr/bin/convert", "-density", "300", "-units", "PixelsPerInch", "-background", "white",
                     "-fill", "black", "-font", "DejaVu-Serif", "-pointsize", "14", "-size", "2000x",
                     "caption:" + text, "-bordercolor", "white", "-border", "100", "-colorspace", "Gray", "-depth",
                     "8", png.string()}) &&
           run_tool({"/usr/bin/img2pdf", "--output", (dir / (stem + ".pdf")).string(), png.string()});
}

bool three_pages(const fs::path& dir, const fs::path& out) {
    test::HandPage digital;
    digital.lines = {{72, 700, 16, "The second page has its own digital text layer."},
                     {72, 670, 16, "It is shown as it is and never recognized again."}};
    test::write_file(dir / "p2.pdf", test::hand_pdf({digital}));
    return picture_pdf(dir, "p1", kUzbek) && picture_pdf(dir, "p3", kRussian) &&
           run_tool({"/usr/bin/qpdf", "--empty", "--pages", (dir / "p1.pdf").string(), (dir / "p2.pdf").string(),
                     (dir / "p3.pdf").string(), "--", out.string()});
}

// Two scanned pages, English then Uzbek.
bool scanned_pages(const fs::path& dir, const fs::path& out) {
    return picture_pdf(dir, "s1", kEnglish) && picture_pdf(dir, "s2", kUzbek) &&
           run_tool({"/usr/bin/qpdf", "--empty", "--pages", (dir / "s1.pdf").string(),
                     (dir / "s2.pdf").string(), "--", out.string()});
}

// Recognition files in the program's own store (downloads land there).
int stored_models(const fs::path& data) {
    int n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(data / "tessdata", ec), end; !ec && it != end; it.increment(ec))
        n += it->path().extension() == ".traineddata";
    return n;
}

OcrScreen* screen_of(app::OvistoApp& application) {
    auto it = application.screens.find(Route::Ocr);
    if (it == application.screens.end() || !it->second) return nullptr;
    return dynamic_cast<OcrScreen*>(it->second.get());
}

nlohmann::json state_of(app::OvistoApp& application) {
    nlohmann::json j;
    j["route"] = route::key(application.current_route);
    j["quit_dialog"] = application.quit_dialog;
    OcrScreen* s = screen_of(application);
    if (s == nullptr) {
        j["phase"] = "none";
        return j;
    }
    j["phase"] = s->open_job ? "opening" : !s->opened ? "empty" : s->show_languages ? "languages" : s->run ? "running" : "done";
    j["chosen"] = s->language_step.choice ? s->language_step.choice->languages : std::vector<std::string>{};
    j["unsaved"] = s->has_unsaved_changes();
    // The language step's options: those it lists as installed, those whose chip would download.
    nlohmann::json installed = nlohmann::json::array(), downloads = nlohmann::json::array();
    for (const auto& o : s->language_step.options) {
        if (o.installed) installed.push_back(o.code);
        if (s->language_step.needs_download(o.code)) downloads.push_back(o.code);
    }
    j["installed"] = installed;
    j["downloads"] = downloads;
    j["run_error"] = s->run_error ? application.ctx().error_text(*s->run_error) : "";
    // What the step says before a run about the chosen languages without data.
    j["missing"] = s->language_step.missing_chosen();
    j["missing_notice"] = s->language_step.missing_text(application.ctx().i18n);
    nlohmann::json pages = nlohmann::json::array();
    for (const auto& p : s->document.pages)
        pages.push_back({{"state", int(p.state)},
                         {"source", !p.source ? "none" : p.from_text_layer() ? "layer" : "ocr"},
                         {"text", p.text},
                         {"edited", p.edited()}});
    j["pages"] = pages;
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "TESSDATA", 1);
    if (!start) return 2;
    const fs::path& work = start->work;
    const fs::path tessdata = start->args[0];
    const bool missing = start->args.size() > 1 && start->args[1] == "offline_missing";
    const bool offline = missing || (start->args.size() > 1 && start->args[1] == "offline");
    const fs::path pdf = work / "scan.pdf";
    if (!(offline ? scanned_pages(work, pdf) : three_pages(work, pdf))) return 2;
    nlohmann::json sources{{"uzb", kUzbek}, {"rus", kRussian}, {"eng", kEnglish}};
    std::ofstream(work / "sources.json") << sources.dump();
    const std::vector<std::string> chosen_languages =
        missing   ? std::vector<std::string>{"kaa_Latn", "eng", "uzb"}
        : offline ? std::vector<std::string>{"eng", "uzb"}
                  : std::vector<std::string>{"uzb", "rus", "eng"};

    test::LoopbackServer server;
    if (!offline) test::serve_tessdata(server, tessdata, {"uzb", "rus", "eng"});
    config::Settings settings = test::probe_settings();
    test::loopback_models(settings, server);
    if (offline) {
        // No internet: every download source refuses at once.
        settings.models.sources = {{"tessdata_best", "best", "http://127.0.0.1:9/best/{code}.traineddata"},
                                   {"tessdata_fast", "fast", "http://127.0.0.1:9/fast/{code}.traineddata"}};
        settings.models.catalog_url.reset();
    }
    settings.ocr.variant = "best";
    settings.ocr.languages = {"eng"};
    if (missing) settings.ui_language = "kaa";

    bool opened = false, chosen = false, light = false;
    return test::run_probe(
        *start, settings, "ocr probe",
        [](app::OvistoApp& application) {
            application.ctx().ui.dark_mode = true;
            // The side panel folded: the screen has the whole width of the window.
            application.ctx().ui.panel_collapsed = true;
            application.ctx().navigate(Route::Ocr, {});
        },
        [&](app::OvistoApp& application) {
            OcrScreen* s = screen_of(application);
            if (s != nullptr && !opened && fs::exists(work / "open")) {
                opened = true;
                s->open_files({pdf}, application.ctx());
            }
            if (s != nullptr && !chosen && fs::exists(work / "choose") && s->language_step.choice) {
                chosen = true;
                s->language_step.choice->languages = chosen_languages;
            }
            if (!light && fs::exists(work / "light")) {
                light = true;
                application.ctx().ui.dark_mode = false;
            }
            nlohmann::json j = state_of(application);
            j["dark_mode"] = application.ctx().ui.dark_mode;
            j["stored_models"] = stored_models(start->paths.data);
            return j;
        });
}
