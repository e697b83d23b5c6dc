/*
 * Checks how documents are classified by file name, how package paths and relationships resolve,
 * and how paragraphs found in a part are given a location. Packages are built in memory with
 * zip::build and reopened through package::Package, so no files on disk are needed. The location
 * checks go through locations(), which scans a part with a vocabulary and a locator and flattens
 * each result to section/place/text, so one vector comparison covers order, place and text
 * together. The tests share no mutable state and can run in any order.
 */
#include "core/doc_translate/format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/zip.hpp"
#include "core/doc_translate/doc_translate.hpp"
#include "tests/core/doc_translate/parts.hpp"

namespace ovisto::doc_translate {
namespace {

using package::Relationship;

// Modern and legacy extensions are looked up by separate functions, and a name here matches at
// most one of them: "a.doc" gives nothing from from_path and Word from from_legacy_path. Letter
// case is ignored. A dot in a directory name, a file name that is nothing but an extension, and a
// name ending in a dot all yield no format.
TEST(DocFormat, FamiliesFromFileNames) {
    using F = std::optional<DocFormat>;
    // Columns are the name, the expected from_path result and the expected from_legacy_path
    // result. Swapping the last two would still compile, since both have the same type.
    const std::vector<std::tuple<std::string, F, F>> cases = {
        {"Report.DOCX", DocFormat::Word, std::nullopt},
        {"notes.ODS", DocFormat::OpenDocument, std::nullopt},
        {"a.doc", std::nullopt, DocFormat::Word},
        {"deck.pps", std::nullopt, DocFormat::Presentation},
        {"old.xlt", std::nullopt, DocFormat::Spreadsheet},
        {"dir.x/.docx", std::nullopt, std::nullopt},
        {"name.", std::nullopt, std::nullopt},
        {"book.xltm", DocFormat::Spreadsheet, std::nullopt},
        {"a.pdf", std::nullopt, std::nullopt},
    };
    for (const auto& [name, modern, legacy] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DocFormat::from_path(name), modern);
        EXPECT_EQ(DocFormat::from_legacy_path(name), legacy);
    }
    // The order of extensions() matters, because "pptx" must come first. The legacy list is
    // checked by count, so adding a legacy spreadsheet extension means changing the 2 here.
    EXPECT_EQ(DocFormat(DocFormat::Presentation).extensions().front(), "pptx");
    EXPECT_EQ(DocFormat(DocFormat::Spreadsheet).legacy_extensions().size(), 2u);
}

// Zero stands both for a name without a number and for digits too long for a 64-bit integer, so a
// caller cannot tell the two apart and an overflow never wraps to a small number.
TEST(PartPlans, PartNumbersAndTargetsOfAKind) {
    EXPECT_EQ(format::part_number("ppt/slides/slide12.xml"), 12u);
    EXPECT_EQ(format::part_number("word/header.xml"), 0u);
    EXPECT_EQ(format::part_number("x/s99999999999999999999999.xml"), 0u);
    // The ids and targets are deliberately out of order, and header2 appears twice, under b and f.
    // The result is sorted by part number, not as text, which would put header10 before header2.
    // The header without a number counts as 0 and comes first, the repeated target is listed once,
    // and the footer is left out.
    std::vector<Relationship> rels = {{"a", "header", "word/header10.xml"}, {"b", "header", "word/header2.xml"},
                                      {"c", "footer", "word/footer1.xml"},  {"d", "header", "word/header.xml"},
                                      {"e", "header", "word/header1.xml"},  {"f", "header", "word/header2.xml"}};
    EXPECT_EQ(format::targets_of(rels, "header"),
              (std::vector<std::string>{"word/header.xml", "word/header1.xml", "word/header2.xml", "word/header10.xml"}));
    // The kind is matched with letter case, and a kind that matches nothing gives an empty list.
    EXPECT_EQ(format::targets_of(rels, "Header"), std::vector<std::string>{});
}

// The base is the directory of the source part, not the part itself: "../media/image1.png" from
// "word" climbs out to "media/image1.png". Surplus ".." steps stop at the package root, and a
// target with a leading slash ignores the base.
TEST(Package, RelationshipTargetsResolve) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"word", "../media/image1.png", "media/image1.png"},
        {"x/y", "../a/./b/../c.xml", "x/a/c.xml"},
        {"x", "../../../a.xml", "a.xml"},
        {"ppt", "slides/slide1.xml", "ppt/slides/slide1.xml"},
        {"anything", "/xl/workbook.xml", "xl/workbook.xml"},
        {"word", "", "word"},
        {"", "", ""},
    };
    for (const auto& [base, target, want] : cases) EXPECT_EQ(package::resolve_target(base, target), want) << target;
    // The relationships part sits in a _rels directory beside its source, with .rels added to the
    // full file name. A leading slash on the source is dropped, so both spellings of a part name
    // lead to the same entry.
    EXPECT_EQ(package::relationships_part("word/document.xml"), "word/_rels/document.xml.rels");
    EXPECT_EQ(package::relationships_part("/content.xml"), "_rels/content.xml.rels");
    EXPECT_EQ(package::relationships_part(""), "_rels/.rels");

    // Of these five elements only rId1 and rId4 survive. The second is external, the third has no
    // Id, and the last belongs to another namespace although its local name matches. The type is
    // cut to what follows its last slash, giving "officeDocument", while "plain" has no slash and
    // stays whole.
    const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://x/relationships/officeDocument\" Target=\"word/document.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://x/hyperlink\" Target=\"https://example.com\" TargetMode=\"External\"/>"
        "<Relationship Type=\"http://x/header\" Target=\"h.xml\"/>"
        "<Relationship Id=\"rId4\" Type=\"plain\" Target=\"b.xml\" TargetMode=\"Internal\"/>"
        "<x:Relationship xmlns:x=\"urn:other\" Id=\"rId5\" Type=\"t\" Target=\"c.xml\"/></Relationships>";
    auto bytes = zip::build({{"_rels/.rels", rels}, {"word/document.xml", "<a/>"}});
    ASSERT_TRUE(bytes.has_value());
    auto pkg = package::Package::open(*bytes);
    ASSERT_TRUE(pkg.has_value());
    auto got = pkg->relationships("");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (std::vector<Relationship>{{"rId1", "officeDocument", "word/document.xml"}, {"rId4", "plain", "b.xml"}}));
    // A part without a relationships part of its own yields an empty list rather than an error.
    auto none = pkg->relationships("word/document.xml");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    // Part names are matched with letter case. A missing part is a successful read that holds
    // nullopt, so callers must check the outer result for failure and the inner one for absence.
    EXPECT_EQ(pkg->read("Word/Document.xml").value(), std::nullopt);
    EXPECT_TRUE(pkg->contains("word/document.xml"));
}

