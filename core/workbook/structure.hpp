// core/workbook: inserting and deleting rows and columns. The one change that formula
// rewriting and the worksheet rewriters share, the reasons that refuse one, the move rules
// for cells, intervals and areas, and the rewriting of the worksheet and workbook XML the
// package keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/workbook/cell.hpp"

namespace ovisto::workbook::scan {
struct Tag;
}

namespace ovisto::workbook::structure {

// One insertion or deletion of rows or columns on one sheet.
struct Shift {
    std::uint32_t at = 0;     // zero-based index of the first row or column inserted or deleted
    std::uint32_t count = 0;  // how many
    bool columns = false;     // columns, else rows
    bool deletion = false;    // a deletion, else an insertion

    // 1048576 for rows, 16384 for columns.
    std::uint32_t limit() const { return columns ? kSheetColumns : kSheetRows; }
    // `at` + `count`, saturated at the largest 32-bit value.
    std::uint32_t band_end() const;

    friend bool operator==(const Shift&, const Shift&) = default;
};

// Why a shift is refused, in the order the checks report them.
enum class ShiftBlocker : std::uint8_t {
    Table,
    Drawing,
    Comments,
    PivotTable,
    Chart,
    ArrayFormula,
    DataTable,
    Extension,
    Overflow,
    UnreadableFormula,
};
// "Table", "Drawing", ...
std::string_view blocker_name(ShiftBlocker blocker);
// The catalogue key the sheet editor shows for it.
std::string_view blocker_key(ShiftBlocker blocker);

// The shifted sheet and its shift: what every formula rewrite and package check receives.
struct Target {
    std::string_view sheet;  // borrowed
    Shift shift;

    // The formula (storage form, without "=") with its references to the shifted sheet
    // moved; unqualified references count when `same_sheet`. A formula that cannot be read
    // is kept when it cannot concern the sheet, else refused.
    std::variant<std::string, ShiftBlocker> formula(std::string_view text, bool same_sheet) const;
    // Whether a sheet-qualified reference of the formula names the shifted sheet.
    bool mentions(std::string_view text) const;
};

// The move rule for one index along the axis; none when the shift removes it.
std::optional<std::uint32_t> index(std::uint32_t c, const Shift& shift, std::uint32_t limit);
// The cell moved along the shift's axis; none when removed.
std::optional<CellRef> cell(std::uint32_t row, std::uint32_t column, const Shift& shift);
// The interval rule: a deleted band cuts an interval, an insertion inside it grows it, one
// pushed past `limit` - 1 is cut there; none when removed.
std::optional<std::pair<std::uint32_t, std::uint32_t>> span(std::uint32_t first, std::uint32_t last, const Shift& shift,
                                                            std::uint32_t limit);
std::optional<CellRange> range(const CellRange& range, const Shift& shift);
// A range attribute ("A1:B2", "$A$1") moved and written without "$"; a one-cell area
// written with two corners keeps them. None when unreadable or removed.
std::optional<std::string> area_text(std::string_view text, const Shift& shift);
// A blank-separated list of areas, each moved, the removed ones dropped; none when none is left.
std::optional<std::string> sqref_text(std::string_view text, const Shift& shift);

// --- worksheet XML

// One element whose start tag has been seen and whose end tag has not.
struct Open {
    std::string name;  // local
    std::size_t start = 0;
    std::size_t tag_start = 0;
    std::size_t tag_end = 0;
    std::size_t counted = 0;
    std::size_t removed_children = 0;
    bool removed = false;
    bool has_count = false;
};

// The positions kept for elements that carry no address.
struct Counters {
    std::uint32_t next_row = 0;
    std::uint32_t next_column = 0;
    std::uint32_t current_row = 0;
};

// What happens to one start tag.
struct Action {
    enum class Kind : std::uint8_t { Keep, Remove, Rewrite };
    Kind kind = Kind::Keep;
    // Rewrite: attribute name and new value (already escaped), or none to remove it.
    std::vector<std::pair<std::string, std::optional<std::string>>> edits;

    static Action keep() { return {}; }
    static Action remove() { return {Kind::Remove, {}}; }
};

// The blocker an element of the shifted sheet's own part stands for, if any.
std::optional<ShiftBlocker> blocker_for(std::string_view local, bool in_extension_list);
// The action for one start tag of the shifted sheet's part; updates the counters.
std::variant<Action, ShiftBlocker> host_action(const scan::Tag& tag, std::string_view local,
                                               std::optional<std::string_view> parent, const Shift& shift,
                                               Counters& counters);
// The part (a worksheet, `target` for the shifted sheet's own, or the workbook part) with
// addresses, areas and formulas rewritten for the shift, or what refuses it.
std::variant<std::string, ShiftBlocker> sheet_part(std::string_view text, bool target, const Target& shifted);
// Whether a series or category formula of the chart part refers to the shifted sheet.
bool chart_mentions(std::string_view text, const Target& shifted);
// Whether the pivot cache takes its source from the sheet.
bool pivot_mentions(std::string_view text, std::string_view sheet);

}  // namespace ovisto::workbook::structure
