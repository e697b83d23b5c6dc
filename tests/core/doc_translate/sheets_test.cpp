/*
 * Exercises the three steps of renaming workbook sheets. The decide step turns translations keyed
 * by sheet number into a map from lower-case old name to new name, rewrite applies such a map to
 * the XML of one part, and affected_parts picks the parts of a package that need it. The tests
 * tell three outcomes of rewrite apart: an error, success without text when nothing changed, and
 * the new text.
 */
#include "core/doc_translate/sheets.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace ovisto::doc_translate;

namespace {

const std::string kMain = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

TEST(SheetRenames, DecideKeepsNamesThatCannotBeApplied) {
    const std::vector<std::pair<std::uint32_t, std::string>> list = {
        {10, "Sheet1"}, {11, "Sheet2"}, {12, "Sheet3"}, {13, "Sheet4"}, {14, "Keep"}, {15, "Same"}};
    const std::map<std::uint32_t, std::string> translations = {
        {10, "Sotuv"},     // applied
        {11, "sotuv"},     // collides with the first, already renamed
        {12, "Q1: a/b"},   // loses : and /
        {13, "sheet1"},    // the old name of the first is free again
        {15, "Same"},      // equal to its own name
        {14, "' :* '"},    // cleans to nothing
        {99, "nowhere"}};
    // Six of the seven translations belong to a listed sheet (99 does not), so translated is 6
    // although just three become renames. The count is of translations found, not of names
    // applied.
    auto decided = sheets::decide(list, translations);
    EXPECT_EQ(decided.translated, 6u);
    const sheets::Renames want = {{"sheet1", "Sotuv"}, {"sheet3", "Q1 ab"}, {"sheet4", "sheet1"}};
    EXPECT_EQ(decided.renames, want);
}

// A sheet's name attribute takes the bare new name, while a formula or location also wraps it in
// apostrophes because of the space and the ampersand: Sheet1!A1*2 becomes 'Sotuv & Co'!A1*2 before
// XML escaping. Old names match in any case, as SHEET1 shows. [1]Sheet1 points into another
// workbook and Sheet10 merely begins with the old name, so both stay.
TEST(SheetRenames, RewriteRenamesEveryPlaceASheetIsNamed) {
    const sheets::Renames renames = {{"sheet1", "Sotuv & Co"}};
    const struct {
        std::string name, part, want;
    } cases[] = {
        {"workbook",
         "<workbook " + kMain + "><sheets><sheet name=\"Sheet1\" sheetId=\"1\"/><sheet name=\"Other\"/></sheets>"
         "<definedNames><definedName name=\"x\">'Sheet1'!$A$1</definedName></definedNames></workbook>",
         "<workbook " + kMain + "><sheets><sheet name=\"Sotuv &amp; Co\" sheetId=\"1\"/><sheet name=\"Other\"/></sheets>"
         "<definedNames><definedName name=\"x\">'Sotuv &amp; Co'!$A$1</definedName></definedNames></workbook>"},
        {"worksheet",
         "<worksheet " + kMain + "><sheetData><row><c r=\"A1\"><f>Sheet1!A1*2</f><v>4</v></c>"
         "<c r=\"B1\"><f>[1]Sheet1!A1</f></c></row></sheetData>"
         "<hyperlinks><hyperlink ref=\"A1\" location=\"Sheet1!B2\"/></hyperlinks></worksheet>",
         "<worksheet " + kMain + "><sheetData><row><c r=\"A1\"><f>'Sotuv &amp; Co'!A1*2</f><v>4</v></c>"
         "<c r=\"B1\"><f>[1]Sheet1!A1</f></c></row></sheetData>"
         "<hyperlinks><hyperlink ref=\"A1\" location=\"&apos;Sotuv &amp; Co&apos;!B2\"/></hyperlinks></worksheet>"},
        {"pivot cache",
         "<pivotCacheDefinition " + kMain + "><cacheSource><worksheetSource ref=\"A1:B2\" sheet=\"SHEET1\"/>"
         "</cacheSource></pivotCacheDefinition>",
         "<pivotCacheDefinition " + kMain + "><cacheSource><worksheetSource ref=\"A1:B2\" sheet=\"Sotuv &amp; Co\"/>"
         "</cacheSource></pivotCacheDefinition>"},
        {"document properties",
         "<Properties xmlns:vt=\"v\"><TitlesOfParts><vt:vector><vt:lpstr>Sheet1</vt:lpstr>"
         "<vt:lpstr>Sheet10</vt:lpstr></vt:vector></TitlesOfParts></Properties>",
         "<Properties xmlns:vt=\"v\"><TitlesOfParts><vt:vector><vt:lpstr>Sotuv &amp; Co</vt:lpstr>"
         "<vt:lpstr>Sheet10</vt:lpstr></vt:vector></TitlesOfParts></Properties>"},
    };
    for (const auto& c : cases) {
        auto out = sheets::rewrite(c.part, renames);
        ASSERT_TRUE(out) << c.name << ": " << out.error().display();
        ASSERT_TRUE(out->has_value()) << c.name;
        EXPECT_EQ(**out, c.want) << c.name;
    }
}

// Two layers of quoting meet here. The formula syntax doubles the apostrophe inside a quoted name,
// giving 'Bob''s'!A1, and an attribute then writes each apostrophe as an entity. The name
// attribute is no formula, so its apostrophe is escaped but not doubled.
TEST(SheetRenames, ApostrophesAreEscapedOnlyInAttributes) {
    const sheets::Renames renames = {{"sheet1", "Bob's"}};
    auto out = sheets::rewrite("<w " + kMain + "><sheet name=\"Sheet1\"/><f>Sheet1!A1</f>"
                               "<hyperlink location=\"Sheet1!A1\"/></w>", renames);
    ASSERT_TRUE(out && *out);
    EXPECT_EQ(**out, "<w " + kMain + "><sheet name=\"Bob&apos;s\"/><f>'Bob''s'!A1</f>"
                     "<hyperlink location=\"&apos;Bob&apos;&apos;s&apos;!A1\"/></w>");
}

TEST(SheetRenames, UntouchedAndBrokenValuesStayAsTheyAre) {
    const sheets::Renames renames = {{"sheet1", "Data"}};
    // The last Sheet1 sits in a cell's r attribute, which does not name a sheet, so matching text
    // alone is not enough for a replacement.
    auto none = sheets::rewrite("<w " + kMain + "><f>Other!A1</f><f>[2]Sheet1!A1</f><c r=\"Sheet1\"/></w>", renames);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    // An entity no declaration defines is not well-formed: the workbook's own pass refuses it
    // rather than leave formulas naming the old sheet behind.
    auto undeclared = sheets::rewrite("<w " + kMain + "><f>&bogus;Sheet1!A1</f></w>", renames);
    ASSERT_FALSE(undeclared);
    EXPECT_NE(undeclared.error().display().find("malformed workbook xml:"), std::string::npos);
    auto broken = sheets::rewrite("<w><f>Sheet1!A1</g></w>", renames);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().display().find("document xml:"), std::string::npos);
    // Under xl/ the test is a plain .xml suffix, which lets xl/.xml through and keeps .rels and
    // .bin out. From docProps only app.xml is taken, and the input order is kept.
    EXPECT_EQ(sheets::affected_parts({"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/vbaProject.bin", "xl/",
                                      "xl/.xml", "docProps/app.xml", "docProps/core.xml", "word/x.xml"}),
              (std::vector<std::string>{"xl/workbook.xml", "xl/.xml", "docProps/app.xml"}));
}

}  // namespace
