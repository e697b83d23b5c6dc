// Computed values against LibreOffice: one table of formulas is typed into a workbook here and
// written by openpyxl without cached values for Calc to recalculate on load; every sheet comes
// back as CSV and the values must agree, but for the differences named below.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/workbook/formula.hpp"
#include "core/workbook/workbook.hpp"
#include "tests/core/document/office_fixtures.hpp"

using namespace ovisto::workbook;
namespace fs = std::filesystem;

namespace {

// Goes into the private LibreOffice profile, and has to be there before soffice starts, because
// settings are read at startup. It sets how formulas are recalculated when an OOXML file is
// loaded. openpyxl stores formulas without results, so the values compared below have to be Calc's
// own.
constexpr const char* kRecalcProfile = R"XCU(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
)XCU";

// Called with the spec and the path of the workbook to write. The spec is a list of sheets, each a
// name and a list of [cell, kind, text]. Every value arrives as text, so numbers and booleans are
// converted by kind. Text cells get their data type set after the assignment, because openpyxl
// would otherwise take a string that begins with an equals sign for a formula. The first sheet
// reuses the one that a new openpyxl workbook already has.
constexpr const char* kMake = R"PY(
import sys, json, openpyxl
spec = json.load(open(sys.argv[1], encoding="utf-8"))
wb = openpyxl.Workbook()
first = True
for name, cells in spec:
    ws = wb.active if first else wb.create_sheet()
    first = False
    ws.title = name
    for ref, kind, value in cells:
        if kind == "n":
            ws[ref] = float(value)
        elif kind == "b":
            ws[ref] = value == "TRUE"
        elif kind == "f":
            ws[ref] = "=" + value
        else:
            ws[ref] = value
            ws[ref].data_type = "s"
wb.save(sys.argv[2])
)PY";

// The name is not ASCII, so it also tests sheet prefixes in formulas, quoted and unquoted, and the
// name of the CSV file that LibreOffice writes for this sheet.
const char* const kSecond = "Данные";

// Data cells: (sheet, cell, typed text).
struct Datum {
    // Index into the two sheets, used alike for the workbook here and for the spec: 0 is Sheet1, 1
    // is kSecond.
    int sheet;
    const char* cell;
    const char* text;
};
// The formulas lean on this layout. Column A mixes numbers, texts and a boolean; B1 to B5 ascend,
// as an approximate VLOOKUP needs; B6 is a text among numbers, which sums and counts have to pass
// over. C4 is 0.1 for the comparisons to 15 digits. Z99 must stay empty, as it stands for a blank
// cell, and column E must stay free for the formulas.
const Datum kData[] = {
    {0, "A1", "10"},   {0, "A2", "abc"}, {0, "A3", "TRUE"}, {0, "A4", "5"},  {0, "A5", "apple"},
    {0, "B1", "1"},    {0, "B2", "2"},   {0, "B3", "3"},    {0, "B4", "4"},  {0, "B5", "5"},
    {0, "B6", "x"},    {0, "C1", "1.5"}, {0, "C2", "-2.5"}, {0, "C3", "0"},  {0, "C4", "0.1"},
    {1, "A1", "7"},    {1, "A2", "3"},   {1, "B1", "seven"}, {1, "B2", "three"},
};

