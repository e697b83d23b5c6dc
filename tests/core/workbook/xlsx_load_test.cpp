// Loading workbook packages: the blank template, the relationship chain and its missing
// parts, the typing of stored cell values, formulas (shared, array) and default sizes, and
// the bounds a hostile file meets.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "core/base/limits.hpp"
#include "core/workbook/template.hpp"
#include "core/workbook/workbook.hpp"
#include "tests/support/corpora.hpp"
#include "tests/support/memory_bound.hpp"

using namespace ovisto::workbook;

namespace {

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string ns_root(std::string_view name) {
    return std::string("<") + std::string(name) + " xmlns=\"" + std::string(kMain) + "\" xmlns:r=\"" + std::string(kRel) + "\">";
}

std::string sheet_xml(std::string_view inside, std::string_view before_data = {}) {
    return std::string(kDecl) + ns_root("worksheet") + std::string(before_data) + "<sheetData>" + std::string(inside) +
           "</sheetData></worksheet>";
}

// A package whose parts are the blank template's but for the ones given.
std::string package_with(std::vector<std::pair<std::string, std::string>> changes,
                         const std::vector<std::string>& dropped = {}) {
    auto entries = templates::blank_entries();
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [name, bytes] : entries) {
        if (std::find(dropped.begin(), dropped.end(), name) != dropped.end()) continue;
        auto it = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.first == name; });
        if (it != changes.end()) {
            out.emplace_back(name, std::move(it->second));
            changes.erase(it);
        } else {
            out.emplace_back(name, std::move(bytes));
        }
    }
    for (auto& c : changes) out.push_back(std::move(c));
    auto zip = package::build(out);
    EXPECT_TRUE(zip.has_value());
    return zip ? *zip : std::string();
}

Workbook load_sheet(std::string inside, std::string before_data = {}, std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("xl/worksheets/sheet1.xml", sheet_xml(inside, before_data));
    auto wb = Workbook::from_bytes(package_with(std::move(extra)));
    EXPECT_TRUE(wb.has_value()) << (wb ? "" : wb.error().display());
    return wb ? std::move(*wb) : Workbook{};
}

}  // namespace

TEST(XlsxLoad, BlankTemplateHasItsSizesAndLoads) {
    const auto entries = templates::blank_entries();
    const std::vector<std::pair<std::string, std::size_t>> sizes = {
        {"[Content_Types].xml", 680}, {"_rels/.rels", 296}, {"xl/workbook.xml", 322},
        {"xl/_rels/workbook.xml.rels", 424}, {"xl/styles.xml", 711}, {"xl/worksheets/sheet1.xml", 438}};
    ASSERT_EQ(entries.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(entries[i].first, sizes[i].first);
        EXPECT_EQ(entries[i].second.size(), sizes[i].second) << sizes[i].first;
        EXPECT_TRUE(entries[i].second.starts_with(kDecl));
    }
    auto wb = Workbook::blank();
    ASSERT_TRUE(wb) << wb.error().display();
    ASSERT_EQ(wb->sheets.size(), 1u);
    EXPECT_EQ(wb->sheets[0].name, "Sheet1");
    EXPECT_EQ(origin_part(wb->sheets[0].origin), "xl/worksheets/sheet1.xml");
    EXPECT_EQ(wb->last_sheet_id, 1u);
    EXPECT_EQ(wb->relationship_ids, (std::vector<std::string>{"rId1", "rId2"}));
    EXPECT_EQ(wb->styles_part, "xl/styles.xml");
    EXPECT_FALSE(wb->shared_strings_part);
    EXPECT_FALSE(wb->modified);
    EXPECT_EQ(wb->sheets[0].default_width, 8.43f);
    EXPECT_EQ(wb->sheets[0].default_height, 15.0f);
}

