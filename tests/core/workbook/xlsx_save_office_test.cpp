// Saving edited workbooks, on one made by openpyxl and the same converted by LibreOffice:
// merges, validations, conditional formats, hyperlinks, defined names, a comment, a chart,
// an array formula and a hidden sheet, under a table of edits. openpyxl must read every edit,
// LibreOffice recalculating on load must compute the values we cached, xmllint must accept
// every rewritten part, and every other entry must stay as it was, byte for byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/base/atomic_write.hpp"
#include "core/workbook/csv.hpp"
#include "core/workbook/template.hpp"
#include "core/workbook/workbook.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/corpora.hpp"

using namespace ovisto::workbook;
namespace fs = std::filesystem;

namespace {

// Builds the input for the edits table. Summary comes first, so it is sheet 0 in the tests and the
// sheet LibreOffice exports to CSV. Data is referenced from formulas, a validation, a hyperlink, a
// chart and the name total, so renaming it touches them all. The cell values feed the numbers
// checked in EditsAreReadBackByThePeers; change the two together. openpyxl writes formulas without
// results, so this file starts with no cached values.
constexpr const char* kMake = R"PY(
import sys, openpyxl
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import PatternFill
from openpyxl.comments import Comment
from openpyxl.chart import BarChart, Reference
from openpyxl.worksheet.hyperlink import Hyperlink
wb = openpyxl.Workbook()
s = wb.active
s.title = 'Summary'
d = wb.create_sheet('Data')
h = wb.create_sheet('Hidden')
h.sheet_state = 'hidden'
h['A1'] = 'secret'
for i, v in enumerate([1, 2, 3], start=1):
    d.cell(row=i, column=1, value=v)
d['B1'] = 'text'
s['A1'] = '=Data!A1*2'
s['A2'] = '=SUM(Data!A1:A3)'
s['A3'] = '=SUM(total)'
s['A4'] = '=Data!B1'
s['B1'] = 'x'
s['B2'] = 'y'
s['C1'] = 3.5
s['C2'] = 7
s['C3'] = 0.25
s['D5'] = '=C1:C2*2'
s.formula_attributes['D5'] = {'t': 'array', 'ref': 'D5:D6'}
s.merge_cells('H1:I2')
s['H1'] = 'merged'
dv = DataValidation(type='list', formula1='Data!$A$1:$A$3')
s.add_data_validation(dv)
dv.add('D1')
s.conditional_formatting.add('C1:C3', CellIsRule(operator='greaterThan', formula=['1'], fill=PatternFill('solid', fgColor='FFFF00')))
s['E1'] = 'link'
s['E1'].hyperlink = Hyperlink(ref='E1', location='Data!A1')
s['B1'].comment = Comment('a note', 'me')
chart = BarChart()
chart.add_data(Reference(d, min_col=1, min_row=1, max_row=3))
s.add_chart(chart, 'K2')
wb.defined_names.append(DefinedName('total', attr_text='Data!$A$1:$A$3'))
wb.save(sys.argv[1])
)PY";

// Loads the workbook twice, since openpyxl returns either formulas or cached results:
// data_only=False fills "formulas", True fills "values". openpyxl computes nothing itself, so
// "values" holds just what the saver wrote. An array formula is prefixed with its range, as in
// {D5:D6}=C1:C2*2, to tell it from a plain one. Values that are not text or numbers become null,
// and heights and widths appear only where the file sets them.
constexpr const char* kDump = R"PY(
import sys, json, openpyxl
out = {}
for data_only in (False, True):
    wb = openpyxl.load_workbook(sys.argv[1], data_only=data_only)
    book = {'sheets': wb.sheetnames, 'states': [ws.sheet_state for ws in wb.worksheets], 'cells': {},
            'merged': {}, 'validations': [], 'links': [], 'names': {}, 'heights': {}, 'widths': {}, 'cf': []}
    for ws in wb.worksheets:
        book['merged'][ws.title] = sorted(str(r) for r in ws.merged_cells.ranges)
        for row in ws.iter_rows():
            for c in row:
                v = c.value
                fa = getattr(ws, 'formula_attributes', {}).get(c.coordinate)
                if fa and fa.get('t') == 'array':
                    v = '{' + fa.get('ref') + '}' + v
                if c.hyperlink is not None:
                    book['links'].append(ws.title + ':' + c.coordinate + ':' + (c.hyperlink.location or ''))
                book['cells'][ws.title + '!' + c.coordinate] = {
                    'value': v if isinstance(v, (str, int, float)) else None, 'bold': bool(c.font.b),
                    'format': c.number_format}
        for dv in ws.data_validations.dataValidation:
            book['validations'].append(ws.title + ':' + str(dv.sqref) + ':' + (dv.formula1 or ''))
        for rng in ws.conditional_formatting:
            book['cf'].append(ws.title + ':' + str(rng.sqref))
        for k, dim in ws.row_dimensions.items():
            if dim.height:
                book['heights'][ws.title + '!' + str(k)] = dim.height
        for k, dim in ws.column_dimensions.items():
            if dim.customWidth and dim.width:
                book['widths'][ws.title + '!' + k] = dim.width
    for n in wb.defined_names.definedName:
        book['names'][n.name] = n.attr_text
    out['values' if data_only else 'formulas'] = book
