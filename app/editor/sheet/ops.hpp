// The mark of the last copy or cut in the sheet editor, and emptying a cut's source cells
// once it has been pasted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/workbook/workbook.hpp"

namespace ovisto::desktop::sheet_editor::ops {

struct Clip {
    std::string text;  // what went to the system clipboard
    std::size_t sheet = 0;
    workbook::CellRange range;
    bool cut = false;

    // Whether a pasted text is this mark's text; trailing line breaks do not count, since
    // clipboards add or drop a final one.
    bool matches(std::string_view pasted) const;
};

// Empties the cut range's cells that the paste at `target` on `target_sheet` did not cover.
Status vacate(workbook::Workbook& book, const Clip& clip, std::size_t target_sheet, const workbook::CellRange& target);

}  // namespace ovisto::desktop::sheet_editor::ops
