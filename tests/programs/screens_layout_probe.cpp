// The whole shell for the run under Xvfb over every screen: where each item of the frame was
// laid out (every control, text and child window, by the window it went into) and what each
// window lets through, so the run can find controls drawn over each other or cut off by their
// panel or the window. Files the script writes in WORK drive it: "lang" (uz, kaa, ru or en)
// switches the interface language, "light" and "dark" the theme, "route" (a screen's key)
// shows that screen, "scene" shows one with something in it ("viewer_book" and "ocr_book": a
// three-page PDF of its own opened there; "editor_docx" and "editor_xlsx": a DOCX and a
// workbook of its own in the office editor; "text_failed": a text handed to translation, which
// fails with no service; "ocr_failed": recognition of the PDF in Karakalpak, whose data cannot
// be had; "editor_translate" and "editor_find": the DOCX with the translation panel, and with
// the find bar's replace row; "login": the sign-in dialog; "login_failed": the dialog after an
// e-mail sign-in no service answered; "ask_no_key": a question about a text file to an AI
// provider that needs a key nobody gave; "text_503": a translation the service answers 503 with
// an HTML page; "ask_html": a question whose provider answers 200 with an HTML page), and
// "layout" (holding a tag) has the next frame's items written to
// WORK/layout.json with that tag.
//   screens_layout_probe RESOURCES WORK
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/screens/ask/ask_screen.hpp"
#include "app/screens/editor/editor_screen.hpp"
#include "app/screens/ocr/ocr_screen.hpp"
#include "app/screens/text_translate.hpp"
#include "app/screens/viewer.hpp"
#include "app/ui/host.hpp"
#include "core/document/io.hpp"
#include "core/instance/secrets.hpp"
#include "core/workbook/workbook.hpp"
#include "tests/core/pdf/pdf_fixtures.hpp"
#include "tests/programs/item_log.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;