json.dump(out, open(sys.argv[2], 'w'))
)PY";

// Calc recalculates every formula on load, so the values are LibreOffice's own.
constexpr const char* kRecalcProfile = R"XCU(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
)XCU";

fs::path corpus() { return ovisto::test::shared_corpus("xlsx"); }

// The openpyxl-made workbook and the same after LibreOffice saved it.
fs::path fixtures() {
    // The builder returns false as soon as one tool fails, so a half-made pair is not reported as
    // a success.
    return ovisto::test::shared_fixtures("xlsx-save", kMake, [](const fs::path& dir) {
        ovisto::test::write_bytes(dir / "make.py", kMake);
        if (ovisto::test::run_tool({"/usr/bin/python3", (dir / "make.py").string(), (dir / "openpyxl.xlsx").string()}, 120,
                                   (dir / "make.log").string()) != 0)
            return false;
        auto out = ovisto::test::soffice_convert(dir / "openpyxl.xlsx", "xlsx:Calc MS Excel 2007 XML", "xlsx", dir / "lo",
                                                 dir / "profile");
        if (out.empty()) return false;
        // The converted file gets a fixed name because the tests pick their input by file name
        // through GetParam(). Overwriting lets the builder run again in a directory that already
        // holds a copy.
        fs::copy_file(out, dir / "libreoffice.xlsx", fs::copy_options::overwrite_existing);
        return true;
    });
}

// Leaves dump.py, dump.json and dump.log in dir, and a second call with the same dir overwrites
// them. On failure the result is a null JSON value, so callers check is_null() before using at().
nlohmann::json dump(const fs::path& file, const fs::path& dir) {
    ovisto::test::write_bytes(dir / "dump.py", kDump);
    const int rc = ovisto::test::run_tool({"/usr/bin/python3", (dir / "dump.py").string(), file.string(),
                                           (dir / "dump.json").string()},
                                          120, (dir / "dump.log").string());
    // The script's log is the failure message, so a Python traceback shows up in the test output.
    EXPECT_EQ(rc, 0) << ovisto::test::read_bytes(dir / "dump.log");
    if (rc != 0) return {};
    return nlohmann::json::parse(ovisto::test::read_bytes(dir / "dump.json"));
}

// The first sheet as LibreOffice shows it after recalculating; empty when it cannot open the file.
std::vector<csv::Row> calc_rows(const fs::path& file, const fs::path& work) {
    // A profile of its own carries the recalculation setting. LibreOffice reads
    // registrymodifications.xcu from the profile's user directory, so the file must be in place
    // before the conversion starts.
    const fs::path profile = work / "recalc-profile";
    fs::create_directories(profile / "user");
    ovisto::test::write_bytes(profile / "user" / "registrymodifications.xcu", kRecalcProfile);
    // The 44 in the filter options is the character code of the comma, and must agree with the
    // separator given to csv::split below.
    auto out = ovisto::test::soffice_convert(file, "csv:Text - txt - csv (StarCalc):44,34,76,1", "csv", work / "csv", profile);
    if (out.empty()) return {};
    return csv::split(ovisto::test::read_bytes(out), ',');
}

// Maps entry names to their contents, so that two packages can be compared with a single
// EXPECT_EQ.
std::map<std::string, std::string> entries(const package::Package& p) {
    std::map<std::string, std::string> out;
    const auto names = p.names();
    // EXPECT and an explicit return, because gtest's ASSERT macros only work in functions
    // returning void.
    EXPECT_TRUE(names);
    if (!names) return out;
    for (const auto& name : *names) {
        auto bytes = p.read(name);
        // A read has two layers, an error and an absent entry; either one gives an empty string
        // here, while the name stays in the map.
        out[name] = bytes && *bytes ? **bytes : std::string();
    }
    return out;
}

