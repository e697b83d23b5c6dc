// The spreadsheet editor: one widget editing one workbook inside the office editor screen.
// It owns the workbook, the file it came from and goes to, its jobs (loading, saving, CSV,
// PDF, file choosers), the undo history, the selection and the cell edit in progress.
// `show` draws it once per frame and does no I/O: every file and chooser runs in a job.
//
// The editing operations below the frame are plain methods over the record, so they run
// without a window; the frame (sheet_frame.cpp, sheet_bars.cpp) calls them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/editor/sheet/grid.hpp"
#include "app/editor/sheet/history.hpp"
#include "app/editor/sheet/ops.hpp"
#include "app/ui/controls.hpp"
#include "app/viewer/doc_translate_panel.hpp"
#include "app/widgets/assist_panel.hpp"
#include "core/document/model.hpp"
#include "core/document/package/preserved.hpp"
#include "core/jobs/jobs.hpp"
#include "core/workbook/workbook.hpp"

namespace ovisto::desktop {
class AppCtx;
struct Kit;
}
namespace ovisto::desktop::i18n {
class I18n;
}

namespace ovisto::desktop::sheet_editor {

// What the toolbar asks of the screen that hosts the editor.
enum class SheetRequest : std::uint8_t { None = 0, Home = 1, Open = 2 };

// The start page's template numbers the editor knows; any other is a blank workbook.
inline constexpr std::uint8_t kBudgetTemplate = 3;
inline constexpr std::uint8_t kContactsTemplate = 4;

struct Loaded {
    workbook::Workbook book;
    std::vector<document::preserved::Preserved> preserved;
    std::optional<std::filesystem::path> path;  // none for a converted legacy file
};

// What a chooser job was started for.
enum class Choosing : std::uint8_t { SaveAs, ExportCsv, ExportPdf, ImportCsv };
struct Chosen {
    Choosing purpose = Choosing::SaveAs;
    std::optional<std::filesystem::path> path;  // none: cancelled
};

// A finished XLSX or CSV write: the workbook read back after an XLSX save.
struct Written {
    std::filesystem::path path;
    bool csv = false;
    std::optional<workbook::Workbook> book;
};

class SheetEditor {
public:
    // The start values with no workbook.
    SheetEditor();

    // A new workbook from a start-page template; a failure is an error toast and an empty editor.
    static SheetEditor from_template(std::uint8_t number, AppCtx& ctx);
    // Starts loading a spreadsheet file in a job.
    static SheetEditor open(const std::filesystem::path& path, AppCtx& ctx);
    // The same for a file whose kind the opener has told: `legacy`, an old binary workbook.
    static SheetEditor open(const std::filesystem::path& path, bool legacy, AppCtx& ctx);
    // An editor over a workbook already in memory (an imported CSV, tests).
    static SheetEditor with(workbook::Workbook book);

    // --- the record
    std::optional<std::filesystem::path> path;
    std::optional<std::pair<std::filesystem::path, bool>> output;  // (where Save writes, as CSV)
    std::optional<JobHandle<Loaded>> loading;
    // Why the workbook could not be opened, shown in the editor's place until another one is:
    // a toast alone goes and leaves an empty editor.
    std::optional<std::string> failure;
    std::optional<workbook::Workbook> book;
    std::vector<document::preserved::Preserved> preserved;
    std::optional<std::string> editing;
    history::History history;
    std::optional<ops::Clip> clip;
    std::optional<std::string> name_box;
    std::optional<std::pair<std::size_t, std::string>> renaming;
    std::optional<widgets::DocTranslatePanel> translate;
    std::unique_ptr<widgets::assist_panel::AssistPanel> assist;
    std::optional<JobHandle<std::filesystem::path>> printing;
    struct Export {
        JobHandle<std::filesystem::path> job;
        bool pdf = false;
    };
    std::vector<Export> exports;  // every export keeps its handle so a failure is reported
    std::optional<JobHandle<Chosen>> choosing;
    std::optional<JobHandle<Written>> saving;
    std::optional<JobHandle<workbook::Workbook>> importing;
    std::optional<std::filesystem::path> import_path;  // the CSV file being imported
    bool imported = false;  // the workbook is an imported CSV's: no file of its own until saved
    std::string id;  // unique per editor, so two editors never share widget state
    std::size_t sheet = 0;
    workbook::CellRef active;
    workbook::CellRef extent;
    std::optional<grid::Drag> drag;
    bool in_cell = false;
    bool focus_editor = false;
    bool dirty = false;
    bool reveal = false;
    bool focus_rename = false;    // one-shot: the tab's rename field takes the keyboard
    bool confirm_import = false;  // the question before an import drops unsaved changes
    // Bumped by every change of the workbook; the grid's axes are cached by it.
    std::uint64_t revision = 0;
    // Where the grid's content (cell A1's header corner) lay on screen in the last frame.
    ImVec2 grid_origin{};
    // The grid's scroll and the size of its view without the scroll bars, as last drawn: a
    // page is measured on them, and a revealed cell kept inside them.
    ImVec2 grid_scroll{};
    ImVec2 grid_view{};
    // The scroll a page move asks of the next frame: the view moves as far as the selection.
    std::optional<float> page_scroll;
    // The sheet tabs and the new-sheet button as last drawn (left, top, right, bottom).
    std::vector<std::array<float, 4>> tab_rects;
    std::array<float, 4> add_sheet_rect{};
    // The toolbar's items as last drawn, by name (the button ids; "name" and "preserved" for
    // the file's name and the note beside it; "name-box" for the formula bar's address), cut to
    // what each drew.
    ui::Places tool_rects;
    // The merged areas in view as last drawn, each one cell on the screen (left, top, right, bottom).
    std::vector<std::array<float, 4>> merge_rects;
    // How much narrower the format bar's list and size fields are drawn, so its row ends
    // inside the bar (from the last frame's row).
    float format_squeeze = 0;

