#include "core/workbook/node_pool.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>

#include "core/workbook/workbook.hpp"

using namespace ovisto::workbook;

namespace {

using Texts = CellMap<std::string>;

// Texts long enough to live outside the string, so a node freed twice or left behind shows
// under a memory checker.
std::string text_of(std::uint32_t row, std::uint32_t column) {
    return "a formula text of row " + std::to_string(row) + " and column " + std::to_string(column);
}

void fill(Texts& map, std::map<CellRef, std::string>& reference, std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t r = first; r < last; ++r) {
        for (std::uint32_t c = 0; c < 3; ++c) {
            map.emplace_hint(map.end(), CellRef{r, c}, text_of(r, c));
            reference.emplace(CellRef{r, c}, text_of(r, c));
        }
    }
}

bool same(const Texts& map, const std::map<CellRef, std::string>& reference) {
    return map.size() == reference.size() && std::equal(map.begin(), map.end(), reference.begin());
}

// Two halves built on two threads, each in its own pool, joined without copying a node, then
// edited, copied and freed: the joined map behaves as one built in one piece.
TEST(NodePool, HalvesBuiltApartAreJoinedAndThenEditedAsOneMap) {
    const struct {
        const char* name;
        std::uint32_t earlier, later;  // rows in each half
    } cases[] = {
        {"both halves", 5'000, 5'000},
        {"empty earlier half takes the later whole", 0, 700},
        {"empty later half", 700, 0},
        {"halves smaller than one block", 3, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Texts earlier, later;
        std::map<CellRef, std::string> reference, later_reference;
        std::thread helper([&] { fill(later, later_reference, c.earlier, c.earlier + c.later); });
        fill(earlier, reference, 0, c.earlier);
        helper.join();
        reference.merge(later_reference);
        merge_nodes(earlier, later);
        EXPECT_TRUE(later.empty());
        ASSERT_TRUE(same(earlier, reference));

        // The joined pools serve as one: erasing nodes of either half and making new ones.
        for (std::uint32_t r = 0; r < c.earlier + c.later; r += 3) {
            earlier.erase(CellRef{r, 1});
            reference.erase(CellRef{r, 1});
        }
        for (std::uint32_t r = 0; r < c.earlier + c.later; r += 2) {
            earlier[CellRef{r, 7}] = text_of(r, 7);
            reference[CellRef{r, 7}] = text_of(r, 7);
        }
        EXPECT_TRUE(same(earlier, reference));

        // A copy has a pool of its own, so it may be changed on another thread.
        Texts copy = earlier;
        EXPECT_TRUE(copy.empty() || copy.get_allocator() != earlier.get_allocator());
        std::thread other([&] {
            for (std::uint32_t r = 0; r < 500; ++r) copy[CellRef{r, 9}] = text_of(r, 9);
            copy.erase(copy.begin(), copy.lower_bound(CellRef{100, 0}));
        });
        for (std::uint32_t r = 0; r < 500; ++r) earlier[CellRef{r, 8}] = text_of(r, 8);
        other.join();
        for (std::uint32_t r = 0; r < 500; ++r) reference[CellRef{r, 8}] = text_of(r, 8);
        EXPECT_TRUE(same(earlier, reference));
        EXPECT_FALSE(copy.contains(CellRef{99, 9}));
        EXPECT_EQ(copy.at(CellRef{100, 9}), text_of(100, 9));
    }
}

TEST(NodePool, AFreedNodeIsTheNextOneMade) {
    Texts map;
    for (std::uint32_t r = 0; r < 100; ++r) map[CellRef{r, 0}] = "x";
    const void* freed = &*map.find(CellRef{40, 0});
    map.erase(CellRef{40, 0});
    map[CellRef{500, 0}] = "y";
    EXPECT_EQ(static_cast<const void*>(&*map.find(CellRef{500, 0})), freed);
}

// Sheets move and swap with their maps' pools, and assigning one copies the cells into the
// target's own pool.
TEST(NodePool, SheetsMovedAssignedAndSwappedKeepTheirCells) {
    Sheet a = Sheet::empty("a", OriginAdded{});
    Sheet b = Sheet::empty("b", OriginAdded{});
    for (std::uint32_t r = 0; r < 300; ++r) {
        a.set_cell(r, 0, CellValue::of_number(r), std::nullopt);
        b.set_cell(r, 1, CellValue::of_text(text_of(r, 1)), std::nullopt);
    }
    Sheet moved = std::move(a);
    EXPECT_EQ(moved.cells.size(), 300u);
    Sheet assigned = Sheet::empty("c", OriginAdded{});
    assigned.set_cell(5, 5, CellValue::of_number(1), std::nullopt);
    assigned = b;
    EXPECT_TRUE(assigned.cells == b.cells);
    std::swap(moved, b);
    EXPECT_EQ(moved.cell(7, 1)->value.text, text_of(7, 1));
    EXPECT_EQ(b.cell(7, 0)->value.number, 7);
    b = std::move(moved);
    EXPECT_EQ(b.cell(299, 1)->value.text, text_of(299, 1));
    EXPECT_TRUE(assigned.cells == b.cells);
}

}  // namespace
