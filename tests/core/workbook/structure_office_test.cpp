// Inserting and deleting rows and columns, saved and read back: a workbook made by openpyxl,
// and the same after LibreOffice saved it, with merges, a validation, a conditional format,
// internal hyperlinks, a defined name, a frozen pane, sizes and formulas on three sheets (one
// with a Cyrillic name). After deleting rows and inserting columns on the first sheet,
// openpyxl must read the moved cells, formulas, areas and sizes, LibreOffice recalculating on
// load must compute the values we cached, and every rewritten part must be well-formed.
// LibreOffice, making the same shifts through its scripting bridge, must give the same cells,
// formulas, values, merges and names; where its own rules differ, the test names the difference.
// The package's blockers are checked on copies of the fixtures with the blocking parts added.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/workbook/csv.hpp"
#include "core/workbook/workbook.hpp"
#include "tests/core/document/office_fixtures.hpp"

using namespace ovisto::workbook;
namespace fs = std::filesystem;

namespace {

// Main is laid out so that deleting rows 2 and 3 touches each kind of reference: A2 and $A$2:$A$3
// vanish whole, A1:A6 shrinks, A5 moves up, and the reference to the Cyrillic sheet must stay put.
// The merge D2:E3 lies inside the deleted rows, while D5:E5 survives. The expected results in the
// tests are worked out from these cells, so a change here must be carried through to them.
constexpr const char* kMake = R"PY(
import sys, openpyxl
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import PatternFill
from openpyxl.worksheet.hyperlink import Hyperlink
wb = openpyxl.Workbook()
m = wb.active
m.title = 'Main'
d = wb.create_sheet('Данные')
o = wb.create_sheet('Other')
for i in range(1, 7):
    m.cell(row=i, column=1, value=i)
m['B1'] = 7
m['C1'] = '=B1*3'
m['B8'] = '=SUM(A1:A6)'
m['B9'] = '=A5*2'
m['B10'] = "='Данные'!A3+1"
m['B11'] = '=A2'
m['B12'] = '=SUM($A$2:$A$3)'
m['D2'] = 'gone'
m.merge_cells('D2:E3')
m['D5'] = 'kept'
m.merge_cells('D5:E5')
dv = DataValidation(type='list', formula1='$A$4:$A$6')
m.add_data_validation(dv)
dv.add('C4:C6')
m.conditional_formatting.add('A1:A6', CellIsRule(operator='greaterThan', formula=['$A$4'], fill=PatternFill('solid', fgColor='FFFF00')))
m['D8'] = 'link'
m['D8'].hyperlink = Hyperlink(ref='D8', location="'Данные'!A1")
m.row_dimensions[5].height = 30
m.column_dimensions['B'].width = 15
m.freeze_panes = 'A8'
for i, v in enumerate([10, 20, 30, 40], start=1):
    d.cell(row=i, column=1, value=v)
d['B1'] = '=Main!A4'
d['B2'] = '=SUM(Main!A2:A5)'
d['B3'] = '=Main!$A$3*100'
d['C1'] = 'back'
d['C1'].hyperlink = Hyperlink(ref='C1', location='Main!A5')
o['A1'] = '=Main!A6'
o['A2'] = "='Данные'!A4"
o['A3'] = '=Main!B1'
wb.defined_names.append(DefinedName('total', attr_text='Main!$A$1:$A$6'))
wb.save(sys.argv[1])
)PY";

// The workbook is loaded twice because openpyxl gives either formulas or cached values; it
// computes nothing itself. The numbers under 'values' are therefore those stored in the file.
// Empty cells are left out, which lets the tests use contains() to prove that a cell has gone.
// Heights and widths are listed when they are marked as custom.
constexpr const char* kDump = R"PY(
import sys, json, openpyxl
out = {}
for data_only in (False, True):
    wb = openpyxl.load_workbook(sys.argv[1], data_only=data_only)
    book = {'cells': {}, 'merged': {}, 'validations': [], 'links': [], 'names': {}, 'heights': {}, 'widths': {}, 'cf': [],
            'panes': {}}
    for ws in wb.worksheets:
        book['merged'][ws.title] = sorted(str(r) for r in ws.merged_cells.ranges)
        book['panes'][ws.title] = ws.freeze_panes
        for row in ws.iter_rows():
            for c in row:
                if c.hyperlink is not None:
                    book['links'].append(ws.title + ':' + c.coordinate + ':' + (c.hyperlink.location or ''))
                if c.value is not None:
                    book['cells'][ws.title + '!' + c.coordinate] = c.value if isinstance(c.value, (str, int, float)) else str(c.value)
        for dv in ws.data_validations.dataValidation:
            book['validations'].append(ws.title + ':' + str(dv.sqref) + ':' + (dv.formula1 or ''))
        for rng in ws.conditional_formatting:
            book['cf'].append(ws.title + ':' + str(rng.sqref) + ':' + ','.join(f for r in rng.rules for f in r.formula))
        for k, dim in ws.row_dimensions.items():
            if dim.customHeight and dim.height:
                book['heights'][ws.title + '!' + str(k)] = dim.height
        for k, dim in ws.column_dimensions.items():
            if dim.customWidth and dim.width:
                book['widths'][ws.title + '!' + k] = round(dim.width, 2)
    for n in wb.defined_names.definedName:
        book['names'][n.name] = n.attr_text
    out['values' if data_only else 'formulas'] = book