    // --- state
    bool has_unsaved_changes() const { return dirty || (book && book->modified); }
    // A cell edit is open and its text differs from what the cell holds.
    bool edit_changes_cell() const;
    // A save is running: nothing may edit the workbook until it is back.
    bool busy() const { return saving.has_value(); }
    workbook::CellRange selection() const { return workbook::CellRange(active, extent); }
    const workbook::Sheet* active_sheet() const;
    // The last row and column of the laid-out grid of the active sheet (from the cached axes).
    workbook::CellRef last_cell();

    // --- frame (sheet_frame.cpp)
    SheetRequest show(AppCtx& ctx);
    // Takes finished job results; `show` starts with it.
    void poll_jobs(AppCtx& ctx);

    // --- saving and files
    // Commits, then writes to `output`, or asks for a file; false when nothing was started.
    bool save(AppCtx& ctx);
    bool save_as(AppCtx& ctx);
    // Starts writing the workbook (XLSX, or CSV of the active sheet) to `target` in a job.
    bool write(const std::filesystem::path& target, bool csv, AppCtx& ctx);
    // Takes a finished write: the path recorded, the workbook read back, a toast.
    void finish_write(Written written, AppCtx& ctx);
    void export_csv(AppCtx& ctx);
    void export_pdf(AppCtx& ctx);
    void print(AppCtx& ctx);
    // Asks first when changes would be lost, then opens the chooser.
    void import_csv(AppCtx& ctx);
    void choose_import(AppCtx& ctx);
    void toggle_translate(AppCtx& ctx);
    // The workbook's XLSX bytes for a recovery copy, serialised from a clone in a job; none
    // without a workbook or a job runner. The workbook itself is only read.
    std::optional<JobHandle<std::string>> recovery_bytes(AppCtx& ctx) const;

    // --- undo and cell edits
    void begin_edit(std::optional<std::string> initial);
    // Writes the edit in progress; false when the workbook refused it (the edit stays open).
    bool commit(AppCtx& ctx);
    void travel(bool redo, AppCtx& ctx);

    // --- selection and the bars
    void select_all();
    // The name box's Enter: a valid address selects it; false for any other text.
    bool jump_to(std::string_view text, AppCtx& ctx);
    void select_sheet(std::size_t index, AppCtx& ctx);
    // Renames sheet `index` to `name`; a refused name is an error toast.
    void rename(std::size_t index, std::string_view name, AppCtx& ctx);
    void add_sheet(AppCtx& ctx);

