// The workbook model, typed input, cell editing and recalculation, on workbooks built in memory.
#include "core/workbook/workbook.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/workbook/eval.hpp"
#include "core/workbook/formula.hpp"

namespace ovisto::workbook {
namespace {

// Origins are numbered as a package numbers its parts: the read index counts from 0, the part name
// and relation id from 1, so "Data" gets index 1, "sheet2.xml" and "rId2". With the default names,
// sheet 0 is "Sheet1" and sheet 1 is "Data"; tests rely on those indexes.
Workbook book(std::vector<std::string> names = {"Sheet1", "Data"}) {
    Workbook wb;
    for (std::size_t i = 0; i < names.size(); ++i) {
        wb.sheets.push_back(Sheet::empty(names[i], OriginRead{i, "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                                                             "rId" + std::to_string(i + 1), names[i]}));
    }
    return wb;
}

// The parse result is dereferenced unchecked, so pass only well-formed A1 texts. Row and column
// count from 0: "B1" is row 0, column 1.
CellRef at(std::string_view a1) { return *CellRef::parse(a1); }

// An absent cell and a present but empty one both read as the default value. Tests that must tell
// the two apart call cell() and compare with nullptr instead.
CellValue value_of(const Workbook& wb, std::string_view a1, std::size_t sheet = 0) {
    const CellRef c = at(a1);
    const Cell* cell = wb.sheets[sheet].cell(c.row, c.column);
    return cell ? cell->value : CellValue{};
}

// The default branch serves texts and errors alike, since an error carries its code in text
// ("#DIV/0!"). Kinds are therefore lost here: the text "5" and the number 5 both show as 5, and
// tests that care compare CellValue objects.
std::string shown(const CellValue& v) {
    switch (v.kind) {
        case CellValue::Kind::Empty: return "";
        case CellValue::Kind::Number: return shortest_text(v.number);
        case CellValue::Kind::Bool: return v.boolean ? "TRUE" : "FALSE";
        default: return v.text;
    }
}

// The whole list goes to set_inputs as one batch, so it is accepted or refused together and a
// formula may read a cell that comes later in the list. A failing ASSERT leaves only this helper:
// the test is marked failed but its next line still runs.
void type(Workbook& wb, std::vector<std::pair<std::string, std::string>> cells, std::size_t sheet = 0) {
    std::vector<std::pair<CellRef, std::string>> inputs;
    for (auto& [a, t] : cells) inputs.emplace_back(at(a), t);
    auto ok = wb.set_inputs(sheet, inputs);
    ASSERT_TRUE(ok) << ok.error().display();
}

TEST(ParseInput, TypesTextsAsNumbersBooleansTextsAndCanonicalFormulas) {
    Workbook wb = book({"Sheet1", "OTHER"});
    struct Case {
        std::string text;
        Input::Kind kind;
        std::string shown;  // the value, or the canonical formula
    };
    // Spaces around a number or boolean are dropped, but a text keeps them, and a space before "="
    // makes the whole input a text. "1e400" is beyond a double and "+42" has a sign that is not
    // read, so both stay texts. The sheet is "OTHER" while the formula says "Other": names match
    // whatever their case and the typed spelling is kept.
    const Case cases[] = {
        {"", Input::Kind::Clear, ""},
        {"   ", Input::Kind::Value, "   "},
        {" 42 ", Input::Kind::Value, "42"},
        {"+42", Input::Kind::Value, "+42"},
        {"1E3", Input::Kind::Value, "1000"},
        {"1e400", Input::Kind::Value, "1e400"},
        {"0x10", Input::Kind::Value, "0x10"},
        {" FALSE ", Input::Kind::Value, "FALSE"},
        {"yes", Input::Kind::Value, "yes"},
        {"50%", Input::Kind::Value, "50%"},
        {"=", Input::Kind::Value, "="},
        {"=   ", Input::Kind::Value, "=   "},
        {" =1+2", Input::Kind::Value, " =1+2"},
        {"a\r\nb\x01", Input::Kind::Value, "a\nb"},
        {"=sum(a1:b2)", Input::Kind::Formula, "SUM(A1:B2)"},
        {"=true", Input::Kind::Formula, "TRUE"},
        {"=  a1 + 1  ", Input::Kind::Formula, "a1 + 1" == std::string() ? "" : "A1 + 1"},
        {"=Other!$a$1:b2", Input::Kind::Formula, "Other!$A$1:B2"},
        {"=_xlfn.concat(\"a\",\"b\")", Input::Kind::Formula, "CONCAT(\"a\",\"b\")"},
    };
    for (const Case& c : cases) {
        // Parsing only classifies the input and writes no cell; the workbook is needed because a
        // formula is checked against its sheet names.
        auto in = wb.parse_input(c.text);
        ASSERT_TRUE(in) << c.text << ": " << in.error().display();
        EXPECT_EQ(in->kind, c.kind) << c.text;
        EXPECT_EQ(in->kind == Input::Kind::Formula ? in->formula : shown(in->value), c.shown) << c.text;
    }
}

TEST(ParseInput, RefusesWithTheMessageOfEachLimit) {
    Workbook wb = book({"Sheet1"});
    // Both texts share the open list "=SUM(1,1,...". The 256-argument one must be copied from it
    // before the closing bracket is added to the 255-argument one, or it would hold two brackets.
    std::string args255 = "=SUM(" , args256 = "=SUM(";
    for (int i = 0; i < 255; ++i) args255 += i ? ",1" : "1";
    args256 = args255 + ",1)";
    args255 += ")";
    // 255 arguments is the largest accepted count; the same list with one more is among the
    // refused cases below.
    EXPECT_TRUE(wb.parse_input(args255));
    const std::string long_formula = "=\"" + std::string(8190, 'x') + "\"";  // 8,192 without "="
    EXPECT_TRUE(wb.parse_input(long_formula));
    EXPECT_TRUE(wb.parse_input(std::string(32767, 'x')));
    // The control character is dropped before the length is measured, so 32767 characters plus one
    // of these still fit, while 32768 plain ones do not.
    EXPECT_TRUE(wb.parse_input(std::string(32767, 'x') + "\x01"));
    struct Case {
        std::string text;
        std::string message;
    };
    // Each limit is tried one step past the largest accepted size. The message repeats a refused
    // formula in full, however long, and puts a backslash before quotes inside a sheet name. An
    // unknown sheet is reported apart from a syntax error.
    const Case cases[] = {
        {"=SUM(1", "invalid formula: =SUM(1"},
        {"=1 2", "invalid formula: =1 2"},
        {"=ROUND(1)", "invalid formula: =ROUND(1)"},
        {args256, "invalid formula: " + args256},
        {"=\"" + std::string(8191, 'x') + "\"", "invalid formula: =\"" + std::string(8191, 'x') + "\""},
        {"=Other!A1", "formula refers to unknown sheet \"Other\""},
        {"='We \"x\"'!A1", "formula refers to unknown sheet \"We \\\"x\\\"\""},
        {std::string(32768, 'x'), "text is longer than 32767 characters"},
    };
    for (const Case& c : cases) {
        auto in = wb.parse_input(c.text);
        ASSERT_FALSE(in) << c.text.substr(0, 40);
        EXPECT_EQ(in.error().kind, ErrorKind::Convert);
        EXPECT_EQ(in.error().text, c.message);
    }
}

TEST(WriteInputs, AllOrNothing) {
    Workbook wb = book();
    type(wb, {{"A1", "1"}, {"A2", "2"}});
    // Typing the starting values has set the flag, so it is reset here; otherwise the later check
    // that refused batches leave it alone would prove nothing.
    wb.modified = false;
    wb.sheets[0].locked.push_back(CellRange(at("C1"), at("D2")));
    // The locked cell comes last on purpose: if cells were checked and written one at a time, A1
    // and A2 would already hold 10 and 20 when D2 is refused. D2 is the far corner of the locked
    // range, which shows that the range includes its corners.
    auto locked = wb.set_inputs(0, {{at("A1"), "10"}, {at("A2"), "20"}, {at("D2"), "30"}});
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().text, "cell D2 cannot be edited here");
    auto invalid = wb.set_inputs(0, {{at("A1"), "10"}, {at("A2"), "=SUM("}});
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().text, "invalid formula: =SUM(");
    // Rows count from 0, so kSheetRows is the first row past the sheet: index 1048576, shown as
    // A1048577. It gets the same message as a locked cell.
    auto far = wb.set_input(0, kSheetRows, 0, "1");
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error().text, "cell A1048577 cannot be edited here");
    EXPECT_EQ(wb.set_input(3, 0, 0, "1").error().text, "sheet 3 does not exist");
    EXPECT_EQ(shown(value_of(wb, "A1")), "1");
    EXPECT_EQ(shown(value_of(wb, "A2")), "2");
    EXPECT_FALSE(wb.modified);
    // An empty batch succeeds and still marks the workbook as modified, so callers that want no
    // change recorded must not call it with nothing to write.
    EXPECT_TRUE(wb.set_inputs(0, {}));
    EXPECT_TRUE(wb.modified);
}

TEST(WriteInputs, GroupedOnlyForPaste) {
    Workbook wb = book();
    // The last argument turns on reading of grouped numbers and percentages: "1,234.5" becomes
    // 1234.5 and "12%" becomes 0.12. A space as group mark with a decimal comma is still a text.
    // set_inputs leaves the same texts as they are.
    ASSERT_TRUE(wb.write_inputs(0, {{at("A1"), "1,234.5"}, {at("A2"), "12%"}, {at("A3"), "1 234,5"}}, true));
    ASSERT_TRUE(wb.set_inputs(0, {{at("B1"), "1,234.5"}, {at("B2"), "12%"}}));
    EXPECT_EQ(value_of(wb, "A1"), CellValue::of_number(1234.5));
    EXPECT_EQ(value_of(wb, "A2"), CellValue::of_number(0.12));
    EXPECT_EQ(value_of(wb, "A3"), CellValue::of_text("1 234,5"));
    EXPECT_EQ(value_of(wb, "B1"), CellValue::of_text("1,234.5"));
    EXPECT_EQ(value_of(wb, "B2"), CellValue::of_text("12%"));
}

TEST(Editing, SetInputComputesSetTextStoresAndEditsAreRecorded) {
    Workbook wb = book();
    type(wb, {{"A1", "2"}, {"B1", "=A1+1"}});
    // Column 2 is C, so B1 and C1 get the same characters through two routes: typing makes a
    // formula that computes 2+1=3, set_text stores the characters and leaves the formula unset.
    ASSERT_TRUE(wb.set_text(0, 0, 2, "=A1+1"));
    EXPECT_EQ(value_of(wb, "B1"), CellValue::of_number(3));
    EXPECT_EQ(value_of(wb, "C1"), CellValue::of_text("=A1+1"));
    EXPECT_EQ(wb.sheets[0].cell(0, 1)->formula, "A1+1");
    EXPECT_FALSE(wb.sheets[0].cell(0, 2)->formula);
    EXPECT_EQ(wb.set_text(0, 0, 3, std::string(32768, 'x')).error().text, "text is longer than 32767 characters");
    // A formula that only got a new value is recorded as recalculated; a written one stays written.
    Sheet& s = wb.sheets[0];
    // Writing to the map goes round the editing methods, so no edit is recorded for D1. The
    // members are formula, number format, style and value, in that order; 20 is what A1*10 gives
    // while A1 is 2, as in a formula cell that is up to date.
    s.cells[at("D1")] = Cell{"A1*10", std::nullopt, std::nullopt, CellValue::of_number(20)};
    s.edits.erase(at("D1"));
    // Both B1 and D1 get new values from this edit, but only D1 had no record. B1 was typed
    // earlier, and Written must not be lowered to Recalculated.
    type(wb, {{"A1", "5"}});
    EXPECT_EQ(value_of(wb, "D1"), CellValue::of_number(50));
    EXPECT_EQ(s.edits.at(at("D1")), Edit::Recalculated);
    EXPECT_EQ(s.edits.at(at("B1")), Edit::Written);
    EXPECT_EQ(s.stored_formulas.at(at("B1")), "A1+1");
}

TEST(Editing, ClearingKeepsStylesAndRefusesLockedCells) {
    Workbook wb = book();
    type(wb, {{"A1", "1"}, {"B2", "=A1"}});
    wb.sheets[0].cells[at("C3")] = Cell{std::nullopt, std::nullopt, 4u, {}};
    wb.sheets[0].cells[at("A1")].style = 2;
    wb.modified = false;
    // C3 has a style but no content and C4 does not exist, so nothing is taken away. The call
    // still sets the modified flag, yet records no edit for C3.
    ASSERT_TRUE(wb.clear_range(0, CellRange(at("C3"), at("C4"))));
    EXPECT_TRUE(wb.modified);
    EXPECT_FALSE(wb.sheets[0].edits.contains(at("C3")));
    // A cleared cell with a style stays in the map to carry that style (A1, C3), while an unstyled
    // one is erased (B2). Code holding a Cell pointer across a clear may therefore be left with a
    // dangling one.
    ASSERT_TRUE(wb.clear_range(0, CellRange(at("A1"), at("C3"))));
    ASSERT_NE(wb.sheets[0].cell(0, 0), nullptr);
    EXPECT_EQ(wb.sheets[0].cell(0, 0)->style, 2u);
    EXPECT_EQ(wb.sheets[0].cell(1, 1), nullptr);
    EXPECT_EQ(wb.sheets[0].cell(2, 2)->style, 4u);
    type(wb, {{"E5", "1"}});
    wb.sheets[0].locked.push_back(CellRange(at("E5"), at("E5")));
    // One locked cell anywhere in the range refuses the whole clear, and the message names that
    // cell and not the range.
    EXPECT_EQ(wb.clear_range(0, CellRange(at("A1"), at("F6"))).error().text, "cell E5 cannot be edited here");
    EXPECT_EQ(value_of(wb, "E5"), CellValue::of_number(1));
}

// The used range is kept between changes rather than walked each time it is asked for: after
// each step it is what a walk of the cells gives.
TEST(Editing, TheUsedRangeFollowsEveryChangeOfTheCells) {
    Workbook wb = book();
    // Refs count from 0 and the range is a size, hence the +1: J100 is row 99, column 9 and gives
    // {100, 10}. Cells with neither formula nor value are passed over, so an empty sheet gives {0,
    // 0}.
    auto walked = [&] {
        std::uint32_t rows = 0, columns = 0;
        for (const auto& [ref, c] : wb.sheets[0].cells) {
            if (!c.formula && c.value.kind == CellValue::Kind::Empty) continue;
            rows = std::max(rows, ref.row + 1);
            columns = std::max(columns, ref.column + 1);
        }
        return std::pair{rows, columns};
    };
    using Range = std::pair<std::uint32_t, std::uint32_t>;
    FormatChange bold;
    bold.type = FormatChange::Type::Bold;
    bold.on = true;
    // The steps build on each other and must keep their order. Clearing J100 shrinks the rows to 2
    // because L2 is then the lowest content. Three rows inserted on top move L2 to L5 and Z50 to
    // Z53; deleting six columns from index 20 (U to Z) removes the latter and leaves {5, 12}. The
    // paste reaches only column C, so the width stays 12.
    const struct {
        const char* name;
        std::function<void()> change;
        Range expected;
    } steps[] = {
        {"a value far out", [&] { type(wb, {{"J100", "7"}}); }, {100, 10}},
        {"a formula further right", [&] { type(wb, {{"L2", "=J100*2"}}); }, {100, 12}},
        {"the far value cleared", [&] { ASSERT_TRUE(wb.clear_range(0, CellRange(at("J100"), at("J100")))); }, {2, 12}},
        {"a style alone is no content", [&] { ASSERT_TRUE(wb.apply_format(0, CellRange(at("Z50"), at("Z50")), bold)); }, {2, 12}},
        {"text typed into the styled cell", [&] { type(wb, {{"Z50", "x"}}); }, {50, 26}},
        {"rows inserted above", [&] { ASSERT_TRUE(wb.shift(0, structure::Shift{.at = 0, .count = 3})); }, {53, 26}},
        {"columns deleted", [&] { ASSERT_TRUE(wb.shift(0, structure::Shift{.at = 20, .count = 6, .columns = true, .deletion = true})); }, {5, 12}},
        {"a paste", [&] { ASSERT_TRUE(wb.paste_tsv(0, at("A200"), "1\t2\t3")); }, {200, 12}},
    };
    EXPECT_EQ(wb.sheets[0].used_range(), (Range{0, 0}));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // The fixed expectation and the walk guard different mistakes: the walk alone would agree
        // with a step that silently changed no cells, the constant alone would not tie the kept
        // range to the map.
        EXPECT_EQ(wb.sheets[0].used_range(), step.expected);
        EXPECT_EQ(wb.sheets[0].used_range(), walked());
    }
}

TEST(Editing, EmptyTextKeepsTheStyleAndStyledCellsAreNoContent) {
    Workbook wb = book();
    type(wb, {{"B2", "=1+1"}});
    wb.sheets[0].cells[at("B2")].style = 3;
    wb.sheets[0].cells[at("B2")].format = "0.00";
    wb.sheets[0].cells[at("D9")] = Cell{std::nullopt, std::nullopt, 1u, {}};
    // D9 has only a style, so the range ends at B2: two rows, two columns.
    EXPECT_EQ(wb.sheets[0].used_range(), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
    // The empty text parses as Clear, so it removes the formula and its value, and the stored
    // formula text with them. Style and number format belong to the cell and survive, which keeps
    // it in the map.
    type(wb, {{"B2", ""}});
    const Cell* c = wb.sheets[0].cell(1, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->style, 3u);
    EXPECT_EQ(c->format, "0.00");
    EXPECT_FALSE(c->formula);
    EXPECT_EQ(c->value, CellValue{});
    EXPECT_FALSE(wb.sheets[0].stored_formulas.contains(at("B2")));
    EXPECT_EQ(wb.sheets[0].used_range(), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    // A formula reading row 1, moved up a row, cannot be moved: the value alone.
    type(wb, {{"C2", "=A1*2"}});
    // The last two arguments are the row and column offsets for relative references. C2 reads A1,
    // and one row up would be row 0, so the formula is dropped.
    EXPECT_FALSE(wb.content(0, 1, 2, -1, 0).formula);
    EXPECT_EQ(wb.content(0, 1, 2, 1, 1).formula, "B2*2");
}

TEST(Copying, MovesReferencesAndReadsSourcesFirst) {
    Workbook wb = book();
    type(wb, {{"A1", "1"}, {"B1", "2"}, {"A2", "3"}, {"B2", "4"}});
    // Source A1:B2 and target B2:C3 overlap in B2. If cells were written while the source is still
    // being read, B2 would become 1 before it is copied and C3 would end as 1 in place of 4.
    ASSERT_TRUE(wb.copy_cells(0, CellRange(at("A1"), at("B2")), 0, 1, 1));
    const std::pair<const char*, double> expect[] = {{"B2", 1}, {"C2", 2}, {"B3", 3}, {"C3", 4}, {"A1", 1}};
    for (auto [a, v] : expect) EXPECT_EQ(value_of(wb, a), CellValue::of_number(v)) << a;

    Workbook f = book();
    type(f, {{"A1", "7"}, {"B1", "=A1"}, {"C1", "=$A$1"}, {"B2", "=A1"}});
    struct Case {
        const char* from;
        const char* to;
        std::optional<std::string> formula;
    };
    // From B1 to B5 is four rows down, so A1 becomes A5; the dollar signs in $A$1 hold both parts
    // still. The order matters: the last case overwrites B1, which the first case uses as its
    // source.
    const Case cases[] = {
        {"B1", "B5", "A5"},
        {"C1", "D9", "$A$1"},
        {"B2", "B1", std::nullopt},  // the row above row 1 does not exist: the value alone
    };
    for (const Case& c : cases) {
        const CellRef s = at(c.from), t = at(c.to);
        ASSERT_TRUE(f.copy_cells(0, CellRange(s, s), 0, t.row, t.column));
        EXPECT_EQ(f.sheets[0].cell(t.row, t.column)->formula, c.formula) << c.from << "->" << c.to;
    }
    // B2 showed 7 through =A1, and that result is what arrives in B1 when the formula cannot move.
    EXPECT_EQ(value_of(f, "B1"), CellValue::of_number(7));

    // The source has two rows and only one fits at the last row. The copy is refused before
    // anything is written, so the row that would have fitted stays absent too.
    const std::uint32_t last = kSheetRows - 1;
    auto past = f.copy_cells(0, CellRange(at("A1"), at("B2")), 0, last, 0);
    EXPECT_FALSE(past);
    EXPECT_EQ(f.sheets[0].cell(last, 0), nullptr);
    EXPECT_EQ(f.copy_cells(5, CellRange(at("A1"), at("A1")), 0, 0, 0).error().text, "sheet 5 does not exist");
    EXPECT_EQ(value_of(f, "A1"), CellValue::of_number(7));
}

TEST(Copying, FillDownAndStyles) {
    Workbook wb = book();
    type(wb, {{"A1", "1"}, {"A2", "2"}, {"A3", "3"}, {"B1", "=A1*10"}});
    wb.sheets[0].cells[at("B1")].style = 1;
    wb.modified = false;
    // The first row of the range is the source, so a one-row range has no target and succeeds
    // without setting the modified flag. Over B1:B3 the same call fills B2 and B3, moving A1*10 to
    // A3*10 by the third row.
    ASSERT_TRUE(wb.fill_down(0, CellRange(at("B1"), at("B1"))));
    EXPECT_FALSE(wb.modified);
    ASSERT_TRUE(wb.fill_down(0, CellRange(at("B1"), at("B3"))));
    EXPECT_EQ(value_of(wb, "B3"), CellValue::of_number(30));
    EXPECT_EQ(wb.sheets[0].cell(2, 1)->formula, "A3*10");
    EXPECT_EQ(wb.sheets[0].cell(2, 1)->style, 1u);
    // The style came with the fill rather than from a formatting command, and it still has to be
    // listed as restyled.
    EXPECT_TRUE(wb.sheets[0].restyled.contains(at("B3")));
    // An unstyled content on a styled target takes the style away.
    wb.sheets[0].cells[at("C1")] = Cell{std::nullopt, "0.00", 1u, {}};
    ASSERT_TRUE(wb.place(0, {{at("C1"), Content{CellValue::of_number(5), std::nullopt, std::nullopt}}}));
    EXPECT_FALSE(wb.sheets[0].cell(0, 2)->style);
    EXPECT_FALSE(wb.sheets[0].cell(0, 2)->format);
}

TEST(Editing, SharedGroupsDissolveWhole) {
    Workbook wb = book();
    // The group is built by hand in both directions, from cell to group number and from number to
    // members. The two maps must be kept in step, so dissolving the group has to empty both.
    Sheet& s = wb.sheets[0];
    for (const char* a : {"B1", "B2", "B3"}) {
        s.cells[at(a)] = Cell{"A1", std::nullopt, std::nullopt, CellValue::of_number(0)};
        s.shared_of[at(a)] = 0;
    }
    s.shared_groups[0] = {at("B1"), at("B2"), at("B3")};
    type(wb, {{"B2", "5"}});
    EXPECT_TRUE(s.shared_of.empty());
    EXPECT_TRUE(s.shared_groups.empty());
    // Only B2 was typed, but B1 and B3 also count as Written, since they no longer belong to a
    // group that would carry their formula.
    for (const char* a : {"B1", "B2", "B3"}) EXPECT_EQ(s.edits.at(at(a)), Edit::Written) << a;
}

TEST(Reading, ContentFormatAndCopiesStayIndependent) {
    Workbook wb = book();
    type(wb, {{"A1", "1"}, {"A2", "=A1"}});
    // A kept formula is not handed out for moving: content gives the value alone, even though A1
    // moved one row down would be a valid reference.
    wb.sheets[0].kept_formulas.insert(at("A2"));
    EXPECT_FALSE(wb.content(0, 1, 0, 1, 0).formula);
    // A missing cell and a missing sheet both give an empty Content rather than an error, so a
    // caller cannot tell them apart from the result.
    EXPECT_EQ(wb.content(0, 9, 9, 0, 0), Content{});
    EXPECT_EQ(wb.content(7, 0, 0, 0, 0), Content{});
    wb.styles.formats.push_back(style::CellFormat{});
    wb.styles.formats[0].bold = true;
    wb.sheets[0].cells[at("A1")].style = 0;
    EXPECT_TRUE(wb.format_at(0, 0, 0).bold);
    // The style list has one entry, so index 9 points past its end. format_at then falls back to a
    // default format instead of reading out of range.
    wb.sheets[0].cells[at("A1")].style = 9;
    EXPECT_FALSE(wb.format_at(0, 0, 0).bold);
    // The clone must share no cells with the workbook: the edit that follows changes A1 to 2 here
    // and has to leave 1 in the copy.
    const Workbook before = wb.clone();
    type(wb, {{"A1", "2"}});
    EXPECT_EQ(value_of(before, "A1"), CellValue::of_number(1));
    EXPECT_EQ(value_of(wb, "A1"), CellValue::of_number(2));
    Sheet& s = wb.sheets[0];
    EXPECT_EQ(s.used_range(), (std::pair<std::uint32_t, std::uint32_t>{2, 1}));
    // The two spans overlap at columns 4 and 5, where the one listed first wins, so column 4 is 20
    // wide. An edited width outranks both, as column 3 shows, and a column in no span has no width
    // at all.
    s.column_spans = {{2, 5, 20.f}, {4, 9, 30.f}};
    s.edited_widths[3] = 11.f;
    EXPECT_EQ(s.column_width(3), 11.f);
    EXPECT_EQ(s.column_width(4), 20.f);
    EXPECT_EQ(s.column_width(7), 30.f);
    EXPECT_FALSE(s.column_width(10));
}

TEST(Recalculation, OrderCyclesAndPending) {
    Workbook wb = book();
    type(wb, {{"A1", "1"}, {"B1", "=A1*2"}, {"C1", "=B1+A1"}});
    // The seeds are the cells that changed, and the result lists the cells whose value came out
    // different. Everything is already up to date here, so the list is empty although B1 and C1
    // depend on the seed.
    auto changed = eval::recalc(wb.sheets, {{0, at("A1")}});
    EXPECT_TRUE(changed.empty());
    // The value is set behind the editing methods so that recalc has real work: B1 goes from 2 to
    // 10 and C1 from 3 to 15. C1 reads B1 and must come after it, or it would add the old 2. The
    // seed itself is not listed.
    wb.sheets[0].cells[at("A1")].value = CellValue::of_number(5);
    changed = eval::recalc(wb.sheets, {{0, at("A1")}});
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].second, at("B1"));
    EXPECT_EQ(changed[1].second, at("C1"));
    EXPECT_EQ(value_of(wb, "C1"), CellValue::of_number(15));

    // E1 and F1 read each other, H1 lies in the column it sums, and G1 is in no loop but reads
    // one. All four show #REF! and are pending. I1 reads a blank cell, which is an ordinary 0.
    type(wb, {{"E1", "=F1"}, {"F1", "=E1"}, {"G1", "=E1+1"}, {"H1", "=SUM(H:H)"}, {"I1", "=D9"}});
    for (const char* a : {"E1", "F1", "G1", "H1"}) {
        EXPECT_EQ(value_of(wb, a), CellValue::of_error("#REF!")) << a;
        EXPECT_TRUE(wb.sheets[0].pending.contains(at(a))) << a;
    }
    EXPECT_EQ(value_of(wb, "I1"), CellValue::of_number(0));
    // Replacing one formula opens the loop: E1 becomes 3 and G1 becomes 4, and both must lose
    // their pending mark, not just get a value.
    type(wb, {{"F1", "3"}});
    EXPECT_EQ(value_of(wb, "G1"), CellValue::of_number(4));
    EXPECT_FALSE(wb.sheets[0].pending.contains(at("E1")));
    EXPECT_FALSE(wb.sheets[0].pending.contains(at("G1")));
}

TEST(Recalculation, LargeAreasSumIfAreasKeptAndUnevaluable) {
    Workbook wb = book();
    // The sum area of C1 is written as the single cell D1 but stretches to the ten rows of A1:A10.
    // The 5 in A7 therefore points at D7, and typing there later must recalculate C1 although its
    // text does not name D7.
    type(wb, {{"B1", "=SUM(A:A)"}, {"C1", "=SUMIF(A1:A10,5,D1)"}, {"A7", "5"}});
    EXPECT_EQ(value_of(wb, "B1"), CellValue::of_number(5));
    type(wb, {{"A900000", "2"}});
    EXPECT_EQ(value_of(wb, "B1"), CellValue::of_number(7));
    type(wb, {{"D7", "11"}});
    EXPECT_EQ(value_of(wb, "C1"), CellValue::of_number(11));

    Sheet& s = wb.sheets[0];
    // Four ways to treat a formula. E1 calls an unknown function and keeps its stored 9 as
    // pending; E2 has too few arguments and gives #NAME?; E3 is kept, so it stays 1 although
    // A7*100 is 500; E4 is an ordinary reader of E3 and gives 1+1=2.
    s.cells[at("E1")] = Cell{"FOO(1)", std::nullopt, std::nullopt, CellValue::of_number(9)};
    s.cells[at("E2")] = Cell{"ROUND(1)", std::nullopt, std::nullopt, {}};
    s.cells[at("E3")] = Cell{"A7*100", std::nullopt, std::nullopt, CellValue::of_number(1)};
    s.kept_formulas.insert(at("E3"));
    s.cells[at("E4")] = Cell{"E3+1", std::nullopt, std::nullopt, {}};
    // E4 is not among the seeds; it is reached only because it reads E3, so a kept formula still
    // passes the recalculation on to its readers.
    wb.recalculate({{0, at("E1")}, {0, at("E2")}, {0, at("E3")}});
    EXPECT_EQ(value_of(wb, "E1"), CellValue::of_number(9));
    EXPECT_EQ(value_of(wb, "E2"), CellValue::of_error("#NAME?"));
    EXPECT_TRUE(s.pending.contains(at("E1")));
    EXPECT_EQ(value_of(wb, "E3"), CellValue::of_number(1));
    EXPECT_EQ(value_of(wb, "E4"), CellValue::of_number(2));

    // Reading after load: missing values are filled without edits.
    Workbook r = book();
    r.sheets[0].cells[at("A1")] = Cell{std::nullopt, std::nullopt, std::nullopt, CellValue::of_number(4)};
    r.sheets[0].cells[at("A2")] = Cell{"A1*A1", std::nullopt, std::nullopt, {}};
    // This works on the sheets alone, with no workbook object, which is why it cannot touch the
    // modified flag. What it computes is listed in filled and not in edits.
    Workbook::fill_missing_values(r.sheets);
    EXPECT_EQ(value_of(r, "A2"), CellValue::of_number(16));
    EXPECT_TRUE(r.sheets[0].filled.contains(at("A2")));
    EXPECT_TRUE(r.sheets[0].edits.empty());
    EXPECT_FALSE(r.modified);
}

// After an edit, every formula the edit reaches holds what evaluating it afresh gives, on
// each sheet apart: whole-column formulas of one text (computed once per recalculation)
// included, when the column they read holds formulas the edit changes first.
TEST(Recalculation, AnEditLeavesEveryFormulaAsEvaluatingItAfresh) {
    Workbook wb = book();
    std::vector<std::pair<std::string, std::string>> cells;
    for (int r = 1; r <= 40; ++r) {
        const std::string n = std::to_string(r);
        // A20 is the one formula in column A and reads C1, which sums column F. An edit in F must
        // therefore pass through C1 and A20 before the forty sums and counts over A are computed;
        // taking those first would use the old A20.
        cells.emplace_back("A" + n, r == 20 ? "=C1*2" : std::to_string(r * 3 % 17));
        cells.emplace_back("B" + n, "=SUM(A:A)");
        // Column D is a running total in which each row reads the one above, so an edit in A7 must
        // travel from D7 down to D40 in row order.
        cells.emplace_back("D" + n, r == 1 ? "=A1" : "=D" + std::to_string(r - 1) + "+A" + n);
        cells.emplace_back("E" + n, "=COUNTIF(A:A,\">\"&A" + n + ")");
    }
    cells.emplace_back("C1", "=SUM(F:F)+1");
    cells.emplace_back("F3", "2");
    cells.emplace_back("G1", "=SUM(G:G)");  // reads itself: never computed
    type(wb, cells);
    type(wb, {{"B1", "=SUM(A:A)"}, {"A1", "=Sheet1!A7"}, {"A2", "5"}}, 1);
    // The edits hit different paths: a plain number the other sheet also reads, an existing and
    // then a new cell in F, a cell on the second sheet, and finally A20, where a number replaces
    // the formula and cuts the link to C1.
    for (const auto& [sheet, a1, text] : std::vector<std::tuple<std::size_t, std::string, std::string>>{
             {0, "A7", "100"}, {0, "F3", "40"}, {0, "F9", "-7"}, {1, "A2", "9"}, {0, "A20", "8"}}) {
        type(wb, {{a1, text}}, sheet);
        for (std::size_t s = 0; s < wb.sheets.size(); ++s) {
            for (const auto& [cell, c] : wb.sheets[s].cells) {
                if (!c.formula || wb.sheets[s].pending.contains(cell)) continue;
                auto tree = formula::parse(*c.formula);
                ASSERT_TRUE(tree) << *c.formula;
                // The context takes the sheet index because references without a sheet name
                // resolve against it: A:A means a different column on each sheet.
                eval::Context ctx{wb.sheets, s};
                CellValue fresh = ctx.value(*tree);
                // A formula that yields a blank is stored as the number 0, so the fresh result
                // needs the same conversion before the two are compared.
                if (fresh.kind == CellValue::Kind::Empty) fresh = CellValue::of_number(0);
                EXPECT_EQ(c.value, fresh) << "after " << a1 << " := " << text << ", " << CellRange(cell, cell).a1();
            }
        }
    }
    EXPECT_TRUE(wb.sheets[0].pending.contains(at("G1")));
    // The other sheet adds Sheet1's A7 and its own A2: 100+9=109. C1 is 40-7+1=34.
    EXPECT_EQ(shown(value_of(wb, "B1", 1)), "109");
    EXPECT_EQ(shown(value_of(wb, "C1")), "34");
    EXPECT_EQ(shown(value_of(wb, "A20")), "8");
}

// A formula cell of the first sheet holds, and is pending exactly when, a fresh evaluation
// (walking every area, with no index or sorted column) gives and reads a pending cell.
void expect_as_fresh(const Workbook& wb, const std::string& cell) {
    const Cell* c = wb.sheets[0].cell(at(cell).row, at(cell).column);
    ASSERT_TRUE(c && c->formula) << cell;
    auto tree = formula::parse(*c->formula);
    ASSERT_TRUE(tree) << *c->formula;
    eval::Context ctx{wb.sheets, 0};
    EXPECT_EQ(c->value, ctx.value(*tree)) << cell << " " << *c->formula;
    // Evaluation sets stale as it reads cells, so this check must follow the call to ctx.value
    // above; before it, the flag would not yet say anything about the formula.
    EXPECT_EQ(wb.sheets[0].pending.contains(at(cell)), ctx.stale) << cell << " " << *c->formula;
}

// COUNTIF ordering a column against a number counts the column's numbers only, the same way
// whichever path computes it: a recalculation sorts the column once, a fresh evaluation walks
// it. A pending cell in the column leaves the count pending on both.
TEST(Recalculation, CountsAgainstANumberMatchAFreshWalk) {
    Workbook wb = book();
    type(wb, {{"A1", "5"}, {"A2", "-3"}, {"A3", "5"}, {"A4", "0"}, {"A5", "abc"}, {"A6", "TRUE"}, {"A7", "=1/0"},
              {"A9", "12.5"}, {"A10", "=A1*2"}, {"A11", "5"}, {"C1", "=C1+1"}});
    ASSERT_TRUE(wb.set_text(0, 11, 0, "7"));  // A12 holds the text "7"
    struct Case {
        const char* criterion;
        const char* count;
    };
    // The numbers in the column are -3, 0, 5, 5, 5, 10 and 12.5, so "<=5" counts five and ">-10"
    // all seven. The text "7" and TRUE are in neither. "<>5" also takes texts and blanks: of
    // 1048576 rows four are left out, three of them the fives.
    const Case cases[] = {
        {"\"<5\"", "2"},   {"\">5\"", "2"},     {"\"<=5\"", "5"},    {"\">=5\"", "5"},   {"\">-10\"", "7"},
        {"\"<-10\"", "0"}, {"\">=12.5\"", "1"}, {"\"<100\"", "7"},   {"\"<=-3\"", "1"},  {"\"=5\"", "3"},
        {"\"<>5\"", "1048572"},   {"\">7\"", "2"},     {"\">\"&A10", "1"}, {"\"<\"&A4", "1"},
    };
    std::vector<std::pair<std::string, std::string>> formulas;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        formulas.emplace_back("B" + std::to_string(i + 1), std::string("=COUNTIF(A:A,") + cases[i].criterion + ")");
        // Each criterion gets a twin over column E, where E2 will read the self-referring C1. The
        // D results are there to check the pending mark, the B results the counts.
        formulas.emplace_back("D" + std::to_string(i + 1), std::string("=COUNTIF(E:E,") + cases[i].criterion + ")");
    }
    type(wb, formulas);
    // Column E is filled after the formulas over it exist, so the pending mark has to reach the D
    // column through a recalculation and not at the moment the formulas are typed.
    type(wb, {{"E1", "1"}, {"E2", "=C1"}, {"E3", "9"}});
    // A3 is listed twice in one batch and the later entry wins, so the column ends with the same
    // numbers and the expected counts still hold.
    type(wb, {{"A3", "6"}, {"A3", "5"}});  // a fresh recalculation over both columns
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string b = "B" + std::to_string(i + 1);
        EXPECT_EQ(shown(value_of(wb, b)), cases[i].count) << cases[i].criterion;
        for (const std::string& cell : {b, "D" + std::to_string(i + 1)}) {
            expect_as_fresh(wb, cell);
        }
        EXPECT_TRUE(wb.sheets[0].pending.contains(at("D" + std::to_string(i + 1))));
    }
}

