// The reader over small packages made here: blocks, paragraph properties, lists, tables,
// runs, fields, notes, comments, headers and footers, and the errors that refuse a package.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/document/chars.hpp"
#include "core/document/docx/docx_reader.hpp"
#include "core/document/docx/docx_writer.hpp"
#include "core/document/formats.hpp"
#include "core/document/model_dump.hpp"
#include "tests/core/document/docx/docx_package.hpp"

namespace ovisto::document::docx {
namespace {

using test::DocxParts;
using test::make_docx;

// Turns a failed read into a recorded, non-fatal failure that carries the error's own text, and
// hands back an empty Document so that the test goes on. Later checks in the same test may then
// fail too, so the first message is the one to look at.
Document read_ok(const std::string& bytes) {
    auto doc = read(SharedBytes(bytes));
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().display());
    return doc ? std::move(*doc) : Document{};
}

// The package has no styles, numbering or notes parts, so a body made here can name a style or
// list id but nothing in the package defines it. Tests that need definitions fill DocxParts and
// call read_ok themselves.
Document body(const std::string& xml) { return read_ok(make_docx(xml)); }

// An empty result means either that the block holds no native part or that it is a kind without
// one here, such as a page break. A test that must tell those apart looks at the native member
// itself.
std::string markup(const Block& b) {
    if (const auto* p = std::get_if<Paragraph>(&b)) return p->native ? p->native->markup : "";
    if (const auto* t = std::get_if<Table>(&b)) return t->native ? t->native->markup : "";
    if (const auto* n = std::get_if<Native>(&b)) return n->markup;
    return "";
}

// The result refers into the document, so the Document must outlive it: callers keep theirs in a
// named variable and never pass a temporary. On a wrong index or kind the static empty paragraph
// keeps the reference valid after the failure is recorded, and the dump shows what the document
// really held.
const Paragraph& para(const Document& d, std::size_t i) {
    static const Paragraph none;
    if (i >= d.blocks.size() || !std::holds_alternative<Paragraph>(d.blocks[i])) {
        ADD_FAILURE() << "block " << i << " is not a paragraph:\n" << dump(d);
        return none;
    }
    return std::get<Paragraph>(d.blocks[i]);
}

std::string kinds(const Document& d) {
    std::string out;
    for (const auto& b : d.blocks) {
        // The letters are picked by the variant's index, so their order must follow the
        // alternatives of Block, and a new alternative needs a letter here too. A paragraph split
        // by a page break gives "PBP"; R is a rule and N a block kept as native markup.
        static const char* kNames[] = {"P", "T", "B", "R", "N"};
        out += kNames[b.index()];
    }
    return out;
}

// One plain run without properties. Since nothing about it has to be kept as markup, whatever
// native part or wrapper a test finds comes from what the test put around it.
const std::string kText = "<w:r><w:t>text</w:t></w:r>";
// The type is what makes this a page break; a w:br without one is a line break inside the text.
const std::string kBreak = R"(<w:r><w:br w:type="page"/></w:r>)";

// A paragraph is split at a page break only when both halves can stand without kept markup that
// belongs to the whole. Alignment and spacing are in the model and can be given to both halves,
// while a list item, a bold paragraph mark or a bookmark holds the paragraph together.
TEST(DocxReader, PageBreaksSplitOnlyPlainParagraphs) {
    struct Case {
        std::string name, xml, kinds;
    };
    // A half without content is not turned into a paragraph: a leading break gives "BP", a
    // trailing one "PB", and a paragraph of two breaks only "BB". An empty w:p without breaks
    // still gives "P". The break need not have a run of its own, as one between two texts of a
    // single run splits in the same way.
    for (const Case& c : std::vector<Case>{
             {"empty body", "", ""},
             {"only section", "<w:sectPr/>", ""},
             {"empty paragraph", "<w:p/>", "P"},
             {"text break text", "<w:p>" + kText + kBreak + kText + "</w:p>", "PBP"},
             {"break first", "<w:p>" + kBreak + kText + "</w:p>", "BP"},
             {"break last", "<w:p>" + kText + kBreak + "</w:p>", "PB"},
             {"two breaks", "<w:p>" + kBreak + kBreak + "</w:p>", "BB"},
             {"break in one run", R"(<w:p><w:r><w:t>a</w:t><w:br w:type="page"/><w:t>b</w:t></w:r></w:p>)", "PBP"},
             {"centred", R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr>)" + kText + kBreak + kText + "</w:p>", "PBP"},
             {"own spacing", R"(<w:p><w:pPr><w:spacing w:after="0"/></w:pPr>)" + kText + kBreak + kText + "</w:p>", "PBP"},
             {"list item", R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>)" + kText +
                               kBreak + kText + "</w:p>",
              "P"},
             {"mark properties", "<w:p><w:pPr><w:rPr/></w:pPr>" + kText + kBreak + kText + "</w:p>", "PBP"},
             {"mark with bold", "<w:p><w:pPr><w:rPr><w:b/></w:rPr></w:pPr>" + kText + kBreak + kText + "</w:p>", "P"},
             {"bookmark", R"(<w:p><w:bookmarkStart w:id="1"/>)" + kText + kBreak + kText + "</w:p>", "P"},
         }) {
        SCOPED_TRACE(c.name);
        Document d = body(c.xml);
        EXPECT_EQ(kinds(d), c.kinds) << dump(d);
    }
    // Both halves of a split paragraph keep what the model holds of it.
    Document centred = body(R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr>)" + kText + kBreak + kText + "</w:p>");
    EXPECT_EQ(para(centred, 0).style.align, Align::Center);
    // Index 1 is the page break between the halves, so the second half is block 2.
    EXPECT_EQ(para(centred, 2).style.align, Align::Center);
    EXPECT_FALSE(para(centred, 0).native);
    // A paragraph with kept properties holds its break as a kept run.
    Document bold = body("<w:p><w:pPr><w:rPr><w:b/></w:rPr></w:pPr>" + kText + kBreak + kText + "</w:p>");
    const Paragraph& p = para(bold, 0);
    // Text, break and text. This must stop the test when the count differs, because the lines
    // below index the runs directly.
    ASSERT_EQ(p.runs.size(), 3u);
    // The run's text is only the object character, which stands for something the text cannot
    // show; what it really is lies in the native markup, as a complete w:r that can be written
    // back.
    EXPECT_EQ(p.runs[1].text, chars::kObject);
    EXPECT_EQ(p.runs[1].native->markup, R"(<w:r><w:br w:type="page"/></w:r>)");
    // The bold paragraph mark has no place in the model, so the paragraph carries native markup;
    // that is the same reason it was not split.
    EXPECT_TRUE(p.native);
    Document plain = body("<w:p/>");
    EXPECT_TRUE(para(plain, 0).runs.empty());
    EXPECT_FALSE(para(plain, 0).native);
}

// A marker between blocks joins the paragraph after it when there is one, otherwise the paragraph
// before it, and becomes a block of its own when neither neighbour is a paragraph. In the kept
// markup an empty w:r stands for the paragraph's text, so markers before it are written ahead of
// the runs and markers behind it after them. A marker ahead of the text needs no such w:r.
TEST(DocxReader, MarkersJoinTheirParagraphsOrStandAlone) {
    const std::string bm = R"(<w:bookmarkStart w:id="0" w:name="a"/>)";
    const std::string be = R"(<w:bookmarkEnd w:id="0"/>)";
    const std::string tbl = "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>";
    struct Case {
        std::string name, xml, kinds;
        // The expected markup of the blocks, in block order. It must not be longer than the kinds
        // string, since the loop below indexes the blocks by it.
        std::vector<std::string> markup;
    };
    // In the first case the marker has a paragraph on either side and goes to the later one, which
    // is why the first expected markup is empty. Before a table it goes back to the paragraph in
    // front, behind its w:r. Inside a hyperlink it is lifted out to the paragraph, and its place
    // after the first text is kept by the w:r ahead of it.
    for (const Case& c : std::vector<Case>{
             {"before a paragraph", "<w:p/>" + bm + "<w:p>" + kText + "</w:p>", "PP",
              {"", "<w:p>" + bm + "</w:p>"}},
             {"after the last paragraph", "<w:p>" + kText + "</w:p>" + be, "P", {"<w:p><w:r/>" + be + "</w:p>"}},
             {"before a table", "<w:p/>" + bm + tbl, "PT", {"<w:p><w:r/>" + bm + "</w:p>", ""}},
             {"before the first table", bm + tbl, "NT", {bm, ""}},
             {"between tables", tbl + be + tbl, "TNT", {"", be, ""}},
             {"after a final table", tbl + be, "TN", {"", be}},
             {"no paragraphs", bm + be, "NN", {bm, be}},
             {"inside, around the text", "<w:p>" + bm + kText + be + "</w:p>", "P",
              {"<w:p>" + bm + "<w:r/>" + be + "</w:p>"}},
             {"only a bookmark", "<w:p>" + bm + "</w:p>", "P", {"<w:p>" + bm + "</w:p>"}},
             {"inside a hyperlink after text",
              "<w:p>" + kText + R"(<w:hyperlink w:anchor="x">)" + bm + kText + "</w:hyperlink></w:p>", "P",
              {"<w:p><w:r/>" + bm + "</w:p>"}},
         }) {
        SCOPED_TRACE(c.name);
        Document d = body(c.xml);
        ASSERT_EQ(kinds(d), c.kinds) << dump(d);
        for (std::size_t i = 0; i < c.markup.size(); ++i) {
            // A table has markup of its own, its skeleton, which these cases do not spell out, so
            // an empty expectation skips it. For a paragraph the empty string is still compared
            // and means that no marker was put there.
            if (c.markup[i].empty() && std::holds_alternative<Table>(d.blocks[i])) continue;
            EXPECT_EQ(markup(d.blocks[i]), c.markup[i]) << i;
        }
    }
}

