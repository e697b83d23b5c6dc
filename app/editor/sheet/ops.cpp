/*
 * Recognises a pasted text as the remembered clip and empties the source cells a paste left
 * uncovered, gathered first so the workbook gets one batched write.
 */
#include "app/editor/sheet/ops.hpp"

#include <utility>
#include <vector>

namespace ovisto::desktop::sheet_editor::ops {

namespace {

std::string_view without_line_ends(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool Clip::matches(std::string_view pasted) const { return without_line_ends(text) == without_line_ends(pasted); }

// Does not read clip.cut: called for a plain copy, it would empty the source too.
Status vacate(workbook::Workbook& book, const Clip& clip, std::size_t target_sheet, const workbook::CellRange& target) {
    if (clip.sheet >= book.sheets.size()) return {};
    const workbook::Sheet& sheet = book.sheets[clip.sheet];
    std::vector<std::pair<workbook::CellRef, std::string>> empties;
    for (const workbook::CellRef at : clip.range.cells()) {
        // A1:A3 pasted at A2:A4 empties only A1; A2 and A3 already hold pasted input.
        if (target_sheet == clip.sheet && target.contains(at)) continue;
        const workbook::Cell* cell = sheet.cell(at.row, at.column);
        if (!cell || cell->input().empty()) continue;
        empties.emplace_back(at, std::string());
    }
    if (empties.empty()) return {};
    return book.set_inputs(clip.sheet, empties);
}

}  // namespace ovisto::desktop::sheet_editor::ops
