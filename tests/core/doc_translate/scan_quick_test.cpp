#include "core/doc_translate/scan_quick.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/base/zip.hpp"
#include "core/doc_translate/apply.hpp"
#include "core/doc_translate/doc_translate.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::doc_translate {
namespace {

namespace fs = std::filesystem;
using format::SheetReaders;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A translation of every segment that keeps its tags: text added at both ends, one piece of it
// to be escaped.
Translations every_segment(const Extraction& e) {
    Translations out;
    for (const auto& s : e.segments) out[s.id] = "Ü & " + s.tagged + " ü";
    return out;
}

// The quick readers give what the general scan gives: the same segments, groups and digest,
// the same failure, and the same translated package.
void expect_same_as_general(const std::string& bytes) {
    auto quick = extract(bytes, DocFormat::Spreadsheet, SheetReaders::Quick);
    auto general = extract(bytes, DocFormat::Spreadsheet, SheetReaders::General);
    ASSERT_EQ(quick.has_value(), general.has_value()) << (quick ? general.error().display() : quick.error().display());
    if (!quick) {
        EXPECT_EQ(quick.error().display(), general.error().display());
        return;
    }
    ASSERT_EQ(quick->segments.size(), general->segments.size());
    for (std::size_t i = 0; i < quick->segments.size(); ++i) {
        const auto& a = quick->segments[i];
        const auto& b = general->segments[i];
        SCOPED_TRACE(b.plain);
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.location, b.location);
        EXPECT_EQ(a.plain, b.plain);
        EXPECT_EQ(a.tagged, b.tagged);
    }
    ASSERT_EQ(quick->groups.size(), general->groups.size());
    for (std::size_t i = 0; i < quick->groups.size(); ++i) {
        EXPECT_EQ(quick->groups[i].section, general->groups[i].section);
        EXPECT_EQ(quick->groups[i].ids, general->groups[i].ids);
    }
    EXPECT_EQ(quick->sheet_or_slide_parts, general->sheet_or_slide_parts);
    EXPECT_EQ(quick->is_signed, general->is_signed);
    EXPECT_EQ(quick->sha256, general->sha256);

    const Translations translations = every_segment(*general);
    auto written_quick = apply(bytes, DocFormat::Spreadsheet, translations, SheetReaders::Quick);
    auto written_general = apply(bytes, DocFormat::Spreadsheet, translations, SheetReaders::General);
    ASSERT_EQ(written_quick.has_value(), written_general.has_value());
    if (!written_quick) {
        EXPECT_EQ(written_quick.error().display(), written_general.error().display());
        return;
    }
    EXPECT_TRUE(written_quick->first == written_general->first);
    EXPECT_EQ(written_quick->second, written_general->second);
}

// Which of the workbook's worksheets and shared-strings tables the quick readers answer for.
struct Answered {
    int sheets = 0, sheets_quick = 0, tables = 0, tables_quick = 0;
};
void count_answers(const std::string& bytes, Answered& n) {
    auto package = package::Package::open(bytes);
    if (!package) return;
    for (const auto& name : package->names()) {
        const bool sheet = name.starts_with("xl/worksheets/") && name.ends_with(".xml");
        const bool table = name == "xl/sharedStrings.xml";
        if (!sheet && !table) continue;
        auto part = package->read(name);
        if (!part || !*part) continue;
        if (sheet) {
            ++n.sheets;
            n.sheets_quick += scan_quick::shared_string_cells(**part).has_value();
        } else {
            ++n.tables;
            n.tables_quick += scan_quick::plain_shared_strings(**part).has_value();
        }
    }
}

TEST(QuickSheetReaders, EveryWorkbookOfTheCorpusExtractsAndTranslatesAsTheGeneralScan) {
    const fs::path dir = ovisto::test::shared_corpus("xlsx");
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no workbook corpus at " << dir;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".xlsx") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    Answered n;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = read_all(file);
        expect_same_as_general(bytes);
        count_answers(bytes, n);
    }
    // The corpus takes both ways: most parts quick, some through the general scan.
    EXPECT_GT(n.sheets_quick, 0);
    EXPECT_GT(n.tables_quick, 0);
    EXPECT_LT(n.tables_quick, n.tables);
    std::printf("worksheets %d (quick %d), shared-strings tables %d (quick %d)\n", n.sheets, n.sheets_quick, n.tables,
                n.tables_quick);
}

