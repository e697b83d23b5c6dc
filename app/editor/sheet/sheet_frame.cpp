// The sheet editor's frame: finished jobs first, then the toolbar, the bars, the side panels
// and the grid; the file choosers and writes behind the toolbar's buttons.
#include "app/editor/sheet/sheet_editor.hpp"

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/state/kit.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/job_view.hpp"
#include "core/base/atomic_write.hpp"
#include "platform/print.hpp"

#include <unistd.h>

namespace ovisto::desktop::sheet_editor {

using workbook::Workbook;

namespace {

// Side of a square tool button. The toolbar strip and the tab strip take their heights from it, 34
// + 16 = 50 and 34 + 12 = 46, so a new value here resizes both.
constexpr float kToolButton = 34.0f;
constexpr float kToolGlyph = 18.0f;
// Width of one side panel. `show` takes it off the grid's width once for each open panel.
constexpr float kSidePanelWidth = 380.0f;

// Lowers A to Z only and does not depend on the locale, so the bytes of a UTF-8 name outside that
// range pass through unchanged.
std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The file's path with another extension, else the untitled name with it.
std::filesystem::path suggested(const std::optional<std::filesystem::path>& path, const AppCtx& ctx, const char* ext) {
    std::filesystem::path out = path ? *path : std::filesystem::path(std::string(ctx.i18n.t("sheet_editor.untitled")));
    // Only the last extension is swapped: "Q1.sales.xlsx" with "pdf" gives "Q1.sales.pdf". The
    // folder of a known path is kept, and the chooser starts there.
    out.replace_extension(ext);
    return out;
}

// Reserves a 9 by 24 item and draws the line through its middle. It does not call `SameLine`, so
// the caller must, or the next button starts a new row.
void separator() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(9, 24));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 4.5f, at.y), ImVec2(at.x + 4.5f, at.y + 24),
                                        ui::to_u32(theme::current().border));
}

// Draws one toolbar button, records where it was drawn under its id, and keeps the cursor on the
// same row. `enabled` does not change during the call, so `BeginDisabled` and `EndDisabled` stay
// paired.
bool tool(ui::Places& places, const char* id, char32_t glyph, std::string_view tip, bool enabled, bool selected) {
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = widgets::sized_tool_button(id, ui::utf8(glyph), tip, ImVec2(kToolButton, kToolButton), kToolGlyph, selected);
    if (!enabled) ImGui::EndDisabled();
    ui::note_drawn(places, id);
    ImGui::SameLine();
    return clicked;
}

// A name that no other print of this process uses; the file goes once it has been printed.
std::filesystem::path print_target(const AppCtx& ctx, const std::string& stem) {
    // The counter tells prints of one process apart and the process id tells processes apart,
    // since they may share the cache folder. With process id 4120, the second print of "Budget" is
    // "Budget-4120-1.pdf". It is atomic, so two calls never get the same number.
    static std::atomic<std::uint64_t> counter{0};
    return ctx.paths.cache / "print" /
           (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".pdf");
}

}  // namespace

// --- jobs

