// Inserting and deleting rows and columns on the model: the checks that refuse a shift, the
// rewriting of every formula that refers to the shifted sheet, and the move of the shifted
// sheet's cells, per-cell records and sizes. Saving replays the recorded shifts on the
// worksheet XML the package keeps.
#include <fmt/format.h>

#include "core/workbook/formula.hpp"
#include "core/workbook/workbook.hpp"

namespace ovisto::workbook {

namespace {

using structure::Shift;
using structure::ShiftBlocker;

// Builds a new map because keys cannot be changed in place, and a moved key could meet one that
// has not moved yet: with two rows inserted at row 3, row 5 becomes row 7 while the old row 7
// becomes row 9. Entries in a deleted band get no new address and are dropped.
template <class V, class A>
void move_keys(std::map<CellRef, V, std::less<CellRef>, A>& map, const Shift& shift) {
    std::map<CellRef, V, std::less<CellRef>, A> out;
    for (auto& [at, value] : map) {
        if (auto moved = structure::cell(at.row, at.column, shift)) out.emplace(*moved, std::move(value));
    }
    map = std::move(out);
}

void move_keys(CellStore& cells, const Shift& shift) {
    CellStore out;
    for (auto& [at, cell] : cells) {
        if (auto moved = structure::cell(at.row, at.column, shift)) out.emplace(*moved, std::move(cell));
    }
    cells = std::move(out);
}

void move_keys(std::set<CellRef>& set, const Shift& shift) {
    std::set<CellRef> out;
    for (CellRef at : set) {
        if (auto moved = structure::cell(at.row, at.column, shift)) out.insert(*moved);
    }
    set = std::move(out);
}

// Sizes are keyed by row or column index alone, so they move by index. A size whose row or column
// is deleted goes with it.
void move_sizes(std::map<std::uint32_t, float>& sizes, const Shift& shift) {
    std::map<std::uint32_t, float> out;
    for (const auto& [index, size] : sizes) {
        if (auto moved = structure::index(index, shift, shift.limit())) out.emplace(*moved, size);
    }
    sizes = std::move(out);
}

// The coordinate the shift acts on, which lets the checks below treat rows and columns with the
// same code.
std::uint32_t along(CellRef at, const Shift& shift) { return shift.columns ? at.column : at.row; }

}  // namespace

// Gives the formula in storage form, taking the stored spelling before converting the display
// formula. It is empty when the cell has no formula, so callers that dereference the result must
// check the cell's formula first.
std::optional<std::string> Sheet::formula_text(CellRef at) const {
    if (auto it = stored_formulas.find(at); it != stored_formulas.end()) return it->second;
    auto c = cells.find(at);
    if (c == cells.end() || !c->second.formula) return std::nullopt;
    return formula::storage_text(*c->second.formula);
}

// Moves everything keyed by address in one go. A record left behind would attach an edit or a
// pending mark to whichever cell now sits at the old address. Formula texts are not touched here,
// since `Workbook::shift` rewrites them before calling this.
void Sheet::reshape(const Shift& shift) {
    ++revision;
    move_keys(cells, shift);
    move_keys(stored_formulas, shift);
    move_keys(shared_of, shift);
    move_keys(edits, shift);
    move_keys(kept_formulas, shift);
    move_keys(pending, shift);
    move_keys(restyled, shift);
    move_keys(filled, shift);
    // The members keep their order, because the first one is taken as the group's master. A group
    // may end up empty, which `Workbook::shift` skips.
    for (auto& [index, members] : shared_groups) {
        std::vector<CellRef> kept;
        for (CellRef m : members) {
            if (auto moved = structure::cell(m.row, m.column, shift)) kept.push_back(*moved);
        }
        members = std::move(kept);
    }
    std::vector<CellRange> areas;
    // `shift_blocker` has already refused shifts that would cut an area, so an area here stays,
    // moves whole or disappears with its band.
    for (const CellRange& area : locked) {
        if (auto moved = structure::range(area, shift)) areas.push_back(*moved);
    }
    locked = std::move(areas);
    std::vector<CellRange> merged;
    for (const CellRange& area : merges) {
        // A merge needs at least two cells: deleting row 2 under a merge of A1:A2 leaves A1 alone,
        // and the merge is dropped.
        if (auto moved = structure::range(area, shift); moved && moved->start != moved->end) merged.push_back(*moved);
    }
    merges = std::move(merged);
    // A row shift leaves column widths as they are, and a column shift leaves row heights.
    if (!shift.columns) {
        move_sizes(row_heights, shift);
        move_sizes(edited_heights, shift);
        return;
    }
    move_sizes(edited_widths, shift);
    std::vector<ColumnWidth> spans;
    for (const ColumnWidth& w : column_spans) {
        // One entry can cover a run of columns from `min` to `max`, so the run is moved as a unit
        // and disappears only when no column of it is left.
        if (auto moved = structure::span(w.min, w.max, shift, kSheetColumns)) spans.push_back({moved->first, moved->second, w.width});
    }
    column_spans = std::move(spans);
}

// Answers whether a shift can be made, without changing anything. The cheap range checks come
// first, then cells and locked areas, then every formula, and last the parts in the package. An
// unknown sheet gives no blocker, so `shift` has to check the index itself.
std::optional<ShiftBlocker> Workbook::shift_blocker(std::size_t sheet, const Shift& shift) const {
    if (sheet >= sheets.size()) return std::nullopt;
    const Sheet& sh = sheets[sheet];
    const std::uint64_t limit = shift.limit();
    if (shift.count == 0) return ShiftBlocker::Overflow;
    // Summed in 64 bits, since a large `at` plus `count` could wrap around in 32 bits and pass.
    if (shift.at >= limit || std::uint64_t{shift.at} + shift.count > limit) return ShiftBlocker::Overflow;
    const std::uint32_t at = shift.at;
    const std::uint32_t end = shift.band_end();
    if (shift.deletion) {
        for (const CellRange& area : sh.locked) {
            const std::uint32_t first = along(area.start, shift), last = along(area.end, shift);
            // A deletion may take an array whole or miss it, but not cut it. For an array on rows
            // 4 to 6, deleting from row 5 starts inside it and is refused. Deleting rows 3 and 4
            // (`end` is 5) takes only its top and is refused. Deleting rows 3 to 6 (`end` is 7)
            // removes all of it and is allowed.
            if ((first < at && at <= last) || (at <= first && first < end && end <= last)) return ShiftBlocker::ArrayFormula;
        }
    } else {
        for (const auto& [cell_at, c] : sh.cells) {
            // A cell this close to the edge would be pushed off the sheet: with a limit of 100 and
            // a count of 2, index 98 would have to become 100. The range check above keeps `at` no
            // greater than limit - count, so such cells do lie in the moving part.
            if (along(cell_at, shift) >= limit - shift.count) return ShiftBlocker::Overflow;
        }
        for (const CellRange& area : sh.locked) {
            const std::uint32_t first = along(area.start, shift), last = along(area.end, shift);
            // Inserting at the array's first row moves it whole, so only positions after the first
            // split it: for rows 4 to 6, inserting at 4 passes while 5 and 6 are refused.
            if (first < at && at <= last) return ShiftBlocker::ArrayFormula;
        }
    }
    const structure::Target target{sh.name, shift};
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        for (const auto& [cell_at, c] : sheets[s].cells) {
            if (!c.formula) continue;
            // The flag tells whether references without a sheet name mean the shifted sheet, which
            // holds only for formulas on that sheet.
            auto moved = target.formula(*sheets[s].formula_text(cell_at), s == sheet);
            if (auto* b = std::get_if<ShiftBlocker>(&moved)) return *b;
        }
    }
    // The rewritten texts are not used here. The trial run shows whether saving could replay the
    // shift on the stored parts.
    auto parts = structure_parts(sheet, target);
    if (auto* b = std::get_if<ShiftBlocker>(&parts)) return *b;
    return std::nullopt;
}