// A property leaves the kept markup only when the model's value is enough to write the same
// property again. A property may therefore be read into the model and still be kept, for instance
// because it has an attribute the model does not know or a value that was rounded on the way in.
TEST(DocxReader, ParagraphPropertiesLeaveTheMarkupWhenTheModelHoldsThem) {
    struct Case {
        std::string ppr;
        std::string line;    // the dump's first line
        std::string markup;  // kept pPr, empty for none
    };
    // Spacing and indents are twentieths of a point: 240 gives 12 and 720 gives 36. Automatic line
    // spacing counts in 240ths of a line, so 360 is 1.5. A hanging indent is a negative first line
    // and wins over firstLine: 360 gives -18 although firstLine says 720. Outline level 0 is h1,
    // level 8 is held to h3, and 9 is body text. When only one attribute cannot be read, as in
    // before="x", that attribute alone stays.
    for (const Case& c : std::vector<Case>{
             {R"(<w:outlineLvl w:val="0"/>)", "P h1", R"(<w:outlineLvl w:val="0"/>)"},
             {R"(<w:outlineLvl w:val="8"/>)", "P h3", R"(<w:outlineLvl w:val="8"/>)"},
             {R"(<w:outlineLvl w:val="9"/>)", "P body", R"(<w:outlineLvl w:val="9"/>)"},
             {R"(<w:outlineLvl w:val="x"/>)", "P body", R"(<w:outlineLvl w:val="x"/>)"},
             {R"(<w:jc w:val="left"/>)", "P body", R"(<w:jc w:val="left"/>)"},
             {R"(<w:jc w:val="center"/>)", "P body align=center", ""},
             {R"(<w:jc w:val="both" w:x="1"/>)", "P body align=justify", R"(<w:jc w:val="both" w:x="1"/>)"},
             {R"(<w:spacing w:before="240"/>)", "P body before=12", ""},
             {R"(<w:spacing w:before="x" w:after="120"/>)", "P body after=6", R"(<w:spacing w:before="x"/>)"},
             {R"(<w:spacing w:line="360"/>)", "P body line=1.5", ""},
             {R"(<w:spacing w:line="360" w:lineRule="auto"/>)", "P body line=1.5", ""},
             {R"(<w:spacing w:line="360" w:lineRule="exact"/>)", "P body",
              R"(<w:spacing w:line="360" w:lineRule="exact"/>)"},
             {R"(<w:ind w:left="0"/>)", "P body", R"(<w:ind w:left="0"/>)"},
             {R"(<w:ind w:left="720" w:hanging="360" w:firstLine="720"/>)", "P body left=36 first=-18", ""},
             {R"(<w:ind w:start="360" w:end="720" w:firstLine="x"/>)", "P body left=18 right=36",
              R"(<w:ind w:firstLine="x"/>)"},
             // Out of order on the way in, in schema order on the way out.
             {R"(<w:jc w:val="left"/><w:keepNext/>)", "P body", R"(<w:keepNext/><w:jc w:val="left"/>)"},
         }) {
        SCOPED_TRACE(c.ppr);
        Document d = body("<w:p><w:pPr>" + c.ppr + "</w:pPr>" + kText + "</w:p>");
        const std::string text = dump(para(d, 0));
        // Cuts the dump down to the paragraph's own first line without its native part. When there
        // is no native part, find gives npos and substr keeps the whole text, so the same
        // expression serves both outcomes.
        EXPECT_EQ(text.substr(0, text.find(" native=[")).substr(0, text.find('\n')), c.line);
        // The kept properties come back inside w:p and w:pPr, with no empty w:r, because there are
        // no markers to place around the text.
        EXPECT_EQ(markup(d.blocks[0]), c.markup.empty() ? "" : "<w:p><w:pPr>" + c.markup + "</w:pPr></w:p>");
    }
}

// Five ways to a role or list: the standard id, an id of its own with a standard heading name, the
// standard id with another name and an outline level, an id and name of its own with an outline
// level, and a style that brings numbering. Bul refers to numbering id 1 at level 1, so it depends
// on kNumbering being in the same package.
const std::string kHeadingStyles =
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Kop2"><w:name w:val="heading 2"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading3"><w:name w:val="Aside"/><w:pPr><w:outlineLvl w:val="2"/></w:pPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Rubric"><w:name w:val="Rubric"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Bul"><w:name w:val="Bullets"/><w:pPr><w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr></w:pPr></w:style>)";
// Id 1 is a bullet list with two levels. Ids 2 and 3 share one decimal definition yet are lists of
// their own, which is what lets a test tell a continued list from another of the same look. Id 9
// is left undefined on purpose by the tests that use it.
const std::string kNumbering =
    R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl><w:lvl w:ilvl="1"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>)"
    R"(<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>)"
    R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>)"
    R"(<w:num w:numId="3"><w:abstractNumId w:val="1"/></w:num>)";

std::string styled(const std::string& ppr) { return "<w:p><w:pPr>" + ppr + "</w:pPr>" + kText + "</w:p>"; }
// Number and level go into the attributes as they are given, so a caller can pass values such as
// "+1" or "300" to see how the reader takes them.
std::string item(const std::string& num, const std::string& level = "0") {
    return styled(R"(<w:numPr><w:ilvl w:val=")" + level + R"("/><w:numId w:val=")" + num + R"("/></w:numPr>)");
}

// Blocks 0 to 3 take their role or list from a style, 4 to 11 are numbered directly apart from the
// plain paragraph at 8, and 12 is a heading by outline level. The order matters: the plain
// paragraph ends the first numbered list, so block 9 begins a list again with an id already used.
TEST(DocxReader, RolesAndListsFromStylesAndNumbering) {
    DocxParts p;
    p.styles = kHeadingStyles;
    p.numbering = kNumbering;
    p.body = styled(R"(<w:pStyle w:val="Heading1"/>)") + styled(R"(<w:pStyle w:val="Kop2"/>)") +
             styled(R"(<w:pStyle w:val="Heading3"/>)") + styled(R"(<w:pStyle w:val="Bul"/>)") + item("1", "+1") +
             item("1", "300") + item("2") + item("2") + "<w:p/>" + item("2") + item("3") + item("9") +
             styled(R"(<w:pStyle w:val="Rubric"/>)");
    Document d = read_ok(make_docx(p));
    std::vector<std::string> lines;
    for (const auto& b : d.blocks) {
        // std::get throws when a block is not a paragraph, so a reader that makes another kind of
        // block here ends the test with an exception. Only the first line of the dump is kept, as
        // the later ones describe the runs.
        std::string text = dump(std::get<Paragraph>(b));
        lines.push_back(text.substr(0, text.find('\n')));
    }
    // The expectations below index up to 12, so a different count has to stop the test here.
    ASSERT_EQ(lines.size(), 13u) << dump(d);
    EXPECT_EQ(lines[0], "P h1");                                   // canonical id: pStyle leaves
    EXPECT_EQ(lines[1], "P h2");  // the document's own heading 2 is the canonical one
    EXPECT_EQ(lines[2], "P h3");  // outline level of a style with the standard id
    EXPECT_TRUE(lines[3].starts_with("P body list=bullet1 native=")) << lines[3];
    // A plus sign is accepted in the level: "+1" reads as level 1. Nothing is kept, since the list
    // kind and level say everything.
    EXPECT_EQ(lines[4], "P body list=bullet1");
    EXPECT_EQ(lines[5], "P body list=bullet0");  // 300 is no level: the style's, else 0
    EXPECT_EQ(lines[6], "P body list=numbered0");
    EXPECT_EQ(lines[7], "P body list=numbered0");
    // After a plain paragraph the second numbered list restarts: the writer would not reuse
    // num 2, so its id stays; num 3 (unused, but no restart) is kept too.
    EXPECT_TRUE(lines[9].starts_with("P body list=numbered0 native=")) << lines[9];
    EXPECT_TRUE(lines[10].starts_with("P body list=numbered0")) << lines[10];
    EXPECT_TRUE(lines[11].starts_with("P body native=")) << lines[11];  // an unknown numbering id is no list
    EXPECT_TRUE(lines[12].starts_with("P h1 native=")) << lines[12];       // a heading style of its own id stays
    EXPECT_EQ(markup(d.blocks[12]), R"(<w:p><w:pPr><w:pStyle w:val="Rubric"/></w:pPr></w:p>)");
    // For an unknown id the whole w:numPr is kept, its level included, so that the reference can
    // be written back although the model sees no list.
    EXPECT_EQ(markup(d.blocks[11]), R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="9"/></w:numPr></w:pPr></w:p>)");
}

// Paragraphs whose properties are the same bytes read as they do when every paragraph's are
// written differently, wherever they stand (first block, after a page break, in a table, in a
// list that goes on or restarts), and so does a body the quick XML reader leaves to the general
// parser, whose properties have no source bytes.
TEST(DocxReader, EqualPropertiesReadAsEachOnItsOwn) {
    const std::string breaking = R"(<w:pageBreakBefore/><w:jc w:val="center"/><w:spacing w:before="240"/>)";
    const std::string listed = R"(<w:numPr><w:ilvl w:val="0"/><w:numId w:val="2"/></w:numPr><w:ind w:left="720"/>)";
    // The sequence brings equal properties together in different surroundings: side by side, after
    // a paragraph without any, after a table and after a heading. The empty entry writes no w:pPr
    // element at all.
    const std::vector<std::string> props = {breaking, listed, listed, "", listed, breaking, R"(<w:pStyle w:val="Kop2"/>)",
                                            listed, breaking, R"(<w:pStyle w:val="Kop2"/>)"};
    // `spaces`: each paragraph's start tag gets blanks of its own, so no two share their bytes.
    auto make = [&](bool spaces, const std::string& tail) {
        std::string xml;
        int n = 0;
        auto paragraph = [&](const std::string& ppr) {
            // The count goes up before it is used, so the first tag gets one blank, the second two
            // and so on. XML ignores blanks before the closing bracket, which makes the properties
            // differ in their source bytes but not in what they say.
            const std::string open = spaces ? "<w:pPr" + std::string(static_cast<std::size_t>(++n), ' ') + ">" : "<w:pPr>";
            xml += "<w:p>" + (ppr.empty() ? std::string() : open + ppr + "</w:pPr>") + kText + "</w:p>";
        };
        for (std::size_t i = 0; i < props.size(); ++i) {
            // The table stands before the sixth paragraph and its cell uses the same two property
            // strings, so a result worked out for the body is also met inside a cell, where a page
            // break may not become a block.
            if (i == 5) {
                xml += "<w:tbl><w:tr><w:tc>";
                paragraph(breaking);
                paragraph(listed);
                xml += "</w:tc></w:tr></w:tbl>";
            }
            paragraph(props[i]);
        }
        DocxParts p;
        p.styles = kHeadingStyles;
        p.numbering = kNumbering;
        p.body = xml + tail;
        return make_docx(p);
    };
    const Document shared = read_ok(make(false, ""));
    const Document apart = read_ok(make(true, ""));
    // The opening paragraph asks for a page break before it but gives no break block, as nothing
    // stands in front of it. The two later ones with the same properties each give "BP", after the
    // table and near the end, so equal bytes must still be read by where they stand.
    ASSERT_EQ(kinds(shared), "PPPPPTBPPPBPP") << dump(shared);
    // Whole blocks are compared, kept markup included, so the blanks added to the start tags must
    // leave no trace in the result.
    EXPECT_EQ(shared.blocks, apart.blocks) << dump(shared) << "\n" << dump(apart);
    // A name beyond ASCII sends the body to the general parser.
    const Document general = read_ok(make(false, "<w:sdt><x\xC3\xA9/></w:sdt>"));
    // The added content control is one more block at the end. The size has to be settled first,
    // because the comparison below takes as many blocks from the general reading as the shared one
    // has.
    ASSERT_EQ(general.blocks.size(), shared.blocks.size() + 1) << dump(general);
    EXPECT_TRUE(std::equal(shared.blocks.begin(), shared.blocks.end(), general.blocks.begin()));
}

