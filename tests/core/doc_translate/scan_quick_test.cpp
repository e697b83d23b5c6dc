#include "core/doc_translate/scan_quick.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace ovisto::doc_translate