json.dump(out, open(sys.argv[2], 'w'))
)PY";

// This goes into the user profile of the converting LibreOffice and makes it recalculate xlsx
// files on load. Without it the CSV could simply repeat the cached values we wrote, and comparing
// them would prove nothing.
constexpr const char* kRecalcProfile = R"XCU(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
)XCU";

// Yields the directory with the two files that the test parameters name. The second is made from
// the first, so both start from the same cells; a failed script or conversion makes the callback
// return false.
fs::path fixtures() {
    return ovisto::test::shared_fixtures("xlsx-shift", kMake, [](const fs::path& dir) {
        ovisto::test::write_bytes(dir / "make.py", kMake);
        if (ovisto::test::run_tool({"/usr/bin/python3", (dir / "make.py").string(), (dir / "openpyxl.xlsx").string()}, 120,
                                   (dir / "make.log").string()) != 0)
            return false;
        // The conversion writes to its own subdirectory, and its result is then copied to the
        // fixed name libreoffice.xlsx, which the parameter expects.
        auto out = ovisto::test::soffice_convert(dir / "openpyxl.xlsx", "xlsx:Calc MS Excel 2007 XML", "xlsx", dir / "lo",
                                                 dir / "profile");
        if (out.empty()) return false;
        fs::copy_file(out, dir / "libreoffice.xlsx", fs::copy_options::overwrite_existing);
        return true;
    });
}

// The script, its log and its result have fixed names inside dir, so two dumps that are both
// needed should get separate directories. A failed run is recorded as a test failure and returns a
// null value; callers test is_null() before reading from it.
nlohmann::json dump(const fs::path& file, const fs::path& dir) {
    ovisto::test::write_bytes(dir / "dump.py", kDump);
    const int rc = ovisto::test::run_tool({"/usr/bin/python3", (dir / "dump.py").string(), file.string(),
                                           (dir / "dump.json").string()},
                                          120, (dir / "dump.log").string());
    EXPECT_EQ(rc, 0) << ovisto::test::read_bytes(dir / "dump.log");
    if (rc != 0) return {};
    return nlohmann::json::parse(ovisto::test::read_bytes(dir / "dump.json"));
}

// The first sheet as LibreOffice computes it on loading.
std::vector<csv::Row> calc_rows(const fs::path& file, const fs::path& work) {
    // The profile has to be filled in before the conversion starts, since LibreOffice reads its
    // settings from there. The 44 in the filter options is the character code of the comma,
    // matching the separator given to csv::split. An empty result means that the conversion
    // failed.
    const fs::path profile = work / "recalc-profile";
    fs::create_directories(profile / "user");
    ovisto::test::write_bytes(profile / "user" / "registrymodifications.xcu", kRecalcProfile);
    auto out = ovisto::test::soffice_convert(file, "csv:Text - txt - csv (StarCalc):44,34,76,1", "csv", work / "csv", profile);
    if (out.empty()) return {};
    return csv::split(ovisto::test::read_bytes(out), ',');
}

// Unpacks a package into a map from part name to content, so that two packages can be compared
// whatever the order of their parts. A part that cannot be read appears with empty content.
std::map<std::string, std::string> entries(const package::Package& p) {
    std::map<std::string, std::string> out;
    const auto names = p.names();
    EXPECT_TRUE(names);
    if (!names) return out;
    for (const auto& name : *names) {
        auto bytes = p.read(name);
        // The first test is for a failed read, the second for a read that gave no content; both
        // must pass before the text is taken.
        out[name] = bytes && *bytes ? **bytes : std::string();
    }
    return out;
}

std::size_t sheet_index(const Workbook& wb, std::string_view name) {
    for (std::size_t i = 0; i < wb.sheets.size(); ++i) {
        if (wb.sheets[i].name == name) return i;
    }
    // An unknown name marks the test as failed but still returns 0, so the caller goes on with the
    // first sheet.
    ADD_FAILURE() << "no sheet " << name;
    return 0;
}