void SheetEditor::poll_jobs(AppCtx& ctx) {
    // The blocks here share one pattern: poll the handle, then take the result if there is one.
    // `done` is an optional around a result, so `!*done` means the job failed and `**done` is its
    // value. The handle is reset before the result is acted on, which frees the slot for a new job
    // of that kind.
    if (loading) {
        loading->poll();
        if (auto done = loading->take_result()) {
            loading.reset();
            if (!*done) {
                // The `true` also words errors the core gave no key for, so a file that would not
                // open gets a readable text in every case.
                const JobError error = worded(ctx.i18n, done->error(), true);
                // A missing office suite has a notice of its own; a cancel is no failure.
                if (error.kind != JobError::Kind::Cancelled && error.kind != JobError::Kind::ToolMissing)
                    failure = ctx.error_text(error);
                ctx.report(error);
            } else {
                // An earlier failure text must go here, as it belongs to a file that is no longer
                // the one shown.
                failure.reset();
                book.emplace(std::move((*done)->book));
                preserved = std::move((*done)->preserved);
                // A converted legacy file brings no path, so `output` stays empty and the first
                // Save asks for a file instead of writing to the old one. Otherwise Save writes
                // back to the loaded file as a workbook, hence `false` for CSV.
                if ((*done)->path) output.emplace(*(*done)->path, false);
                else output.reset();
                // The new revision makes the cached axes and the assistant's source text stale, so
                // neither survives from before the load.
                touch();
            }
        }
    }
    if (printing) {
        printing->poll();
        if (auto done = printing->take_result()) {
            printing.reset();
            if (!*done) {
                ctx.report(worded(ctx.i18n, done->error()));
            } else {
                const auto printed = platform::print_pdf(**done);
                if (!printed) ctx.fail(printed.error());
                // The error code overload keeps a failed removal from throwing. Its result is
                // ignored because a leftover file in the cache does not change whether the print
                // worked.
                std::error_code ec;
                std::filesystem::remove(**done, ec);
            }
        }
    }
    // Several exports may run at once, so the loop moves on by itself only past unfinished ones.
    // For a finished one `erase` returns the next element, and a further increment would skip it.
    for (auto it = exports.begin(); it != exports.end();) {
        it->job.poll();
        auto done = it->job.take_result();
        if (!done) {
            ++it;
            continue;
        }
        if (!*done)
            ctx.report(worded(ctx.i18n, done->error()));
        else
            ctx.notify(Toast::Kind::Success, it->pdf ? "sheet_editor.pdf_saved" : "sheet_editor.exported");
        it = exports.erase(it);
    }
    if (saving) {
        saving->poll();
        if (auto done = saving->take_result()) {
            // Clearing the handle ends `busy()`, so editing is possible again after a failed save
            // too. On failure `dirty` is left as it was, and the workbook still counts as unsaved
            // if it did before.
            saving.reset();
            if (!*done)
                ctx.fail(ctx.error_text(worded(ctx.i18n, done->error())));
            else
                finish_write(std::move(**done), ctx);
        }
    }
    if (importing) {
        importing->poll();
        if (auto done = importing->take_result()) {
            importing.reset();
            if (!*done) {
                // A failed import only shows an error; the workbook being edited stays in place.
                ctx.fail(ctx.error_text(worded(ctx.i18n, done->error(), true)));
            } else {
                // A new editor: empty history, no file to save to, panels closed, running jobs
                // abandoned; it goes by the imported file's name until saved.
                std::optional<std::filesystem::path> named = std::move(import_path);
                *this = SheetEditor::with(std::move(**done));
                // The name was moved out beforehand because the assignment replaces every field,
                // `import_path` included. `done` is a local, so the imported workbook outlives the
                // reset of its handle.
                path = std::move(named);
                imported = true;
                // From here on the fields belong to the new editor, so the rest of this pass is
                // skipped and polling resumes in the next frame.
                return;
            }
        }
    }
    if (choosing) {
        choosing->poll();
        if (auto done = choosing->take_result()) {
            choosing.reset();
            if (!*done)
                ctx.report(worded(ctx.i18n, done->error()));
            else
                take_choice(std::move(**done), ctx);
        }
    }
}

void SheetEditor::start_choice(Choosing purpose, AppCtx& ctx) {
    // One chooser at a time: a second request is dropped while the first is open, whatever its
    // purpose.
    if (!ctx.jobs || choosing) return;
    platform::FileDialog dialog;
    const std::string csv_name(ctx.i18n.t("sheet_editor.csv"));
    switch (purpose) {
        case Choosing::SaveAs: {
            dialog.save = true;
            // An imported "Sales.csv" is offered as "Sales.xlsx", while "Book.xlsm" keeps its
            // extension. With no path the name has no folder, so `start_dir` is left unset below.
            const std::filesystem::path name = path ? workbook_output(*path) : suggested(std::nullopt, ctx, "xlsx");
            dialog.suggested = name.filename().string();
            if (name.has_parent_path()) dialog.start_dir = name.parent_path();
            dialog.filters = {{std::string(ctx.i18n.t("sheet_editor.excel")), {"*.xlsx", "*.xlsm", "*.xltx", "*.xltm"}},
                              {csv_name, {"*.csv"}}};
            break;
        }
        case Choosing::ExportCsv:
        case Choosing::ExportPdf: {
            const bool pdf = purpose == Choosing::ExportPdf;
            dialog.save = true;
            const std::filesystem::path name = suggested(path, ctx, pdf ? "pdf" : "csv");
            dialog.suggested = name.filename().string();
            if (name.has_parent_path()) dialog.start_dir = name.parent_path();
            dialog.filters = {{pdf ? std::string(ctx.i18n.t("files.pdf")) : csv_name, {pdf ? "*.pdf" : "*.csv"}}};
            break;
        }
        case Choosing::ImportCsv:
            dialog.filters = {{csv_name, {"*.csv"}}};
            break;
    }
    // The chooser waits for the user, so it runs in a job and the frame goes on drawing. The
    // purpose travels with the answer because that arrives in a later frame, through `poll_jobs`.
    choosing.emplace(ctx.jobs->spawn([dialog = std::move(dialog), purpose](JobContext&) -> Result<Chosen> {
        const platform::ChooserResult chosen = widgets::choose(dialog);
        // Only a chooser that failed becomes an error. A cancel comes back as a `Chosen` without a
        // path, which `take_choice` drops without a message.
        if (chosen.outcome == platform::ChooserResult::Outcome::Failed)
            return std::unexpected(CoreError::convert(chosen.detail));
        Chosen out{purpose, std::nullopt};
        if (chosen) out.path = chosen.path;
        return out;
    }));
}