// Checks first, so a refused shift leaves the model untouched. Then shared formulas are split,
// formulas rewritten, the sheet's cells moved, the shift recorded for saving, and everything
// recalculated.
Status Workbook::shift(std::size_t sheet, const Shift& change) {
    if (sheet >= sheets.size()) return Unexpected(CoreError::convert("no such sheet"));
    if (auto blocker = shift_blocker(sheet, change)) {
        return Unexpected(CoreError::convert(
            fmt::format("rows or columns cannot be moved here: {}", structure::blocker_name(*blocker))));
    }
    const std::string name = sheets[sheet].name;
    const structure::Target target{name, change};
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        Sheet& sh = sheets[s];
        const bool same = s == sheet;
        // Collected first and detached afterwards, so that the groups are not altered while they
        // are being walked.
        std::vector<CellRef> masters;
        for (const auto& [index, members] : sh.shared_groups) {
            if (members.empty()) continue;
            const CellRef master = members.front();
            auto stored = sh.stored_formulas.find(master);
            // On the shifted sheet every group is split, since its members may move apart. On
            // other sheets that is needed only if the master's formula mentions the shifted sheet.
            if (same || (stored != sh.stored_formulas.end() && target.mentions(stored->second))) masters.push_back(master);
        }
        for (CellRef m : masters) sh.detach_shared(m.row, m.column);
        for (auto& [at, c] : sh.cells) {
            if (!c.formula) continue;
            const std::string text = *sh.formula_text(at);
            auto moved = target.formula(text, same);
            auto* now = std::get_if<std::string>(&moved);
            // Formulas the shift does not affect keep their exact text.
            if (!now || *now == text) continue;
            // The cell holds the display form and `stored_formulas` the storage form. Both must
            // change together, because `formula_text` and saving prefer the stored one.
            c.formula = formula::display_text(*now);
            if (auto stored = sh.stored_formulas.find(at); stored != sh.stored_formulas.end()) stored->second = *now;
        }
    }
    sheets[sheet].reshape(change);
    // The order of this list matters: each position counts on the sheet as the earlier shifts left
    // it, and `to_bytes` replays them in turn.
    shifts.emplace_back(sheet, change);
    // Gathered after the move, so the addresses are the new ones. It covers formulas on all
    // sheets, since a reference anywhere may have changed.
    std::vector<std::pair<std::size_t, CellRef>> all;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        for (const auto& [at, c] : sheets[s].cells) {
            if (c.formula) all.emplace_back(s, at);
        }
    }
    recalculate(all);
    return {};
}