// A formula as written, the quotes around sheet names dropped (the makers differ there).
std::string unquoted(const nlohmann::json& v) {
    // A value that is not a string becomes an empty string, so comparing it with an expected
    // formula fails without an exception. Every apostrophe is dropped, not just those around sheet
    // names, so both sides of a comparison need the same treatment: ='Данные'!A3+1 becomes
    // =Данные!A3+1.
    std::string out = v.is_string() ? v.get<std::string>() : std::string();
    std::erase(out, '\'');
    return out;
}

// NaN equals nothing and lies within no distance of a number, so a missing or textual value fails
// the expectation that uses it and the test can go on to the next one.
double number_of(const nlohmann::json& v) { return v.is_number() ? v.get<double>() : NAN; }

}  // namespace

// The parameter is a file name inside fixtures(), so each test below runs once on the openpyxl
// file and once on the file LibreOffice saved.
class XlsxShift : public ::testing::TestWithParam<const char*> {};

// Shifts the model, saves it, and then checks the file three ways: its changed parts are
// well-formed XML, openpyxl reads the expected cells and areas, and LibreOffice recomputes the
// cached values.
TEST_P(XlsxShift, DeletedRowsAndInsertedColumnsAreReadBackByThePeers) {
    ovisto::test::ScratchDir dir;
    const fs::path source = fixtures() / GetParam();
    auto loaded = Workbook::open(source);
    ASSERT_TRUE(loaded) << loaded.error().display();
    Workbook wb = std::move(*loaded);
    const std::size_t main = sheet_index(wb, "Main");
    // The fields of a shift are the zero-based position, the count, whether columns are meant and
    // whether they are removed. {1, 2, false, true} thus starts at row index 1, which is row 2.
    ASSERT_EQ(wb.shift_blocker(main, {1, 2, false, true}), std::nullopt);
    ASSERT_TRUE(wb.shift(main, {1, 2, false, true}));  // rows 2 and 3
    // The two shifts act on different axes and add up: D5 first moves up to D3 and then right to
    // F3, B8 goes to D6, and cells in column A change their row alone.
    ASSERT_TRUE(wb.shift(main, {1, 2, true, false}));  // two columns before B
    const auto bytes = wb.to_bytes();
    ASSERT_TRUE(bytes) << bytes.error().display();
    const fs::path target = dir / "shifted.xlsx";
    ovisto::test::write_bytes(target, *bytes);

    auto saved = package::Package::create(*bytes);
    ASSERT_TRUE(saved);
    // Parts identical to those in the workbook's package are skipped. Parts that are new or differ
    // are what saving produced, and each goes through xmllint.
    const auto before = entries(*wb.package);
    for (const auto& [name, text] : entries(*saved)) {
        auto it = before.find(name);
        if (it != before.end() && it->second == text) continue;
        ovisto::test::write_bytes(dir / "part.xml", text);
        EXPECT_EQ(ovisto::test::run_tool({"xmllint", "--noout", (dir / "part.xml").string()}, 30), 0) << name;
    }

    // The dimension covers the moved cells.
    {
        // The cells are ordered by row first, so the first and last entries give the top and
        // bottom rows. The rightmost column can be in any row and needs a pass over all cells. The
        // left edge is fixed at column A, which is filled in this fixture.
        const Sheet& sh = wb.sheets[main];
        std::uint32_t right = 0;
        for (const auto& [at, c] : sh.cells) right = std::max(right, at.column);
        const std::string dimension = "<dimension ref=\"" +
                                      CellRange(CellRef{sh.cells.begin()->first.row, 0}, CellRef{sh.cells.rbegin()->first.row, right}).a1() + "\"";
        auto part = saved->read(origin_part(sh.origin));
        ASSERT_TRUE(part && *part);
        EXPECT_NE((*part)->find(dimension), std::string::npos) << dimension;
    }

    const auto peer = dump(target, dir.path());
    ASSERT_FALSE(peer.is_null());
    const auto& f = peer.at("formulas");
    const auto& cells = f.at("cells");
    const auto& values = peer.at("values").at("cells");
    // Main: A2:A3 went, everything from B moved two columns right.
    EXPECT_EQ(cells.at("Main!A2"), 4);
    // A1:A6 held 1 to 6; without rows 2 and 3 the column reads 1, 4, 5, 6 in A1:A4, so A5 has to
    // be empty.
    EXPECT_EQ(cells.at("Main!A4"), 6);
    EXPECT_FALSE(cells.contains("Main!A5"));
    EXPECT_EQ(cells.at("Main!D1"), 7);
    EXPECT_FALSE(cells.contains("Main!B1"));
    // Both the formula and the cell it refers to moved two columns: C1 became E1 and B1 became D1.
    // The value stays 7 * 3 = 21.
    EXPECT_EQ(cells.at("Main!E1"), "=D1*3");
    EXPECT_EQ(number_of(values.at("Main!E1")), 21);
    // The range lost two of its six rows, and so did its sum: 1 + 4 + 5 + 6 = 16, where the six
    // numbers gave 21. The cached value must have been recomputed, not merely carried along.
    EXPECT_EQ(cells.at("Main!D6"), "=SUM(A1:A4)");
    EXPECT_EQ(number_of(values.at("Main!D6")), 16);
    EXPECT_EQ(cells.at("Main!D7"), "=A3*2");
    EXPECT_EQ(number_of(values.at("Main!D7")), 10);
    // The cell moved from B10 to D8, but its reference points to a sheet that was not shifted and
    // must keep A3: 30 + 1 = 31.
    EXPECT_EQ(unquoted(cells.at("Main!D8")), "=Данные!A3+1");
    EXPECT_EQ(number_of(values.at("Main!D8")), 31);
    // B11 referred to A2, which was deleted. In the next line the whole range $A$2:$A$3 was
    // deleted, so the error takes the place of the range inside SUM.
    EXPECT_EQ(cells.at("Main!D9"), "=#REF!");
    EXPECT_EQ(cells.at("Main!D10"), "=SUM(#REF!)");
    EXPECT_EQ(cells.at("Main!F3"), "kept");
    // The text in D2 went with its row; F2 is checked as well because that is where the column
    // shift alone would have put it.
    EXPECT_FALSE(cells.contains("Main!D2") || cells.contains("Main!F2"));
    // The other sheets' references to Main followed it.
    EXPECT_EQ(cells.at("Данные!B1"), "=Main!A2");
    EXPECT_EQ(number_of(values.at("Данные!B1")), 4);
    // Main!A2:A5 lost its first two rows. What is left, the old rows 4 and 5, now stands in rows 2
    // and 3, so the range still begins at A2 and sums 4 + 5 = 9.
    EXPECT_EQ(cells.at("Данные!B2"), "=SUM(Main!A2:A3)");
    EXPECT_EQ(number_of(values.at("Данные!B2")), 9);
    EXPECT_EQ(cells.at("Данные!B3"), "=#REF!*100");
    EXPECT_EQ(cells.at("Other!A1"), "=Main!A4");
    EXPECT_EQ(number_of(values.at("Other!A1")), 6);
    // This formula lies on a sheet that was not shifted and refers to another such sheet, so it
    // must come back unchanged.
    EXPECT_EQ(unquoted(cells.at("Other!A2")), "=Данные!A4");
    EXPECT_EQ(cells.at("Other!A3"), "=Main!D1");
    EXPECT_EQ(number_of(values.at("Other!A3")), 7);
    // Areas, links, names and sizes.
    EXPECT_EQ(f.at("merged").at("Main"), (nlohmann::json{"F3:G3"}));
    // Two things move in a validation: its area goes from C4:C6 to E2:E4 with the rows and
    // columns, while the list in column A goes from rows 4 to 6 to rows 2 to 4.
    EXPECT_EQ(f.at("validations"), (nlohmann::json{"Main:E2:E4:$A$2:$A$4"}));
    EXPECT_EQ(f.at("cf"), (nlohmann::json{"Main:A1:A4:$A$2"}));
    const std::set<std::string> links(f.at("links").begin(), f.at("links").end());
    // The two links test opposite halves. On Main the cell moves from D8 to F6 and the target
    // stays; on the other sheet the cell stays and its target Main!A5 becomes Main!A3.
    EXPECT_EQ(links, (std::set<std::string>{"Main:F6:'Данные'!A1", "Данные:C1:Main!A3"}));
    EXPECT_EQ(f.at("names").at("total"), "Main!$A$1:$A$4");
    // The height of 30 belongs to the row and follows it from 5 to 3; row 5 must not keep a copy.
    EXPECT_EQ(f.at("heights").at("Main!3"), 30);
    EXPECT_FALSE(f.at("heights").contains("Main!5"));
    // If the width is missing, the default null turns into NaN and the check fails without an
    // exception.
    EXPECT_NEAR(number_of(f.at("widths").value("Main!D", nlohmann::json())), 15, 0.5);
    EXPECT_FALSE(f.at("widths").contains("Main!B"));
    // LibreOffice's conversion leaves the frozen pane out; openpyxl's file keeps it.
    if (std::string_view(GetParam()) == "openpyxl.xlsx") {
        // The pane was frozen above row 8. Both deleted rows lay in the frozen part, so it now
        // ends above row 6.
        EXPECT_EQ(f.at("panes").at("Main"), "A6");
    } else {
        EXPECT_TRUE(f.at("panes").at("Main").is_null());
    }

    // LibreOffice recomputes Main to the values we cached.
    const auto rows = calc_rows(target, dir.path());
    ASSERT_FALSE(rows.empty()) << "LibreOffice could not open the shifted workbook";
    const Sheet& sheet = wb.sheets[main];
    std::size_t compared = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const Cell* cell = sheet.cell(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c));
            const std::string where = CellRef{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)}.to_string();
            // Where the model has no cell, LibreOffice must show an empty field; anything else
            // would be a cell that saving left behind or put in the wrong place.
            if (!cell) {
                EXPECT_EQ(rows[r][c], "") << where;
                continue;
            }
            if (cell->value.kind == CellValue::Kind::Number) {
                auto theirs = parse_number(rows[r][c]);
                ASSERT_TRUE(theirs) << where << " " << rows[r][c];
                EXPECT_NEAR(*theirs, cell->value.number, 1e-9) << where;
                ++compared;
            } else if (cell->value.kind == CellValue::Kind::Error || cell->value.kind == CellValue::Kind::Text) {
                EXPECT_EQ(rows[r][c], cell->value.text) << where;
                ++compared;
            }
        }
    }
    // Guards against a loop that passes because it compared almost nothing. After the shifts Main
    // holds 13 filled cells: A1:A4, D1, E1, D6:D10, F3 and F6.
    EXPECT_GE(compared, 12u);
}

