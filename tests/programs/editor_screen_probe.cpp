// The office editor screen in the shell's window, handed a document as the command line
// hands one (none: the office start page, as after a restart). Once a word document shows,
// the caret goes to the start of its body, for a run that types with xdotool and saves with
// Ctrl+S; a workbook shows in the sheet editor with its first cell active. The state file
// holds what the screen shows, where its toolbar's and ribbon's controls were drawn, the
// quit and recovery dialogs and the recovery copies on disk. A request file "open" in WORK
// names another document to open, as the open button does; "caret" ("NEEDLE<TAB>CHARS")
// puts the caret CHARS characters into the first NEEDLE of the body's flows or of a table
// cell's, as a click would. The state also holds the first page's rectangle and margins.
// With OVISTO_PROBE_NO_OFFICE=1 the office suite is never found.
//
//     editor_screen_probe RESOURCES WORK [DOCUMENT]
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "app/centres/recovery.hpp"
#include "app/editor/office_suite.hpp"
#include "app/editor/page.hpp"
#include "app/screens/editor/editor_screen.hpp"
#include "app/shell/app.hpp"
#include "app/state/i18n.hpp"
#include "core/document/chars.hpp"
#include "core/document/edit.hpp"
#include "tests/programs/probe.hpp"
#include "tests/programs/time_scale.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
using ovisto::desktop::sheet_editor::SheetEditor;

