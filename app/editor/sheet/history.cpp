#include "app/editor/sheet/history.hpp"

#include <algorithm>

#include <malloc.h>

namespace ovisto::desktop::sheet_editor::history {

namespace {

// A stored cell as a map node: the key, the cell record and the tree's links, rounded up
// for the allocator; texts and formulas beyond the small-string buffer come on top.
constexpr std::uint64_t kCellBytes = 200;
constexpr std::uint64_t kFormulaBytes = 96;

bool is_snapshot(const Step& s) { return std::holds_alternative<SnapshotStep>(s); }

}  // namespace

std::uint64_t estimated_bytes(const workbook::Workbook& book) {
    std::uint64_t total = book.styles.source.size();
    for (const workbook::Sheet& sheet : book.sheets)
        total += sheet.cells.size() * kCellBytes + sheet.stored_formulas.size() * kFormulaBytes +
                 (sheet.edits.size() + sheet.restyled.size() + sheet.pending.size()) * 48;
    return total;
}

void History::push(Step step) {
    undo.push_back(std::move(step));
    redo.clear();
}

bool History::would_merge(std::size_t sheet, const workbook::CellRange& range, MergeKind kind) const {
    return merge.kind && *merge.kind == kind && merge.sheet == sheet && merge.range == range;
}

void History::snapshot(workbook::Workbook copy, std::size_t sheet, workbook::CellRange range, std::optional<MergeKind> kind) {
    if (kind && would_merge(sheet, range, *kind)) return;
    merge = {sheet, range, kind};
    SnapshotStep step;
    step.bytes = estimated_bytes(copy);
    step.book = std::make_unique<workbook::Workbook>(std::move(copy));
    step.sheet = sheet;
    step.range = range;
    step.merge = kind;
    push(std::move(step));
    trim();
}

void History::forget() {
    undo.clear();
    redo.clear();
    merge = {};
    release_memory();
}

std::size_t History::snapshots() const {
    return static_cast<std::size_t>(std::count_if(undo.begin(), undo.end(), is_snapshot) +
                                    std::count_if(redo.begin(), redo.end(), is_snapshot));
}

std::uint64_t History::snapshot_bytes() const {
    std::uint64_t total = 0;
    for (const auto* stack : {&undo, &redo})
        for (const Step& s : *stack)
            if (const auto* snap = std::get_if<SnapshotStep>(&s)) total += snap->bytes;
    return total;
}

void History::release_memory() {
#if defined(__GLIBC__)
    // A dropped copy is millions of small blocks; hand the pages back instead of keeping them
    // in the allocator's free lists.
    malloc_trim(0);
#endif
}

void History::trim() {
    // Cell steps older than the oldest copy kept go with it: they would re-type onto a state
    // the history can no longer reach.
    bool trimmed = false;
    while (snapshots() > kMaxSnapshots || (snapshots() > 0 && snapshot_bytes() > byte_cap)) {
        const auto oldest = std::find_if(undo.begin(), undo.end(), is_snapshot);
        if (oldest == undo.end()) break;
        undo.erase(undo.begin(), std::next(oldest));
        trimmed = true;
    }
    if (trimmed) release_memory();
}

Result<std::optional<Place>> travel(std::vector<Step>& from, std::vector<Step>& to, workbook::Workbook& book, bool redo) {
    if (from.empty()) return std::optional<Place>();
    Step step = std::move(from.back());
    from.pop_back();
    if (auto* snap = std::get_if<SnapshotStep>(&step)) {
        std::swap(book, *snap->book);
        snap->bytes = estimated_bytes(*snap->book);
        Place place{snap->sheet, snap->range};
        to.push_back(std::move(step));
        return std::optional<Place>(place);
    }
    auto& input = std::get<InputStep>(step);
    const Status written = book.set_input(input.sheet, input.cell.row, input.cell.column, redo ? input.after : input.before);
    if (!written) {
        from.push_back(std::move(step));
        return std::unexpected(written.error());
    }
    Place place{input.sheet, workbook::CellRange(input.cell, input.cell)};
    to.push_back(std::move(step));
    return std::optional<Place>(place);
}

}  // namespace ovisto::desktop::sheet_editor::history
