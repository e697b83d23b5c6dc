// Start-tag rewriting, splicing, and the patchers of the workbook, content types,
// relationships, shared strings and sheet references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/workbook/patch.hpp"
#include "core/workbook/scan.hpp"
#include "tests/core/document/office_fixtures.hpp"

using namespace ovisto::workbook;

namespace {

// Feeds small literal parts to the start-tag helpers, the splicer and the part patchers, and
// compares results with the expected text byte for byte, so an edit that disturbs its surroundings
// fails. The shared-string test scans its part first, because the patcher takes that scan along
// with the text. The closing test sends patched parts to xmllint and then back through the
// scanners, which must find the new names, ids and overrides.
const std::string kNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

TEST(WorkbookPatch, SpliceOrderAndOverlaps) {
    EXPECT_EQ(patch::splice("abcdef", {}), "abcdef");
    // Insertions at a position go before a replacement starting there and keep their listed order:
    // "1" and "2" land at 2, then "R" takes the place of "cd", though it is listed first.
    EXPECT_EQ(patch::splice("abcdef", {{2, 4, "R"}, {2, 2, "1"}, {2, 2, "2"}}), "ab12Ref");
    // An edit that starts inside one already applied is dropped whole: X covers 1 to 4, so Y from
    // 2 falls away and "e" survives, while Z from 5 still applies.
    EXPECT_EQ(patch::splice("abcdef", {{1, 4, "X"}, {2, 5, "Y"}, {5, 6, "Z"}}), "aXeZ");
    // An end past the text drops the edit rather than being clamped, so "c" stays; position 3, the
    // length itself, is still good for an insertion.
    EXPECT_EQ(patch::splice("abc", {{2, 9, "bad"}, {3, 3, "!"}}), "abc!");
}

TEST(WorkbookPatch, RebuildTag) {
    using E = patch::AttributeEdit;
    const struct {
        std::string tag;
        // A value replaces the attribute in its place or is appended if the tag lacks it, so spans
        // stays second and ht follows. An empty optional removes the attribute, and does nothing
        // when it is absent.
        std::vector<E> edits;
        // This flag alone picks the ending, whatever the source tag had: the fourth case closes an
        // open tag, the last opens a self-closed one. It has to agree with whether an end tag
        // follows.
        bool self_closing;
        std::string want;
    } cases[] = {
        {"<row r=\"3\" spans=\"1:2\">", {{"spans", "1:4"}, {"ht", "20"}}, false, "<row r=\"3\" spans=\"1:4\" ht=\"20\">"},
        {"<c  r='A1'\n t='a\"b' s=\"1\"/>", {}, true, "<c r=\"A1\" t=\"a&quot;b\" s=\"1\"/>"},
        {"<c r=\"A1\" s=\"1\"/>", {{"s", std::nullopt}, {"t", std::nullopt}}, true, "<c r=\"A1\"/>"},
        {"<x:sheet name=\"a&amp;b\" r:id=\"rId1\">", {{"name", "N"}}, true, "<x:sheet name=\"N\" r:id=\"rId1\"/>"},
        {"<c r=\"A1\" bad s=\"2\" =\"x\"/>", {}, false, "<c r=\"A1\" s=\"2\">"},
    };
    for (const auto& c : cases) {
        auto out = patch::rebuild_tag(c.tag, c.edits, c.self_closing);
        ASSERT_TRUE(out) << c.tag;
        EXPECT_EQ(*out, c.want) << c.tag;
    }
    EXPECT_EQ(*patch::tag_name("<x:row r=\"1\">"), "x:row");
    EXPECT_EQ(*patch::tag_text("<c r=\"A1\" s=\"2\"/>"), "c r=\"A1\" s=\"2\"");
    // The star opens the result and leaves an optional, empty here because names are compared with
    // their prefix: "id" does not match r:id.
    EXPECT_EQ(*patch::attribute_value("<s r:id=\"rId1\"/>", "id"), std::nullopt);
    // The value comes back as written, entity included, so a caller that wants the character must
    // decode it.
    EXPECT_EQ(*patch::attribute_value("<s r:id=\"rId1\" n='a&amp;'/>", "n"), std::optional<std::string>("a&amp;"));
    auto bad = patch::rebuild_tag("<c r=\"\xFF\"/>", {}, true);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().display().starts_with("conversion error: malformed workbook xml: "));
}