// Per entry, what zipinfo says of its storage but the offsets.
std::map<std::string, std::string> storage(const fs::path& file) {
    // Reads zipinfo's verbose listing line by line. A "Central directory entry #" line opens a
    // block, the first line that looks like a name sets current, and later lines holding one of
    // the keys are collected under that name. Offsets are left out because they shift as soon as
    // an earlier entry changes size.
    const std::string text = ovisto::test::capture_tool({"zipinfo", "-v", file.string()}, 60);
    std::map<std::string, std::string> out;
    std::string current;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        // A last line without a newline runs to the end of the text; pos then lands past the end
        // and the loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.starts_with("Central directory entry #")) {
            current.clear();
            continue;
        }
        // The entry's name is an indented line without a colon. The dashes under the heading start
        // in the first column, the properties have colons, and remarks beginning with "There" are
        // excluded by their text.
        if (current.empty() && line.find_first_not_of(" -") != std::string::npos && line.find(':') == std::string::npos &&
            !line.empty() && line[0] == ' ' && !line.starts_with("  There ")) {
            current = line.substr(line.find_first_not_of(' '));
            continue;
        }
        if (current.empty()) continue;
        // The keys are matched as substrings, so an "uncompressed size" line also matches
        // "compressed size" and is added twice. Both sides of a comparison are built the same way,
        // so this does not affect equality.
        for (const char* key : {"compression method", "32-bit CRC", "compressed size", "uncompressed size", "file last modified"}) {
            if (line.find(key) != std::string::npos) out[current] += line + "\n";
        }
    }
    return out;
}

// One step of the table. The text goes into SCOPED_TRACE to name the step that failed. An ASSERT
// inside apply returns from that lambda only, so the steps after it still run.
struct Edit {
    const char* what;
    std::function<void(Workbook&)> apply;
};

// Sheets are looked up by name when an edit runs. An unknown name records a test failure and gives
// 0, which keeps the caller going on the first sheet.
std::size_t sheet_index(const Workbook& wb, std::string_view name) {
    for (std::size_t i = 0; i < wb.sheets.size(); ++i) {
        if (wb.sheets[i].name == name) return i;
    }
    ADD_FAILURE() << "no sheet " << name;
    return 0;
}

// The edits build on each other and run in this order on one workbook. C3 is cleared before the
// fill makes F3 depend on it, C1:C2 turn bold before they are copied to G1, and the rename comes
// last because earlier steps look up "Data" by name and write it in formulas. The rename thus has
// to rewrite the new formulas as well as the old ones.
const std::vector<Edit>& edits() {
    static const std::vector<Edit> table = {
        {"an existing number, read by formulas", [](Workbook& wb) { ASSERT_TRUE(wb.set_input(sheet_index(wb, "Data"), 0, 0, "10")); }},
        {"existing and new strings", [](Workbook& wb) {
             const std::size_t s = sheet_index(wb, "Summary");
             // Positions are zero-based {row, column}, so {4, 1} is B5. "y" is already used by B2,
             // "brand new" is written twice, and the last text mixes non-ASCII letters with
             // characters that XML must escape.
             ASSERT_TRUE(wb.set_inputs(s, {{{0, 1}, "y"}, {{4, 1}, "brand new"}, {{5, 1}, "brand new"}, {{6, 1}, "Ўзбек <&>"}}));
         }},
        {"a formula", [](Workbook& wb) { ASSERT_TRUE(wb.set_input(sheet_index(wb, "Summary"), 0, 5, "=Data!A2+C1")); }},
        {"a clear", [](Workbook& wb) { ASSERT_TRUE(wb.clear_range(sheet_index(wb, "Summary"), *CellRange::parse("C3"))); }},
        {"bold", [](Workbook& wb) {
             FormatChange bold;
             bold.type = FormatChange::Type::Bold;
             bold.on = true;
             ASSERT_TRUE(wb.apply_format(sheet_index(wb, "Summary"), *CellRange::parse("C1:C2"), bold));
         }},
        {"sizes", [](Workbook& wb) {
             const std::size_t s = sheet_index(wb, "Summary");
             // Row and column numbers are zero-based first and last indexes: row 1 is read back as
             // "Summary!2" and column 2 as "Summary!C".
             ASSERT_TRUE(wb.set_row_height(s, 1, 1, 30));
             ASSERT_TRUE(wb.set_column_width(s, 2, 2, 20));
         }},
        {"copy and fill", [](Workbook& wb) {
             const std::size_t s = sheet_index(wb, "Summary");
             // The destination is row 0, column 6, so C1:C2 land in G1:G2 and bring their bold
             // along.
             ASSERT_TRUE(wb.copy_cells(s, *CellRange::parse("C1:C2"), s, 0, 6));
             // F1 holds =Data!A2+C1. Filling down shifts the relative references by a row at a
             // time, giving Data!A3+C2 in F2 and Data!A4+C3 in F3.
             ASSERT_TRUE(wb.fill_down(s, *CellRange::parse("F1:F3")));
         }},
        {"an added sheet", [](Workbook& wb) {
             auto added = wb.add_sheet();
             ASSERT_TRUE(added);
             // This formula points from the new sheet back to Summary, where C2 is 7, so its
             // cached result must be 14.
             ASSERT_TRUE(wb.set_inputs(*added, {{{0, 0}, "=Summary!C2*2"}, {{1, 0}, "added text"}}));
         }},
        {"a renamed sheet", [](Workbook& wb) { ASSERT_TRUE(wb.rename_sheet(sheet_index(wb, "Data"), "Данные 2024")); }},
    };
    return table;
}