// Properties that differ in their numbering id alone (LibreOffice numbers each list of its own)
// read as they do when every paragraph's bytes are their own: the list each is an item of, its
// kept markup with its own id (one the numbering lacks, an empty one, one written with a
// reference, one in single quotes) and what it inherits, in the body and in a table.
TEST(DocxReader, PropertiesDifferingInTheirListIdAloneReadAsEachOnItsOwn) {
    struct Item {
        std::string id;
        std::string level;
        std::optional<ListKind> kind;  // what the item is read as
    };
    // The ids 9 and the empty one are read as no list although the Bul style brings numbering of
    // its own: what the paragraph says itself stands above the style. "&#50;" is a character
    // reference to the digit 2, and the entry with single quotes carries them as part of its text.
    const std::vector<Item> items = {
        {"1", "0", ListKind::Bullet},  {"2", "0", ListKind::Numbered}, {"1", "1", ListKind::Bullet},
        {"3", "0", ListKind::Numbered}, {"9", "0", std::nullopt},       {"2", "0", ListKind::Numbered},
        {"", "0", std::nullopt},        {"&#50;", "0", ListKind::Numbered}, {"1", "0", ListKind::Bullet},
        {"'3'", "0", ListKind::Numbered}, {"1", "1", ListKind::Bullet}};
    auto make = [&](bool spaces) {
        std::string xml;
        int n = 0;
        auto paragraph = [&](const Item& item) {
            const std::string open = spaces ? "<w:pPr" + std::string(static_cast<std::size_t>(++n), ' ') + ">" : "<w:pPr>";
            // An id that begins with a single quote already has its quotes and is written as it
            // is; the others are put in double quotes.
            const std::string id = item.id.starts_with('\'') ? "w:val=" + item.id : "w:val=\"" + item.id + "\"";
            xml += "<w:p>" + open + R"(<w:pStyle w:val="Bul"/><w:numPr><w:ilvl w:val=")" + item.level +
                   R"("/><w:numId )" + id + R"(/></w:numPr><w:ind w:left="720"/><w:jc w:val="center"/></w:pPr>)" +
                   kText + "</w:p>";
        };
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The table holds a full set of the eleven items in one cell, between the sixth and
            // the seventh body paragraph. The order built further down relies on this same split
            // at six.
            if (i == 6) {
                xml += "<w:tbl><w:tr><w:tc>";
                for (const Item& item : items) paragraph(item);
                xml += "</w:tc></w:tr></w:tbl>";
            }
            paragraph(items[i]);
        }
        DocxParts p;
        p.styles = kHeadingStyles;
        p.numbering = kNumbering;
        p.body = xml;
        return make_docx(p);
    };
    const Document shared = read_ok(make(false));
    const Document apart = read_ok(make(true));
    ASSERT_EQ(kinds(shared), "PPPPPPTPPPPP") << dump(shared);
    EXPECT_EQ(shared.blocks, apart.blocks) << dump(shared) << "\n" << dump(apart);
    std::vector<const Paragraph*> read, alone;
    // Collects paragraphs in reading order, taking a table's from its first cell at the point
    // where the table stands. The pointers refer into the two documents, which must stay alive and
    // unchanged while they are used.
    const auto gather = [](const Document& d, std::vector<const Paragraph*>& out) {
        for (const Block& b : d.blocks) {
            if (const auto* p = std::get_if<Paragraph>(&b)) out.push_back(p);
            if (const auto* t = std::get_if<Table>(&b))
                for (const Paragraph& p : t->rows[0].cells[0].paragraphs) out.push_back(&p);
        }
    };
    gather(shared, read);
    gather(apart, alone);
    // In the order of the bytes: the body's first six, the table's, the body's rest.
    std::vector<Item> order(items.begin(), items.begin() + 6);
    order.insert(order.end(), items.begin(), items.end());
    order.insert(order.end(), items.begin() + 6, items.end());
    // Six paragraphs before the table, eleven in it and five after it make 22. With the sizes
    // equal, one index serves the expected items and both readings.
    ASSERT_EQ(read.size(), order.size());
    ASSERT_EQ(alone.size(), read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        const Item& item = order[i];
        SCOPED_TRACE("paragraph " + std::to_string(i) + ", numbering id " + item.id);
        EXPECT_EQ(read[i]->style.list ? std::optional<ListKind>(read[i]->style.list->kind) : std::nullopt, item.kind);
        EXPECT_TRUE(read[i]->inherited == alone[i]->inherited);
        ASSERT_TRUE(read[i]->native);
        // The kept markup is written anew and not copied from the source: the reference appears as
        // the plain digit 2 and the single quotes turn into double ones. An id taken from a
        // neighbour with otherwise equal properties would show here.
        const std::string written_id = item.id == "&#50;" ? "2" : item.id == "'3'" ? "3" : item.id;
        EXPECT_NE(read[i]->native->markup.find(R"(<w:numId w:val=")" + written_id + R"("/>)"), std::string::npos)
            << read[i]->native->markup;
    }
}

// An empty paragraph becomes a rule only with just this bottom border. A border of size 12 in
// place of 6, or any text in the paragraph, leaves it a paragraph with the border among its kept
// properties.
TEST(DocxReader, RulesOnlyInTheBody) {
    const std::string rule =
        R"(<w:p><w:pPr><w:pBdr><w:bottom w:val="single" w:sz="6" w:space="1" w:color="auto"/></w:pBdr></w:pPr></w:p>)";
    EXPECT_EQ(kinds(body(rule)), "R");
    EXPECT_EQ(kinds(body(R"(<w:p><w:pPr><w:pBdr><w:bottom w:val="single" w:sz="12" w:space="1" w:color="auto"/></w:pBdr></w:pPr></w:p>)")),
              "P");
    EXPECT_EQ(kinds(body(R"(<w:p><w:pPr><w:pBdr><w:bottom w:val="single" w:sz="6" w:space="1" w:color="auto"/></w:pBdr></w:pPr>)" +
                         kText + "</w:p>")),
              "P");
    Document cell = body("<w:tbl><w:tr><w:tc>" + rule + "</w:tc></w:tr></w:tbl>");
    const Table& t = std::get<Table>(cell.blocks[0]);
    ASSERT_EQ(t.rows[0].cells[0].paragraphs.size(), 1u);
    // A cell holds a list of paragraphs and so has no place for a rule block. The empty paragraph
    // is kept with its border, and its markup is the same as the source's.
    EXPECT_EQ(t.rows[0].cells[0].paragraphs[0].native->markup, rule);
}

TEST(DocxReader, TablesKeepTheirSkeletonSpansWidthsAndSourceIndexes) {
    // Holds the odd values a table may bring: a grid column that is no number, spans of "+2", 0
    // and -1, a nested table, and a second row inside a content control that ends in a page break.
    const std::string xml =
        R"(<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="2000"/><w:gridCol w:w="x"/><w:gridCol w:w="1000"/></w:tblGrid>)"
        R"(<w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc><w:tcPr><w:tcW w:w="50" w:type="pct"/><w:gridSpan w:val="+2"/></w:tcPr><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc>)"
        R"(<w:tc><w:tcPr><w:tcW w:w="1000" w:type="dxa"/><w:gridSpan w:val="0"/></w:tcPr><w:tbl><w:tr><w:tc><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/></w:tc></w:tr>)"
        R"(<w:sdt><w:sdtContent><w:tr><w:tc><w:tcPr><w:gridSpan w:val="-1"/></w:tcPr><w:p><w:r><w:t>b</w:t></w:r><w:r><w:br w:type="page"/></w:r></w:p></w:tc></w:tr></w:sdtContent></w:sdt></w:tbl>)";
    Document d = body(xml);
    ASSERT_EQ(kinds(d), "T");
    Table t = std::get<Table>(d.blocks[0]);
    // Grid widths are twentieths of a point, so 2000 is 100 and 1000 is 50. The column that cannot
    // be read stays as 0 and is not dropped, which keeps the later columns at their own index.
    EXPECT_EQ(t.widths, (std::vector<float>{100, 0, 50}));
    // The skeleton keeps the table, row and cell elements with their properties and leaves out
    // what the cells contain. The content control around the second row is gone too, so the rows
    // stand directly in the table in the order of the model's rows.
    EXPECT_EQ(t.native->markup,
              R"(<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="2000"/><w:gridCol w:w="x"/><w:gridCol w:w="1000"/></w:tblGrid>)"
              R"(<w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc><w:tcPr><w:tcW w:w="50" w:type="pct"/><w:gridSpan w:val="+2"/></w:tcPr></w:tc>)"
              R"(<w:tc><w:tcPr><w:tcW w:w="1000" w:type="dxa"/><w:gridSpan w:val="0"/></w:tcPr></w:tc></w:tr>)"
              R"(<w:tr><w:tc><w:tcPr><w:gridSpan w:val="-1"/></w:tcPr></w:tc></w:tr></w:tbl>)");
    ASSERT_EQ(t.rows.size(), 2u);
    // A leading plus is accepted, and spans of 0 and -1 are raised to 1, so a cell covers at least
    // one column. The skeleton above still has the values as they were written.
    EXPECT_EQ(t.rows[0].cells[0].span, 2u);
    EXPECT_EQ(t.rows[0].cells[1].span, 1u);
    EXPECT_EQ(t.rows[1].cells[0].span, 1u);
    // A nested table becomes an object paragraph carrying its markup; page breaks in cells go.
    const auto& nested = t.rows[0].cells[1].paragraphs;
    // The nested table gives one paragraph and the empty w:p behind it the other.
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(nested[0].runs[0].text, chars::kObject);
    EXPECT_TRUE(nested[0].runs[0].native->markup.starts_with("<w:tbl>"));
    EXPECT_EQ(nested[0].runs[0].native->text, "inner");
    ASSERT_EQ(t.rows[1].cells[0].paragraphs.size(), 1u);
    EXPECT_EQ(t.rows[1].cells[0].paragraphs[0].text(), "b");

    // Source indexes count from 0 and tell which row and cell of the skeleton belongs to a row and
    // cell of the model. The row taken out of the content control is counted like the others.
    EXPECT_EQ(t.rows[1].source, 1u);
    EXPECT_EQ(t.rows[0].cells[1].source, 1u);
    Table edited = t;
    // The new row goes in at index 1 and has no counterpart in the skeleton, so neither it nor its
    // cell has a source. The old second row moves to index 2 but still says 1, which is how its
    // properties are found after an edit has shifted the rows.
    edited.insert_row(1);
    EXPECT_EQ(edited.rows[1].source, std::nullopt);
    EXPECT_EQ(edited.rows[1].cells[0].source, std::nullopt);
    EXPECT_EQ(edited.rows[2].source, 1u);
    // The source index is not part of equality.
    Table renumbered = t;
    renumbered.rows[0].source = 7;
    renumbered.rows[0].cells[0].source.reset();
    EXPECT_EQ(renumbered, t);

    // Here the only cell gives its width as a percentage without a value, and the table ends up
    // with no widths at all, although its grid has a column of 2000.
    Document pct = body(R"(<w:tbl><w:tblGrid><w:gridCol w:w="2000"/></w:tblGrid><w:tr><w:tc><w:tcPr><w:tcW w:type="pct"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>)");
    EXPECT_TRUE(std::get<Table>(pct.blocks[0]).widths.empty());
}

