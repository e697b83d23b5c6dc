/*
 * Runs the editing side of a spreadsheet window: it obtains a workbook, changes it on command and
 * records how to undo the change. A file is loaded by a background job that yields a Loaded value,
 * while templates and ready workbooks go into an editor at once. The selection runs from active to
 * extent on the sheet numbered by sheet, and typed text waits in editing until commit writes it.
 * That write goes to the current sheet and active cell, so code that moves either must commit or
 * drop the text first. Most commands pass through guarded, which pairs the change with an undo
 * snapshot.
 */
#include "app/editor/sheet/sheet_editor.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "app/editor/office_suite.hpp"
#include "app/context/context.hpp"
#include "app/state/kit.hpp"
#include "core/base/atomic_write.hpp"
#include "core/convert/convert_office.hpp"
#include "core/doc_translate/legacy.hpp"
#include "core/document/package/kind_office.hpp"
#include "core/document/pdf_export/export.hpp"
#include "core/fonts/catalog.hpp"

namespace ovisto::desktop::sheet_editor {

using workbook::CellRange;
using workbook::CellRef;
using workbook::Workbook;

namespace {

// Atomic, so that editors constructed on different threads still get distinct ids; the first is
// "sheet-editor-1".
std::atomic<std::uint64_t> g_next_editor{1};

// Changes the bytes A to Z and nothing else, whatever the locale, so the bytes of non-ASCII UTF-8
// letters pass through intact.
std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string extension_of(const std::filesystem::path& p) {
    std::string e = p.extension().string();
    if (!e.empty() && e.front() == '.') e.erase(0, 1);
    return ascii_lower(e);
}

// Stops at UINT32_MAX instead of wrapping to 0, which would send a downward walk back to the top
// row.
std::uint32_t saturating_next(std::uint32_t v) { return v == UINT32_MAX ? v : v + 1; }

}  // namespace

// --- failures

std::string failure_text(const i18n::I18n& i18n, std::string_view key, std::string_view text) {
    // An empty or unknown key leaves own null, and the general "unreadable" sentence is used
    // instead.
    const std::string* own = key.empty() ? nullptr : i18n.get(key);
    std::string out = own ? *own : std::string(i18n.t("sheet_editor.error_unreadable"));
    // The prefixes are tried in this order, one after the other, so a text that starts with
    // "conversion error: I/O error: " loses both.
    for (std::string_view kind : {"conversion error: ", "I/O error: "}) {
        if (text.starts_with(kind)) text.remove_prefix(kind.size());
    }
    // With a sentence of its own for the key, the text's lead-in up to the first ": " is dropped
    // too. For example, "conversion error: formula: bad name" becomes "formula: bad name" above
    // and "bad name" here, giving "<sentence>: bad name". Without such a sentence the lead-in
    // stays, since nothing else tells what failed.
    if (own) {
        if (const auto colon = text.find(": "); colon != std::string_view::npos) text.remove_prefix(colon + 2);
    }
    if (!text.empty()) {
        out += ": ";
        out += text;
    }
    return out;
}

std::string failure_text(const i18n::I18n& i18n, const CoreError& error) {
    return failure_text(i18n, error.key, error.text);
}

JobError worded(const i18n::I18n& i18n, JobError error, bool unkeyed) {
    // Errors of a kind other than Failed pass through untouched. So do failures without a key,
    // unless the caller asks for them with unkeyed.
    if (error.kind != JobError::Kind::Failed || (error.key.empty() && !unkeyed)) return error;
    error.text = failure_text(i18n, error.key, error.text);
    // The text is now the finished message. With the key gone, a second call without unkeyed
    // returns it as it is instead of adding the sentence again.
    error.key.clear();
    return error;
}

// --- construction

SheetEditor::SheetEditor() : id("sheet-editor-" + std::to_string(g_next_editor.fetch_add(1))) {}

SheetEditor SheetEditor::with(Workbook b) {
    SheetEditor e;
    e.book.emplace(std::move(b));
    return e;
}

// A failure is reported through ctx and gives an editor without a workbook, so callers must be
// ready for an empty book.
SheetEditor SheetEditor::from_template(std::uint8_t number, AppCtx& ctx) {
    Result<Workbook> made = template_workbook(ctx, number);
    if (!made) {
        ctx.fail(failure_text(ctx.i18n, made.error()));
        return SheetEditor();
    }
    return with(std::move(*made));
}

SheetEditor SheetEditor::open(const std::filesystem::path& file, AppCtx& ctx) {
    return open(file, document::kind::needs_conversion(file), ctx);
}

// Returns before the file is read: the editor has its path and a pending job in loading, but no
// book yet. Without a job runner it has the path alone.
SheetEditor SheetEditor::open(const std::filesystem::path& file, bool legacy, AppCtx& ctx) {
    SheetEditor e;
    e.path = file;
    if (!ctx.jobs) return e;
    // The office suite is looked up on the job's thread: the lookup reads the disk.
    std::optional<std::string> configured = ctx.settings.tools.soffice_path;
    std::filesystem::path import_dir = ctx.paths.cache / "imported";
    // Everything is captured by value, because the job runs on another thread and may outlive this
    // call along with its references to file and ctx.
    e.loading.emplace(ctx.jobs->spawn([file, legacy, configured, import_dir](JobContext& job) -> Result<Loaded> {
        return load(file, legacy, ::ovisto::desktop::editor::find_office(configured), import_dir, job);
    }));
    return e;
}

Result<Loaded> load(const std::filesystem::path& file, const std::optional<std::filesystem::path>& soffice,
                    const std::filesystem::path& import_dir, const JobContext& job) {
    return load(file, document::kind::needs_conversion(file), soffice, import_dir, job);
}

Result<Loaded> load(const std::filesystem::path& file, bool legacy, const std::optional<std::filesystem::path>& soffice,
                    const std::filesystem::path& import_dir, const JobContext& job) {
    // A legacy file is first converted into import_dir, and both the workbook and its preserved
    // parts are then read from the converted copy. The last member of the result stays empty here,
    // whereas a file opened directly puts its own path there.
    if (legacy) {
        // A folder of its own for every conversion, so two files of one name never meet.
        Result<std::filesystem::path> converted = doc_translate::import_for_translation(soffice, file, import_dir, job);
        if (!converted) return std::unexpected(converted.error());
        auto kept = document::preserved::preserved_file(*converted);
        Result<Workbook> opened = Workbook::open(*converted);
        if (!opened) return std::unexpected(opened.error());
        return Loaded{std::move(*opened), kept ? std::move(*kept) : std::vector<document::preserved::Preserved>{},
                      std::nullopt};
    }
    // Failing to read the preserved parts does not stop the load: the list is just empty. Failing
    // to open the workbook does.
    auto kept = document::preserved::preserved_file(file);
    Result<Workbook> opened = Workbook::open(file);
    if (!opened) return std::unexpected(opened.error());
    return Loaded{std::move(*opened), kept ? std::move(*kept) : std::vector<document::preserved::Preserved>{}, file};
}

// Builds on a blank workbook whose first sheet gets a translated name. A number that matches
// neither template returns that blank workbook, because rows stays empty and the loop below writes
// nothing.
Result<Workbook> template_workbook(const AppCtx& ctx, std::uint8_t number) {
    Result<Workbook> made = Workbook::blank();
    if (!made) return made;
    Workbook& b = *made;
    if (Status renamed = b.rename_sheet(0, ctx.i18n.t("sheet_editor.first_sheet")); !renamed)
        return std::unexpected(renamed.error());
    std::vector<std::vector<std::string>> rows;
    auto t = [&](std::string_view key) { return std::string(ctx.i18n.t(key)); };
    if (number == kBudgetTemplate) {
        // The formulas count rows from 1 with the header as row 1, so the rent line, rows[1],
        // refers to row 2. The differences come to 0, 500000 and -400000, and the total line to
        // 17000000, 17100000 and 100000. Adding or removing a line means renumbering the formulas
        // and the SUM ranges.
        rows = {{t("sheet_editor.budget_category"), t("sheet_editor.budget_planned"), t("sheet_editor.budget_actual"),
                 t("sheet_editor.budget_difference")},
                {t("sheet_editor.budget_rent"), "3000000", "3000000", "=C2-B2"},
                {t("sheet_editor.budget_salary"), "12000000", "12500000", "=C3-B3"},
                {t("sheet_editor.budget_marketing"), "2000000", "1600000", "=C4-B4"},
                {t("sheet_editor.budget_total"), "=SUM(B2:B4)", "=SUM(C2:C4)", "=SUM(D2:D4)"}};
    } else if (number == kContactsTemplate) {
        rows = {{t("sheet_editor.contacts_number"), t("sheet_editor.contacts_name"), t("sheet_editor.contacts_phone"),
                 t("sheet_editor.contacts_note")}};
    }
    // Values go through set_input, the same call that commit uses for typed text, so the strings
    // starting with "=" are entered as formulas. The first failure abandons the whole template.
    for (std::uint32_t r = 0; r < rows.size(); ++r)
        for (std::uint32_t c = 0; c < rows[r].size(); ++c)
            if (Status s = b.set_input(0, r, c, rows[r][c]); !s) return std::unexpected(s.error());
    return made;
}

// Keeps the four Excel extensions, in lower case, and turns any other into xlsx: "Plan.XLSM" gives
// "Plan.xlsm", "data.csv" gives "data.xlsx", and a name without an extension gains ".xlsx".
std::filesystem::path workbook_output(const std::filesystem::path& p) {
    const std::string ext = extension_of(p);
    std::filesystem::path out = p;
    if (ext == "xlsx" || ext == "xlsm" || ext == "xltx" || ext == "xltm")
        out.replace_extension(ext);
    else
        out.replace_extension("xlsx");
    return out;
}

// Turns the used range into a single table of plain text. The cells hold what display returns, not
// the formulas, and date1904 is handed on because the workbook's date system decides which day a
// serial number means.
document::Document sheet_document(const workbook::Sheet& s, bool date1904) {
    const auto [rows, columns] = s.used_range();
    document::Table table;
    table.rows.reserve(rows);
    for (std::uint32_t r = 0; r < rows; ++r) {
        document::Row row;
        row.cells.reserve(columns);
        for (std::uint32_t c = 0; c < columns; ++c) {
            const workbook::Cell* cell = s.cell(r, c);
            document::Cell out;
            // A missing cell still adds an empty paragraph, so the rows keep equal length and
            // later columns do not slide left.
            out.paragraphs.push_back(document::Paragraph::plain(cell ? cell->display(date1904) : std::string()));
            row.cells.push_back(std::move(out));
        }
        table.rows.push_back(std::move(row));
    }
    document::Document doc;
    doc.blocks.emplace_back(std::move(table));
    return doc;
}

Result<std::filesystem::path> render_pdf_job(const document::Document& doc, const Kit& kit,
                                             const std::filesystem::path& target) {
    // A bare file name has no parent to create. A folder that already exists is not an error for
    // create_directories, so ec is set for real failures.
    if (target.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(CoreError::io(target.parent_path(), ec));
    }
    Result<pdf::PdfEngine> engine = kit.pdf_engine();
    if (!engine) return std::unexpected(engine.error());
    if (Status written = document::pdf_export::export_pdf(doc, *engine, fonts::FontCatalog::shared(), target); !written)
        return std::unexpected(written.error());
    return target;
}

// --- state

const workbook::Sheet* SheetEditor::active_sheet() const {
    // The index is checked here, so callers get null both without a workbook and when sheet lies
    // past the end.
    if (!book || sheet >= book->sheets.size()) return nullptr;
    return &book->sheets[sheet];
}

CellRef SheetEditor::last_cell() {
    if (!active_sheet()) return {};
    // The axes are cached by revision: the used range of a big sheet is not scanned per frame.
    const auto& [columns, rows] = axes();
    // Turns counts into last indexes: 20 rows and 4 columns give {19, 3}. The counts are unsigned,
    // so an empty axis must be caught before the subtraction, or 0 - 1 would wrap to a huge index.
    // CellRef takes the row first, while axes returns the columns first.
    return {rows.count() == 0 ? 0 : rows.count() - 1, columns.count() == 0 ? 0 : columns.count() - 1};
}

// Returns a reference into the cache, which a later call may overwrite; copy the axes if they must
// outlast that. They are rebuilt when the sheet, revision, resize drag or shape differs from what
// was stored.
const std::pair<layout::Axis, layout::Axis>& SheetEditor::axes() {
    // Drags of other kinds count as no drag, so dragging out a selection does not rebuild the axes
    // on every step.
    const std::optional<grid::Drag> resize =
        drag && (drag->kind == grid::Drag::Kind::ResizeColumn || drag->kind == grid::Drag::Kind::ResizeRow) ? drag
                                                                                                           : std::nullopt;
    const workbook::Sheet* s = active_sheet();
    // These sizes also expose cells, heights, widths or spans that were added or removed while the
    // revision stayed the same. A value changed in place leaves them equal, so such a change
    // relies on the revision.
    const std::array<std::size_t, 4> shape =
        s ? std::array<std::size_t, 4>{s->cells.size(), s->row_heights.size() + s->edited_heights.size(),
                                       s->edited_widths.size(), s->column_spans.size()}
          : std::array<std::size_t, 4>{};
    if (axes_cache_.sheet != sheet || axes_cache_.revision != revision || axes_cache_.drag != resize ||
        axes_cache_.shape != shape) {
        axes_cache_.axes = s ? grid::axes(*s, resize) : std::pair<layout::Axis, layout::Axis>{};
        axes_cache_.sheet = sheet;
        axes_cache_.revision = revision;
        axes_cache_.drag = resize;
        axes_cache_.shape = shape;
    }
    return axes_cache_.axes;
}

// --- undo and cell edits

bool SheetEditor::edit_changes_cell() const {
    // A missing cell counts as empty text, so opening an empty cell and typing nothing is no
    // change.
    if (!editing) return false;
    std::string held;
    if (const workbook::Sheet* s = active_sheet())
        if (const workbook::Cell* c = s->cell(active.row, active.column)) held = c->input();
    return *editing != held;
}

// Shrinks the selection to the active cell and opens the field. Given initial text replaces the
// cell's content; otherwise the field starts from input(), the form that commit compares with and
// writes back.
void SheetEditor::begin_edit(std::optional<std::string> initial) {
    extent = active;
    std::string text;
    if (initial)
        text = std::move(*initial);
    else if (const workbook::Sheet* s = active_sheet())
        if (const workbook::Cell* c = s->cell(active.row, active.column)) text = c->input();
    editing = std::move(text);
    in_cell = true;
    focus_editor = true;
}

// True means that no typed text is pending any more and the caller may go on; false means that the
// text is still in the field. Callers must stop on false, or they would move away from the cell
// the text belongs to.
bool SheetEditor::commit(AppCtx& ctx) {
    if (!editing) return true;
    std::string before;
    if (const workbook::Sheet* s = active_sheet())
        if (const workbook::Cell* c = s->cell(active.row, active.column)) before = c->input();
    // Checked before busy(), so an unchanged field can close even while the editor is busy, and it
    // adds no undo step.
    if (!book || *editing == before) {
        editing.reset();
        in_cell = false;
        return true;
    }
    if (busy()) return false;
    if (Status written = book->set_input(sheet, active.row, active.column, *editing); !written) {
        // The typed text stays in the field beside the message, and whatever asked for the
        // commit stops, so nothing is lost to a typo in a formula.
        ctx.fail(failure_text(ctx.i18n, written.error()));
        return false;
    }
    std::string after = std::move(*editing);
    editing.reset();
    in_cell = false;
    // Ends any run of merged size changes, so that a later one starts its own undo step instead of
    // joining a run from before this edit.
    history.merge.kind.reset();
    history.push(history::InputStep{std::move(before), std::move(after), sheet, active});
    touch();
    return true;
}

void SheetEditor::travel(bool redo, AppCtx& ctx) {
    // While busy the typed text is kept. Past this point it is discarded rather than committed,
    // since a commit would push a new step in the middle of the undo or redo.
    if (busy()) return;
    editing.reset();
    in_cell = false;
    if (!book) return;
    history.merge.kind.reset();
    auto& from = redo ? history.redo : history.undo;
    auto& to = redo ? history.undo : history.redo;
    // Undo and redo are the same move with the two stacks swapped. An empty optional means there
    // was no step to take, and the sheet and selection then stay put.
    Result<std::optional<history::Place>> moved = history::travel(from, to, *book, redo);
    if (!moved) {
        ctx.fail(failure_text(ctx.i18n, moved.error()));
        return;
    }
    if (!*moved) return;
    sheet = (*moved)->first;
    active = (*moved)->second.start;
    extent = (*moved)->second.end;
    dirty = true;
    // The marked cells may hold something else after the step, so a later paste must not copy from
    // them.
    clip.reset();
    reveal = true;
    touch();
}

// --- selection and the bars

void SheetEditor::select_all() {
    if (!active_sheet()) return;
    active = {0, 0};
    extent = last_cell();
}

bool SheetEditor::jump_to(std::string_view text, AppCtx& ctx) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // The address is parsed before the commit, so a mistyped one leaves the open cell edit as it
    // was.
    const std::optional<CellRange> range = CellRange::parse(text);
    if (!range) {
        ctx.notify(Toast::Kind::Error, "sheet_editor.bad_address");
        return false;
    }
    if (!commit(ctx)) return false;
    active = range->start;
    extent = range->end;
    reveal = true;
    return true;
}