TEST(WorkbookPatch, WorkbookPart) {
    const std::string wb = "<workbook " + kNs + "><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
                           "<sheet name=\"B\" sheetId=\"2\" r:id=\"rId2\"></sheet></sheets>"
                           "<definedNames><definedName name=\"n\">A!$A$1</definedName></definedNames>"
                           "<calcPr calcId=\"1\"></calcPr></workbook>";
    // Renames are keyed by the sheet's position from 0, not by its sheetId: 1 means "B", and 7
    // matches no sheet and is passed over.
    auto out = patch::patch_workbook(wb, {{1, "Q&\"<'>"}, {7, "ignored"}}, {{"New", "rId9", 3}}, true);
    ASSERT_TRUE(out) << out.error().display();
    // Sheet B keeps its end tag, so its rewritten start tag must stay open. The existing calcPr
    // keeps calcId and only gains the reload flag.
    EXPECT_EQ(*out, "<workbook " + kNs + "><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
                    "<sheet name=\"Q&amp;&quot;&lt;&apos;&gt;\" sheetId=\"2\" r:id=\"rId2\"></sheet>"
                    "<sheet xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                    "name=\"New\" sheetId=\"3\" r:id=\"rId9\"/></sheets>"
                    "<definedNames><definedName name=\"n\">A!$A$1</definedName></definedNames>"
                    "<calcPr calcId=\"1\" fullCalcOnLoad=\"1\"></calcPr></workbook>");

    // No prefixed ids: the new sheet declares its own; no calcPr: one after definedNames.
    const std::string plain = "<x:workbook xmlns:x=\"u\"><x:sheets><x:sheet name=\"A\" sheetId=\"1\"/></x:sheets></x:workbook>";
    auto added = patch::patch_workbook(plain, {}, {{"S", "rId2", 2}}, true);
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, "<x:workbook xmlns:x=\"u\"><x:sheets><x:sheet name=\"A\" sheetId=\"1\"/>"
                      "<x:sheet xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                      "name=\"S\" sheetId=\"2\" r:id=\"rId2\"/></x:sheets><x:calcPr fullCalcOnLoad=\"1\"/></x:workbook>");
    // A self-closed list has no end tag to insert before, so adding a sheet is an error.
    auto no_list = patch::patch_workbook("<workbook><sheets/></workbook>", {}, {{"S", "rId1", 1}}, false);
    ASSERT_FALSE(no_list);
    EXPECT_EQ(no_list.error().display(), "conversion error: workbook has no sheets list");
}