// Cells and tables whose properties repeat, as most documents' do, and ones that differ from
// them by a byte: each skeleton holds its own cells' and its own table's properties, in order.
TEST(DocxReader, TablesSharingPropertiesKeepEachOnesOwn) {
    // Wide and narrow have the same length and differ in one digit, while shaded begins with the
    // same bytes as wide. Matching repeated properties by length or by their opening alone would
    // mix them up.
    const std::string wide = R"(<w:tcPr><w:tcW w:w="2000" w:type="dxa"/></w:tcPr>)";
    const std::string narrow = R"(<w:tcPr><w:tcW w:w="1000" w:type="dxa"/></w:tcPr>)";
    const std::string shaded = R"(<w:tcPr><w:tcW w:w="2000" w:type="dxa"/><w:shd w:val="clear" w:fill="FF0000"/></w:tcPr>)";
    const std::string row_props = R"(<w:trPr><w:cantSplit/></w:trPr>)";
    // Writes the source table, with a paragraph in each cell. The skeleton helper below builds the
    // expected markup the same way but without the paragraphs, so a change to the grid or the row
    // structure in one has to be made in the other.
    auto table = [](const std::string& tblpr, const std::vector<std::vector<std::string>>& rows) {
        std::string t = "<w:tbl>" + tblpr + R"(<w:tblGrid><w:gridCol w:w="2000"/><w:gridCol w:w="1000"/></w:tblGrid>)";
        for (const auto& row : rows) {
            t += "<w:tr>";
            for (const std::string& cell : row)
                t += "<w:tc>" + cell + "<w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc>";
            t += "</w:tr>";
        }
        return t + "</w:tbl>";
    };
    const std::string plain = R"(<w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr>)";
    const std::string styled = R"(<w:tblPr><w:tblStyle w:val="Grid"/></w:tblPr>)";
    const std::vector<std::vector<std::string>> first = {{wide, narrow}, {wide, narrow}, {shaded, narrow}, {wide, wide}};
    const std::vector<std::vector<std::string>> second = {{narrow, wide}, {shaded, shaded}};
    // The third table joins the first one's table properties to the second one's rows, so neither
    // part can be taken over along with the other. The paragraphs in between put the tables at
    // blocks 0, 2 and 4.
    Document d = body(table(plain, first) + "<w:p/>" + table(styled, second) + "<w:p/>" + table(plain, second));
    ASSERT_EQ(kinds(d), "TPTPT");
    auto skeleton = [](const std::string& tblpr, const std::vector<std::vector<std::string>>& rows) {
        std::string t = "<w:tbl>" + tblpr + R"(<w:tblGrid><w:gridCol w:w="2000"/><w:gridCol w:w="1000"/></w:tblGrid>)";
        for (const auto& row : rows) {
            t += "<w:tr>";
            for (const std::string& cell : row) t += "<w:tc>" + cell + "</w:tc>";
            t += "</w:tr>";
        }
        return t + "</w:tbl>";
    };
    EXPECT_EQ(markup(d.blocks[0]), skeleton(plain, first));
    EXPECT_EQ(markup(d.blocks[2]), skeleton(styled, second));
    EXPECT_EQ(markup(d.blocks[4]), skeleton(plain, second));
    // Row properties repeat the same way.
    Document rows = body("<w:tbl><w:tblGrid/><w:tr>" + row_props + "<w:tc>" + wide + "<w:p/></w:tc></w:tr><w:tr>" +
                         row_props + "<w:tc>" + narrow + "<w:p/></w:tc></w:tr></w:tbl>");
    EXPECT_EQ(markup(rows.blocks[0]), "<w:tbl><w:tblGrid/><w:tr>" + row_props + "<w:tc>" + wide + "</w:tc></w:tr><w:tr>" +
                                          row_props + "<w:tc>" + narrow + "</w:tc></w:tr></w:tbl>");
}

// Where a body has several sections, the last one decides the page; in the third case the first
// section's width of 1 leaves no trace. Page sizes, margins and distances are twentieths of a
// point in the file.
TEST(DocxReader, PageSettingsFromTheLastSection) {
    struct Case {
        std::string sect;
        PageSetup page;
    };
    PageSetup landscape;
    // 16838 / 20 is 841.9 and 11906 / 20 is 595.3. The swapped sides are the landscape page; the
    // orientation attribute is not needed, as the third case without it expects the same.
    landscape.width = 841.9f;
    landscape.height = 595.3f;
    PageSetup margins;
    // A top margin of -1440 is read as 72, without its sign; 720 gives 36 and a header distance of
    // 360 gives 18. The right margin of "x" cannot be read and stays at the default that PageSetup
    // starts with.
    margins.margin_top = 72;
    margins.margin_left = 36;
    margins.header_distance = 18;
    for (const Case& c : std::vector<Case>{
             {R"(<w:sectPr><w:pgSz w:w="16838" w:h="11906" w:orient="landscape"/></w:sectPr>)", landscape},
             {R"(<w:sectPr><w:pgMar w:top="-1440" w:left="720" w:header="360" w:right="x"/></w:sectPr>)", margins},
             {R"(<w:sectPr><w:pgSz w:w="1"/></w:sectPr><w:sectPr><w:pgSz w:w="16838" w:h="11906"/></w:sectPr>)", landscape},
         }) {
        SCOPED_TRACE(c.sect);
        Document d = body("<w:p/>" + c.sect);
        // Sizes are compared with a tolerance because 841.9 and 595.3 have no exact float value.
        // The margins come out as whole points and are compared exactly.
        EXPECT_NEAR(d.section.page.width, c.page.width, 0.01);
        EXPECT_NEAR(d.section.page.height, c.page.height, 0.01);
        EXPECT_EQ(d.section.page.margin_top, c.page.margin_top);
        EXPECT_EQ(d.section.page.margin_left, c.page.margin_left);
        EXPECT_EQ(d.section.page.margin_right, c.page.margin_right);
        EXPECT_EQ(d.section.page.header_distance, c.page.header_distance);
        EXPECT_EQ(d.section.page.footer_distance, c.page.footer_distance);
    }
    // Without a section element the document has the same section as a freshly made one.
    EXPECT_EQ(body("<w:p/>").section, Section{});
}

std::string run_with(const std::string& rpr) { return "<w:p><w:r><w:rPr>" + rpr + "</w:rPr><w:t>x</w:t></w:r></w:p>"; }

// As with paragraph properties, formatting leaves the wrapper only when the model would write the
// very same element. Bold with the value "1" and a lower-case colour are therefore both read and
// kept, while plain w:b and an upper-case colour go into the model alone.
TEST(DocxReader, CharacterFormattingIsTakenOutOnlyWhenExact) {
    struct Case {
        std::string rpr;
        std::string style;  // the dump's run line after the text
        std::string kept;   // the rPr left in the wrapper, empty for none
    };
    // Sizes are half points, so 21 is 10.5; the complex script size has no place in the model and
    // stays. An explicit highlight of "none" stands above a shading fill, so neither becomes a
    // highlight. A theme font hides the plain ascii name beside it, yet a plain hAnsi name is
    // still taken when only its own slot has a theme. A font with an extra eastAsia name is split:
    // the model takes Arial and the wrapper keeps the rest.
    for (const Case& c : std::vector<Case>{
             {"<w:b/>", " bold", ""},
             {R"(<w:b w:val="1"/>)", " bold", R"(<w:b w:val="1"/>)"},
             {R"(<w:b w:val="false"/>)", "", R"(<w:b w:val="false"/>)"},
             {R"(<w:u w:val="single"/>)", " underline", ""},
             {R"(<w:u w:val="double"/>)", " underline", R"(<w:u w:val="double"/>)"},
             {R"(<w:u w:val="none"/>)", "", R"(<w:u w:val="none"/>)"},
             {"<w:dstrike/>", " strike", "<w:dstrike/>"},
             {R"(<w:sz w:val="21"/><w:szCs w:val="21"/>)", " size=10.5", R"(<w:szCs w:val="21"/>)"},
             {R"(<w:sz w:val="x"/>)", "", R"(<w:sz w:val="x"/>)"},
             {R"(<w:color w:val="auto"/>)", "", R"(<w:color w:val="auto"/>)"},
             {R"(<w:color w:val="FF0000"/>)", " color=#ff0000", ""},
             {R"(<w:color w:val="ff0000"/>)", " color=#ff0000", R"(<w:color w:val="ff0000"/>)"},
             {R"(<w:color w:val="FF0000" w:themeColor="accent1"/>)", " color=#ff0000",
              R"(<w:color w:val="FF0000" w:themeColor="accent1"/>)"},
             {R"(<w:highlight w:val="yellow"/>)", " highlight=#ffff00", ""},
             {R"(<w:highlight w:val="none"/><w:shd w:val="clear" w:color="auto" w:fill="FFFF00"/>)", "",
              R"(<w:highlight w:val="none"/><w:shd w:val="clear" w:color="auto" w:fill="FFFF00"/>)"},
             {R"(<w:shd w:val="clear" w:color="auto" w:fill="FFFF00"/>)", " highlight=#ffff00", ""},
             {R"(<w:shd w:val="solid" w:color="auto" w:fill="FFFF00"/>)", " highlight=#ffff00",
              R"(<w:shd w:val="solid" w:color="auto" w:fill="FFFF00"/>)"},
             {R"(<w:rFonts w:ascii="Arial" w:hAnsi="Arial"/>)", " font=\"Arial\"", ""},
             {R"(<w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:eastAsia="SimSun"/>)", " font=\"Arial\"",
              R"(<w:rFonts w:eastAsia="SimSun"/>)"},
             {R"(<w:rFonts w:asciiTheme="minorHAnsi" w:ascii="Arial"/>)", "",
              R"(<w:rFonts w:asciiTheme="minorHAnsi" w:ascii="Arial"/>)"},
             {R"(<w:rFonts w:ascii="Arial" w:hAnsi="Calibri"/>)", " font=\"Arial\"",
              R"(<w:rFonts w:ascii="Arial" w:hAnsi="Calibri"/>)"},
             {R"(<w:rFonts w:hAnsi="Cambria" w:hAnsiTheme="minorHAnsi"/>)", " font=\"Cambria\"",
              R"(<w:rFonts w:hAnsi="Cambria" w:hAnsiTheme="minorHAnsi"/>)"},
             {R"(<w:vertAlign w:val="superscript"/>)", " sup", ""},
             {R"(<w:vertAlign w:val="baseline"/>)", "", R"(<w:vertAlign w:val="baseline"/>)"},
             // Out of order on the way in, in schema order in the wrapper.
             {R"(<w:lang w:val="uz"/><w:caps/><w:i/>)", " italic", R"(<w:caps/><w:lang w:val="uz"/>)"},
         }) {
        SCOPED_TRACE(c.rpr);
        Document d = body(run_with(c.rpr));
        // The checked access throws when the paragraph has no runs, which ends the test with a
        // clear message.
        const document::Run& r = para(d, 0).runs.at(0);
        std::string line = dump(para(d, 0));
        // Drops the paragraph's line, then the wrapper at the end of the run's line, so that only
        // the text and the formatting the model holds are compared. The wrapper is checked by
        // itself below.
        line = line.substr(line.find('\n') + 1);
        line = line.substr(0, line.find(" wrapper=["));
        EXPECT_EQ(line.substr(0, line.find('\n')), "  \"x\"" + c.style);
        // No wrapper and nothing expected to be kept both come out as the empty string. A kept
        // property is wrapped in its own w:r and w:rPr, in which the run's text has no part.
        EXPECT_EQ(r.wrapper ? r.wrapper->markup : "", c.kept.empty() ? "" : "<w:r><w:rPr>" + c.kept + "</w:rPr></w:r>");
    }
}

