// Inserting and deleting rows and columns: the move rules, the model's shift (formulas of
// every sheet, cells, sizes, per-cell records), the checks that refuse one, and the
// rewriting of worksheet and workbook XML for it.
#include "core/workbook/structure.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/workbook/workbook.hpp"

namespace ovisto::workbook {
namespace {

using structure::Shift;
using structure::ShiftBlocker;

// Fields go in the order start, count, columns flag, deletion flag. Positions are zero-based, so
// rows_deleted(1, 1) removes the row that A1 notation calls 2, and rows_inserted(2, 1) puts a new
// row in front of row 3.
Shift rows_deleted(std::uint32_t at, std::uint32_t count) { return {at, count, false, true}; }
Shift rows_inserted(std::uint32_t at, std::uint32_t count) { return {at, count, false, false}; }
Shift columns_deleted(std::uint32_t at, std::uint32_t count) { return {at, count, true, true}; }
Shift columns_inserted(std::uint32_t at, std::uint32_t count) { return {at, count, true, false}; }

// Sheet i gets the part name and relationship id numbered i + 1. With the default names, index 0
// is Sheet1 and index 1 is Data, which is what the bare sheet numbers in the tests below refer to.
Workbook book(std::vector<std::string> names = {"Sheet1", "Data"}) {
    Workbook wb;
    for (std::size_t i = 0; i < names.size(); ++i) {
        wb.sheets.push_back(Sheet::empty(names[i], OriginRead{i, "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                                                             "rId" + std::to_string(i + 1), names[i]}));
    }
    return wb;
}

// The parse result is dereferenced without a test, so pass only well-formed addresses. Rows and
// columns come back zero-based: "A5" is row 4, column 0.
CellRef at(std::string_view a1) { return *CellRef::parse(a1); }

// All cells go in through a single set_inputs call. ASSERT_TRUE needs a function returning void,
// and when it fails it leaves this helper only; the calling test carries on.
void type(Workbook& wb, std::vector<std::pair<std::string, std::string>> cells, std::size_t sheet = 0) {
    std::vector<std::pair<CellRef, std::string>> inputs;
    for (auto& [a, t] : cells) inputs.emplace_back(at(a), t);
    auto ok = wb.set_inputs(sheet, inputs);
    ASSERT_TRUE(ok) << ok.error().display();
}

std::string formula_at(const Workbook& wb, std::size_t sheet, std::string_view a1) {
    const Cell* c = wb.sheets[sheet].cell(at(a1).row, at(a1).column);
    if (!c) return "<none>";
    return c->formula ? "=" + *c->formula : c->input();
}

TEST(MoveRules, IntervalsShrinkGrowMoveOrGo) {
    struct Case {
        // Both ends are zero-based and inclusive.
        std::uint32_t first, last;
        Shift shift;
        // An exclusive bound: the largest index allowed is limit - 1, so 16383 for columns.
        std::uint32_t limit;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> expected;
    };
    // Left empty on purpose; it stands for an interval of which nothing remains.
    const std::optional<std::pair<std::uint32_t, std::uint32_t>> gone;
    // With rows 2 to 4 deleted, an end inside the band snaps to its edge: 3..8 starts at 2 and
    // ends at 8 - 3 = 5, while 0..3 ends at 1, just before the band. On insertion an end at or
    // after the position moves, so 2..2 becomes 4..4 instead of growing. An end pushed too far is
    // cut to limit - 1, but a start pushed too far loses the interval.
    const Case cases[] = {
        {0, 9, rows_deleted(1, 1), kSheetRows, std::pair{0u, 8u}},        // contains the band
        {5, 9, rows_deleted(1, 1), kSheetRows, std::pair{4u, 8u}},        // after it
        {0, 0, rows_deleted(1, 1), kSheetRows, std::pair{0u, 0u}},        // before it
        {2, 4, rows_deleted(2, 3), kSheetRows, gone},                     // wholly inside
        {0, 3, rows_deleted(2, 3), kSheetRows, std::pair{0u, 1u}},        // loses its tail
        {3, 8, rows_deleted(2, 3), kSheetRows, std::pair{2u, 5u}},        // loses its head
        {0, 3, columns_inserted(2, 2), kSheetColumns, std::pair{0u, 5u}},  // A:D grows to A:F
        {2, 2, columns_inserted(2, 2), kSheetColumns, std::pair{4u, 4u}},  // C moves to E
        {0, 1, columns_inserted(2, 2), kSheetColumns, std::pair{0u, 1u}},  // A:B stays
        {16382, 16383, columns_inserted(2, 2), kSheetColumns, gone},       // would start past XFD
        {1, 16382, columns_inserted(2, 2), kSheetColumns, std::pair{1u, 16383u}},  // cut at XFD
        {9, 3, rows_inserted(5, 1), kSheetRows, std::pair{3u, 10u}},       // given backwards
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " at " << c.shift.at << " count " << c.shift.count);
        EXPECT_EQ(structure::span(c.first, c.last, c.shift, c.limit), c.expected);
    }
    EXPECT_EQ(structure::index(4, rows_inserted(2, 1), kSheetRows), 5u);
    // The last row would land on kSheetRows itself, which is already outside the limit.
    EXPECT_EQ(structure::index(kSheetRows - 1, rows_inserted(0, 1), kSheetRows), std::nullopt);
    // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which would pass a plain comparison with the
    // limit.
    EXPECT_EQ(structure::index(0xFFFFFFF0u, rows_inserted(0, 0x20), 0xFFFFFFFFu), std::nullopt);  // no wrap-around
    EXPECT_EQ(structure::cell(3, 7, columns_deleted(7, 1)), std::nullopt);
    // Only the row changes, 3 - 2 = 1; a row shift leaves the column alone.
    EXPECT_EQ(structure::cell(3, 7, rows_deleted(0, 2)), (CellRef{1, 7}));
}

TEST(MoveRules, AreaTextsAndLists) {
    EXPECT_EQ(structure::area_text("A1:A1", rows_inserted(0, 2)), "A3:A3");  // keeps its two corners
    EXPECT_EQ(structure::area_text("B2", rows_inserted(0, 2)), "B4");
    EXPECT_EQ(structure::area_text("$A$1:$B$2", rows_inserted(5, 2)), "A1:B2");  // written anew without "$"
    // A deleted area and a text that is no area both give nullopt, so the result alone does not
    // tell a caller which of the two happened.
    EXPECT_EQ(structure::area_text("A2:B3", rows_deleted(1, 2)), std::nullopt);
    EXPECT_EQ(structure::area_text("not an area", rows_deleted(1, 2)), std::nullopt);
    // Each area of the list is moved by itself. C3 is row index 2 and drops out, the areas that
    // remain are joined by single spaces, and the double space of the input is not kept.
    EXPECT_EQ(structure::sqref_text("A1:A2  C3 E5:F9", rows_deleted(2, 1)), "A1:A2 E4:F8");
    // When every area of the list is deleted the result is nullopt, not an empty string.
    EXPECT_EQ(structure::sqref_text("C3 D3:E3", rows_deleted(2, 1)), std::nullopt);
}

TEST(TargetFormula, MovesOnlyTheShiftedSheetsReferences) {
    // A target pairs a sheet name with its shift. Here row 2 of Sheet1 is deleted.
    const structure::Target target{"Sheet1", rows_deleted(1, 1)};
    struct Case {
        std::string text;
        // True when the formula sits on the shifted sheet. It decides whether a reference without
        // a sheet prefix is affected.
        bool same_sheet;
        std::string expected;
    };
    // Data!A5 stays even in a formula on Sheet1 because its prefix names another sheet, and A:A
    // has no row numbers to move. SUM(2:3) covers row indices 1 to 2, of which one survives as
    // 2:2. B2:B2 lies wholly in the band, so the area becomes a single #REF!.
    const Case cases[] = {
        {"SUM(A1:A10)", true, "SUM(A1:A9)"},
        {"A5+$A$5+A$5", true, "A4+$A$4+A$4"},            // absolute references move too
        {"Sheet1!A5", false, "Sheet1!A4"},
        {"sheet1!A2*2", false, "#REF!*2"},               // the whole token, sheet prefix included
        {"A5", false, "A5"},                              // unqualified, another sheet
        {"Data!A5+A:A+SUM(B2:B2)", true, "Data!A5+A:A+SUM(#REF!)"},
        {"SUM(1:1)", true, "SUM(1:1)"},                   // whole rows before the band
        {"SUM(2:3)", true, "SUM(2:2)"},
        {"'Sheet1'!B7", false, "'Sheet1'!B6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto moved = target.formula(c.text, c.same_sheet);
        // The result holds either the new text or a ShiftBlocker. Asserting first keeps std::get
        // from throwing on a refusal.
        ASSERT_TRUE(std::holds_alternative<std::string>(moved));
        EXPECT_EQ(std::get<std::string>(moved), c.expected);

    }
    // Text that does not tokenize: kept when it cannot concern the sheet, else refused.
    EXPECT_EQ(std::get<std::string>(target.formula("Data!A1&\"open", false)), "Data!A1&\"open");
    // The sheet name is matched without regard to case, so this broken text may concern Sheet1 and
    // is refused.
    EXPECT_EQ(std::get<ShiftBlocker>(target.formula("SHEET1!A1&\"open", false)), ShiftBlocker::UnreadableFormula);
    // No sheet name is needed for a refusal here: on the shifted sheet itself a bare A1 already
    // refers to it.
    EXPECT_EQ(std::get<ShiftBlocker>(target.formula("A1&\"open", true)), ShiftBlocker::UnreadableFormula);
    EXPECT_TRUE(target.mentions("SUM(sheet1!A1:B2)"));
    // Only references with a sheet prefix count as a mention.
    EXPECT_FALSE(target.mentions("SUM(A1:B2)"));
}

TEST(WorkbookShift, RewritesFormulasOfEverySheetAndRecalculates) {
    Workbook wb = book();
    type(wb, {{"A1", "1"}, {"A2", "2"}, {"A3", "3"}, {"A5", "5"}, {"B1", "=SUM(A1:A10)"}, {"C1", "=$A$5*10"}});
    type(wb, {{"A1", "=Sheet1!A5"}, {"A2", "=Sheet1!A2"}, {"A3", "=A5"}, {"A5", "7"}, {"B1", "=SUM(Sheet1!A1:A3)"}}, 1);
    // Deletes row 2 of Sheet1, so the 3 in A3 moves to A2 and the 5 in A5 moves to A4. The checks
    // below follow those two values through the formulas of both sheets.
    ASSERT_TRUE(wb.shift(0, rows_deleted(1, 1)));
    EXPECT_EQ(formula_at(wb, 0, "B1"), "=SUM(A1:A9)");
    EXPECT_EQ(wb.sheets[0].cell(0, 1)->value.number, 9);  // 1 + 3 + 5
    EXPECT_EQ(formula_at(wb, 0, "B1"), "=SUM(A1:A9)");
    EXPECT_EQ(formula_at(wb, 0, "A2"), "3");
    EXPECT_EQ(formula_at(wb, 0, "A4"), "5");
    EXPECT_EQ(formula_at(wb, 0, "A5"), "<none>");
    EXPECT_EQ(formula_at(wb, 1, "A1"), "=Sheet1!A4");
    EXPECT_EQ(wb.sheets[1].cell(0, 0)->value.number, 5);
    EXPECT_EQ(formula_at(wb, 1, "A2"), "=#REF!");
    // The lost reference shows in the value as well as in the text, since the shift recalculates.
    EXPECT_EQ(wb.sheets[1].cell(1, 0)->value.kind, CellValue::Kind::Error);
    // A bare A5 on Data means Data's own A5, which has not moved.
    EXPECT_EQ(formula_at(wb, 1, "A3"), "=A5");
    EXPECT_EQ(formula_at(wb, 1, "B1"), "=SUM(Sheet1!A1:A2)");
    // Sheet1!A1:A3 shrank to A1:A2, which now holds 1 and 3.
    EXPECT_EQ(wb.sheets[1].cell(0, 1)->value.number, 4);
    ASSERT_EQ(wb.shifts.size(), 1u);
    // Each entry pairs the index of the shifted sheet with the shift applied to it.
    EXPECT_EQ(wb.shifts[0].first, 0u);
    EXPECT_EQ(wb.shifts[0].second, rows_deleted(1, 1));
    EXPECT_TRUE(wb.modified);
    // The deleted row's records went with it; the moved cells' edits moved.
    EXPECT_FALSE(wb.sheets[0].edits.contains(at("A5")));
    EXPECT_TRUE(wb.sheets[0].edits.contains(at("A4")));
    EXPECT_EQ(formula_at(wb, 0, "C1"), "=$A$4*10");
    // $A$5 became $A$4, where the 5 now sits, so the product is still 50.
    EXPECT_EQ(wb.sheets[0].cell(0, 2)->value.number, 50);

    // Inserting columns before B on the other sheet moves its own cells and the references to it.
    ASSERT_TRUE(wb.shift(1, columns_inserted(1, 2)));
    // The formula's cell moves two columns from B1 to D1, but its reference names Sheet1 and keeps
    // its columns.
    EXPECT_EQ(formula_at(wb, 1, "D1"), "=SUM(Sheet1!A1:A2)");
    EXPECT_EQ(formula_at(wb, 1, "B1"), "<none>");
    EXPECT_EQ(formula_at(wb, 1, "A3"), "=A5");
    EXPECT_EQ(wb.shifts.size(), 2u);
}

TEST(WorkbookShift, MovesSizesAndPerCellRecords) {
    Workbook wb = book();
    Sheet& sh = wb.sheets[0];
    // Keys are zero-based rows. Deleting rows 2 to 4 drops key 2 and brings key 6 to 3.
    sh.row_heights = {{2, 20.f}, {6, 30.f}};
    sh.edited_heights = {{4, 18.f}, {6, 31.f}};
    // Each span is first column, last column and width, zero-based with both ends included.
    sh.column_spans = {{0, 1, 9.f}, {3, 5, 12.f}, {8, 8, 4.f}};
    sh.edited_widths = {{3, 11.f}};
    sh.restyled = {at("A7"), at("A3")};
    sh.locked = {*CellRange::parse("C7:D9"), *CellRange::parse("C3:C4")};

    // Working on copies lets the row and the column shift start from the same records, and leaves
    // wb as the reference for what must stay unchanged.
    Workbook rows = wb;
    ASSERT_TRUE(rows.shift(0, rows_deleted(2, 3)));
    EXPECT_EQ(rows.sheets[0].row_heights, (std::map<std::uint32_t, float>{{3, 30.f}}));
    EXPECT_EQ(rows.sheets[0].edited_heights, (std::map<std::uint32_t, float>{{3, 31.f}}));
    EXPECT_EQ(rows.sheets[0].edited_widths, wb.sheets[0].edited_widths);
    // A7 is row index 6 and moves to 3, which is A4; A3 is row index 2 and goes with the band.
    EXPECT_EQ(rows.sheets[0].restyled, (std::set<CellRef>{at("A4")}));
    // C3:C4 lies wholly inside the deleted rows, so it vanishes without blocking the shift. C7:D9
    // is below them and moves up by three.
    ASSERT_EQ(rows.sheets[0].locked.size(), 1u);
    EXPECT_EQ(rows.sheets[0].locked[0].a1(), "C4:D6");

    Workbook columns = wb;
    // Removes column indices 1 to 3. Span 0..1 keeps only 0, span 3..5 loses its head and becomes
    // 1..2 with its width kept, and 8..8 moves to 5..5.
    ASSERT_TRUE(columns.shift(0, columns_deleted(1, 3)));  // B:D
    const auto& spans = columns.sheets[0].column_spans;
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(std::pair(spans[0].min, spans[0].max), std::pair(0u, 0u));
    EXPECT_EQ(std::pair(spans[1].min, spans[1].max), std::pair(1u, 2u));
    EXPECT_EQ(spans[1].width, 12.f);
    EXPECT_EQ(std::pair(spans[2].min, spans[2].max), std::pair(5u, 5u));
    EXPECT_TRUE(columns.sheets[0].edited_widths.empty());
    EXPECT_EQ(columns.sheets[0].row_heights, wb.sheets[0].row_heights);
}

TEST(WorkbookShift, SharedGroupsAreTakenApartWhereTheyCouldMove) {
    Workbook wb = book();
    type(wb, {{"A1", "1"}, {"A2", "2"}, {"B1", "=A1*2"}, {"B2", "=A2*2"}});
    type(wb, {{"A1", "=Sheet1!A1"}, {"A2", "=Sheet1!A2"}, {"B1", "=C1"}, {"B2", "=C2"}}, 1);
    // Clearing the edits makes the cells look untouched, so a Written mark found after the shift
    // must come from the shift itself.
    for (std::size_t s : {0u, 1u}) wb.sheets[s].edits.clear();
    // The two maps mirror each other: shared_groups lists the members of a group, shared_of gives
    // the group of a cell. A fixture has to fill both consistently.
    wb.sheets[0].shared_groups[0] = {at("B1"), at("B2")};
    wb.sheets[0].shared_of = {{at("B1"), 0}, {at("B2"), 0}};
    wb.sheets[1].shared_groups[0] = {at("A1"), at("A2")};
    wb.sheets[1].shared_of = {{at("A1"), 0}, {at("A2"), 0}};
    wb.sheets[1].stored_formulas[at("A1")] = "Sheet1!A1";
    wb.sheets[1].shared_groups[1] = {at("B1"), at("B2")};
    wb.sheets[1].shared_of[at("B1")] = 1;
    wb.sheets[1].shared_of[at("B2")] = 1;
    wb.sheets[1].stored_formulas[at("B1")] = "C1";
    ASSERT_TRUE(wb.shift(0, rows_inserted(0, 1)));
    EXPECT_TRUE(wb.sheets[0].shared_groups.empty());
    // B2 moved to B3 and left its group, so it is now marked as written in its own right.
    EXPECT_EQ(wb.sheets[0].edits.at(at("B3")), Edit::Written);
    // Data's cells do not move, but the formulas of group 0 name Sheet1 and change, so that group
    // is taken apart too.
    EXPECT_FALSE(wb.sheets[1].shared_groups.contains(0));
    EXPECT_EQ(wb.sheets[1].stored_formulas.at(at("A1")), "Sheet1!A2");
    EXPECT_EQ(wb.sheets[1].shared_groups.at(1), (std::vector<CellRef>{at("B1"), at("B2")}));  // does not name Sheet1
}

TEST(WorkbookShift, BlockersAreReportedAndNothingChanges) {
    Workbook wb = book();
    type(wb, {{"A1", "1"}});
    wb.sheets[0].locked = {*CellRange::parse("A4:B7")};  // row indices 3 to 6
    struct Case {
        const char* what;
        Shift shift;
        std::optional<ShiftBlocker> expected;
    };
    // The array occupies rows 3 to 6. Deleting 5 to 9 or 1 to 4 would take only part of it, while
    // 2 to 7 takes it whole. Inserting at 4 would split it, but at 3 the new row goes in front and
    // the array moves as one. For columns, index 1 is B, inside A:B, and index 5 lies to its
    // right.
    const Case cases[] = {
        {"no rows", rows_inserted(3, 0), ShiftBlocker::Overflow},
        {"at the end of the grid", rows_inserted(kSheetRows, 1), ShiftBlocker::Overflow},
        {"a band past the end", rows_deleted(kSheetRows - 6, 10), ShiftBlocker::Overflow},
        {"cuts the array's tail", rows_deleted(5, 5), ShiftBlocker::ArrayFormula},
        {"cuts the array's head", rows_deleted(1, 4), ShiftBlocker::ArrayFormula},
        {"takes the whole array", rows_deleted(2, 6), std::nullopt},
        {"splits the array", rows_inserted(4, 1), ShiftBlocker::ArrayFormula},
        {"moves the array", rows_inserted(3, 1), std::nullopt},
        {"columns beside the array", columns_inserted(5, 1), std::nullopt},
        {"columns through the array", columns_deleted(1, 1), ShiftBlocker::ArrayFormula},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wb.shift_blocker(0, c.shift), c.expected);
    }
    // A count of zero is an Overflow on a sheet that exists, yet here the result is empty: an
    // unknown sheet index reports no blocker at all.
    EXPECT_EQ(wb.shift_blocker(7, rows_inserted(0, 0)), std::nullopt);  // no such sheet

    // Pushing a stored cell off the grid.
    Workbook edge = book();
    // A1048573 is row index 1048572; three rows more give 1048575, the last valid index. The cell
    // added next lies one row lower and would land on 1048576, so it fits only when two rows are
    // inserted.
    type(edge, {{"A1048573", "x"}});
    EXPECT_EQ(edge.shift_blocker(0, rows_inserted(0, 3)), std::nullopt);
    type(edge, {{"A1048574", "x"}});
    EXPECT_EQ(edge.shift_blocker(0, rows_inserted(0, 3)), ShiftBlocker::Overflow);
    EXPECT_EQ(edge.shift_blocker(0, rows_inserted(0, 2)), std::nullopt);

    // An unreadable formula naming the sheet: the refusal changes nothing.
    Workbook odd = book({"Sheet1", "Data", "Other"});
    type(odd, {{"A1", "1"}});
    // The text is put straight into the cell, not through set_inputs, because the test needs a
    // stored formula that cannot be tokenized.
    odd.sheets[1].cells[at("A1")].formula = "Sheet1!A1&\"open";
    const Workbook before = odd;
    EXPECT_EQ(odd.shift_blocker(0, rows_inserted(0, 1)), ShiftBlocker::UnreadableFormula);
    auto refused = odd.shift(0, rows_inserted(0, 1));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("rows or columns cannot be moved here: UnreadableFormula"), std::string::npos);
    EXPECT_EQ(odd.sheets[0].cells, before.sheets[0].cells);
    EXPECT_TRUE(odd.shifts.empty());
    // The broken text names Sheet1 and sits on Data, so shifting Other can leave it as it is.
    EXPECT_EQ(odd.shift_blocker(2, rows_inserted(0, 1)), std::nullopt);  // it cannot concern Other
}

TEST(ShiftBlocker, EveryReasonHasItsTextInEveryCatalogue) {
    for (const char* lang : {"uz", "kaa", "ru", "en"}) {
        std::ifstream in(std::string(OVISTO_SOURCE_DIR) + "/resources/i18n/" + lang + ".toml");
        std::stringstream text;
        text << in.rdbuf();
        const std::string catalogue = text.str();
        const std::size_t section = catalogue.find("\n[sheet_editor]\n");
        // A catalogue that cannot be opened gives an empty text and fails here as well, with the
        // language in the message.
        ASSERT_NE(section, std::string::npos) << lang;
        // Relies on the enumerators being numbered from zero without gaps and on UnreadableFormula
        // being the last. A reason added after it would not be checked until this bound is moved.
        for (int b = 0; b <= static_cast<int>(ShiftBlocker::UnreadableFormula); ++b) {
            const std::string_view key = structure::blocker_key(static_cast<ShiftBlocker>(b));
            // Only the part of the key after its first dot is looked for, since the section header
            // stands for the rest. The leading newline ties the match to the start of a line, so
            // the tail of a longer key does not count.
            const std::string entry = "\n" + std::string(key.substr(key.find('.') + 1)) + " = \"";
            EXPECT_NE(catalogue.find(entry, section), std::string::npos) << lang << " " << key;
        }
    }
}

// --- worksheet XML

std::string rewritten(std::string_view xml, bool target, const Shift& shift, std::string_view sheet = "Sheet1") {
    // The flag tells sheet_part whether the XML is the shifted sheet's own part. Folding a refusal
    // into a "blocked: " string lets the tests compare both outcomes with a plain string equality.
    auto out = structure::sheet_part(xml, target, structure::Target{sheet, shift});
    if (auto* b = std::get_if<ShiftBlocker>(&out)) return std::string("blocked: ") + std::string(structure::blocker_name(*b));
    return std::get<std::string>(out);
}

// Only the opening tag; each test appends its body and the closing tag.
constexpr std::string_view kNs = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";

TEST(SheetPart, RowsGoWithTheirCellsAndLaterOnesMoveUp) {
    const std::string xml = std::string(kNs) +
                            R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="2" ht="20" customHeight="1"><c r="A2"><v>2</v></c></row>)"
                            R"(<row r="3"><c r="A3"><f>SUM(A1:A2)</f><v>3</v></c><c><v>4</v></c></row><row><c r="A4"/></row></sheetData></worksheet>)";
    // Elements without an r attribute take their place from what precedes them: the bare cell
    // after A3 is B3 and the bare row after row 3 is row 4. Both are written out with explicit
    // addresses, B2 and r="3". The stored value 3 is carried over as it is, though the formula has
    // changed.
    EXPECT_EQ(rewritten(xml, true, rows_deleted(1, 1)),
              std::string(kNs) +
                  R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row>)"
                  R"(<row r="2"><c r="A2"><f>SUM(A1:A1)</f><v>3</v></c><c r="B2"><v>4</v></c></row><row r="3"><c r="A3"/></row></sheetData></worksheet>)");
    // Another sheet's part keeps its own addresses.
    EXPECT_EQ(rewritten(xml, false, rows_deleted(1, 1)), xml);
}

TEST(SheetPart, ContainersKeepTheirCountsOrGo) {
    const std::string merges = std::string(kNs) +
                               R"(<mergeCells count="3"><mergeCell ref="A1:B1"/><mergeCell ref="A3:B3"/><mergeCell ref="A5:A5"/></mergeCells></worksheet>)";
    EXPECT_EQ(rewritten(merges, true, rows_deleted(2, 1)),
              std::string(kNs) + R"(<mergeCells count="2"><mergeCell ref="A1:B1"/><mergeCell ref="A4:A4"/></mergeCells></worksheet>)");
    // Deleting rows 1 to 5 removes all three merges, and the container goes with them instead of
    // staying with a count of zero.
    EXPECT_EQ(rewritten(merges, true, rows_deleted(0, 5)), std::string(kNs) + "</worksheet>");

    const std::string cols = std::string(kNs) + R"(<cols><col min="3" max="4" width="9" customWidth="1"/></cols></worksheet>)";
    // min and max are one-based in the XML: 3 to 4 means indices 2 to 3, wholly inside the deleted
    // 1 to 4.
    EXPECT_EQ(rewritten(cols, true, columns_deleted(1, 4)), std::string(kNs) + "</worksheet>");
    const std::string three = std::string(kNs) +
                              R"(<cols><col min="1" max="1" width="5"/><col min="2" max="5" width="9"/><col min="8" max="9" width="7"/></cols></worksheet>)";
    // Indices 3 to 5 are deleted. The second element, 2 to 5, is indices 1 to 4 and keeps 1 to 2,
    // written as 2 to 3; the third moves down by three, from 8 to 9 to 5 to 6.
    EXPECT_EQ(rewritten(three, true, columns_deleted(3, 3)),
              std::string(kNs) +
                  R"(<cols><col min="1" max="1" width="5"/><col min="2" max="3" width="9"/><col min="5" max="6" width="7"/></cols></worksheet>)");
    // Rows lose their spans when columns are inserted; their r stays.
    EXPECT_EQ(rewritten(std::string(kNs) + R"(<sheetData><row r="2" spans="1:3"><c r="C2"/></row></sheetData></worksheet>)", true,
                        columns_inserted(0, 1)),
              std::string(kNs) + R"(<sheetData><row r="2"><c r="D2"/></row></sheetData></worksheet>)");
}

TEST(SheetPart, ViewsBreaksLinksValidationsAndFormats) {
    const std::string xml =
        std::string(kNs) +
        R"(<sheetViews><sheetView><pane ySplit="3" topLeftCell="A4"/><selection activeCell="B3" sqref="B3 D6:D8"/></sheetView></sheetViews>)"
        R"(<conditionalFormatting sqref="C3:C9"><cfRule type="expression"><formula>$C3&gt;Sheet1!$A$9</formula></cfRule></conditionalFormatting>)"
        R"(<dataValidations count="2"><dataValidation sqref="B3"><formula1>$A$1:$A$2</formula1></dataValidation><dataValidation sqref="E9"/></dataValidations>)"
        R"(<hyperlinks><hyperlink ref="E5" location="Sheet1!A9" display="x"/></hyperlinks>)"
        R"(<rowBreaks count="2"><brk id="3" max="16383"/><brk id="10"/></rowBreaks></worksheet>)";
    // Rows 3 and 4 go. A view needs some cell, so topLeftCell and activeCell fall back to A1 when
    // their own is deleted, whereas B3 simply drops out of the sqref list; ySplit is untouched. A
    // validation left without an area disappears along with its formulas. Breaks are not dropped:
    // id 3 lies in the band and becomes 2, and id 10 becomes 8.
    EXPECT_EQ(rewritten(xml, true, rows_deleted(2, 2)),
              std::string(kNs) +
                  R"(<sheetViews><sheetView><pane ySplit="3" topLeftCell="A1"/><selection activeCell="A1" sqref="D4:D6"/></sheetView></sheetViews>)"
                  R"(<conditionalFormatting sqref="C3:C7"><cfRule type="expression"><formula>#REF!&gt;Sheet1!$A$7</formula></cfRule></conditionalFormatting>)"
                  R"(<dataValidations count="1"><dataValidation sqref="E7"/></dataValidations>)"
                  R"(<hyperlinks><hyperlink ref="E3" location="Sheet1!A7" display="x"/></hyperlinks>)"
                  R"(<rowBreaks count="2"><brk id="2" max="16383"/><brk id="8"/></rowBreaks></worksheet>)");
    // A break pushed past the last row stops there.
    EXPECT_EQ(rewritten(std::string(kNs) + R"(<rowBreaks><brk id="1048570"/></rowBreaks></worksheet>)", true, rows_inserted(0, 10)),
              std::string(kNs) + R"(<rowBreaks><brk id="1048575"/></rowBreaks></worksheet>)");
}

TEST(SheetPart, BlockersInTheShiftedSheetsOwnPartOnly) {
    struct Case {
        std::string body;
        std::string blocker;
    };
    const Case cases[] = {
        {R"(<tableParts count="1"><tablePart r:id="rId1" xmlns:r="urn:r"/></tableParts>)", "Table"},
        {R"(<drawing xmlns:r="urn:r" r:id="rId1"/>)", "Drawing"},
        {R"(<legacyDrawing xmlns:r="urn:r" r:id="rId2"/>)", "Comments"},
        {R"(<sheetData><row r="1"><c r="B1"><f t="dataTable" ref="B1:B2" dt2D="0" r1="A1"/></c></row></sheetData>)", "DataTable"},
        {R"(<extLst><ext uri="x"><x14:conditionalFormattings xmlns:x14="urn:x14"/></ext></extLst>)", "Extension"},
        {R"(<scenarios/>)", "Extension"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string xml = std::string(kNs) + c.body + "</worksheet>";
        // The elements themselves cause the refusal, whichever rows are shifted; the empty
        // scenarios element is enough.
        EXPECT_EQ(rewritten(xml, true, rows_inserted(0, 1)), "blocked: " + c.blocker);
        // As another sheet's part, the same XML must come back unchanged byte for byte.
        EXPECT_EQ(rewritten(xml, false, rows_inserted(0, 1)), xml);
    }
    // XML that ends before its elements are closed is refused under the same reason as a formula
    // that cannot be read.
    EXPECT_EQ(rewritten("<worksheet><sheetData>", true, rows_inserted(0, 1)), "blocked: UnreadableFormula");
}

TEST(SheetPart, OtherPartsMoveOnlyQualifiedReferences) {
    const std::string other = std::string(kNs) +
                              R"(<sheetData><row r="1"><c r="A1"><f>Sheet1!B5+B5</f></c></row></sheetData>)"
                              R"(<hyperlinks><hyperlink ref="A1" location="'Sheet1'!C5"/></hyperlinks></worksheet>)";
    // Sheet1!B5 is below the insertion at index 2 and moves three rows to B8, while the bare B5
    // and the link's own ref belong to this sheet and stay. The apostrophes of a rewritten
    // attribute come back as &apos;, which an XML reader takes as the same value.
    EXPECT_EQ(rewritten(other, false, rows_inserted(2, 3)),
              std::string(kNs) + R"(<sheetData><row r="1"><c r="A1"><f>Sheet1!B8+B5</f></c></row></sheetData>)"
                                 R"(<hyperlinks><hyperlink ref="A1" location="&apos;Sheet1&apos;!C8"/></hyperlinks></worksheet>)");
    const std::string book_part =
        R"(<workbook><definedNames><definedName name="a">Sheet1!$A$1:$A$9</definedName><definedName name="b">$A$5</definedName>)"
        R"(<definedName name="c">Data!$A$5</definedName></definedNames></workbook>)";
    // Workbook XML goes through the same function with the flag false, so the unqualified $A$5
    // stays. $A$1:$A$9 loses its first two rows and ends at 7.
    EXPECT_EQ(rewritten(book_part, false, rows_deleted(0, 2)),
              R"(<workbook><definedNames><definedName name="a">Sheet1!$A$1:$A$7</definedName><definedName name="b">$A$5</definedName>)"
              R"(<definedName name="c">Data!$A$5</definedName></definedNames></workbook>)");
}

TEST(SheetPart, ChartsAndPivotCachesThatDependOnTheSheet) {
    // The shift starts at row index 500, far below the ranges used here. A mention depends on the
    // sheet name alone, not on whether the reference would move.
    const structure::Target target{"Данные", rows_inserted(500, 1)};
    EXPECT_TRUE(structure::chart_mentions(R"(<c:chartSpace xmlns:c="urn:c"><c:ser><c:val><c:numRef><c:f>'данные'!$A$1:$A$3</c:f></c:numRef></c:val></c:ser></c:chartSpace>)",
                                          target));
    EXPECT_FALSE(structure::chart_mentions(R"(<c:chartSpace xmlns:c="urn:c"><c:f>Other!$A$1:$A$3</c:f></c:chartSpace>)", target));
    // Case is ignored for Cyrillic letters too, so folding ASCII only would break this check and
    // the chart one above.
    EXPECT_TRUE(structure::pivot_mentions(R"(<pivotCacheDefinition><cacheSource><worksheetSource ref="A1:B5" sheet="ДАННЫЕ"/></cacheSource></pivotCacheDefinition>)",
                                          "Данные"));
    // A source given by name carries no sheet attribute, so it does not count as a mention.
    EXPECT_FALSE(structure::pivot_mentions(R"(<pivotCacheDefinition><worksheetSource name="src"/></pivotCacheDefinition>)", "Данные"));
}

}  // namespace
}  // namespace ovisto::workbook