TEST(XlsxLoad, MissingPartsAreNamed) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const std::string no_office =
        std::string(kDecl) + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";
    const std::string sheets_two = std::string(kDecl) + ns_root("workbook") +
                                   "<sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"B\" sheetId=\"2\" "
                                   "r:id=\"rId9\"/></sheets></workbook>";
    const std::vector<Case> cases = {
        {"no root relationships", package_with({}, {"_rels/.rels"}), "workbook part _rels/.rels is missing"},
        {"no office document", package_with({{"_rels/.rels", no_office}}), "workbook part /officeDocument is missing"},
        {"no workbook part", package_with({}, {"xl/workbook.xml"}), "workbook part xl/workbook.xml is missing"},
        {"no worksheet part", package_with({}, {"xl/worksheets/sheet1.xml"}),
         "workbook part xl/worksheets/sheet1.xml is missing"},
        {"not a zip", "PK\x03\x04 nothing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto wb = Workbook::from_bytes(c.bytes);
        ASSERT_FALSE(wb);
        EXPECT_EQ(wb.error().kind, ovisto::ErrorKind::Convert);
        if (!c.message.empty()) {
            EXPECT_EQ(wb.error().text, c.message);
        }
    }
    // Sheet entries without a worksheet relationship are no error: their names are kept.
    auto rels_gone = Workbook::from_bytes(package_with({}, {"xl/_rels/workbook.xml.rels"}));
    ASSERT_TRUE(rels_gone) << rels_gone.error().display();
    EXPECT_TRUE(rels_gone->sheets.empty());
    EXPECT_EQ(rels_gone->other_sheet_names, std::vector<std::string>{"Sheet1"});
    EXPECT_FALSE(rels_gone->styles_part);
    EXPECT_EQ(rels_gone->styles.formats.size(), 1u);
    auto unrelated = Workbook::from_bytes(package_with({{"xl/workbook.xml", sheets_two}}));
    ASSERT_TRUE(unrelated) << unrelated.error().display();
    ASSERT_EQ(unrelated->sheets.size(), 1u);
    EXPECT_EQ(unrelated->other_sheet_names, std::vector<std::string>{"B"});
    EXPECT_EQ(unrelated->last_sheet_id, 2u);
}

TEST(XlsxLoad, StoredValuesAreTyped) {
    const std::string shared = std::string(kDecl) + "<sst xmlns=\"" + std::string(kMain) +
                               "\" count=\"4\" uniqueCount=\"4\"><si><t>zero</t></si><si><t>one</t></si><si><t>two</t></si>"
                               "<si><t>three</t></si></sst>";
    const std::string rels =
        std::string(kDecl) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
        "Target=\"sharedStrings.xml\"/></Relationships>";
    struct Case {
        const char* cell;  // the c element, at A1
        CellValue value;
        bool stored = true;
    };
    const std::vector<Case> cases = {
        {R"(<c r="A1" t="b"><v>true</v></c>)", CellValue::of_bool(false)},
        {R"(<c r="A1" t="b"><v>1</v></c>)", CellValue::of_bool(true)},
        {R"(<c r="A1" t="s"><v> 3 </v></c>)", CellValue::of_text("three")},
        {R"(<c r="A1" t="s"><v>+3</v></c>)", CellValue::of_text("three")},
        {R"(<c r="A1" t="s"><v>-3</v></c>)", CellValue{}, false},
        {R"(<c r="A1" t="s"><v>4</v></c>)", CellValue{}, false},
        {R"(<c r="A1"><v>abc</v></c>)", CellValue::of_text("abc")},
        {R"(<c r="A1"><v>1e3</v></c>)", CellValue::of_number(1000)},
        {R"(<c r="A1"><v>-2.5E-1</v></c>)", CellValue::of_number(-0.25)},
        {R"(<c r="A1"><v>INF</v></c>)", CellValue::of_number(INFINITY)},
        {R"(<c r="A1"><v> </v></c>)", CellValue{}, false},
        {R"(<c r="A1" t="e"><v> #DIV/0! </v></c>)", CellValue::of_error("#DIV/0!")},
        {R"(<c r="A1" t="str"><v> a_x000D_b</v></c>)", CellValue::of_text(" a\rb")},
        {R"(<c r="A1" t="d"><v>2024-01-02</v></c>)", CellValue::of_text("2024-01-02")},
        {R"(<c r="A1" t="inlineStr"><is><t>in line</t></is></c>)", CellValue::of_text("in line")},
        {R"(<c r="A1" t="inlineStr"><v>ignored</v></c>)", CellValue{}, false},
        {R"(<c r="A1"/>)", CellValue{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        Workbook wb = load_sheet(std::string("<row r=\"1\">") + c.cell + "</row>", {},
                                 {{"xl/sharedStrings.xml", shared}, {"xl/_rels/workbook.xml.rels", rels}});
        ASSERT_EQ(wb.sheets.size(), 1u);
        const Cell* cell = wb.sheets[0].cell(0, 0);
        ASSERT_EQ(cell != nullptr, c.stored);
        if (cell) {
            EXPECT_EQ(cell->value, c.value);
        }
    }
}

// Stored numbers are read to the very double the general conversion gives, whichever way the
// reader takes: short decimals, long ones, exponents, signs and leading zeros.
TEST(XlsxLoad, StoredNumbersReadToTheNearestDouble) {
    std::vector<std::string> texts = {"0",       "-0",        "007",          "667.33",           "0.1",
                                      "0.3",     "1.5",       "-2.25",        "123456789012345", "1234567890123456",
                                      "12345678901234567890", "0.000000000000001", "3.14159265358979",
                                      "3.141592653589793", "9007199254740993", "1e3", "-2.5E-3", ".5", "5.",
                                      "99999999999999.9", "0.00000000000000000001"};
    std::mt19937_64 random(92);
    for (int i = 0; i < 400; ++i) {
        const int digits = 1 + static_cast<int>(random() % 17);
        std::string t;
        for (int d = 0; d < digits; ++d) t.push_back(static_cast<char>('0' + random() % 10));
        if (random() % 3 != 0) t.insert(random() % (t.size() + 1), ".");
        if (random() % 4 == 0) t.insert(0, "-");
        texts.push_back(t);
    }
    std::string row = "<row r=\"1\">";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        row += "<c r=\"" + CellRef{0, static_cast<std::uint32_t>(i)}.to_string() + "\"><v>" + texts[i] + "</v></c>";
    }
    Workbook wb = load_sheet(row + "</row>");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        std::string_view body = texts[i];
        const bool negative = body.starts_with('-');
        if (negative) body.remove_prefix(1);
        double want = 0;
        std::from_chars(body.data(), body.data() + body.size(), want);
        if (negative) want = -want;
        const Cell* c = wb.sheets[0].cell(0, static_cast<std::uint32_t>(i));
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->value.kind, CellValue::Kind::Number);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(c->value.number), std::bit_cast<std::uint64_t>(want));
    }
}