void SheetEditor::take_choice(Chosen chosen, AppCtx& ctx) {
    if (!chosen.path) return;
    std::filesystem::path file = *chosen.path;
    switch (chosen.purpose) {
        case Choosing::SaveAs: {
            // The typed extension decides the format, not the filter picked in the chooser:
            // "DATA.CSV" is written as CSV, and other names go on as a workbook.
            if (ascii_lower(file.extension().string()) == ".csv") {
                write(file, true, ctx);
                return;
            }
            // A workbook opened from Book.xlsm stays a macro workbook whatever the user typed.
            const std::filesystem::path kind = workbook_output(path ? *path : file);
            // With "Book.xlsm" open, a typed "Copy.xlsx" becomes "Copy.xlsm". With no path yet,
            // the typed name itself supplies the extension, and a name without one gets .xlsx.
            file.replace_extension(kind.extension());
            write(file, false, ctx);
            return;
        }
        case Choosing::ExportCsv: {
            if (!book || !ctx.jobs) return;
            // The text is made here, before the job starts, so the job never reads the live
            // workbook and later edits do not reach the file. It is the sheet active when the
            // chooser answers, not when it was opened.
            std::string text = book->to_csv(sheet);
            exports.push_back({ctx.jobs->spawn([file, text = std::move(text)](JobContext&) -> Result<std::filesystem::path> {
                                   if (Status s = write_atomic(file, text); !s) return std::unexpected(s.error());
                                   return file;
                               }),
                               false});
            return;
        }
        case Choosing::ExportPdf: {
            const workbook::Sheet* s = active_sheet();
            if (!s || !ctx.jobs) return;
            Kit kit = ctx.kit();
            // The captures are built before the job starts, so the job works on its own table and
            // kit while the user goes on editing.
            exports.push_back({ctx.jobs->spawn([doc = sheet_document(*s, book->date1904), kit = std::move(kit), file](JobContext&) {
                                   return render_pdf_job(doc, kit, file);
                               }),
                               true});
            ctx.notify(Toast::Kind::Info, "sheet_editor.exporting");
            return;
        }
        case Choosing::ImportCsv: {
            if (!ctx.jobs) return;
            importing.emplace(ctx.jobs->spawn([file](JobContext&) { return Workbook::from_csv_file(file); }));
            // Kept until the import finishes, when it becomes the name the new editor goes by.
            import_path = file;
            return;
        }
    }
}

// --- saving and files

bool SheetEditor::save(AppCtx& ctx) {
    // The busy check comes before `commit`, because committing would change the workbook while a
    // save is still running.
    if (busy() || !book) return false;
    // A refused cell edit stops the save, so a file is never written without the text the user
    // still has open.
    if (!commit(ctx)) return false;
    if (!output) return save_as(ctx);
    return write(output->first, output->second, ctx);
}

bool SheetEditor::save_as(AppCtx& ctx) {
    if (busy() || !book) return false;
    if (!commit(ctx)) return false;
    start_choice(Choosing::SaveAs, ctx);
    return choosing.has_value();
}