// SUMIF ordering a column against a number adds the sums beside the column's numbers only, the
// same way whichever path computes it: a recalculation sorts whole-number pairs once, a fresh
// evaluation walks them. Fractions, an error among the sums and a pending sum take the walk or
// mark the result as a fresh walk does.
TEST(Recalculation, SumsAgainstANumberMatchAFreshWalk) {
    Workbook wb = book();
    type(wb, {{"A1", "5"}, {"A2", "-3"}, {"A3", "5"}, {"A4", "0"}, {"A5", "abc"}, {"A6", "TRUE"}, {"A7", "=1/0"},
              {"A9", "12.5"}, {"A10", "=A1*2"}, {"A11", "5"}, {"Z1", "=Z1+1"}});
    ASSERT_TRUE(wb.set_text(0, 11, 0, "7"));  // A12 holds the text "7"
    std::vector<std::pair<std::string, std::string>> sums;
    for (int r = 1; r <= 12; ++r) {
        const std::string n = std::to_string(r);
        // Row n adds 2 to the power n-1, so a sum names exactly the rows that matched: "<5" gives
        // 10 = 2+8, rows 2 and 4. A wrongly matched row shows as its own bit, such as 2048 for the
        // text "7" in row 12.
        sums.emplace_back("B" + n, std::to_string(1 << (r - 1)));  // each row its own bit
        sums.emplace_back("C" + n, std::to_string(r) + ".1");
        // One error stands beside -3, which some criteria match, the other beside "abc", which no
        // numeric ordering matches. This separates passing on an error that is added from failing
        // on one that is not.
        sums.emplace_back("D" + n, r == 2 || r == 5 ? "=1/0" : "1");
        sums.emplace_back("E" + n, r == 4 ? "=Z1" : "1");
    }
    type(wb, sums);
    struct Case {
        const char* criterion;
        const char* sum;  // over B, the rows' bits
    };
    const Case cases[] = {
        {"\"<5\"", "10"},     {"\">5\"", "768"},    {"\"<=5\"", "1039"}, {"\">=5\"", "1797"}, {"\">-10\"", "1807"},
        {"\"<-10\"", "0"},    {"\">=12.5\"", "256"}, {"\"=5\"", "1029"}, {"\">7\"", "768"},   {"\">\"&A10", "256"},
        {"\"<\"&A4", "2"},    {"\">11\"", "256"},
    };
    std::vector<std::pair<std::string, std::string>> formulas;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i + 1);
        for (const char* column : {"B", "C", "D", "E"}) {
            formulas.emplace_back(std::string(1, static_cast<char>('G' + (column[0] - 'B'))) + n,
                                  std::string("=SUMIF(A:A,") + cases[i].criterion + "," + column + ":" + column + ")");
        }
    }
    type(wb, formulas);
    type(wb, {{"A3", "6"}, {"A3", "5"}});  // a fresh recalculation over every column
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(shown(value_of(wb, "G" + n)), cases[i].sum) << cases[i].criterion;
        for (const char* column : {"G", "H", "I", "J"}) {
            const std::string cell = column + n;
            expect_as_fresh(wb, cell);
        }
        // The pending E4 stands beside the 0 in A4. Even criteria that do not match 0, such as
        // ">5", must come out pending: one pending cell in the sum column is enough.
        EXPECT_TRUE(wb.sheets[0].pending.contains(at("J" + n)));
    }
    EXPECT_EQ(shown(value_of(wb, "H1")), "6.199999999999999");  // 2.1 + 4.1, added in row order
    EXPECT_EQ(shown(value_of(wb, "I1")), "#DIV/0!");            // the error beside -3 passes
    EXPECT_EQ(shown(value_of(wb, "I4")), "5");                  // the one beside "abc" does not
}