TEST_P(XlsxShift, RefusedWhereThePackageHoldsWhatCannotMove) {
    auto loaded = Workbook::open(fixtures() / GetParam());
    ASSERT_TRUE(loaded) << loaded.error().display();
    Workbook wb = std::move(*loaded);
    const std::size_t main = sheet_index(wb, "Main");
    // A count of zero is refused too, and it is reported as Overflow.
    EXPECT_EQ(wb.shift_blocker(main, {0, 0, false, false}), structure::ShiftBlocker::Overflow);
    // A sheet has 16384 columns, so index 16383 is the last one, and two columns inserted there
    // would reach 16385. Here shift() is called without asking shift_blocker() first and must
    // refuse by itself.
    auto refused = wb.shift(main, {16383, 2, true, false});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("rows or columns cannot be moved here: Overflow"), std::string::npos);
    // A refused shift must leave no record in the workbook, or the save below would try to apply
    // it.
    EXPECT_TRUE(wb.shifts.empty());
    // The unedited workbook still saves byte for byte.
    auto bytes = wb.to_bytes();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(entries(*package::Package::create(*bytes)), entries(*wb.package));
}

// GoogleTest allows letters, digits and underscores in a parameter's name, so the extension is cut
// off: openpyxl.xlsx becomes openpyxl.
INSTANTIATE_TEST_SUITE_P(Makers, XlsxShift, ::testing::Values("openpyxl.xlsx", "libreoffice.xlsx"),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).find('.')); });

