// The sheet grid's geometry and its painting, read back from the recorded shapes. Text is
// measured by a fixed-pitch stand-in (7 points a character, 16 a line), so widths are exact.
#include "app/editor/sheet/grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/corpora.hpp"

namespace ovisto::desktop::sheet_editor::grid {
namespace {

using workbook::CellRef;
using workbook::Workbook;

// Width comes from the longest line, counted in code points: bytes of the form 10xxxxxx continue a
// UTF-8 character and are skipped, so an accented letter still takes 7 points. A line break resets
// the run and adds 16 points of height. Two lines of 2 and 3 letters measure 21 by 32, and an
// empty text measures 0 by 16 because the line count starts at one.
ImVec2 fixed_pitch(std::string_view text, const TextFont&, ui::Rgba) {
    std::size_t lines = 1, longest = 0, run = 0;
    for (char c : text) {
        if (c == '\n') {
            ++lines;
            run = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            longest = std::max(longest, ++run);
        }
    }
    return ImVec2(7.0f * float(longest), 16.0f * float(lines));
}

// EXPECT_TRUE is used because the fatal ASSERT_TRUE only compiles in a function that returns void.
// The workbook is moved out, so each caller owns a separate one and can edit it without affecting
// another test.
Workbook blank() {
    Result<Workbook> b = Workbook::blank();
    EXPECT_TRUE(b) << b.error().display();
    return std::move(*b);
}

TEST(SheetGridAxes, LaysOutTheDefaultGridAndGrowsPastTheData) {
    Workbook book = blank();
    // With nullopt no resize is in progress, so the sizes come from the sheet alone. A sheet
    // without data still gets 26 columns and 200 rows to click in.
    auto [columns, rows] = axes(book.sheets[0], std::nullopt);
    ASSERT_EQ(columns.count(), 26u);
    ASSERT_EQ(rows.count(), 200u);
    EXPECT_NEAR(columns.size(0), 64.01f, 1e-3);
    EXPECT_FLOAT_EQ(rows.size(0), 24.0f);
    // The content the scroll area gets: 26 × 64.01 + 52 by 200 × 24 + 24.
    EXPECT_NEAR(columns.total + kRowHeaderWidth, 26 * 64.01 + 52, 1e-2);
    EXPECT_FLOAT_EQ(rows.total + kColumnHeaderHeight, 200 * 24 + 24);

    // Row index 999 and column index 29 mean 1000 rows and 30 columns of data. The layout adds 50
    // spare rows and 10 spare columns beyond them, which gives the 1050 and 40 below.
    ASSERT_TRUE(book.set_input(0, 999, 29, "x"));
    std::tie(columns, rows) = axes(book.sheets[0], std::nullopt);
    EXPECT_EQ(rows.count(), 1050u);
    EXPECT_EQ(columns.count(), 40u);

    // A stored width and height, and a resize in progress that overrides the stored one.
    ASSERT_TRUE(book.set_column_width(0, 2, 2, 20.0f));
    ASSERT_TRUE(book.set_row_height(0, 3, 3, 30.0f));
    // The dragged size of 99 points replaces the stored width in this layout only. The workbook is
    // not written, which the next call without a drag shows by returning to the stored width.
    std::tie(columns, rows) = axes(book.sheets[0], Drag{Drag::Kind::ResizeColumn, 2, 99.0f});
    EXPECT_FLOAT_EQ(columns.size(2), 99.0f);
    // Stored heights are scaled by 1.6 to get points: 30 × 1.6 = 48.
    EXPECT_FLOAT_EQ(rows.size(3), 48.0f);
    std::tie(columns, rows) = axes(book.sheets[0], std::nullopt);
    // A width of 20 characters becomes 20 × 7 + 5 = 145 points.
    EXPECT_FLOAT_EQ(columns.size(2), 145.0f);
}

TEST(SheetGridAxes, IndicesPastTheEndCollapseOntoTheLastLine) {
    const float sizes[] = {10, 20, 30};
    const layout::Axis axis = layout::Axis::from_sizes(sizes);
    struct Case {
        float offset;
        std::uint32_t index;
    } cases[] = {{-5, 0}, {0, 0}, {9.9f, 0}, {10, 1}, {59, 2}, {500, 2}, {NAN, 0}};
    for (const Case& c : cases) EXPECT_EQ(axis.index_at(c.offset), c.index) << c.offset;
    EXPECT_FLOAT_EQ(axis.start(3), 60.0f);
    EXPECT_FLOAT_EQ(axis.end(UINT32_MAX), 60.0f);  // i + 1 saturates instead of wrapping to 0
    // An axis without lines also answers 0, which is not a valid line there, so a caller has to
    // check count() before using the index.
    EXPECT_EQ(layout::Axis().index_at(5), 0u);
    EXPECT_FLOAT_EQ(layout::width_characters(3.0f), 1.0f);  // never narrower than 12 points
    EXPECT_FLOAT_EQ(layout::height_model(1.0f), 5.0f);      // never lower than 8 points
}

// With the origin at (100, 50), a row header of 52 and a column header of 24, the cells begin at
// (152, 74). B's header then starts at 152 + 64.01 = 216.01 and row 3 at 74 + 48 = 122. Points
// near a header's leading edge belong to the line before it, because that is the line whose size
// the edge changes; column A has no line before it and is selected instead.
TEST(SheetGridGeometry, HitsHeadersEdgesAndCells) {
    Workbook book = blank();
    const auto [columns, rows] = axes(book.sheets[0], std::nullopt);
    const Geometry geo{columns, rows, ImVec2(100, 50), ImVec2(0, 0)};
    const float col_b = 100 + 52 + columns.start(1);  // left edge of B's header
    const float row_3 = 50 + 24 + rows.start(2);      // top edge of row 3's header
    struct Case {
        const char* what;
        ImVec2 at;
        Hit hit;
    } cases[] = {
        {"corner", {120, 60}, {Hit::Kind::Corner, {}, 0}},
        {"header of B", {col_b + 20, 60}, {Hit::Kind::Column, {}, 1}},
        {"right edge of B", {col_b + columns.size(1) - 2, 60}, {Hit::Kind::ColumnEdge, {}, 1}},
        {"left edge of B resizes A", {col_b + 3, 60}, {Hit::Kind::ColumnEdge, {}, 0}},
        {"left edge of A selects A", {100 + 52 + 2, 60}, {Hit::Kind::Column, {}, 0}},
        {"row 3", {120, row_3 + 10}, {Hit::Kind::Row, {}, 2}},
        {"top edge of row 3 resizes row 2", {120, row_3 + 3}, {Hit::Kind::RowEdge, {}, 1}},
        {"cell C3", {col_b + columns.size(1) + 10, row_3 + 10}, {Hit::Kind::Cell, {2, 2}, 0}},
    };
    // The whole Hit is compared, so the unused part matters too: header hits carry a default cell,
    // while corner and cell hits carry index 0.
    for (const Case& c : cases) EXPECT_EQ(geo.hit(c.at), c.hit) << c.what;
    // Selection drags take the nearest cell, never a header.
    EXPECT_EQ(geo.cell_at(ImVec2(0, 0)), (CellRef{0, 0}));
    // A point far outside is clamped to the last laid-out cell, row index 199 and column index 25,
    // so a drag that leaves the grid still has a valid end.
    EXPECT_EQ(geo.cell_at(ImVec2(1e7f, 1e7f)), (CellRef{199, 25}));
    // The corners are given in reverse order on purpose. The rectangle must still run from the top
    // left of A1 to the bottom right of B3, as happens when a selection is dragged upwards.
    const auto [a, b] = geo.range_rect(workbook::CellRange(CellRef{2, 1}, CellRef{0, 0}));
    EXPECT_FLOAT_EQ(a.x, 152);
    EXPECT_FLOAT_EQ(a.y, 74);
    EXPECT_FLOAT_EQ(b.x, col_b + columns.size(1));
    EXPECT_FLOAT_EQ(b.y, row_3 + 24);
}

// One frame over the top-left of a sheet, 800 × 400 points visible, at the screen's origin.
struct Painted {
    // In painting order, which some tests compare directly.
    std::vector<Shape> shapes;
    // Header labels are recorded as Text shapes as well, in a different size, so the size filter
    // leaves just the text of cells. The pointers lead into shapes and are valid only while this
    // object lives and the vector is unchanged.
    std::vector<const Shape*> texts() const {
        std::vector<const Shape*> out;
        for (const Shape& s : shapes)
            if (s.kind == Shape::Kind::Text && s.size == kCellFontSize) out.push_back(&s);
        return out;
    }
    // Needs an exact match and returns the first one painted, or null when no cell shows that
    // text. A cell whose number turned into hashes is therefore not found under its digits.
    const Shape* text(std::string_view t) const {
        for (const Shape* s : texts())
            if (s->text == t) return s;
        return nullptr;
    }
    // Looks at shapes of any size and position, so a colour shared by two features of the same
    // kind is counted for both.
    std::size_t count(Shape::Kind kind, ui::Rgba colour) const {
        return static_cast<std::size_t>(std::count_if(shapes.begin(), shapes.end(),
                                                      [&](const Shape& s) { return s.kind == kind && s.colour == colour; }));
    }
};

// The accent, the text colour and the dark flag depend on the theme; the other four colours are
// the same in both. The light text colour is (20, 20, 20) and not pure black, so a test can tell
// theme text from ink stored as black.
Colors test_colors(bool dark) {
    return {ui::rgb(60, 60, 60), ui::rgb(200, 200, 200), Colors::accent_for(dark), ui::rgb(30, 30, 30),
            ui::rgb(150, 150, 150), dark ? ui::rgb(230, 230, 230) : ui::rgb(20, 20, 20), dark};
}

// Lays out and paints sheet 0, unscrolled. The selection runs from active to extent, and equal
// values select one cell. With clip left null there is no copied or cut range to mark.
Painted paint(const Workbook& book, CellRef active, CellRef extent, bool dark = true, const ops::Clip* clip = nullptr) {
    const auto [columns, rows] = axes(book.sheets[0], std::nullopt);
    Canvas canvas{columns, rows, ImVec2(0, 0), ImVec2(0, 0), ImVec2(800, 400), ImVec2(0, 0), ImVec2(800, 400),
                  book, book.sheets[0], test_colors(dark), fixed_pitch, {}};
    // The last argument is the index of the sheet being painted and has to agree with the sheet
    // handed to the canvas above.
    canvas.paint(active, extent, clip, 0);
    return {std::move(canvas.shapes)};
}

TEST(SheetGridPaint, NumbersThatDoNotFitBecomeHashesAndTextRunsUntilTheNextText) {
    Workbook book = blank();
    // A: 64.01 points wide; a number wider than 64.01 − 8 shows floor(56.01 / 7) = 8 "#".
    ASSERT_TRUE(book.set_input(0, 0, 0, "123456789012"));
    ASSERT_TRUE(book.set_input(0, 1, 0, "42"));
    // A long text in A3 runs over empty B3 and C3 and stops before D3, which shows text.
    ASSERT_TRUE(book.set_input(0, 2, 0, "a rather long label that needs room"));
    ASSERT_TRUE(book.set_input(0, 2, 3, "next"));
    // Centred long text spills to both sides over empty cells: in A only to the right, in C5
    // to either side of it.
    ASSERT_TRUE(book.set_input(0, 3, 0, "centred text far too wide"));
    // 25 characters take 175 points. Centred on C at x = 212.03 they span about 124.5 to 299.5,
    // which stays within B and D.
    ASSERT_TRUE(book.set_input(0, 4, 2, "centred in C over B and D"));
    workbook::FormatChange centre;
    centre.type = workbook::FormatChange::Type::Align;
    centre.align = workbook::style::Align::Center;
    ASSERT_TRUE(book.apply_format(0, workbook::CellRange(CellRef{3, 0}, CellRef{3, 0}), centre));
    ASSERT_TRUE(book.apply_format(0, workbook::CellRange(CellRef{4, 2}, CellRef{4, 2}), centre));
    // A narrow column still shows one "#".
    ASSERT_TRUE(book.set_column_width(0, 5, 5, 0.5f));
    ASSERT_TRUE(book.set_input(0, 0, 5, "7"));

    // The selection sits on K11, away from the cells under test, so its own shapes do not
    // interfere with them.
    const Painted p = paint(book, {10, 10}, {10, 10});
    const auto [columns, rows] = axes(book.sheets[0], std::nullopt);
    EXPECT_TRUE(p.text("########")) << "a number too wide for A";
    EXPECT_FALSE(p.text("123456789012"));
    const Shape* small = p.text("42");
    ASSERT_TRUE(small);
    // A ends at 116.01; less 4 points of padding and 14 points for two digits, the text starts at
    // 98.01.
    EXPECT_FLOAT_EQ(small->a.x, 52 + columns.end(0) - 4 - 14);  // right-aligned
    // The room in F is less than one 7-point digit, so the floor formula used for A would give
    // zero hashes here and the cell would look empty.
    EXPECT_TRUE(p.text("#")) << "at least one hash in a narrow column";

    const Shape* label = p.text("a rather long label that needs room");
    ASSERT_TRUE(label);
    EXPECT_FLOAT_EQ(label->a.x, 52 + 4);
    // The clip ends one point before the boundary between C and D.
    EXPECT_FLOAT_EQ(label->clip_max.x, 52 + columns.end(2) - 1) << "stops before D3";
    const Shape* centred = p.text("centred text far too wide");
    ASSERT_TRUE(centred);
    EXPECT_GT(centred->clip_max.x, 52 + columns.end(0));
    // Half of the 175 points is more than half of A, so the centred text begins left of the sheet.
    // The clip starts just inside A and keeps it off the row headers.
    EXPECT_FLOAT_EQ(centred->clip_min.x, 52 + 1);
    const Shape* middle = p.text("centred in C over B and D");
    ASSERT_TRUE(middle);
    EXPECT_LT(middle->clip_min.x, 52 + columns.start(2));
    EXPECT_GT(middle->clip_max.x, 52 + columns.end(2));
    // Vertically centred in a 24-point row: bottom − (24 + 16) / 2.
    EXPECT_FLOAT_EQ(label->a.y, 24 + rows.end(2) - 20);
}

// Measuring is done through a callback, so the test can record the largest text it is ever handed.
// Checking only the painted shapes would not be enough: a text could be measured whole first and
// shortened afterwards.
TEST(SheetGridPaint, AMegabyteTextIsCutBeforeItIsMeasured) {
    // Twelve thousand cells of one shared megabyte text: drawing the view must not measure it whole.
    auto book = Workbook::open(test::shared_corpus("faults") / "xlsx" / "poi-poc-shared-strings.xlsx");
    ASSERT_TRUE(book) << book.error().display();
    std::size_t longest = 0;
    // Returns the same sizes as fixed_pitch, so the layout is unchanged by the counting. It
    // captures longest by reference, and size() counts bytes, not characters.
    const Measure counting = [&](std::string_view text, const TextFont& f, ui::Rgba c) {
        longest = std::max(longest, text.size());
        return fixed_pitch(text, f, c);
    };
    const auto [columns, rows] = axes(book->sheets[0], std::nullopt);
    Canvas canvas{columns, rows, ImVec2(0, 0), ImVec2(0, 0), ImVec2(800, 400), ImVec2(0, 0), ImVec2(800, 400),
                  *book, book->sheets[0], test_colors(true), counting, {}};
    canvas.paint({0, 0}, {0, 0}, nullptr, 0);
    const Painted p{std::move(canvas.shapes)};
    // A reference, not a copy of the long text; the workbook has to stay alive and unedited while
    // it is compared.
    const std::string& full = book->sheets[0].cell(1, 0)->value.text;
    std::size_t shown = 0;
    for (const Shape* s : p.texts()) {
        // Short texts in the view say nothing about the cut and are skipped.
        if (s->text.size() < 100) continue;
        ++shown;
        EXPECT_LE(s->text.size(), 4096u);
        // The shortened text must be the beginning of the original, with nothing added at its end.
        EXPECT_TRUE(std::string_view(full).starts_with(s->text));
    }
    // Guards against an empty result: without it the loop above would pass if no long text had
    // been painted.
    EXPECT_GT(shown, 10u);
    EXPECT_LE(longest, 4096u);
}

// C2 gets a value of its own before the area B2:D3 is added straight to the sheet's list. The
// value therefore stays in the workbook, and it is the painting that has to leave it out.
TEST(SheetGridPaint, AMergedAreaIsOneCell) {
    Workbook book = blank();
    ASSERT_TRUE(book.set_input(0, 1, 1, "merged heading"));
    ASSERT_TRUE(book.set_input(0, 1, 2, "covered"));
    book.sheets[0].merges.push_back(workbook::CellRange(CellRef{1, 1}, CellRef{2, 3}));
    workbook::FormatChange centre;
    centre.type = workbook::FormatChange::Type::Align;
    centre.align = workbook::style::Align::Center;
    ASSERT_TRUE(book.apply_format(0, workbook::CellRange(CellRef{1, 1}, CellRef{1, 1}), centre));
    const Painted p = paint(book, {10, 10}, {10, 10});
    const auto [columns, rows] = axes(book.sheets[0], std::nullopt);
    EXPECT_FALSE(p.text("covered")) << "only the first cell of the area shows";
    const Shape* heading = p.text("merged heading");
    ASSERT_TRUE(heading);
    const float left = 52 + columns.start(1), right = 52 + columns.end(3);
    EXPECT_FLOAT_EQ(heading->clip_max.x, right - 1);
    // B starts at 116.01 and D ends at 308.04, so the middle is 212.025. The 14 characters take 98
    // points, which puts the start of the text at 163.025.
    EXPECT_NEAR(heading->a.x + 7.0f * 14 / 2, (left + right) / 2, 0.01f) << "centred across B to D";
    // The lines inside the area are painted over with the background.
    const bool covered = std::any_of(p.shapes.begin(), p.shapes.end(), [&](const Shape& s) {
        return s.kind == Shape::Kind::Fill && s.a.x == left && s.b.x == right - 1 && s.b.y == 24 + rows.end(2) - 1;
    });
    EXPECT_TRUE(covered);
}

// The colours are checked in both themes over the same workbook, since painting changes nothing in
// it. A1 has no alignment set, so its centring comes from being an error.
TEST(SheetGridPaint, TextColoursFollowErrorsFillsAndTheTheme) {
    Workbook book = blank();
    ASSERT_TRUE(book.set_input(0, 0, 0, "=1/0"));  // an error: red and centred
    ASSERT_TRUE(book.set_input(0, 1, 0, "black ink"));
    ASSERT_TRUE(book.set_input(0, 2, 0, "on navy"));
    ASSERT_TRUE(book.set_input(0, 3, 0, "TRUE"));
    workbook::FormatChange ink;
    ink.type = workbook::FormatChange::Type::FontColor;
    ink.color = workbook::style::Rgb{0, 0, 0};
    ASSERT_TRUE(book.apply_format(0, workbook::CellRange(CellRef{1, 0}, CellRef{1, 0}), ink));
    workbook::FormatChange navy;
    navy.type = workbook::FormatChange::Type::FillColor;
    navy.color = workbook::style::Rgb{0x1F, 0x38, 0x64};
    ASSERT_TRUE(book.apply_format(0, workbook::CellRange(CellRef{2, 0}, CellRef{2, 0}), navy));

    for (const bool dark : {true, false}) {
        const Painted p = paint(book, {10, 10}, {10, 10}, dark);
        const Colors c = test_colors(dark);
        const auto [columns, rows] = axes(book.sheets[0], std::nullopt);
        const Shape* error = p.text("#DIV/0!");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->colour, kErrorColor);
        // Seven characters take 49 points, so the text starts 24.5 points left of A's middle.
        EXPECT_FLOAT_EQ(error->a.x, 52 + columns.end(0) / 2 - 7.0f * 7 / 2) << "centred";
        ASSERT_TRUE(p.text("black ink"));
        // Black ink would vanish on a dark sheet, so there it takes the theme's text colour. In
        // the light theme the stored black is kept.
        EXPECT_EQ(p.text("black ink")->colour, dark ? c.text : ui::rgb(0, 0, 0)) << "dark " << dark;
        ASSERT_TRUE(p.text("on navy"));
        // The cell has a fill but no ink of its own. On navy the text turns white in both themes,
        // because it has to be readable against the fill and not against the sheet.
        EXPECT_EQ(p.text("on navy")->colour, ui::rgb(255, 255, 255));
        EXPECT_EQ(p.count(Shape::Kind::Fill, ui::rgb(0x1F, 0x38, 0x64)), 1u);
        ASSERT_TRUE(p.text("TRUE"));
        // A cell without ink or fill follows the theme.
        EXPECT_EQ(p.text("TRUE")->colour, c.text);
    }
}

TEST(SheetGridPaint, SelectionTintAndOutlinesAndTheCutMark) {
    Workbook book = blank();
    const Colors c = test_colors(true);
    const ui::Rgba tint = ui::scaled(c.accent, 0.12f);

    // With one selected cell the outline is enough and no tint is painted.
    const Painted one = paint(book, {1, 1}, {1, 1});
    EXPECT_EQ(one.count(Shape::Kind::Fill, tint), 0u);
    EXPECT_EQ(one.count(Shape::Kind::Outline, c.accent), 1u);

    ops::Clip cut{"x", 0, workbook::CellRange(CellRef{1, 1}, CellRef{2, 2}), true};
    const Painted many = paint(book, {1, 1}, {3, 2}, true, &cut);
    // The range B2:C4 holds six cells but gives four fills, so the tint is not painted cell by
    // cell. Splitting it differently would change this number without changing the look.
    EXPECT_EQ(many.count(Shape::Kind::Fill, tint), 4u);
    EXPECT_EQ(many.count(Shape::Kind::Outline, c.accent), 2u);  // the active cell and the range
    EXPECT_EQ(many.count(Shape::Kind::Dashed, c.accent), 1u);
    // Highlighted headers: B and C, rows 2 to 4, drawn in the accent.
    std::vector<std::string> lit;
    for (const Shape& s : many.shapes)
        if (s.kind == Shape::Kind::Text && s.colour == c.accent) lit.push_back(s.text);
    // The order is the painting order: column headers first, then row headers. The workbook is
    // empty, so no cell text can slip into the list, which is filtered by colour alone.
    EXPECT_EQ(lit, (std::vector<std::string>{"B", "C", "2", "3", "4"}));

    // The clip is passed by pointer, so changing the flag is enough for the next frame.
    cut.cut = false;  // copies are never outlined
    EXPECT_EQ(paint(book, {1, 1}, {1, 1}, true, &cut).count(Shape::Kind::Dashed, c.accent), 0u);
}

// Each cell holds its own address, so the list of painted texts tells exactly which cells were
// visited and in what order.
TEST(SheetGridPaint, OnlyTheCellsInViewAreDrawn) {
    Workbook book = blank();
    for (std::uint32_t r = 0; r < 40; ++r)
        for (std::uint32_t c = 0; c < 30; ++c)
            ASSERT_TRUE(book.set_input(0, r, c, CellRef{r, c}.to_string()));
    const auto [columns, rows] = axes(book.sheets[0], std::nullopt);
    // Scrolled to C5: 300 × 200 points of content from there.
    const ImVec2 from(columns.start(2), rows.start(4));
    Canvas canvas{columns, rows, ImVec2(0, 0), from, ImVec2(from.x + 300, from.y + 200), ImVec2(0, 0), ImVec2(300, 200),
                  book, book.sheets[0], test_colors(true), fixed_pitch, {}};
    canvas.paint({4, 2}, {4, 2}, nullptr, 0);
    std::vector<std::string> drawn;
    for (const Shape& s : canvas.shapes)
        if (s.kind == Shape::Kind::Text && s.size == kCellFontSize) drawn.push_back(s.text);
    // The headers take their share of the 300 × 200 points. Across, 128.02 + 248 = 376.02 falls in
    // column index 5; down, 96 + 176 = 272 falls in row index 11. Adding one makes the ends
    // exclusive, so C to F and rows 5 to 12 are expected, including those cut off by the edge.
    const std::uint32_t c_end = std::min(columns.index_at(from.x + 300 - kRowHeaderWidth) + 1, columns.count());
    const std::uint32_t r_end = std::min(rows.index_at(from.y + 200 - kColumnHeaderHeight) + 1, rows.count());
    std::vector<std::string> expected;
    for (std::uint32_t r = 4; r < r_end; ++r)
        for (std::uint32_t c = 2; c < c_end; ++c) expected.push_back(CellRef{r, c}.to_string());
    // Comparing the lists in order also fixes that cells are painted row by row, left to right.
    EXPECT_EQ(drawn, expected);
}

TEST(SheetGridPaint, RightAlignedTextRunsLeftUntilTheNextText) {
    Workbook book = blank();
    // D2 and D3 are right-aligned and too wide for D: D2 runs over empty C2 and B2 and stops
    // before A2, which shows text; D3 has nothing to its left and runs to the sheet's edge.
    ASSERT_TRUE(book.set_input(0, 1, 0, "left"));
    ASSERT_TRUE(book.set_input(0, 1, 3, "a right-aligned label wider than D"));
    ASSERT_TRUE(book.set_input(0, 2, 3, "another right-aligned label, longer still"));
    ASSERT_TRUE(book.set_input(0, 3, 3, "short"));
    workbook::FormatChange right;
    right.type = workbook::FormatChange::Type::Align;
    right.align = workbook::style::Align::Right;
    ASSERT_TRUE(book.apply_format(0, workbook::CellRange(CellRef{1, 3}, CellRef{3, 3}), right));
    const Painted p = paint(book, {10, 10}, {10, 10});
    const auto [columns, rows] = axes(book.sheets[0], std::nullopt);
    const float d_right = 52 + columns.end(3);
    struct Case {
        const char* text;
        float clip_min;
    } cases[] = {
        {"a right-aligned label wider than D", 52 + columns.start(1) + 1},
        {"another right-aligned label, longer still", 52 + 1},
        {"short", 52 + columns.start(3) + 1},
    };
    // D ends at 308.04. The first label takes 34 × 7 = 238 points and starts at 66.04, inside A,
    // so its clip has to begin at B. The second takes 287 and starts at 17.04, under the row
    // headers, so it is clipped at the sheet's edge. The third fits in D. Clipping never moves a
    // text: its right end stays 4 points inside D.
    for (const Case& c : cases) {
        const Shape* s = p.text(c.text);
        ASSERT_TRUE(s) << c.text;
        EXPECT_FLOAT_EQ(s->a.x, d_right - 4 - 7.0f * float(std::string_view(c.text).size())) << c.text;
        EXPECT_FLOAT_EQ(s->clip_min.x, c.clip_min) << c.text;
        EXPECT_FLOAT_EQ(s->clip_max.x, d_right - 1) << c.text;
    }
}

TEST(SheetGridView, ARevealedCellEndsInsideTheViewAndAPageIsTheRowsShownWhole) {
    Workbook book = blank();
    ASSERT_TRUE(book.set_input(0, 999, 29, "x"));
    // The tall row checks that offsets are summed from real row heights and not computed as index
    // × 24.
    ASSERT_TRUE(book.set_row_height(0, 5, 5, 60.0f));  // row 6: 96 points
    const auto [columns, rows] = axes(book.sheets[0], std::nullopt);
    const ImVec2 view(600, 400);  // without the scroll bars
    struct Case {
        const char* what;
        CellRef cell;
        ImVec2 scroll;
        ImVec2 expected;
    } cases[] = {
        {"in view: no move", {3, 2}, {0, 0}, {0, 0}},
        // Row 40's bottom (24 header + 40 × 24 + 72 for row 6) at the view's bottom.
        {"below: its bottom at the view's bottom", {39, 0}, {0, 0}, {0, rows.end(39) - (400 - 24)}},
        {"above: its top under the header", {2, 0}, {0, 500}, {0, rows.start(2)}},
        {"right: its right edge at the view's", {0, 12}, {0, 0}, {columns.end(12) - (600 - 52), 0}},
        {"left: its left edge after the row headers", {0, 1}, {300, 0}, {columns.start(1), 0}},
        {"the last cell", {999, 29}, {0, 0}, {columns.end(29) - (600 - 52), rows.end(999) - (400 - 24)}},
    };
    for (const Case& c : cases) {
        // Takes the current scroll offset and returns the new one. The headers stay in place over
        // the content, so the room for cells is 600 − 52 by 400 − 24. For M1 that gives 832.13 −
        // 548 = 284.13 across.
        const ImVec2 to = reveal(columns, rows, c.cell, c.scroll, view);
        EXPECT_FLOAT_EQ(to.x, c.expected.x) << c.what;
        EXPECT_FLOAT_EQ(to.y, c.expected.y) << c.what;
        // Whole between the headers and the view's far edges.
        EXPECT_GE(52 + columns.start(c.cell.column), to.x + 52) << c.what;
        EXPECT_LE(52 + columns.end(c.cell.column), to.x + view.x) << c.what;
        EXPECT_GE(24 + rows.start(c.cell.row), to.y + 24) << c.what;
        EXPECT_LE(24 + rows.end(c.cell.row), to.y + view.y + 0.01f) << c.what;
    }
    // A cell taller than the view shows its top.
    EXPECT_FLOAT_EQ(reveal(columns, rows, {5, 0}, {0, 0}, ImVec2(600, 80)).y, rows.start(5));

    struct Page {
        float scroll_y, height;
        std::uint32_t rows;
    } pages[] = {
        {0, 24 + 22 * 24 + 10, 5 + 1 + 13},  // rows 1-5, the tall row 6, then 13 of 24 points
        {rows.start(10), 24 + 22 * 24, 22},
        {rows.start(10) + 5, 24 + 22 * 24, 21},  // row 11 partly hidden under the header
        {0, 30, 1},                              // never less than one
    };
    // A row counts only when both its edges are visible. In the third case the view is scrolled 5
    // points into row 11, which drops out, and the 22 rows that fitted become 21. The last case
    // leaves 6 points, yet one row is returned, so paging still moves.
    for (const Page& p : pages) EXPECT_EQ(page_rows(rows, p.scroll_y, p.height), p.rows) << p.scroll_y << " " << p.height;
}

TEST(SheetGridPaint, AnArrayFormulaWithoutAValueIsMarkedAcrossItsMergedArea) {
    // The file's dynamic-array formulas keep no values; each heads a merged area.
    auto book = Workbook::open(test::shared_corpus("faults") / "xlsx" / "php-issue.3720.xlsx");
    ASSERT_TRUE(book) << book.error().display();
    std::size_t checked = 0;
    // Stops after three sheets with a suitable cell, and the break below limits each sheet to one.
    for (std::size_t index = 0; index < book->sheets.size() && checked < 3; ++index) {
        const workbook::Sheet& sheet = book->sheets[index];
        for (const CellRef at : sheet.kept_formulas) {
            const workbook::Cell* c = sheet.cell(at.row, at.column);
            // Keeps cells that have a formula but no value, and only near the top left, so that
            // they fall inside the painted view.
            if (!c || c->value.kind != workbook::CellValue::Kind::Empty || at.row > 12 || at.column > 6) continue;
            ASSERT_TRUE(sheet.pending.contains(at)) << sheet.name << "!" << at.to_string();
            const auto [columns, rows] = axes(sheet, std::nullopt);
            Canvas canvas{columns, rows, ImVec2(0, 0), ImVec2(0, 0), ImVec2(1200, 800), ImVec2(0, 0), ImVec2(1200, 800),
                          *book, sheet, test_colors(true), fixed_pitch, {}};
            canvas.paint({0, 0}, {0, 0}, nullptr, index);
            const Geometry geo{columns, rows, ImVec2(0, 0), ImVec2(0, 0)};
            // The mark starts one point inside the cell's top left corner. The geometry uses the
            // same origin as the canvas, so the positions can be compared exactly.
            const float x = geo.cell_rect(at).first.x + 1, y = geo.cell_rect(at).first.y + 1;
            const bool marked = std::any_of(canvas.shapes.begin(), canvas.shapes.end(), [&](const Shape& s) {
                return s.kind == Shape::Kind::Fill && s.colour == kErrorColor && s.a.x == x && s.a.y == y;
            });
            EXPECT_TRUE(marked) << sheet.name << "!" << at.to_string();
            ++checked;
            break;
        }
    }
    // Fails if the file offered no suitable cell, in which case nothing above would have been
    // checked.
    EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace ovisto::desktop::sheet_editor::grid