namespace {

template <class S>
S* screen_of(app::OvistoApp& application, Route route) {
    auto it = application.screens.find(route);
    if (it == application.screens.end() || !it->second) return nullptr;
    return dynamic_cast<S*>(it->second.get());
}

// Whether the scene asked for is drawn: its document open, or its translation failed.
bool scene_ready(app::OvistoApp& application, const std::string& scene) {
    if (scene == "viewer_book") {
        const auto* v = screen_of<screens::viewer::ViewerScreen>(application, Route::Viewer);
        return application.current_route == Route::Viewer && v != nullptr && v->page_count() == 3;
    }
    if (scene == "ocr_book") {
        const auto* o = screen_of<screens::ocr::OcrScreen>(application, Route::Ocr);
        return application.current_route == Route::Ocr && o != nullptr && !o->open_job &&
               o->document.pages.size() == 3;
    }
    if (scene == "editor_docx" || scene == "editor_xlsx") {
        const auto* e = screen_of<screens::editor::EditorScreen>(application, Route::Editor);
        if (application.current_route != Route::Editor || e == nullptr || !e->path) return false;
        if (scene == "editor_docx") return e->body.rich != nullptr && !e->load_job;
        return e->body.sheet != nullptr && e->body.sheet->book.has_value() && !e->body.sheet->loading;
    }
    if (scene == "ocr_failed") {
        const auto* o = screen_of<screens::ocr::OcrScreen>(application, Route::Ocr);
        return application.current_route == Route::Ocr && o != nullptr && !o->run && o->run_error.has_value();
    }
    if (scene == "editor_translate" || scene == "editor_find") {
        const auto* e = screen_of<screens::editor::EditorScreen>(application, Route::Editor);
        if (application.current_route != Route::Editor || e == nullptr || !e->path || e->load_job) return false;
        return scene == "editor_translate" ? e->translate != nullptr : e->find.open && e->find.show_replace;
    }
    if (scene == "login") return application.ctx().login_dialog.open;
    if (scene == "login_failed") {
        const auto& dialog = application.ctx().login_dialog;
        return dialog.open && !dialog.busy() && dialog.failure.has_value();
    }
    if (scene == "text_503") {
        const auto* t = screen_of<screens::text_translate::TextTranslateScreen>(application, Route::TextTranslate);
        return application.current_route == Route::TextTranslate && t != nullptr && t->error.has_value() &&
               (!t->request || t->request->job.completed);
    }
    if (scene == "ask_no_key" || scene == "ask_html") {
        const auto* a = screen_of<screens::ask::AskScreen>(application, Route::Ask);
        return application.current_route == Route::Ask && a != nullptr && !a->exchanges.empty() &&
               a->exchanges.back().job.completed;
    }
    if (scene == "text_failed") {
        const auto* t = screen_of<screens::text_translate::TextTranslateScreen>(application, Route::TextTranslate);
        return application.current_route == Route::TextTranslate && t != nullptr && t->error.has_value();
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "");
    if (!start) return 2;
    const fs::path& work = start->work;
    const fs::path pdf = work / "book.pdf";
    test::write_file(pdf, test::three_page_pdf());
    // A letter of a few paragraphs, and a small workbook.
    const fs::path docx = work / "letter.docx", xlsx = work / "cities.xlsx", csv = work / "cities.csv";
    {
        document::Document letter;
        for (const char* line : {"Nukus is a city on the Amu Darya.", "Its population grows year by year.",
                                 "The museum holds a famous collection of art."})
            letter.blocks.emplace_back(document::Paragraph::plain(line));
        if (!document::save(letter, docx, document::DocFormat::Docx)) return 2;
        test::write_file(csv, "City,Population\nNukus,329000\nTashkent,3040000\n");
        test::write_file(work / "notes.txt", "Nukus is a city on the Amu Darya. Its museum holds a famous collection.\n");
        Result<workbook::Workbook> cities = workbook::Workbook::from_csv_file(csv);
        if (!cities || !cities->save(xlsx)) return 2;
    }

    // A gateway's pages where an answer was due: a 503 for translation, a 200 for the AI provider.
    test::LoopbackServer gateway;
    std::string page = "<!DOCTYPE html><html><head><title>503 Service Temporarily Unavailable</title></head><body>";
    for (int i = 0; i < 12; ++i) page += "<p>The server is temporarily unable to service your request.</p>";
    page += "</body></html>";
    test::Reply unavailable;
    unavailable.status = 503;
    unavailable.content_type = "text/html";
    unavailable.body = page;
    gateway.on("POST", "/api/v1/translate", unavailable);
    test::Reply html = unavailable;
    html.status = 200;
    gateway.on("POST", "/chat/completions", html);

    config::Settings settings = test::probe_settings();
    settings.models.sources = {{"tessdata_best", "best", "http://127.0.0.1:9/best/{code}.traineddata"},
                               {"tessdata_fast", "fast", "http://127.0.0.1:9/fast/{code}.traineddata"}};
    settings.models.catalog_url.reset();
    settings.offline.models_url = "http://127.0.0.1:9/models";
    settings.translate.base_url = "http://127.0.0.1:9";
    settings.ai.base_url = "http://127.0.0.1:9";

    std::optional<std::string> layout_tag;
    std::string scene;
    bool login_pending = false, ask_pending = false;
    return test::run_probe(
        *start, settings, "screens layout probe",
        [&](app::OvistoApp& application) {
            application.ctx().ui.dark_mode = true;
            // The sign-in needs the account centre, which waits for a secret store.
            if (!application.ctx().secrets) application.ctx().secrets = MemoryStore::shared();
        },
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
            if (auto code = test::take_line(work / "lang")) {
                for (i18n::Locale l : i18n::kLocales)
                    if (i18n::locale_code(l) == *code) {
                        ctx.i18n.locale = l;
                        ctx.settings.ui_language = *code;
                    }
            }
            if (test::take_line(work / "light")) ctx.ui.dark_mode = false;
            if (test::take_line(work / "dark")) ctx.ui.dark_mode = true;
            if (auto key = test::take_line(work / "route")) {
                if (ctx.login_dialog.open) ctx.login_dialog.close();
                for (Route r : route::all_routes())
                    if (route::key(r) == *key) ctx.navigate(r, {});
            }
            if (auto asked = test::take_line(work / "scene")) {
                scene = *asked;
                // The sign-in dialog of the last scene would stay over this one.
                if (ctx.login_dialog.open) ctx.login_dialog.close();
                if (scene == "viewer_book") ctx.navigate(Route::Viewer, {pdf});
                if (scene == "ocr_book") ctx.navigate(Route::Ocr, {pdf});
                if (scene == "editor_docx") ctx.navigate(Route::Editor, {docx});
                if (scene == "editor_xlsx") ctx.navigate(Route::Editor, {xlsx});
                if (scene == "ocr_failed" || scene == "editor_translate" || scene == "editor_find")
                    ctx.navigate(scene == "ocr_failed" ? Route::Ocr : Route::Editor, {scene == "ocr_failed" ? pdf : docx});
                if (scene == "login") ctx.login_dialog.show();
                if (scene == "login_failed") {
                    ctx.login_dialog.show();
                    ctx.login_dialog.form.email = "ada@example.org";
                    ctx.login_dialog.form.password = "pass word";
                    login_pending = true;
                }
                if (scene == "ask_no_key" || scene == "ask_html") {
                    // A provider that needs a key, none stored, as a newcomer who picked it; or
                    // one on this computer whose gateway answers with a page.
                    ctx.settings.ai.provider = scene == "ask_no_key" ? "anthropic" : "openai_compatible";
                    ctx.settings.ai.base_url = scene == "ask_no_key" ? "http://127.0.0.1:9" : test::base_url(gateway);
                    // The last scene's answer is not this one's.
                    if (auto* a = screen_of<screens::ask::AskScreen>(application, Route::Ask)) {
                        a->exchanges.clear();
                        a->load_job.reset();
                    }
                    ctx.navigate(Route::Ask, {work / "notes.txt"});
                    ask_pending = true;
                }
                if (scene == "text_503") {
                    if (auto* t = screen_of<screens::text_translate::TextTranslateScreen>(application, Route::TextTranslate))
                        t->error.reset();
                    ctx.settings.translate.base_url = test::base_url(gateway);
                    ctx.settings.translate.translate_path = "/api/v1/translate";
                    ctx.pending = NavRequest{{}, Intent::with_text("Nukus shahri Amudaryo boʻyida joylashgan."),
                                             Route::TextTranslate};
                }
                if (scene == "text_failed")
                    ctx.pending = NavRequest{{}, Intent::with_text("Shahar aholisi yildan yilga ortib bormoqda."),
                                             Route::TextTranslate};
            }
            if (auto tag = test::take_line(work / "layout")) layout_tag = *tag;
            // A scene's step once its document is in: a run in a language whose data cannot be
            // had (it fails), the translation panel, the find bar with its replace row.
            if (scene == "ocr_failed") {
                auto* o = screen_of<screens::ocr::OcrScreen>(application, Route::Ocr);
                if (o != nullptr && o->opened && !o->open_job && !o->run && !o->run_error) {
                    o->language_step.choice = OcrChoice{{"kaa_Latn", "kaa_cyrl"}, "best", 300};
                    o->show_languages = false;
                    o->recognize(ctx, {0});
                }
            }
            if (scene == "login_failed" && login_pending && ctx.jobs && ctx.account) {
                ctx.login_dialog.submit(*ctx.jobs, ctx.settings.account, *ctx.account);
                login_pending = false;
            }
            if ((scene == "ask_no_key" || scene == "ask_html") && ask_pending) {
                auto* a = screen_of<screens::ask::AskScreen>(application, Route::Ask);
                if (a != nullptr && a->load_job && a->load_job->result && a->load_job->result->has_value()) {
                    a->question = "What does the museum hold?";
                    ask_pending = !a->send(ctx);
                }
            }
            if (scene == "editor_translate" || scene == "editor_find") {
                auto* e = screen_of<screens::editor::EditorScreen>(application, Route::Editor);
                if (e != nullptr && e->path && !e->load_job && e->body.rich != nullptr) {
                    if (scene == "editor_translate" && !e->translate) e->toggle_translate(ctx);
                    if (scene == "editor_find" && !e->find.show_replace) e->find.show_replace_row();
                }
            }

            nlohmann::json j;
            j["route"] = route::key(application.current_route);
            j["lang"] = std::string(i18n::locale_code(ctx.i18n.locale));
            j["dark_mode"] = ctx.ui.dark_mode;
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            j["display"] = {display.x, display.y};
            j["popup_open"] = GImGui->OpenPopupStack.Size > 0;
            j["layout_asked"] = layout_tag.has_value();
            j["scene"] = scene;
            j["scene_ready"] = scene_ready(application, scene) && !ask_pending && !login_pending;
            j["items_seen"] = test::item_log::log().calls > 0;
            // The sign-in dialog: its window's visible rectangle (the topmost popup, cut to the
            // display), where its parts were drawn, and the failure it shows.
            if (ctx.login_dialog.open) {
                nlohmann::json places = nlohmann::json::object();
                for (const char* name : {"login_error", "login_submit", "login_google", "login_telegram"})
                    if (auto it = ui::host().places.find(name); it != ui::host().places.end())
                        places[name] = {it->second[0], it->second[1], it->second[2], it->second[3]};
                nlohmann::json popup = nullptr;
                if (GImGui->OpenPopupStack.Size > 0)
                    if (const ImGuiWindow* w = GImGui->OpenPopupStack.back().Window)
                        popup = {std::max(0.0f, w->Pos.x), std::max(0.0f, w->Pos.y),
                                 std::min(display.x, w->Pos.x + w->Size.x), std::min(display.y, w->Pos.y + w->Size.y)};
                const auto& dialog = ctx.login_dialog;
                nlohmann::json debug = nullptr;
                if (const ImGuiWindow* w = ImGui::FindWindowByName("###login_window"))
                    debug = {{"size", {w->Size.x, w->Size.y}}, {"full", {w->SizeFull.x, w->SizeFull.y}},
                             {"content", {w->ContentSize.x, w->ContentSize.y}},
                             {"ideal", {w->ContentSizeIdeal.x, w->ContentSizeIdeal.y}},
                             {"fit", w->AutoFitFramesY}, {"hidden", w->Hidden}, {"scroll", w->Scroll.y},
                             {"scroll_max", w->ScrollMax.y}, {"can_skip", w->HiddenFramesCanSkipItems},
                             {"cannot_skip", w->HiddenFramesCannotSkipItems}, {"active", w->Active},
                             {"flags", int(w->Flags)}};
                j["login_window"] = debug;
                j["login"] = {{"places", places},
                              {"busy", dialog.busy()},
                              {"window", popup},
                              {"caption", std::string(ctx.i18n.t("login.sign_in"))},
                              {"error", dialog.failure ? std::string(ctx.i18n.t(login::failure_key(*dialog.failure, dialog.form.mode)))
                                                       : std::string()}};
            }
            if (const auto* a = screen_of<screens::ask::AskScreen>(application, Route::Ask);
                a != nullptr && !a->exchanges.empty() && a->exchanges.back().job.completed && a->exchanges.back().job.result &&
                !a->exchanges.back().job.result->has_value())
                j["ask_error"] = ctx.error_text(a->exchanges.back().job.result->error());
            if (const auto* t = screen_of<screens::text_translate::TextTranslateScreen>(application, Route::TextTranslate))
                j["text_error"] = t->error.value_or("");
            j["offline_text"] = std::string(ctx.i18n.t("job.offline"));
            if (const auto* o = screen_of<screens::ocr::OcrScreen>(application, Route::Ocr))
                j["ocr"] = {{"opened", o->opened.has_value()}, {"open_job", o->open_job.has_value()},
                            {"run", o->run.has_value()}, {"languages", o->show_languages},
                            {"error", o->run_error ? ctx.error_text(*o->run_error) : ""}};
            return j;
        });
}