bool SheetEditor::write(const std::filesystem::path& target, bool csv, AppCtx& ctx) {
    if (!book || busy() || !ctx.jobs) return false;
    if (csv) {
        std::string text = book->to_csv(sheet);
        // CSV holds one sheet, the active one. The result carries no workbook, so `finish_write`
        // leaves the one in memory alone.
        saving.emplace(ctx.jobs->spawn([target, text = std::move(text)](JobContext&) -> Result<Written> {
            if (Status s = write_atomic(target, text); !s) return std::unexpected(s.error());
            return Written{target, true, std::nullopt};
        }));
        return true;
    }
    // The job saves its own copy; until it is back nothing edits the workbook (busy()).
    saving.emplace(ctx.jobs->spawn([target, copy = book->clone()](JobContext&) mutable -> Result<Written> {
        if (Status s = copy.save(target); !s) return std::unexpected(s.error());
        return Written{target, false, std::move(copy)};
    }));
    return true;
}

// Runs on the frame's side once the file is written. The next Save goes to the same file in the
// same format, without asking.
void SheetEditor::finish_write(Written written, AppCtx& ctx) {
    if (written.book) {
        // The job's copy takes the place of the live workbook. Nothing typed meanwhile is lost as
        // long as every edit respects `busy()`, so a new editing operation must check it too.
        book = std::move(written.book);
        touch();
    }
    dirty = false;
    output.emplace(written.path, written.csv);
    path = written.path;
    ctx.ui.remember(written.path);
    (void)ctx.persist_ui();
    ctx.notify(Toast::Kind::Success, "sheet_editor.saved");
}

std::optional<JobHandle<std::string>> SheetEditor::recovery_bytes(AppCtx& ctx) const {
    if (!book || !ctx.jobs) return std::nullopt;
    // The clone is taken before the job starts, so serialising cannot collide with edits made
    // meanwhile.
    return ctx.jobs->spawn([copy = book->clone()](JobContext&) { return copy.to_bytes(); });
}

void SheetEditor::export_csv(AppCtx& ctx) {
    if (book) start_choice(Choosing::ExportCsv, ctx);
}

void SheetEditor::export_pdf(AppCtx& ctx) {
    if (book) start_choice(Choosing::ExportPdf, ctx);
}

void SheetEditor::print(AppCtx& ctx) {
    const workbook::Sheet* s = active_sheet();
    // One print at a time. `poll_jobs` clears the handle when the PDF job ends, then prints the
    // file and removes it.
    if (!s || printing || !ctx.jobs) return;
    std::string stem = path ? path->stem().string() : std::string(ctx.i18n.t("sheet_editor.untitled"));
    if (stem.empty()) stem = std::string(ctx.i18n.t("sheet_editor.untitled"));
    const std::filesystem::path target = print_target(ctx, stem);
    Kit kit = ctx.kit();
    printing.emplace(ctx.jobs->spawn(
        [doc = sheet_document(*s, book->date1904), kit = std::move(kit), target](JobContext&) { return render_pdf_job(doc, kit, target); }));
}

void SheetEditor::import_csv(AppCtx& ctx) {
    if (has_unsaved_changes()) {
        // Only sets the flag; `show` draws the question while it is set, and its continue button
        // calls `choose_import`.
        confirm_import = true;
        return;
    }
    choose_import(ctx);
}

void SheetEditor::choose_import(AppCtx& ctx) { start_choice(Choosing::ImportCsv, ctx); }

void SheetEditor::toggle_translate(AppCtx& ctx) {
    if (translate) {
        translate.reset();
        return;
    }
    if (!book) return;
    // The panel is given only a path, so it needs a workbook file on disk that matches the screen.
    // No file yet, a CSV output or unsaved changes each lead to the notice instead.
    if (!output || output->second || has_unsaved_changes()) {
        ctx.notify(Toast::Kind::Info, "sheet_editor.save_first");
        return;
    }
    translate.emplace(widgets::DocTranslatePanel::create(output->first, ctx));
}

// --- the frame