// A missing result becomes NAN, which equals nothing, so an EXPECT_EQ on it fails instead of
// passing by accident.
double number_of(const nlohmann::json& v) { return v.is_number() ? v.get<double>() : NAN; }

}  // namespace

// The parameter is the name of a file in the fixtures directory, so both makers' workbooks go
// through the same checks.
class XlsxSave : public ::testing::TestWithParam<const char*> {};

// With no edits, saving has to be a plain copy. Equal contents alone would also hold for entries
// that were compressed again, so the storage details are compared too.
TEST_P(XlsxSave, UneditedKeepsEveryEntry) {
    const fs::path source = fixtures() / GetParam();
    auto wb = Workbook::open(source);
    ASSERT_TRUE(wb) << wb.error().display();
    auto bytes = wb->to_bytes();
    ASSERT_TRUE(bytes) << bytes.error().display();
    auto saved = package::Package::create(*bytes);
    ASSERT_TRUE(saved);
    EXPECT_EQ(entries(*saved), entries(*wb->package));
    ovisto::test::ScratchDir dir;
    ovisto::test::write_bytes(dir / "out.xlsx", *bytes);
    EXPECT_EQ(storage(dir / "out.xlsx"), storage(source));
}

TEST_P(XlsxSave, EditsAreReadBackByThePeers) {
    ovisto::test::ScratchDir dir;
    const fs::path source = fixtures() / GetParam();
    auto loaded = Workbook::open(source);
    ASSERT_TRUE(loaded) << loaded.error().display();
    Workbook wb = std::move(*loaded);
    for (const auto& e : edits()) {
        SCOPED_TRACE(e.what);
        e.apply(wb);
    }
    const fs::path target = dir / "saved.xlsx";
    auto bytes = wb.to_bytes();
    ASSERT_TRUE(bytes) << bytes.error().display();
    ovisto::test::write_bytes(target, *bytes);

    // Rewritten parts are well-formed; the others are byte for byte what was read.
    auto saved = package::Package::create(*bytes);
    ASSERT_TRUE(saved);
    // to_bytes() leaves wb.package as it was read, which makes it usable as the "before" side even
    // after the edits. save() differs: it swaps in the package it wrote.
    const auto before = entries(*wb.package);
    const auto after = entries(*saved);
    const auto before_storage = storage(source);
    const auto after_storage = storage(target);
    std::set<std::string> rewritten;
    for (const auto& [name, text] : after) {
        auto it = before.find(name);
        // An entry with unchanged contents must also keep its compressed size, method, checksum
        // and time, which shows that it was carried over rather than compressed anew. A name that
        // is new to the package counts as rewritten.
        if (it != before.end() && it->second == text) {
            EXPECT_EQ(after_storage.at(name), before_storage.at(name)) << name;
            continue;
        }
        rewritten.insert(name);
        ovisto::test::write_bytes(dir / "part.xml", text);
        EXPECT_EQ(ovisto::test::run_tool({"xmllint", "--noout", (dir / "part.xml").string()}, 30), 0) << name;
    }
    // Only the parts the edits concern changed; the added sheet and its entries are new.
    const std::string summary_part = origin_part(wb.sheets[0].origin);
    for (const auto& name : rewritten) {
        // What the edits may touch: sheet parts for cells and references, the workbook, its
        // relationships and the content types for the added sheet, shared strings for new text,
        // styles for bold, and charts because their series refer to the renamed sheet.
        const bool expected = name == summary_part || name.find("worksheets/") != std::string::npos ||
                              name == "xl/workbook.xml" || name == "xl/sharedStrings.xml" || name == "xl/styles.xml" ||
                              name == "xl/_rels/workbook.xml.rels" || name == "[Content_Types].xml" ||
                              name.find("charts/") != std::string::npos;
        EXPECT_TRUE(expected) << name;
    }
    // A calculation chain lists the formula cells; after these edits a kept one would no longer
    // match the sheets.
    EXPECT_FALSE(after.contains("xl/calcChain.xml"));

    const auto peer = dump(target, dir.path());
    ASSERT_FALSE(peer.is_null());
    // f holds the workbook as written, with formulas as text; v holds the cached results of the
    // same cells.
    const auto& f = peer.at("formulas");
    const auto& v = peer.at("values");
    EXPECT_EQ(f.at("sheets"), (nlohmann::json{"Summary", "Данные 2024", "Hidden", "Sheet4"}));
    EXPECT_EQ(f.at("states"), (nlohmann::json{"visible", "visible", "hidden", "visible"}));
    const auto& cells = f.at("cells");
    const auto& values = v.at("cells");
    EXPECT_EQ(cells.at("Данные 2024!A1").at("value"), 10);
    // The new sheet name contains a space, so references to it need single quotes that the plain
    // name Data did without.
    EXPECT_EQ(cells.at("Summary!A1").at("value"), "='Данные 2024'!A1*2");
    EXPECT_EQ(cells.at("Summary!A4").at("value"), "='Данные 2024'!B1");
    // Data!A1 went from 1 to 10, so A1 is 10*2 = 20 and A2 is 10+2+3 = 15.
    EXPECT_EQ(number_of(values.at("Summary!A1").at("value")), 20);
    EXPECT_EQ(number_of(values.at("Summary!A2").at("value")), 15);
    // Summary!A3 sums a defined name. The model holds no defined names, so its cached value is
    // not recomputed: it stays as the file had it (none from openpyxl, 6 from LibreOffice), and
    // fullCalcOnLoad has the office suites compute it on opening.
    EXPECT_EQ(cells.at("Summary!A3").at("value"), "=SUM(total)");
    EXPECT_EQ(cells.at("Summary!B1").at("value"), "y");
    EXPECT_EQ(cells.at("Summary!B5").at("value"), "brand new");
    EXPECT_EQ(cells.at("Summary!B6").at("value"), "brand new");
    EXPECT_EQ(cells.at("Summary!B7").at("value"), "Ўзбек <&>");
    EXPECT_EQ(cells.at("Summary!F1").at("value"), "='Данные 2024'!A2+C1");
    EXPECT_EQ(cells.at("Summary!F2").at("value"), "='Данные 2024'!A3+C2");
    EXPECT_EQ(cells.at("Summary!F3").at("value"), "='Данные 2024'!A4+C3");
    // F1 is 2+3.5 = 5.5 and F2 is 3+7 = 10. F3 adds the empty Data!A4 to the cleared C3, which
    // gives 0.
    EXPECT_EQ(number_of(values.at("Summary!F1").at("value")), 5.5);
    EXPECT_EQ(number_of(values.at("Summary!F2").at("value")), 10);
    EXPECT_EQ(number_of(values.at("Summary!F3").at("value")), 0);
    // A cleared cell may vanish from the sheet or stay as an empty element; both are accepted.
    EXPECT_TRUE(!cells.contains("Summary!C3") || cells.at("Summary!C3").at("value").is_null());
    EXPECT_TRUE(cells.at("Summary!C1").at("bold"));
    EXPECT_TRUE(cells.at("Summary!C2").at("bold"));
    EXPECT_EQ(cells.at("Summary!G1").at("value"), 3.5);
    EXPECT_TRUE(cells.at("Summary!G1").at("bold"));
    EXPECT_EQ(cells.at("Summary!D5").at("value"), "{D5:D6}=C1:C2*2");
    EXPECT_EQ(cells.at("Sheet4!A1").at("value"), "=Summary!C2*2");
    EXPECT_EQ(number_of(values.at("Sheet4!A1").at("value")), 14);
    EXPECT_EQ(cells.at("Sheet4!A2").at("value"), "added text");
    EXPECT_EQ(cells.at("Hidden!A1").at("value"), "secret");
    EXPECT_EQ(f.at("heights").at("Summary!2"), 30);
    EXPECT_EQ(f.at("widths").at("Summary!C"), 20);
    // A single string in braces makes a JSON array of one element, which is the shape of the list
    // in the dump.
    EXPECT_EQ(f.at("merged").at("Summary"), (nlohmann::json{"H1:I2"}));
    // Validation, hyperlink and defined name keep their references outside the cell formulas, so
    // these checks show that the rename reaches them too.
    EXPECT_EQ(f.at("validations"), (nlohmann::json{"Summary:D1:'Данные 2024'!$A$1:$A$3"}));
    EXPECT_EQ(f.at("links"), (nlohmann::json{"Summary:E1:'Данные 2024'!A1"}));
    EXPECT_EQ(f.at("names").at("total"), "'Данные 2024'!$A$1:$A$3");
    EXPECT_EQ(f.at("cf"), (nlohmann::json{"Summary:C1:C3"}));

    // LibreOffice recomputes the first sheet to the values we cached.
    const auto rows = calc_rows(target, dir.path());
    ASSERT_FALSE(rows.empty()) << "LibreOffice could not open the saved workbook";
    const Sheet& summary = wb.sheets[0];
    std::size_t numbers = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const Cell* cell = summary.cell(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c));
            // Only cells the model holds as numbers are compared; blanks and text are passed over.
            if (!cell || cell->value.kind != CellValue::Kind::Number) continue;
            // A3 is the sum of the defined name. This branch is reached only if the file came with
            // a number there, as LibreOffice's does with 6; without a cached value the line above
            // has already skipped the cell. The fresh sum is 10+2+3 = 15.
            if (r == 2 && c == 0) {
                EXPECT_EQ(rows[r][c], "15");  // the defined name's sum, computed by LibreOffice alone
                continue;
            }
            auto theirs = parse_number(rows[r][c]);
            ASSERT_TRUE(theirs) << CellRef{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)}.to_string() << " "
                                << rows[r][c];
            EXPECT_NEAR(*theirs, cell->value.number, 1e-9);
            ++numbers;
        }
    }
    // Keeps the loop from passing without having compared anything. A1, A2, C1, C2, F1 to F3, G1
    // and G2 hold numbers, nine cells that meet the limit.
    EXPECT_GE(numbers, 8u);
}

