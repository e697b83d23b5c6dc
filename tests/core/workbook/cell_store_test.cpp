#include "core/workbook/cell_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace ovisto::workbook;

namespace {

using Reference = std::map<CellRef, double>;

Cell number_cell(double x) {
    Cell c;
    c.value = CellValue::of_number(x);
    return c;
}

// The store seen as the ordered map it stands for, walked forwards and backwards.
void expect_same(const CellStore& store, const Reference& reference) {
    ASSERT_EQ(store.size(), reference.size());
    ASSERT_EQ(store.empty(), reference.empty());
    std::vector<std::pair<CellRef, double>> forward, backward;
    for (const auto& [at, c] : store) forward.emplace_back(at, c.value.number);
    for (auto it = store.rbegin(); it != store.rend(); ++it) backward.emplace_back(it->first, it->second.value.number);
    std::reverse(backward.begin(), backward.end());
    const std::vector<std::pair<CellRef, double>> want(reference.begin(), reference.end());
    EXPECT_EQ(forward, want);
    EXPECT_EQ(backward, want);
}

// Lookups at every place around the cells, against the map's answers.
void expect_same_lookups(const CellStore& store, const Reference& reference, const std::vector<CellRef>& probes) {
    for (CellRef at : probes) {
        SCOPED_TRACE(at.to_string());
        auto found = store.find(at);
        ASSERT_EQ(found == store.end(), !reference.contains(at));
        if (found != store.end()) {
            EXPECT_EQ(found->second.value.number, reference.at(at));
        }
        auto low = store.lower_bound(at);
        auto want = reference.lower_bound(at);
        ASSERT_EQ(low == store.end(), want == reference.end());
        if (want != reference.end()) {
            EXPECT_EQ(low->first, want->first);
        }
    }
}

struct Shape {
    const char* name;
    std::vector<std::uint32_t> rows;  // rows that get cells
    std::vector<std::uint32_t> columns;
};

// Cells put in, looked up, walked both ways, erased one by one and through iterators, copied
// and compared: the store answers as an ordered map of the same cells does, whatever rows hold
// them (a page's first and last rows, far-apart pages, the sheet's last row).
TEST(CellStore, AnswersAsAnOrderedMapOfTheSameCells) {
    const Shape shapes[] = {
        {"one cell", {0}, {0}},
        {"a dense block", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3}},
        {"rows at page edges", {1023, 1024, 2047, 2048}, {5, 0, 16383}},
        {"far apart rows", {3, 500'000, 1'048'575}, {2, 7}},
        {"a long row", {9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 100, 16383}},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        CellStore store;
        Reference reference;
        std::mt19937 random(7);
        // Put in out of order, some twice: the second put of a place keeps the first cell.
        std::vector<CellRef> places;
        for (std::uint32_t r : shape.rows) {
            for (std::uint32_t c : shape.columns) places.push_back({r, c});
        }
        std::shuffle(places.begin(), places.end(), random);
        double n = 0;
        for (CellRef at : places) {
            EXPECT_TRUE(store.emplace(at, number_cell(++n)).second);
            reference.emplace(at, n);
            EXPECT_FALSE(store.try_emplace(at, number_cell(-1)).second);
        }
        expect_same(store, reference);
        std::vector<CellRef> probes;
        for (std::uint32_t r : shape.rows) {
            for (std::uint32_t dr : {0u, 1u}) {
                for (std::uint32_t c : shape.columns) {
                    probes.push_back({r + dr, c});
                    probes.push_back({r + dr, c + 1});
                    if (r > 0) probes.push_back({r - 1, c});
                }
            }
        }
        probes.push_back({0, 0});
        expect_same_lookups(store, reference, probes);

        const CellStore copy = store;
        EXPECT_TRUE(copy == store);
        store[places.front()].value = CellValue::of_number(-5);
        reference[places.front()] = -5;
        EXPECT_FALSE(copy == store);

        // Erasing every other cell by place, then the rest through the iterator the erase gives.
        for (std::size_t i = 0; i < places.size(); i += 2) {
            EXPECT_EQ(store.erase(places[i]), 1u);
            EXPECT_EQ(store.erase(places[i]), 0u);
            reference.erase(places[i]);
        }
        expect_same(store, reference);
        expect_same_lookups(store, reference, probes);
        for (auto it = store.begin(); it != store.end();) {
            auto want = reference.erase(reference.find(it->first));
            it = store.erase(it);
            ASSERT_EQ(it == store.end(), want == reference.end());
            if (it != store.end()) {
                EXPECT_EQ(it->first, want->first);
            }
        }
        expect_same(store, reference);
        EXPECT_TRUE(store.begin() == store.end());
        // The copy kept its own cells.
        EXPECT_EQ(copy.size(), places.size());
    }
}

// Two runs of rows built apart, the later all after the earlier, join as one store built in one
// piece, including when both hold rows of the same page.
TEST(CellStore, RowsBuiltApartJoinAsOneStore) {
    const struct {
        const char* name;
        std::uint32_t earlier, later;  // rows in each run
    } cases[] = {
        {"both runs", 3'000, 3'000},
        {"the runs share a page", 1'000, 40},
        {"empty earlier run takes the later whole", 0, 700},
        {"empty later run", 700, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CellStore earlier, later, whole;
        Reference reference;
        auto fill = [&](CellStore& store, std::uint32_t first, std::uint32_t last) {
            for (std::uint32_t r = first; r < last; ++r) {
                std::vector<CellStore::value_type> row;
                for (std::uint32_t col = 0; col < 3; ++col) {
                    const double x = r * 10.0 + col;
                    row.emplace_back(CellRef{r, col}, number_cell(x));
                    whole.emplace(CellRef{r, col}, number_cell(x));
                    reference.emplace(CellRef{r, col}, x);
                }
                store.append_row(r, std::move(row));
            }
        };
        fill(earlier, 0, c.earlier);
        fill(later, c.earlier, c.earlier + c.later);
        earlier.append(std::move(later));
        EXPECT_TRUE(later.empty());
        expect_same(earlier, reference);
        EXPECT_TRUE(earlier == whole);
        // The joined store takes edits as any other.
        earlier[CellRef{1, 9}] = number_cell(1);
        reference[CellRef{1, 9}] = 1;
        if (c.earlier + c.later > 0) {
            earlier.erase(CellRef{c.earlier + c.later - 1, 1});
            reference.erase(CellRef{c.earlier + c.later - 1, 1});
        }
        expect_same(earlier, reference);
    }
}

}  // namespace
