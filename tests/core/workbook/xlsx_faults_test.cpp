// Workbooks that once gave wrong figures, lost cells, refusals or a crash: the files of the
// shared fault corpus and small files written here, each case checking what it showed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/workbook/csv.hpp"
#include "core/workbook/eval.hpp"
#include "core/workbook/numfmt.hpp"
#include "core/workbook/template.hpp"
#include "core/workbook/workbook.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/corpora.hpp"

using namespace ovisto::workbook;
namespace fs = std::filesystem;

namespace {

fs::path faults() { return ovisto::test::shared_corpus("faults") / "xlsx"; }

constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A minimal worksheet part around the given row markup. The rows are inserted as they are, so the
// caller must escape characters such as & and < in formulas.
std::string sheet_xml(std::string_view rows) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" + std::string(kMain) +
           "\"><sheetData>" + std::string(rows) + "</sheetData></worksheet>";
}

// The blank template with some parts replaced or added.
std::string package_with(std::vector<std::pair<std::string, std::string>> changes) {
    auto entries = templates::blank_entries();
    for (auto& [name, bytes] : entries) {
        // A change whose name matches takes the place of the template's part and is removed from
        // the list. The loop must stop right after the removal, because erase makes the iterator
        // invalid.
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it->first == name) {
                bytes = std::move(it->second);
                changes.erase(it);
                break;
            }
        }
    }
    // What is left matched no part of the template and is added as a new one.
    for (auto& c : changes) entries.push_back(std::move(c));
    return package::build(entries).value();
}

// The text of one part of a saved workbook. A missing part gives an empty string, so a search in
// it finds nothing and the calling check fails there.
std::string part(const std::string& bytes, std::string_view name) {
    auto pkg = package::Package::create(bytes);
    EXPECT_TRUE(pkg);
    if (!pkg) return {};
    auto text = pkg->read(name);
    return text && *text ? **text : std::string();
}

// The reference has to be a valid one, as the parse result is used without a check, and the sheet
// must exist. The pointer leads into the workbook, so it must not be used after the workbook is
// gone.
const Cell* at(const Workbook& wb, std::size_t sheet, std::string_view a1) {
    const CellRef c = *CellRef::parse(a1);
    return wb.sheets[sheet].cell(c.row, c.column);
}
// The text as a user would see it, which for dates depends on the workbook's date system. A cell
// that does not exist gives an empty string.
std::string shown(const Workbook& wb, std::size_t sheet, std::string_view a1) {
    const Cell* c = at(wb, sheet, a1);
    return c ? c->display(wb.date1904) : std::string();
}
// Whether the cell is in the sheet's set of results that are not up to date.
bool pending(const Workbook& wb, std::size_t sheet, std::string_view a1) {
    return wb.sheets[sheet].pending.contains(*CellRef::parse(a1));
}

// Saves to memory and reads the result as a new workbook, so that what follows depends on the
// file's contents alone and not on state left from the edit. A failure is recorded and an empty
// workbook returned.
Workbook reload(const Workbook& wb) {
    auto bytes = wb.to_bytes();
    EXPECT_TRUE(bytes) << bytes.error().display();
    auto again = Workbook::from_bytes(bytes ? *bytes : std::string());
    EXPECT_TRUE(again) << again.error().display();
    return again ? std::move(*again) : Workbook{};
}

// Counts over all sheets the cells whose value is exactly this error; the comparison adds 0 or 1
// per cell.
std::size_t errors_of(const Workbook& wb, std::string_view error) {
    std::size_t n = 0;
    for (const Sheet& s : wb.sheets) {
        for (const auto& [ref, c] : s.cells) n += c.value.kind == CellValue::Kind::Error && c.value.text == error;
    }
    return n;
}

// One entry of the table in the test below. As each check is a function of its own, a failed
// ASSERT leaves just that check and the cases after it still run.
struct Case {
    std::string name;
    std::function<void()> check;
};

// A file that does not open is recorded as a failure and replaced by an empty workbook, so a
// caller that goes on to use a sheet has to make sure there is one.
Workbook open_fault(std::string_view file) {
    auto wb = Workbook::open(faults() / file);
    EXPECT_TRUE(wb) << file << ": " << wb.error().display();
    return wb ? std::move(*wb) : Workbook{};
}

