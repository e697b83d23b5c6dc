// The whole shell on the viewer over a three-page PDF of its own, for the run under Xvfb of
// the toolbar: where each toolbar item was drawn in the last frame (cut to its room) and what
// the viewer holds, so the run can check that no item lies over another and that a click on
// each does what its label says; and, once a document has gone to the office editor, the
// same of the editor's toolbar. The file chooser is a stand-in that counts its calls and
// cancels, or answers the path it was given. Files the script writes in WORK drive it: "lang"
// (uz, kaa, ru or en) switches the interface language, "light" and "dark" the theme, "back"
// returns to the viewer, "open" (holding a path) opens that document, "choose" (holding a
// path) is the chooser's next answer. Printing goes to a stand-in "lp" first on the path,
// which keeps each file it is given in WORK/printed (the print dialog, which needs the display,
// is left out); the state counts them.
//   viewer_toolbar_probe RESOURCES WORK
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/screens/editor/editor_screen.hpp"
#include "app/screens/viewer.hpp"
#include "app/widgets/file_picker.hpp"
#include "tests/core/pdf/pdf_fixtures.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;
using screens::viewer::ViewerScreen;

namespace {

screens::editor::EditorScreen* editor_of(app::OvistoApp& application) {
    auto it = application.screens.find(Route::Editor);
    if (it == application.screens.end() || !it->second) return nullptr;
    return dynamic_cast<screens::editor::EditorScreen*>(it->second.get());
}

ViewerScreen* viewer_of(app::OvistoApp& application) {
    auto it = application.screens.find(Route::Viewer);
    if (it == application.screens.end() || !it->second) return nullptr;
    return dynamic_cast<ViewerScreen*>(it->second.get());
}

nlohmann::json places_json(const ui::Places& places) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [name, r] : places) j[name] = {r[0], r[1], r[2], r[3]};
    return j;
}

std::string menu_name(const std::optional<viewer::Action>& a) {
    if (!a) return "";
    return *a == viewer::Action::Edit ? "edit" : *a == viewer::Action::Export ? "export" : "?";
}

// The file's last write in nanoseconds since its clock's epoch, 0 when it is not there.
long long written_at(const std::optional<fs::path>& file) {
    std::error_code ec;
    if (!file) return 0;
    const auto t = fs::last_write_time(*file, ec);
    return ec ? 0 : static_cast<long long>(t.time_since_epoch().count());
}