TEST(DocxReader, RunTextBreaksAndObjects) {
    Document d = body(
        "<w:p><w:r><w:t>a\nb&#13;&#10;c</w:t><w:tab/><w:t>y</w:t><w:br/><w:t>z</w:t><w:cr/><w:softHyphen/><w:noBreakHyphen/>"
        R"(<w:br w:type="textWrapping"/><w:br w:type="column"/><w:sym w:font="Wingdings" w:char="F04A"/><w:lastRenderedPageBreak/></w:r>)"
        "<w:r><w:rPr><w:b/></w:rPr></w:r><w:r><w:rPr/><w:lastRenderedPageBreak/></w:r></w:p>");
    const Paragraph& p = para(d, 0);
    // The text, the column break and the symbol. The runs with nothing but properties or a
    // rendered page break leave no run behind.
    ASSERT_EQ(p.runs.size(), 3u) << dump(d);
    // A line feed in the text becomes a blank, and the two character references give two blanks.
    // The w:br without a type, the w:cr and the textWrapping break each become U+2028, the soft
    // hyphen U+00AD and the non-breaking hyphen U+2011, all within one run's text.
    EXPECT_EQ(p.runs[0].text, "a b  c\ty\xE2\x80\xA8z\xE2\x80\xA8\xC2\xAD\xE2\x80\x91\xE2\x80\xA8");
    // What the text cannot hold is cut out of the shared w:r and kept in a w:r of its own, so that
    // each object can be moved or deleted apart from the text around it.
    EXPECT_EQ(p.runs[1].native->markup, R"(<w:r><w:br w:type="column"/></w:r>)");
    EXPECT_EQ(p.runs[2].native->markup, R"(<w:r><w:sym w:font="Wingdings" w:char="F04A"/></w:r>)");
}

TEST(DocxReader, SymbolsShowTheirCharacters) {
    struct Case {
        const char* sym;
        const char* text;
    };
    // For the Symbol font only the low byte counts once the code is in the F000 row or below 100,
    // so F0DA and 00DA give the same character. Wingdings codes are moved up to the F000 row, 4A
    // to F04A. A code that is no number, is too large, is a surrogate such as D800 or is not given
    // at all leaves the shown text empty, and the symbol is still kept.
    const Case cases[] = {
        {R"(w:font="Symbol" w:char="F0DA")", "\u2228"},         // logical or, as Word stores it
        {R"(w:font="Symbol" w:char="00DA")", "\u2228"},         // the same code unmoved
        {R"(w:font="symbol" w:char="f061")", "\u03B1"},         // alpha; case does not matter
        {R"(w:font="Symbol" w:char="F0DE")", "\u21D2"},
        {R"(w:font="Symbol" w:char="F0A5")", "\u221E"},
        {R"(w:font="Wingdings" w:char="F04A")", "\uF04A"},      // no Unicode letter: where Word puts it
        {R"(w:font="Wingdings" w:char="4A")", "\uF04A"},
        {R"(w:font="Arial" w:char="2022")", "\u2022"},          // a Unicode code of its own
        {R"(w:font="Symbol" w:char="F080")", ""},               // nothing there
        {R"(w:font="Symbol" w:char="D800")", ""},
        {R"(w:font="Symbol" w:char="zz")", ""},
        {R"(w:font="Symbol" w:char="12345")", ""},
        {R"(w:font="Symbol")", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sym);
        const std::string sym = std::string("<w:sym ") + c.sym + "/>";
        Document d = body("<w:p><w:r><w:t>a</w:t>" + sym + "<w:t>b</w:t></w:r></w:p>");
        const Paragraph& p = para(d, 0);
        // The letters on both sides make sure that the symbol splits the run: a, the object and b.
        ASSERT_EQ(p.runs.size(), 3u) << dump(d);
        EXPECT_EQ(p.runs[1].text, chars::kObject);
        EXPECT_EQ(p.runs[1].native->markup, "<w:r>" + sym + "</w:r>") << "the markup goes back as it came";
        EXPECT_EQ(p.runs[1].native->text, c.text);
    }
    // The whole Symbol font row: every defined code is a character of its own outside the
    // private use area.
    for (unsigned code = 0x20; code <= 0xFE; ++code) {
        // These codes, and F0 below, are left out because the claim is about defined codes only;
        // the table above has 80 as an example of one without a character.
        if (code >= 0x7F && code <= 0x9F) continue;
        if (code == 0xF0) continue;
        // Two upper-case hex digits behind F0: code 0x61 is written as F061.
        const std::string sym = fmt::format(R"(<w:sym w:font="Symbol" w:char="F0{:02X}"/>)", code);
        Document d = body("<w:p><w:r>" + sym + "</w:r></w:p>");
        const std::string& text = para(d, 0).runs.at(0).native->text;
        char32_t cp = 0;
        // The length of the first UTF-8 sequence equals the whole text, so the text is a single
        // character, whose code point is left in cp for the check below.
        ASSERT_EQ(utf8_sequence_at(text, 0, cp), text.size()) << std::hex << code;
        EXPECT_TRUE(cp < 0xE000 || cp > 0xF8FF) << std::hex << code;
    }
}

TEST(DocxReader, HyperlinksRevisionsAndWrappers) {
    DocxParts p;
    // Only the first relationship is external. Both are of the hyperlink type, so the target mode
    // is what decides whether the link goes into the model.
    p.rels = {{"rIdL", "hyperlink", "https://example.org/", true}, {"rIdI", "hyperlink", "inner.xml", false}};
    p.body = R"(<w:p><w:hyperlink r:id="rIdL" w:history="1"><w:r><w:t>ext</w:t></w:r></w:hyperlink>)"
             R"(<w:hyperlink w:anchor="top"><w:r><w:t>anchor</w:t></w:r></w:hyperlink>)"
             R"(<w:hyperlink r:id="rIdL"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr><w:t>bare</w:t></w:r></w:hyperlink>)"
             R"(<w:hyperlink r:id="rIdI"><w:r><w:t>internal</w:t></w:r></w:hyperlink>)"
             R"(<w:ins w:id="1" w:author="Ali"><w:del w:id="2" w:author=""><w:r><w:delText>gone</w:delText></w:r></w:del></w:ins>)"
             R"(<w:moveTo w:id="3"><w:r><w:t>moved</w:t></w:r></w:moveTo>)"
             R"(<w:moveFrom w:id="4"><w:r><w:t>from</w:t></w:r></w:moveFrom>)"
             R"(<w:sdt><w:sdtPr/><w:sdtContent><w:r><w:t>control</w:t></w:r></w:sdtContent></w:sdt></w:p>)";
    Document d = read_ok(make_docx(p));
    const Paragraph& para0 = para(d, 0);
    ASSERT_EQ(para0.runs.size(), 8u) << dump(d);
    const auto& r = para0.runs;
    // The link's target is in the model and its relationship id is left out of the wrapper,
    // because a new id can be made from the target. The history attribute has no place in the
    // model, so the hyperlink element stays for its sake, with an empty w:r where the run belongs.
    EXPECT_EQ(r[0].style.link->name(), "https://example.org/");
    EXPECT_EQ(r[0].wrapper->markup, R"(<w:hyperlink w:history="1"><w:r/></w:hyperlink>)");
    EXPECT_FALSE(r[1].style.link);
    EXPECT_EQ(r[1].wrapper->markup, R"(<w:hyperlink w:anchor="top"><w:r/></w:hyperlink>)");
    EXPECT_EQ(r[2].style.link->name(), "https://example.org/");
    EXPECT_FALSE(r[2].wrapper);  // bare hyperlink in the canonical style: the model holds all
    EXPECT_FALSE(r[3].style.link);
    // An internal target is not taken as a link. Its relationship id therefore has to stay in the
    // wrapper, or the reference would be lost.
    EXPECT_EQ(r[3].wrapper->markup, R"(<w:hyperlink r:id="rIdI"><w:r/></w:hyperlink>)");
    EXPECT_EQ(r[4].text, "gone");
    // With a deletion inside an insertion the inner one counts, and its empty author is read as no
    // author. The text comes from w:delText, not w:t.
    EXPECT_EQ(r[4].revision, (Revision{RevisionKind::Delete, std::nullopt}));
    // Text that was moved here is read as ordinary text without a revision, while the place it
    // came from is kept as one object with no shown text, so the words are not seen twice.
    EXPECT_EQ(r[5].text, "moved");
    EXPECT_FALSE(r[5].revision);
    EXPECT_EQ(r[6].text, chars::kObject);
    EXPECT_TRUE(r[6].native->markup.starts_with("<w:moveFrom"));
    EXPECT_EQ(r[6].native->text, "") << "moved-away text is seen only where it went";
    // A content control around runs is what encloses its text, which is the paragraph's.
    EXPECT_EQ(r[7].text, "control");
    EXPECT_FALSE(r[7].native);
    ASSERT_TRUE(r[7].wrapper);
    EXPECT_EQ(r[7].wrapper->markup, R"(<w:sdt><w:sdtPr/><w:sdtContent><w:r/></w:sdtContent></w:sdt>)");
    // The runs' texts in order, without "from", since the moved-away object shows nothing.
    EXPECT_EQ(d.plain_text(), "extanchorbareinternalgonemovedcontrol");

    Document ins = body(R"(<w:p><w:ins w:id="1" w:author="Ali"><w:r><w:t>new</w:t></w:r></w:ins></w:p>)");
    // The author is an interned Symbol, so the expected value has to be interned as well to
    // compare equal.
    EXPECT_EQ(para(ins, 0).runs[0].revision, (Revision{RevisionKind::Insert, Symbol::intern("Ali")}));
    Document nested = body(R"(<w:p><w:hyperlink r:id="rIdA"><w:hyperlink r:id="rIdB"><w:r><w:t>x</w:t></w:r></w:hyperlink></w:hyperlink></w:p>)");
    EXPECT_FALSE(para(nested, 0).runs[0].style.link);  // neither relationship exists
}

