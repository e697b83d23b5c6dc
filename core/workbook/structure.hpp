// core/workbook: inserting and deleting rows and columns. Here the one change that formula
// rewriting and the worksheet rewriters share.
#pragma once

#include <cstdint>

namespace ovisto::workbook::structure {

// One insertion or deletion of rows or columns on one sheet.
struct Shift {
    std::uint32_t at = 0;     // zero-based index of the first row or column inserted or deleted
    std::uint32_t count = 0;  // how many
    bool columns = false;     // columns, else rows
    bool deletion = false;    // a deletion, else an insertion

    friend bool operator==(const Shift&, const Shift&) = default;
};

}  // namespace ovisto::workbook::structure