void SheetEditor::select_sheet(std::size_t index, AppCtx& ctx) {
    // Must come before sheet changes, because commit writes to the current sheet; afterwards the
    // text would land in the same cell of the new sheet.
    if (!commit(ctx)) return;
    sheet = index;
    active = extent = CellRef{0, 0};
    // A cut mark is dropped on a sheet change, while a copy mark survives and can be pasted on the
    // other sheet.
    if (clip && clip->cut) clip.reset();
}

void SheetEditor::rename(std::size_t index, std::string_view name, AppCtx& ctx) {
    if (!book || busy()) return;
    if (Status s = book->rename_sheet(index, name); !s) {
        ctx.fail(failure_text(ctx.i18n, s.error()));
        return;
    }
    touch();
}

void SheetEditor::add_sheet(AppCtx& ctx) {
    if (!book || busy()) return;
    if (!commit(ctx)) return;
    Result<std::size_t> added = book->add_sheet();
    if (!added) {
        ctx.fail(failure_text(ctx.i18n, added.error()));
        return;
    }
    sheet = *added;
    touch();
}

// --- commands over the selection

template <class Op>
bool SheetEditor::guarded(AppCtx& ctx, Op op) {
    // Runs op as one undoable change and returns true only if it succeeded. Typed text is
    // committed first and so becomes an undo step of its own, separate from op's.
    if (!book || busy()) return false;
    if (!commit(ctx)) return false;
    const CellRange range = selection();
    if (!history.can_hold(*book)) {
        // Too big to keep a copy of: the change is made without one (the model refuses before
        // its first write), and it cannot be undone.
        Status done = op(*book);
        touch();
        if (!done) {
            ctx.fail(failure_text(ctx.i18n, done.error()));
            return false;
        }
        history.forget();
        return true;
    }
    // Cloned after the commit and before op. The copy serves twice: it replaces the workbook if op
    // fails partway, and it becomes the undo snapshot if op succeeds.
    Workbook copy = book->clone();
    if (Status done = op(*book); !done) {
        *book = std::move(copy);
        ctx.fail(failure_text(ctx.i18n, done.error()));
        return false;
    }
    history.snapshot(std::move(copy), sheet, range, std::nullopt);
    touch();
    return true;
}

