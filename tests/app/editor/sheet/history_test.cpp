// The sheet editor's undo history through the editor's own operations: cell steps, workbook
// copies, the 32-copy limit, the memory cap and the folding of width runs.
#include "app/editor/sheet/sheet_editor.hpp"

#include <gtest/gtest.h>

#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::sheet_editor {
namespace {

using workbook::CellRange;
using workbook::CellRef;
using workbook::FormatChange;

class SheetHistoryTest : public test::AppTest {
protected:
    void SetUp() override {
        make_context();
        Result<workbook::Workbook> b = workbook::Workbook::blank();
        ASSERT_TRUE(b) << b.error().display();
        editor = SheetEditor::with(std::move(*b));
    }
    std::string input(std::uint32_t row, std::uint32_t column) const {
        const workbook::Cell* c = editor.book->sheets[editor.sheet].cell(row, column);
        return c ? c->input() : std::string();
    }
    void type(CellRef at, std::string text) {
        editor.active = editor.extent = at;
        editor.begin_edit(std::move(text));
        ASSERT_TRUE(editor.commit(*ctx));
    }
    bool bold(CellRef at) const { return editor.book->format_at(editor.sheet, at.row, at.column).bold; }
    static FormatChange bold_change(bool on) {
        FormatChange c;
        c.type = FormatChange::Type::Bold;
        c.on = on;
        return c;
    }
    SheetEditor editor;
};

TEST_F(SheetHistoryTest, CellStepsRetypeTheInputBothWays) {
    type({0, 0}, "5");
    type({1, 0}, "=A1*2");
    type({1, 0}, "=A1*2");  // unchanged text: no step
    EXPECT_EQ(editor.history.undo.size(), 2u);
    editor.travel(false, *ctx);
    EXPECT_EQ(input(1, 0), "");
    editor.travel(false, *ctx);
    EXPECT_EQ(input(0, 0), "");
    EXPECT_EQ(editor.selection(), CellRange(CellRef{0, 0}, CellRef{0, 0}));
    EXPECT_TRUE(editor.dirty);
    editor.travel(true, *ctx);
    editor.travel(true, *ctx);
    EXPECT_EQ(input(1, 0), "=A1*2");
    EXPECT_EQ(editor.book->sheets[0].cell(1, 0)->display(), "10");
}

TEST_F(SheetHistoryTest, EmptyStacksDropTheEditButChangeNothingElse) {
    editor.active = editor.extent = {4, 4};
    editor.begin_edit("typed");
    editor.travel(false, *ctx);
    EXPECT_FALSE(editor.editing);
    EXPECT_FALSE(editor.dirty);
    EXPECT_EQ(editor.active, (CellRef{4, 4}));
    EXPECT_EQ(input(4, 4), "");
}

TEST_F(SheetHistoryTest, ThirtyThreeFormatsKeepThirtyTwoAndDropOlderCellSteps) {
    type({0, 0}, "before everything");
    for (int i = 0; i < 33; ++i) {
        editor.active = editor.extent = {std::uint32_t(i), 1};
        editor.format(bold_change(true), *ctx);
    }
    EXPECT_EQ(editor.history.snapshots(), 32u);
    // The first copy went, and the cell step older than it with it.
    EXPECT_EQ(editor.history.undo.size(), 32u);
    while (!editor.history.undo.empty()) editor.travel(false, *ctx);
    EXPECT_TRUE(bold({0, 1})) << "the first change can no longer be undone";
    EXPECT_FALSE(bold({1, 1}));
    EXPECT_EQ(input(0, 0), "before everything");
}

TEST_F(SheetHistoryTest, CopiesGoWhileTogetherTheyPassTheMemoryCap) {
    for (std::uint32_t r = 0; r < 2000; ++r) ASSERT_TRUE(editor.book->set_input(0, r, 0, std::to_string(r)));
    const std::uint64_t one = history::estimated_bytes(*editor.book);
    ASSERT_GT(one, 2000u * 100);
    editor.history.byte_cap = one * 3 + one / 2;  // room for three copies
    for (int i = 0; i < 6; ++i) editor.format(bold_change(i % 2 == 0), *ctx);
    EXPECT_EQ(editor.history.snapshots(), 3u);
    EXPECT_LE(editor.history.snapshot_bytes(), editor.history.byte_cap);
    // A workbook bigger than the cap on its own is changed without a copy, and nothing
    // before it can be undone any more.
    editor.history.byte_cap = one / 2;
    editor.format(bold_change(true), *ctx);
    EXPECT_TRUE(editor.book->format_at(0, 0, 0).bold);
    EXPECT_TRUE(editor.history.undo.empty());
    EXPECT_EQ(editor.history.snapshots(), 0u);
}

TEST_F(SheetHistoryTest, AWidthRunIsOneStepAndUndoEndsTheRun) {
    editor.active = {0, 1};
    editor.extent = {3, 1};
    for (float w = 8.5f; w <= 20.0f; w += 1.0f) editor.set_size(history::MergeKind::ColumnWidth, w, *ctx);
    EXPECT_EQ(editor.history.undo.size(), 1u);
    EXPECT_FLOAT_EQ(*editor.book->sheets[0].column_width(1), 19.5f);
    editor.travel(false, *ctx);
    EXPECT_FALSE(editor.book->sheets[0].column_width(1).has_value());
    EXPECT_EQ(editor.history.redo.size(), 1u);
    // After the undo the same field and range start a new step, and the redo branch goes.
    editor.set_size(history::MergeKind::ColumnWidth, 12.0f, *ctx);
    editor.set_size(history::MergeKind::ColumnWidth, 13.0f, *ctx);
    EXPECT_EQ(editor.history.undo.size(), 1u);
    EXPECT_TRUE(editor.history.redo.empty());
    // Another range is another step; a cleared merge key (the field let go) too.
    editor.extent = {5, 1};
    editor.set_size(history::MergeKind::ColumnWidth, 14.0f, *ctx);
    editor.history.merge.kind.reset();
    editor.set_size(history::MergeKind::ColumnWidth, 15.0f, *ctx);
    EXPECT_EQ(editor.history.undo.size(), 3u);
}

TEST_F(SheetHistoryTest, UndoOfACopyOnAnotherSheetShowsThatSheetAndRange) {
    editor.add_sheet(*ctx);
    ASSERT_EQ(editor.sheet, 1u);
    editor.active = {1, 1};
    editor.extent = {2, 3};
    editor.format(bold_change(true), *ctx);
    editor.select_sheet(0, *ctx);
    editor.travel(false, *ctx);
    EXPECT_EQ(editor.sheet, 1u);
    EXPECT_EQ(editor.selection(), CellRange(CellRef{1, 1}, CellRef{2, 3}));
    EXPECT_FALSE(bold({1, 1}));
}

}  // namespace
}  // namespace ovisto::desktop::sheet_editor