// --- workbooks the test writes

const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

std::string workbook_with(const std::string& sheet, const std::string& strings) {
    const std::string rels_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
    const std::string doc_rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::vector<std::pair<std::string, std::string>> entries = {
        {"_rels/.rels", "<Relationships xmlns=\"" + rels_ns + "\"><Relationship Id=\"rId1\" Type=\"" + doc_rel +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + doc_rel +
                                "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"" + rels_ns + "\"><Relationship Id=\"rId1\" Type=\"" + doc_rel +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + doc_rel +
             "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", sheet},
        {"xl/sharedStrings.xml", strings},
    };
    auto z = zip::build(entries);
    EXPECT_TRUE(z.has_value());
    return z ? *z : std::string();
}

// A workbook of several sheets (name, worksheet part; an empty part is left out of the package,
// its relationship kept) over one shared-strings table.
std::string workbook_of(const std::vector<std::pair<std::string, std::string>>& sheets, const std::string& strings) {
    const std::string rels_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
    const std::string doc_rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string listed, rels;
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        listed += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + doc_rel + "/worksheet\" Target=\"worksheets/sheet" + n +
                ".xml\"/>";
        if (!sheets[i].second.empty()) entries.emplace_back("xl/worksheets/sheet" + n + ".xml", sheets[i].second);
    }
    entries.emplace_back("_rels/.rels", "<Relationships xmlns=\"" + rels_ns + "\"><Relationship Id=\"rId1\" Type=\"" +
                                            doc_rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    entries.emplace_back("xl/workbook.xml", "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + doc_rel + "\"><sheets>" +
                                                listed + "</sheets></workbook>");
    entries.emplace_back("xl/_rels/workbook.xml.rels",
                         "<Relationships xmlns=\"" + rels_ns + "\">" + rels + "<Relationship Id=\"rIdS\" Type=\"" +
                             doc_rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
    entries.emplace_back("xl/sharedStrings.xml", strings);
    auto z = zip::build(entries);
    EXPECT_TRUE(z.has_value());
    return z ? *z : std::string();
}

std::string sheet_of(const std::string& data) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" + kMain +
           "\"><sheetData>" + data + "</sheetData></worksheet>";
}

std::string table_of(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + kMain + "\">" + items + "</sst>";
}

const std::string kPlainSheet = sheet_of(
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
    "<c r=\"D1\" t=\"s\"><v>3</v></c></row>");
const std::string kPlainTable =
    table_of("<si><t>Alpha words</t></si><si><t>Beta words</t></si><si><t>Gamma</t></si><si><t>Delta</t></si>");

