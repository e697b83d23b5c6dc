/*
 * Exercises the editing operations of Table on small grids: adding and removing rows and columns,
 * merging and splitting cells, and sharing out widths. A row stores cells with spans, so a cell's
 * index and its grid column differ once something is merged, and the tests check both sides of
 * that. The widths list is separate from the rows and may be empty or shorter than the grid, so
 * several cases pin down what happens then.
 */
#include <gtest/gtest.h>

#include "core/document/model.hpp"

namespace ovisto::document {
namespace {

std::vector<std::size_t> spans(const Row& row) {
    std::vector<std::size_t> out;
    for (const auto& c : row.cells) out.push_back(c.span);
    return out;
}

Cell text_cell(const char* text) {
    Cell c;
    c.paragraphs.push_back(Paragraph::plain(text));
    return c;
}

TEST(Table, GridAndRows) {
    Table t = Table::grid(0, 0);
    ASSERT_EQ(t.rows.size(), 1u);
    ASSERT_EQ(t.rows[0].cells.size(), 1u);
    // A request for zero rows and columns is raised to a single empty cell.
    EXPECT_EQ(t.rows[0].cells[0], Cell::empty());
    EXPECT_TRUE(t.widths.empty());

    EXPECT_FALSE(t.delete_row(0));  // the only row stays
    EXPECT_FALSE(t.delete_column(0));
    // An index past the end appends the row.
    t.insert_row(99);
    EXPECT_EQ(t.rows.size(), 2u);
    EXPECT_TRUE(t.delete_row(1));
    EXPECT_FALSE(t.delete_row(5));

    Table wide = Table::grid(1, 3);
    wide.rows[0].cells[0].span = 2;  // the grid is now 4 columns
    wide.insert_row(0);
    // Spans 2 + 1 + 1 make four columns from three cells, and the new row gets one cell per
    // column.
    EXPECT_EQ(wide.rows[0].cells.size(), 4u);
    EXPECT_EQ(wide.rows[1].column_of(1), 2u);
    // An index past the last cell gives the row's full column count.
    EXPECT_EQ(wide.rows[1].column_of(9), 4u);
}

TEST(Table, InsertColumnInsideMergedCell) {
    Table t = Table::grid(2, 2);
    t.rows[0].cells[0].span = 2;
    t.rows[0].cells.pop_back();  // row 0: one cell over two columns
    // Column 1 lies inside the merged cell of row 0, which widens from 2 to 3, while row 1 gains a
    // separate cell.
    t.insert_column(1);
    EXPECT_EQ(spans(t.rows[0]), (std::vector<std::size_t>{3}));
    EXPECT_EQ(spans(t.rows[1]), (std::vector<std::size_t>{1, 1, 1}));
}

TEST(Table, InsertColumnWidths) {
    // The new column copies the width on its left, or the first column's at index 0, but never
    // gets less than 12: beside a width of 5 it becomes 12.
    struct Case {
        std::vector<float> widths;
        std::size_t at;
        std::vector<float> expected;
    } cases[] = {
        {{100, 50}, 1, {100, 100, 50}},
        {{100, 50}, 0, {100, 100, 50}},
        {{5, 50}, 1, {5, 12, 50}},
        {{100}, 1, {100}},  // shorter than the grid: left alone
    };
    for (const auto& c : cases) {
        Table t = Table::grid(1, 2);
        t.widths = c.widths;
        t.insert_column(c.at);
        EXPECT_EQ(t.widths, c.expected);
        EXPECT_EQ(t.rows[0].cells.size(), 3u);
    }
    Table none;
    none.insert_column(3);
    // With no neighbour to copy, the width is the minimum.
    EXPECT_EQ(none.widths, (std::vector<float>{12}));
}

TEST(Table, DeleteColumn) {
    Table t = Table::grid(2, 3);
    t.rows[0].cells[0].span = 3;
    t.rows[0].cells.resize(1);
    t.widths = {10, 20, 30};
    // Row 0 keeps its cell and only narrows it from 3 to 2; row 1 loses a cell.
    EXPECT_TRUE(t.delete_column(1));
    EXPECT_EQ(spans(t.rows[0]), (std::vector<std::size_t>{2}));
    EXPECT_EQ(t.rows[1].cells.size(), 2u);
    EXPECT_EQ(t.widths, (std::vector<float>{10, 30}));
    EXPECT_FALSE(t.delete_column(2));
    EXPECT_FALSE(Table{}.delete_column(0));
}

TEST(Table, MergeAndSplit) {
    Table t = Table::grid(1, 3);
    t.rows[0].cells[1] = text_cell("x");
    ASSERT_TRUE(t.merge_right(0, 0));
    ASSERT_EQ(t.rows[0].cells.size(), 2u);
    EXPECT_EQ(t.rows[0].cells[0].span, 2u);
    ASSERT_EQ(t.rows[0].cells[0].paragraphs.size(), 1u);
    // The blank paragraph of the empty left cell is dropped, not kept above the text.
    EXPECT_EQ(t.rows[0].cells[0].paragraphs[0].text(), "x");

    Table u = Table::grid(1, 2);
    u.rows[0].cells[0] = text_cell("a");
    u.rows[0].cells[1].span = 0;  // counts as 1
    ASSERT_TRUE(u.merge_right(0, 0));
    EXPECT_EQ(u.rows[0].cells[0].span, 2u);
    ASSERT_EQ(u.rows[0].cells[0].paragraphs.size(), 1u);
    EXPECT_EQ(u.rows[0].cells[0].paragraphs[0].text(), "a");

    Table both = Table::grid(1, 2);
    both.rows[0].cells[0] = text_cell("a");
    both.rows[0].cells[1] = text_cell("b");
    ASSERT_TRUE(both.merge_right(0, 0));
    EXPECT_EQ(both.rows[0].cells[0].paragraphs.size(), 2u);

    EXPECT_FALSE(t.merge_right(0, 1));  // no right neighbour
    EXPECT_FALSE(t.merge_right(3, 0));

    ASSERT_TRUE(t.split(0, 0));
    // The span of 2 falls apart into single cells, with the content staying in the left one.
    EXPECT_EQ(spans(t.rows[0]), (std::vector<std::size_t>{1, 1, 1}));
    EXPECT_EQ(t.rows[0].cells[0].paragraphs[0].text(), "x");
    EXPECT_FALSE(t.split(0, 0));
    t.rows[0].cells[0].span = 0;
    EXPECT_FALSE(t.split(0, 0));
}

TEST(Table, ColumnWidths) {
    Table t = Table::grid(1, 3);
    t.widths = {1, 1, 2};
    // Stored widths act as shares: 1 of 4 parts of 400 is 100.
    EXPECT_EQ(t.column_widths(400), (std::vector<float>{100, 100, 200}));
    float third = 400.0f / 3.0f;
    // All-zero widths, or a list that does not match the column count, give equal shares.
    for (auto widths : {std::vector<float>{0, 0, 0}, std::vector<float>{1, 1}}) {
        t.widths = widths;
        EXPECT_EQ(t.column_widths(400), (std::vector<float>{third, third, third}));
    }
    EXPECT_FLOAT_EQ(third, 133.33334f);
    EXPECT_EQ(Table{}.column_widths(100), (std::vector<float>{100}));
}

TEST(Table, SetWidth) {
    // The neighbour absorbs the change so the pair keeps its sum: asking for 500 out of 100 + 100
    // stops at 188, leaving 12.
    struct Case {
        std::size_t columns;
        std::vector<float> widths;
        std::size_t column;
        float width;
        std::vector<float> expected;
    } cases[] = {
        {2, {100, 100}, 0, 500, {188, 12}}, {2, {100, 100}, 0, 5, {12, 188}},
        {2, {100, 100}, 1, 150, {50, 150}},  // the last column's partner is on its left
        {2, {}, 0, 150, {150, 50}},          // unknown widths come from the total first
        {1, {100}, 0, 500, {188}},           // its own partner: at most twice minus 12
        {2, {100, 100}, 2, 50, {100, 100}},  // no such column
    };
    for (const auto& c : cases) {
        Table t = Table::grid(1, c.columns);
        t.widths = c.widths;
        t.set_width(c.column, c.width, 200);
        EXPECT_EQ(t.widths, c.expected) << c.column << " " << c.width;
    }
}

}  // namespace
}  // namespace ovisto::document