void SheetEditor::format(const workbook::FormatChange& change, AppCtx& ctx) {
    const std::size_t at = sheet;
    guarded(ctx, [&](Workbook& b) { return b.apply_format(at, selection(), change); });
}

void SheetEditor::shift(Axis axis, bool remove, AppCtx& ctx) {
    if (!book || busy()) return;
    const CellRange range = selection();
    workbook::structure::Shift request;
    request.columns = axis == Axis::Columns;
    request.deletion = remove;
    request.at = request.columns ? range.start.column : range.start.row;
    // Both ends of the selection are included, hence the + 1: columns B to D have indexes 1 to 3,
    // giving at = 1 and count = 3.
    request.count = request.columns ? range.end.column - range.start.column + 1 : range.end.row - range.start.row + 1;
    if (const auto blocker = book->shift_blocker(sheet, request)) {
        ctx.notify(Toast::Kind::Error, workbook::structure::blocker_key(*blocker));
        return;
    }
    // The marked range may no longer hold the same cells.
    clip.reset();
    const std::size_t at = sheet;
    guarded(ctx, [&](Workbook& b) { return b.shift(at, request); });
}

void SheetEditor::fill_down(AppCtx& ctx) {
    if (!book) return;
    const CellRange range = selection();
    std::uint32_t source = range.start.row;
    // With several rows selected, the top one is the source. With one row, the source is the row
    // above: C5 alone gives the target C4:C5, which is also the selection afterwards. Row 0 has
    // nothing above it, so nothing happens.
    if (range.start.row == range.end.row) {
        if (range.start.row == 0) return;
        source = range.start.row - 1;
    }
    const CellRange target(CellRef{source, range.start.column}, range.end);
    const std::size_t at = sheet;
    if (guarded(ctx, [&](Workbook& b) { return b.fill_down(at, target); })) {
        active = target.start;
        extent = target.end;
    }
}

