// The office editor screen in the shell's window, handed a document as the command line
// hands one. Once a word document shows, the caret goes to the start of its body, for a run
// that types with xdotool and saves with Ctrl+S; a workbook shows in the sheet editor with
// its first cell active. The state file holds what the screen shows.
//
//     editor_screen_probe RESOURCES WORK DOCUMENT
#include <memory>
#include <string>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/screens/editor/editor_screen.hpp"
#include "app/shell/app.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
using ovisto::desktop::sheet_editor::SheetEditor;

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "DOCUMENT", 1);
    if (!start) return 2;
    const std::filesystem::path document = start->args[0];
    screens::editor::EditorScreen* screen = nullptr;
    bool focused = false;
    return test::run_probe(
        *start, test::probe_settings(), "editor screen probe",
        [&](app::OvistoApp& application) {
            auto s = std::make_unique<screens::editor::EditorScreen>();
            screen = s.get();
            application.screens[Route::Editor] = std::move(s);
            application.ctx().navigate(Route::Editor, {document});
        },
        [&](app::OvistoApp& application) {
            nlohmann::json j;
            auto& body = screen->body;
            // A key the run presses once counts once: on a loaded machine the frame after a
            // press can take longer than the repeat delay, and an arrow held that long moves
            // the cell twice.
            ImGui::GetIO().KeyRepeatDelay = 3600.0f;
            // Likewise a double-click made of two clicks held a frame each: slow frames can
            // stretch it past the toolkit's 0.3 s.
            ImGui::GetIO().MouseDoubleClickTime = 5.0f;
            if (body.rich && !focused) {
                body.rich->focus_start();
                focused = true;
            }
            j["route"] = static_cast<int>(application.current_route);
            j["loaded"] = static_cast<bool>(body.rich);
            j["dirty"] = screen->has_unsaved_changes();
            j["saving"] = screen->saving();
            j["path"] = screen->path ? screen->path->string() : std::string();
            j["text"] = body.rich ? body.rich->document.plain_text() : std::string();
            if (const auto* sheet = body.sheet.get()) {
                nlohmann::json cells = nlohmann::json::object();
                nlohmann::json bold = nlohmann::json::array();
                nlohmann::json names = nlohmann::json::array();
                const bool ready = sheet->book && !sheet->loading;
                if (ready) {
                    for (const auto& named : sheet->book->sheets) names.push_back(named.name);
                    if (const workbook::Sheet* active = sheet->active_sheet()) {
                        for (const auto& [at, cell] : active->cells) {
                            if (at.row >= 40 || at.column >= 10) continue;
                            cells[at.to_string()] = cell.input();
                            if (sheet->book->format_at(sheet->sheet, at.row, at.column).bold) bold.push_back(at.to_string());
                        }
                    }
                }
                j["sheet"] = {{"loaded", ready},
                              {"active", sheet->active.to_string()},
                              {"editing", sheet->editing.has_value()},
                              {"sheet", sheet->sheet},
                              {"names", names},
                              {"cells", cells},
                              {"bold", bold},
                              {"busy", sheet->busy() || sheet->choosing.has_value()},
                              {"grid", {sheet->grid_origin.x, sheet->grid_origin.y}},
                              {"tabs", sheet->tab_rects},
                              {"add_sheet", sheet->add_sheet_rect},
                              {"renaming", sheet->renaming.has_value()}};
                if (ready) {
                    // Column A's right edge on the screen, and its width as the workbook stores it.
                    SheetEditor& editor = *body.sheet;
                    j["sheet"]["a_edge"] = editor.grid_origin.x + sheet_editor::grid::kRowHeaderWidth +
                                           editor.axes().first.end(0);
                    j["sheet"]["a_width"] = editor.book->sheets[editor.sheet].column_width(0).value_or(
                        editor.book->sheets[editor.sheet].default_width);
                }
                j["saving"] = sheet->busy();
            }
            j["toasts"] = test::toast_texts(application.ctx());
            return j;
        });
}
