// Table editing in place: rows may be shorter than the grid, a cell covers `span` grid
// columns (0 counts as 1).
#include <algorithm>
#include <cstdint>

#include "core/base/limits.hpp"
#include "core/document/model.hpp"

namespace ovisto::document {

namespace {

// The index of the first cell covering grid column k, and the column where it starts.
struct Cover {
    std::size_t cell;
    std::size_t start;
};

// Walks the row adding up spans, because cell index and grid column differ once a cell spans. With
// spans 2 and 1, column 1 gives cell 0 starting at 0, column 2 gives cell 1 starting at 2, and
// column 3 gives nothing because the row is too short.
std::optional<Cover> covering(const Row& row, std::size_t k) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        std::size_t span = row.cells[i].effective_span();
        if (start <= k && k < start + span) return Cover{i, start};
        start += span;
    }
    return std::nullopt;
}

bool holds_text(const std::vector<Paragraph>& paragraphs) {
    for (const auto& p : paragraphs)
        for (const auto& r : p.runs)
            if (!r.text.empty()) return true;
    return false;
}

}  // namespace

Cell Cell::empty() {
    Cell cell;
    cell.paragraphs.emplace_back();
    return cell;
}

Row Row::empty(std::size_t n) {
    Row row;
    row.cells.reserve(n);
    for (std::size_t i = 0; i < n; ++i) row.cells.push_back(Cell::empty());
    return row;
}

// An index past the end counts all the cells, so the result is then the width of the whole row.
std::size_t Row::column_of(std::size_t cell) const {
    std::size_t end = std::min(cell, cells.size());
    std::size_t column = 0;
    // Saturating: spans made in the editor are not clamped as a reader's are.
    for (std::size_t i = 0; i < end; ++i) {
        const std::size_t span = cells[i].effective_span();
        column = span > SIZE_MAX - column ? SIZE_MAX : column + span;
    }
    return column;
}

Table Table::grid(std::size_t rows, std::size_t columns) {
    Table table;
    rows = std::max<std::size_t>(rows, 1);
    columns = std::max<std::size_t>(columns, 1);
    for (std::size_t i = 0; i < rows; ++i) table.rows.push_back(Row::empty(columns));
    return table;
}

std::size_t Table::grid_columns() const {
    std::size_t n = 0;
    for (const auto& row : rows) n = std::max(n, row.width());
    return n;
}

// A position past the end appends. The new row has one cell per grid column, and at least one even
// when the table has no rows.
void Table::insert_row(std::size_t at) {
    std::size_t n = std::max<std::size_t>(grid_columns(), 1);
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(std::min(at, rows.size())), Row::empty(n));
}

