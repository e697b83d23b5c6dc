// Formats, sizes, new sheets, sheet names and renaming on workbooks built in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/workbook/names.hpp"
#include "core/workbook/package.hpp"
#include "core/workbook/workbook.hpp"

namespace ovisto::workbook {
namespace {

// Smaller fixture with a single cell format, parsed afresh by book() for every workbook, so no
// styles leak from one test into another. The tests then change the workbook through its own
// methods and read back resolved formats, sizes, names and formulas. No file is involved, and one
// case alone attaches a package.
const std::string kStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\"/></cellStyles></styleSheet>";

// Builds a workbook as if it had been read: sheet i gets part sheet(i+1).xml and relationship
// rId(i+1), and last_sheet_id equals the number of sheets. The add_sheet tests count on from these
// numbers, so two names here make 3 the next sheet id.
Workbook book(std::vector<std::string> names = {"Sheet1", "Data"}) {
    Workbook wb;
    wb.workbook_part = "xl/workbook.xml";
    auto styles = style::Styles::parse(kStyles, {});
    // EXPECT instead of ASSERT, because the ASSERT macros return without a value and so don't
    // compile in a function that returns a Workbook.
    EXPECT_TRUE(styles);
    wb.styles = std::move(*styles);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string part = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
        wb.sheets.push_back(Sheet::empty(names[i], OriginRead{i, part, "rId" + std::to_string(i + 1), names[i]}));
        wb.relationship_ids.push_back("rId" + std::to_string(i + 1));
    }
    wb.last_sheet_id = static_cast<std::uint32_t>(names.size());
    return wb;
}

// The address must be valid A1 notation, as the parse result is dereferenced without a check.
CellRef at(std::string_view a1) { return *CellRef::parse(a1); }

// Sets the type alone and leaves every other field at its default. For Align that means no
// alignment, which is how a caller asks for it to be removed.
FormatChange change(FormatChange::Type t) {
    FormatChange c;
    c.type = t;
    return c;
}

TEST(Formatting, OneDerivationPerStyleAndStableWhenRepeated) {
    Workbook wb = book();
    // Gives A1 content, so the range below mixes one existing cell with eight that don't exist
    // yet.
    ASSERT_TRUE(wb.set_input(0, 0, 0, "1"));
    FormatChange bold = change(FormatChange::Type::Bold);
    bold.on = true;
    const std::size_t before = wb.styles.formats.size();
    ASSERT_TRUE(wb.apply_format(0, CellRange(at("A1"), at("C3")), bold));
    // Nine cells are formatted but only one format is added, since all of them start from the same
    // style.
    EXPECT_EQ(wb.styles.formats.size(), before + 1);
    const auto style = wb.sheets[0].cell(0, 0)->style;
    ASSERT_TRUE(style);
    for (CellRef c : CellRange(at("A1"), at("C3")).cells()) {
        // Formatting an empty position creates a cell there, as the style needs somewhere to be
        // stored.
        ASSERT_NE(wb.sheets[0].cell(c.row, c.column), nullptr);
        EXPECT_EQ(wb.sheets[0].cell(c.row, c.column)->style, style);
        EXPECT_TRUE(wb.format_at(0, c.row, c.column).bold);
    }
    // Emptied so that the repeated call has to show by itself that it restyles nothing.
    wb.sheets[0].restyled.clear();
    ASSERT_TRUE(wb.apply_format(0, CellRange(at("A1"), at("C3")), bold));
    EXPECT_EQ(wb.styles.formats.size(), before + 1);
    EXPECT_TRUE(wb.sheets[0].restyled.empty());

    // The format bar takes a centre back with an empty alignment.
    FormatChange centre = change(FormatChange::Type::Align);
    centre.align = style::Align::Center;
    ASSERT_TRUE(wb.apply_format(0, CellRange(at("A1"), at("A1")), centre));
    EXPECT_EQ(wb.format_at(0, 0, 0).horizontal, style::Align::Center);
    ASSERT_TRUE(wb.apply_format(0, CellRange(at("A1"), at("A1")), change(FormatChange::Type::Align)));
    EXPECT_FALSE(wb.format_at(0, 0, 0).horizontal);
    // Removing the alignment leaves the other properties of the cell's style alone.
    EXPECT_TRUE(wb.format_at(0, 0, 0).bold);
    EXPECT_EQ(wb.apply_format(4, CellRange(at("A1"), at("A1")), bold).error().text, "sheet 4 does not exist");
}

TEST(Formatting, Borders) {
    Workbook wb = book();
    FormatChange all = change(FormatChange::Type::Borders);
    all.borders = FormatChange::BorderChoice::All;
    FormatChange outline = all;
    outline.borders = FormatChange::BorderChoice::Outline;
    FormatChange none = all;
    none.borders = FormatChange::BorderChoice::None;
    // Reads the sides through the resolved format, in the order left, right, top, bottom.
    auto sides = [&](const char* a) {
        const CellRef c = at(a);
        return wb.format_at(0, c.row, c.column).borders;
    };
    // The middle cell keeps the sides it had; corners get two, edges one.
    ASSERT_TRUE(wb.apply_format(0, CellRange(at("B2"), at("B2")), all));
    ASSERT_TRUE(wb.apply_format(0, CellRange(at("A1"), at("C3")), outline));
    EXPECT_EQ(sides("B2"), (style::Borders{true, true, true, true}));
    EXPECT_EQ(sides("A1"), (style::Borders{true, false, true, false}));
    EXPECT_EQ(sides("C3"), (style::Borders{false, true, false, true}));
    EXPECT_EQ(sides("B1"), (style::Borders{false, false, true, false}));
    // A single cell lies on every edge of its own range, so an outline gives it all four sides.
    ASSERT_TRUE(wb.apply_format(0, CellRange(at("E5"), at("E5")), outline));
    EXPECT_EQ(sides("E5"), (style::Borders{true, true, true, true}));
    // None clears the inner cell as well, including the sides B2 got on its own before the outline
    // was drawn.
    ASSERT_TRUE(wb.apply_format(0, CellRange(at("A1"), at("C3")), none));
    for (const char* a : {"A1", "B2", "C3"}) EXPECT_EQ(sides(a), style::Borders{}) << a;
}

TEST(Sizes, ClampRefuseAndWin) {
    Workbook wb = book();
    // An empty stored value means the call is refused and no height is kept.
    struct Case {
        float value;
        std::optional<float> stored;
    };
    // Finite values are brought into the range 0 to 409, so 500 becomes 409 and -3 becomes 0. NaN
    // and infinity are refused, not clamped.
    const Case heights[] = {{500, 409.f}, {-3, 0.f}, {20.5f, 20.5f}, {std::nanf(""), std::nullopt},
                            {std::numeric_limits<float>::infinity(), std::nullopt}};
    for (const Case& c : heights) {
        // Without this the 20.5 from the third case would still be on the row when the NaN case
        // expects no height.
        wb.sheets[0].edited_heights.clear();
        auto ok = wb.set_row_height(0, 3, 3, c.value);
        EXPECT_EQ(bool(ok), bool(c.stored));
        if (!ok) {
            EXPECT_EQ(ok.error().text, "invalid row height");
        }
        EXPECT_EQ(wb.sheets[0].row_height(3), c.stored);
    }
    // Rows count from zero, so kSheetRows is already one past the last. The next call fails
    // because its first column lies after its last.
    EXPECT_EQ(wb.set_row_height(0, 0, kSheetRows, 10).error().text, "invalid row height");
    EXPECT_EQ(wb.set_column_width(0, 5, 4, 10).error().text, "invalid column width");
    EXPECT_EQ(wb.set_column_width(9, 0, 0, 10).error().text, "sheet 9 does not exist");
    // A span as a file would give it, width 3 for columns 0 to 10. The edit covers columns 0 to 2
    // and wins there, while column 3 still falls back to the span.
    wb.sheets[0].column_spans = {{0, 10, 3.f}};
    ASSERT_TRUE(wb.set_column_width(0, 0, 2, 20));
    for (std::uint32_t c = 0; c < 3; ++c) EXPECT_EQ(wb.sheets[0].column_width(c), 20.f);
    EXPECT_EQ(wb.sheets[0].column_width(3), 3.f);
    ASSERT_TRUE(wb.set_column_width(0, kSheetColumns - 1, kSheetColumns - 1, 300));
    EXPECT_EQ(wb.sheets[0].column_width(kSheetColumns - 1), 255.f);
}

TEST(NewSheets, FreeNamePartAndIds) {
    {
        // With two sheets the search starts at Sheet3. That is taken by "sheet3", since case is
        // ignored, so the result is Sheet4. The part is numbered separately: sheet1.xml and
        // sheet2.xml are in use, which makes it sheet3.xml.
        Workbook wb = book({"Sheet1", "sheet3"});
        auto i = wb.add_sheet();
        ASSERT_TRUE(i);
        EXPECT_EQ(wb.sheets[*i].name, "Sheet4");
        const auto& o = std::get<OriginAdded>(wb.sheets[*i].origin);
        EXPECT_EQ(o.part, "xl/worksheets/sheet3.xml");
        EXPECT_EQ(o.sheet_id, 3u);
        EXPECT_TRUE(wb.modified);
    }
    {
        Workbook wb = book({"Data", "Notes"});
        // The next id is one above the highest number, so 7 leads to rId8 and the gap from 2 to 6
        // is not filled. "rIdX" has no number and doesn't count.
        wb.relationship_ids = {"rId1", "rId7", "rIdX"};
        // With the workbook part at the package root, new sheets go to "worksheets/" without the
        // "xl/" directory.
        wb.workbook_part = "workbook.xml";
        auto pkg = package::build({{"worksheets/sheet1.xml", "<worksheet/>"}, {"worksheets/sheet2.xml", "<worksheet/>"}});
        ASSERT_TRUE(pkg);
        wb.package = std::move(*package::Package::create(std::move(*pkg)));
        auto i = wb.add_sheet();
        ASSERT_TRUE(i);
        // Sheet1 would be free here, but the search starts at the number of sheets plus one.
        EXPECT_EQ(wb.sheets[*i].name, "Sheet3");
        const auto& o = std::get<OriginAdded>(wb.sheets[*i].origin);
        EXPECT_EQ(o.part, "worksheets/sheet3.xml");
        EXPECT_EQ(o.relationship, "rId8");
        EXPECT_EQ(wb.relationship_ids.back(), "rId8");
    }
    {
        Workbook wb = book({});
        // No id has the rId form, so numbering starts at rId1.
        wb.relationship_ids = {"styles"};
        ASSERT_TRUE(wb.add_sheet());
        EXPECT_EQ(std::get<OriginAdded>(wb.sheets[0].origin).relationship, "rId1");
        EXPECT_EQ(wb.sheets[0].name, "Sheet1");
    }
}

TEST(SheetNames, Validate) {
    const std::vector<std::string> existing = {"Data", "Итоги"};
    // Each letter takes two bytes in UTF-8, so this name has 62 bytes but 31 characters. It is
    // accepted because the limit counts characters.
    std::string cyrillic31;
    for (int i = 0; i < 31; ++i) cyrillic31 += "ж";
    struct Case {
        std::string name;
        std::string message;  // empty: accepted
    };
    // Each name gives one message, so the order of the checks shows: 31 letters plus "/" break two
    // rules and the length is reported. Spaces are not trimmed for the reserved word, so "
    // history" passes. Tabs, quotes and invisible characters appear escaped in the message.
    const Case cases[] = {
        {"  ", "sheet name \"  \" is empty"},
        {std::string(31, 'x') + "/", "sheet name \"" + std::string(31, 'x') + "/\" is longer than 31 characters"},
        {cyrillic31, ""},
        {" history", ""},
        {"HISTORY", "sheet name \"HISTORY\" is reserved"},
        {"итоги", "sheet name \"итоги\" is already used"},
        {"a:b", "sheet name \"a:b\" contains a character that is not allowed"},
        {"a\tb", "sheet name \"a\\tb\" contains a character that is not allowed"},
        {"x'", "sheet name \"x'\" starts or ends with an apostrophe"},
        {"it's", ""},
        {"a\xE2\x80\x8B\"b'", "sheet name \"a\\u{200b}\\\"b'\" starts or ends with an apostrophe"},
    };
    for (const Case& c : cases) {
        auto ok = names::validate(c.name, existing);
        EXPECT_EQ(ok ? std::string() : ok.error().text, c.message) << c.name;
    }
}

TEST(SheetNames, RenameSheetRewritesReferences) {
    Workbook wb = book({"Sheet1", "Sheet3", "REF"});
    struct Case {
        std::string formula;
        std::string renamed;
    };
    // Sheet names match whole and without regard to case, so Sheet10 is left alone. Text in string
    // literals and references into another workbook, marked by [1], stay too. Quotes go when the
    // new name doesn't need them, and either end of a sheet span can be renamed.
    const Case cases[] = {
        {"Sheet1!A1+SHEET1!A1+'Sheet1'!A1", "Data!A1+Data!A1+Data!A1"},
        {"Sheet10!A1&\"Sheet1!A1\"", "Sheet10!A1&\"Sheet1!A1\""},
        {"[1]Sheet1!A1", "[1]Sheet1!A1"},
        {"SUM(Sheet1:Sheet3!A1)", "SUM(Data:Sheet3!A1)"},
        {"SUM(Sheet1!A1:Sheet1!B2)", "SUM(Data!A1:Data!B2)"},
        {"IF(#REF!,1,#DIV/0!)", "IF(#REF!,1,#DIV/0!)"},
    };
    std::uint32_t row = 0;
    for (const Case& c : cases) {
        // The formula is placed both in the cell and in stored_formulas, because a rename must
        // rewrite the two alike.
        wb.sheets[1].cells[CellRef{row, 0}] = Cell{c.formula, std::nullopt, std::nullopt, CellValue::of_number(0)};
        wb.sheets[1].stored_formulas[CellRef{row, 0}] = c.formula;
        ++row;
    }
    ASSERT_TRUE(wb.rename_sheet(0, "Data"));
    row = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(wb.sheets[1].cell(row, 0)->formula, c.renamed) << c.formula;
        EXPECT_EQ(wb.sheets[1].stored_formulas.at(CellRef{row, 0}), c.renamed) << c.formula;
        ++row;
    }
    // Error literals are never sheet prefixes, even with a sheet named after their word.
    wb.sheets[1].cells[CellRef{9, 0}] = Cell{"REF!A1+#REF!", std::nullopt, std::nullopt, {}};
    ASSERT_TRUE(wb.rename_sheet(2, "Data2"));
    EXPECT_EQ(wb.sheets[1].cell(9, 0)->formula, "Data2!A1+#REF!");
    // Renaming to Data2 must not touch prefixes left by the first rename, although "Data" begins
    // the same way.
    EXPECT_EQ(wb.sheets[1].cell(0, 0)->formula, "Data!A1+Data!A1+Data!A1");