// Formulas go into column E of the first sheet, one per row.
const char* const kFormulas[] = {
    // literals, operators and coercions
    "1+2*3-4/8", "2^10", "-2^2", "50%", "\"a\"&\"b\"&1", "1=1", "\"abc\"=\"ABC\"", "1<\"a\"", "TRUE>\"zzz\"",
    "\"a\"<\"B\"", "2<>3", "3<=3", "4>=5", "TRUE+TRUE", "\"5\"+1", "\"x\"+1", "Z99+1", "Z99&\"x\"", "Z99=0",
    "Z99=FALSE", "Z99=\"\"", "-A1", "A1%", "A2*1", "A3*2", "1/0", "0^0", "0^(-1)", "10^400", "1/0+#N/A",
    "#N/A=1", "#REF!", "1/4&\"\"", "1E+20&\"\"", "1234567.125&\"\"",
    // aggregates over ranges and literals
    "SUM(B1:C6)", "SUM(A4:A5,2,TRUE)", "SUM(B:B)", "SUM(\"x\")", "AVERAGE(B1:B5)", "AVERAGE(B6)",
    "MIN(C1:C4)", "MAX(A:A)", "MIN(B6)", "COUNT(B1:C6)", "COUNTA(A1:C6)", "COUNT(1,\"2\",\"x\",TRUE)",
    "COUNTA(1,\"\",TRUE)", "SUM(A1:A5,1/0)",
    // text functions
    "CONCAT(A1:A2,1)", "CONCATENATE(\"a\",B1,\"b\")", "LEN(\"ёжик\")", "TRIM(\"  a   b \")", "UPPER(\"straße\")",
    "UPPER(\"ёжик\")", "LOWER(\"ÀБВ\")", "LEN(C1)",
    // IF, ROUND, ABS, TODAY
    "IF(A1>5,\"big\")", "IF(A1<5,\"big\")", "IF(A1<5,\"big\",\"small\")", "IF(0,1,)", "IF(\"x\",1,2)",
    "ROUND(2.5,0)", "ROUND(-2.5,0)", "ROUND(1234.5678,2)", "ROUND(1234,-2)", "ROUND(1.005,2)", "ABS(-3)",
    "ABS(\"x\")", "TODAY()",
    // criteria
    "COUNTIF(A1:C6,\">2\")", "COUNTIF(A1:C6,5)", "COUNTIF(A1:C6,\"a*\")", "COUNTIF(A1:C6,\"?pple\")",
    "COUNTIF(A1:C6,\"<>abc\")", "COUNTIF(B1:B6,\"<=3\")", "COUNTIF(A1:A5,TRUE)", "COUNTIF(C1:C4,\"<0\")",
    "SUMIF(B1:B6,\">2\")", "SUMIF(A1:A5,\"apple\",B1:B5)", "SUMIF(A1:A5,\"<>abc\",B1)", "SUMIF(B:B,\">=4\")",
    "COUNTIF(B:B,\">=4\")",
    // look-ups
    "VLOOKUP(\"APPLE\",A1:B5,2,FALSE)", "VLOOKUP(\"a*\",A1:B5,2,FALSE)", "VLOOKUP(3.5,B1:C5,2)",
    "VLOOKUP(3,B1:C5,2,TRUE)", "VLOOKUP(9,B1:C5,2,FALSE)", "VLOOKUP(2,B1:C5,3,FALSE)", "VLOOKUP(2,B1:C5,0,FALSE)",
    "VLOOKUP(7,Данные!A1:B2,2,FALSE)", "VLOOKUP(0.5,B1:C5,2)",
    // a second sheet, and whole columns there
    "Данные!A1*2", "SUM(Данные!A:A)", "'Данные'!B2&\"!\"",
    // numbers compared as the peers compare them, to 15 significant digits, criteria included
    "SUM(0.1,0.2)=0.3", "1.1*3=3.3", "1-0.9=0.1", "0.1+0.2<=0.3", "0.1+0.2>0.3", "0.1+0.2<>0.3",
    "1.00000000000001=1", "1.00000000000001>1", "IF(SUM(0.1,0.2)=0.3,\"OK\",\"Mismatch\")", "COUNTIF(C4,0.3-0.2)",
    "SUMIF(C1:C4,0.3-0.2,B1:B4)", "VLOOKUP(0.3-0.2,C4:C4,1,FALSE)",
    // TRUE() and FALSE(), as LibreOffice writes every boolean constant
    "VLOOKUP(2,B1:C5,2,FALSE())", "IF(TRUE(),A1*10,0)", "FALSE()", "TRUE()+1", "COUNTIF(A1:A5,TRUE())",
    // the listed differences
    "A1:A2",
    // the listed differences
    "(-8)^(1/3)", "B:B", "1/3&\"\"", "E200+1", "TRUE>\"zzz\"", "0^0", "0^(-1)", "1E+20&\"\"", "SUM(A1:B6)",
    "COUNT(A1:C6)", "CONCATENATE(\"a\",B1,TRUE)", "SUM(A1:A5,\"2\",TRUE)", "UPPER(\"straße\")",
    "VLOOKUP(2,B1:C5,3,FALSE)", "VLOOKUP(2,B1:C5,0,FALSE)",
};