    // --- commands over the selection
    void format(const workbook::FormatChange& change, AppCtx& ctx);
    enum class Axis : std::uint8_t { Rows, Columns };
    void shift(Axis axis, bool remove, AppCtx& ctx);
    void fill_down(AppCtx& ctx);
    void clear(AppCtx& ctx);
    // Copy or cut: the text for the clipboard; none without a workbook.
    std::optional<std::string> copy(bool cut);
    void paste(std::string_view text, AppCtx& ctx);
    // A width or height typed or dragged in the format bar: one undo step per run.
    void set_size(history::MergeKind kind, float value, AppCtx& ctx);
    // A finished header-edge drag.
    void finish_resize(const grid::Drag& resize, AppCtx& ctx);
    void apply_assist(const widgets::assist_panel::AssistApply& apply, AppCtx& ctx);

    // The grid's axes for the active sheet, rebuilt only when the sheet, its revision or a
    // resize in progress changed.
    const std::pair<layout::Axis, layout::Axis>& axes();

private:
    // The undo-safe edit: a copy before the change, recorded on success, put back on failure.
    template <class Op>
    bool guarded(AppCtx& ctx, Op op);
    void touch() { ++revision; }
    void frame_keys(AppCtx& ctx);
    void toolbar(AppCtx& ctx, SheetRequest& request);
    void format_bar(AppCtx& ctx);
    void formula_bar(AppCtx& ctx);
    void sheet_tabs(AppCtx& ctx);
    void grid_region(AppCtx& ctx);
    void cell_editor(AppCtx& ctx, const grid::Geometry& geo, ImVec2 view_min, ImVec2 view_max);
    void start_choice(Choosing purpose, AppCtx& ctx);
    void take_choice(Chosen chosen, AppCtx& ctx);

    struct AxesCache {
        std::size_t sheet = SIZE_MAX;
        std::uint64_t revision = UINT64_MAX;
        std::optional<grid::Drag> drag;
        // Cheap facts of the sheet, so a change made past the editor's operations is seen too.
        std::array<std::size_t, 4> shape{};
        std::pair<layout::Axis, layout::Axis> axes;
    };
    AxesCache axes_cache_;
    // The assistant's source text, by sheet, selection and revision.
    struct SourceCache {
        std::size_t sheet = SIZE_MAX;
        workbook::CellRange range;
        std::uint64_t revision = UINT64_MAX;
        std::string text;
    };
    SourceCache source_cache_;
    // Why the active cell's value is not up to date (empty when it is), by cell and revision.
    SourceCache stale_cache_;
    const std::string& stale_reason(const AppCtx& ctx);

public:
    // The text of the selection the assistant works on: one cell's display text, or a range
    // as tab-separated display texts.
    const std::string& assist_source();
};

// --- free functions of the editor

// A failure as the user reads it: the catalogue text the core named for it (else "the
// workbook could not be read"), then the core's detail: its text after the first ": ".
std::string failure_text(const i18n::I18n& i18n, std::string_view key, std::string_view text);
std::string failure_text(const i18n::I18n& i18n, const CoreError& error);
// A failed job's error with that text in place of its own where the core named one, for the
// shell to show and log; `unkeyed` words the others too (a file that would not open).
JobError worded(const i18n::I18n& i18n, JobError error, bool unkeyed = false);

// The body of the load job: legacy files are converted with the office suite first.
Result<Loaded> load(const std::filesystem::path& path, const std::optional<std::filesystem::path>& soffice,
                    const std::filesystem::path& import_dir, const JobContext& job);
// The same, `legacy` told by the opener.
Result<Loaded> load(const std::filesystem::path& path, bool legacy, const std::optional<std::filesystem::path>& soffice,
                    const std::filesystem::path& import_dir, const JobContext& job);
Result<workbook::Workbook> template_workbook(const AppCtx& ctx, std::uint8_t number);
// The XLSX-family name for a path: an Excel extension kept (lower-cased), anything else .xlsx.
std::filesystem::path workbook_output(const std::filesystem::path& path);
// The sheet's used range from A1 as one table of display texts.
document::Document sheet_document(const workbook::Sheet& sheet, bool date1904 = false);
// The body of a PDF job: the folder made, the PDF written at `target`.
Result<std::filesystem::path> render_pdf_job(const document::Document& doc, const Kit& kit,
                                             const std::filesystem::path& target);

namespace assist {
// Where an assistant's text goes, and the text without its trailing line breaks.
std::pair<workbook::CellRef, std::string> assist_write(const workbook::Sheet& sheet, std::uint32_t row,
                                                       std::uint32_t column,
                                                       const widgets::assist_panel::AssistApply& apply);
}  // namespace assist

}  // namespace ovisto::desktop::sheet_editor