    // Quoting of names that could read as something else.
    const std::pair<const char*, const char*> quoting[] = {
        {"My Sheet", "'My Sheet'!A1"}, {"1st", "'1st'!A1"}, {"AB12", "'AB12'!A1"},
        {"R2D2", "'R2D2'!A1"},         {"true", "'true'!A1"}, {"Ok_1", "Ok_1!A1"},
    };
    // Each name gets a new workbook, so every rename starts from an unquoted Sheet1!A1.
    for (auto [name, expect] : quoting) {
        Workbook q = book({"Sheet1", "Other"});
        q.sheets[1].cells[at("A1")] = Cell{"Sheet1!A1", std::nullopt, std::nullopt, {}};
        ASSERT_TRUE(q.rename_sheet(0, name));
        EXPECT_EQ(q.sheets[1].cell(0, 0)->formula, expect) << name;
    }
    Workbook span = book({"Sheet1", "Sheet3"});
    span.sheets[0].cells[at("A1")] = Cell{"SUM(Sheet1:Sheet3!A1)", std::nullopt, std::nullopt, {}};
    ASSERT_TRUE(span.rename_sheet(1, "My Sheet"));
    // In a span the quotes enclose both names together, even though only the second one needs
    // them.
    EXPECT_EQ(span.sheets[0].cell(0, 0)->formula, "SUM('Sheet1:My Sheet'!A1)");
}