// Where our values differ from Calc's on purpose, and why.
const std::map<std::string, std::string> kDifferent = {
    {"(-8)^(1/3)", "a negative base to a fractional power is #NUM!; Calc takes the real cube root"},
    {"B:B", "a multi-cell reference used as one value is #VALUE!; Calc intersects it with the formula's row"},
    {"TRUE>\"zzz\"", "booleans order after texts; Calc orders them as numbers"},
    {"0^0", "zero to the power zero is #NUM!; Calc gives 1"},
    {"0^(-1)", "zero to a negative power is #DIV/0!; Calc gives #NUM!"},
    {"1E+20&\"\"", "a large number's text has a short exponent; Calc writes three exponent digits"},
    {"SUM(A1:B6)", "a stored boolean is no number in a range; Calc reads a boolean as 1"},
    {"COUNT(A1:C6)", "a stored boolean is no number in a range; Calc reads a boolean as 1"},
    {"CONCATENATE(\"a\",B1,TRUE)", "TRUE joins as its word; Calc joins it as 1"},
    {"SUM(A1:A5,\"2\",TRUE)", "a text argument that reads as a number is added; Calc refuses it"},
    {"UPPER(\"straße\")", "upper case uses the full mapping (SS); Calc maps the sharp s to its capital"},
    {"VLOOKUP(2,B1:C5,3,FALSE)", "a column beyond the table is #REF!; Calc shows Err:502"},
    {"VLOOKUP(2,B1:C5,0,FALSE)", "a column below 1 is #VALUE!; Calc shows Err:502"},
    {"1/3&\"\"", "the text of a number below 1 keeps 14 decimals; Calc writes 15 significant digits"},
    {"E200+1", "a cycle is #REF!; Calc shows Err:522"},
};

struct Csv {
    std::vector<std::vector<std::string>> rows;
    // A position outside the data reads as an empty string, so a short row or a missing last row
    // looks the same as blank cells and needs no check by the caller.
    std::string at(std::uint32_t row, std::uint32_t column) const {
        if (row >= rows.size() || column >= rows[row].size()) return {};
        return rows[row][column];
    }
};

// Reads Calc's output without any of the workbook library's own CSV code, so a fault in that code
// cannot distort this comparison. It goes through the text once, and the quoted flag decides
// whether a comma or line break is data or ends a field.
Csv parse_csv(const std::string& text) {
    Csv csv;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the single one, or the first quote of the
            // pair would end the field. For "a""b" the pair adds one quote and the index skips the
            // second, giving a"b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            // A string that has been moved from holds an unspecified value, so it is cleared
            // before the next field is collected. The same goes for the row below.
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            csv.rows.push_back(std::move(row));
            row.clear();
        } else if (c != '\r') {
            // Carriage returns outside quotes are dropped, so CRLF ends a row just as a bare line
            // feed does. Inside quotes they are kept.
            field += c;
        }
    }
    // Text without a final line break still has its last row pending here. After a final line
    // break both are empty, so no extra blank row is added.
    if (!field.empty() || !row.empty()) {
        row.push_back(std::move(field));
        csv.rows.push_back(std::move(row));
    }
    return csv;
}

std::string shown(const CellValue& v) {
    // The text form used for everything but numbers in agree, and for failure messages. Kinds
    // without a case of their own, such as texts, show their text member.
    switch (v.kind) {
        case CellValue::Kind::Empty: return "";
        case CellValue::Kind::Number: return shortest_text(v.number);
        case CellValue::Kind::Bool: return v.boolean ? "TRUE" : "FALSE";
        default: return v.text;
    }
}