// Test names may not contain a dot, so the suffix is cut: "openpyxl.xlsx" runs as "openpyxl".
INSTANTIATE_TEST_SUITE_P(Makers, XlsxSave, ::testing::Values("openpyxl.xlsx", "libreoffice.xlsx"),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).find('.')); });

TEST(XlsxSaveFile, CalcChainGoesWhenCellsChange) {
    auto wb = Workbook::open(corpus() / "1900_Calendar.xlsx");
    ASSERT_TRUE(wb) << wb.error().display();
    ASSERT_TRUE(wb->calc_chain);
    // The part's name is copied first, so that the same entry can be looked for in both saved
    // packages.
    const std::string chain = wb->calc_chain->first;
    auto same = wb->to_bytes();
    ASSERT_TRUE(same);
    EXPECT_TRUE(package::Package::create(*same)->contains(chain));
    // Row 40, column 0 is A41. One changed cell is enough to drop the chain, while the unedited
    // save above has to keep it.
    ASSERT_TRUE(wb->set_input(0, 40, 0, "1"));
    auto bytes = wb->to_bytes();
    ASSERT_TRUE(bytes) << bytes.error().display();
    auto saved = package::Package::create(*bytes);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->contains(chain));
    // The content type and the relationship must go along with the part, otherwise the package
    // would refer to an entry it no longer has.
    EXPECT_EQ(saved->read("[Content_Types].xml")->value().find("calcChain"), std::string::npos);
    EXPECT_EQ(saved->read(wb->workbook_rels)->value().find("calcChain"), std::string::npos);
}