namespace {

constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Text inserted before the root's end tag.
std::function<void(std::string&)> before_end(std::string piece) {
    // The piece is captured by value because the returned function runs long after the argument is
    // gone. The last "</" in a part begins the end tag of its root. A failed ASSERT leaves just
    // this function, with the text unchanged.
    return [piece](std::string& text) {
        const auto at = text.rfind("</");
        ASSERT_NE(at, std::string::npos);
        text.insert(at, piece);
    };
}

// The f element of Main!C1 replaced.
std::function<void(std::string&)> c1_formula(std::string element) {
    return [element](std::string& text) {
        // The search starts from the formula's text and goes back to "<f", so attributes on the
        // element do no harm. "B1*3</f>" has 8 characters, so body + 8 is the position right after
        // the end tag, and the whole element is replaced.
        const auto body = text.find("B1*3</f>");
        ASSERT_NE(body, std::string::npos);
        const auto open = text.rfind("<f", body);
        text.replace(open, body + 8 - open, element);
    };
}

}  // namespace

// Each case changes one part of the fixture, builds a package from the result and asks whether
// Main can be shifted. The cases that expect no blocker matter as much as the others: they show
// that a refusal is not wider than needed.
TEST_P(XlsxShift, BlockersInThePackage) {
    const std::string source = ovisto::test::read_bytes(fixtures() / GetParam());
    auto base = package::Package::create(source);
    ASSERT_TRUE(base);
    const auto original = entries(*base);
    // This copy is opened just to learn the part names of the sheets and the workbook, so the
    // cases don't depend on how either maker names them.
    auto probe = Workbook::from_bytes(source);
    ASSERT_TRUE(probe);
    const std::string main_part = origin_part(probe->sheets[sheet_index(*probe, "Main")].origin);
    const std::string other_part = origin_part(probe->sheets[sheet_index(*probe, "Other")].origin);
    const std::string book_part = probe->workbook_part;

    // Each inserted element declares the prefix r itself, so the part stays well-formed whether or
    // not its root declares it.
    const std::string rel_ns = std::string(" xmlns:r=\"") + std::string(kRel) + "\"";
    struct Case {
        const char* what;
        std::string part;
        std::function<void(std::string&)> edit;
        structure::Shift shift;
        // No value means that the shift must be possible.
        std::optional<structure::ShiftBlocker> expected;
    };
    using B = structure::ShiftBlocker;
    const structure::Shift insert{0, 1, false, false};
    // Position decides some cases. The array C1:C3 is split by a row inserted at index 1 but moves
    // whole at index 0. A data table in C1 blocks even an insertion below it, at index 5. Five
    // columns at index 16380 would end at 16385, one past the 16384 of a sheet. The pivot source
    // writes the sheet as "main", so the name must match regardless of case.
    const Case cases[] = {
        {"a table", main_part, before_end("<tableParts count=\"1\"><tablePart" + rel_ns + " r:id=\"rId90\"/></tableParts>"), insert, B::Table},
        {"a table on another sheet", other_part, before_end("<tableParts count=\"1\"><tablePart" + rel_ns + " r:id=\"rId90\"/></tableParts>"),
         insert, std::nullopt},
        {"a drawing", main_part, before_end("<drawing" + rel_ns + " r:id=\"rId91\"/>"), insert, B::Drawing},
        {"comments", main_part, before_end("<legacyDrawing" + rel_ns + " r:id=\"rId92\"/>"), insert, B::Comments},
        {"a pivot cache", "xl/pivotCache/pivotCacheDefinition1.xml",
         [](std::string& t) { t = R"(<pivotCacheDefinition><cacheSource type="worksheet"><worksheetSource ref="A1:A6" sheet="main"/></cacheSource></pivotCacheDefinition>)"; },
         insert, B::PivotTable},
        {"a chart series", "xl/charts/chart1.xml",
         [](std::string& t) { t = R"(<c:chartSpace xmlns:c="urn:c"><c:ser><c:val><c:numRef><c:f>Main!$A$1:$A$3</c:f></c:numRef></c:val></c:ser></c:chartSpace>)"; },
         insert, B::Chart},
        {"a chart of another sheet", "xl/charts/chart1.xml",
         [](std::string& t) { t = R"(<c:chartSpace xmlns:c="urn:c"><c:ser><c:f>'Данные'!$A$1:$A$3</c:f></c:ser></c:chartSpace>)"; }, insert,
         std::nullopt},
        {"a split array formula", main_part, c1_formula(R"(<f t="array" ref="C1:C3">B1*3</f>)"), {1, 1, false, false}, B::ArrayFormula},
        {"an array formula moved whole", main_part, c1_formula(R"(<f t="array" ref="C1:C3">B1*3</f>)"), {0, 1, false, false}, std::nullopt},
        {"a data table", main_part, c1_formula(R"(<f t="dataTable" ref="C1:C1" dt2D="0" dtr="0" r1="A1"/>)"), {5, 1, false, false},
         B::DataTable},
        {"an extension list", main_part,
         before_end(R"(<extLst><ext uri="x" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"><x14:conditionalFormattings/></ext></extLst>)"),
         insert, B::Extension},
        {"nothing to insert", main_part, [](std::string&) {}, {0, 0, false, false}, B::Overflow},
        {"past the last column", main_part, [](std::string&) {}, {16380, 5, true, false}, B::Overflow},
        {"an unreadable defined name", book_part,
         [](std::string& t) {
             // The space after the element's name keeps the search from stopping at the enclosing
             // definedNames. The inserted name has a string that is never closed, so its formula
             // cannot be parsed and nobody can tell which cells it means; the shift has to be
             // refused.
             const auto at = t.find("<definedName ");
             ASSERT_NE(at, std::string::npos);
             t.insert(at, R"(<definedName name="odd">Main!A1&amp;"open</definedName>)");
         },
         insert, B::UnreadableFormula},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh copy, so edits do not pile up. The index operator below
        // creates a part that does not exist, which is how the chart and pivot cache parts get in.
        auto parts = original;
        c.edit(parts[c.part]);
        std::vector<std::pair<std::string, std::string>> list(parts.begin(), parts.end());
        auto bytes = package::build(list);
        ASSERT_TRUE(bytes);
        auto wb = Workbook::from_bytes(*bytes);
        ASSERT_TRUE(wb) << wb.error().display();
        const std::size_t main = sheet_index(*wb, "Main");
        EXPECT_EQ(wb->shift_blocker(main, c.shift), c.expected);
        if (c.expected) {
            // shift() must refuse on its own and not rely on the caller having asked
            // shift_blocker().
            EXPECT_FALSE(wb->shift(main, c.shift));
            EXPECT_TRUE(wb->shifts.empty());
        }
    }
}