// Tries the shift on the package's parts and returns the rewritten texts by part name, or the
// first reason to refuse. Without a package there is nothing to try, and the map is empty.
std::variant<std::map<std::string, std::string>, ShiftBlocker> Workbook::structure_parts(
    std::size_t sheet, const structure::Target& target) const {
    std::map<std::string, std::string> out;
    if (!package) return out;
    auto reader = package->open();
    // A part that cannot be read cannot be checked for references, so the shift is refused.
    if (!reader) return ShiftBlocker::UnreadableFormula;
    auto read = [&](const std::string& name) -> std::optional<std::string> {
        auto text = reader->read(name);
        if (!text || !*text) return std::nullopt;
        return std::move(**text);
    };
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        if (!std::holds_alternative<OriginRead>(sheets[s].origin)) continue;
        const std::string& part = origin_part(sheets[s].origin);
        auto text = read(part);
        if (!text) return ShiftBlocker::UnreadableFormula;
        auto rewritten = structure::sheet_part(*text, s == sheet, target);
        if (auto* b = std::get_if<ShiftBlocker>(&rewritten)) return *b;
        out[part] = std::move(std::get<std::string>(rewritten));
    }
    {
        auto text = read(workbook_part);
        if (!text) return ShiftBlocker::UnreadableFormula;
        auto rewritten = structure::sheet_part(*text, false, target);
        if (auto* b = std::get_if<ShiftBlocker>(&rewritten)) return *b;
        out[workbook_part] = std::move(std::get<std::string>(rewritten));
    }
    const std::string dir(package::directory(workbook_part));
    const std::string folder = dir.empty() ? std::string() : dir + "/";
    const auto entries = reader->names();
    for (const std::string& entry : entries) {
        // The prefix has no closing slash, so a folder such as "chartsheets" is looked through as
        // well.
        if (!entry.starts_with(folder + "charts") || !entry.ends_with(".xml")) continue;
        auto text = read(entry);
        if (!text) return ShiftBlocker::UnreadableFormula;
        // Charts are only searched, not rewritten, so one that refers to the affected cells stops
        // the shift.
        if (structure::chart_mentions(*text, target)) return ShiftBlocker::Chart;
    }
    for (const std::string& entry : entries) {
        if (!entry.starts_with(folder + "pivotCache") || !entry.ends_with(".xml")) continue;
        auto text = read(entry);
        if (!text) return ShiftBlocker::UnreadableFormula;
        // Only the sheet name is passed, so the position of the shift plays no part in this test.
        if (structure::pivot_mentions(*text, target.sheet)) return ShiftBlocker::PivotTable;
    }
    return out;
}

}  // namespace ovisto::workbook