// Formula text is its entities decoded, once, however the part's reader decodes them; a text
// result repeated down a column is one text.
TEST(XlsxLoad, FormulaEntitiesAndRepeatedTextResults) {
    const std::string long_text(80, 'x');
    Workbook wb = load_sheet(
        "<row r=\"1\"><c r=\"A1\"><v>2</v></c>"
        "<c r=\"B1\" t=\"str\"><f>IF(A1&gt;1,&quot;a&amp;b&quot;,&apos;x&apos;)</f><v>hi</v></c>"
        "<c r=\"C1\" t=\"str\"><f>&quot;&amp;lt;&quot;&amp;&quot;&#65;&quot;</f><v>hi</v></c>"
        "<c r=\"D1\" t=\"str\"><f>&quot;\xC3\xA9&quot;&amp;&quot;&lt;&quot;</f><v>" + long_text + "</v></c>"
        "<c r=\"E1\" t=\"str\"><f>A1&amp;&quot;&quot;</f><v>" + long_text + "</v></c></row>");
    const Sheet& s = wb.sheets[0];
    EXPECT_EQ(s.cell(0, 1)->formula, "IF(A1>1,\"a&b\",'x')");
    EXPECT_EQ(s.stored_formulas.at(CellRef{0, 1}), "IF(A1>1,\"a&b\",'x')");
    EXPECT_EQ(s.cell(0, 2)->formula, "\"&lt;\"&\"A\"");
    EXPECT_EQ(s.cell(0, 3)->formula, "\"\xC3\xA9\"&\"<\"");
    EXPECT_EQ(s.cell(0, 4)->formula, "A1&\"\"");
    EXPECT_EQ(s.cell(0, 1)->value, CellValue::of_text("hi"));
    EXPECT_TRUE(s.cell(0, 1)->value.text.same_storage(s.cell(0, 2)->value.text));
    EXPECT_EQ(s.cell(0, 3)->value, CellValue::of_text(long_text));
    EXPECT_EQ(s.cell(0, 4)->value, CellValue::of_text(long_text));
}