std::size_t count_files(const fs::path& folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// A stand-in "lp" first on PATH that keeps a copy of the file it is given (its last argument),
// and no display for the print dialog: the printing system ends there.
void stand_in_printer(const fs::path& work) {
    const fs::path bin = work / "bin", printed = work / "printed";
    fs::create_directories(bin);
    fs::create_directories(printed);
    test::write_file(bin / "lp", "#!/bin/sh\nfor last; do :; done\nn=$(ls '" + printed.string() +
                                     "' | wc -l)\ncp \"$last\" '" + printed.string() + "/'$n.pdf\n");
    fs::permissions(bin / "lp", fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (old ? old : "/usr/bin:/bin")).c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "");
    if (!start) return 2;
    const fs::path& work = start->work;
    const fs::path pdf = work / "book.pdf";
    test::write_file(pdf, test::three_page_pdf());

    // The sheet editor asks its chooser from a job.
    std::atomic<int> chooser_calls = 0;
    std::optional<fs::path> answer;
    widgets::set_chooser([&chooser_calls, &answer](const platform::FileDialog&) {
        ++chooser_calls;
        platform::ChooserResult r;
        if (answer) {
            r.outcome = platform::ChooserResult::Outcome::Chosen;
            r.path = *answer;
            r.paths = {*answer};
            answer.reset();
        }
        return r;
    });

    config::Settings settings = test::probe_settings();
    settings.models.sources = {{"tessdata_best", "best", "http://127.0.0.1:9/best/{code}.traineddata"},
                               {"tessdata_fast", "fast", "http://127.0.0.1:9/fast/{code}.traineddata"}};
    settings.models.catalog_url.reset();
    settings.translate.base_url = "http://127.0.0.1:9";
    settings.ai.base_url = "http://127.0.0.1:9";

    return test::run_probe(
        *start, settings, "viewer toolbar probe",
        [&](app::OvistoApp& application) {
            // The window is open: the display is no longer needed by name.
            stand_in_printer(work);
            application.ctx().ui.dark_mode = true;
            application.ctx().navigate(Route::Viewer, {pdf});
        },
        [&](app::OvistoApp& application) {
            AppCtx& ctx = application.ctx();
            if (auto code = test::take_line(work / "lang")) {
                for (i18n::Locale l : i18n::kLocales)
                    if (i18n::locale_code(l) == *code) {
                        ctx.i18n.locale = l;
                        ctx.settings.ui_language = *code;
                    }
            }
            if (test::take_line(work / "light")) ctx.ui.dark_mode = false;
            if (test::take_line(work / "dark")) ctx.ui.dark_mode = true;
            if (test::take_line(work / "back")) ctx.navigate(Route::Viewer, {});
            if (auto file = test::take_line(work / "open")) ctx.open_document(fs::path(*file));
            if (auto file = test::take_line(work / "choose")) answer = fs::path(*file);

            nlohmann::json j;
            j["route"] = route::key(application.current_route);
            j["lang"] = std::string(i18n::locale_code(ctx.i18n.locale));
            j["dark_mode"] = ctx.ui.dark_mode;
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            j["display"] = {display.x, display.y};
            j["chooser_calls"] = chooser_calls.load();
            j["printed"] = count_files(work / "printed");
            nlohmann::json errors = nlohmann::json::array();
            for (const auto& t : ctx.toasts)
                if (t.kind == Toast::Kind::Error) errors.push_back(t.text);
            j["error_toasts"] = errors;
            j["toasts"] = test::toast_texts(ctx);
            j["copied_toast"] = std::string(ctx.i18n.t("viewer.text_copied"));
            j["no_text_toast"] = std::string(ctx.i18n.t("viewer.no_text"));
            j["answer_waiting"] = answer.has_value();
            j["popup_open"] = GImGui->OpenPopupStack.Size > 0;
            const char* clip = ImGui::GetClipboardText();
            j["clipboard"] = clip != nullptr ? std::string(clip).substr(0, 200) : std::string();
            // The office editor's toolbar, while the editor is the screen drawn.
            if (screens::editor::EditorScreen* e = editor_of(application);
                e != nullptr && application.current_route == Route::Editor) {
                using Kind = screens::editor::Body::Kind;
                const Kind kind = e->body.kind;
                j["editor"] = {{"doc", e->path ? e->path->filename().string() : std::string()},
                               {"body", kind == Kind::Rich    ? "rich"
                                        : kind == Kind::Sheet ? "sheet"
                                        : kind == Kind::Plain ? "plain"
                                                              : "other"},
                               {"loading", e->load_job.has_value()},
                               {"tools", places_json(e->tool_rects)},
                               {"find", e->find.open},
                               {"assist", e->assist != nullptr},
                               {"translate", e->translate != nullptr},
                               {"prompt", e->prompt.has_value()},
                               {"dirty", e->dirty()},
                               {"saving", e->save_job.has_value()},
                               {"printing", e->print_job.has_value()},
                               {"written_at", written_at(e->path)},
                               {"saved_toast", ctx.i18n.tf("office_editor.saved",
                                                           {{"name", e->path ? e->path->filename().string() : ""}})}};
                if (const auto* sheet = e->body.sheet.get()) {
                    nlohmann::json& js = j["editor"];
                    js["tools"] = places_json(sheet->tool_rects);
                    js["loading"] = sheet->loading.has_value() || !sheet->book;
                    js["dirty"] = sheet->has_unsaved_changes();
                    js["saving"] = sheet->saving.has_value();
                    js["printing"] = sheet->printing.has_value();
                    js["choosing"] = sheet->choosing.has_value();
                    js["exports"] = sheet->exports.size();
                    js["confirm_import"] = sheet->confirm_import;
                    js["translate"] = sheet->translate.has_value();
                    js["assist"] = sheet->assist != nullptr;
                    js["undo"] = sheet->history.undo.size();
                    js["redo"] = sheet->history.redo.size();
                    js["editing"] = sheet->editing.has_value();
                    js["written_at"] = written_at(sheet->path);
                    js["saved_toast"] = std::string(ctx.i18n.t("sheet_editor.saved"));
                    std::string a1;
                    if (sheet->book && !sheet->book->sheets.empty())
                        if (const workbook::Cell* c = sheet->book->sheets[sheet->sheet].cell(0, 0)) a1 = c->display();
                    js["a1"] = a1;
                }
            }
            ViewerScreen* v = viewer_of(application);
            j["viewer"] = v != nullptr;
            if (v == nullptr) return j;
            j["pages"] = v->page_count();
            j["doc"] = v->path ? v->path->filename().string() : std::string();
            j["view_only"] = v->view_only;
            j["pdf_page"] = v->document && v->document->source.pdf() != nullptr;
            j["actions_ready"] = v->actions_path.has_value();
            j["page"] = v->page;
            j["zoom"] = v->zoom;
            j["fit_width"] = v->fit_width;
            j["thumbnails"] = v->thumbnails;
            j["rotation"] = v->rotation;
            j["side_by_side"] = v->side_by_side;
            j["doc_translate"] = v->doc_translate.has_value();
            j["more_shown"] = v->more_shown;
            j["menu_shown"] = menu_name(v->actions.menu_shown);
            j["search"] = {{"open", v->search.open},
                           {"query", v->search.query},
                           {"hits", v->search.hits.size()},
                           {"current", v->search.current},
                           {"busy", v->search.job.has_value()}};
            nlohmann::json hidden = nlohmann::json::array();
            for (bool h : v->segment_hidden) hidden.push_back(h);
            j["segment_hidden"] = hidden;
            // Only what this frame drew: the route may have left the viewer.
            const bool drawn = application.current_route == Route::Viewer;
            j["places"] = drawn ? places_json(v->toolbar_places) : nlohmann::json::object();
            j["action_places"] = drawn ? places_json(v->actions.places) : nlohmann::json::object();
            return j;
        });
}