namespace {

// The rectangle of the window drawn under `id` in this frame, or null when it is not shown.
nlohmann::json window_rect(const char* id) {
    const ImGuiWindow* w = ImGui::FindWindowByName(id);
    if (!w || !w->Active) return nullptr;
    return {int(w->Pos.x), int(w->Pos.y), int(w->Size.x), int(w->Size.y)};
}

// The story and position `chars` characters into the first `needle` of the body's flows or
// of a table cell's paragraphs.
std::optional<std::pair<editor::story::StoryId, std::size_t>> find_in_stories(const document::Document& d,
                                                                              std::string_view needle, std::size_t chars) {
    using editor::story::StoryId;
    const auto in = [&](std::span<const document::Paragraph> flow) -> std::optional<std::size_t> {
        const std::string text = document::edit::flow_text(flow);
        const std::size_t at = text.find(needle);
        if (at == std::string::npos) return std::nullopt;
        return document::chars::count(std::string_view(text).substr(0, at)) + chars;
    };
    for (const document::edit::FlowSegment& seg : document::edit::segments(d.blocks)) {
        if (seg.kind == document::edit::FlowSegment::Kind::Flow) {
            std::vector<document::Paragraph> flow;
            for (std::size_t b = seg.first; b < seg.last; ++b)
                if (const auto* p = std::get_if<document::Paragraph>(&d.blocks[b])) flow.push_back(*p);
            if (auto at = in(flow)) return std::pair{StoryId::body(seg.first), *at};
        } else if (const auto* table = std::get_if<document::Table>(&d.blocks[seg.first])) {
            for (std::size_t r = 0; r < table->rows.size(); ++r)
                for (std::size_t c = 0; c < table->rows[r].cells.size(); ++c)
                    if (auto at = in(table->rows[r].cells[c].paragraphs))
                        return std::pair{StoryId::table_cell(seg.first, r, c), *at};
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "[DOCUMENT]", 0);
    if (!start) return 2;
    std::vector<std::filesystem::path> documents;
    if (!start->args.empty() && !start->args[0].empty()) documents.emplace_back(start->args[0]);
    if (const char* none = std::getenv("OVISTO_PROBE_NO_OFFICE"); none && std::string_view(none) == "1")
        desktop::editor::set_office_finder([](const std::optional<std::string>&) { return std::nullopt; });
    screens::editor::EditorScreen* screen = nullptr;
    // The document whose text area was given the keyboard: each new one gets it once.
    const void* focused = nullptr;
    std::size_t carets = 0;  // "caret" requests carried out
    return test::run_probe(
        *start, test::probe_settings(), "editor screen probe",
        [&](app::OvistoApp& application) {
            auto s = std::make_unique<screens::editor::EditorScreen>();
            screen = s.get();
            application.screens[Route::Editor] = std::move(s);
            application.ctx().navigate(Route::Editor, documents);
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
            ImGui::GetIO().MouseDoubleClickTime = 5.0f * test::time_scale();
            if (body.rich && focused != body.rich.get()) {
                body.rich->focus_start();
                focused = body.rich.get();
            }
            // A request file "open" names another document for the screen to open, "new"
            // starts a new one as the start page does, "language" switches the interface.
            if (auto other = test::take_line(start->work / "open"))
                screen->request(screens::editor::Request::open(*other), application.ctx());
            if (auto caret = test::take_line(start->work / "caret"); caret && body.rich) {
                const std::size_t tab = caret->rfind('\t');
                const std::size_t chars = tab == std::string::npos ? 0 : std::stoul(caret->substr(tab + 1));
                if (auto at = find_in_stories(body.rich->document, caret->substr(0, tab), chars)) {
                    body.rich->focus_request = std::pair{at->first, document::edit::Range{at->second, at->second}};
                    ++carets;
                }
            }
            if (test::take_line(start->work / "new"))
                screen->start(screens::editor::StartChoice{screens::editor::StartChoice::Kind::New, 0, 0, {}},
                              application.ctx());
            if (auto code = test::take_line(start->work / "language"))
                application.ctx().i18n.locale = i18n::locale_from_code(*code);
            j["language"] = std::string(i18n::locale_code(application.ctx().i18n.locale));
            j["display"] = {int(ImGui::GetIO().DisplaySize.x), int(ImGui::GetIO().DisplaySize.y)};
            j["find_open"] = screen->find.open;
            j["find_places"] = screen->find.places;
            // The open prompt (0 unsaved, 1 lossy, 2 unmappable; -1 none) and its title.
            j["prompt"] = screen->prompt ? int(screen->prompt->kind) : -1;
            j["prompt_title"] =
                screen->prompt && screen->prompt->kind == screens::editor::Prompt::Kind::Unsaved
                    ? screens::editor::unsaved_title(application.ctx().i18n,
                                                     screen->path ? screen->path->filename().string() : std::string())
                    : std::string();
            j["route"] = static_cast<int>(application.current_route);
            j["loaded"] = static_cast<bool>(body.rich);
            j["dirty"] = screen->has_unsaved_changes();
            j["saving"] = screen->saving();
            j["path"] = screen->path ? screen->path->string() : std::string();
            j["text"] = body.rich ? body.rich->document.plain_text() : std::string();
            j["body"] = static_cast<int>(body.kind);
            j["missing_tool"] = body.kind == screens::editor::Body::Kind::MissingTool;
            j["tools"] = screen->tool_rects;
            j["assist"] = screen->assist != nullptr;
            if (body.rich) {
                // The rows of each table, the ribbon's tab and where its tabs and buttons are.
                nlohmann::json tables = nlohmann::json::array();
                for (const document::Block& block : body.rich->document.blocks)
                    if (const auto* table = std::get_if<document::Table>(&block)) tables.push_back(table->rows.size());
                j["tables"] = tables;
                j["in_table"] = body.rich->caret().in_table;
                j["selection"] = {body.rich->selection.start, body.rich->selection.end};
                j["carets"] = carets;
                j["tab"] = static_cast<int>(screen->ribbon.tab);
                j["places"] = screen->ribbon.places;
                const auto& frame = body.rich->frame;
                if (frame.geometry && !frame.geometry->web) {
                    const editor::page::Metrics m = editor::page::metrics(*frame.geometry);
                    const ImVec2 corner = editor::page::page_corner(*frame.geometry, frame.origin, 0);
                    j["page"] = {{"x", corner.x}, {"y", corner.y}, {"width", m.width}, {"height", m.height},
                                 {"left", m.left}, {"top", m.top}};
                }
            }
            j["quit_dialog"] = application.quit_dialog;
            j["quit_window"] = window_rect("###quit_guard");
            j["recovery_offered"] = application.recovery_prompt.entries.size();
            j["recovery_window"] = window_rect("###recovery_prompt");
            // The recovery copies on disk, this process's among them; looked for while the
            // document has unsaved changes, when one can be written.
            j["recovery_copies"] =
                screen->has_unsaved_changes()
                    ? recovery::pending_at(application.ctx().paths, recovery::WallClock::now()).size()
                    : std::size_t{0};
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
                              {"renaming", sheet->renaming.has_value()},
                              {"tools", sheet->tool_rects},
                              {"name_box", sheet->name_box.value_or("")},
                              {"failure", sheet->failure.value_or("")},
                              {"merges", sheet->merge_rects},
                              {"title", screen->header_title().value_or("")}};
                if (ready) {
                    // Column A's right edge on the screen, and its width as the workbook stores it.
                    SheetEditor& editor = *body.sheet;
                    j["sheet"]["a_edge"] = editor.grid_origin.x + sheet_editor::grid::kRowHeaderWidth +
                                           editor.axes().first.end(0);
                    j["sheet"]["a_width"] = editor.book->sheets[editor.sheet].column_width(0).value_or(
                        editor.book->sheets[editor.sheet].default_width);
                    // The column header band: the left and right screen edge of columns A to H.
                    nlohmann::json columns = nlohmann::json::array();
                    const float left = editor.grid_origin.x + sheet_editor::grid::kRowHeaderWidth;
                    for (std::uint32_t c = 0; c < 8; ++c)
                        columns.push_back({left + editor.axes().first.start(c), left + editor.axes().first.end(c)});
                    j["sheet"]["columns"] = columns;
                    j["sheet"]["header_height"] = sheet_editor::grid::kColumnHeaderHeight;
                    // Whether the active cell lies whole in the grid's view, below the pinned
                    // headers and above the scroll bar; and the grid's first visible row.
                    const auto& [grid_columns, grid_rows] = editor.axes();
                    const workbook::CellRef at = editor.active;
                    const ImVec2 sc = editor.grid_scroll, view = editor.grid_view;
                    const float hx = sheet_editor::grid::kRowHeaderWidth, hy = sheet_editor::grid::kColumnHeaderHeight;
                    j["sheet"]["active_whole"] = grid_rows.start(at.row) >= sc.y - 0.5f &&
                                                 hy + grid_rows.end(at.row) <= sc.y + view.y + 0.5f &&
                                                 grid_columns.start(at.column) >= sc.x - 0.5f &&
                                                 hx + grid_columns.end(at.column) <= sc.x + view.x + 0.5f;
                    j["sheet"]["top_row"] = grid_rows.index_at(sc.y);
                }
                j["saving"] = sheet->busy();
            }
            j["toasts"] = test::toast_texts(application.ctx());
            return j;
        });
}