// Read from the source tree. A catalogue that cannot be opened gives an empty string, in which
// has_key finds no key.
std::string catalogue(std::string_view lang) {
    std::ifstream in(std::string(OVISTO_SOURCE_DIR) + "/resources/i18n/" + std::string(lang) + ".toml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether the [sheet_editor] section of a catalogue has the key.
bool has_key(const std::string& text, std::string_view key) {
    // The line breaks on both sides make this match a whole header line and not the same words
    // inside a text.
    const std::size_t section = text.find("\n[sheet_editor]\n");
    if (section == std::string::npos || !key.starts_with("sheet_editor.")) return false;
    // The next line that starts with a bracket ends the section. If there is none the result is
    // npos, which is larger than any position, so the last comparison still holds.
    const std::size_t end = text.find("\n[", section + 1);
    // For "sheet_editor.error_password" this looks for a line beginning with error_password = and
    // an opening quote. Starting at the line break keeps a longer key that merely ends the same
    // way from matching.
    const std::string entry = "\n" + std::string(key.substr(key.find('.') + 1)) + " = \"";
    const std::size_t found = text.find(entry, section);
    return found != std::string::npos && found < end;
}

}  // namespace

TEST(XlsxFaults, EachFaultIsMended) {
    ASSERT_TRUE(fs::is_directory(faults())) << faults();
    const std::vector<Case> cases = {
        {"a shared string twelve thousand cells point at is held once, and an edited save keeps it shared",
         [] {
             Workbook wb = open_fault("poi-poc-shared-strings.xlsx");
             ASSERT_EQ(wb.sheets.size(), 1u);
             const Sheet& sh = wb.sheets[0];
             // Taken before the edit, because `sh` refers to the live sheet and would show the new
             // cell as well.
             const std::size_t cells = sh.cells.size();
             ASSERT_GE(cells, 11'997u);
             const CellText& first = sh.cells.begin()->second.value.text;
             EXPECT_GT(first.size(), 1'000'000u);
             std::size_t apart = 0;
             // Equal text is not enough here: same_storage tells whether a cell points at the one
             // held string or has a copy of its own.
             for (const auto& [ref, c] : sh.cells) apart += !c.value.text.same_storage(first);
             EXPECT_EQ(apart, 0u);
             // Rows and columns count from zero, so row 5000 and column 0 are A5001, a new cell,
             // and the count after the reload is one higher.
             ASSERT_TRUE(wb.set_input(0, 5000, 0, "12345.5"));
             auto bytes = wb.to_bytes();
             ASSERT_TRUE(bytes) << bytes.error().display();
             // Deflate shrinks data about a thousandfold at best, so nearly twelve thousand copies
             // of a text of over a million characters could not fit in this size.
             EXPECT_LT(bytes->size(), 4'000'000u);
             auto again = Workbook::from_bytes(std::move(*bytes));
             ASSERT_TRUE(again) << again.error().display();
             EXPECT_EQ(again->sheets[0].cells.size(), cells + 1);
             EXPECT_EQ(shown(*again, 0, "A5001"), "12345.5");
             // Compared, not printed: a megabyte.
             EXPECT_TRUE(again->sheets[0].cells.begin()->second.value.text == first);
             // Cells are counted as they are read: past the limit the rest is not kept.
             std::string rows;
             // Four rows of five cells make 20: a limit of 20 is just met and one of 19 is passed.
             // The cells are empty and carry no reference, and are counted all the same.
             for (int r = 1; r <= 4; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c/><c/><c/><c/><c/></row>";
             auto under = scan::sheet(sheet_xml(rows), 20);
             ASSERT_TRUE(under);
             EXPECT_FALSE(under->over_limit);
             auto over = scan::sheet(sheet_xml(rows), 19);
             ASSERT_TRUE(over);
             EXPECT_TRUE(over->over_limit);
         }},
        {"a cached text result stands where the function cannot be evaluated",
         [] {
             const Workbook wb = open_fault("poi-StructuredRefs-lots-with-lookups.xlsx");
             EXPECT_EQ(errors_of(wb, "#NAME?"), 0u);
             // A blank text result and an empty one, and a formula reading them.
             auto small = Workbook::from_bytes(package_with({{"xl/worksheets/sheet1.xml",
                                                               sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"str\"><f>FOO(1)</f><v xml:space=\"preserve\"> </v></c>"
                                                                         "<c r=\"B1\" t=\"str\"><f>FOO(2)</f><v></v></c>"
                                                                         "<c r=\"C1\" t=\"str\"><f>A1&amp;B1&amp;\"x\"</f><v> x</v></c></row>")}}));
             ASSERT_TRUE(small) << small.error().display();
             // FOO is no known function, so the text cached in the file has to stand. A single
             // space and an empty text are the cases easily lost on the way; C1 joins both with
             // "x", and its cached value and a fresh computation agree on " x".
             EXPECT_EQ(at(*small, 0, "A1")->value, CellValue::of_text(" "));
             EXPECT_EQ(at(*small, 0, "B1")->value, CellValue::of_text(""));
             EXPECT_EQ(at(*small, 0, "C1")->value, CellValue::of_text(" x"));
         }},
        {"results that could not be recomputed after an edit are marked, saved without their old values, stay marked "
         "after a reload, and ask for recalculation",
         [] {
             auto wb = Workbook::from_bytes(package_with(
                 {{"xl/worksheets/sheet1.xml", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>5</v></c><c r=\"C1\"><f>INT(A1/2)</f><v>2</v></c>"
                                                         "<c r=\"D1\"><f>C1+1</f><v>3</v></c><c r=\"E1\"><f>A1*2</f><v>10</v></c></row>")}}));
             ASSERT_TRUE(wb) << wb.error().display();
             EXPECT_TRUE(wb->sheets[0].pending.empty());  // trusted as the file left them
             // A1 goes from 5 to 9. INT is not evaluated here, so C1 cannot be brought up to date,
             // and D1 fails with it because it reads C1. E1 needs nothing but A1 and becomes 18.
             ASSERT_TRUE(wb->set_input(0, 0, 0, "9"));
             EXPECT_TRUE(pending(*wb, 0, "C1"));
             EXPECT_TRUE(pending(*wb, 0, "D1"));
             EXPECT_FALSE(pending(*wb, 0, "E1"));
             EXPECT_EQ(at(*wb, 0, "E1")->value, CellValue::of_number(18));
             // The two reasons differ: C1 is itself the cause and names the function, while D1
             // names the cell it reads.
             const auto why_c = eval::untrusted(wb->sheets, 0, *CellRef::parse("C1"));
             ASSERT_TRUE(why_c);
             EXPECT_EQ(why_c->why, eval::Untrusted::Why::Unknown);
             EXPECT_EQ(why_c->detail, "INT");
             const auto why_d = eval::untrusted(wb->sheets, 0, *CellRef::parse("D1"));
             ASSERT_TRUE(why_d);
             EXPECT_EQ(why_d->why, eval::Untrusted::Why::Reads);
             EXPECT_EQ(why_d->detail, "C1");
             auto bytes = wb->to_bytes();
             ASSERT_TRUE(bytes);
             // This attribute asks the program that opens the file to compute all formulas again.
             EXPECT_NE(part(*bytes, "xl/workbook.xml").find("fullCalcOnLoad=\"1\""), std::string::npos);
             // Another program showing cached values would show the old 2 and 3 without a mark.
             const std::string sheet = part(*bytes, "xl/worksheets/sheet1.xml");
             EXPECT_NE(sheet.find("<c r=\"C1\"><f>INT(A1/2)</f></c>"), std::string::npos) << sheet;
             EXPECT_NE(sheet.find("<c r=\"D1\"><f>C1+1</f></c>"), std::string::npos) << sheet;
             EXPECT_NE(sheet.find("<c r=\"E1\"><f>A1*2</f><v>18</v></c>"), std::string::npos) << sheet;
             // The marks are not carried over in memory, so the reload has to find them again from
             // formulas stored without a value.
             const Workbook again = reload(*wb);
             EXPECT_TRUE(pending(again, 0, "C1"));
             EXPECT_TRUE(pending(again, 0, "D1"));
             EXPECT_FALSE(pending(again, 0, "E1"));
             EXPECT_NE(at(again, 0, "C1")->value, CellValue::of_number(2));
             EXPECT_NE(at(again, 0, "D1")->value, CellValue::of_number(3));
             // A cycle says so.
             auto cycle = Workbook::blank();
             ASSERT_TRUE(cycle);
             // A1 reads B1 and B1 reads A1. Each also reads a cell that is not up to date, but the
             // reason given must be the cycle.
             ASSERT_TRUE(cycle->set_input(0, 0, 0, "=B1+1"));
             ASSERT_TRUE(cycle->set_input(0, 0, 1, "=A1+1"));
             const auto why = eval::untrusted(cycle->sheets, 0, CellRef{0, 0});
             ASSERT_TRUE(why);
             EXPECT_EQ(why->why, eval::Untrusted::Why::Cycle);
         }},
        {"after an edited save, only the formulas reading a changed cell are marked on the next open",
         [] {
             Workbook wb = open_fault("made-unrelated_marked.xlsx");
             ASSERT_TRUE(wb.set_input(0, 0, 0, "6"));
             // X1 does not depend on the edited cell, so it must stay unmarked both right after
             // the edit and after the reload.
             EXPECT_FALSE(pending(wb, 0, "X1"));
             const Workbook again = reload(wb);
             EXPECT_EQ(at(again, 0, "B1")->value, CellValue::of_number(12));
             for (const char* a1 : {"B1", "X1", "Y1"}) EXPECT_FALSE(pending(again, 0, a1)) << a1;
             EXPECT_EQ(at(again, 0, "X1")->value, CellValue::of_number(7));
             EXPECT_EQ(at(again, 0, "Y1")->value, CellValue::of_number(8));
             // Reading the edited cell, directly or through another, marks; the rest stays the file's.
             auto chain = Workbook::from_bytes(package_with(
                 {{"xl/worksheets/sheet1.xml",
                   sheet_xml("<row r=\"1\"><c r=\"A1\"><v>5</v></c><c r=\"B1\"><f>INT(A1)</f><v>5</v></c>"
                             "<c r=\"C1\"><f>B1*2</f><v>10</v></c><c r=\"D1\"><f>INT(9.5)</f><v>9</v></c>"
                             "<c r=\"E1\"><f>D1+1</f><v>10</v></c></row>")}}));
             ASSERT_TRUE(chain) << chain.error().display();
             ASSERT_TRUE(chain->set_input(0, 0, 0, "6"));
             // Saved and read twice, because the second save starts from a workbook whose marks
             // came from a file. B1 reads the edited cell and C1 reads B1, so both stay marked; D1
             // and E1 depend on no edited cell and keep the file's 9 and 10.
             const Workbook after = reload(reload(*chain));
             for (const char* a1 : {"B1", "C1"}) EXPECT_TRUE(pending(after, 0, a1)) << a1;
             for (const char* a1 : {"D1", "E1"}) EXPECT_FALSE(pending(after, 0, a1)) << a1;
             EXPECT_EQ(at(after, 0, "E1")->value, CellValue::of_number(10));
         }},
        {"an array formula the file keeps no value for is marked, not shown as an empty cell",
         [] {
             const Workbook wb = open_fault("php-issue.3720.xlsx");
             std::size_t kept = 0;
             for (std::size_t s = 0; s < wb.sheets.size(); ++s) {
                 for (CellRef ref : wb.sheets[s].kept_formulas) {
                     const Cell* c = wb.sheets[s].cell(ref.row, ref.column);
                     // Formulas the file did keep a value for are passed over; the check concerns
                     // those that would otherwise look like empty cells.
                     if (!c || c->value.kind != CellValue::Kind::Empty) continue;
                     ++kept;
                     EXPECT_TRUE(wb.sheets[s].pending.contains(ref)) << wb.sheets[s].name << "!" << ref.to_string();
                 }
             }
             // Without this the loop could pass on a workbook that has no such formula.
             EXPECT_GT(kept, 0u);
             auto small = Workbook::from_bytes(package_with(
                 {{"xl/worksheets/sheet1.xml",
                   sheet_xml("<row r=\"1\"><c r=\"A1\"><f t=\"array\" ref=\"A1\">SUM(B1:B2*2)</f></c>"
                             "<c r=\"B1\"><v>1</v></c><c r=\"C1\"><f t=\"array\" ref=\"C1\">SUM(B1:B2*2)</f><v>2</v></c>"
                             "<c r=\"D1\"><f>A1+1</f></c></row>")}}));
             ASSERT_TRUE(small) << small.error().display();
             // A1 and C1 hold the same array formula and differ in one thing: C1 has a stored
             // value and A1 has none. The stored value alone keeps C1 unmarked.
             EXPECT_TRUE(pending(*small, 0, "A1"));
             EXPECT_FALSE(pending(*small, 0, "C1"));
             EXPECT_TRUE(pending(*small, 0, "D1"));  // it reads the array formula's missing value
             const auto why = eval::untrusted(small->sheets, 0, *CellRef::parse("A1"));
             ASSERT_TRUE(why);
             EXPECT_EQ(why->why, eval::Untrusted::Why::Kept);
         }},
        {"TRUE() and FALSE() are the boolean constants",
         [] {
             const Workbook wb = open_fault("made-false_call.xlsx");
             EXPECT_TRUE(wb.sheets[0].pending.empty());
             EXPECT_EQ(at(wb, 0, "C1")->value, CellValue::of_text("two"));
             EXPECT_EQ(at(wb, 0, "C2")->value, CellValue::of_number(10));
             EXPECT_EQ(at(wb, 0, "C3")->value, CellValue::of_text("three"));
             // With an argument it is no constant: the wrong count of arguments says so.
             auto typed = Workbook::blank();
             ASSERT_TRUE(typed);
             // IF(FALSE(),1,2) takes its last argument and gives 2.
             ASSERT_TRUE(typed->set_inputs(0, {{CellRef{0, 0}, "=IF(FALSE(),1,2)"}, {CellRef{0, 1}, "=TRUE(1)"}}));
             EXPECT_EQ(typed->sheets[0].cell(0, 0)->value, CellValue::of_number(2));
             EXPECT_NE(typed->sheets[0].cell(0, 1)->value, CellValue::of_bool(true));
         }},
        {"the 1904 date system is shown, kept on save, and used by TODAY",
         [] {
             Workbook wb = open_fault("sheetjs-1904_1904.xlsx");
             EXPECT_TRUE(wb.date1904);
             // In the 1904 system serial 0 is 1 January 1904, so serial 1 is shown as the second.
             EXPECT_EQ(shown(wb, 0, "B1"), "1904-01-02");
             // Excel's own TEXT() results, cached beside each date.
             for (const char* row : {"1", "2", "3", "4", "5"}) {
                 const std::string b = std::string("B") + row, c = std::string("C") + row;
                 // Rows without a text in column C have no result to compare with and are skipped.
                 if (at(wb, 0, c) && at(wb, 0, c)->value.kind == CellValue::Kind::Text) {
                     EXPECT_EQ(shown(wb, 0, b), at(wb, 0, c)->value.text) << b;
                 }
             }
             const Workbook calendar = open_fault("php-1904_Calendar.xlsx");
             EXPECT_EQ(shown(calendar, 0, "A1"), "2022-01-01");
             // The edit goes through before the reload so that the flag is tested on a workbook
             // that was changed, not just read.
             ASSERT_TRUE(wb.set_input(0, 5, 0, "1"));
             const Workbook again = reload(wb);
             EXPECT_TRUE(again.date1904);
             // The two systems start 1462 days apart: 1 January 1904 is serial 1462 in the 1900
             // system and 0 in the 1904 one.
             EXPECT_EQ(numfmt::today_serial(true), numfmt::today_serial() - 1462);
         }},
        {"a cell typed into a sheet with an object anchor lands in the sheet's rows, the anchor untouched",
         [] {
             Workbook wb = open_fault("poi-bug64512_embed.xlsx");
             // Taken from the package as opened, before the edit, to compare the object markup
             // with afterwards.
             const std::string before = part(wb.package->bytes(), "xl/worksheets/sheet1.xml");
             ASSERT_TRUE(wb.set_input(0, 0, 0, "12345.5"));
             auto bytes = wb.to_bytes();
             ASSERT_TRUE(bytes) << bytes.error().display();
             const std::string after = part(*bytes, "xl/worksheets/sheet1.xml");
             // The anchor has xdr:row elements of its own that hold a position and are not sheet
             // rows. The typed row has to go directly into sheetData and not among them.
             EXPECT_NE(after.find("<sheetData><row r=\"1\""), std::string::npos) << after.substr(0, 2000);
             const std::string anchor = "<xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff>";
             EXPECT_NE(after.find(anchor), std::string::npos);
             // From the objects to the end of the part, not one byte may differ.
             EXPECT_EQ(after.substr(after.find("<oleObjects>")), before.substr(before.find("<oleObjects>")));
             const Workbook again = reload(wb);
             EXPECT_EQ(at(again, 0, "A1")->value, CellValue::of_number(12345.5));
             EXPECT_EQ(again.sheets[0].cells.size(), 1u);
             // Inserting a row moves the sheet's rows, not the anchor's row numbers.
             const structure::Shift one{.at = 0, .count = 1};
             auto parts = wb.structure_parts(0, structure::Target{wb.sheets[0].name, one});
             if (auto* texts = std::get_if<std::map<std::string, std::string>>(&parts)) {
                 // A row number attribute on xdr:row would show that the renumbering took the
                 // anchor's element for a row of the sheet.
                 for (const auto& [name, text] : *texts) EXPECT_EQ(text.find("<xdr:row r="), std::string::npos) << name;
             }
         }},
        {"merged areas are read, and move with inserted rows",
         [] {
             auto wb = Workbook::from_bytes(package_with({{"xl/worksheets/sheet1.xml",
                                                           "<?xml version=\"1.0\"?><worksheet xmlns=\"" + std::string(kMain) +
                                                               "\"><sheetData><row r=\"2\"><c r=\"B2\"><v>1</v></c></row></sheetData>"
                                                               "<mergeCells count=\"2\"><mergeCell ref=\"B2:D3\"/><mergeCell ref=\"F1\"/>"
                                                               "</mergeCells></worksheet>"}}));
             ASSERT_TRUE(wb) << wb.error().display();
             // The file lists two areas, but F1 is a single cell and merges nothing, so one
             // remains.
             ASSERT_EQ(wb->sheets[0].merges.size(), 1u);
             EXPECT_EQ(wb->sheets[0].merges[0].a1(), "B2:D3");
             // Two rows go in above the first, which moves B2:D3 down to B4:D5 with its size
             // unchanged.
             wb->sheets[0].reshape(structure::Shift{.at = 0, .count = 2});
             ASSERT_EQ(wb->sheets[0].merges.size(), 1u);
             EXPECT_EQ(wb->sheets[0].merges[0].a1(), "B4:D5");
         }},
        {"number formats keep currency text, conditions and the literals between digits",
         [] {
             const Workbook money = open_fault("poi-48962.xlsx");
             EXPECT_EQ(shown(money, 0, "F13"), "355,232.32 €");
             const Workbook km = open_fault("poi-FormatKM.xlsx");
             for (const auto& [cell, c] : km.sheets[0].cells) {
                 if (c.value.kind != CellValue::Kind::Number || !c.format) continue;
                 const std::string text = c.display();
                 // The format adds K or M from a thousand upwards, so smaller values must show
                 // neither letter.
                 if (c.value.number < 1000) {
                     EXPECT_EQ(text.find_first_of("KM"), std::string::npos) << cell.to_string() << " " << text;
                 }
             }
             struct Format {
                 std::string code;
                 double x;
                 std::string text;
             };
             // Worth tracing: a comma after the last digit place divides by a thousand, so 1500
             // becomes 1.5 and shows 2K, and 2500000 becomes 2.5 and shows 3M, halves rounding up.
             // Digits fill the places from the right, so 42 in 000-00-0000 gives 000-00-0042. A
             // negative number takes the second section, whose brackets stand in for the minus
             // sign.
             const Format formats[] = {
                 {"#,##0.00\\ [$€-40C]", 355232.32, "355,232.32 €"},
                 {"[$$-409]#,##0.00_);[Red]\\([$$-409]#,##0.00\\)", -5, "($5.00)"},
                 {"[$-419]0.00", 1.5, "1.50"},
                 {"[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", 1, "Sunday, January 01, 1900"},
                 {"[>999999]#,,\"M\";[>999]#,\"K\";#", 1, "1"},
                 {"[>999999]#,,\"M\";[>999]#,\"K\";#", 1500, "2K"},
                 {"[>999999]#,,\"M\";[>999]#,\"K\";#", 2500000, "3M"},
                 {"[=0]\"none\";0", 0, "none"},
                 {"[=0]\"none\";0", 7, "7"},
                 {"000-00-0000", 123456789, "123-45-6789"},
                 {"000-00-0000", 42, "000-00-0042"},
                 {"(000) 000-0000", 9995551234, "(999) 555-1234"},
                 {"00\" \"000", 12345, "12 345"},
                 {"#,##0.00", 1234.5, "1,234.50"},
             };
             for (const Format& f : formats) EXPECT_EQ(numfmt::format(f.code, f.x), f.text) << f.code << " " << f.x;
         }},
        {"CSV export writes numbers that read back as the same numbers",
         [] {
             auto wb = Workbook::blank();
             ASSERT_TRUE(wb);
             ASSERT_TRUE(wb->set_inputs(0, {{CellRef{0, 0}, "3.14159265358979"},
                                            {CellRef{0, 1}, "4003123412341234"},
                                            {CellRef{0, 2}, "0.1"},
                                            {CellRef{0, 3}, "1e300"}}));
             FormatChange percent;
             percent.type = FormatChange::Type::NumberFormat;
             percent.preset = style::NumberFormat::Percent;
             // With the percent format 0.1 is shown as a percentage, but the export must write the
             // value 0.1 and not the shown text, which would not be the same number when read
             // back.
             ASSERT_TRUE(wb->apply_format(0, CellRange(CellRef{0, 2}, CellRef{0, 2}), percent));
             const std::string text = wb->to_csv(0);
             EXPECT_EQ(text, "3.14159265358979,4003123412341234,0.1,1e300\n");
             auto back = Workbook::from_csv(text, "Sheet1");
             ASSERT_TRUE(back);
             // Exact equality is meant: the text must carry enough digits to give the same double.
             for (std::uint32_t c = 0; c < 4; ++c)
                 EXPECT_EQ(back->sheets[0].cell(0, c)->value, wb->sheets[0].cell(0, c)->value) << c;
         }},
        {"readable files are read: backslash names, UTF-16 parts, a bare styles part; encryption is named",
         [] {
             for (const char* file : {"poi-49609.xlsx", "poi-47889.xlsx"}) {
                 Workbook wb = open_fault(file);
                 EXPECT_FALSE(wb.sheets.empty()) << file;
                 // The checks below use the first sheet, so a file that opened with none is left
                 // here after its failure is recorded.
                 if (wb.sheets.empty()) continue;
                 // Edited, it saves and reads back.
                 ASSERT_TRUE(wb.set_input(0, 0, 0, "7")) << file;
                 FormatChange bold;
                 bold.type = FormatChange::Type::Bold;
                 bold.on = true;
                 // Bold has to be stored in the styles part, so this also shows that the file's
                 // styles can be extended and read back.
                 ASSERT_TRUE(wb.apply_format(0, CellRange(CellRef{0, 0}, CellRef{0, 0}), bold)) << file;
                 const Workbook again = reload(wb);
                 ASSERT_FALSE(again.sheets.empty()) << file;
                 EXPECT_EQ(at(again, 0, "A1")->value, CellValue::of_number(7)) << file;
                 EXPECT_TRUE(again.format_at(0, 0, 0).bold) << file;
             }
             auto locked = Workbook::open(faults() / "poi-58616.xlsx");
             ASSERT_FALSE(locked);
             // An encrypted workbook gets a refusal of its own, so the user learns that a password
             // is the reason and not that the file is damaged.
             EXPECT_EQ(locked.error().key, "sheet_editor.error_password");
             EXPECT_NE(locked.error().display().find("password-protected"), std::string::npos);
             // A sheet part in UTF-16 with a mark and a declaration saying so.
             const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\n<worksheet xmlns=\"" +
                                      std::string(kMain) + "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Ўзбек 𝄞</t></is></c></row></sheetData></worksheet>";
             // The byte order mark for little-endian; the units that follow therefore have their
             // low byte first.
             std::string utf16 = "\xFF\xFE";
             for (char32_t cp : ovisto::code_points(utf8)) {
                 auto unit = [&](std::uint32_t u) {
                     utf16.push_back(static_cast<char>(u & 0xFF));
                     utf16.push_back(static_cast<char>(u >> 8));
                 };
                 // Characters above U+FFFF take two units. For U+1D11E the rest after subtracting
                 // 0x10000 is 0xD11E, whose upper ten bits give D834 and lower ten DD1E.
                 if (cp >= 0x10000) {
                     unit(0xD800 + ((cp - 0x10000) >> 10));
                     unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
                 } else {
                     unit(cp);
                 }
             }
             auto wide = Workbook::from_bytes(package_with({{"xl/worksheets/sheet1.xml", utf16}}));
             ASSERT_TRUE(wide) << wide.error().display();
             EXPECT_EQ(at(*wide, 0, "A1")->value, CellValue::of_text("Ўзбек 𝄞"));
             // An edit makes the part be written anew. The declaration must then say UTF-8 like
             // the bytes, or a reader that trusts it would misread the sheet.
             ASSERT_TRUE(wide->set_input(0, 0, 1, "2"));
             auto saved = wide->to_bytes();
             ASSERT_TRUE(saved);
             const std::string sheet = part(*saved, "xl/worksheets/sheet1.xml");
             EXPECT_TRUE(sheet.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"")) << sheet.substr(0, 80);
             const Workbook again = reload(*wide);
             EXPECT_EQ(at(again, 0, "A1")->value, CellValue::of_text("Ўзбек 𝄞"));
             EXPECT_EQ(at(again, 0, "B1")->value, CellValue::of_number(2));
             // CSV: UTF-32 with its mark, and a first line naming the separator.
             ovisto::test::ScratchDir dir;
             // The length is given because the mark contains zero bytes, at which a plain literal
             // would end. Its first two bytes are also the UTF-16 mark, so a reader has to look at
             // all four to tell them apart.
             std::string wide32 = std::string("\xFF\xFE\0\0", 4);
             for (char32_t cp : ovisto::code_points("a;Ж\n1;2\n")) {
                 for (int k = 0; k < 4; ++k) wide32.push_back(static_cast<char>((cp >> (8 * k)) & 0xFF));
             }
             ovisto::test::write_bytes(dir / "wide.csv", wide32);
             auto csv32 = Workbook::from_csv_file(dir / "wide.csv");
             ASSERT_TRUE(csv32);
             EXPECT_EQ(csv32->sheets[0].cell(0, 1)->value, CellValue::of_text("Ж"));
             EXPECT_EQ(csv32->sheets[0].cell(1, 1)->value, CellValue::of_number(2));
             // The first line names the separator and is not a row, so two rows are left. With the
             // semicolon in force the comma in "a,b" is ordinary text.
             const auto rows = csv::parse("sep=;\r\na,b;c\n1;2\n");
             ASSERT_EQ(rows.size(), 2u);
             EXPECT_EQ(rows[0], (csv::Row{"a,b", "c"}));
             EXPECT_EQ(rows[1], (csv::Row{"1", "2"}));
         }},
        {"every refusal and every reason a value is not up to date has its text in all four catalogues",
         [] {
             std::vector<std::string> keys;
             auto not_zip = Workbook::from_bytes("not a zip");
             ASSERT_FALSE(not_zip);
             // These keys come from refusals that really happen, so a renamed key is looked up
             // under its new name.
             keys.push_back(not_zip.error().key);
             auto wb = Workbook::blank();
             ASSERT_TRUE(wb);
             for (const char* typed : {"=SUM(1,2", "=Nowhere!A1"}) {
                 auto refused = wb->parse_input(typed);
                 ASSERT_FALSE(refused) << typed;
                 keys.push_back(refused.error().key);
             }
             // One character over the limit is the shortest input that is refused for its length.
             keys.push_back(wb->parse_input(std::string(kMaxTextChars + 1, 'x')).error().key);
             for (const char* k : {"sheet_editor.error_password", "sheet_editor.error_old_format",
                                   "sheet_editor.error_too_large", "sheet_editor.error_locked",
                                   "sheet_editor.error_unreadable"}) {
                 keys.emplace_back(k);
             }
             using Why = eval::Untrusted::Why;
             // A reason added to the enumeration has to be added to this list as well, or its text
             // is not looked for.
             for (Why why : {Why::Unknown, Why::Invalid, Why::Cycle, Why::Reads, Why::Kept}) {
                 keys.emplace_back(eval::untrusted_key(why));
             }
             for (const char* lang : {"uz", "kaa", "ru", "en"}) {
                 const std::string text = catalogue(lang);
                 for (const std::string& key : keys) EXPECT_TRUE(has_key(text, key)) << lang << " " << key;
             }
         }},
    };
    // The case name is put in front of every failure inside its check, which tells the cases apart
    // in the output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

namespace {

// The first sheet of a workbook as LibreOffice shows it with its default settings (which take
// Excel files' cached values as they are and compute only formulas stored without one), one
// line of comma-separated fields per row.
std::vector<std::string> calc_rows(const fs::path& book, const fs::path& scratch) {
    // The CSV and the LibreOffice profile both go under the scratch folder given by the caller. An
    // empty result means that the conversion failed, and the caller shows the log.
    const fs::path out = ovisto::test::soffice_convert(book, "csv", "csv", scratch / "csv", scratch / "profile");
    std::vector<std::string> rows;
    if (out.empty()) return rows;
    std::istringstream text(ovisto::test::read_bytes(out));
    for (std::string line; std::getline(text, line);) {
        // A carriage return left from a two-character line end would otherwise stick to the last
        // field and spoil the comparison.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        rows.push_back(line);
    }
    return rows;
}

}  // namespace

// Saved files read by LibreOffice: the figures of an edited row are the right ones or none, and
// what we show agrees with it wherever we do not mark the cell as not up to date.
TEST(XlsxFaults, SavedFiguresAgreeWithLibreOffice) {
    ASSERT_TRUE(ovisto::test::have_tool("soffice")) << "LibreOffice is needed (scripts/deps.sh installs it)";
    // One saved workbook and what LibreOffice must make of it. `bytes` is a function, so a file is
    // read when its own case runs; `inputs` are typed into the first sheet before saving; `marked`
    // lists the first-row cells that must be marked, and those not listed must not be.
    struct Peer {
        std::string name;
        std::function<std::string()> bytes;
        std::vector<std::pair<std::string, std::string>> inputs;
        std::string calc_row;  // LibreOffice's first row of the saved file
        std::vector<std::string> marked;
    };
    auto file = [](std::string_view name) {
        // The name is a view of a string literal, which outlives the returned function, so holding
        // the view is enough.
        return [name] { return ovisto::test::read_bytes(faults() / name); };
    };
    // In the second case the row has values in A, B, X and Y. From B, the second column, to X, the
    // 24th, there are 22 separators, hence the run of commas.
    const std::vector<Peer> cases = {
        {"a formula left not up to date is computed by the peer, never shown with its old value",
         file("made-stale.xlsx"), {{"A1", "9"}}, "9,18,4,5", {"C1", "D1"}},
        {"formulas apart from the edit keep the file's values", file("made-unrelated_marked.xlsx"), {{"A1", "6"}},
         "6,12" + std::string(22, ',') + "7,8", {}},
        {"TRUE() and FALSE() as LibreOffice writes them", file("made-false_call.xlsx"), {}, "1,one,two", {}},
        {"criteria compare numbers to 15 significant digits",
         [] {
             // Neither 0.1+0.2 nor 1-0.7 is exactly the double 0.3, but both equal it to 15
             // digits. So "<=0.3" and 0.3 each count two cells, ">0.3" counts none, and the sums
             // over F1:F2 are 1+2, giving 3.
             return package_with(
                 {{"xl/worksheets/sheet1.xml",
                   sheet_xml("<row r=\"1\"><c r=\"A1\"><f>0.1+0.2</f></c><c r=\"B1\"><f>COUNTIF(A1:A2,\"&lt;=0.3\")</f></c>"
                             "<c r=\"C1\"><f>SUMIF(A1:A2,\"&lt;=0.3\",F1:F2)</f></c><c r=\"D1\"><f>COUNTIF(A1:A2,0.3)</f></c>"
                             "<c r=\"E1\"><f>COUNTIF(A1:A2,\"&gt;0.3\")</f></c><c r=\"F1\"><v>1</v></c>"
                             "<c r=\"G1\"><f>IF(A1=0.3,\"OK\",\"Mismatch\")</f></c><c r=\"H1\"><f>SUMIF(A1:A2,0.3,F1:F2)</f></c></row>"
                             "<row r=\"2\"><c r=\"A2\"><f>1-0.7</f></c><c r=\"F2\"><v>2</v></c></row>")}});
         },
         // Not edited: the file keeps no values, so the peer computes every one of them.
         {}, "0.3,2,3,2,0,1,OK,3", {}},
    };
    for (const Peer& c : cases) {
        SCOPED_TRACE(c.name);
        ovisto::test::ScratchDir dir;
        auto wb = Workbook::from_bytes(c.bytes());
        ASSERT_TRUE(wb) << wb.error().display();
        // The typed values go in through set_input, the same way as an edit, so marking and
        // recomputing take place before the save.
        for (const auto& [a1, text] : c.inputs) {
            const CellRef r = *CellRef::parse(a1);
            ASSERT_TRUE(wb->set_input(0, r.row, r.column, text)) << a1;
        }
        const fs::path saved = dir / "saved.xlsx";
        auto ok = wb->save(saved);
        ASSERT_TRUE(ok) << ok.error().display();
        const auto rows = calc_rows(saved, dir.path());
        ASSERT_FALSE(rows.empty()) << ovisto::test::read_bytes(dir / "csv" / "soffice.log");
        // LibreOffice takes stored values as they are, so an old figure left in the file would
        // show up in this row; a formula saved without one is computed by it.
        EXPECT_EQ(rows[0], c.calc_row);
        std::vector<std::string> theirs;
        // A split at commas is enough, since none of the expected rows has a quoted field.
        std::stringstream fields(rows[0]);
        for (std::string f; std::getline(fields, f, ',');) theirs.push_back(f);
        for (std::uint32_t column = 0; column < theirs.size(); ++column) {
            const std::string a1 = CellRef{0, column}.to_string();
            const bool marked = pending(*wb, 0, a1);
            // Checked both ways: a mark that is missing and a mark too many both fail.
            EXPECT_EQ(marked, std::find(c.marked.begin(), c.marked.end(), a1) != c.marked.end()) << a1;
            // A marked cell makes no claim to be right, so its text is not held against
            // LibreOffice's figure. For all others the shown text must be the same, not just the
            // number behind it.
            if (!marked) {
                EXPECT_EQ(shown(*wb, 0, a1), theirs[column]) << a1;
            }
        }
    }
}