// XML forbids repeating an attribute in one element, yet such input still has to give a
// predictable answer. The first value of each name counts, also for TargetMode, where a later
// "Internal" cannot undo an earlier "External".
TEST(Package, RelationshipAttributesTakeTheFirstOfTheirNameAndExternalOnesAreLeftOut) {
    struct Case {
        const char* what;
        const char* attributes;  // of the one Relationship element
        // An empty list means the relationship is left out. Reading the part must still succeed in
        // every case.
        std::vector<Relationship> want;
    };
    // Values are decoded before they are compared: character 69 is E, so the mode written with
    // that reference is External and the relationship is dropped. An undecodable mode does not
    // equal External, so its relationship stays, whereas an undecodable target leaves nothing to
    // point at and drops it. An Id with a namespace prefix is a different attribute and counts as
    // missing.
    const Case cases[] = {
        {"plain", R"(Id="rId1" Type="http://x/footer" Target="f.xml")", {{"rId1", "footer", "word/f.xml"}}},
        {"a repeated name: the first counts", R"(Id="a" Id="b" Type="t/one" Type="t/two" Target="x.xml" Target="y.xml")",
         {{"a", "one", "word/x.xml"}}},
        {"references decoded", R"(Id="r&amp;1" Type="t/k&#105;nd" Target="d&#x2F;e.xml")", {{"r&1", "kind", "word/d/e.xml"}}},
        {"external", R"(Id="r" Type="t/hyperlink" Target="https://example.com/" TargetMode="External")", {}},
        {"external by a reference", R"(Id="r" Type="t/k" Target="a.xml" TargetMode="&#69;xternal")", {}},
        {"a first mode that says external", R"(Id="r" Type="t/k" Target="a.xml" TargetMode="External" TargetMode="Internal")",
         {}},
        {"internal mode", R"(Id="r" Type="t/k" Target="a.xml" TargetMode="Internal")", {{"r", "k", "word/a.xml"}}},
        {"an undecodable mode", R"(Id="r" Type="t/k" Target="a.xml" TargetMode="&bogus;")", {{"r", "k", "word/a.xml"}}},
        {"an undecodable target", R"(Id="r" Type="t/k" Target="a&bogus;.xml")", {}},
        {"no id", R"(Type="t/k" Target="a.xml")", {}},
        {"a prefixed id is another attribute", R"(xmlns:p="urn:p" p:Id="r" Type="t/k" Target="a.xml")", {}},
        {"a type without a slash", R"(Id="r" Type="kind" Target="../a.xml")", {{"r", "kind", "a.xml"}}},
    };
    for (const Case& c : cases) {
        const std::string rels = std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                             "<Relationship ") +
                                 c.attributes + "/></Relationships>";
        // The source part lies in word/, so "f.xml" resolves to "word/f.xml" and "../a.xml" to
        // "a.xml".
        auto bytes = zip::build({{"word/_rels/document.xml.rels", rels}, {"word/document.xml", "<a/>"}});
        // A failed ASSERT leaves the whole test, not just this case, so the case name is printed
        // to show where it stopped.
        ASSERT_TRUE(bytes.has_value()) << c.what;
        auto pkg = package::Package::open(*bytes);
        ASSERT_TRUE(pkg.has_value()) << c.what;
        auto got = pkg->relationships("word/document.xml");
        ASSERT_TRUE(got.has_value()) << c.what;
        EXPECT_EQ(*got, c.want) << c.what;
    }
}

// Locations of every paragraph of a part scanned with the locator of `spec`.
std::vector<std::string> locations(const std::string& part, const scan::Vocabulary& v, const locate::LocatorSpec& spec) {
    // Making a new locator for each call keeps table, row and slide counts of one part from
    // carrying over into the next.
    auto loc = locate::make_locator(spec);
    auto found = scan::scan(part, v, *loc);
    EXPECT_TRUE(found.has_value());
    std::vector<std::string> out;
    for (const auto& s : *found)
        out.push_back(s.paragraph.location.section.display() + "/" + s.paragraph.location.place.display() + "/" +
                      s.paragraph.plain());
    return out;
}

// In the expected strings an empty middle field means the paragraph has no place within its
// section, as in "header 2//Loose".
TEST(Locate, TablesCellsSlidesAndMasterPages) {
    using locate::LocatorSpec;
    using locate::Section;
    auto p = [](const std::string& t) { return "<w:p><w:r><w:t>" + t + "</w:t></w:r></w:p>"; };
    // A nested table takes the next table number, here 2, and closing it must bring back the outer
    // position, so "After inner" is again in table 1, row 1, column 2. "Loose" is inside the table
    // element but in no row or cell, so it gets no place.
    const std::string word = test::word_part(
        "<w:tbl>" + p("Loose") + "<w:tr><w:tc>" + p("One") + "</w:tc><w:tc>" + p("Two") + "<w:tbl><w:tr><w:tc>" + p("Inner") +
        "</w:tc></w:tr></w:tbl>" + p("After inner") + "</w:tc></w:tr></w:tbl>" + p("Outside"));
    EXPECT_EQ(locations(word, scan::wordprocessing(), LocatorSpec::fixed(Section::header(2), false)),
              (std::vector<std::string>{"header 2//Loose", "header 2/table 1 row 1 column 1/One",
                                        "header 2/table 1 row 1 column 2/Two", "header 2/table 2 row 1 column 1/Inner",
                                        "header 2/table 1 row 1 column 2/After inner", "header 2//Outside"}));

    const std::string ns = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                           "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
                           "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                           "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\"";
    // Repeat counts move the position on: "Wide" covers three columns and is reported once at A1,
    // so the next cell is D1. The first row stands for two, which makes the following one row 3.
    // The formula cell's text is not reported, but the cell still uses up column A, putting the
    // covered cell at B3. Text outside a table is skipped.
    const std::string sheet =
        "<office:document-content " + ns + "><office:body><office:spreadsheet><text:p>Outside</text:p>"
        "<table:table table:name=\"Data\"><table:table-row table:number-rows-repeated=\"2\">"
        "<table:table-cell table:number-columns-repeated=\"3\"><text:p>Wide</text:p></table:table-cell>"
        "<table:table-cell><text:p>Fourth</text:p></table:table-cell></table:table-row><table:table-row>"
        "<table:table-cell table:formula=\"of:=1\"><text:p>Formula</text:p></table:table-cell>"
        "<table:covered-table-cell><text:p>Covered</text:p></table:covered-table-cell></table:table-row>"
        "</table:table></office:spreadsheet></office:body></office:document-content>";
    EXPECT_EQ(locations(sheet, scan::opendocument_text(), LocatorSpec::odf_content()),
              (std::vector<std::string>{"sheet Data/cell A1/Wide", "sheet Data/cell D1/Fourth", "sheet Data/cell B3/Covered"}));

    // The empty second page still counts, so the last page is slide 3, and its notes carry the
    // same number.
    const std::string deck = "<office:document-content " + ns + "><office:body><office:presentation>" +
                             "<draw:page><text:p>One</text:p></draw:page><draw:page/><draw:page><text:p>Three</text:p>"
                             "<presentation:notes><text:p>Note three</text:p></presentation:notes></draw:page>"
                             "</office:presentation></office:body></office:document-content>";
    EXPECT_EQ(locations(deck, scan::opendocument_text(), LocatorSpec::odf_content()),
              (std::vector<std::string>{"slide 1//One", "slide 3//Three", "notes 3//Note three"}));

    // Headers and footers are numbered by their master page, so both paragraphs of the second page
    // get 2. The left and first-page variants count as plain headers and footers, and text inside
    // a style is not reported.
    const std::string styles = "<office:document-styles " + ns + "><office:styles><style:style><text:p>Style text</text:p>"
                               "</style:style></office:styles><office:master-styles><style:master-page><style:header>"
                               "<text:p>First master</text:p></style:header></style:master-page><style:master-page>"
                               "<style:header-left><text:p>Left header</text:p></style:header-left><style:footer-first>"
                               "<text:p>First footer</text:p></style:footer-first></style:master-page>"
                               "</office:master-styles></office:document-styles>";
    EXPECT_EQ(locations(styles, scan::opendocument_text(), LocatorSpec::odf_styles()),
              (std::vector<std::string>{"header 1//First master", "header 2//Left header", "footer 2//First footer"}));

    const std::string x = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    // A cell without a reference takes the column after its predecessor, giving C1 after B1. A row
    // without a number follows the last one, so the row after 5 is 6. The cell marked b7 keeps its
    // reference as written and sets the column for the next cell, but not the row, hence C6. The
    // stray text lies in no cell and is skipped.
    const std::string ws = "<worksheet " + x + "><sheetData><row r=\"1\"><c r=\"A1\"/><c r=\"B1\"/><c t=\"inlineStr\">"
                           "<is><t>Third</t></is></c></row><row r=\"5\"/><row><c r=\"b7\" t=\"inlineStr\"><is><t>Lower</t></is>"
                           "</c><c t=\"inlineStr\"><is><t>Next</t></is></c></row></sheetData><is><t>Stray</t></is></worksheet>";
    EXPECT_EQ(locations(ws, scan::spreadsheet(), LocatorSpec::worksheet("S")),
              (std::vector<std::string>{"sheet S/cell C1/Third", "sheet S/cell b7/Lower", "sheet S/cell C6/Next"}));
    // Only cells of type "s" hold an index into the shared strings. Blanks around the number and a
    // plus sign are accepted, giving 7 and 2, while "x" is no number and the "str" cell holds its
    // own text.
    auto cells = format::shared_string_cells("<worksheet " + x + "><sheetData><row><c r=\"A1\" t=\"s\"><v> 7 </v></c>"
                                             "<c r=\"B1\" t=\"s\"><v>x</v></c><c r=\"C1\" t=\"str\"><v>3</v></c>"
                                             "<c r=\"D1\" t=\"s\"><v>+2</v></c></row></sheetData></worksheet>");
    ASSERT_TRUE(cells.has_value());
    EXPECT_EQ(*cells, (std::vector<std::pair<std::uint64_t, std::string>>{{7, "A1"}, {2, "D1"}}));

    // Shared strings are numbered from zero, and the map gives the cell that uses each one. Index
    // 1 is therefore reported at its cell in Data, while index 0 has no entry and falls back to
    // "unreferenced".
    const std::string sst = "<sst " + x + "><si><t>Zero</t></si><si><t>One</t></si></sst>";
    EXPECT_EQ(locations(sst, scan::spreadsheet(), LocatorSpec::shared_strings({{1, {"Data", "C2"}}})),
              (std::vector<std::string>{"shared strings/unreferenced/Zero", "sheet Data/cell C2/One"}));
    // Column letters count in base 26 without a zero digit: 28 is 26 + 2, so AB; 702 is 26 * 26 +
    // 26, so ZZ; 703 needs a third letter. Column 0 yields no letters, leaving the row alone.
    EXPECT_EQ(locate::cell_reference(28, 100), "AB100");
    EXPECT_EQ(locate::cell_reference(702, 1), "ZZ1");
    EXPECT_EQ(locate::cell_reference(703, 1), "AAA1");
    EXPECT_EQ(locate::cell_reference(0, 3), "3");
}

}  // namespace
}  // namespace ovisto::doc_translate