namespace {

// LibreOffice, driven through its own scripting bridge, makes the same shifts on the same file.
constexpr const char* kOfficeShift = R"PY(
import sys, os, time, subprocess, uno
from com.sun.star.beans import PropertyValue
src, dst, profile = sys.argv[1], sys.argv[2], sys.argv[3]
pipe = 'ovisto_shift_%d' % os.getpid()
proc = subprocess.Popen(['soffice', '-env:UserInstallation=file://' + profile, '--headless', '--invisible', '--norestore',
                         '--nologo', '--accept=pipe,name=%s;urp;' % pipe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def prop(n, v):
    p = PropertyValue(); p.Name = n; p.Value = v; return p
try:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext('com.sun.star.bridge.UnoUrlResolver', local)
    ctx = None
    for _ in range(240):
        try:
            ctx = resolver.resolve('uno:pipe,name=%s;urp;StarOffice.ComponentContext' % pipe); break
        except Exception:
            time.sleep(0.25)
    if ctx is None: sys.exit(3)
    desktop = ctx.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', ctx)
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(src)), '_blank', 0, (prop('Hidden', True),))
    sheet = doc.Sheets.getByName(sys.argv[4])
    for op in sys.argv[5:]:
        kind, at, count = op.split(':'); at = int(at); count = int(count)
        if kind == 'delete_rows': sheet.Rows.removeByIndex(at, count)
        elif kind == 'insert_rows': sheet.Rows.insertByIndex(at, count)
        elif kind == 'delete_columns': sheet.Columns.removeByIndex(at, count)
        elif kind == 'insert_columns': sheet.Columns.insertByIndex(at, count)
    doc.calculateAll()
    doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(dst)), (prop('FilterName', 'Calc MS Excel 2007 XML'),))
    doc.close(True)
    try: desktop.terminate()
    except Exception: pass