TEST(WorkbookPatch, ContentTypesAndRelationshipsRemoveWholeElements) {
    const std::string types = "<Types>\n <Override PartName=\"/a\" ContentType=\"t\"/>\n"
                              " <Override PartName=\"/b\" ContentType=\"t\"></Override>\n</Types>";
    // Removal runs from the start tag through the end tag, but the white space on both sides
    // stays, which leaves the line with a lone blank in the result. The unknown "/none" is
    // ignored.
    auto out = patch::patch_content_types(types, {"/b", "/none"}, {{"/c&d", "type/x"}});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "<Types>\n <Override PartName=\"/a\" ContentType=\"t\"/>\n \n"
                    "<Override PartName=\"/c&amp;d\" ContentType=\"type/x\"/></Types>");
    EXPECT_EQ(*patch::patch_content_types(types, {"/none"}, {}), types);
    auto empty = patch::patch_content_types("<Types/>", {}, {{"/c", "t"}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "conversion error: content types part is empty");

    const std::string rels = "<Relationships><Relationship Id=\"rId1\" Target=\"a\"/>  "
                             "<Relationship Id=\"rId2\" Target=\"b\"></Relationship>  </Relationships>";
    auto r = patch::patch_relationships(rels, {"rId2"}, {{"rId3", "t", "x<y"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "<Relationships><Relationship Id=\"rId1\" Target=\"a\"/>    "
                  "<Relationship Id=\"rId3\" Type=\"t\" Target=\"x&lt;y\"/></Relationships>");
}

TEST(WorkbookPatch, SharedStrings) {
    const std::string sst = "<sst " + kNs + " count=\"10\" uniqueCount=\"7\"><si><t>a</t></si></sst>";
    auto shared = scan::shared_strings(sst);
    ASSERT_TRUE(shared);
    shared->strings.resize(7);  // the count the test means, without writing seven items
    // The 3 is added to count (10 to 13), while uniqueCount grows by the two new items (7 to 9).
    auto out = patch::append_shared(sst, *shared, {"x ", "_x0041_"}, 3);
    ASSERT_TRUE(out);
    // The trailing blank needs xml:space to survive. Text that looks like an escape has its first
    // underscore escaped, or it would read back as "A".
    EXPECT_EQ(*out, "<sst " + kNs + " count=\"13\" uniqueCount=\"9\"><si><t>a</t></si>"
                    "<si><t xml:space=\"preserve\">x </t></si><si><t>_x005F_x0041_</t></si></sst>");
    const std::string bare = "<x:sst xmlns:x=\"u\" count=\"-1\"/>";
    auto b = scan::shared_strings(bare);
    ASSERT_TRUE(b);
    auto appended = patch::append_shared(bare, *b, {"s"}, 1);
    ASSERT_TRUE(appended);
    // The self-closed root is opened up to hold the item, which takes the root's prefix. A count
    // of -1 cannot be added to and stays as written; no uniqueCount is invented.
    EXPECT_EQ(*appended, "<x:sst xmlns:x=\"u\" count=\"-1\"><x:si><x:t>s</x:t></x:si></x:sst>");
    auto reread = scan::shared_strings(*appended);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->strings, (std::vector<std::string>{"s"}));
}

TEST(WorkbookPatch, RenamePartTouchesFormulasNamesLinksAndSourcesOnly) {
    // The key is in lower case, and the spellings Sheet1, SHEET1 and sheet1 in the part below all
    // match it.
    const names::RenameMap map = {{"sheet1", "Sotuv 'Q' & Co"}};
    const std::string part =
        "<worksheet " + kNs + "><sheetData><row><c r=\"A1\" t=\"inlineStr\"><is><t>Sheet1!A1</t></is></c>"
        "<c r=\"B1\"><f>SUM(Sheet1!A1:A3)</f></c></row></sheetData>"
        "<dataValidations><dataValidation><formula1>SHEET1!$A$1</formula1></dataValidation></dataValidations>"
        "<hyperlinks><hyperlink ref=\"A1\" location=\"Sheet1!B2\"/></hyperlinks>"
        "<x><worksheetSource sheet=\"sheet1\"/><definedName>Sheet1!$A$1</definedName></x></worksheet>";
    auto out = patch::rename_part(part, map);
    ASSERT_TRUE(out);
    ASSERT_TRUE(*out);
    // In a reference the name is quoted with its apostrophes doubled, then escaped for XML. The
    // sheet attribute of worksheetSource holds a bare name, so it is escaped but not quoted. The
    // inline text reading Sheet1!A1 is cell content and stays.
    EXPECT_EQ(**out,
              "<worksheet " + kNs + "><sheetData><row><c r=\"A1\" t=\"inlineStr\"><is><t>Sheet1!A1</t></is></c>"
              "<c r=\"B1\"><f>SUM('Sotuv ''Q'' &amp; Co'!A1:A3)</f></c></row></sheetData>"
              "<dataValidations><dataValidation><formula1>'Sotuv ''Q'' &amp; Co'!$A$1</formula1></dataValidation></dataValidations>"
              "<hyperlinks><hyperlink ref=\"A1\" location=\"&apos;Sotuv &apos;&apos;Q&apos;&apos; &amp; Co&apos;!B2\"/></hyperlinks>"
              "<x><worksheetSource sheet=\"Sotuv &apos;Q&apos; &amp; Co\"/><definedName>'Sotuv ''Q'' &amp; Co'!$A$1</definedName></x></worksheet>");
    // An empty optional inside a good result means nothing was renamed: the formula names another
    // sheet, and t is not a formula.
    auto none = patch::rename_part("<w><f>Other!A1</f><t>Sheet1!A1</t></w>", map);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// Sources that write sheet, Override and Relationship elements with end tags stay
// well-formed for xmllint after every patcher has been at them.
TEST(WorkbookPatch, SourcesWithEndTagsStayWellFormed) {
    ovisto::test::ScratchDir dir;
    const std::string wb = "<workbook " + kNs + "><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"></sheet>"
                           "<sheet name=\"B\" sheetId=\"2\" r:id=\"rId2\">\n</sheet></sheets><calcPr></calcPr></workbook>";
    const std::string types = "<Types xmlns=\"t\"><Override PartName=\"/a\" ContentType=\"x\"></Override>"
                              "<Override PartName=\"/b\" ContentType=\"x\">\n</Override></Types>";
    const std::string rels = "<Relationships xmlns=\"r\"><Relationship Id=\"rId1\" Target=\"a\"></Relationship>"
                             "<Relationship Id=\"rId2\" Target=\"b\"></Relationship></Relationships>";
    // The order matters, as the checks after the loop pick the workbook and content types by
    // position.
    const std::vector<std::pair<std::string, ovisto::Result<std::string>>> outputs = [&] {
        std::vector<std::pair<std::string, ovisto::Result<std::string>>> v;
        v.emplace_back("workbook", patch::patch_workbook(wb, {{0, "Q'\"<"}, {1, "Ikki"}}, {{"C", "rId3", 3}}, true));
        v.emplace_back("content types", patch::patch_content_types(types, {"/a", "/b"}, {{"/c", "x"}}));
        v.emplace_back("relationships", patch::patch_relationships(rels, {"rId2"}, {{"rId3", "t", "c"}}));
        return v;
    }();
    for (const auto& [name, out] : outputs) {
        ASSERT_TRUE(out) << name;
        ovisto::test::write_bytes(dir / "part.xml", *out);
        EXPECT_EQ(ovisto::test::run_tool({"xmllint", "--noout", (dir / "part.xml").string()}, 30), 0) << name << ": " << *out;
    }
    auto renamed = scan::workbook(*outputs[0].second);
    ASSERT_TRUE(renamed);
    // Two sheets from the source and one added.
    ASSERT_EQ(renamed->sheets.size(), 3u);
    EXPECT_EQ(renamed->sheets[0].name, "Q'\"<");
    EXPECT_EQ(renamed->sheets[1].name, "Ikki");
    EXPECT_EQ(renamed->sheets[1].rel_id, "rId2");
    auto t = scan::content_types(*outputs[1].second);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->overrides.size(), 1u);
    EXPECT_EQ(t->overrides[0].part_name, "/c");
}

}  // namespace