TEST(QuickSheetReaders, WorksheetsTheQuickWalkReadsOrHandsOn) {
    struct Case {
        const char* what;
        std::string sheet;
        bool quick;
    };
    const std::vector<Case> cases = {
        {"plain cells, one without a reference, blanks around a value", sheet_of(
             "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c t=\"s\"><v> 1 </v></c><c r=\"C1\" t=\"n\"><v>2</v></c>"
             "</row><row><c t=\"s\"><v>2</v></c><c r=\"7\" t=\"s\"><v>3</v></c></row><row r=\"x\"><c t=\"s\"><v>1</v></c></row>"),
         true},
        {"prefixed names",
         "<x:worksheet xmlns:x=\"" + kMain +
             "\"><x:sheetData><x:row r=\"3\"><x:c r=\"B3\" t=\"s\"><x:v>1</x:v></x:c></x:row></x:sheetData></x:worksheet>",
         true},
        {"a type under an undeclared prefix and under a prefix bound to no namespace",
         sheet_of("<row r=\"1\"><c r=\"A1\" foo:t=\"s\"><v>0</v></c><c r=\"B1\" xmlns:e=\"\" e:t=\"s\"><v>1</v></c>"
                  "<c r=\"C1\" xmlns:o=\"urn:other\" o:t=\"s\"><v>2</v></c></row>"),
         true},
        {"a value split by a reference, text after the value",
         sheet_of("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>&#49;2</v>3</c><c r=\"B1\" t=\"s\"><v>&amp;1</v></c></row>"), true},
        {"a cell in another namespace", sheet_of("<row r=\"2\"><o:c xmlns:o=\"urn:other\" r=\"A2\" t=\"s\"><v>0</v></o:c></row>"),
         true},
        {"an inline string",
         sheet_of("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>Inline words</t></is></c><c r=\"B2\" t=\"s\"><v>0</v>"
                  "</c></row>"),
         false},
        {"a comment", sheet_of("<!-- note --><row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>"), false},
        {"a character reference longer than the general reader takes",
         sheet_of("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>&#0000000000049;</v></c></row>"), false},
        {"mismatched tags", sheet_of("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</c></v></row>"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scan_quick::shared_string_cells(c.sheet).has_value(), c.quick);
        expect_same_as_general(workbook_with(c.sheet, kPlainTable));
    }
}

TEST(QuickSheetReaders, SharedStringsReadStraightOnlyWhenPlain) {
    struct Case {
        const char* what;
        std::string table;
        bool quick;
    };
    const std::vector<Case> cases = {
        {"plain items: escapes, numbers only, empty items, two text elements",
         table_of("<si><t>Alpha</t></si><si><t xml:space=\"preserve\"> Beta &amp; &lt;b&gt; &#1041;</t></si>"
                  "<si><t>123</t></si><si/><si><t/></si><si><t></t></si><si><t>Gam</t><t>ma</t></si>"),
         true},
        {"phonetic runs", table_of("<si><t>Kanji</t><rPh sb=\"0\" eb=\"1\"><t>kana</t></rPh><phoneticPr fontId=\"1\"/></si>"
                                   "<si><t>Next</t></si>"),
         true},
        {"blanks and text beside the text element", table_of("<si>\n  <t>Word</t>\n  stray</si><si><t>More</t></si>"),
         true},
        {"prefixed names", "<x:sst xmlns:x=\"" + kMain + "\"><x:si><x:t>Word</x:t></x:si><x:si><x:t>Two</x:t></x:si></x:sst>",
         true},
        {"rich text runs", table_of("<si><r><rPr><b/></rPr><t>Bold</t></r><r><t> rest</t></r></si><si><t>Plain</t></si>"),
         false},
        {"an object beside the text", table_of("<si><t>Alpha</t><foo/></si>"), false},
        {"an element inside the text", table_of("<si><t>Al<b/>pha</t></si>"), false},
        {"an inline string element", table_of("<si><t>Alpha</t></si><is><t>Odd</t></is>"), false},
        {"an instruction", table_of("<?pi data?><si><t>Alpha</t></si>"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scan_quick::plain_shared_strings(c.table).has_value(), c.quick);
        expect_same_as_general(workbook_with(kPlainSheet, c.table));
    }
}

// Which sheet first uses an item decides where its segment sits; the extraction that looks the
// items of a plain table up in the sheets' own lists places them as the general scan's map does.
TEST(QuickSheetReaders, SharedStringsOfSeveralSheetsArePlacedAtTheirFirstUse) {
    const std::string table = table_of(
        "<si><t>Alpha words</t></si><si><t>Beta words</t></si><si><t>Gamma</t></si><si><t>Delta</t></si>"
        "<si><t>Never used</t></si><si><t>42</t></si><si><t>Epsilon</t></si>");
    const std::string rich = table_of("<si><r><t>Alpha</t></r><r><rPr><b/></rPr><t> words</t></r></si>"
                                      "<si><t>Beta words</t></si><si><t>Gamma</t></si>");
    const std::string first = sheet_of(
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>99</v>"
        "</c></row><row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c t=\"s\"><v>6</v></c></row>");
    const std::string second = "<x:worksheet xmlns:x=\"" + kMain +
                               "\"><x:sheetData><x:row r=\"4\"><x:c r=\"C4\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"D4\" "
                               "t=\"s\"><x:v>3</x:v></x:c><x:c r=\"E4\" t=\"s\"><x:v>2</x:v></x:c></x:row></x:sheetData>"
                               "</x:worksheet>";
    const std::string inline_strings = sheet_of(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Inline words</t></is></c><c r=\"B1\" t=\"s\"><v>2</v></c>"
        "</row>");
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> sheets;
        std::string table;
    };
    const std::vector<Case> cases = {
        {"items used in both sheets, one in none, one past the table", {{"One", first}, {"Two", second}}, table},
        {"the same sheets the other way round", {{"Two", second}, {"One", first}}, table},
        {"a sheet with inline strings before them", {{"Inline", inline_strings}, {"One", first}}, table},
        {"a sheet whose part is missing", {{"Gone", ""}, {"Two", second}}, table},
        {"two sheets of one name", {{"Same", first}, {"Same", second}}, table},
        {"a table with rich text, read by the general scan", {{"One", first}, {"Two", second}}, rich},
        {"a malformed second sheet", {{"One", first}, {"Bad", sheet_of("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</c></row>")}},
         table},
        {"a malformed table", {{"One", first}, {"Two", second}}, table_of("<si><t>Alpha</si></t>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_same_as_general(workbook_of(c.sheets, c.table));
    }

    // Where the first two cases place their items, spelled out.
    auto placed = [&](const std::vector<std::pair<std::string, std::string>>& sheets) {
        std::map<std::string, std::string> out;
        auto e = extract(workbook_of(sheets, table), DocFormat::Spreadsheet);
        EXPECT_TRUE(e.has_value());
        if (e)
            for (const auto& s : e->segments) out[s.plain] = s.location.section.display() + " " + s.location.place.display();
        return out;
    };
    const std::map<std::string, std::string> one_two = {
        {"Alpha words", "sheet Two cell C4"}, {"Beta words", "sheet One cell B1"}, {"Gamma", "sheet Two cell E4"},
        {"Delta", "sheet One cell A1"},       {"Never used", "shared strings unreferenced"},
        {"Epsilon", "sheet One cell B2"},     {"One", "sheet One sheet name"},
        {"Two", "sheet Two sheet name"}};
    EXPECT_EQ(placed({{"One", first}, {"Two", second}}), one_two);
    auto two_one = one_two;
    two_one["Delta"] = "sheet Two cell D4";
    EXPECT_EQ(placed({{"Two", second}, {"One", first}}), two_one);
}

// A worksheet of `rows` numbered rows, each given by `row` from its number.
std::string rows_of(int rows, const std::function<std::string(int)>& row) {
    std::string data;
    for (int r = 1; r <= rows; ++r) data += row(r);
    return sheet_of(data);
}

std::string plain_row(int r) {
    const std::string n = std::to_string(r);
    return "<row r=\"" + n + "\" spans=\"1:3\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 4) +
           "</v></c><c r=\"B" + n + "\" t=\"n\"><v>" + n + "</v></c><c r=\"C" + n + "\" t=\"s\"><v>" +
           std::to_string((r + 1) % 4) + "</v></c></row>";
}

// A worksheet walked in pieces side by side gives what the walk in one piece gives; pieces are
// kept only where that cannot differ, and the plain worksheets real programs write keep them.
TEST(QuickSheetReaders, WorksheetsInPiecesFindWhatOneWalkFinds) {
    struct Case {
        const char* what;
        std::string sheet;
        bool kept;  // pieces after the first are kept
    };
    const std::vector<Case> cases = {
        {"numbered rows, the last cell of each a shared string", rows_of(60, plain_row), true},
        {"blanks between rows", rows_of(60, [](int r) { return plain_row(r) + "\n  "; }), true},
        {"namespaces declared on rows",
         rows_of(60,
                 [](int r) {
                     const std::string n = std::to_string(r);
                     return "<row r=\"" + n + "\" xmlns:o=\"urn:other\"><c r=\"A" + n + "\" t=\"s\"><v>2</v></c>"
                            "<o:c r=\"B" + n + "\" t=\"s\"><v>1</v></o:c></row>";
                 }),
         true},
        {"rows without numbers",
         rows_of(60, [](int r) { return "<row><c t=\"s\"><v>" + std::to_string(r % 4) + "</v></c><c t=\"s\"><v>1</v></c></row>"; }),
         false},
        {"a value before the first cell of each row, read for the cell before it",
         rows_of(60,
                 [](int r) {
                     const std::string n = std::to_string(r);
                     return "<row r=\"" + n + "\"><v>3</v><c r=\"A" + n + "\" t=\"s\"><v>1</v></c></row>";
                 }),
         false},
        {"digits after each row, read as the last value goes on",
         rows_of(60, [](int r) { return plain_row(r) + std::to_string(r % 4); }), false},
        {"rows inside rows",
         rows_of(60,
                 [](int r) {
                     const std::string n = std::to_string(r);
                     return "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>1</v></c><extLst><row r=\"" + n +
                            "\"><c r=\"B" + n + "\" t=\"s\"><v>2</v></c></row></extLst></row>";
                 }),
         false},
        {"prefixed names", [] {
             std::string data;
             for (int r = 1; r <= 60; ++r)
                 data += "<x:row r=\"" + std::to_string(r) + "\"><x:c r=\"A" + std::to_string(r) + "\" t=\"s\"><x:v>1</x:v>"
                         "</x:c></x:row>";
             return "<x:worksheet xmlns:x=\"" + kMain + "\"><x:sheetData>" + data + "</x:sheetData></x:worksheet>";
         }(),
         false},
        {"an inline string far into the sheet",
         rows_of(60,
                 [](int r) {
                     return r == 50 ? "<row r=\"50\"><c r=\"A50\" t=\"inlineStr\"><is><t>Words</t></is></c></row>"
                                    : plain_row(r);
                 }),
         false},
        {"a comment far into the sheet", rows_of(60, [](int r) { return r == 50 ? "<!-- x -->" + plain_row(r) : plain_row(r); }),
         false},
        {"a mismatched tag far into the sheet",
         rows_of(60, [](int r) { return r == 50 ? std::string("<row r=\"50\"><c r=\"A50\"></v></row>") : plain_row(r); }),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto whole = scan_quick::shared_string_cells(c.sheet);
        if (whole) {
            auto general = format::shared_string_cells(c.sheet);
            ASSERT_TRUE(general.has_value());
            EXPECT_EQ(*whole, *general);
        }
        for (std::size_t pieces : {2u, 3u, 7u}) {
            SCOPED_TRACE(pieces);
            std::size_t kept = 0;
            EXPECT_EQ(scan_quick::shared_string_cells_in_pieces(c.sheet, pieces, &kept), whole);
            EXPECT_EQ(kept, c.kept ? pieces - 1 : 0);
        }
    }
}

// A table of `items` items, each given by `item` from its position.
std::string items_of(int items, const std::function<std::string(int)>& item) {
    std::string data;
    for (int i = 0; i < items; ++i) data += item(i);
    return table_of(data);
}

std::string plain_item(int i) { return "<si><t xml:space=\"preserve\">Word " + std::to_string(i) + " &amp; more</t></si>"; }

// A table walked in pieces reads the items one walk reads, each at its own position.
TEST(QuickSheetReaders, SharedStringsInPiecesReadWhatOneWalkReads) {
    struct Case {
        const char* what;
        std::string table;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"plain items", items_of(60, plain_item), true},
        {"empty items, items of numbers and phonetic runs among them",
         items_of(60,
                  [](int i) {
                      return i % 3 == 0   ? std::string("<si/>")
                             : i % 3 == 1 ? "<si><t>" + std::to_string(i) + "</t></si>"
                                          : "<si><t>Kanji</t><rPh sb=\"0\" eb=\"1\"><t>kana</t></rPh></si>";
                  }),
         true},
        {"namespaces declared on items",
         items_of(60,
                  [](int i) {
                      return "<si xmlns:m=\"" + kMain + "\"><m:t>Word " + std::to_string(i) + "</m:t></si>";
                  }),
         true},
        {"items inside another element after the first",
         items_of(60,
                  [](int i) {
                      return i == 0 ? plain_item(i) : "<ext><si><t>Word " + std::to_string(i) + "</t></si></ext>";
                  }),
         false},
        {"prefixed names", [] {
             std::string data;
             for (int i = 0; i < 60; ++i) data += "<x:si><x:t>Word " + std::to_string(i) + "</x:t></x:si>";
             return "<x:sst xmlns:x=\"" + kMain + "\">" + data + "</x:sst>";
         }(),
         false},
        {"rich text far into the table",
         items_of(60, [](int i) { return i == 50 ? std::string("<si><r><t>Bold</t></r></si>") : plain_item(i); }), false},
        {"a comment far into the table",
         items_of(60, [](int i) { return i == 50 ? "<!-- x -->" + plain_item(i) : plain_item(i); }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto whole = scan_quick::plain_shared_strings(c.table);
        for (std::size_t pieces : {2u, 3u, 7u}) {
            SCOPED_TRACE(pieces);
            std::size_t kept = 0;
            EXPECT_EQ(scan_quick::plain_shared_strings_in_pieces(c.table, pieces, &kept), whole);
            EXPECT_EQ(kept, c.kept ? pieces - 1 : 0);
        }
        if (whole) expect_same_as_general(workbook_with(kPlainSheet, c.table));
    }
}

}  // namespace
}  // namespace ovisto::doc_translate