// SUMIF of a plain text over a column gives what a fresh walk gives, whichever path computes
// it: a recalculation totals the sums by label once and looks each text up. Case is ignored,
// only text labels match, an error beside a matching label shows, a pending sum marks every
// result, and wildcards or labels beyond ASCII take the walk.
TEST(Recalculation, SumsAgainstATextMatchAFreshWalk) {
    Workbook wb = book();
    type(wb, {{"A1", "Apple"}, {"A2", "pear"}, {"A3", "apple"}, {"A4", "=\"PE\"&\"AR\""}, {"A5", "5"},
              {"A6", "apple pie"}, {"A7", "Pear"}, {"A9", "=1/0"}, {"A10", "APPLE"}, {"Z1", "=Z1+1"},
              {"K1", "Äpfel"}, {"K2", "äpfel"}, {"K3", "pear"}});
    // Typing "5" would store a number as in A5, so set_text is needed to have both the number and
    // the text in the column.
    ASSERT_TRUE(wb.set_text(0, 7, 0, "5"));  // A8 holds the text "5"
    std::vector<std::pair<std::string, std::string>> sums;
    for (int r = 1; r <= 10; ++r) {
        const std::string n = std::to_string(r);
        sums.emplace_back("B" + n, std::to_string(1 << (r - 1)));
        sums.emplace_back("C" + n, std::to_string(r) + ".1");
        sums.emplace_back("D" + n, r == 2 || r == 6 ? "=1/0" : "1");
        sums.emplace_back("E" + n, r == 4 ? "=Z1" : "1");
    }
    type(wb, sums);
    struct Case {
        const char* criterion;
        const char* sum;  // over B, the rows' bits
    };
    // "apple" finds rows 1, 3 and 10 (1+4+512=517) and "PEAR" rows 2, 4 and 7 (2+8+64=74), the one
    // in row 4 being a formula result. "apple pie" is a label of its own and does not count as
    // "apple". A2 as criterion uses the text in that cell.
    const Case cases[] = {
        {"\"apple\"", "517"}, {"\"PEAR\"", "74"}, {"\"=Apple\"", "517"}, {"\"apple pie\"", "32"},
        {"\"nothing\"", "0"}, {"\"appl?\"", "517"}, {"\"*pie\"", "32"}, {"A2", "74"},
    };
    std::vector<std::pair<std::string, std::string>> formulas;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i + 1);
        for (const char* column : {"B", "C", "D", "E"}) {
            formulas.emplace_back(std::string(1, static_cast<char>('G' + (column[0] - 'B'))) + n,
                                  std::string("=SUMIF(A:A,") + cases[i].criterion + "," + column + ":" + column + ")");
        }
    }
    // These two read labels from K but sums from B, so rows pair by position: both spellings in K1
    // and K2 give 1+2=3, and "pear" in K3 gives 4. L2 has a plain criterion but its column holds
    // labels beyond ASCII.
    formulas.emplace_back("L1", "=SUMIF(K:K,\"ÄPFEL\",B:B)");
    formulas.emplace_back("L2", "=SUMIF(K:K,\"pear\",B:B)");
    type(wb, formulas);
    // A3 passes through "plum" and back within one batch, so the labels end unchanged while the
    // formulas over the column are computed again.
    type(wb, {{"A3", "plum"}, {"A3", "apple"}});  // a fresh recalculation over every column
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(shown(value_of(wb, "G" + n)), cases[i].sum) << cases[i].criterion;
        for (const char* column : {"G", "H", "I", "J"}) expect_as_fresh(wb, column + n);
        EXPECT_TRUE(wb.sheets[0].pending.contains(at("J" + n)));
    }
    EXPECT_EQ(shown(value_of(wb, "I1")), "3");        // no error beside an apple
    EXPECT_EQ(shown(value_of(wb, "I2")), "#DIV/0!");  // the error beside "pear" shows
    EXPECT_EQ(shown(value_of(wb, "L1")), "3");
    EXPECT_EQ(shown(value_of(wb, "L2")), "4");
    expect_as_fresh(wb, "L1");
    expect_as_fresh(wb, "L2");
}