TEST(SheetNames, RenameSheetRefusals) {
    Workbook wb = book({"Sheet1", "Data"});
    // Names held by sheets outside the sheets list still block a rename.
    wb.other_sheet_names = {"Chart1"};
    EXPECT_EQ(wb.rename_sheet(2, "X").error().text, "sheet 2 does not exist");
    EXPECT_EQ(wb.rename_sheet(0, "DATA").error().text, "sheet name \"DATA\" is already used");
    EXPECT_EQ(wb.rename_sheet(0, "chart1").error().text, "sheet name \"chart1\" is already used");
    // Renaming to the identical name succeeds but changes nothing, so the workbook is not marked
    // as modified. A change of case alone is a real rename, and the sheet's own old name doesn't
    // count as already used.
    ASSERT_TRUE(wb.rename_sheet(0, "Sheet1"));
    EXPECT_FALSE(wb.modified);
    ASSERT_TRUE(wb.rename_sheet(0, "SHEET1"));
    EXPECT_TRUE(wb.modified);
    EXPECT_EQ(wb.sheets[0].name, "SHEET1");
    // The names come back in lower case, those from the sheets list first and the others after
    // them.
    EXPECT_EQ(wb.all_names(), (std::vector<std::string>{"sheet1", "data", "chart1"}));
}

}  // namespace
}  // namespace ovisto::workbook