// Days from 1899-12-30 of a civil date.
double serial(int y, int m, int d) {
    // January and February count as months of the year before, which puts the leap day at the very
    // end of the counted year. The comparison yields 1 for those two months and 0 otherwise.
    y -= m <= 2;
    // Integer division rounds towards zero, so negative years are first lowered by 399 to get the
    // 400-year block that begins at or before them.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Day within a year that begins on 1 March, from 0. 1 March gives (0 + 2) / 5 + 1 - 1 = 0, and
    // 1 January gives (153 * 10 + 2) / 5 = 306.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days. Taking off 719468 makes 1970-01-01 day 0, and 25569 is that
    // day's spreadsheet serial. Traced for that date: y = 1969, era 4, yoe 369, doy 306, doe
    // 135080; 4 * 146097 + 135080 = 719468, so the result is 25569.
    return era * 146097 + doe - 719468 + 25569;
}

// Numbers agree to 15 significant digits (Calc writes percentages and dates formatted);
// everything else by text.
bool agree(const CellValue& ours, const std::string& theirs) {
    if (ours.kind == CellValue::Kind::Number) {
        int m = 0, d = 0, y = 0;
        char tail = 0;
        // The extra %c catches anything after the year: a plain date fills three fields, a date
        // followed by more text fills four and is not taken as one. Calc's month comes first.
        // Dates such as the result of TODAY() are then compared as serial numbers.
        if (std::sscanf(theirs.c_str(), "%d/%d/%d%c", &m, &d, &y, &tail) == 3) return ours.number == serial(y, m, d);
        char* end = nullptr;
        double x = std::strtod(theirs.c_str(), &end);
        // For "50%" strtod stops at the sign; x becomes 0.5 and end moves past the sign, so the
        // test below finds the text fully read.
        if (*end == '%' && end[1] == '\0') {
            x /= 100;
            ++end;
        }
        // The whole text must have been read as a number. Empty text needs its own test, because
        // strtod then leaves end on the terminating zero, as a full read would.
        if (theirs.empty() || *end != '\0') return false;
        char a[64], b[64];
        // One digit before the point and 14 after it make 15 significant digits, so
        // 0.30000000000000004 and 0.3 print alike.
        std::snprintf(a, sizeof a, "%.14e", ours.number);
        std::snprintf(b, sizeof b, "%.14e", x);
        // The second test is for zero: -0 and 0 are equal, but they print with different signs.
        return std::string(a) == b || ours.number == x;
    }
    return shown(ours) == theirs;
}