TEST(DocxReader, PageFieldsSimpleAndComplex) {
    // The bold is on the run that begins the field and on no other, so a bold result shows that
    // the field takes its formatting from there.
    const std::string begin = R"(<w:r><w:rPr><w:b/></w:rPr><w:fldChar w:fldCharType="begin"/></w:r>)";
    const std::string sep = R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>3</w:t></w:r>)";
    const std::string end = R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";
    auto instr = [](const std::string& t) { return "<w:r><w:instrText xml:space=\"preserve\">" + t + "</w:instrText></w:r>"; };
    struct Case {
        std::string name, xml;
        std::optional<Field> field;
        std::string wrapper;
    };
    // " PAGE " with one blank on each side is the form the model stands for, so nothing is kept;
    // any other spelling is kept as a w:fldSimple with the instruction as written. An instruction
    // split over runs is joined first: " PA" and "GE " make " PAGE ". A proofing mark in between
    // is dropped, but a bookmark would be lost in the joining, so that field stays as separate
    // runs.
    for (const Case& c : std::vector<Case>{
             {"exact", begin + instr(" PAGE ") + sep + end, Field::Page, ""},
             {"switch", begin + instr(" page \\* MERGEFORMAT ") + sep + end, Field::Page,
              R"(<w:fldSimple w:instr=" page \* MERGEFORMAT "><w:r/></w:fldSimple>)"},
             {"split instruction", begin + instr(" PA") + instr("GE ") + end, Field::Page, ""},
             {"proofing between", begin + "<w:proofErr/>" + instr(" NUMPAGES ") + end, Field::Pages, ""},
             {"bookmark between", begin + R"(<w:bookmarkStart w:id="1"/>)" + instr(" PAGE ") + end, std::nullopt, ""},
             {"table of contents", begin + instr(" TOC \\o ") + sep + end, std::nullopt, ""},
             {"simple", R"(<w:fldSimple w:instr=" NUMPAGES "><w:r><w:t>9</w:t></w:r></w:fldSimple>)", Field::Pages, ""},
             {"simple unpadded", R"(<w:fldSimple w:instr="NUMPAGES"><w:r><w:t>9</w:t></w:r></w:fldSimple>)", Field::Pages,
              R"(<w:fldSimple w:instr="NUMPAGES"><w:r/></w:fldSimple>)"},
         }) {
        SCOPED_TRACE(c.name);
        Document d = body("<w:p>" + c.xml + "</w:p>");
        const Paragraph& p = para(d, 0);
        if (c.field) {
            ASSERT_EQ(p.runs.size(), 1u) << dump(d);
            EXPECT_EQ(p.runs[0].field, c.field);
            EXPECT_EQ(p.runs[0].text, chars::kObject);
            EXPECT_EQ(p.runs[0].wrapper ? p.runs[0].wrapper->markup : "", c.wrapper);
            // The two simple fields are written without bold, so only the fields made of several
            // runs are checked for it.
            if (c.name != "simple" && c.name != "simple unpadded") {
                EXPECT_TRUE(p.runs[0].style.bold);
            }
        } else {
            // A field that is not recognised leaves at least its begin, instruction and end as
            // runs of their own, and none of them may claim to be a page field.
            EXPECT_GT(p.runs.size(), 2u) << dump(d);
            for (const auto& r : p.runs) EXPECT_FALSE(r.field);
        }
    }
}

TEST(DocxReader, NotesCommentsHeadersAndFooters) {
    DocxParts p;
    // The separator notes with the ids -1 and 0 are layout and not notes. They are left out of the
    // list, so the note with id 1 is at index 0 and the one with id 2 at index 1.
    p.footnotes =
        R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
        R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p/></w:footnote>)"
        R"(<w:footnote w:id="1"><w:p><w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteRef/></w:r><w:r><w:t> One</w:t></w:r></w:p></w:footnote>)"
        R"(<w:footnote w:id="2"><w:p><w:r><w:t>Two</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl></w:footnote>)";
    p.comments =
        R"(<w:comment w:id="7" w:author="Vali" w:date="2024-01-02T03:04:05Z"><w:p><w:r><w:t>A</w:t></w:r></w:p><w:p><w:r><w:t>B</w:t></w:r></w:p></w:comment>)"
        R"(<w:comment><w:p><w:r><w:t>C</w:t></w:r></w:p></w:comment>)";
    // Six references of the section lead through here. The target missing.xml has no entry among
    // the extra parts, which is what the first-page footer is meant to run into.
    p.rels = {{"rIdH1", "header", "header1.xml", false}, {"rIdH2", "header", "header2.xml", false},
              {"rIdH3", "header", "header3.xml", false}, {"rIdF1", "footer", "footer1.xml", false},
              {"rIdE", "header", "even.xml", false},     {"rIdX", "footer", "missing.xml", false}};
    p.extra = {{"word/header1.xml", test::word_part("hdr", "<w:p><w:r><w:t>old default</w:t></w:r></w:p>")},
               {"word/header2.xml", test::word_part("hdr", "<w:p><w:r><w:t>default header</w:t></w:r></w:p>")},
               {"word/header3.xml", test::word_part("hdr", "<w:p><w:r><w:t>first header</w:t></w:r></w:p>")},
               {"word/footer1.xml", test::word_part("ftr", R"(<w:p><w:fldSimple w:instr=" PAGE "/></w:p>)")},
               {"word/even.xml", test::word_part("hdr", "<w:p><w:r><w:t>even</w:t></w:r></w:p>")}};
    p.body = R"(<w:p><w:r><w:t>Body</w:t></w:r><w:r><w:footnoteReference w:id="2"/></w:r><w:r><w:footnoteReference w:id="9"/></w:r>)"
             R"(<w:r><w:endnoteReference w:id="1"/></w:r><w:r><w:commentReference w:id="7"/></w:r></w:p>)"
             R"(<w:sectPr><w:headerReference w:type="default" r:id="rIdH1"/><w:headerReference r:id="rIdH2"/>)"
             R"(<w:headerReference w:type="first" r:id="rIdH3"/><w:headerReference w:type="even" r:id="rIdE"/>)"
             R"(<w:footerReference w:type="default" r:id="rIdF1"/><w:footerReference w:type="first" r:id="rIdX"/><w:titlePg/></w:sectPr>)";
    Document d = read_ok(make_docx(p));
    ASSERT_EQ(d.notes.size(), 2u);
    EXPECT_EQ(d.notes[0].paragraphs[0].text(), " One");
    // The run with the note's own mark is taken out of the text and kept in the native markup with
    // its style. The second note has no such run, so only its element with the id remains.
    EXPECT_EQ(d.notes[0].native->markup,
              R"(<w:footnote w:id="1"><w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteRef/></w:r></w:footnote>)");
    ASSERT_EQ(d.notes[1].paragraphs.size(), 2u);
    EXPECT_EQ(d.notes[1].native->markup, R"(<w:footnote w:id="2"/>)");
    // A table in a note is treated like one nested in a cell: it becomes a paragraph with one
    // object run that carries the markup.
    EXPECT_TRUE(d.notes[1].paragraphs[1].runs[0].native->markup.starts_with("<w:tbl>"));
    ASSERT_EQ(d.comments.size(), 2u);
    // A comment's paragraphs are joined with a line feed into one text. When attributes are not
    // given, as in the next one, id and author are empty strings and the date has no value.
    EXPECT_EQ(d.comments[0], (Comment{"7", "Vali", std::string("2024-01-02T03:04:05Z"), "A\nB"}));
    EXPECT_EQ(d.comments[1], (Comment{"", "", std::nullopt, "C"}));
    const Paragraph& b = para(d, 0);
    ASSERT_EQ(b.runs.size(), 5u) << dump(d);
    // The run holds an index into the document's notes, not the id from the file: id 2 is the
    // second real note and so index 1. The comment reference below works the same way, with id 7
    // at index 0.
    EXPECT_EQ(b.runs[1].note, 1u);
    EXPECT_EQ(b.runs[1].wrapper->markup, "<w:r><w:rPr/></w:r>");  // a reference mark without properties
    EXPECT_TRUE(b.runs[2].native);                                 // an unknown note
    EXPECT_TRUE(b.runs[3].native);                                 // endnotes stay kept
    EXPECT_EQ(b.runs[4].comment, 0u);
    EXPECT_TRUE(b.runs[4].native);
    ASSERT_EQ(d.section.header_footer.header.size(), 1u);
    // A header reference without a type counts as a default one, and of two default ones the later
    // is used, so the text of header1.xml does not appear.
    EXPECT_EQ(d.section.header_footer.header[0].text(), "default header");
    ASSERT_EQ(d.section.header_footer.footer.size(), 1u);
    EXPECT_EQ(d.section.header_footer.footer[0].runs[0].field, Field::Page);
    ASSERT_TRUE(d.section.first_page);
    EXPECT_EQ(d.section.first_page->header[0].text(), "first header");
    // A reference to a part that is not in the package gives no footer and does not make the read
    // fail.
    EXPECT_TRUE(d.section.first_page->footer.empty());

    // "titlePg" off skips first-page references; on alone gives an empty first page.
    DocxParts off = p;
    off.body = R"(<w:p/><w:sectPr><w:headerReference w:type="first" r:id="rIdH3"/><w:titlePg w:val="0"/></w:sectPr>)";
    Document no_first = read_ok(make_docx(off));
    EXPECT_FALSE(no_first.section.first_page);
    EXPECT_TRUE(no_first.section.header_footer.empty());
    off.body = R"(<w:p/><w:sectPr><w:titlePg/></w:sectPr>)";
    // A first page that is present but empty differs from none: it says that the first page shows
    // no header, where the check above expects no first page at all.
    EXPECT_EQ(read_ok(make_docx(off)).section.first_page, HeaderFooter{});
}