TEST(Evaluation, OperatorsCoercionsAndFunctions) {
    Workbook wb = book({"Sheet1", "Данные"});
    type(wb, {{"A1", "10"}, {"A2", "abc"}, {"A3", "TRUE"}, {"A4", "5"}, {"A5", "apple"}, {"B1", "x"}},
         0);
    // Typed, " 5 " would lose its spaces and become a number; set_text keeps the text, which the
    // cases need to show when a text counts as a number.
    ASSERT_TRUE(wb.set_text(0, 5, 0, " 5 "));  // A6 holds the text " 5 "
    type(wb, {{"A1", "7"}}, 1);
    struct Case {
        const char* formula;
        const char* result;
    };
    // Texts and booleans inside a range are skipped by SUM but converted when given directly:
    // A1:A6 sums to 10+5=15, and "2" and TRUE raise it to 18. With two errors the left one wins.
    // A1:B10 has 20 cells of which 7 are filled, so 13 match "". In the SUMIF with A1 as sum area,
    // "apple" is the fourth row of A2:A5 and picks A4, which is 5.
    const Case cases[] = {
        {"=Z9+1", "1"},           {"=Z9&\"x\"", "x"},         {"=Z9=0", "TRUE"},
        {"=Z9=FALSE", "TRUE"},    {"=Z9=\"\"", "TRUE"},       {"=A1:A2", "#VALUE!"},
        {"=A:A", "#VALUE!"},      {"=A1:A1", "10"},           {"=данные!A1", "7"},
        {"=\"abc\"=\"ABC\"", "TRUE"}, {"=1<\"a\"", "TRUE"},   {"=TRUE>\"zzz\"", "TRUE"},
        {"=\"a\"<\"B\"", "TRUE"}, {"=A6+1", "6"},             {"=\"+5\"+1", "#VALUE!"},
        {"=\"\"+1", "#VALUE!"},   {"=TRUE+TRUE", "2"},        {"=-\" 3\"", "-3"},
        {"=50%", "0.5"},          {"=1/0", "#DIV/0!"},        {"=0^0", "#NUM!"},
        {"=0^(-1)", "#DIV/0!"},   {"=(-8)^(1/3)", "#NUM!"},   {"=10^400", "#NUM!"},
        {"=1/0+#N/A", "#DIV/0!"}, {"=#N/A=1", "#N/A"},        {"=1/3&\"\"", "0.33333333333333"},
        {"=SUM(A1:A6)", "15"},    {"=SUM(A1:A6,\"2\",TRUE)", "18"}, {"=SUM(\"x\")", "#VALUE!"},
        {"=AVERAGE(A1:A6)", "7.5"}, {"=AVERAGE(B1)", "#DIV/0!"}, {"=MIN(A1:A6)", "5"},
        {"=MAX(A:A)", "10"},      {"=COUNT(A1:A6)", "2"},     {"=COUNTA(A1:A6)", "6"},
        {"=COUNT(1,\"2\",\"x\",TRUE)", "3"}, {"=CONCAT(A1:A2,1)", "10abc1"},
        {"=LEN(\"ёж\")", "2"},    {"=TRIM(\"  a   b \")", "a b"}, {"=UPPER(\"straße\")", "STRASSE"},
        {"=LOWER(\"ÀB\")", "àb"}, {"=IF(A1>5,\"big\")", "big"}, {"=IF(A1<5,\"big\")", "FALSE"},
        {"=IF(\"x\",1,2)", "#VALUE!"}, {"=IF(0,1,)", "0"},     {"=ROUND(2.5,0)", "3"},
        {"=ROUND(-2.5,0)", "-3"}, {"=ROUND(1234,-2)", "1200"}, {"=ABS(-3)", "3"},
        {"=COUNTIF(A1:A6,\">6\")", "1"}, {"=COUNTIF(A1:A6,5)", "2"}, {"=COUNTIF(A1:A6,\"a*\")", "2"},
        {"=COUNTIF(A1:A6,\"?pple\")", "1"}, {"=COUNTIF(A1:B10,\"\")", "13"}, {"=COUNTIF(A1:A6,\"<>\")", "6"},
        {"=SUMIF(A1:A6,\">4\")", "15"}, {"=SUMIF(A2:A5,\"apple\",A1)", "5"},
        {"=VLOOKUP(\"APPLE\",A1:B6,1,FALSE)", "apple"}, {"=VLOOKUP(7,A1:A1,1)", "#N/A"},
        {"=VLOOKUP(12,A1:A1,1,TRUE)", "10"}, {"=VLOOKUP(10,A1:B1,3,FALSE)", "#REF!"},
        {"=VLOOKUP(10,A1:B1,0,FALSE)", "#VALUE!"}, {"=VLOOKUP(10,A1:B1,2,FALSE)", "x"},
        {"=foo", "#NAME?"},       {"=Nowhere!A1", "#REF!"},
    };
    std::uint32_t row = 0;
    // Each formula goes into its own row of column F, outside the areas in A and B that the cases
    // read, so earlier results cannot change later ones.
    for (const Case& c : cases) {
        Sheet& s = wb.sheets[0];
        // Formulas naming sheets the book lacks go in directly: typing refuses them.
        s.cells[CellRef{row, 5}] = Cell{std::string(c.formula + 1), std::nullopt, std::nullopt, {}};
        // Only the new cell is a seed, since nothing else has changed. The direct write above
        // computes nothing, so without this call the cell would still be empty when compared.
        wb.recalculate({{0, CellRef{row, 5}}});
        EXPECT_EQ(shown(s.cell(row, 5)->value), c.result) << c.formula;
        ++row;
    }
}