// Refuses to remove the last remaining row.
bool Table::delete_row(std::size_t index) {
    if (index >= rows.size() || rows.size() <= 1) return false;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

// With spans 2 and 1, inserting at 1 falls inside the first cell and widens it to 3, while
// inserting at 2 meets the start of the second cell and puts an empty cell before it.
void Table::insert_column(std::size_t at) {
    // Measured before the rows change, because the widths are compared with the old column count
    // further down.
    std::size_t g = grid_columns();
    std::size_t k = std::min(at, g);
    for (auto& row : rows) {
        if (auto cover = covering(row, k)) {
            if (cover->start < k) {
                row.cells[cover->cell].span = row.cells[cover->cell].effective_span() + 1;
            } else {
                row.cells.insert(row.cells.begin() + static_cast<std::ptrdiff_t>(cover->cell), Cell::empty());
            }
        } else {
            // A row that ends before the column gains one cell at its own end; it is not padded
            // out to the column.
            row.cells.push_back(Cell::empty());
        }
    }
    if (widths.size() == g) {
        float width = kMinColumnWidth;
        // The new column copies the width of the column on its left, or of the old first column
        // when inserted at 0.
        if (!widths.empty()) width = std::max(widths[k == 0 ? 0 : k - 1], kMinColumnWidth);
        widths.insert(widths.begin() + static_cast<std::ptrdiff_t>(k), width);
    }
}

bool Table::delete_column(std::size_t column) {
    if (rows.empty()) return false;
    std::size_t g = grid_columns();
    if (column >= g || g <= 1) return false;
    for (auto& row : rows) {
        if (auto cover = covering(row, column)) {
            Cell& cell = row.cells[cover->cell];
            // A cell reaching over several columns only gets narrower and keeps its text; a cell
            // of one column goes away with it.
            if (cell.span > 1) {
                --cell.span;
            } else {
                row.cells.erase(row.cells.begin() + static_cast<std::ptrdiff_t>(cover->cell));
            }
        }
    }
    if (widths.size() == g) widths.erase(widths.begin() + static_cast<std::ptrdiff_t>(column));
    return true;
}

// The merged cell takes both spans, so 2 and 1 become 3 and the cells further right keep their
// grid columns. A neighbour without text adds no blank paragraphs.
bool Table::merge_right(std::size_t row, std::size_t cell) {
    if (row >= rows.size()) return false;
    auto& cells = rows[row].cells;
    if (cell + 1 >= cells.size()) return false;
    // Moved out first, because the erase destroys or overwrites this slot.
    Cell neighbour = std::move(cells[cell + 1]);
    cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(cell + 1));
    Cell& target = cells[cell];
    target.span = target.effective_span() + neighbour.effective_span();
    if (holds_text(neighbour.paragraphs)) {
        // The merged cell starts with the neighbour's text when it had none of its own.
        if (!holds_text(target.paragraphs)) target.paragraphs.clear();
        for (auto& p : neighbour.paragraphs) target.paragraphs.push_back(std::move(p));
    }
    return true;
}

// Takes one column off the right of the cell, so span 3 becomes 2 followed by an empty cell. The
// text stays in the left part, and a cell of one column is refused.
bool Table::split(std::size_t row, std::size_t cell) {
    if (row >= rows.size() || cell >= rows[row].cells.size()) return false;
    auto& cells = rows[row].cells;
    if (cells[cell].span <= 1) return false;
    --cells[cell].span;
    cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(cell + 1), Cell::empty());
    return true;
}

std::vector<float> Table::column_widths(float total) const {
    // One width per grid column, never more than a table may have: callers clamp the columns
    // a cell covers to the widths there are.
    std::size_t n = std::clamp<std::size_t>(grid_columns(), 1, limits::kTableMaxColumns);
    if (widths.size() == n) {
        float sum = 0;
        for (float w : widths) sum += w;
        // Stored widths act as proportions: 1 and 3 with a total of 200 give 50 and 150. A sum
        // that is not positive falls through to equal shares, which avoids dividing by zero.
        if (sum > 0) {
            std::vector<float> out;
            out.reserve(n);
            for (float w : widths) out.push_back(w / sum * total);
            return out;
        }
    }
    return std::vector<float>(n, total / static_cast<float>(n));
}

void Table::set_width(std::size_t column, float width, float total) {
    if (rows.empty()) return;
    std::size_t g = grid_columns();
    // Beyond the limit column_widths returns fewer entries than the grid has columns, and the
    // indexing below would run past them.
    if (column >= g || g > limits::kTableMaxColumns) return;
    if (widths.size() != g) widths = column_widths(total);
    // The right neighbour gives or takes the difference, the left one for the last column, so the
    // sum of the two stays the same. Widths 100 and 50 with a request for 120 become 120 and 30,
    // if the minimum is no more than 30.
    std::size_t partner = column + 1 < g ? column + 1 : (column == 0 ? 0 : column - 1);
    float pool = widths[column] + widths[partner];
    float upper = std::max(pool - kMinColumnWidth, kMinColumnWidth);
    // Written out so that a NaN request falls to the minimum instead of spreading.
    float w = width > kMinColumnWidth ? width : kMinColumnWidth;
    if (w > upper) w = upper;
    if (partner != column) widths[partner] = pool - w;
    widths[column] = w;
}

}  // namespace ovisto::document