TEST(XlsxSaveFile, SaveReplacesTheFileAndStartsAfresh) {
    ovisto::test::ScratchDir dir;
    auto wb = Workbook::blank();
    ASSERT_TRUE(wb);
    // Fills A1 to A4 with a text, a formula with an exact result, and a large and a small number
    // whose written form is checked below.
    ASSERT_TRUE(wb->set_inputs(0, {{{0, 0}, "inline"}, {{1, 0}, "=1/4"}, {{2, 0}, "1e15"}, {{3, 0}, "0.000001"}}));
    FormatChange bold;
    bold.type = FormatChange::Type::Bold;
    bold.on = true;
    ASSERT_TRUE(wb->apply_format(0, *CellRange::parse("A1"), bold));
    const fs::path target = dir / "book.xlsx";
    ovisto::test::write_bytes(target, "old");
    // Unusual permissions on the old file, so that the check after the save can tell whether they
    // were kept.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    // A save whose rename fails leaves the old file and the model as they were.
    ovisto::set_atomic_write_fault_for_testing(ovisto::AtomicWriteFault::BeforeRename);
    auto failed = wb->save(target);
    // The fault is switched off before the first assertion, since an ASSERT that returned early
    // would leave it on for the tests that follow.
    ovisto::set_atomic_write_fault_for_testing(ovisto::AtomicWriteFault::None);
    ASSERT_FALSE(failed);
    EXPECT_EQ(ovisto::test::read_bytes(target), "old");
    // The edits must still be pending, because the next save has to write them.
    EXPECT_FALSE(wb->sheets[0].edits.empty());
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    // One file means that the failed save left no temporary file beside the target. The count has
    // to come before dump(), which writes its own files into this directory.
    EXPECT_EQ(files, 1u);

    ASSERT_TRUE(wb->save(target));
    // A successful save empties the list of edits and takes the written package as the new base,
    // which is why the sheet's XML can be read from wb->package below.
    EXPECT_TRUE(wb->sheets[0].edits.empty());
    EXPECT_FALSE(wb->modified);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const std::string sheet = wb->package->read("xl/worksheets/sheet1.xml").value().value();
    EXPECT_NE(sheet.find(R"(<c r="A1" s="1" t="inlineStr"><is><t>inline</t></is></c>)"), std::string::npos) << sheet;
    // Numbers are written in their short form, so the input 0.000001 appears as 1e-6.
    EXPECT_NE(sheet.find("<v>1e15</v>"), std::string::npos);
    EXPECT_NE(sheet.find("<v>1e-6</v>"), std::string::npos);
    EXPECT_NE(sheet.find(R"(<dimension ref="A1:A4"/>)"), std::string::npos);
    EXPECT_NE(wb->package->read("xl/workbook.xml").value()->find("fullCalcOnLoad=\"1\""), std::string::npos);
    EXPECT_EQ(wb->sheets[0].cell(1, 0)->value, CellValue::of_number(0.25));

    // Saved through a symbolic link, the link stays and its target is replaced.
    const fs::path link = dir / "link.xlsx";
    // Renaming a new file onto the link's own path would replace the link itself, so the save has
    // to follow it to the target first.
    fs::create_symlink(target, link);
    ASSERT_TRUE(wb->set_input(0, 4, 0, "via link"));
    ASSERT_TRUE(wb->save(link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(ovisto::test::read_bytes(target).find("PK"), std::string::npos);
    auto through = Workbook::open(target);
    ASSERT_TRUE(through);
    EXPECT_EQ(through->sheets[0].cell(4, 0)->value, CellValue::of_text("via link"));

    const auto peer = dump(target, dir.path());
    ASSERT_FALSE(peer.is_null());
    EXPECT_EQ(peer.at("formulas").at("cells").at("Sheet1!A1").at("value"), "inline");
    EXPECT_TRUE(peer.at("formulas").at("cells").at("Sheet1!A1").at("bold"));
    EXPECT_EQ(peer.at("values").at("cells").at("Sheet1!A2").at("value"), 0.25);
}

TEST(XlsxSaveFile, StylesPartMadeForAWorkbookWithoutOne) {
    // The blank package without its styles part and relationship.
    auto entries = templates::blank_entries();
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& [name, bytes] : entries) {
        if (name == "xl/styles.xml") continue;
        if (name == "xl/_rels/workbook.xml.rels") {
            // Cuts the whole element, from its opening to the end of "/>"; the 2 is the length of
            // that ending. If the blank template no longer had rId2 in this form, erase would
            // throw instead of leaving the entry unchanged.
            const auto at = bytes.find("<Relationship Id=\"rId2\"");
            bytes.erase(at, bytes.find("/>", at) + 2 - at);
        }
        kept.emplace_back(name, bytes);
    }
    auto wb = Workbook::from_bytes(package::build(kept).value());
    ASSERT_TRUE(wb) << wb.error().display();
    EXPECT_FALSE(wb->styles_part);
    FormatChange bold;
    bold.type = FormatChange::Type::Bold;
    bold.on = true;
    ASSERT_TRUE(wb->apply_format(0, *CellRange::parse("B2"), bold));
    auto bytes = wb->to_bytes();
    ASSERT_TRUE(bytes) << bytes.error().display();
    auto again = Workbook::from_bytes(*bytes);
    ASSERT_TRUE(again) << again.error().display();
    // The first format creates the part under the usual name, and its relationship takes rId2, the
    // id freed above.
    EXPECT_EQ(again->styles_part, "xl/styles.xml");
    EXPECT_TRUE(again->format_at(0, 1, 1).bold);
    EXPECT_NE(again->package->read("xl/_rels/workbook.xml.rels").value()->find("Id=\"rId2\""), std::string::npos);

    // A part of that name without a relationship is not overwritten.
    kept.emplace_back("xl/styles.xml", "stray");
    auto stray = Workbook::from_bytes(package::build(kept).value());
    ASSERT_TRUE(stray);
    ASSERT_TRUE(stray->apply_format(0, *CellRange::parse("B2"), bold));
    auto refused = stray->to_bytes();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "workbook part xl/styles.xml exists without a relationship");
}