// A book of more formulas than one piece of parsing takes builds the graph a book of few
// does: after an edit every formula holds, and is pending exactly when, what a fresh evaluation
// gives; unknown functions, a cycle and reads of the other sheet among them.
TEST(Recalculation, ABookOfManyFormulasRecalculatesAsEvaluatingItAfresh) {
    Workbook wb = book();
    Sheet& s = wb.sheets[0];
    constexpr std::uint32_t kRows = 16'000;
    std::vector<std::pair<std::size_t, CellRef>> seeds;
    // Cells are put straight into the map, so nothing is computed until they are passed on as
    // seeds. The stored -1 marks them: a formula that was skipped still shows it, and the FOO
    // cells are expected to keep it.
    auto formula = [&](std::uint32_t row, std::uint32_t column, std::string text) {
        s.cells[CellRef{row, column}] = Cell{std::move(text), std::nullopt, std::nullopt, CellValue::of_number(-1)};
        seeds.emplace_back(0, CellRef{row, column});
    };
    for (std::uint32_t row = 0; row < kRows; ++row) {
        const std::string r = std::to_string(row + 1);
        s.cells[CellRef{row, 0}] = Cell{std::nullopt, std::nullopt, std::nullopt, CellValue::of_number(row % 97)};
        formula(row, 1, "A" + r + "*2+Data!A1");
        // Column C is a running total over all rows, so C16000 depends on a chain of 16000 cells.
        // An edit in A1 changes its whole length.
        formula(row, 2, row == 0 ? "A1" : "C" + std::to_string(row) + "+B" + r);
        // FOO lands on row indexes 7, 4007, 8007 and 12007, which gives the four counted at the
        // end; whole-column sums land on 3, 5003, 10003 and 15003. The remaining rows read B or C
        // of their own row.
        formula(row, 3, row % 4000 == 7 ? "FOO(A" + r + ")"
                        : row % 5000 == 3 ? "SUM(A:A)"
                                          : "IF(A" + r + ">50,B" + r + ",C" + r + ")");
    }
    formula(0, 5, "F2+1");
    formula(1, 5, "F1+1");
    wb.recalculate(seeds);
    // The first edit starts at the top of the running total; the second is on the other sheet and
    // is read by every formula in B. Together they have to reach the dependents through links
    // within a sheet and across sheets.
    type(wb, {{"A1", "5"}});
    type(wb, {{"A1", "7"}}, 1);
    std::size_t kept = 0;
    for (const auto& [cell, c] : s.cells) {
        if (!c.formula) continue;
        if (c.formula->starts_with("FOO")) {
            // Outside the table: the stored result stays, marked as not up to date.
            EXPECT_EQ(c.value, CellValue::of_number(-1)) << *c.formula;
            EXPECT_TRUE(s.pending.contains(cell)) << *c.formula;
            ++kept;
            continue;
        }
        expect_as_fresh(wb, CellRange(cell, cell).a1());
    }
    // Without this count the test would also pass if the FOO formulas had vanished from the sheet,
    // since the loop would then simply not meet them.
    EXPECT_EQ(kept, 4u);
    EXPECT_TRUE(s.pending.contains(CellRef{7, 3}));
    EXPECT_TRUE(s.pending.contains(CellRef{0, 5}));
    // A1*2 plus the other sheet's A1 is 5*2+7=17, so both edits have arrived.
    EXPECT_EQ(value_of(wb, "B1"), CellValue::of_number(17));
}

}  // namespace
}  // namespace ovisto::workbook