TEST(EvalOffice, ValuesAgreeWithCalc) {
    ASSERT_TRUE(ovisto::test::have_tool("soffice")) << "LibreOffice is needed (scripts/deps.sh installs it)";
    Workbook wb;
    // The sheet names must be the same as those in the spec, since formulas name the second sheet
    // and the CSV files found later are named after both.
    wb.sheets.push_back(Sheet::empty("Sheet1", OriginRead{0, "xl/worksheets/sheet1.xml", "rId1", "Sheet1"}));
    wb.sheets.push_back(Sheet::empty(kSecond, OriginRead{1, "xl/worksheets/sheet2.xml", "rId2", kSecond}));
    nlohmann::json spec = nlohmann::json::array();
    spec.push_back({"Sheet1", nlohmann::json::array()});
    spec.push_back({kSecond, nlohmann::json::array()});
    std::vector<std::vector<std::pair<CellRef, std::string>>> inputs(2);
    for (const Datum& d : kData) {
        inputs[d.sheet].emplace_back(*CellRef::parse(d.cell), d.text);
        auto in = wb.parse_input(d.text);
        ASSERT_TRUE(in);
        // The kind comes from our own reading of the typed text, so both workbooks hold each data
        // cell with the same type. A difference in a result then comes from the calculation and
        // not from the input.
        const char* kind = in->value.kind == CellValue::Kind::Number ? "n"
                           : in->value.kind == CellValue::Kind::Bool  ? "b"
                                                                      : "s";
        spec[d.sheet][1].push_back({d.cell, kind, d.text});
    }
    std::uint32_t row = 0;
    for (const char* f : kFormulas) {
        const CellRef cell{row++, 4};
        inputs[0].emplace_back(cell, std::string("=") + f);
        // The workbook here takes the formula as typed, with its equals sign. The file takes the
        // form used for storage, and the script adds the sign there.
        spec[0][1].push_back({cell.to_string(), "f", formula::storage_text(f)});
    }
    // The cycle of the last formula: E200 reads the cell that reads it.
    inputs[0].emplace_back(CellRef{199, 4}, "=E" + std::to_string(row) + "+1");
    spec[0][1].push_back({"E200", "f", "E" + std::to_string(row) + "+1"});
    for (std::size_t s = 0; s < 2; ++s) {
        // The first sheet is filled before the second, so formulas such as Данные!A1*2 are entered
        // while their source is still empty. Their values are right only if the second call
        // recalculates across sheets.
        auto ok = wb.set_inputs(s, inputs[s]);
        ASSERT_TRUE(ok) << ok.error().display();
    }

    ovisto::test::ScratchDir dir;
    ovisto::test::write_bytes(dir / "spec.json", spec.dump());
    ovisto::test::write_bytes(dir / "make.py", kMake);
    ASSERT_EQ(ovisto::test::run_tool({"/usr/bin/python3", (dir / "make.py").string(), (dir / "spec.json").string(),
                                      (dir / "book.xlsx").string()},
                                     120, (dir / "make.log").string()),
              0)
        << ovisto::test::read_bytes(dir / "make.log");
    const fs::path profile = dir / "profile";
    fs::create_directories(profile / "user");
    // LibreOffice reads its user settings from this name inside the profile's user directory, so
    // the file must be in place before the conversion below starts.
    ovisto::test::write_bytes(profile / "user" / "registrymodifications.xcu", kRecalcProfile);
    const fs::path out = dir / "csv";
    fs::create_directories(out);
    // Each sheet comes out as a file of its own, named book-<sheet>.csv. The exit status is not
    // used: success is judged by the two files being there, and the log is shown if the first is
    // not.
    ovisto::test::run_tool({"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless", "--norestore",
                            "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
                            "--outdir", out.string(), (dir / "book.xlsx").string()},
                           180, (out / "soffice.log").string());
    const fs::path first = out / "book-Sheet1.csv";
    ASSERT_TRUE(fs::exists(first)) << ovisto::test::read_bytes(out / "soffice.log");
    ASSERT_TRUE(fs::exists(out / (std::string("book-") + kSecond + ".csv")));
    const Csv calc = parse_csv(ovisto::test::read_bytes(first));

    std::size_t checked = 0;
    row = 0;
    for (const char* f : kFormulas) {
        // Formulas were entered in table order from E1 down, so counting rows again finds both our
        // cell and Calc's field for each formula.
        const Cell* c = wb.sheets[0].cell(row, 4);
        ASSERT_NE(c, nullptr) << f;
        const std::string theirs = calc.at(row, 4);
        const bool same = agree(c->value, theirs);
        if (auto it = kDifferent.find(f); it != kDifferent.end()) {
            // A listed difference must still be one. If either side changes and the two agree,
            // this fails and shows the outdated reason. The key is the exact formula text, so a
            // formula that stands twice in the table is treated the same both times.
            EXPECT_FALSE(same) << f << " now agrees with Calc (" << theirs << "): " << it->second;
        } else {
            EXPECT_TRUE(same) << "=" << f << ": ours " << shown(c->value) << ", Calc " << theirs;
            // A failed expectation does not stop the test, so this counts the comparisons made,
            // not those that passed. The floor after the loop keeps the test from passing when
            // most formulas have moved to the list of differences.
            ++checked;
        }
        ++row;
    }
    EXPECT_GT(checked, 80u);
    // The typed data comes back unchanged on both sheets.
    const Csv second = parse_csv(ovisto::test::read_bytes(out / (std::string("book-") + kSecond + ".csv")));
    // Row 0, column 1 is B1. This also shows that the second file holds the second sheet and not a
    // copy of the first, whose B1 is 1.
    EXPECT_EQ(second.at(0, 1), "seven");
    EXPECT_EQ(calc.at(0, 0), "10");
}

}  // namespace