TEST(XlsxSaveFile, SharedFormulasKeepTheirElementsAndGetNewValues) {
    ovisto::test::ScratchDir dir;
    auto wb = Workbook::open(corpus() / "sharedformulae.xlsx");
    ASSERT_TRUE(wb) << wb.error().display();
    // Sets A3 to 10, on which row 3 of the three shared groups depends: B3 becomes 10+1 = 11, C3
    // stays a boolean and D3 becomes the text x10. Only the values change; the members keep their
    // short shared elements, and B2 keeps the group's formula and range.
    ASSERT_TRUE(wb->set_input(0, 2, 0, "10"));
    auto bytes = wb->to_bytes();
    ASSERT_TRUE(bytes) << bytes.error().display();
    auto saved = package::Package::create(*bytes);
    ASSERT_TRUE(saved);
    const std::string sheet = saved->read("xl/worksheets/sheet1.xml").value().value();
    EXPECT_NE(sheet.find(R"(<c r="B3"><f t="shared" si="0"/><v>11</v></c>)"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find(R"(<c r="C3" t="b"><f t="shared" si="1"/><v>1</v></c>)"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find(R"(<c r="D3" t="str"><f t="shared" si="2"/><v>x10</v></c>)"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find(R"(<c r="B2"><f t="shared" ref="B2:B5" si="0">A2+1</f><v>3</v></c>)"), std::string::npos);

    // Writing into a group spells out every member's own formula.
    auto split = Workbook::open(corpus() / "sharedformulae.xlsx");
    ASSERT_TRUE(split);
    // B4 lies inside the group B2:B5. Once it has a formula of its own, the others are written out
    // with their references shifted, such as =A3+1 in B3. With 4 in A4, the new formula gives 400.
    ASSERT_TRUE(split->set_input(0, 3, 1, "=A4*100"));
    const fs::path target = dir / "split.xlsx";
    ASSERT_TRUE(split->save(target));
    const auto peer = dump(target, dir.path());
    ASSERT_FALSE(peer.is_null());
    const auto& cells = peer.at("formulas").at("cells");
    EXPECT_EQ(cells.at("Sheet1!B2").at("value"), "=A2+1");
    EXPECT_EQ(cells.at("Sheet1!B3").at("value"), "=A3+1");
    EXPECT_EQ(cells.at("Sheet1!B4").at("value"), "=A4*100");
    EXPECT_EQ(cells.at("Sheet1!B5").at("value"), "=A5+1");
    EXPECT_EQ(peer.at("values").at("cells").at("Sheet1!B4").at("value"), 400);

    const fs::path edited = dir / "edited.xlsx";
    // These are the bytes from the first half, where the shared groups are still intact, so
    // LibreOffice has to expand them itself and reach the model's values in columns B and D.
    ovisto::test::write_bytes(edited, *bytes);
    const auto rows = calc_rows(edited, dir.path());
    ASSERT_GE(rows.size(), 5u);
    for (std::uint32_t r = 0; r < 5; ++r) {
        const Cell* b = wb->sheets[0].cell(r, 1);
        // ASSERT rather than EXPECT, since b is dereferenced on the next line.
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(parse_number(rows[r][1]), b->value.number) << r;
        EXPECT_EQ(rows[r][3], wb->sheets[0].cell(r, 3)->value.text) << r;
    }
}
