// The rows and pages of a sheet's cells.
#include "core/workbook/cell_store.hpp"

#include <algorithm>

namespace ovisto::workbook {

namespace {

bool column_before(const CellStore::value_type& e, std::uint32_t column) { return e.first.column < column; }

}  // namespace

// Copies the pages themselves, so the two stores share no cell. A null page stays null in its
// place, because a page's position in the table is part of its rows' numbers.
CellStore::CellStore(const CellStore& other) : size_(other.size_) {
    pages_.reserve(other.pages_.size());
    for (const auto& p : other.pages_) pages_.push_back(p ? std::make_unique<Page>(*p) : nullptr);
}

CellStore& CellStore::operator=(const CellStore& other) {
    if (this != &other) {
        // The copy is built before anything here changes, so a failed allocation leaves this store
        // as it was.
        CellStore copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Unlike operator[], this adds nothing: a missing cell throws std::out_of_range.
Cell& CellStore::at(CellRef at) {
    auto it = find(at);
    if (it == end()) throw std::out_of_range("no cell at " + at.to_string());
    return it->second;
}

const Cell& CellStore::at(CellRef at) const { return const_cast<CellStore*>(this)->at(at); }

// Row 2500 lies in page 2 (2500 >> 10), slot 452. The row may come back empty, and `filled` is not
// raised here: a caller that puts the first cell into it must do that, or emptied() would free the
// page too early.
CellStore::Row& CellStore::row_made(std::uint32_t row) {
    const std::uint32_t p = row >> kPageShift;
    if (p >= pages_.size()) pages_.resize(std::size_t{p} + 1);
    if (!pages_[p]) pages_[p] = std::make_unique<Page>();
    return pages_[p]->rows[row & (kPageRows - 1)];
}

// The slot within the page counts for the first page looked at and restarts at 0 for later ones.
// Passing kEnd gives kEnd back.
std::uint32_t CellStore::next_row(std::uint32_t row) const {
    if (row == kEnd) return kEnd;
    std::uint32_t i = row & (kPageRows - 1);
    for (std::size_t p = row >> kPageShift; p < pages_.size(); ++p, i = 0) {
        const Page* page = pages_[p].get();
        if (!page) continue;
        for (; i < kPageRows; ++i) {
            if (!page->rows[i].empty()) return static_cast<std::uint32_t>(p << kPageShift) | i;
        }
    }
    return kEnd;
}

std::uint32_t CellStore::previous_row(std::uint32_t row) const {
    const std::uint64_t all = std::uint64_t{pages_.size()} << kPageShift;
    // `bound` is exclusive. For row 1024 the search starts at page 0, slot 1023; a row past the
    // table is cut down to the table's end.
    std::uint64_t bound = row == kEnd ? all : std::min<std::uint64_t>(row, all);
    while (bound > 0) {
        const std::size_t p = static_cast<std::size_t>((bound - 1) >> kPageShift);
        if (const Page* page = pages_[p].get()) {
            // The counter is unsigned, so the loop leaves through the test for 0 inside it; a
            // condition such as i >= 0 would hold for ever.
            for (std::uint32_t i = static_cast<std::uint32_t>((bound - 1) & (kPageRows - 1));; --i) {
                if (!page->rows[i].empty()) return static_cast<std::uint32_t>(p << kPageShift) | i;
                if (i == 0) break;
            }
        }
        bound = std::uint64_t{p} << kPageShift;
    }
    return kEnd;
}

CellStore::iterator CellStore::from_found(CellRef at, bool exact) {
    if (Row* row = row_at(at.row)) {
        auto it = std::lower_bound(row->begin(), row->end(), at.column, column_before);
        if (it != row->end() && (!exact || it->first.column == at.column)) {
            return iterator(this, at.row, static_cast<std::uint32_t>(it - row->begin()));
        }
    }
    // Nothing at or right of the column in this row, so an inexact search goes on with the first
    // cell of the next filled row.
    if (exact || at.row == kEnd - 1) return end();
    return iterator(this, next_row(at.row + 1), 0);
}

std::pair<CellStore::iterator, bool> CellStore::try_emplace(CellRef at, Cell cell) {
    Row& row = row_made(at.row);
    // A column beyond the row's last cell goes straight to the end, which spares cells arriving in
    // order the binary search.
    auto it = row.empty() || row.back().first.column < at.column
                  ? row.end()
                  : std::lower_bound(row.begin(), row.end(), at.column, column_before);
    if (it != row.end() && it->first.column == at.column) {
        return {iterator(this, at.row, static_cast<std::uint32_t>(it - row.begin())), false};
    }
    if (row.empty()) ++pages_[at.row >> kPageShift]->filled;
    // Rows grow by half, not double: a row filled cell by cell keeps little unused room.
    if (row.size() == row.capacity()) {
        // reserve() may move the row's cells and invalidate `it`, so the position is kept as an
        // offset and the iterator made again.
        const auto offset = it - row.begin();
        row.reserve(row.size() + std::max<std::size_t>(2, row.size() / 2));
        it = row.begin() + offset;
    }
    it = row.emplace(it, at, std::move(cell));
    ++size_;
    return {iterator(this, at.row, static_cast<std::uint32_t>(it - row.begin())), true};
}

std::pair<CellStore::iterator, bool> CellStore::insert_or_assign(CellRef at, Cell cell) {
    auto [it, made] = try_emplace(at);
    it->second = std::move(cell);
    return {it, made};
}

void CellStore::emptied(std::uint32_t row) {
    const std::uint32_t p = row >> kPageShift;
    Row& r = pages_[p]->rows[row & (kPageRows - 1)];
    // Swapping with a fresh vector gives back the row's memory, which clear() would keep. The page
    // goes with its last filled row, and null pages at the table's end are dropped after it.
    Row().swap(r);
    if (--pages_[p]->filled == 0) {
        pages_[p].reset();
        while (!pages_.empty() && !pages_.back()) pages_.pop_back();
    }
}

std::size_t CellStore::erase(CellRef at) {
    auto it = find(at);
    if (it == end()) return 0;
    erase(it);
    return 1;
}

CellStore::iterator CellStore::erase(const_iterator it) {
    const std::uint32_t r = it.row_;
    Row& row = *row_at(r);
    row.erase(row.begin() + it.at_);
    --size_;
    // The next cell of the row has moved into the erased one's place, so the same index already
    // names the successor.
    if (it.at_ < row.size()) return iterator(this, r, it.at_);
    // Read before emptied(), which may free the page that `row` refers into.
    const bool gone = row.empty();
    if (gone) emptied(r);
    return iterator(this, r == kEnd - 1 ? kEnd : next_row(r + 1), 0);
}

// The order of the cells is not checked here. Cells out of column order would break the binary
// searches in this row.
void CellStore::append_row(std::uint32_t row, std::vector<value_type> cells) {
    if (cells.empty()) return;
    Row& r = row_made(row);
    size_ += cells.size();
    if (r.empty()) {
        ++pages_[row >> kPageShift]->filled;
        r = std::move(cells);
        return;
    }
    r.insert(r.end(), std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.end()));
}

void CellStore::append(CellStore&& later) {
    if (later.empty()) return;
    if (empty()) {
        *this = std::move(later);
        return;
    }
    if (pages_.size() < later.pages_.size()) pages_.resize(later.pages_.size());
    for (std::size_t p = 0; p < later.pages_.size(); ++p) {
        std::unique_ptr<Page>& from = later.pages_[p];
        if (!from) continue;
        if (!pages_[p]) {
            // A page that this store lacks changes hands whole, with its count of filled rows; no
            // cell is moved.
            pages_[p] = std::move(from);
            continue;
        }
        // The page both hold a part of: this store's rows end before the later's begin.
        for (std::uint32_t i = 0; i < kPageRows; ++i) {
            if (from->rows[i].empty()) continue;
            pages_[p]->rows[i] = std::move(from->rows[i]);
            ++pages_[p]->filled;
        }
    }
    size_ += later.size_;
    later.clear();
}

bool operator==(const CellStore& a, const CellStore& b) {
    // The sizes are compared first because std::equal with three iterators reads as many cells of
    // `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace ovisto::workbook