const std::string& SheetEditor::assist_source() {
    const workbook::CellRange range = selection();
    // The text is rebuilt only when sheet, selection or revision differ, so a change to the
    // workbook that does not call `touch` would leave old text here.
    if (source_cache_.sheet == sheet && source_cache_.range == range && source_cache_.revision == revision)
        return source_cache_.text;
    std::string text;
    if (const workbook::Sheet* s = active_sheet()) {
        if (range.start == range.end) {
            // A cell that was never filled has no entry, and the source text is then empty.
            if (const workbook::Cell* c = s->cell(active.row, active.column)) text = c->display(book->date1904);
        } else {
            text = book->copy_tsv(sheet, range);
        }
    }
    source_cache_ = {sheet, range, revision, std::move(text)};
    return source_cache_.text;
}

void SheetEditor::toolbar(AppCtx& ctx, SheetRequest& request) {
    const bool has = book.has_value();
    const auto& t = ctx.i18n;
    // Places are recorded anew each frame, so an item not drawn this time, such as the file's
    // name, leaves no old rectangle behind.
    tool_rects.clear();
    if (tool(tool_rects, "home", 0xE2C2, t.t("sheet_editor.home"), true, false)) request = SheetRequest::Home;
    if (tool(tool_rects, "open", 0xE256, t.t("viewer.open"), true, false)) request = SheetRequest::Open;
    // The conditions are evaluated button by button: when this click starts a write, `busy()` is
    // already true for the buttons drawn after it in the same frame.
    if (tool(tool_rects, "save", 0xE248, t.t("sheet_editor.save"), has && !busy(), has_unsaved_changes())) save(ctx);
    if (tool(tool_rects, "save-as", 0xEAF4, t.t("sheet_editor.save_as"), has && !busy(), false)) save_as(ctx);
    separator();
    ImGui::SameLine();
    if (tool(tool_rects, "undo", 0xE038, t.t("sheet_editor.undo"), !history.undo.empty() && !busy(), false))
        travel(false, ctx);
    if (tool(tool_rects, "redo", 0xE036, t.t("sheet_editor.redo"), !history.redo.empty() && !busy(), false))
        travel(true, ctx);
    separator();
    ImGui::SameLine();
    if (tool(tool_rects, "import-csv", 0xEB1C, t.t("sheet_editor.import_csv"), !busy(), false)) import_csv(ctx);
    if (tool(tool_rects, "export-csv", 0xEAF0, t.t("sheet_editor.export_csv"), has, false)) export_csv(ctx);
    if (tool(tool_rects, "export-pdf", 0xE702, t.t("sheet_editor.export_pdf"), has, false)) export_pdf(ctx);
    if (tool(tool_rects, "print", 0xE3DC, t.t("sheet_editor.print"), has && !printing, false)) print(ctx);
    separator();
    ImGui::SameLine();
    if (tool(tool_rects, "translate", 0xE4A2, t.t("sheet_editor.translate"), has, translate.has_value()))
        toggle_translate(ctx);
    if (tool(tool_rects, "assist", 0xE6A2, t.t("assist.title"), has, assist != nullptr)) {
        if (assist)
            assist.reset();
        else
            assist = std::make_unique<widgets::assist_panel::AssistPanel>(::ovisto::assist::EditorKind::Sheet);
    }
    // The labels sit centred on the tool row, as its buttons do.
    if (path) {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        ui::centre_vertically(ImGui::GetTextLineHeight(), kToolButton);
        ui::text(files::file_name(*path));
        ui::note_drawn(tool_rects, "name");
        ImGui::SameLine();
    }
    if (!preserved.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(theme::current().weak_text));
        ui::centre_vertically(ImGui::GetTextLineHeight(), kToolButton);
        ui::text(ui::icon_caption(0xE2CE, t.t("sheet_editor.preserved")));
        ImGui::PopStyleColor();
        ui::note_drawn(tool_rects, "preserved");
        ui::hover_text(t.t("sheet_editor.preserved_hint"));
        ImGui::SameLine();
    }
    // Ends the row that the last `SameLine` left open.
    ImGui::NewLine();
}

