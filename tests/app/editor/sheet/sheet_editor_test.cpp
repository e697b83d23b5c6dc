// The sheet editor's commands over the selection, without a window: commits, the name box,
// the clipboard marks, select-all, the format bar's toggles, fill down, refused shifts, the
// templates and the assistant's write-back.
#include "app/editor/sheet/sheet_editor.hpp"

#include <gtest/gtest.h>

#include "app/context/context.hpp"
#include "core/workbook/number_format.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::sheet_editor {
namespace {

using workbook::CellRange;
using workbook::CellRef;
using workbook::FormatChange;
using workbook::style::Align;

// Each test starts with its own context and an editor over a blank workbook of one sheet, so
// toasts, undo steps and clipboard marks do not carry over.
class SheetEditorTest : public test::AppTest {
protected:
    void SetUp() override {
        make_context();
        Result<workbook::Workbook> b = workbook::Workbook::blank();
        ASSERT_TRUE(b) << b.error().display();
        editor = SheetEditor::with(std::move(*b));
    }
    // Looks up the shown sheet on each call, so the helpers below follow a tab switch.
    const workbook::Sheet& sheet() const { return editor.book->sheets[editor.sheet]; }
    // Gives what was typed, such as a formula's source, while display gives the computed result.
    // Both return an empty string when the cell does not exist, so they do not tell a missing cell
    // from an empty one.
    std::string input(std::uint32_t row, std::uint32_t column) const {
        const workbook::Cell* c = sheet().cell(row, column);
        return c ? c->input() : std::string();
    }
    std::string display(std::uint32_t row, std::uint32_t column) const {
        const workbook::Cell* c = sheet().cell(row, column);
        return c ? c->display() : std::string();
    }
    // Sets the two corners directly. An open edit is not committed and no scrolling is requested.
    void select(CellRef a, CellRef b) {
        editor.active = a;
        editor.extent = b;
    }
    // Writes to the workbook behind the editor's back, so the prepared cells add no undo step. A
    // failed ASSERT_TRUE leaves this helper only, not the test that called it.
    void fill(std::initializer_list<std::pair<CellRef, const char*>> cells) {
        for (const auto& [at, text] : cells) ASSERT_TRUE(editor.book->set_input(editor.sheet, at.row, at.column, text));
    }
    std::size_t errors() const {
        return static_cast<std::size_t>(std::count_if(ctx->toasts.begin(), ctx->toasts.end(),
                                                      [](const Toast& t) { return t.kind == Toast::Kind::Error; }));
    }
    SheetEditor editor;
};

// Commit returns false when the workbook refuses the text. The edit then stays open with the typed
// text intact, one error is shown and no undo step is recorded, so the user can correct the text
// instead of losing it.
TEST_F(SheetEditorTest, ARefusedCommitKeepsTheTextAndStopsWhatAskedForIt) {
    select({1, 1}, {1, 1});
    const std::string too_long(workbook::kMaxTextChars + 10, 'a');
    editor.begin_edit(too_long);
    EXPECT_FALSE(editor.commit(*ctx));
    EXPECT_EQ(errors(), 1u);
    ASSERT_TRUE(editor.editing);
    EXPECT_EQ(*editor.editing, too_long);
    EXPECT_TRUE(editor.history.undo.empty());
    // A sheet switch and a new sheet that would commit first stop too.
    editor.add_sheet(*ctx);
    EXPECT_EQ(editor.book->sheets.size(), 1u);
    editor.select_sheet(0, *ctx);
    EXPECT_EQ(editor.active, (CellRef{1, 1}));
    // Fixed, it goes in and the edit closes.
    editor.editing = "fine";
    EXPECT_TRUE(editor.commit(*ctx));
    EXPECT_EQ(input(1, 1), "fine");
    EXPECT_FALSE(editor.editing);
}

// Accepted text may have spaces around it, lower-case letters and dollar signs. A range given
// backwards is put in order: C5:A1 makes A1 active and C5 the extent. A bare word or a
// sheet-qualified address is refused, and the selection stays on H8.
TEST_F(SheetEditorTest, TheNameBoxSelectsAddressesAndDropsAnythingElse) {
    struct Case {
        const char* text;
        bool taken;
        CellRef active, extent;
    } cases[] = {
        {"b3", true, {2, 1}, {2, 1}},
        {" C5:A1 ", true, {0, 0}, {4, 2}},
        {"$D$2", true, {1, 3}, {1, 3}},
        {"xyz", false, {7, 7}, {7, 7}},
        {"Sheet1!A1", false, {7, 7}, {7, 7}},
    };
    for (const Case& c : cases) {
        select({7, 7}, {7, 7});
        // Cleared first, so that a true value afterwards can only come from the jump. A refused
        // text must not scroll the view.
        editor.reveal = false;
        EXPECT_EQ(editor.jump_to(c.text, *ctx), c.taken) << c.text;
        EXPECT_EQ(editor.active, c.active) << c.text;
        EXPECT_EQ(editor.extent, c.extent) << c.text;
        EXPECT_EQ(editor.reveal, c.taken) << c.text;
    }
    EXPECT_EQ(editor.selection().a1(), "H8");
}

// Source B2:C3 and target C3:D4 share the cell C3. It must end up with the pasted value, while the
// other three source cells are emptied; clearing the whole source after writing would wipe it.
TEST_F(SheetEditorTest, ACutPastesOnceAndEmptiesWhatWasNotPastedOver) {
    fill({{{1, 1}, "b2"}, {{1, 2}, "c2"}, {{2, 1}, "b3"}, {{2, 2}, "c3"}});
    select({1, 1}, {2, 2});
    const std::optional<std::string> text = editor.copy(true);
    ASSERT_TRUE(text);
    EXPECT_EQ(input(1, 1), "b2") << "a cut empties nothing until it is pasted";
    select({2, 2}, {2, 2});
    // The added break must not stop the editor from recognising its own cut; otherwise this would
    // be an ordinary paste and the source would stay filled.
    editor.paste(*text + "\n", *ctx);  // the clipboard added a line break
    EXPECT_EQ(input(2, 2), "b2");
    EXPECT_EQ(input(2, 3), "c2");
    EXPECT_EQ(input(3, 2), "b3");
    EXPECT_EQ(input(3, 3), "c3");
    EXPECT_EQ(input(1, 1), "");
    EXPECT_EQ(input(1, 2), "");
    EXPECT_EQ(input(2, 1), "");
    EXPECT_EQ(editor.selection(), CellRange(CellRef{2, 2}, CellRef{3, 3}));
    EXPECT_FALSE(editor.clip) << "a cut pastes once";
    // The same text again is plain typed input.
    select({6, 0}, {6, 0});
    editor.paste(*text, *ctx);
    EXPECT_EQ(input(6, 0), "b2");
    // One undo step per paste.
    editor.travel(false, *ctx);
    // The first undo takes back the plain paste at A7, the second the cut and its emptied cells
    // together.
    editor.travel(false, *ctx);
    EXPECT_EQ(input(1, 1), "b2");
}

// While the mark is held, formulas are pasted with their references shifted by the distance moved:
// =A1+1 becomes =A5+1 four rows down and =A9+1 eight rows down. Unlike a cut, a copy keeps its
// mark after pasting.
TEST_F(SheetEditorTest, ACopyPastesAgainAndForeignTextDropsTheMark) {
    fill({{{0, 0}, "1"}, {{0, 1}, "=A1+1"}});
    select({0, 0}, {0, 1});
    const auto text = editor.copy(false);
    ASSERT_TRUE(text);
    for (std::uint32_t row : {4u, 8u}) {
        select({row, 0}, {row, 0});
        editor.paste(*text, *ctx);
        EXPECT_EQ(input(row, 1), "=A" + std::to_string(row + 1) + "+1") << "formulas move with a marked copy";
        ASSERT_TRUE(editor.clip);
    }
    // Text that differs from what was copied shows that the clipboard now holds something else, so
    // the mark has to go.
    editor.paste("from elsewhere", *ctx);
    EXPECT_FALSE(editor.clip);
}

// The selection ends where the layout ends, not where the data ends. A value in row 300 and column
// 31 gives 300 + 50 rows and 31 + 10 columns, and column 41 is AO.
TEST_F(SheetEditorTest, SelectAllCoversTheLaidOutGrid) {
    editor.select_all();
    EXPECT_EQ(editor.selection().a1(), "A1:Z200");
    fill({{{299, 30}, "far"}});
    editor.select_all();
    EXPECT_EQ(editor.selection().a1(), "A1:AO350");
}

TEST_F(SheetEditorTest, FormatTogglesFollowTheActiveCell) {
    fill({{{0, 0}, "x"}, {{0, 1}, "y"}});
    FormatChange bold;
    bold.type = FormatChange::Type::Bold;
    bold.on = true;
    select({0, 0}, {0, 0});
    editor.format(bold, *ctx);
    // A bold active cell: the toggle removes bold from the whole selection.
    select({0, 0}, {0, 1});
    // The new state is decided once, from the active cell, and then applied to the whole
    // selection. B1 was not bold, but it is not flipped by itself: both cells end up the same.
    const bool was = editor.book->format_at(0, 0, 0).bold;
    bold.on = !was;
    editor.format(bold, *ctx);
    EXPECT_FALSE(editor.book->format_at(0, 0, 0).bold);
    EXPECT_FALSE(editor.book->format_at(0, 0, 1).bold);

    FormatChange centre;
    centre.type = FormatChange::Type::Align;
    centre.align = Align::Center;
    editor.format(centre, *ctx);
    EXPECT_EQ(editor.book->format_at(0, 0, 0).horizontal, Align::Center);
    // An alignment change without a value removes the stored alignment, so the cell goes back to
    // the default for its content.
    centre.align.reset();  // the second click on centre
    editor.format(centre, *ctx);
    EXPECT_FALSE(editor.book->format_at(0, 0, 0).horizontal.has_value());

    FormatChange percent;
    percent.type = FormatChange::Type::NumberFormat;
    percent.preset = workbook::style::NumberFormat::Percent;
    editor.format(percent, *ctx);
    EXPECT_EQ(workbook::style::number_format_of(editor.book->format_at(0, 0, 0).number_format), 2);
}

// With a single row selected, the source is the row above it. A5 receives A4's formula moved down
// by one, so =B4*2 becomes =B5*2 and shows 4 × 2 = 8. The selection grows to include the source
// row.
TEST_F(SheetEditorTest, FillDownTakesTheRowAboveASingleRow) {
    fill({{{0, 0}, "top"}, {{3, 0}, "=B4*2"}, {{3, 1}, "3"}, {{4, 1}, "4"}});
    select({0, 0}, {0, 0});
    // Row 1 has nothing above it, so the command does nothing and must not leave an empty undo
    // step.
    editor.fill_down(*ctx);
    EXPECT_TRUE(editor.history.undo.empty()) << "nothing above row 1";
    select({4, 0}, {4, 0});
    editor.fill_down(*ctx);
    EXPECT_EQ(input(4, 0), "=B5*2");
    EXPECT_EQ(display(4, 0), "8");
    EXPECT_EQ(editor.selection().a1(), "A4:A5");
}

TEST_F(SheetEditorTest, ARefusedShiftSaysWhyAndKeepsTheCutMark) {
    // Text in the sheet's last row blocks the insertion, because moving it down would push it off
    // the sheet.
    fill({{{workbook::kSheetRows - 1, 0}, "at the edge"}, {{1, 1}, "b2"}});
    select({1, 1}, {1, 1});
    ASSERT_TRUE(editor.copy(true));
    select({1, 1}, {4, 3});
    // The false asks for an insertion; true, used further down, deletes. Four selected rows would
    // mean four new ones. The refusal happens before anything is changed, so the mark and the
    // history are as they were.
    editor.shift(SheetEditor::Axis::Rows, false, *ctx);
    ASSERT_EQ(ctx->toasts.size(), 1u);
    EXPECT_EQ(ctx->toasts.back().text, ctx->i18n.t("sheet_editor.blocked_overflow"));
    EXPECT_TRUE(editor.clip);
    EXPECT_TRUE(editor.history.undo.empty());
    // Columns are free: B to D go, and the mark with them.
    editor.shift(SheetEditor::Axis::Columns, true, *ctx);
    EXPECT_FALSE(editor.clip);
    EXPECT_EQ(input(1, 1), "");
    EXPECT_EQ(editor.history.undo.size(), 1u);
}

// A drag on a selected header applies to the whole selection only if full columns or rows are
// selected. Otherwise it changes just the dragged line.
TEST_F(SheetEditorTest, AHeaderEdgeResizeIsOneStepOverTheSelectedColumns) {
    // A selection counts as whole columns when it reaches the last row of the laid-out grid, which
    // depends on the data, so it is asked for and not written as a number.
    const workbook::CellRef last = editor.last_cell();
    select({0, 1}, {last.row, 3});  // columns B to D, whole
    // The drag is on C, inside B to D, and ends at 145 points: (145 − 5) / 7 = 20 characters for
    // each of the three columns.
    editor.finish_resize(grid::Drag{grid::Drag::Kind::ResizeColumn, 2, 145.0f}, *ctx);
    for (std::uint32_t c : {1u, 2u, 3u}) EXPECT_FLOAT_EQ(*sheet().column_width(c), 20.0f) << c;
    EXPECT_EQ(editor.history.undo.size(), 1u);
    editor.finish_resize(grid::Drag{grid::Drag::Kind::ResizeColumn, 5, 3.0f}, *ctx);  // F, outside the selection
    EXPECT_FLOAT_EQ(*sheet().column_width(5), 1.0f) << "never narrower than one character";
    EXPECT_FALSE(sheet().column_width(4).has_value());
    select({1, 0}, {1, 2});  // not whole rows: only the row dragged
    editor.finish_resize(grid::Drag{grid::Drag::Kind::ResizeRow, 1, 2.0f}, *ctx);
    // Two points is below the smallest height of 8 points, which is stored as 8 / 1.6 = 5.
    EXPECT_FLOAT_EQ(*sheet().row_height(1), 5.0f);
    // A finished resize leaves no merge key behind, so the next size change begins its own undo
    // step.
    EXPECT_FALSE(editor.history.merge.kind.has_value());
    // Three resizes took place, so three undos lead back to a workbook without stored widths.
    editor.travel(false, *ctx);
    editor.travel(false, *ctx);
    editor.travel(false, *ctx);
    EXPECT_FALSE(sheet().column_width(2).has_value());
}

TEST_F(SheetEditorTest, EveryShiftBlockerHasItsTextInEveryCatalogue) {
    using workbook::structure::ShiftBlocker;
    // The loop relies on the enumerators being consecutive from 0 with UnreadableFormula as the
    // last. A blocker added after it is not covered until the bound is moved.
    for (int b = 0; b <= static_cast<int>(ShiftBlocker::UnreadableFormula); ++b) {
        const std::string_view key = workbook::structure::blocker_key(static_cast<ShiftBlocker>(b));
        for (const char* code : {"uz", "kaa", "ru", "en"}) {
            const i18n::I18n tr(code);
            // A missing translation shows up as the key itself, so getting the key back means the
            // catalogue has no text for it.
            EXPECT_NE(tr.t(key), key) << key << " in " << code;
        }
    }
}

// Column D holds the differences. The total row agrees with the lines above it: 0 + 500000 −
// 400000 = 100000.
TEST_F(SheetEditorTest, TheBudgetTemplateComputesItsDifferences) {
    Result<workbook::Workbook> budget = template_workbook(*ctx, kBudgetTemplate);
    ASSERT_TRUE(budget) << budget.error().display();
    editor = SheetEditor::with(std::move(*budget));
    // The template's sheet is named in the language of the context, so the name is looked up and
    // not written out.
    EXPECT_EQ(sheet().name, ctx->i18n.t("sheet_editor.first_sheet"));
    EXPECT_EQ(display(1, 3), "0");
    EXPECT_EQ(display(2, 3), "500000");
    EXPECT_EQ(display(3, 3), "-400000");
    EXPECT_EQ(display(4, 1), "17000000");
    EXPECT_EQ(display(4, 3), "100000");
    EXPECT_EQ(input(4, 2), "=SUM(C2:C4)");
    Result<workbook::Workbook> contacts = template_workbook(*ctx, kContactsTemplate);
    ASSERT_TRUE(contacts);
    EXPECT_EQ(contacts->sheets[0].used_range(), (std::pair<std::uint32_t, std::uint32_t>{1, 4}));
}

TEST_F(SheetEditorTest, TheAssistantWritesBelowTheFilledCellsAsLiteralText) {
    fill({{{1, 1}, "b2"}, {{2, 1}, "b3"}, {{3, 1}, "b4"}});
    widgets::assist_panel::AssistApply below{widgets::assist_panel::AssistApply::Kind::InsertBelow, "=1+1\nline two\r\n\r\n"};
    // The target is the first empty cell under the filled run, B5 after B2 to B4. Trailing line
    // breaks are removed, while the one inside the text is kept.
    const auto [target, text] = assist::assist_write(sheet(), 1, 1, below);
    EXPECT_EQ(target, (CellRef{4, 1}));
    EXPECT_EQ(text, "=1+1\nline two");
    select({1, 1}, {2, 2});
    // Starts from the active cell B2; the rest of the selection does not move the target.
    editor.apply_assist(below, *ctx);
    EXPECT_EQ(display(4, 1), "=1+1\nline two") << "written literally, not as a formula";
    EXPECT_EQ(editor.selection(), CellRange(CellRef{4, 1}, CellRef{4, 1}));
    // Undo brings back the selection from before the write as well as the cell's content.
    editor.travel(false, *ctx);
    EXPECT_EQ(input(4, 1), "");
    EXPECT_EQ(editor.selection(), CellRange(CellRef{1, 1}, CellRef{2, 2}));
    const widgets::assist_panel::AssistApply replace{widgets::assist_panel::AssistApply::Kind::Replace, "new"};
    EXPECT_EQ(assist::assist_write(sheet(), 1, 1, replace).first, (CellRef{1, 1}));
}

TEST_F(SheetEditorTest, TabsRenameAddAndSwitch) {
    editor.rename(0, "Data", *ctx);
    EXPECT_EQ(editor.book->sheets[0].name, "Data");
    // Keeping the name is not treated as a clash with the sheet's own name: the single error
    // counted below belongs to the refused name with a slash and a question mark.
    editor.rename(0, "Data", *ctx);  // unchanged is fine
    editor.rename(0, "bad/name?", *ctx);
    EXPECT_EQ(editor.book->sheets[0].name, "Data");
    EXPECT_EQ(errors(), 1u);
    // An edit in progress goes into the first sheet before the new one shows.
    select({1, 1}, {1, 1});
    editor.begin_edit("kept");
    // Adding a sheet commits the open edit first and then shows the new sheet. In the other order
    // the text would land in B2 of the wrong sheet.
    editor.add_sheet(*ctx);
    EXPECT_EQ(editor.sheet, 1u);
    EXPECT_EQ(editor.book->sheets[0].cell(1, 1)->input(), "kept");
    editor.add_sheet(*ctx);
    editor.add_sheet(*ctx);
    EXPECT_EQ(editor.sheet, 3u);
    EXPECT_EQ(editor.book->sheets.size(), 4u);
}

// An extension the editor can write is kept, in lower case. CSV and the old XLS format become
// .xlsx, and a name without an extension gets .xlsx appended, with its folder unchanged.
TEST(SheetEditorNames, OutputNamesAndUniqueIds) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"Book.XLSM", "Book.xlsm"}, {"data.csv", "data.xlsx"}, {"Book.xls", "Book.xlsx"},
                 {"dir/plain", "dir/plain.xlsx"}, {"t.xltx", "t.xltx"}};
    for (const Case& c : cases) EXPECT_EQ(workbook_output(c.in), std::filesystem::path(c.out)) << c.in;
    // Two editors alive at the same moment must differ in id, even when both are empty.
    EXPECT_NE(SheetEditor().id, SheetEditor().id);
}

