// Whole frames of the sheet editor in a headless Dear ImGui context: typing starts an edit in
// the cell, Enter writes it and moves down, and the Ctrl shortcuts reach the selection.
#include "app/editor/sheet/sheet_editor.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/text/font_store.hpp"
#include "app/ui/text/text_system.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::sheet_editor {
namespace {

using workbook::CellRef;

// Draws the editor with `body` inside a host window. Input is queued on the ImGui context first
// and takes effect in the frames drawn after it, so each check needs at least one frame between
// the input and itself.
class SheetFrameTest : public test::AppTest {
protected:
    void SetUp() override {
        make_context();
        Result<workbook::Workbook> b = workbook::Workbook::blank();
        ASSERT_TRUE(b) << b.error().display();
        editor = SheetEditor::with(std::move(*b));
        // Frames drawn before any input give the grid its place and size, which the click and
        // scroll tests read from the editor.
        host.frames(3, body);
    }
    // A cell that was never filled may not exist, and it reads as empty text just like a cleared
    // one.
    std::string input(std::uint32_t row, std::uint32_t column) const {
        const workbook::Cell* c = editor.book->sheets[0].cell(row, column);
        return c ? c->input() : std::string();
    }
    // Characters typed before the next frame.
    void type(std::string_view text) {
        // ImGui keeps its input state per context, so the host's must be current before anything
        // is queued.
        ImGui::SetCurrentContext(host.ui.context());
        // Each byte is sent as one character, so only ASCII text can be typed this way.
        for (char c : text) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    }
    // Holds the modifiers for the one frame that handles the key, then lets them go, so they do
    // not turn the next input into a shortcut. Two more frames let scrolling and focus changes
    // settle.
    void press(int key, bool ctrl = false, bool shift = false) {
        ImGui::SetCurrentContext(host.ui.context());
        ImGui::GetIO().KeyCtrl = ctrl;
        ImGui::GetIO().KeyShift = shift;
        host.ui.press_key(key);
        host.frame(body);
        ImGui::GetIO().KeyCtrl = false;
        ImGui::GetIO().KeyShift = false;
        host.frames(2, body);
    }
    SheetEditor editor;
    SheetRequest request = SheetRequest::None;
    // Reads `editor` and `ctx` anew in each frame, so a test may assign a new editor and the next
    // frame shows it.
    std::function<void()> body = [this] { request = editor.show(*ctx); };
    test::HostFrames host{"host", ImVec2(1100, 700)};
};

TEST_F(SheetFrameTest, TypingEditsTheCellAndEnterWritesItAndMovesDown) {
    type("12500");
    // All five characters arrive in a single frame, and the edit that they start has to hold them
    // all.
    host.frame(body);
    ASSERT_TRUE(editor.editing);
    EXPECT_TRUE(editor.in_cell);
    // Gives the cell's text field time to take the keyboard before Enter is sent.
    host.frames(2, body);
    press(ImGuiKey_Enter);
    EXPECT_EQ(input(0, 0), "12500");
    EXPECT_FALSE(editor.editing);
    EXPECT_EQ(editor.active, (CellRef{1, 0}));
    // The whole entry is one undo step, not one per character.
    EXPECT_EQ(editor.history.undo.size(), 1u);
}

// One character a frame, as a person types: the first starts the edit, and neither it nor a
// character typed while the cell's field takes the keyboard is lost or replaced. Enter on a
// filled cell edits it with the caret at the end.
TEST_F(SheetFrameTest, CharactersTypedOneByOneAllReachTheCell) {
    // The first frame starts the edit and the following characters come in while the field is
    // still taking focus, when they could most easily be lost.
    for (const char* key : {"1", "2", "5", "0", "0"}) {
        type(key);
        host.frame(body);
    }
    host.frames(2, body);
    // By now the field has the keyboard, so this character takes the ordinary way into it.
    type("7");
    host.frames(2, body);
    ASSERT_TRUE(editor.editing);
    EXPECT_EQ(*editor.editing, "125007");
    press(ImGuiKey_Enter);
    EXPECT_EQ(input(0, 0), "125007");

    // Enter moved the selection down to A2; this goes back to A1.
    press(ImGuiKey_UpArrow);
    press(ImGuiKey_Enter);  // edits A1 again
    ASSERT_TRUE(editor.editing);
    type("8");
    host.frames(2, body);
    press(ImGuiKey_Enter);
    EXPECT_EQ(input(0, 0), "1250078") << "typing after Enter adds to the end, it does not replace";
}

TEST_F(SheetFrameTest, ShortcutsSelectFormatAndUndo) {
    ASSERT_TRUE(editor.book->set_input(0, 0, 0, "x"));
    press('A', true);
    // An empty sheet is laid out as 26 columns by 200 rows, so selecting all ends at Z200, which
    // is row 199 and column 25 counted from zero.
    EXPECT_EQ(editor.selection().a1(), "A1:Z200");
    press('B', true);
    EXPECT_TRUE(editor.book->format_at(0, 0, 0).bold);
    EXPECT_TRUE(editor.book->format_at(0, 199, 25).bold);
    // One undo takes the bold off the whole selection, and Ctrl+Shift+Z puts it back.
    press('Z', true);
    EXPECT_FALSE(editor.book->format_at(0, 0, 0).bold);
    press('Z', true, true);
    EXPECT_TRUE(editor.book->format_at(0, 0, 0).bold);
    // Shift moves only the far corner, from row 199 to row 200, one past the rows laid out.
    press(ImGuiKey_DownArrow, false, true);
    EXPECT_EQ(editor.extent, (CellRef{200, 25})) << "moves are not bounded by the laid-out grid";
    press(ImGuiKey_Delete);
    EXPECT_EQ(input(0, 0), "");
}

TEST_F(SheetFrameTest, ClicksSelectCellsAndHeadersAndCommitTheEditFirst) {
    // Taken from the last frame drawn; nothing scrolls in this test, so it stays valid for all the
    // clicks.
    const ImVec2 o = editor.grid_origin;
    auto at = [&](float x, float y) { return ImVec2(o.x + x, o.y + y); };
    editor.begin_edit("typed in A1");
    host.frames(2, body);
    // Row headers are 52 wide, columns 64.01, and the column header and rows 24 high. The click at
    // x 126.01 falls in B (116.01 to 180.02), and y 82 falls in row 3 (72 to 96).
    host.click(body, at(52 + 64.01f + 10, 24 + 48 + 10), 3);  // B3
    EXPECT_EQ(input(0, 0), "typed in A1") << "the edit goes to the cell that was active";
    EXPECT_EQ(editor.selection().a1(), "B3");
    // x is 264.03, inside D (244.03 to 308.04), and y 10 lies in the 24 high header, so the whole
    // column is selected.
    host.click(body, at(52 + 3 * 64.01f + 20, 10), 3);  // the header of D
    EXPECT_EQ(editor.selection().a1(), "D1:D200");
    // x 20 is inside the row headers and y 130 falls in row 5, which spans 120 to 144.
    host.click(body, at(20, 24 + 4 * 24 + 10), 3);  // the header of row 5
    EXPECT_EQ(editor.selection().a1(), "A5:Z5");
    host.click(body, at(20, 10), 3);  // the corner
    EXPECT_EQ(editor.selection().a1(), "A1:Z200");
}

TEST_F(SheetFrameTest, OtherScriptsAndItalicGoThroughTheTextEngine) {
    ImGui::SetCurrentContext(host.ui.context());
    // Counted before the cells are filled, so the growth below comes from drawing them.
    const std::size_t before = ui::text::TextSystem::current().cached_layouts();
    ASSERT_TRUE(editor.book->set_input(0, 0, 0, "Oʻzbekcha matn, русский текст"));
    ASSERT_TRUE(editor.book->set_input(0, 1, 0, "slanted"));
    workbook::FormatChange italic;
    italic.type = workbook::FormatChange::Type::Italic;
    italic.on = true;
    ASSERT_TRUE(editor.book->apply_format(0, workbook::CellRange(CellRef{1, 0}, CellRef{1, 0}), italic));
    // The workbook was changed directly and not through the editor, so the revision is raised by
    // hand for the next frames to take up the change.
    editor.revision++;
    host.frames(2, body);
    ImGui::SetCurrentContext(host.ui.context());
    // At least one new layout for each of the two cells, the Cyrillic text and the italic one.
    EXPECT_GE(ui::text::TextSystem::current().cached_layouts(), before + 2);
}

TEST_F(SheetFrameTest, WithoutAWorkbookOnlyTheToolbarShows) {
    editor = SheetEditor();
    host.frames(3, body);
    EXPECT_EQ(request, SheetRequest::None);
    // There is no cell to type into, so the character must not start an edit.
    type("x");
    host.frames(2, body);
    EXPECT_FALSE(editor.editing);
}

// Where a cell lies on the screen against the grid's view without its scroll bars, as the last
// frame drew them: whole inside it, below the pinned headers.
::testing::AssertionResult shown_whole(SheetEditor& e, CellRef cell) {
    const auto& [columns, rows] = e.axes();
    // `grid_origin` moves with the scrolled content, so adding the scroll gives the fixed corner
    // of the view. With rows 24 high and a scroll of 480, row 20 starts at 480 and sits right
    // under the header.
    const float top = e.grid_origin.y + e.grid_scroll.y + grid::kColumnHeaderHeight;
    const float bottom = e.grid_origin.y + e.grid_scroll.y + e.grid_view.y;
    const float y0 = e.grid_origin.y + grid::kColumnHeaderHeight + rows.start(cell.row);
    const float y1 = e.grid_origin.y + grid::kColumnHeaderHeight + rows.end(cell.row);
    const float left = e.grid_origin.x + e.grid_scroll.x + grid::kRowHeaderWidth;
    const float right = e.grid_origin.x + e.grid_scroll.x + e.grid_view.x;
    const float x0 = e.grid_origin.x + grid::kRowHeaderWidth + columns.start(cell.column);
    const float x1 = e.grid_origin.x + grid::kRowHeaderWidth + columns.end(cell.column);
    // Half a pixel of slack absorbs rounding in the positions.
    if (y0 >= top - 0.5f && y1 <= bottom + 0.5f && x0 >= left - 0.5f && x1 <= right + 0.5f)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << cell.to_string() << " spans y " << y0 << "-" << y1 << ", x " << x0 << "-" << x1
                                         << "; the view y " << top << "-" << bottom << ", x " << left << "-" << right;
}

TEST_F(SheetFrameTest, JumpsBringTheTargetAboveTheScrollBarAndAPageMovesTheViewAsFar) {
    ASSERT_TRUE(editor.book->set_input(0, 499, 39, "last"));  // AN500: both scroll bars show
    editor.revision++;
    host.frames(3, body);
    ASSERT_GT(editor.grid_view.y, 100.0f);
    // Ctrl+End goes to the last filled cell, here the one set above.
    press(ImGuiKey_End, true);
    ASSERT_EQ(editor.active, (CellRef{499, 39}));
    EXPECT_TRUE(shown_whole(editor, editor.active)) << "Ctrl+End";

    press(ImGuiKey_Home, true);
    ASSERT_EQ(editor.active, (CellRef{0, 0}));
    EXPECT_FLOAT_EQ(editor.grid_scroll.y, 0.0f);
    // The number of whole rows that fit in the view from the first row on; the loop expects each
    // PageDown to move by exactly this many.
    const std::uint32_t page = grid::page_rows(editor.axes().second, 0, editor.grid_view.y);
    EXPECT_GT(page, 10u);
    for (std::uint32_t n = 1; n <= 3; ++n) {
        press(ImGuiKey_PageDown);
        EXPECT_EQ(editor.active.row, n * page);
        // The scroll offset equals the start of the new active row, so that row is the first one
        // under the header after each page.
        EXPECT_FLOAT_EQ(editor.grid_scroll.y, editor.axes().second.start(n * page)) << "the view moves as far as the selection";
        EXPECT_TRUE(shown_whole(editor, editor.active)) << "PageDown " << n;
    }
    press(ImGuiKey_PageUp);
    EXPECT_EQ(editor.active.row, 2 * page);
    EXPECT_FLOAT_EQ(editor.grid_scroll.y, editor.axes().second.start(2 * page));

    // The name box: a cell far down and right.
    ASSERT_TRUE(editor.jump_to("AH420", *ctx));
    // The jump sets the target; the frames that follow do the scrolling.
    host.frames(3, body);
    EXPECT_TRUE(shown_whole(editor, *CellRef::parse("AH420")));
}

TEST_F(SheetFrameTest, OtherScriptsAreDrawnAsHighAsLatin) {
    // The fonts of the source tree, baked for plain ASCII and handed to the text engine.
    ImGui::SetCurrentContext(host.ui.context());
    ui::FontSources sources;
    sources.sans = test::source_resources() / "fonts" / "NotoSans-Regular.ttf";
    sources.sans_bold = test::source_resources() / "fonts" / "NotoSans-SemiBold.ttf";
    sources.mono = test::source_resources() / "fonts" / "NotoSansMono-Regular.ttf";
    const ui::FontReport report = ui::install_fonts(*ImGui::GetIO().Fonts, sources, "");
    // A font that was not found would make the height comparisons below meaningless.
    ASSERT_TRUE(report.missing.empty());
    ui::text::FontDefinitions definitions;
    // Each family gets its own file and lists only itself, with no other family to fall back on.
    for (const auto& [family, file] : {std::pair{ui::text::kProportional, sources.sans}, std::pair{ui::text::kStrong, sources.sans_bold},
                                       std::pair{ui::text::kMonospace, sources.mono}}) {
        definitions.data[family] = ui::text::FontData{ui::text::read_font_file(file.string()), 0};
        definitions.families[family] = {family};
    }
    // The engine is tied to this ImGui context and takes over the definitions, which must not be
    // used afterwards.
    ui::text::TextSystem::install(host.ui.context(), std::make_unique<ui::text::TextSystem>(std::move(definitions)));
    host.frames(2, body);
    ImGui::SetCurrentContext(host.ui.context());
    ASSERT_FALSE(ui::text::TextSystem::current().store().faces("proportional").empty());
    const grid::Measure measure = grid::text_measure();
    for (const bool bold : {false, true}) {
        const grid::TextFont font{bold, false, grid::kCellFontSize};
        // Upright Latin text is measured with the ImGui font, while the Cyrillic and the italic go
        // through the text engine, so the checks compare the two paths.
        const ImVec2 latin = measure("Nukus Tashkent", font, ui::rgb(0, 0, 0));
        const ImVec2 cyrillic = measure("Нукус Ташкент", font, ui::rgb(0, 0, 0));
        const ImVec2 slanted = measure("Nukus Tashkent", {bold, true, grid::kCellFontSize}, ui::rgb(0, 0, 0));
        // Without this, three heights of zero would count as equal.
        ASSERT_GT(latin.y, 0.0f);
        EXPECT_NEAR(cyrillic.y, latin.y, 1.0f) << "bold " << bold;
        EXPECT_NEAR(slanted.y, latin.y, 1.0f) << "bold " << bold;
        // The same letters through either path are about as wide.
        EXPECT_NEAR(slanted.x, latin.x, latin.x * 0.15f) << "bold " << bold;
    }
}

}  // namespace
}  // namespace ovisto::desktop::sheet_editor