SheetRequest SheetEditor::show(AppCtx& ctx) {
    // Must come before `PushID`: a finished import replaces the whole editor, its `id` included,
    // and the widgets below have to be drawn under the new one.
    poll_jobs(ctx);
    SheetRequest request = SheetRequest::None;
    ImGui::PushID(id.c_str());
    ImGui::BeginChild("toolbar", ImVec2(0, kToolButton + 16), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::SetCursorPos(ImVec2(8, 6));
    toolbar(ctx, request);
    ImGui::EndChild();

    if (confirm_import) {
        ui::Modal modal("sheet-import", ctx.i18n.t("sheet_editor.import_title"), true);
        if (modal.visible()) {
            ui::text_wrapped(ctx.i18n.t("sheet_editor.import_discard"));
            if (ImGui::Button(ui::label_id(ctx.i18n.t("sheet_editor.import_continue"), "continue").c_str())) {
                // Cleared before the chooser starts, so the question is not drawn again in the
                // next frame.
                confirm_import = false;
                ImGui::CloseCurrentPopup();
                choose_import(ctx);
            }
            ImGui::SameLine();
            if (ImGui::Button(ui::label_id(ctx.i18n.t("job.cancel"), "cancel").c_str()) || modal.closed_by_gesture()) {
                confirm_import = false;
                ImGui::CloseCurrentPopup();
            }
        }
    }

    // Without a workbook the frame ends here, showing the load's progress first, else the failure
    // text, else nothing below the toolbar.
    if (!book) {
        if (loading) {
            ui::FontScope strong(ui::Family::Strong, 16.0f);
            ui::text(path ? files::file_name(*path) : std::string());
            widgets::job_view::progress_labeled(ctx.i18n, *loading, std::nullopt);
        } else if (failure) {
            ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + 16, ImGui::GetCursorPosY() + 16));
            ImGui::BeginGroup();
            {
                ui::FontScope strong(ui::Family::Strong, 16.0f);
                ui::text(path ? files::file_name(*path) : std::string());
            }
            ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(grid::kErrorColor));
            ui::text_wrapped(*failure);
            ImGui::PopStyleColor();
            ImGui::EndGroup();
        }
        // This early return needs its own `PopID`, or the id pushed above would leak into whatever
        // is drawn next.
        ImGui::PopID();
        return request;
    }

    ImGui::BeginChild("format", ImVec2(0, 40), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::SetCursorPos(ImVec2(8, 6));
    format_bar(ctx);
    ImGui::EndChild();
    ImGui::BeginChild("formula", ImVec2(0, 36), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::SetCursorPos(ImVec2(8, 4));
    formula_bar(ctx);
    ImGui::EndChild();

    const float tabs_height = kToolButton + 12;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const int panels = (translate ? 1 : 0) + (assist ? 1 : 0);
    // With 1280 available and both panels open, the grid gets 1280 - 760 = 520. At 800 only 40
    // would be left, so the minimum of 120 applies.
    const float grid_width = std::max(120.0f, avail.x - panels * kSidePanelWidth);
    const float body_height = std::max(60.0f, avail.y - tabs_height);

    ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::to_vec4(theme::current().extreme_bg));
    ImGui::BeginChild("grid-area", ImVec2(grid_width, body_height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    grid_region(ctx);
    ImGui::EndChild();
    ImGui::PopStyleColor();

    if (assist) {
        // No gap between the grid and the panel, because the width computed above leaves no room
        // for one.
        ImGui::SameLine(0, 0);
        ImGui::BeginChild("assist", ImVec2(kSidePanelWidth, body_height), true);
        // A copy, since `assist_source` returns a reference into its cache, which a later call may
        // overwrite.
        const std::string source = assist_source();
        const auto applied = assist->show(ctx, source);
        ImGui::EndChild();
        // Applied after the panel is closed. The grid was already drawn in this frame, so it shows
        // the new text in the next one.
        if (applied) apply_assist(*applied, ctx);
    }
    if (translate) {
        ImGui::SameLine(0, 0);
        ImGui::BeginChild("translate", ImVec2(kSidePanelWidth, body_height), true);
        const bool keep = translate->ui(ctx, book && book->modified);
        ImGui::EndChild();
        // A panel the user closes stays while its translation job is still held, because dropping
        // the panel would drop the job's handle with it.
        if (!keep && !translate->translate_job) translate.reset();
    }

    ImGui::BeginChild("tabs", ImVec2(0, tabs_height), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::SetCursorPos(ImVec2(8, 6));
    sheet_tabs(ctx);
    ImGui::EndChild();
    ImGui::PopID();
    return request;
}

}  // namespace ovisto::desktop::sheet_editor