finally:
    try: proc.wait(timeout=30)
    except Exception: proc.kill()
)PY";

// Rows and columns shifted by LibreOffice; empty when it could not.
fs::path office_shifted(const fs::path& source, const fs::path& dir, const std::vector<std::string>& ops) {
    ovisto::test::write_bytes(dir / "shift.py", kOfficeShift);
    // The script takes the source, the target, a profile directory and the sheet, followed by
    // operations written kind:position:count with zero-based positions. A profile of its own keeps
    // this LibreOffice apart from one that may already be running.
    std::vector<std::string> argv = {"/usr/bin/python3", (dir / "shift.py").string(), source.string(),
                                     (dir / "office.xlsx").string(), (dir / "uno-profile").string(), "Main"};
    argv.insert(argv.end(), ops.begin(), ops.end());
    if (ovisto::test::run_tool(argv, 240, (dir / "shift.log").string()) != 0) return {};
    // The exit code alone is not enough: the file must be there as well, or the caller gets an
    // empty path.
    return fs::exists(dir / "office.xlsx") ? dir / "office.xlsx" : fs::path();
}

}  // namespace

TEST_P(XlsxShift, LibreOfficeMakesTheSameShift) {
    ovisto::test::ScratchDir dir;
    const fs::path source = fixtures() / GetParam();
    auto loaded = Workbook::open(source);
    ASSERT_TRUE(loaded) << loaded.error().display();
    Workbook wb = std::move(*loaded);
    const std::size_t main = sheet_index(wb, "Main");
    ASSERT_TRUE(wb.shift(main, {1, 2, false, true}));
    ASSERT_TRUE(wb.shift(main, {1, 2, true, false}));
    // This position counts in the sheet as it is after the deletion. Column A then reads 1, 4, 5,
    // 6, and a row inserted before row 4 pushes the 6 down to A5.
    ASSERT_TRUE(wb.shift(main, {3, 1, false, false}));
    const auto bytes = wb.to_bytes();
    ASSERT_TRUE(bytes) << bytes.error().display();
    // Both dumps write files of the same names, so each side gets its own directory.
    fs::create_directories(dir / "ours");
    fs::create_directories(dir / "theirs");
    ovisto::test::write_bytes(dir / "ours.xlsx", *bytes);
    // The same three shifts in the same order as above; since each position refers to the result
    // of the one before, the two lists must be changed together.
    const fs::path office = office_shifted(source, dir / "theirs", {"delete_rows:1:2", "insert_columns:1:2", "insert_rows:3:1"});
    ASSERT_FALSE(office.empty()) << ovisto::test::read_bytes(dir / "theirs" / "shift.log");
    const auto ours = dump(dir / "ours.xlsx", dir / "ours");
    const auto theirs = dump(office, dir / "theirs");
    ASSERT_FALSE(ours.is_null());
    ASSERT_FALSE(theirs.is_null());
    const auto& a = ours.at("formulas");
    const auto& b = theirs.at("formulas");
    // The cells, their formulas and their values agree.
    std::map<std::string, std::string> left, right;
    // Text and formulas lose their apostrophes, and other values are compared as JSON text. Whole
    // maps are compared, so a cell missing on either side shows up too.
    for (auto it = a.at("cells").begin(); it != a.at("cells").end(); ++it) left[it.key()] = it.value().is_string() ? unquoted(it.value()) : it.value().dump();
    for (auto it = b.at("cells").begin(); it != b.at("cells").end(); ++it) right[it.key()] = it.value().is_string() ? unquoted(it.value()) : it.value().dump();
    EXPECT_EQ(left, right);
    const auto& av = ours.at("values").at("cells");
    const auto& bv = theirs.at("values").at("cells");
    // Equal sizes, together with the lookup of each of our keys below, mean that both sides have
    // values in exactly the same cells.
    EXPECT_EQ(av.size(), bv.size());
    for (auto it = av.begin(); it != av.end(); ++it) {
        ASSERT_TRUE(bv.contains(it.key())) << it.key();
        if (it.value().is_number()) {
            EXPECT_NEAR(number_of(bv.at(it.key())), it.value().get<double>(), 1e-9) << it.key();
        } else {
            EXPECT_EQ(bv.at(it.key()), it.value()) << it.key();
        }
    }
    EXPECT_EQ(a.at("merged"), b.at("merged"));
    EXPECT_EQ(a.at("names"), b.at("names"));
    // Where LibreOffice differs, by its own rules:
    // - a validation's list formula is not always moved (seen both ways from one run to the
    //   next); ours always follows the moved cells, its area agrees;
    EXPECT_EQ(a.at("validations"), (nlohmann::json{"Main:E2:E5:$A$2:$A$5"}));
    // The list began as $A$4:$A$6 and became $A$2:$A$4 by the deletion; the row inserted before
    // row 4 falls inside it and stretches it to $A$2:$A$5. LibreOffice's file may hold either the
    // original range or this moved one.
    EXPECT_TRUE(b.at("validations") == (nlohmann::json{"Main:E2:E5:$A$4:$A$6"}) ||
                b.at("validations") == a.at("validations"))
        << b.at("validations").dump();
    // - inserted columns take the conditional format of the column before them;
    EXPECT_EQ(a.at("cf"), (nlohmann::json{"Main:A1:A5:$A$2"}));
    EXPECT_EQ(b.at("cf"), (nlohmann::json{"Main:A1:C5:$A$2"}));
    // - a hyperlink's location into the shifted sheet is kept as written; ours moves with the cell.
    const std::set<std::string> our_links(a.at("links").begin(), a.at("links").end());
    const std::set<std::string> their_links(b.at("links").begin(), b.at("links").end());
    // Main's link went from D8 to D6, then to F6 and, with the inserted row, to F7. The target
    // Main!A5 became A3, which lies above the inserted row and stays there.
    EXPECT_EQ(our_links, (std::set<std::string>{"Main:F7:'Данные'!A1", "Данные:C1:Main!A3"}));
    EXPECT_EQ(their_links, (std::set<std::string>{"Main:F7:'Данные'!A1", "Данные:C1:Main!A5"}));
}

TEST_P(XlsxShift, AShiftedSheetWithoutChangedValuesGetsItsDimensionMoved) {
    auto loaded = Workbook::open(fixtures() / GetParam());
    ASSERT_TRUE(loaded) << loaded.error().display();
    Workbook wb = std::move(*loaded);
    const std::size_t other = sheet_index(wb, "Other");
    ASSERT_TRUE(wb.shift(other, {0, 1, false, false}));
    // The move is kept apart from the cell edits, so saving cannot take an empty list of edits to
    // mean that the sheet part is unchanged.
    EXPECT_TRUE(wb.sheets[other].edits.empty());  // the same values, one row lower
    auto bytes = wb.to_bytes();
    ASSERT_TRUE(bytes) << bytes.error().display();
    auto part = package::Package::create(*bytes)->read(origin_part(wb.sheets[other].origin));
    ASSERT_TRUE(part && *part);
    // Other had its cells in A1:A3, so one row inserted above them gives A2:A4. The check on A4
    // shows that the cells were renumbered along with the dimension.
    EXPECT_NE((*part)->find("<dimension ref=\"A2:A4\""), std::string::npos) << **part;
    EXPECT_NE((*part)->find("<c r=\"A4\""), std::string::npos);
}