// Only C3 is filled, but the table begins at A1, so it has three rows of three cells and positions
// match the sheet. Cells carry the formatted text: 0.25 as a percentage reads 25.00%.
TEST(SheetDocument, HoldsTheUsedRangeFromA1AsShown) {
    Result<workbook::Workbook> b = workbook::Workbook::blank();
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->set_input(0, 2, 2, "0.25"));
    FormatChange percent;
    percent.type = FormatChange::Type::NumberFormat;
    percent.preset = workbook::style::NumberFormat::Percent;
    ASSERT_TRUE(b->apply_format(0, CellRange(CellRef{2, 2}, CellRef{2, 2}), percent));
    const document::Document doc = sheet_document(b->sheets[0]);
    ASSERT_EQ(doc.blocks.size(), 1u);
    const document::Table* table = document::as_table(doc.blocks[0]);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rows.size(), 3u);
    for (const document::Row& row : table->rows) ASSERT_EQ(row.cells.size(), 3u);
    EXPECT_EQ(table->rows[2].cells[2].paragraphs.at(0).text(), "25.00%");
    // Padding cells still hold one paragraph with empty text, so code that reads the first
    // paragraph works for them too.
    EXPECT_EQ(table->rows[0].cells[0].paragraphs.at(0).text(), "");
    // A sheet without data gives a table without rows, not a document without blocks.
    EXPECT_TRUE(document::as_table(sheet_document(workbook::Workbook::blank()->sheets[0]).blocks[0])->rows.empty());
}

}  // namespace
}  // namespace ovisto::desktop::sheet_editor