void SheetEditor::clear(AppCtx& ctx) {
    const std::size_t at = sheet;
    const CellRange range = selection();
    guarded(ctx, [&](Workbook& b) { return b.clear_range(at, range); });
}

// Returns the text for the clipboard and keeps the same text in the mark, so that paste can
// recognise it. Cutting removes nothing yet; the cells are vacated on paste. Text still being
// typed is not included, as the copy reads the workbook.
std::optional<std::string> SheetEditor::copy(bool cut) {
    if (!book) return std::nullopt;
    std::string text = book->copy_tsv(sheet, selection());
    clip = ops::Clip{text, sheet, selection(), cut};
    return text;
}

// Chooses between two sources: cells marked in this workbook are copied directly, and any other
// text is split as TSV.
void SheetEditor::paste(std::string_view text, AppCtx& ctx) {
    if (!book || busy()) return;
    std::optional<ops::Clip> mark;
    // A text that is not the mark's means the clipboard now holds something else.
    if (clip && clip->matches(text)) mark = std::move(clip);
    // Needed even after the move above, because an optional that was moved from still counts as
    // holding a value.
    clip.reset();
    const CellRange target = selection();
    const std::size_t at = sheet;
    CellRange written;
    const bool done = guarded(ctx, [&](Workbook& b) -> Status {
        if (mark) {
            if (Status copied = b.copy_cells(mark->sheet, mark->range, at, target.start.row, target.start.column); !copied)
                return copied;
            // Differences between the ends, not counts: A1:B3 gives 2 and 1, so pasting at D5
            // writes D5:E7. The sums are made in 64 bits and capped, so they cannot wrap round to
            // a small index.
            const std::uint64_t rows = std::uint64_t(mark->range.end.row) - mark->range.start.row;
            const std::uint64_t columns = std::uint64_t(mark->range.end.column) - mark->range.start.column;
            written = CellRange(target.start, CellRef{static_cast<std::uint32_t>(std::min<std::uint64_t>(target.start.row + rows, UINT32_MAX)),
                                                      static_cast<std::uint32_t>(std::min<std::uint64_t>(target.start.column + columns, UINT32_MAX))});
            // Runs inside the same guarded change as the copy, so one undo step covers both halves
            // of a cut and paste.
            if (mark->cut) return ops::vacate(b, *mark, at, written);
            return {};
        }
        Result<CellRange> pasted = b.paste_tsv(at, target.start, text);
        if (!pasted) return std::unexpected(pasted.error());
        written = *pasted;
        return {};
    });
    if (done) {
        active = written.start;
        extent = written.end;
    }
    // A copy pastes any number of times, a cut once.
    if (mark && !mark->cut) clip = std::move(mark);
}