TEST(DocxReader, ImagesResolveThroughTheirPartsRelationships) {
    // The length is given because the literal holds zero bytes, at the first of which a plain
    // conversion would stop. 33 bytes are the signature (8) and the whole IHDR chunk (4 + 4 + 13 +
    // 4), enough to read the size of 2 by 3 pixels from.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x02\0\0\0\x03\x08\x06\0\0\0\0\0\0\0", 33);
    auto drawing = [](const std::string& embed, const std::string& extent) {
        return R"(<w:p><w:r><w:drawing><wp:inline>)" + extent +
               R"(<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip )" + embed +
               R"(/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)";
    };
    const std::string wide = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x04\0\0\0\x01\x08\x06\0\0\0\0\0\0\0", 33);
    DocxParts p;
    // Two ids lead to the same part and one to a part that does not exist. The extension in
    // capitals checks that the format is still "png".
    p.rels = {{"rIdImg", "image", "media/image1.PNG", false},
              {"rIdGone", "image", "media/none.png", false},
              {"rIdSame", "image", "media/image1.PNG", false},
              {"rIdWide", "image", "media/image2.png", false}};
    p.extra = {{"word/media/image1.PNG", png}, {"word/media/image2.png", wide}};
    // Paragraphs 0 and 1 show the first picture, 2 only links it, 3 and 6 ask for the part that
    // does not exist, 4 shows the wide picture and 5 the first one again under its other id. Four
    // of the seven thus yield an image, which makes the wide picture image 2 and the last one
    // image 3.
    p.body = drawing(R"(r:embed="rIdImg")", R"(<wp:extent cx="914400" cy="457200"/>)") +
             drawing(R"(r:embed="rIdImg")", "") + drawing(R"(r:link="rIdImg")", "") + drawing(R"(r:embed="rIdGone")", "") +
             drawing(R"(r:embed="rIdWide")", "") + drawing(R"(r:embed="rIdSame")", "") + drawing(R"(r:embed="rIdGone")", "");
    Document d = read_ok(make_docx(p));
    ASSERT_EQ(d.images.size(), 4u) << dump(d);
    // A part shown again, under its id or another, is the same bytes in one buffer; another
    // part has its own.
    EXPECT_EQ(d.images[2].data.view(), wide);
    // Four pixels at 96 to the inch are 3 points.
    EXPECT_EQ(d.images[2].width, 3.0f);
    EXPECT_EQ(d.images[3].data.view(), png);
    EXPECT_TRUE(d.images[1].data.shares_buffer_with(d.images[0].data));
    EXPECT_TRUE(d.images[3].data.shares_buffer_with(d.images[0].data));
    EXPECT_FALSE(d.images[2].data.shares_buffer_with(d.images[0].data));
    // A run's image is an index into the document's images, which runs apart from the block index:
    // paragraphs 2 and 3 added none.
    EXPECT_EQ(para(d, 4).runs[0].image, 2u);
    EXPECT_EQ(para(d, 5).runs[0].image, 3u);
    EXPECT_TRUE(para(d, 6).runs[0].native);  // a missing part stays missing when asked again
    EXPECT_EQ(d.images[0].format, "png");
    // The extent is in English metric units, 12700 to the point: 914400 gives 72 and 457200 gives
    // 36. It stands above the picture's own size of 2 by 3 pixels.
    EXPECT_EQ(d.images[0].width, 72.0f);
    EXPECT_EQ(d.images[0].height, 36.0f);
    EXPECT_EQ(d.images[0].data.view(), png);
    EXPECT_TRUE(d.images[0].native->markup.starts_with("<w:drawing>"));
    // Without an extent, the picture's own size: 2 × 3 pixels.
    EXPECT_EQ(d.images[1].width, 1.5f);
    EXPECT_EQ(d.images[1].height, 2.25f);
    EXPECT_EQ(para(d, 0).runs[0].image, 0u);
    EXPECT_EQ(para(d, 1).runs[0].image, 1u);
    EXPECT_TRUE(para(d, 2).runs[0].native);  // a linked picture is kept as it is
    EXPECT_TRUE(para(d, 3).runs[0].native);  // a missing part too
}

TEST(DocxReader, SourceIsTheCallersBufferAndTheFormatIsDocx) {
    DocxParts p;
    p.body = "<w:p><w:r><w:t>hi</w:t></w:r></w:p>";
    SharedBytes bytes(make_docx(p));
    auto d = read(bytes);
    ASSERT_TRUE(d);
    // The document shares the caller's buffer and does not copy it. The bytes are passed as one
    // SharedBytes here because a fresh one made for the call could not be compared afterwards.
    EXPECT_TRUE(d->source->shares_buffer_with(bytes));
    EXPECT_EQ(d->format, DocFormat::Docx);
    EXPECT_EQ(d->plain_text(), "hi");
}

TEST(DocxReader, RefusedPackagesFailWithTheirMessage) {
    auto zip_of = [](std::vector<std::pair<std::string, std::string>> entries) { return *zip::build(entries); };
    // An empty list of types: the reader asks for the part to be present, and the last check of
    // this test reads a package with nothing more in it.
    const std::string types = R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
    DocxParts no_types;
    no_types.body = "<w:p/>";
    no_types.content_types = false;
    DocxParts bad_styles;
    // The style element is never closed, so the part that is wrapped around it is not well-formed.
    bad_styles.styles = "<w:style>";
    DocxParts bad_header;
    bad_header.rels = {{"rIdH", "header", "header1.xml", false}};
    bad_header.extra = {{"word/header1.xml", "<w:hdr><w:p></w:hdr>"}};
    bad_header.body = R"(<w:p/><w:sectPr><w:headerReference r:id="rIdH"/></w:sectPr>)";
    DocxParts bad_image;
    bad_image.rels = {{"rIdImg", "image", "media/i.png", false}};
    // The long run of one letter compresses well, which leaves the entry stored as compressed data
    // for the damage done below. The text is no picture either, but the damage to the entry is
    // what the message reports.
    bad_image.extra = {{"word/media/i.png", std::string(4000, 'x')}};
    bad_image.body = R"(<w:p><w:r><w:drawing><pic:pic><a:blip r:embed="rIdImg"/></pic:pic></w:drawing></w:r></w:p>)";
    std::string damaged = make_docx(bad_image);
    // Flip a byte inside the image entry's compressed data: the entry no longer inflates or
    // fails its checksum.
    const auto at = damaged.find("word/media/i.png");
    // A zip stores entry names uncompressed, and the first hit is in the entry's local header,
    // directly ahead of its data. The name has 16 bytes, so adding 16 + 10 lands past the header
    // and inside the data.
    ASSERT_NE(at, std::string::npos);
    damaged[at + 16 + 10] ^= 0x55;

    struct Case {
        std::string name, bytes, message;
    };
    for (const Case& c : std::vector<Case>{
             {"not a zip", "hello", "conversion error: broken package: "},
             {"no content types", make_docx(no_types), "conversion error: not a word document: missing [Content_Types].xml"},
             {"no main part", zip_of({{"[Content_Types].xml", types}}),
              "conversion error: not a word document: missing word/document.xml"},
             {"no body",
              zip_of({{"[Content_Types].xml", types}, {"word/document.xml", test::word_part("document", "<w:p/>")}}),
              "conversion error: not a word document: missing w:body"},
             {"malformed styles", make_docx(bad_styles), "conversion error: malformed xml: "},
             {"malformed relationships",
              zip_of({{"[Content_Types].xml", types}, {"_rels/.rels", "<Relationships"},
                      {"word/document.xml", test::word_part("document", "<w:body/>")}}),
              "conversion error: malformed xml: "},
             {"malformed header part", make_docx(bad_header), "conversion error: malformed xml: "},
             {"damaged image entry", damaged, "conversion error: broken package: "},
         }) {
        SCOPED_TRACE(c.name);
        auto d = read(SharedBytes(c.bytes));
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().kind, ErrorKind::Convert);
        // The messages are compared by their beginning, since behind the colon comes detail that
        // depends on the case.
        EXPECT_TRUE(d.error().display().starts_with(c.message)) << d.error().display();
    }
    // The least a package needs: content types and the main part.
    Document minimal = read_ok(
        zip_of({{"[Content_Types].xml", types}, {"word/document.xml", test::word_part("document", "<w:body><w:p/></w:body>")}}));
    // This package has no relationship parts at all, so neither the package's own nor the main
    // part's relationships are needed to read the body.
    EXPECT_EQ(minimal.blocks.size(), 1u);
}

// A save over a source starts its new annotation and drawing ids past the largest the main
// part holds: a streamed reading, which takes those of the body's children as they are handed
// over and the rest from the tree, finds the ones reading in turn finds, wherever they stand.
TEST(DocxReader, StreamedReadingFindsTheLargestIdsReadingInTurnFinds) {
    std::string paragraphs;
    // A hundred paragraphs give the streamed reading more children than it hands over at once, so
    // ids can be placed before, behind and between batches.
    for (int i = 0; i < 100; ++i) paragraphs += "<w:p><w:r><w:t>Paragraph " + std::to_string(i) + "</w:t></w:r></w:p>";
    const std::string sect = R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>)";
    // The annotation and the drawing id are different numbers, so a maximum counted for the wrong
    // kind would show.
    const std::string bookmark = R"(<w:p><w:bookmarkStart w:id="9041" w:name="b"/><w:r><w:t>x</w:t></w:r></w:p>)";
    const std::string drawing =
        R"(<w:p><w:r><w:drawing><wp:inline><wp:docPr id="7013" name="p"/></wp:inline></w:drawing></w:r></w:p>)";
    const std::string in_table = "<w:tbl><w:tr><w:tc>" + bookmark + drawing + "</w:tc></w:tr></w:tbl>";
    struct Case {
        std::string name, body;
        std::uint64_t annotation;
        std::uint32_t drawing;
    };
    // The bookmark and the drawing are also placed below a table cell, where they are not children
    // of the body themselves. The last case has its id on the section element, which counts as an
    // annotation id and leaves the drawing maximum at 0.
    const Case cases[] = {
        {"none", paragraphs + sect, 0, 0},
        {"in the first child", bookmark + drawing + paragraphs + sect, 9041, 7013},
        {"in the last child before the section", paragraphs + drawing + bookmark + sect, 9041, 7013},
        {"deep in a table among the children", paragraphs + in_table + paragraphs + sect, 9041, 7013},
        {"past a batch of children, one of each", paragraphs + bookmark + paragraphs + drawing + sect, 9041, 7013},
        {"in the section", paragraphs + R"(<w:sectPr w:id="9100"><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>)", 9100,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = make_docx(c.body);
        // The value is the size from which a main part is streamed: 0 streams it in any case, the
        // largest size_t never does. The flag says which way was really taken, so a quiet return
        // to reading in turn cannot pass for a streamed one.
        for (std::size_t from : {std::size_t{0}, std::numeric_limits<std::size_t>::max()}) {
            bool took = false;
            auto doc = read_streamed_from(SharedBytes(bytes), from, &took);
            ASSERT_TRUE(doc.has_value()) << doc.error().display();
            EXPECT_EQ(took, from == 0);
            ASSERT_TRUE(doc->source.has_value());
            // What was learned about the source is looked up by the document's own buffer, so the
            // document must have a source before this is asked.
            const auto kept = recall_source(doc->source->buffer());
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->main.max_annotation_id, c.annotation) << (took ? "streamed" : "in turn");
            EXPECT_EQ(kept->main.max_drawing_id, c.drawing) << (took ? "streamed" : "in turn");
        }
    }
}

