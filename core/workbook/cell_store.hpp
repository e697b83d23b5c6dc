// core/workbook: the cells of one sheet, held row by row. A row's cells lie in one vector
// sorted by column; rows sit in pages of a table indexed by row number. A cell costs its entry
// and a share of its row's vector instead of a tree node, a lookup goes straight to its row,
// and a walk visits the cells row by row, each row left to right, as an ordered map would.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/workbook/cell.hpp"

namespace ovisto::workbook {

class CellStore {
public:
    using key_type = CellRef;
    using mapped_type = Cell;
    using value_type = std::pair<CellRef, Cell>;
    using size_type = std::size_t;

private:
    using Row = std::vector<value_type>;
    static constexpr std::uint32_t kPageShift = 10;
    static constexpr std::uint32_t kPageRows = 1u << kPageShift;
    static constexpr std::uint32_t kEnd = UINT32_MAX;
    struct Page {
        std::array<Row, kPageRows> rows;
        std::uint32_t filled = 0;  // rows holding at least one cell
    };

public:
    // Stays valid while no cell of its row is added or removed; erasing a cell of another row
    // may free that row's page only.
    template <bool Const>
    class basic_iterator {
        using Store = std::conditional_t<Const, const CellStore, CellStore>;
        using RowPtr = std::conditional_t<Const, const Row*, Row*>;

    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = CellStore::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;

        basic_iterator() = default;
        operator basic_iterator<true>() const
            requires(!Const)
        {
            return basic_iterator<true>(store_, row_, at_);
        }

        reference operator*() const { return (*line_)[at_]; }
        pointer operator->() const { return &(*line_)[at_]; }
        basic_iterator& operator++() {
            if (++at_ == line_->size()) seat(store_->next_row(row_ + 1), 0);
            return *this;
        }
        basic_iterator operator++(int) {
            basic_iterator old = *this;
            ++*this;
            return old;
        }
        basic_iterator& operator--() {
            if (at_ == 0 || row_ == kEnd) {
                const std::uint32_t r = store_->previous_row(row_);
                seat(r, static_cast<std::uint32_t>(store_->row_at(r)->size() - 1));
            } else {
                --at_;
            }
            return *this;
        }
        basic_iterator operator--(int) {
            basic_iterator old = *this;
            --*this;
            return old;
        }
        friend bool operator==(const basic_iterator& a, const basic_iterator& b) {
            return a.row_ == b.row_ && a.at_ == b.at_;
        }

    private:
        friend class CellStore;
        friend class basic_iterator<!Const>;
        basic_iterator(Store* store, std::uint32_t row, std::uint32_t at) : store_(store) { seat(row, at); }
        void seat(std::uint32_t row, std::uint32_t at) {
            row_ = row;
            at_ = row == kEnd ? 0 : at;
            line_ = row == kEnd ? nullptr : store_->row_at(row);
        }
        Store* store_ = nullptr;
        RowPtr line_ = nullptr;
        std::uint32_t row_ = kEnd;
        std::uint32_t at_ = 0;
    };
    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    CellStore() = default;
    CellStore(const CellStore& other);
    CellStore(CellStore&& other) noexcept
        : pages_(std::move(other.pages_)), size_(std::exchange(other.size_, 0)) {
        other.pages_.clear();
    }
    CellStore& operator=(const CellStore& other);
    CellStore& operator=(CellStore&& other) noexcept {
        if (this != &other) {
            pages_ = std::move(other.pages_);
            other.pages_.clear();
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~CellStore() = default;

    iterator begin() { return iterator(this, next_row(0), 0); }
    iterator end() { return iterator(this, kEnd, 0); }
    const_iterator begin() const { return const_iterator(this, next_row(0), 0); }
    const_iterator end() const { return const_iterator(this, kEnd, 0); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() {
        pages_.clear();
        size_ = 0;
    }

    iterator find(CellRef at) { return from_found(at, true); }
    const_iterator find(CellRef at) const { return const_cast<CellStore*>(this)->from_found(at, true); }
    // The first cell at or after `at` in row-then-column order.
    iterator lower_bound(CellRef at) { return from_found(at, false); }
    const_iterator lower_bound(CellRef at) const { return const_cast<CellStore*>(this)->from_found(at, false); }
    bool contains(CellRef at) const { return find(at) != end(); }
    std::size_t count(CellRef at) const { return contains(at) ? 1 : 0; }
    Cell& at(CellRef at);
    const Cell& at(CellRef at) const;

    // A cell's place, made empty when missing.
    Cell& operator[](CellRef at) { return try_emplace(at).first->second; }
    std::pair<iterator, bool> try_emplace(CellRef at, Cell cell = {});
    std::pair<iterator, bool> emplace(CellRef at, Cell cell) { return try_emplace(at, std::move(cell)); }
    // Cells come in order from a load: the end of their row is tried first.
    iterator emplace_hint(const_iterator, CellRef at, Cell cell) { return try_emplace(at, std::move(cell)).first; }
    std::pair<iterator, bool> insert_or_assign(CellRef at, Cell cell);

    std::size_t erase(CellRef at);
    iterator erase(const_iterator it);
    iterator erase(iterator it) { return erase(const_iterator(it)); }

    // Puts `cells` (sorted by column, all after the row's present cells) at the end of `row`;
    // a row read from a file is thus sized once.
    void append_row(std::uint32_t row, std::vector<value_type> cells);
    // Takes every cell of `later`, all of whose rows come after this store's last row.
    void append(CellStore&& later);

    friend bool operator==(const CellStore& a, const CellStore& b);

private:
    Row* row_at(std::uint32_t row) {
        const std::uint32_t p = row >> kPageShift;
        return p < pages_.size() && pages_[p] ? &pages_[p]->rows[row & (kPageRows - 1)] : nullptr;
    }
    const Row* row_at(std::uint32_t row) const { return const_cast<CellStore*>(this)->row_at(row); }
    Row& row_made(std::uint32_t row);
    // The first row from `row` on that holds a cell, or kEnd.
    std::uint32_t next_row(std::uint32_t row) const;
    // The last row before `row` (kEnd: the last of all) that holds a cell.
    std::uint32_t previous_row(std::uint32_t row) const;
    // The cell at `at` (exact), or the first at or after it (not exact), or end.
    iterator from_found(CellRef at, bool exact);
    void emptied(std::uint32_t row);

    std::vector<std::unique_ptr<Page>> pages_;
    std::size_t size_ = 0;
};

}  // namespace ovisto::workbook