void SheetEditor::set_size(history::MergeKind kind, float value, AppCtx& ctx) {
    if (!book || busy()) return;
    if (!commit(ctx)) return;
    const CellRange range = selection();
    // A dragged field changes every frame: only the first change of a run copies the workbook.
    std::optional<Workbook> copy;
    // Three calls with widths 10, 11 and 12 on the same columns form one run: the first clones the
    // workbook and the other two merge, so one undo returns to the width before 10.
    const bool merging = history.would_merge(sheet, range, kind);
    if (!merging && history.can_hold(*book)) copy = book->clone();
    const Status s = kind == history::MergeKind::ColumnWidth
                         ? book->set_column_width(sheet, range.start.column, range.end.column, value)
                         : book->set_row_height(sheet, range.start.row, range.end.row, value);
    if (!s) {
        if (copy) *book = std::move(*copy);
        ctx.fail(failure_text(ctx.i18n, s.error()));
        return;
    }
    // With a copy, the change gets its snapshot. A merging change needs none, as the run's first
    // snapshot already covers it. What remains is a workbook too big to copy, whose history is
    // forgotten.
    if (copy)
        history.snapshot(std::move(*copy), sheet, range, kind);
    else if (!merging)
        history.forget();
    touch();
}

void SheetEditor::finish_resize(const grid::Drag& resize, AppCtx& ctx) {
    const CellRange range = selection();
    const CellRef last = last_cell();
    const std::size_t at = sheet;
    if (resize.kind == grid::Drag::Kind::ResizeColumn) {
        std::uint32_t first = resize.index, end = resize.index;
        // The new width applies to all selected columns if they are selected over the full used
        // height and the dragged one is among them. With the last used row at 20 and B1:D20
        // selected, dragging C resizes B to D, while dragging F resizes F alone. Rows below mirror
        // this.
        const bool whole = range.start.row == 0 && range.end.row >= last.row;
        if (whole && range.start.column <= resize.index && resize.index <= range.end.column) {
            first = range.start.column;
            end = range.end.column;
        }
        const float width = layout::width_characters(resize.size);
        guarded(ctx, [&](Workbook& b) { return b.set_column_width(at, first, end, width); });
    } else if (resize.kind == grid::Drag::Kind::ResizeRow) {
        std::uint32_t first = resize.index, end = resize.index;
        const bool whole = range.start.column == 0 && range.end.column >= last.column;
        if (whole && range.start.row <= resize.index && resize.index <= range.end.row) {
            first = range.start.row;
            end = range.end.row;
        }
        const float height = layout::height_model(resize.size);
        guarded(ctx, [&](Workbook& b) { return b.set_row_height(at, first, end, height); });
    }
    // A size typed in the field afterwards must start its own undo step, not join an earlier run.
    history.merge.kind.reset();
}