// Loading on one core, where a large sheet is built in one walk.
Workbook load_on_one_core(const std::string& bytes) {
    cpu_set_t before;
    CPU_ZERO(&before);
    EXPECT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    auto wb = Workbook::from_bytes(bytes);
    EXPECT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_TRUE(wb.has_value());
    return wb ? std::move(*wb) : Workbook{};
}

// A large sheet built in halves side by side is the sheet one walk builds: shared formulas
// whose groups and masters span both halves, frozen array formulas, repeated text results,
// heights and styles.
TEST(XlsxLoad, ALargeSheetBuiltInHalvesIsTheSheetOneWalkBuilds) {
    std::string rows;
    constexpr int kRows = 60'000;
    for (int r = 1; r <= kRows; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"" + (r % 7 == 0 ? " ht=\"21\"" : "") + "><c r=\"A" + n + "\" s=\"" +
                std::to_string(r % 3) + "\"><v>" + std::to_string(r % 97) + ".25</v></c>";
        if (r == 1) {
            rows += "<c r=\"B1\"><f t=\"shared\" ref=\"B1:B60000\" si=\"0\">A1*2</f><v>0.5</v></c>";
        } else if (r % 1000 == 0) {
            rows += "<c r=\"B" + n + "\"><f t=\"array\" ref=\"B" + n + "\">A" + n + ":A" + n + "*3</f><v>1</v></c>";
        } else if (r % 2 == 0) {
            rows += "<c r=\"B" + n + "\"><f t=\"shared\" si=\"0\"/><v>1</v></c>";
        } else if (r == 45'001) {
            rows += "<c r=\"B" + n + "\"><f t=\"shared\" ref=\"B" + n + "\" si=\"1\">A" + n + "+1</f><v>1</v></c>";
        } else if (r % 5 == 0) {
            rows += "<c r=\"B" + n + "\"><f t=\"shared\" si=\"1\"/><v>1</v></c>";
        } else {
            rows += "<c r=\"B" + n + "\" t=\"str\"><f>IF(A" + n + "&gt;50,&quot;hi&quot;,&quot;lo&quot;)</f><v>" +
                    (r % 97 > 50 ? "hi" : "lo") + "</v></c>";
        }
        rows += "</row>";
    }
    const std::string bytes = package_with({{"xl/worksheets/sheet1.xml", sheet_xml(rows)}});
    const Workbook one = load_on_one_core(bytes);
    auto halves = Workbook::from_bytes(bytes);
    ASSERT_TRUE(halves) << halves.error().display();
    ASSERT_EQ(one.sheets.size(), 1u);
    const Sheet& a = one.sheets[0];
    const Sheet& b = halves->sheets[0];
    EXPECT_EQ(a.cells.size(), 2u * kRows);
    EXPECT_TRUE(a.cells == b.cells);
    EXPECT_TRUE(a.stored_formulas == b.stored_formulas);
    EXPECT_TRUE(a.shared_of == b.shared_of);
    EXPECT_TRUE(a.shared_groups == b.shared_groups);
    EXPECT_TRUE(a.kept_formulas == b.kept_formulas);
    EXPECT_TRUE(a.locked == b.locked);
    EXPECT_TRUE(a.row_heights == b.row_heights);
    EXPECT_TRUE(a.pending == b.pending);
    EXPECT_EQ(a.cell(59'997, 1)->formula, "A59998*2");
    EXPECT_EQ(a.cell(59'999, 1)->formula, "A60000:A60000*3");
    EXPECT_EQ(a.cell(54'994, 1)->formula, "A54995+1");
    EXPECT_EQ(a.cell(4, 1)->formula, "A5+1");  // before its group's master, in the other half
    EXPECT_EQ(a.shared_groups.at(1).size(), 6'001u);
}

TEST(XlsxLoad, FormulasStylesAndSizes) {
    Workbook wb = load_sheet(
        "<row r=\"1\" ht=\"20.5\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">A1*2</f><v>2</v></c>"
        "<c r=\"C1\"><f t=\"array\" ref=\"C1:C3\">A1:A3*2</f><v>2</v></c><c r=\"D1\"><f t=\"shared\" si=\"7\"/></c>"
        "<c r=\"E1\"><f>_xlfn.CONCAT(\"a\",\"b\")</f><v> </v></c><c r=\"F1\" s=\"7\"/></row>"
        "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>6</v></c></row>",
        "<sheetFormatPr baseColWidth=\"10\"/><cols><col min=\"2\" max=\"4\" width=\"12.5\" customWidth=\"1\"/></cols>");
    const Sheet& s = wb.sheets[0];
    ASSERT_NE(s.cell(0, 1), nullptr);
    EXPECT_EQ(s.cell(0, 1)->formula, "A1*2");
    ASSERT_NE(s.cell(2, 1), nullptr);
    EXPECT_EQ(s.cell(2, 1)->formula, "A3*2");
    EXPECT_EQ(s.stored_formulas.at(CellRef{2, 1}), "A3*2");
    EXPECT_EQ(s.shared_of.at(CellRef{2, 1}), 0u);
    EXPECT_EQ(s.shared_groups.at(0), (std::vector<CellRef>{{0, 1}, {2, 1}}));
    // The array formula and the group without a master are frozen and locked.
    EXPECT_EQ(s.cell(0, 2)->formula, "A1:A3*2");
    EXPECT_TRUE(s.kept_formulas.contains(CellRef{0, 2}));
    EXPECT_TRUE(s.kept_formulas.contains(CellRef{0, 3}));
    EXPECT_FALSE(s.cell(0, 3)->formula);
    EXPECT_EQ(s.locked.size(), 2u);
    EXPECT_FALSE(s.writable(CellRef{2, 2}));
    EXPECT_FALSE(s.writable(CellRef{0, 3}));
    // A blank cached value of a formula counts as none; loading computes it.
    EXPECT_EQ(s.cell(0, 4)->formula, "CONCAT(\"a\",\"b\")");
    EXPECT_EQ(s.stored_formulas.at(CellRef{0, 4}), "_xlfn.CONCAT(\"a\",\"b\")");
    EXPECT_EQ(s.cell(0, 4)->value, CellValue::of_text("ab"));
    EXPECT_TRUE(s.filled.contains(CellRef{0, 4}));
    EXPECT_TRUE(s.edits.empty());
    EXPECT_EQ(s.cell(0, 5)->style, 7u);
    EXPECT_NEAR(s.default_width, 10.71f, 1e-5);
    EXPECT_EQ(s.row_height(0), 20.5f);
    EXPECT_EQ(s.column_width(3), 12.5f);
    EXPECT_FALSE(s.column_width(4));
}

TEST(XlsxLoad, CellsOffTheGridStayOutOfTheModel) {
    Workbook wb = load_sheet(
        "<row r=\"1\"><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row>"
        "<row r=\"1048576\"><c r=\"A1048576\"><v>3</v></c></row><row r=\"1048577\" ht=\"30\"><c><v>4</v></c></row>");
    const Sheet& s = wb.sheets[0];
    EXPECT_EQ(s.cells.size(), 2u);
    EXPECT_NE(s.cell(0, kSheetColumns - 1), nullptr);
    EXPECT_NE(s.cell(kSheetRows - 1, 0), nullptr);
    EXPECT_TRUE(s.row_heights.empty());
    // Untouched, those bytes are saved as they were.
    auto bytes = wb.to_bytes();
    ASSERT_TRUE(bytes) << bytes.error().display();
    auto again = package::Package::create(*bytes);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->read("xl/worksheets/sheet1.xml")->value(), *wb.package->read("xl/worksheets/sheet1.xml").value());
}

TEST(XlsxLoad, ALaterCellOfTheSameReferenceReplacesTheEarlier) {
    Workbook wb = load_sheet(
        "<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B2\" si=\"0\">A1</f></c>"
        "<c r=\"A1\"><v>5</v></c></row><row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/></c></row>"
        "<row r=\"1\"><c r=\"B1\" s=\"3\"/></row>");
    const Sheet& s = wb.sheets[0];
    ASSERT_NE(s.cell(0, 0), nullptr);
    EXPECT_EQ(s.cell(0, 0)->value, CellValue::of_number(5));
    EXPECT_FALSE(s.cell(0, 0)->formula);
    EXPECT_FALSE(s.stored_formulas.contains(CellRef{0, 0}));
    // B1 was the group's master; its replacement leaves the group without one.
    EXPECT_FALSE(s.cell(0, 1)->formula);
    EXPECT_EQ(s.cell(0, 1)->style, 3u);
    EXPECT_TRUE(s.kept_formulas.contains(CellRef{1, 1}));
    EXPECT_FALSE(s.kept_formulas.contains(CellRef{0, 1}));
    EXPECT_FALSE(s.shared_of.contains(CellRef{1, 1}));
}

TEST(XlsxLoad, OpeningAMissingFileIsAnIoError) {
    auto wb = Workbook::open("/nonexistent/ovisto/book.xlsx");
    ASSERT_FALSE(wb);
    EXPECT_EQ(wb.error().kind, ovisto::ErrorKind::Io);
}

namespace {

// Resident bytes of this process, after handing freed memory back to the system.
std::size_t resident_bytes() {
    ::malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

// A sheet large enough to be built in two halves side by side is freed whole with its book: ten
// rounds of two books opened and dropped at once leave the process the size it was after the
// first rounds (a book that stayed behind would add some 25 MB each).
TEST(XlsxLoad, ALargeBookOpenedAndDroppedAgainAndAgainIsFreedEachTime) {
    const auto path = ovisto::test::shared_corpus("faults") / "xlsx" / "made-150k_cells.xlsx";
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    auto open_and_drop = [&] {
        auto wb = Workbook::open(path);
        ASSERT_TRUE(wb) << wb.error().display();
        EXPECT_GE(wb->sheets.at(0).cells.size(), 150'000u);
    };
    std::size_t settled = 0;
    for (int round = 0; round < 10; ++round) {
        std::thread other(open_and_drop);
        open_and_drop();
        other.join();
        if (round == 1) settled = resident_bytes();
    }
    const std::size_t last = resident_bytes();
    // Under the address sanitizer freed memory waits in quarantine; its leak check at exit is
    // the test there.
    if (!OVISTO_SANITIZED) {
        EXPECT_LT(last, settled + (48u << 20)) << settled << " -> " << last;
    }
}

namespace {

// A package whose one sheet holds `rows` rows of ten cells each written as `cell`.
std::string book_of(std::uint32_t rows, std::string_view cell) {
    std::string data;
    data.reserve(std::size_t{rows} * (16 + 10 * cell.size()));
    for (std::uint32_t r = 1; r <= rows; ++r) {
        data += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < 10; ++c) data += cell;
        data += "</row>";
    }
    return package_with({{"xl/worksheets/sheet1.xml", sheet_xml(data)}});
}

long peak_kb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

// A small file may name more cells than may be held, or than memory holds: the load weighs the
// part first and refuses it as too large, without reading its cells to find out.
TEST(XlsxLoad, ABookTooLargeIsRefusedBeforeItsCellsAreRead) {
    {
        const std::string bytes = book_of(1'000'001, "<c/><c/>");
        EXPECT_LT(bytes.size(), 4u << 20);
        const long before = peak_kb();
        auto wb = Workbook::from_bytes(bytes);
        ASSERT_FALSE(wb);
        EXPECT_EQ(wb.error().key, "sheet_editor.error_too_large");
        EXPECT_NE(wb.error().display().find("more than 20000000 cells"), std::string::npos) << wb.error().display();
        // Reading the cells before the refusal took gigabytes.
        if (!OVISTO_SANITIZED) {
            EXPECT_LT(peak_kb() - before, 640L << 10);
        }
    }
    // Under a cap on the address space the same kind of book is refused for the memory it would
    // need, while it has fewer cells than the limit. In a child, so the cap stays there.
    if (OVISTO_SANITIZED) return;  // the sanitizer reserves more address space than any cap
    const std::string bytes = book_of(300'000, "<c><v>1</v></c>");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::ifstream status("/proc/self/status");
        std::string key;
        std::uint64_t vm_kb = 0;
        while (status >> key) {
            if (key == "VmSize:") {
                status >> vm_kb;
                break;
            }
        }
        const rlimit cap{(vm_kb << 10) + (512ull << 20), (vm_kb << 10) + (512ull << 20)};
        if (vm_kb == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(3);
        auto wb = Workbook::from_bytes(bytes);
        if (wb) ::_exit(1);
        ::_exit(wb.error().key == "sheet_editor.error_too_large" &&
                        wb.error().display().find("too large to open") != std::string::npos
                    ? 0
                    : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the load died under the cap instead of refusing";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: loaded, 2: another refusal, 3: no cap";
}

// A sheet of millions of cells is built from its scan while the scan's cell records are handed
// back a block at a time, so the two are never held whole side by side. In a child, so that
// its peak memory is the load's alone.
TEST(XlsxLoad, AMillionsOfCellsSheetNeverHoldsItsScanAndItsCellsWhole) {
    constexpr std::uint32_t kRows = 300'000;  // 3,000,000 cells: past what is kept for saving
    const std::string bytes = book_of(kRows, "<c><v>12345</v></c>");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const long before = peak_kb();
        auto wb = Workbook::from_bytes(bytes);
        if (!wb || wb->sheets.size() != 1 || wb->sheets[0].cells.size() != std::size_t{kRows} * 10) ::_exit(100);
        const long grown_mb = (peak_kb() - before) >> 10;
        ::_exit(static_cast<int>(std::min(grown_mb / 10, 99L)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "the book did not load whole";
    const int grown_mb = WEXITSTATUS(status) * 10;
    // With the records held to the end the load grew by about 270 bytes a cell (820 MB here);
    // handed back as the cells are built, about 170 (510 MB); with the cells held row by row
    // and smaller records, about 100 (290-310 MB). The sanitizer's own bookkeeping comes on top.
    const int bound = (OVISTO_SANITIZED ? 3 : 1) * 420;
    EXPECT_LT(grown_mb, bound) << "peak grew by about " << grown_mb << " MB for " << kRows * 10 << " cells";
}

// A cell of a large sheet is kept in a few pointers: its formula and its number-format code out
// of line and shared, its style index in four bytes. Half the cells here carry a style whose
// code is too long to sit inside a string, which each cell once copied for itself. In a child,
// so that its peak memory is the load's alone.
TEST(XlsxLoad, ACellOfALargeSheetCostsAboutAHundredBytes) {
    constexpr std::uint32_t kRows = 300'000;  // 3,000,000 cells: past what is kept for saving
    const std::string styles = std::string(kDecl) + ns_root("styleSheet") +
                               R"x(<numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.00_);[Red]\(#,##0.00\)"/></numFmts>)x"
                               R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>)"
                               R"(<fills count="1"><fill><patternFill patternType="none"/></fill></fills>)"
                               R"(<borders count="1"><border/></borders>)"
                               R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"
                               R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/></cellXfs>)"
                               "</styleSheet>";
    std::string data;
    data.reserve(std::size_t{kRows} * 200);
    for (std::uint32_t r = 1; r <= kRows; ++r) {
        data += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < 10; ++c) data += c % 2 == 0 ? "<c><v>12345</v></c>" : "<c s=\"1\"><v>0.25</v></c>";
        data += "</row>";
    }
    const std::string bytes = package_with({{"xl/worksheets/sheet1.xml", sheet_xml(data)}, {"xl/styles.xml", styles}});
    data = {};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const long before = peak_kb();
        auto wb = Workbook::from_bytes(bytes);
        if (!wb || wb->sheets.size() != 1 || wb->sheets[0].cells.size() != std::size_t{kRows} * 10) ::_exit(100);
        const Cell* styled = wb->sheets[0].cell(kRows - 1, 9);
        if (!styled || styled->format != "#,##0.00_);[Red]\\(#,##0.00\\)" || styled->style != 1u) ::_exit(101);
        const long grown_mb = (peak_kb() - before) >> 10;
        ::_exit(static_cast<int>(std::min(grown_mb / 10, 99L)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "the book did not load whole";
    ASSERT_NE(WEXITSTATUS(status), 101) << "a styled cell lost its style or its number format";
    const long grown_mb = WEXITSTATUS(status) * 10L;
    // With a cell holding room for two strings inline and its own copy of the code, and a scan
    // record three optional views of 24 bytes, the load grew by about 195 bytes a cell (585 MB
    // here); with the cell's texts out of line, about 150 (450 MB); with the record's views in
    // 12 bytes each, about 110 (330 MB); with the part's text handed back as it is read, about
    // 105 (315 MB); with the cells held row by row instead of in tree nodes and a record of 60
    // bytes, about 80 (240-250 MB).
    EXPECT_LT(grown_mb << 20, ovisto::test::memory_bound(320L << 20))
        << "peak grew by about " << grown_mb << " MB for " << kRows * 10 << " cells";
}