// A main part parsed on a thread of its own while its body is read makes the document that
// reading in turn makes, and a save of either writes the same bytes; where the streamed
// reading cannot hold (no section at the end, a section that is not the body's, a part the
// quick parser gives up on, a fault) it reads in turn, with the same result or error.
TEST(DocxReader, StreamedReadingMakesTheDocumentReadingInTurnMakes) {
    // Reads the same bytes both ways, compares the documents or the errors, and then compares what
    // a save of each writes, once untouched and once after the same edit. The last argument says
    // whether the streamed way is expected to hold to the end.
    auto expect_same = [](const std::string& name, const std::string& bytes, bool streams) {
        SCOPED_TRACE(name);
        // Starts as true so that the false expected below has to come from the call.
        bool took = true;
        auto in_turn = read_streamed_from(SharedBytes(bytes), std::numeric_limits<std::size_t>::max(), &took);
        EXPECT_FALSE(took);
        auto streamed = read_streamed_from(SharedBytes(bytes), 0, &took);
        EXPECT_EQ(took, streams);
        // The choice in the message picks whichever reading failed, as an error may only be asked
        // of a result that has one.
        ASSERT_EQ(streamed.has_value(), in_turn.has_value()) << (in_turn ? streamed : in_turn).error().display();
        if (!in_turn) {
            EXPECT_EQ(streamed.error().display(), in_turn.error().display());
            return;
        }
        EXPECT_EQ(*streamed, *in_turn) << dump(*streamed) << "\n----\n" << dump(*in_turn);
        for (bool edit : {false, true}) {
            // Fresh copies in each round, so the edit does not reach the documents read above.
            Document a = *streamed, b = *in_turn;
            for (Document* d : {&a, &b}) {
                if (!edit) continue;
                for (Block& block : d->blocks) {
                    if (auto* p = std::get_if<Paragraph>(&block); p && !p->runs.empty()) {
                        p->runs[0].text = "Edited";
                        // Leaves the loop over the blocks after the first paragraph with text, so
                        // one paragraph is changed and the rest of the body can be written from
                        // the source.
                        break;
                    }
                }
            }
            auto wa = write(a);
            auto wb = write(b);
            ASSERT_TRUE(wa && wb);
            EXPECT_EQ(*wa, *wb) << "edited: " << edit;
        }
    };

    const std::string sect = R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1134"/></w:sectPr>)";
    std::string paragraphs;
    for (int i = 0; i < 150; ++i) {
        // Every tenth paragraph is a heading. The entity and the line feed after each paragraph
        // make the quick parser meet an escaped character and blanks between the body's children.
        paragraphs += "<w:p><w:pPr><w:pStyle w:val=\"" + std::string(i % 10 == 0 ? "Heading1" : "Body") +
                      "\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Paragraph " + std::to_string(i) +
                      " &amp; more</w:t></w:r></w:p>\n";
    }
    const std::string table = "<w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr><w:tc><w:p>" + kText +
                              "</w:p></w:tc></w:tr></w:tbl>";
    // Two paragraphs that belong together: a framed single letter and the text that goes on from
    // it. One of the cases cuts this string after 40 bytes, which falls inside the w:framePr tag
    // just behind its first attribute, so the section's opening bracket then stands within an open
    // tag.
    const std::string drop_cap = R"(<w:p><w:pPr><w:framePr w:dropCap="drop" w:lines="3"/></w:pPr><w:r><w:t>O</w:t></w:r></w:p>)"
                                 "<w:p><w:r><w:t>nce upon a time</w:t></w:r></w:p>";
    const std::string list = R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>)" + kText +
                             "</w:p>";
    // The parts shared by all the cases, which only exchange the body. They are present even where
    // the body does not refer to them, so that reading them beside the streamed main part is
    // covered each time.
    DocxParts full;
    full.numbering = R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>)"
                     R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)";
    full.footnotes = R"(<w:footnote w:id="1"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t>Note</w:t></w:r></w:p></w:footnote>)";
    full.comments = R"(<w:comment w:id="3" w:author="A"><w:p><w:r><w:t>C</w:t></w:r></w:p></w:comment>)";
    full.rels = {{"rIdH", "header", "header1.xml", false}};
    full.extra = {{"word/header1.xml", test::word_part("hdr", "<w:p><w:r><w:t>head</w:t></w:r></w:p>")}};
    const std::string header_sect =
        R"(<w:sectPr><w:headerReference w:type="default" r:id="rIdH"/><w:pgSz w:w="12240" w:h="15840"/></w:sectPr>)";
    const std::string references =
        R"(<w:p><w:r><w:footnoteReference w:id="1"/></w:r><w:r><w:commentReference w:id="3"/></w:r></w:p>)";

    struct Case {
        std::string name, body;
        bool streams;  // the streamed reading holds
    };
    // To stream, the reader needs the section before it has read the children, so the body has to
    // end in a section that has content and belongs to the body. Blanks and line feeds behind it
    // do no harm, and an earlier section does not count. Where this does not hold, or the quick
    // parser stops on the way, the flag is expected to be false and the result the same.
    const Case cases[] = {
        {"paragraphs, a table, a list and a drop cap", paragraphs + table + list + drop_cap + list + paragraphs + sect,
         true},
        {"notes, comments and a header", references + paragraphs + list + "\n" + header_sect + "\n", true},
        {"two sections, the last one counts", sect + paragraphs + header_sect, true},
        {"no section", paragraphs, false},
        {"an empty section", paragraphs + "<w:sectPr/>", false},
        {"the section is not the last child", paragraphs + sect + "<w:p/>", false},
        {"the last paragraph's section only", paragraphs + "<w:p><w:pPr>" + sect + "</w:pPr></w:p>", false},
        {"a section in a comment after the body", paragraphs + sect, false},
        {"a name the quick parser leaves to the general one", paragraphs + "<w:p\xC3\xA4/>" + paragraphs + sect, false},
        {"a fault after the first children", paragraphs + "<w:p>" + paragraphs + sect, false},
        {"a fault just before the section", paragraphs + drop_cap.substr(0, 40) + sect, false},
        {"broken styles", paragraphs + sect, false},
        {"broken styles and numbering", paragraphs + sect, false},
        {"broken numbering", paragraphs + sect, false},
    };
    for (const Case& c : cases) {
        DocxParts p = full;
        p.body = c.body;
        // Parts beside the main part that fail their parse: the same error however they are read.
        if (c.name.starts_with("broken styles")) p.styles = "<w:style w:styleId=\"A\">";
        // The beginning and the end of the name choose the damage, so "broken styles and
        // numbering" gets both faults and has to report the same one either way. Renaming a case
        // can change what it tests.
        if (c.name.ends_with("numbering")) p.numbering = "<w:num";
        std::string bytes = make_docx(p);
        if (c.name == "a section in a comment after the body") {
            // The part ends with a comment that looks like a section.
            auto pkg = package::Package::open(bytes);
            ASSERT_TRUE(pkg);
            auto main = pkg->read("word/document.xml");
            ASSERT_TRUE(main && *main);
            // The comment is put behind the root's end tag and closes with the same tags a real
            // body would end in. A search from the end of the part meets it first and must not
            // take it for the section, whose titlePg would add a first page.
            pkg->put("word/document.xml", **main + "<!-- <w:sectPr><w:titlePg/></w:sectPr></w:body> -->");
            // Finishing takes the package by move, so it cannot be used after this.
            auto rewritten = std::move(*pkg).finish();
            ASSERT_TRUE(rewritten);
            bytes = *rewritten;
        }
        expect_same(c.name, bytes, c.streams);
    }

    // Files LibreOffice and python-docx wrote.
    for (const char* f : {"tests/fuzz/corpus/docx/libreoffice.docx", "tests/fuzz/corpus/docx/python_docx.docx",
                          "tests/fuzz/corpus/doc_translate_package/doc.docx"}) {
        std::ifstream in(std::filesystem::path(OVISTO_SOURCE_DIR) / f, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        ASSERT_FALSE(all.str().empty()) << f;
        expect_same(f, all.str(), true);
    }
}

TEST(DocxReader, DeepWrappersReadOnAJobThread) {
    // Hyperlinks nested close to the parser's depth cap, read on a thread of its own as a job
    // would: every level is one stack frame of the reader.
    std::string open, close;
    for (int i = 0; i < 1000; ++i) {
        // The reader keeps an element of this kind around a run as a wrapper, so all the levels
        // must be found again in the run's markup.
        open += "<w:smartTag w:element=\"e\">";
        close += "</w:smartTag>";
    }
    const std::string bytes = make_docx("<w:p>" + open + "<w:r><w:t>deep</w:t></w:r>" + close + "</w:p>");
    // Empty until the thread has assigned it. The join comes before the first look at it, so no
    // other synchronisation is needed.
    std::optional<Result<Document>> result;
    std::thread([&] { result = read(SharedBytes(bytes)); }).join();
    ASSERT_TRUE(result && *result) << (result && !*result ? (*result).error().display() : "");
    const document::Run& r = std::get<Paragraph>((**result).blocks[0]).runs[0];
    EXPECT_EQ(r.text, "deep");
    // One bracket for each of the 1000 opening and 1000 closing tags and one for the empty w:r in
    // the middle: 2001.
    EXPECT_EQ(std::count(r.wrapper->markup.begin(), r.wrapper->markup.end(), '<'), 2 * 1000 + 1);

    // Past the cap the parser refuses the part.
    std::string deeper_open, deeper_close;
    // 1100 levels are past the cap, while the 1000 above together with the document, body and
    // paragraph elements still fit below it. The refusal is an ordinary error about the XML, not a
    // crash from the depth.
    for (int i = 0; i < 1100; ++i) {
        deeper_open += "<w:ins>";
        deeper_close += "</w:ins>";
    }
    auto refused = read(SharedBytes(make_docx("<w:p>" + deeper_open + deeper_close + "</w:p>")));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("conversion error: malformed xml: "));
}

}  // namespace
}  // namespace ovisto::document::docx