void SheetEditor::apply_assist(const widgets::assist_panel::AssistApply& apply, AppCtx& ctx) {
    const CellRef remembered = active;
    if (!commit(ctx)) return;
    if (!book || busy()) return;
    reveal = true;
    if (!active_sheet()) return;
    const CellRange range = selection();
    Workbook copy = book->clone();
    // Worked out after the commit, so that text just typed into a cell counts as filled when
    // looking for a free one.
    const auto [target, text] = assist::assist_write(*active_sheet(), remembered.row, remembered.column, apply);
    if (Status s = book->set_text(sheet, target.row, target.column, text); !s) {
        *book = std::move(copy);
        ctx.fail(failure_text(ctx.i18n, s.error()));
        return;
    }
    // The range is the selection from before the write; the active cell moves to the target only
    // afterwards.
    history.snapshot(std::move(copy), sheet, range, std::nullopt);
    active = extent = target;
    touch();
}

namespace assist {

std::pair<CellRef, std::string> assist_write(const workbook::Sheet& s, std::uint32_t row, std::uint32_t column,
                                             const widgets::assist_panel::AssistApply& apply) {
    CellRef target{row, column};
    if (apply.kind == widgets::assist_panel::AssistApply::Kind::InsertBelow) {
        // Starts one row down and walks to the first cell that is missing or has empty input. From
        // row index 4, with 5 and 6 filled, the target is 7. The walk ends at UINT32_MAX at the
        // latest, where saturating_next would no longer advance. Other kinds keep the given cell.
        target.row = saturating_next(row);
        while (target.row != UINT32_MAX) {
            const workbook::Cell* c = s.cell(target.row, column);
            if (!c || c->input().empty()) break;
            target.row = saturating_next(target.row);
        }
    }
    std::string text = apply.text;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return {target, std::move(text)};
}

}  // namespace assist

}  // namespace ovisto::desktop::sheet_editor
