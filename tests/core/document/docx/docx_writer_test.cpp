// The writer over documents built here and small packages: the new package, the shapes of
// blocks, tables, runs, wrappers, sections and notes, reading back what was written, and
// patching a source package so that only the parts an edit touches change; a long main part
// written in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/base/zip.hpp"
#include "core/document/docx/docx_util.hpp"
#include "core/document/docx/docx_writer.hpp"
#include "core/document/formats.hpp"
#include "core/document/model_dump.hpp"
#include "core/document/package/package.hpp"
#include "tests/core/document/docx/docx_package.hpp"
#include "tests/support/plain_text_places.hpp"

namespace ovisto::document::docx {
namespace {

using test::DocxParts;
using test::make_docx;
using xml::Element;

using test::kPngBytes;
const std::string kPng(kPngBytes, sizeof kPngBytes - 1);

// Bytes of a save, or an empty string after a recorded failure. The second argument of write() is
// left at its default here, while write_anew_ok passes false.
std::string write_ok(const Document& d) {
    auto bytes = write(d);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().display());
    return bytes ? *bytes : std::string();
}

// Every block written anew, none copied from the source as read.
std::string write_anew_ok(const Document& d) {
    auto bytes = write(d, false);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().display());
    return bytes ? *bytes : std::string();
}

// After a failed read the caller gets a Document without blocks, so a test that then takes block 0
// needs the error printed here to be understood.
Document read_ok(const std::string& bytes) {
    auto doc = read(SharedBytes(bytes));
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().display());
    return doc ? std::move(*doc) : Document{};
}

// An unpacked package. `names` and `info` follow the order of the archive and share their indexes;
// `bytes` finds the content by name.
struct Entries {
    std::vector<std::string> names;
    std::vector<zip::EntryInfo> info;
    // Looking up a name that is missing with [] adds it with empty bytes, so an absent part reads
    // as an empty string. Tests that care whether a part exists use `names`, count() or
    // contains().
    std::map<std::string, std::string> bytes;
};

Entries entries(const std::string& zipped) {
    Entries out;
    // The archive works on its own shared copy of the bytes, so it does not depend on how long the
    // caller's string lives.
    auto archive = zip::Archive::open(std::make_shared<const std::string>(zipped));
    EXPECT_TRUE(archive);
    if (!archive) return out;
    for (std::size_t i = 0; i < archive->entries().size(); ++i) {
        const auto& e = archive->entries()[i];
        out.names.emplace_back(e.name);
        out.info.push_back(e);
        auto data = archive->read(i);
        // An entry that cannot be unpacked becomes an empty string instead of a failure here; the
        // comparison or parse that follows is what notices it.
        out.bytes[std::string(e.name)] = data ? *data : std::string();
    }
    return out;
}

// The parsed root of one part. A part that does not parse is recorded under its name and gives an
// empty Element.
Element part(const std::string& zipped, const std::string& name) {
    auto e = entries(zipped);
    auto root = xml::parse(e.bytes[name]);
    EXPECT_TRUE(root) << name;
    return root ? *root : Element();
}

// The result points into the document passed in, so callers first keep that document in a
// variable. Without a body they get one shared empty element, which is static so that the
// reference stays valid.
const Element& body_of(const Element& document) {
    static const Element none;
    const Element* b = document.child("body");
    return b ? *b : none;
}

// The pointers lead into `e` and are good only while it lives; a temporary passed here would leave
// them dangling.
std::vector<const Element*> children(const Element& e) {
    std::vector<const Element*> out;
    for (const Element& c : e.elements()) out.push_back(&c);
    return out;
}

std::string xml_of(const Element& e) { return e.to_xml(); }

Document one_paragraph(Paragraph p) {
    Document d;
    d.blocks.emplace_back(std::move(p));
    return d;
}

// --- the new package

TEST(DocxWriterNew, PlainDocumentHasTheThreePartsAndDefaultSection) {
    Document d = one_paragraph(Paragraph::plain("Hello"));
    const std::string bytes = write_ok(d);
    // Content that needs no styles, lists, notes or images adds no part for them and no
    // relationships file of the main part either.
    EXPECT_EQ(entries(bytes).names,
              (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml"}));
    EXPECT_EQ(bytes, write_ok(d)) << "one document, one byte string";

    Element doc = part(bytes, "word/document.xml");
    auto kids = children(body_of(doc));
    // The paragraph and, after it, the section properties that close the body.
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(xml_of(*kids[0]), R"(<w:p><w:r><w:t xml:space="preserve">Hello</w:t></w:r></w:p>)");
    // 11906 by 16838 twips is A4, and 1440 twips is a margin of one inch. These are the values of
    // a document whose section was never set.
    EXPECT_EQ(xml_of(*kids[1]),
              R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" )"
              R"(w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr>)");
    EXPECT_EQ(read_ok(bytes).plain_text(), "Hello");
}

// Each kind of content calls for a part of its own: the heading for styles, the list item for
// numbering, the note for footnotes, the image for a media file. The relationships then tie them
// to the main part.
TEST(DocxWriterNew, ContentAddsOnlyThePartsItNeeds) {
    Document d;
    Paragraph h = Paragraph::plain("Title");
    h.style.role = Role::heading(1);
    d.blocks.emplace_back(h);
    Paragraph li = Paragraph::plain("item");
    li.style.list = ListItem{ListKind::Numbered, 0};
    d.blocks.emplace_back(li);
    Paragraph with_note = Paragraph::plain("noted");
    with_note.runs.push_back(Run::note_run(0));
    with_note.runs.push_back(Run::image_run(0));
    d.blocks.emplace_back(with_note);
    d.notes.push_back(Note{{Paragraph::plain("the note")}, std::nullopt});
    d.images.push_back(Image::from_data(SharedBytes(kPng), "png"));
    const std::string bytes = write_ok(d);
    EXPECT_EQ(entries(bytes).names,
              (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                        "word/media/ovisto_image1.png", "word/footnotes.xml", "word/styles.xml",
                                        "word/numbering.xml", "word/_rels/document.xml.rels"}));
    const Element notes = part(bytes, "word/footnotes.xml");
    auto n = children(notes);
    // The entries with ids -1 and 0 come before the document's own note, which therefore gets id
    // 1. Reading back finds a single note, so the first two are not taken for content.
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0]->attr("id"), "-1");
    EXPECT_EQ(n[1]->attr("id"), "0");
    EXPECT_EQ(n[2]->attr("id"), "1");

    Document back = read_ok(bytes);
    ASSERT_EQ(back.notes.size(), 1u);
    EXPECT_EQ(back.notes[0].paragraphs[0].text(), "the note");
    ASSERT_EQ(back.images.size(), 1u);
    EXPECT_EQ(back.images[0].data.view(), kPng);
    EXPECT_EQ(std::get<Paragraph>(back.blocks[0]).style.role, Role::heading(1));
    // Role and list are compared after the round trip because they travel by way of the styles and
    // numbering parts, not in the paragraph alone.
    EXPECT_EQ(std::get<Paragraph>(back.blocks[1]).style.list, (ListItem{ListKind::Numbered, 0}));
}

// --- blocks

// A run's text: breaks and hyphens as their elements, object marks dropped, what XML cannot
// hold escaped or replaced, text around them in elements of their own.
TEST(DocxWriterRuns, TextRunMarkup) {
    const std::string t = R"(<w:t xml:space="preserve">)";
    // U+FFFD in UTF-8, the replacement character for bytes that cannot be written as XML text.
    const std::string bad = "\xEF\xBF\xBD";
    struct Case {
        std::string text, markup;
    };
    // An object mark vanishes but still ends the text element before it, hence two "mid" elements.
    // A carriage return is written as &#13; because an XML parser would turn a raw one into a line
    // feed. The cut four-byte character gives three replacements, one for each byte. Some literals
    // are split because a hex escape takes in the hex digits that follow it, and "b" and "c" are
    // such digits.
    const Case cases[] = {
        {"", "<w:r/>"},
        {"a\tb", "<w:r>" + t + "a</w:t><w:tab/>" + t + "b</w:t></w:r>"},
        {"a\nb\xE2\x80\xA8" "c", "<w:r>" + t + "a</w:t><w:br/>" + t + "b</w:t><w:br/>" + t + "c</w:t></w:r>"},
        {"soft\xC2\xADno\xE2\x80\x91" "break", "<w:r>" + t + "soft</w:t><w:softHyphen/>" + t + "no</w:t><w:noBreakHyphen/>" + t + "break</w:t></w:r>"},
        {"\xEF\xBF\xBCmid\xEF\xBF\xBCmid\xEF\xBF\xBC", "<w:r>" + t + "mid</w:t>" + t + "mid</w:t></w:r>"},
        {"\t\t", "<w:r><w:tab/><w:tab/></w:r>"},
        {"&<>\"'\r", "<w:r>" + t + "&amp;&lt;&gt;\"'&#13;</w:t></w:r>"},
        {"\xC3\xA9t\xF0\x9F\x98\x80", "<w:r>" + t + "\xC3\xA9t\xF0\x9F\x98\x80</w:t></w:r>"},
        {"ab\xE2", "<w:r>" + t + "ab" + bad + "</w:t></w:r>"},
        {"x\x80y\x01", "<w:r>" + t + "x" + bad + "y" + bad + "</w:t></w:r>"},
        {"\xF0\x9F\x98", "<w:r>" + t + bad + bad + bad + "</w:t></w:r>"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_run(c.text, std::nullopt, "t").to_xml(), c.markup) << c.text;
    // The element name given for the text is used for each piece of it, so deleted text on both
    // sides of a tab is w:delText, while the tab keeps its own element.
    EXPECT_EQ(text_run("gone\tx", w("rPr").with_child(w("b")), "delText").to_xml(),
              R"(<w:r><w:rPr><w:b/></w:rPr><w:delText xml:space="preserve">gone</w:delText><w:tab/>)"
              R"(<w:delText xml:space="preserve">x</w:delText></w:r>)");
}

TEST(DocxWriterBlocks, BreaksRulesAndKeptForeignBlocks) {
    Document d;
    d.blocks.emplace_back(PageBreak{});
    d.blocks.emplace_back(Rule{});
    // Markup of another format cannot go into a DOCX, so only the kept text is written, one
    // paragraph for each line. "a\nb\n" gives three: "a", "b" and an empty one after the last line
    // feed.
    d.blocks.emplace_back(Native{DocFormat::Odt, "<x/>", "a\nb\n"});
    const Element doc = part(write_ok(d), "word/document.xml");
    auto kids = children(body_of(doc));
    // One break, one rule, three paragraphs of kept text and the section properties make six.
    ASSERT_EQ(kids.size(), 6u);
    EXPECT_EQ(xml_of(*kids[0]), R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)");
    EXPECT_EQ(xml_of(*kids[1]),
              R"(<w:p><w:pPr><w:pBdr><w:bottom w:val="single" w:sz="6" w:space="1" w:color="auto"/></w:pBdr></w:pPr></w:p>)");
    EXPECT_EQ(xml_of(*kids[2]), R"(<w:p><w:r><w:t xml:space="preserve">a</w:t></w:r></w:p>)");
    EXPECT_EQ(xml_of(*kids[4]), R"(<w:p><w:r/></w:p>)");
}

// A paragraph that starts a new page by its own property or its style's reads as a page break
// before it. Written back, the property carries that break, so no break paragraph is added;
// once the break is deleted, the property goes, or is turned off when its style sets it.
TEST(DocxWriterBlocks, PageBreaksBeforeParagraphsRoundTrip) {
    DocxParts parts;
    // "Chapter" sets the break itself and "Part" only inherits it through basedOn, so the reader
    // has to follow the chain of styles to see it.
    parts.styles =
        R"(<w:style w:type="paragraph" w:styleId="Chapter"><w:name w:val="Chapter"/><w:pPr><w:pageBreakBefore/></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Part"><w:name w:val="Part"/><w:basedOn w:val="Chapter"/></w:style>)";
    // A paragraph with one run; without properties it gets no w:pPr at all, not an empty one.
    const auto p = [](const std::string& ppr, const char* text) {
        return "<w:p>" + (ppr.empty() ? std::string() : "<w:pPr>" + ppr + "</w:pPr>") + "<w:r><w:t>" + text +
               "</w:t></w:r></w:p>";
    };
    const std::string br = R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
    const std::string ends_with_break =
        R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t>a</w:t></w:r><w:r><w:br w:type="page"/></w:r></w:p>)";
    // `kinds` spells the blocks expected from the reader, for example "PBP" for a paragraph, a
    // page break and a paragraph.
    struct Case {
        const char* name;
        std::string body;
        const char* kinds;
        int breaks;  // break paragraphs written
    };
    // In "after a break paragraph" the reader gives two breaks, one from the paragraph and one
    // from the property, and only the first is written as a w:br. A break before the very first
    // paragraph is not reported, and one inside a table cell does not show among the blocks.
    const Case cases[] = {
        {"own property", p("", "a") + p("<w:pageBreakBefore/>", "b"), "PBP", 0},
        {"turned off", p("", "a") + p(R"(<w:pageBreakBefore w:val="0"/>)", "b"), "PP", 0},
        {"style", p("", "a") + p(R"(<w:pStyle w:val="Chapter"/>)", "b"), "PBP", 0},
        {"inherited", p("", "a") + p(R"(<w:pStyle w:val="Part"/>)", "b"), "PBP", 0},
        {"style turned off", p("", "a") + p(R"(<w:pStyle w:val="Chapter"/><w:pageBreakBefore w:val="false"/>)", "b"), "PP",
         0},
        {"first paragraph", p("<w:pageBreakBefore/>", "a") + p("", "b"), "PP", 0},
        {"after a break paragraph", p("", "a") + br + p("<w:pageBreakBefore/>", "b"), "PBBP", 1},
        {"in a table", "<w:tbl><w:tr><w:tc>" + p("", "a") + p("<w:pageBreakBefore/>", "b") + "</w:tc></w:tr></w:tbl>", "T",
         0},
        // LibreOffice ends a chapter's last paragraph with the break.
        {"ending a styled paragraph", ends_with_break + p("", "b"), "PBP", 1},
        {"ending a plain paragraph", R"(<w:p><w:r><w:t>a</w:t></w:r><w:r><w:br w:type="page"/></w:r></w:p>)" + p("", "b"),
         "PBP", 1},
    };
    // The letter is picked by the block's index in its variant, so the order of this string has to
    // follow the order of the variant's types.
    const auto kinds = [](const Document& d) {
        std::string out;
        for (const Block& b : d.blocks) out += "PTBRN"[b.index()];
        return out;
    };
    // Counts breaks written as w:br elements; a w:pageBreakBefore has no w:type="page" and is not
    // counted.
    const auto breaks = [](const std::string& text) {
        int n = 0;
        for (std::size_t at = text.find(R"(w:type="page")"); at != std::string::npos; at = text.find(R"(w:type="page")", at + 1))
            ++n;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        parts.body = c.body;
        const Document d = read_ok(make_docx(parts));
        EXPECT_EQ(kinds(d), c.kinds) << dump(d);
        const std::string bytes = write_ok(d);
        const std::string written = entries(bytes).bytes["word/document.xml"];
        EXPECT_EQ(breaks(written), c.breaks) << written;
        EXPECT_EQ(written.find("</w:pPr><w:pPr>"), std::string::npos) << "one property list a paragraph: " << written;
        // The kinds have to survive the save, whichever of the two ways the break was written in.
        EXPECT_EQ(kinds(read_ok(bytes)), c.kinds) << written;
    }

    // The break deleted in the editor: the paragraph no longer starts or ends a page.
    for (const std::string& body :
         {p("", "a") + p("<w:pageBreakBefore/>", "b"), p("", "a") + p(R"(<w:pStyle w:val="Chapter"/>)", "b"),
          ends_with_break + p("", "b")}) {
        SCOPED_TRACE(body);
        parts.body = body;
        Document d = read_ok(make_docx(parts));
        ASSERT_EQ(kinds(d), "PBP");
        // Block 1 is the break, which the check above has made sure of. Only the model loses it;
        // the paragraph after it still carries its source properties, and the writer has to notice
        // that they no longer hold.
        d.blocks.erase(d.blocks.begin() + 1);
        const std::string bytes = write_ok(d);
        const std::string written = entries(bytes).bytes["word/document.xml"];
        // If the property or the style's break were written unchanged, the reader would find the
        // page break again and give "PBP".
        EXPECT_EQ(kinds(read_ok(bytes)), "PP") << written;
        EXPECT_EQ(breaks(written), 0) << written;
    }
}

TEST(DocxWriterBlocks, NewTableGridWidthsAndSpans) {
    struct Case {
        std::size_t columns;
        std::vector<float> widths;
        std::size_t span;
        const char* grid_col;
        const char* first_tcw;
    };
    // Without widths the columns share the text width of the default page: 11906 - 2 * 1440 = 9026
    // twips, so 4513 for each of two and 2256.5, rounded to 2257, for each of four. Given widths
    // are points: 100 becomes 2000 twips, and a cell over all three columns gets 2000 + 1000 + 500
    // = 3500.
    const Case cases[] = {
        {2, {}, 1, "4513", R"(<w:tcW w:w="0" w:type="auto"/>)"},
        {4, {}, 1, "2257", R"(<w:tcW w:w="0" w:type="auto"/>)"},
        {3, {100, 50, 25}, 3, "2000", R"(<w:tcW w:w="3500" w:type="dxa"/>)"},
    };
    for (const Case& c : cases) {
        Table t = Table::grid(3, c.columns);
        t.widths = c.widths;
        if (c.span > 1) {
            // A row whose first cell spans the whole table may hold no other cells, or its spans
            // would add up to more than the grid.
            t.rows[0].cells.resize(1);
            t.rows[0].cells[0].span = c.span;
        }
        Document d;
        d.blocks.emplace_back(t);
        const Element doc = part(write_ok(d), "word/document.xml");
        const Element* tbl = body_of(doc).child("tbl");
        ASSERT_TRUE(tbl);
        EXPECT_EQ(tbl->child("tblGrid")->child("gridCol")->attr("w"), c.grid_col);
        const Element* tcpr = tbl->child("tr")->child("tc")->child("tcPr");
        EXPECT_EQ(xml_of(*tcpr->child("tcW")), c.first_tcw);
        if (c.span > 1) {
            EXPECT_EQ(tcpr->child("gridSpan")->attr("val"), "3");
        } else {
            // A cell of one column gets no w:gridSpan at all, rather than one with the value 1.
            EXPECT_FALSE(tcpr->child("gridSpan"));
        }
        // A new table states its borders itself; it has no table style to take them from, and
        // without either it would show no lines.
        EXPECT_TRUE(tbl->child("tblPr")->child("tblBorders"));
    }
}

// --- paragraphs and runs

TEST(DocxWriterParagraphs, PropertiesFromTheModel) {
    struct Case {
        ParagraphStyle style;
        const char* ppr;  // the w:pPr written, empty for none
    };
    ParagraphStyle centred_heading;
    centred_heading.role = Role::heading(2);
    centred_heading.align = Align::Center;
    ParagraphStyle spacing;
    // 6 points become 120 twentieths of a point. The 0 after it is written too, since a spacing of
    // zero is not the same as none given. A line height of 1.15 becomes 1.15 * 240 = 276 with the
    // rule "auto".
    spacing.space_before = 6;
    spacing.space_after = 0;
    spacing.line_height = 1.15f;
    ParagraphStyle hanging;
    hanging.indent_left = 36;
    // A negative first-line indent is written as w:hanging with its sign dropped: -18 points
    // become 360 twips beside a left indent of 720.
    hanging.indent_first = -18;
    const Case cases[] = {
        {ParagraphStyle{}, ""},
        {centred_heading, R"(<w:pPr><w:pStyle w:val="Heading2"/><w:jc w:val="center"/></w:pPr>)"},
        {spacing, R"(<w:pPr><w:spacing w:before="120" w:after="0" w:line="276" w:lineRule="auto"/></w:pPr>)"},
        {hanging, R"(<w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr>)"},
    };
    for (const Case& c : cases) {
        Paragraph p = Paragraph::plain("x");
        p.style = c.style;
        const Element doc = part(write_ok(one_paragraph(p)), "word/document.xml");
        const Element* ppr = body_of(doc).child("p")->child("pPr");
        // A paragraph without settings has no w:pPr; the empty string stands for that case.
        EXPECT_EQ(ppr ? xml_of(*ppr) : "", c.ppr);
        Document back = read_ok(write_ok(one_paragraph(p)));
        // The whole style is compared, so a setting that the reader added or lost on the way would
        // show as well.
        EXPECT_EQ(std::get<Paragraph>(back.blocks[0]).style, c.style);
    }
}

TEST(DocxWriterRuns, TextCharactersAndCharacterFormatting) {
    Paragraph p;
    RunStyle s;
    s.bold = true;
    // Sizes are stored in half points: 11.25 points are 22.5 of them, which is written as 23.
    s.size = 11.25f;
    s.color = Rgb{0, 255, 0};
    // The highlight is written as shading because w:highlight knows only a short list of named
    // colours, and this orange is not one of them.
    s.highlight = Rgb{255, 165, 0};
    s.vertical = VerticalAlign::Superscript;
    s.font = Symbol::intern("Liberation Serif");
    p.runs.push_back(Run::from_text("a\tb\nc", s));
    const Element doc = part(write_ok(one_paragraph(p)), "word/document.xml");
    // The order of the properties is part of the check: the schema asks for a fixed sequence, with
    // the font first and the vertical position after the shading.
    EXPECT_EQ(xml_of(*body_of(doc).child("p")->child("r")),
              R"(<w:r><w:rPr><w:rFonts w:ascii="Liberation Serif" w:hAnsi="Liberation Serif"/><w:b/>)"
              R"(<w:color w:val="00FF00"/><w:sz w:val="23"/><w:shd w:val="clear" w:color="auto" w:fill="FFA500"/>)"
              R"(<w:vertAlign w:val="superscript"/></w:rPr><w:t xml:space="preserve">a</w:t><w:tab/>)"
              R"(<w:t xml:space="preserve">b</w:t><w:br/><w:t xml:space="preserve">c</w:t></w:r>)");
}

TEST(DocxWriterRuns, ToggleKeepsWhatAlreadySaysTheModel) {
    static constexpr std::string_view kU[] = {"u"};
    static constexpr std::string_view kB[] = {"b"};
    // The kept properties already say "underlined", if with a double line, and "not bold" by an
    // explicit 0.
    Element rpr = w("rPr").with_child(w("u").with_attr("w:val", "double")).with_child(w("b").with_attr("w:val", "0"));
    // Asked for underline, the function leaves the double line alone instead of putting the single
    // one offered in its place. Asked for no bold, it keeps the explicit 0, which can also switch
    // off a style's bold.
    apply_toggle(rpr, kU, true, w("u").with_attr("w:val", "single"));
    apply_toggle(rpr, kB, false, w("b"));
    EXPECT_EQ(xml_of(rpr), R"(<w:rPr><w:u w:val="double"/><w:b w:val="0"/></w:rPr>)");
    // Now the wish differs from what is there: the 0 gives way to a plain w:b, and the underline
    // is removed.
    apply_toggle(rpr, kB, true, w("b"));
    apply_toggle(rpr, kU, false, w("u"));
    EXPECT_EQ(xml_of(rpr), R"(<w:rPr><w:b/></w:rPr>)");
}

TEST(DocxWriterWrappers, LinksFieldsAndRevisions) {
    Paragraph p;
    RunStyle link;
    link.link = Symbol::intern("https://example.org/a");
    // Two neighbouring runs with the same link, which have to share one hyperlink element. The two
    // page fields further down must stay two, or one page number would be lost.
    p.runs.push_back(Run::from_text("one ", link));
    p.runs.push_back(Run::from_text("two", link));
    p.runs.push_back(Run::from_text(" plain"));
    p.runs.push_back(Run::field_run(Field::Page));
    p.runs.push_back(Run::field_run(Field::Page));
    // Inside a TEST body the plain name Run finds the member function testing::Test::Run, so the
    // type has to be named with its namespace. In Run::from_text the scope operator makes the
    // compiler look for a type, and the short name works.
    document::Run ins = Run::from_text("new");
    ins.revision = Revision{RevisionKind::Insert, Symbol::intern("Ann")};
    p.runs.push_back(ins);
    p.runs.push_back(ins);
    document::Run field_ins = Run::field_run(Field::Pages);
    // An insertion without an author, on a run that is a field instead of text.
    field_ins.revision = Revision{RevisionKind::Insert, std::nullopt};
    p.runs.push_back(field_ins);
    const std::string bytes = write_ok(one_paragraph(p));
    const Element doc = part(bytes, "word/document.xml");
    const Element* pe = body_of(doc).child("p");
    auto kids = children(*pe);
    // One hyperlink, the plain run, two page fields, two insertions and the revised field.
    // Neighbouring insertions are not joined although they are equal.
    ASSERT_EQ(kids.size(), 7u) << xml_of(*pe);
    EXPECT_TRUE(kids[0]->is("hyperlink"));
    EXPECT_EQ(children(*kids[0]).size(), 2u) << "two runs of one link share one hyperlink";
    EXPECT_TRUE(kids[1]->is("r"));
    EXPECT_EQ(kids[2]->attr("instr"), " PAGE ");
    EXPECT_EQ(kids[3]->attr("instr"), " PAGE ");
    EXPECT_TRUE(kids[4]->is("ins"));
    EXPECT_TRUE(kids[5]->is("ins"));
    // Each revision element needs an id of its own, also when two of them come from equal runs.
    EXPECT_NE(kids[4]->attr("id"), kids[5]->attr("id"));
    EXPECT_EQ(kids[4]->attr("author"), "Ann");
    EXPECT_EQ(kids[6]->attr("instr"), " NUMPAGES ");
    EXPECT_TRUE(kids[6]->child("ins") && kids[6]->child("ins")->child("r")) << "the field stays outside the revision";

    const Paragraph back = std::get<Paragraph>(read_ok(bytes).blocks[0]);
    EXPECT_EQ(back.runs[0].style.link, link.link);
    // The text is compared with that of the paragraph built here, so the wrappers neither drop nor
    // repeat a run.
    EXPECT_EQ(back.text(), p.text());
}

// --- sections and notes

TEST(DocxWriterSections, LandscapePageAndFirstPageHeaders) {
    Document d = one_paragraph(Paragraph::plain("body"));
    // The page counts as landscape because its width is larger than its height; no separate flag
    // is set.
    d.section.page.width = 841.89f;
    d.section.page.height = 595.28f;
    d.section.header_footer.header = {Paragraph::plain("every header")};
    d.section.first_page = HeaderFooter{{Paragraph::plain("first header")}, {Paragraph::plain("first footer")}};
    const std::string bytes = write_ok(d);
    const Element doc = part(bytes, "word/document.xml");
    const Element* sect = body_of(doc).child("sectPr");
    ASSERT_TRUE(sect);
    EXPECT_EQ(sect->child("pgSz")->attr("orient"), "landscape");
    // A first-page header shows only when w:titlePg is there; the reference to it is not enough.
    EXPECT_TRUE(sect->child("titlePg"));
    EXPECT_TRUE(sect->child("headerReference"));
    Document back = read_ok(bytes);
    // The running header and the first-page header must not change places on the way back, which
    // their different texts would show.
    EXPECT_EQ(back.section.header_footer.header[0].text(), "every header");
    ASSERT_TRUE(back.section.first_page);
    EXPECT_EQ(back.section.first_page->header[0].text(), "first header");
    EXPECT_EQ(back.section.first_page->footer[0].text(), "first footer");
    EXPECT_TRUE(back.section.page.orientation() == page::Orientation::Landscape);

    // Swapped back: no orientation attribute.
    Document portrait = back;
    // Only the lengths are swapped. The document was read from a landscape package, so the save
    // has to take the old orient attribute away, not merely leave out a new one.
    std::swap(portrait.section.page.width, portrait.section.page.height);
    const Element again = part(write_ok(portrait), "word/document.xml");
    EXPECT_FALSE(body_of(again).child("sectPr")->child("pgSz")->attr("orient"));
}

TEST(DocxWriterNotes, PlannedIds) {
    // A note as it comes from a DOCX: its kept markup carries the id it had in the source.
    auto kept = [](const char* id) {
        return Note{{Paragraph::plain("n")}, Native{DocFormat::Docx, std::string("<w:footnote w:id=\"") + id + "\"/>", ""}};
    };
    const std::vector<Note> notes = {kept("5"), kept("7"), Note{{Paragraph::plain("new")}, std::nullopt}};
    // Kept ids stay, and the new note gets the number after the largest: 5, 7, then 8.
    EXPECT_EQ(plan_note_ids(notes, nullptr, true), (std::vector<std::string>{"5", "7", "8"}));
    const std::vector<Note> copied = {kept("5"), kept("7"), kept("5")};
    // A copied note brings its id along. The first one keeps 5 and the copy gets 8, so that the
    // two references do not lead to one note.
    EXPECT_EQ(plan_note_ids(copied, nullptr, true), (std::vector<std::string>{"5", "7", "8"}));
    // With the last argument false the ids in the kept markup do not count, and the notes are
    // numbered from 1.
    EXPECT_EQ(plan_note_ids(notes, nullptr, false), (std::vector<std::string>{"1", "2", "3"}));
    auto seps = xml::parse(test::word_part("footnotes", R"(<w:footnote w:type="separator" w:id="-1"/>)"
                                                        R"(<w:footnote w:type="continuationSeparator" w:id="1"/>)"));
    ASSERT_TRUE(seps);
    // The separators of the given part occupy -1 and 1, so the first note gets 2. Starting at 1 as
    // usual would give two entries the same id.
    EXPECT_EQ(plan_note_ids({Note{}, Note{}}, &*seps, false), (std::vector<std::string>{"2", "3"}));
}

TEST(DocxWriterParts, SameParagraphsComparesImagesByContent) {
    // The same image stands at position 1 in one list and at position 0 in the other, so equal
    // paragraphs have to refer to it by different numbers.
    std::vector<Image> a = {Image::from_data(SharedBytes("x"), "png"), Image::from_data(SharedBytes(kPng), "png")};
    std::vector<Image> b = {Image::from_data(SharedBytes(kPng), "png")};
    Paragraph pa;
    pa.runs.push_back(Run::image_run(1));
    Paragraph pb;
    pb.runs.push_back(Run::image_run(0));
    EXPECT_TRUE(same_paragraphs({pa}, a, {pb}, b));
    EXPECT_FALSE(same_paragraphs({pa}, a, {pb, pb}, b));
    // The other way round: both sides hold the very same run, but position 0 means "x" in one list
    // and the PNG in the other.
    EXPECT_FALSE(same_paragraphs({pb}, a, {pb}, b));
}

// --- patching a source package

DocxParts rich_source() {
    DocxParts p;
    // The tests rely on this order: block 0 holds plain words with a bookmark and a kept property,
    // block 1 ends in the note's reference, block 2 is a drawing with id 5001. The section names a
    // header of its own.
    p.body = R"(<w:p><w:pPr><w:keepNext/></w:pPr><w:bookmarkStart w:id="0" w:name="b"/><w:r><w:t>First words here</w:t></w:r><w:bookmarkEnd w:id="0"/></w:p>)"
             R"(<w:p><w:r><w:t>Note</w:t></w:r><w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id="1"/></w:r></w:p>)"
             R"(<w:p><w:r><w:drawing><wp:inline><wp:extent cx="12700" cy="12700"/><wp:docPr id="5001" name="a"/>)"
             R"(<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)"
             R"(<w:sectPr><w:headerReference w:type="default" r:id="rIdH"/><w:pgSz w:w="11906" w:h="16838"/>)"
             R"(<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr>)";
    // The separators take the ids -1 and 0, so the note that the body refers to has id 1.
    p.footnotes = R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
                  R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>)"
                  R"(<w:footnote w:id="1"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t>note text</w:t></w:r></w:p></w:footnote>)";
    p.styles = R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"
               R"(<w:style w:type="character" w:styleId="FootnoteReference"><w:name w:val="footnote reference"/></w:style>)";
    p.comments = R"(<w:comment w:id="0" w:author="A"><w:p><w:r><w:t>c</w:t></w:r></w:p></w:comment>)";
    // The ids used in the body, rIdH and rIdImg, have to match the ones here; rIdSet belongs to a
    // part that the body does not mention.
    p.rels = {{"rIdH", "header", "header1.xml", false}, {"rIdImg", "image", "media/image1.png", false},
              {"rIdSet", "settings", "settings.xml", false}};
    // The header has to stay the first entry, because the test of drawing ids replaces its content
    // by position.
    p.extra = {{"word/header1.xml", test::word_part("hdr", R"(<w:p><w:r><w:t>head</w:t></w:r></w:p>)")},
               {"word/media/image1.png", kPng},
               {"word/settings.xml", test::word_part("settings", "<w:zoom w:percent=\"100\"/>")}};
    return p;
}

// The names whose bytes differ between two packages, plus the names only one has.
std::set<std::string> changed(const std::string& a, const std::string& b) {
    Entries ea = entries(a), eb = entries(b);
    std::set<std::string> out;
    // Catches the names only the first package has and those whose bytes differ; the loop after it
    // adds the names only the second has. The order and the compression of the entries are not
    // compared.
    for (const auto& [name, bytes] : ea.bytes)
        if (!eb.bytes.contains(name) || eb.bytes[name] != bytes) out.insert(name);
    for (const auto& [name, bytes] : eb.bytes)
        if (!ea.bytes.contains(name)) out.insert(name);
    return out;
}

TEST(DocxWriterPatch, UneditedSaveRewritesOnlyTheMainPart) {
    const std::string source = make_docx(rich_source());
    Document d = read_ok(source);
    const std::string once = write_ok(d);
    // The main part is written by this program's rules even without an edit, for instance with
    // xml:space on each text, so it is the one part allowed to differ.
    EXPECT_EQ(changed(source, once), (std::set<std::string>{"word/document.xml"}));
    // Untouched entries are copied raw: method, CRC and sizes as they were.
    Entries es = entries(source), eo = entries(once);
    // With the same names in the same order, the loop below can compare the two entry lists by
    // index.
    ASSERT_EQ(es.names, eo.names);
    for (std::size_t i = 0; i < es.info.size(); ++i) {
        if (es.names[i] == "word/document.xml") continue;
        EXPECT_EQ(es.info[i].crc, eo.info[i].crc) << es.names[i];
        // Unpacked and packed anew, an entry would have the same CRC but could well have another
        // compressed size.
        EXPECT_EQ(es.info[i].compressed_size, eo.info[i].compressed_size) << es.names[i];
        EXPECT_EQ(es.info[i].method, eo.info[i].method) << es.names[i];
    }
    Document again = read_ok(once);
    EXPECT_EQ(write_ok(again), once) << "a second save gives the same bytes";
    // The model is compared besides the bytes: two saves could agree with each other and still
    // both have lost something of the source.
    EXPECT_EQ(dump(again), dump(d));
    // Markers and kept paragraph properties survive.
    const std::string main = entries(once).bytes["word/document.xml"];
    EXPECT_NE(main.find(R"(<w:pPr><w:keepNext/></w:pPr><w:bookmarkStart w:id="0" w:name="b"/>)"), std::string::npos);
    EXPECT_NE(main.find(R"(<wp:docPr id="5001" name="a"/>)"), std::string::npos);
}

// Guards against edits that spill over: a part that changes without need loses the source's own
// wording.
TEST(DocxWriterPatch, EditsChangeOnlyThePartsTheyMust) {
    const std::string source = make_docx(rich_source());
    struct Case {
        const char* what;
        void (*edit)(Document&);
        std::set<std::string> parts;
    };
    // A new note leaves relationships and content types alone because the source already has a
    // footnotes part to put it in. A new image or first-page header brings a new part, which has
    // to be announced in both. The new header becomes header2.xml as header1.xml is taken, while a
    // changed header is written into its old part.
    const Case cases[] = {
        {"a word", [](Document& d) { std::get<Paragraph>(d.blocks[0]).runs[0].text = "Changed words here"; },
         {"word/document.xml"}},
        {"a new image",
         [](Document& d) {
             // The added byte makes the content differ from the image already in the package, so
             // that it needs a part of its own.
             d.images.push_back(Image::from_data(SharedBytes(kPng + std::string("x")), "png"));
             std::get<Paragraph>(d.blocks[0]).runs.push_back(Run::image_run(d.images.size() - 1));
         },
         {"word/document.xml", "word/media/ovisto_image1.png", "word/_rels/document.xml.rels", "[Content_Types].xml"}},
        {"a new note",
         [](Document& d) {
             d.notes.push_back(Note{{Paragraph::plain("second note")}, std::nullopt});
             std::get<Paragraph>(d.blocks[0]).runs.push_back(Run::note_run(d.notes.size() - 1));
         },
         {"word/document.xml", "word/footnotes.xml"}},
        {"a first-page header",
         [](Document& d) { d.section.first_page = HeaderFooter{{Paragraph::plain("first")}, {}}; },
         {"word/document.xml", "word/header2.xml", "word/_rels/document.xml.rels", "[Content_Types].xml"}},
        {"the header text", [](Document& d) { d.section.header_footer.header = {Paragraph::plain("new head")}; },
         {"word/document.xml", "word/header1.xml"}},
    };
    for (const Case& c : cases) {
        // The source is read again for each case, so no edit builds on another.
        Document d = read_ok(source);
        c.edit(d);
        const std::string bytes = write_ok(d);
        EXPECT_EQ(changed(source, bytes), c.parts) << c.what;
        Document back = read_ok(bytes);
        // A right list of changed parts would not show wrong content, so the saved file is also
        // read and compared with the edited document.
        EXPECT_EQ(back.plain_text(), d.plain_text()) << c.what;
        EXPECT_EQ(back.images.size(), d.images.size()) << c.what;
        ASSERT_EQ(back.notes.size(), d.notes.size()) << c.what;
        for (std::size_t i = 0; i < d.notes.size(); ++i)
            EXPECT_EQ(back.notes[i].paragraphs, d.notes[i].paragraphs) << c.what;
        EXPECT_EQ(back.section.first_page.has_value(), d.section.first_page.has_value()) << c.what;
        EXPECT_EQ(back.section.header_footer.header, d.section.header_footer.header) << c.what;
    }
}

TEST(DocxWriterPatch, NewDrawingIdsFollowTheSourceOnes) {
    // The largest drawing id sits in the header while the new drawings go into the body. Ids
    // counted in the main part alone would start at 5002 and clash.
    DocxParts p = rich_source();
    // A second source drawing with id 5002, in the header.
    p.extra[0].second = test::word_part(
        "hdr", R"(<w:p><w:r><w:drawing><wp:inline><wp:extent cx="12700" cy="12700"/><wp:docPr id="5002" name="h"/>)"
               R"(</wp:inline></w:drawing></w:r></w:p>)");
    Document d = read_ok(make_docx(p));
    d.images.push_back(Image::from_data(SharedBytes(kPng + std::string("y")), "png"));
    std::get<Paragraph>(d.blocks[0]).runs.push_back(Run::image_run(d.images.size() - 1));
    // The same image a second time: two drawings with ids of their own, but one media part.
    std::get<Paragraph>(d.blocks[0]).runs.push_back(Run::image_run(d.images.size() - 1));
    const std::string bytes = write_ok(d);
    std::vector<const Element*> ids;
    Element main = part(bytes, "word/document.xml");
    Element header = part(bytes, "word/header1.xml");
    main.collect("docPr", ids);
    header.collect("docPr", ids);
    std::set<std::string> seen;
    // insert() reports false for an id already in the set, so a repeated id fails here and names
    // its drawing.
    for (const Element* e : ids) EXPECT_TRUE(seen.insert(std::string(e->attr("id").value_or(""))).second) << xml_of(*e);
    // The two from the source and the two after the largest of them.
    EXPECT_EQ(seen, (std::set<std::string>{"5001", "5002", "5003", "5004"}));
    EXPECT_EQ(entries(bytes).bytes.count("word/media/ovisto_image1.png"), 1u);
    EXPECT_EQ(entries(bytes).bytes.count("word/media/ovisto_image2.png"), 0u) << "one part for one image";
}

// The main part of a small package replaced by `document` (the whole part).
std::string with_main_part(const std::string& document) {
    // A small package is made only to be taken apart again: the other entries keep their names,
    // order and bytes, and the main part is replaced. This lets a test choose what stands outside
    // the body.
    Entries e = entries(make_docx(std::string("<w:p/>")));
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& name : e.names)
        out.emplace_back(name, name == "word/document.xml" ? document : e.bytes[name]);
    auto zipped = zip::build(out);
    EXPECT_TRUE(zipped);
    return zipped ? *zipped : std::string();
}

TEST(DocxWriterPatch, NewIdsFollowTheLargestAnywhereInTheMainPartAndWhatLiesOutsideTheBodyStays) {
    // Where the largest annotation and drawing ids of the source stand: deep in a table, in a
    // paragraph after it, in the section properties, outside the body. Of two top-level
    // elements the last one is the part.
    struct Case {
        const char* where;
        std::string part;
        const char* revision_id;
        const char* drawing_id;
    };
    const std::string ns = test::kWordNamespaces;
    // A drawing whose id lies well above the 5001 that the first new drawing gets elsewhere, so
    // the next one has to be 7001.
    const std::string drawing = R"(<w:r><w:drawing><wp:inline><wp:extent cx="12700" cy="12700"/><wp:docPr id="7000" name="t"/>)"
                                R"(</wp:inline></w:drawing></w:r>)";
    const std::string section = R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>)";
    // An element and a comment that belong to no block; the test looks for them unchanged in the
    // saved part.
    const std::string outside = R"(<w:background w:color="FF0000"/><!-- kept -->)";
    // The bookmark's 40 makes the next revision id 41. In the second case both 70 in the section
    // and 90 after the body count, and the larger gives 91. In the third the 500 stands in a
    // top-level element that is not the part, so it does not count and numbering starts at 1.
    const Case cases[] = {
        {"a table cell",
         "<w:document" + ns + ">" + outside + R"(<w:body><w:tbl><w:tr><w:tc><w:p><w:bookmarkStart w:id="40" w:name="x"/>)" +
             drawing + R"(<w:bookmarkEnd w:id="40"/></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:t>words</w:t></w:r></w:p>)" +
             section + "</w:body></w:document>",
         "41", "7001"},
        {"the section and after the body",
         "<w:document" + ns + "><w:body><w:p><w:r><w:t>words</w:t></w:r></w:p>" + drawing +
             R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:footnotePr w:id="70"/></w:sectPr></w:body>)" + outside +
             R"(<w:extra w:id="90"/></w:document>)",
         "91", "7001"},
        {"the last of two top-level elements",
         "<w:document" + ns + R"(><w:body><w:p w:id="500"/></w:body></w:document><w:document)" + ns + ">" + outside +
             "<w:body><w:p><w:r><w:t>words</w:t></w:r></w:p>" + section + "</w:body></w:document>",
         "1", "5001"},
    };
    for (const Case& c : cases) {
        Document d = read_ok(with_main_part(c.part));
        // The pointer leads into d.blocks, so nothing may be added to that list while it is in
        // use; the image added below goes into another one.
        Paragraph* words = nullptr;
        for (Block& b : d.blocks)
            if (auto* p = std::get_if<Paragraph>(&b); p && p->text().find("words") != std::string::npos) words = p;
        ASSERT_TRUE(words) << c.where;
        document::Run ins = Run::from_text(" new");
        ins.revision = Revision{RevisionKind::Insert, Symbol::intern("Ann")};
        words->runs.push_back(ins);
        d.images.push_back(Image::from_data(SharedBytes(kPng), "png"));
        words->runs.push_back(Run::image_run(d.images.size() - 1));
        const std::string bytes = write_ok(d);
        const Element main = part(bytes, "word/document.xml");
        // The source parts contain no insertion, so the one found is the one just added.
        const Element* added = main.find("ins");
        ASSERT_TRUE(added) << c.where;
        EXPECT_EQ(added->attr("id").value_or(""), c.revision_id) << c.where;
        std::vector<const Element*> ids;
        main.collect("docPr", ids);
        std::set<std::string> drawing_ids;
        for (const Element* e : ids) drawing_ids.insert(std::string(e->attr("id").value_or("")));
        EXPECT_TRUE(drawing_ids.contains(c.drawing_id)) << c.where;
        // The set drops repeats, so equal sizes mean that no two drawings share an id.
        EXPECT_EQ(drawing_ids.size(), ids.size()) << c.where;
        // What lies outside the body, and the section, are written back as they were.
        const std::string text = entries(bytes).bytes["word/document.xml"];
        EXPECT_NE(text.find(outside), std::string::npos) << c.where;
        EXPECT_NE(text.find(R"(<w:pgSz w:w="11906" w:h="16838")"), std::string::npos) << c.where;
        // A package read and saved has to come out the same when that is done twice more, also
        // with content outside the body.
        EXPECT_EQ(write_ok(read_ok(bytes)), write_ok(read_ok(write_ok(read_ok(bytes))))) << c.where;
    }
}

TEST(DocxWriterPatch, UnknownImageFormatIsStoredAsOpaqueBytes) {
    Document d = one_paragraph(Paragraph{});
    // The empty second field means that no image format is known; the save then uses the ending
    // "bin".
    d.images.push_back(Image{SharedBytes("not an image"), "", std::nullopt, 10, 10});
    std::get<Paragraph>(d.blocks[0]).runs.push_back(Run::image_run(0));
    const std::string bytes = write_ok(d);
    EXPECT_EQ(entries(bytes).bytes["word/media/ovisto_image1.bin"], "not an image");
    // Each file ending in a package needs a content type, so the unknown one has to be declared as
    // plain bytes.
    EXPECT_NE(entries(bytes).bytes["[Content_Types].xml"].find(
                  R"(<Default Extension="bin" ContentType="application/octet-stream"/>)"),
              std::string::npos);
}

TEST(DocxWriterPatch, SourceThatIsNoWordDocumentGivesANewPackage) {
    // A zip that holds no main part: written anew.
    auto other = zip::build({{"mimetype", "x"}, {"content.xml", "<a/>"}});
    ASSERT_TRUE(other);
    Document d = one_paragraph(Paragraph::plain("kept text"));
    // Source and format are set by hand to look like a document that was read. The writer looks
    // into the source only when the format is DOCX as well.
    d.source = SharedBytes(*other);
    d.format = DocFormat::Docx;
    EXPECT_EQ(read_ok(write_ok(d)).plain_text(), "kept text");
    // A DOCX source from another format is ignored; a torn DOCX source fails the save.
    d.format = DocFormat::Odt;
    // The same source under another format: the three parts of a new package and none of the old
    // entries.
    EXPECT_EQ(entries(write_ok(d)).names.size(), 3u);
    d.format = DocFormat::Docx;
    // The signature of a zip entry followed by text: it looks like a package but has no directory.
    // Here the save has to fail, because a new package in its place would silently drop what the
    // source held.
    d.source = SharedBytes(std::string("PK\x03\x04 torn", 9));
    // write() is called directly because write_ok would record the expected failure as an error.
    auto torn = write(d);
    ASSERT_FALSE(torn);
    EXPECT_EQ(torn.error().kind, ErrorKind::Convert);
}

TEST(DocxWriterPatch, DeletingTheLastNoteKeepsTheSeparators) {
    Document d = read_ok(make_docx(rich_source()));
    d.notes.clear();
    // The reference is the last run of block 1 and goes together with the note; a run left behind
    // would point at a position that the emptied list no longer has.
    std::get<Paragraph>(d.blocks[1]).runs.pop_back();
    const Element notes = part(write_ok(d), "word/footnotes.xml");
    auto kids = children(notes);
    // The part stays although it holds no note of the document any more, with the two separators
    // of the source in their order.
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0]->attr("type"), "separator");
}

// --- tables of a source package: rows and cells keep their own properties

DocxParts table_source() {
    // The texts already carry xml:space="preserve", as the writer puts it, so an unedited table
    // can be compared with its source as a string.
    DocxParts p;
    // A header row, a row with a height and shading, and a vertical merge over rows 2 and 3.
    p.body = R"(<w:tbl><w:tblPr><w:tblW w:w="6000" w:type="dxa"/></w:tblPr><w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/></w:tblGrid>)"
             R"(<w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t xml:space="preserve">H1</w:t></w:r></w:p></w:tc>)"
             R"(<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t xml:space="preserve">H2</w:t></w:r></w:p></w:tc></w:tr>)"
             R"(<w:tr><w:trPr><w:trHeight w:val="700"/></w:trPr><w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/><w:vMerge w:val="restart"/><w:shd w:val="clear" w:color="auto" w:fill="FF0000"/></w:tcPr><w:p><w:r><w:t xml:space="preserve">M</w:t></w:r></w:p></w:tc>)"
             R"(<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t xml:space="preserve">B</w:t></w:r></w:p></w:tc></w:tr>)"
             R"(<w:tr><w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/><w:vMerge/></w:tcPr><w:p/></w:tc>)"
             R"(<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t xml:space="preserve">C</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>)";
    return p;
}

// The rows standing directly in the first table, without its properties and grid. The pointers
// lead into `doc`, which has to outlive them; without a table the list is empty.
std::vector<const Element*> rows_of(const Element& doc) {
    const Element* tbl = body_of(doc).child("tbl");
    std::vector<const Element*> out;
    if (tbl)
        for (const Element& c : tbl->elements())
            if (c.is("tr")) out.push_back(&c);
    return out;
}

TEST(DocxWriterTables, UneditedTableWritesAsBefore) {
    const std::string source = make_docx(table_source());
    const std::string bytes = write_ok(read_ok(source));
    const Element before = part(source, "word/document.xml");
    const Element after = part(bytes, "word/document.xml");
    // The whole table is compared as markup, so a lost width, height, shading or merge shows
    // without a check of its own.
    EXPECT_EQ(xml_of(*body_of(after).child("tbl")), xml_of(*body_of(before).child("tbl")));
}

// A drop cap reads as the first letter of its paragraph and is written back as its frame, as
// long as the paragraph still begins with it.
TEST(DocxWriterPatch, DropCapJoinsItsParagraphAndKeepsItsFrame) {
    // The letter stands in a paragraph of its own whose w:framePr makes it a drop cap; the words
    // it belongs to are in the next paragraph.
    const std::string cap =
        R"(<w:p><w:pPr><w:framePr w:dropCap="drop" w:lines="3" w:wrap="around" w:vAnchor="text" w:hAnchor="text"/>)"
        R"(<w:spacing w:line="1000" w:lineRule="exact"/></w:pPr><w:r><w:rPr><w:sz w:val="120"/></w:rPr><w:t>D</w:t></w:r></w:p>)";
    const std::string rest = R"(<w:p><w:r><w:t>rop caps begin this.</w:t></w:r></w:p>)";
    struct Case {
        std::string body;
        std::vector<std::string> texts;  // the paragraphs read
        bool framed;                     // the frame is written back byte for byte
    };
    // The frame may come first or after other text; what counts is that a paragraph follows it. In
    // the last case nothing does, so the single "D" is read as an ordinary paragraph.
    const Case cases[] = {
        {cap + rest + R"(<w:p><w:r><w:t>Next.</w:t></w:r></w:p>)", {"Drop caps begin this.", "Next."}, true},
        {R"(<w:p><w:r><w:t>Before.</w:t></w:r></w:p>)" + cap + rest, {"Before.", "Drop caps begin this."}, true},
        {rest + cap, {"rop caps begin this.", "D"}, false},  // nothing after the letter: it stays a paragraph
    };
    auto texts = [](const Document& d) {
        std::vector<std::string> out;
        for (const Block& b : d.blocks) {
            if (const auto* p = std::get_if<Paragraph>(&b)) out.push_back(p->text());
        }
        return out;
    };
    for (const Case& c : cases) {
        Document d = read_ok(make_docx(c.body));
        EXPECT_EQ(texts(d), c.texts) << c.body;
        const std::string once = write_ok(d);
        if (c.framed) {
            // The search is for the letter's whole source paragraph, including its line spacing
            // and size, not just for the frame.
            EXPECT_NE(entries(once).bytes["word/document.xml"].find(cap), std::string::npos) << c.body;
        }
        EXPECT_EQ(texts(read_ok(once)), c.texts) << c.body;
    }
    // The letter typed again as another: the frame goes with the letter's run, and so does
    // the formatting given to it.
    Document d = read_ok(make_docx(cap + rest));
    Paragraph& p = std::get<Paragraph>(d.blocks[0]);
    // The joined paragraph keeps the letter as its first run, which is how the writer can still
    // tell the framed part from the rest.
    p.runs[0].text = std::string("C");  // the letter run
    p.runs[0].style.bold = true;
    const std::string edited = entries(write_ok(d)).bytes["word/document.xml"];
    // Bold is added before the size that the run already had, and the run still ends its own
    // paragraph, so the frame holds the letter alone.
    EXPECT_NE(edited.find(R"(<w:r><w:rPr><w:b/><w:sz w:val="120"/></w:rPr><w:t xml:space="preserve">C</w:t></w:r></w:p>)"), std::string::npos)
        << edited;
    // The frame may appear only once; repeated for the rest of the text it would turn the whole
    // paragraph into a drop cap.
    EXPECT_EQ(test::count_of(edited, "dropCap"), 1u) << edited;
    EXPECT_EQ(std::get<Paragraph>(read_ok(write_ok(d)).blocks[0]).text(), "Crop caps begin this.");
    // With nothing left to frame, the frame goes and the text stays.
    Document gone = read_ok(make_docx(cap + rest));
    // Without runs the paragraph no longer begins with the letter, so writing the kept frame would
    // bring deleted text back.
    std::get<Paragraph>(gone.blocks[0]).runs.clear();
    const std::string empty = entries(write_ok(gone)).bytes["word/document.xml"];
    EXPECT_EQ(empty.find("dropCap"), std::string::npos) << empty;
}

// What a cell holds goes back as it was (a drop cap's frame before its paragraph, a nested
// table, empty paragraphs), and a cell left without a paragraph at its end gets one.
TEST(DocxWriterTables, CellContentWritesAsBeforeAndEndsWithAParagraph) {
    const std::string cap =
        R"(<w:p><w:pPr><w:framePr w:dropCap="drop" w:lines="3" w:wrap="around" w:vAnchor="text" w:hAnchor="text"/>)"
        R"(</w:pPr><w:r><w:t>D</w:t></w:r></w:p><w:p><w:r><w:t xml:space="preserve">rop cap in a cell.</w:t></w:r></w:p>)";
    // A nested table followed by the empty paragraph that WordprocessingML asks for at the end of
    // a cell.
    const std::string nested =
        R"(<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="2000"/></w:tblGrid>)"
        R"(<w:tr><w:tc><w:p><w:r><w:t>Inner</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>)";
    // One row with three cells, one for each matter: the drop cap, the nested table, and an empty
    // paragraph that comes before another one.
    const std::string source = make_docx(
        R"(<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="3000"/>)"
        R"(<w:gridCol w:w="3000"/><w:gridCol w:w="3000"/></w:tblGrid><w:tr><w:tc><w:tcPr/>)" + cap +
        "</w:tc><w:tc><w:tcPr/>" + nested +
        R"(</w:tc><w:tc><w:tcPr/><w:p/><w:p><w:r><w:t xml:space="preserve">After an empty one</w:t></w:r></w:p></w:tc>)"
        R"(</w:tr></w:tbl><w:p/>)");
    const Element before = part(source, "word/document.xml");
    Document d = read_ok(source);
    const Element after = part(write_ok(d), "word/document.xml");
    ASSERT_NE(body_of(after).child("tbl"), nullptr);
    EXPECT_EQ(xml_of(*body_of(after).child("tbl")), xml_of(*body_of(before).child("tbl")));

    // Each cell's paragraphs taken away but for a kept nested table, or all of them.
    auto* t = std::get_if<Table>(&d.blocks[0]);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->rows.at(0).cells.size(), 3u);
    std::vector<Paragraph>& inner = t->rows[0].cells[1].paragraphs;
    // The nested table counts as one of the cell's paragraphs here, with the empty one after it.
    // pop_back therefore removes the empty one and leaves the table last.
    ASSERT_GE(inner.size(), 2u);
    inner.pop_back();
    t->rows[0].cells[2].paragraphs.clear();
    const Element edited = part(write_ok(d), "word/document.xml");
    const Element* tbl = body_of(edited).child("tbl");
    ASSERT_NE(tbl, nullptr);
    const Element* tr = tbl->child("tr");
    ASSERT_NE(tr, nullptr);
    // For each cell the names of its children without w:tcPr, which shows the order of tables and
    // paragraphs regardless of their content.
    std::vector<std::vector<std::string>> kids;
    for (const Element& tc : tr->elements()) {
        if (!tc.is("tc")) continue;
        std::vector<std::string>& names = kids.emplace_back();
        for (const Element& c : tc.elements())
            if (!c.is("tcPr")) names.emplace_back(xml::local(c.name));
    }
    // The first cell is untouched and has the letter's paragraph and the rest. In the second a
    // paragraph was added after the table, and the emptied third got one as well, since Word does
    // not accept a cell that ends without a paragraph.
    const std::vector<std::vector<std::string>> expected = {{"p", "p"}, {"tbl", "p"}, {"p"}};
    EXPECT_EQ(kids, expected) << xml_of(*tbl);
}

TEST(DocxWriterTables, EditedRowsAndCellsKeepTheirOwnProperties) {
    const std::string source = make_docx(table_source());
    {
        // The header row deleted: the height and shading stay with their row, the merge too.
        Document d = read_ok(source);
        // Rows move up by one, so properties looked up by position in the source would give the
        // header mark to the row with the height.
        std::get<Table>(d.blocks[0]).delete_row(0);
        const Element doc = part(write_ok(d), "word/document.xml");
        auto rows = rows_of(doc);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_FALSE(rows[0]->find("tblHeader"));
        EXPECT_TRUE(rows[0]->find("trHeight"));
        EXPECT_TRUE(rows[0]->child("tc")->find("shd"));
        EXPECT_TRUE(rows[1]->child("tc")->find("vMerge")) << "the continuation still stands under its start";
    }
    {
        // The merge's start row deleted: the continuation has nothing to continue.
        Document d = read_ok(source);
        // What is left is the header row and the row that continued the merge. Its w:vMerge has to
        // go, or the cell would try to join the header cell above it.
        std::get<Table>(d.blocks[0]).delete_row(1);
        const Element doc = part(write_ok(d), "word/document.xml");
        auto rows = rows_of(doc);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_TRUE(rows[0]->find("tblHeader"));
        EXPECT_FALSE(rows[1]->find("vMerge"));
        // The height belonged to the deleted row and must not pass to the one that moved into its
        // place.
        EXPECT_FALSE(rows[1]->find("trHeight"));
    }
    {
        // A column inserted in front: every old cell keeps its properties, the new ones are bare.
        Document d = read_ok(source);
        std::get<Table>(d.blocks[0]).insert_column(0);
        const Element doc = part(write_ok(d), "word/document.xml");
        auto rows = rows_of(doc);
        ASSERT_EQ(rows.size(), 3u);
        auto cells = children(*rows[1]);
        ASSERT_EQ(cells.size(), 4u);  // trPr and three cells
        EXPECT_FALSE(cells[1]->find("shd"));
        // The shading moved from the first cell to the second together with its content; the cell
        // in front of it is the new one.
        EXPECT_TRUE(cells[2]->find("shd"));
        auto last = children(*rows[2]);
        // This row has no w:trPr in the source, so its cells start at index 0, unlike those of the
        // row above.
        ASSERT_EQ(last.size(), 3u);
        EXPECT_EQ(last[0]->find("vMerge"), nullptr) << "a new cell has no merge";
        EXPECT_TRUE(last[1]->find("vMerge")) << "the old cell still continues the merge above it";
    }
    {
        // A row inserted between the merge's start and its continuation ends the merge.
        Document d = read_ok(source);
        // The new row becomes index 2, between the start at 1 and the continuation, which moves to
        // 3.
        std::get<Table>(d.blocks[0]).insert_row(2);
        const Element doc = part(write_ok(d), "word/document.xml");
        auto rows = rows_of(doc);
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(children(*rows[2]).front()->find("vMerge"), nullptr);
        // The cell above it no longer belongs to the merge, so the continuation is dropped and the
        // cell stands alone.
        EXPECT_EQ(rows[3]->find("vMerge"), nullptr);
        EXPECT_TRUE(rows[1]->find("trHeight"));
    }
}


// Text is scanned sixteen or eight bytes at a time: a character written as an element of its
// own is found wherever it stands among ASCII or two-byte characters, and one cut short at the
// text's end stays text.
TEST(DocxWriterRunText, SpecialCharactersAnywhereInLongText) {
    const std::string t = R"(<w:t xml:space="preserve">)";
    // Empty text gives no w:t at all, which matters when the special character stands at the very
    // start or end.
    auto text = [&](const std::string& s) { return s.empty() ? std::string() : t + s + "</w:t>"; };
    struct Case {
        std::string ch;
        // A "=" marks a character that stays in the text; it is there to show that the scan does
        // not take other two- and three-byte characters for special ones.
        std::string element;  // empty: the character stays text
    };
    const std::vector<Case> cases = {
        {"\t", "<w:tab/>"},           {"\n", "<w:br/>"},       {"\u2028", "<w:br/>"},
        {"\u00AD", "<w:softHyphen/>"}, {"\u2011", "<w:noBreakHyphen/>"}, {"\uFFFC", ""},
        {"\u00E9", "="},             {"\u2026", "="},
    };
    // Each character is tried between different texts before and after it, so it falls on
    // different places of the blocks that are scanned at once.
    for (const auto& [before, after] : test::plain_text_places()) {
        for (const Case& c : cases) {
            std::string out;
            // The markup is appended to `out`, so the string has to start empty for each case.
            run_text_markup(before + c.ch + after, "t", out);
            if (c.element == "=") {
                EXPECT_EQ(out, text(before + c.ch + after)) << before << "|" << after;
            } else {
                // The text is split around the character. For the object mark the element is
                // empty, so two text elements stand side by side.
                EXPECT_EQ(out, text(before) + c.element + text(after)) << before << "|" << after;
            }
        }
    }
    const std::string& plain = test::kPlainAscii;
    std::string cut;
    // The first two bytes of U+2028 and U+2011, with the third missing. The scan must neither read
    // past the end for it nor take it for a break or a hyphen.
    run_text_markup(plain + "\xE2\x80", "delText", cut);
    // Each byte of the broken sequence becomes U+FFFD.
    EXPECT_EQ(cut, R"(<w:delText xml:space="preserve">)" + plain + "\xEF\xBF\xBD\xEF\xBF\xBD</w:delText>");
}

// --- markup of kept shapes

// A source body, an edit, and the markup the save writes for the body (and the notes after
// the separators, when there are any).
struct KeptShape {
    const char* name;
    std::string body;
    std::function<void(Document&)> edit;
    std::string expected;
    // When this is left empty the footnotes part is not checked.
    std::string notes = {};
};

// std::get throws when the block is not a paragraph, so an edit aimed at the wrong block ends the
// test instead of passing unnoticed.
Paragraph& para(Document& d, std::size_t i) { return std::get<Paragraph>(d.blocks[i]); }

// Runs and paragraphs go into the body as markup without element trees, their properties made
// once per distinct kept properties and style: whatever is shared, each shape's markup is the
// one its own elements give (wrappers left empty, runs without properties or text, properties
// of one kept source in other styles, the list flow through shared properties, kept drawings).
TEST(DocxWriterKeptShapes, EachShapeSavesItsOwnMarkup) {
    // Three paragraphs carry this same text of properties. One is then centred and one made a
    // heading, and neither change may reach the first, which shares the properties but not the
    // style.
    const std::string pstyle = R"(<w:pPr><w:pStyle w:val="Normal"/><w:jc w:val="left"/></w:pPr>)";
    // numId 1 is the bullet list of the numbering part set up below. Items turned into numbered
    // ones get a new list, numId 2, and two of them in a row share it, while a return to bullets
    // uses 1 again.
    const std::string bullet = R"(<w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>)";
    // In the case of the drawings a width of 2 points is 25400 at 12700 units to a point, and it
    // is written both to the frame and to the picture's own size. The second drawing uses the same
    // relationship but keeps its size. A link whose only run was emptied stays as an empty
    // element, because a run without text is left out there but its wrapper is not.
    const std::vector<KeptShape> shapes = {
        {"emptied run in a link", R"(<w:p><w:hyperlink r:id="rIdL"><w:r><w:t>gone</w:t></w:r></w:hyperlink><w:r><w:t>kept</w:t></w:r></w:p>)",
         [](Document& d) { para(d, 0).runs[0].text = ""; },
         "<w:p><w:hyperlink r:id=\"rIdL\"/><w:r><w:t xml:space=\"preserve\">kept</w:t></w:r></w:p>"},
        {"emptied run in a change in a link", R"(<w:p><w:ins w:id="5" w:author="A"><w:hyperlink r:id="rIdL"><w:r><w:t>x</w:t></w:r></w:hyperlink></w:ins></w:p>)",
         [](Document& d) { para(d, 0).runs[0].text = ""; },
         "<w:p><w:ins w:id=\"5\" w:author=\"A\"><w:hyperlink r:id=\"rIdL\"/></w:ins></w:p>"},
        {"one link over two runs, one made bold", R"(<w:p><w:hyperlink r:id="rIdL"><w:r><w:rPr><w:i/></w:rPr><w:t>a</w:t></w:r><w:r><w:rPr><w:i/><w:lang w:val="en"/></w:rPr><w:t>b</w:t></w:r></w:hyperlink></w:p>)",
         [](Document& d) { para(d, 0).runs[1].style.bold = true; },
         "<w:p><w:hyperlink r:id=\"rIdL\"><w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">a</w:t></w:r><w:r><w:rPr><w:b/><w:i/><w:lang w:val=\"en\"/></w:rPr><w:t xml:space=\"preserve\">b</w:t></w:r></w:hyperlink></w:p>"},
        {"kept properties, bold taken off", R"(<w:p><w:r><w:rPr><w:b/><w:color w:val="FF0000"/></w:rPr><w:t>a</w:t></w:r><w:r><w:rPr><w:b/><w:color w:val="FF0000"/><w:lang w:val="en"/></w:rPr><w:t>b</w:t></w:r></w:p>)",
         [](Document& d) { para(d, 0).runs[0].style.bold = false; },
         "<w:p><w:r><w:rPr><w:color w:val=\"FF0000\"/></w:rPr><w:t xml:space=\"preserve\">a</w:t></w:r><w:r><w:rPr><w:b/><w:color w:val=\"FF0000\"/><w:lang w:val=\"en\"/></w:rPr><w:t xml:space=\"preserve\">b</w:t></w:r></w:p>"},
        {"properties that are only attributes", R"(<w:p><w:r><w:rPr w:rsidR="1"/><w:t>a</w:t></w:r></w:p>)", [](Document&) {},
         "<w:p><w:r><w:t xml:space=\"preserve\">a</w:t></w:r></w:p>"},
        {"text with breaks and hyphens", R"(<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>a</w:t></w:r></w:p>)",
         [](Document& d) { para(d, 0).runs[0].text = "a\tb\nc\u00ADd\u2011e\u2028f\uFFFCg&<>\"\x01\xF0\x09x\xC3"; },
         "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">a</w:t><w:tab/><w:t xml:space=\"preserve\">b</w:t><w:br/><w:t xml:space=\"preserve\">c</w:t><w:softHyphen/><w:t xml:space=\"preserve\">d</w:t><w:noBreakHyphen/><w:t xml:space=\"preserve\">e</w:t><w:br/><w:t xml:space=\"preserve\">f</w:t><w:t xml:space=\"preserve\">g&amp;&lt;&gt;\"\xEF\xBF\xBD\xEF\xBF\xBD\x09x\xEF\xBF\xBD</w:t></w:r></w:p>"},
        {"only an object character", R"(<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>)",
         [](Document& d) { para(d, 0).runs[0].text = "\uFFFC"; para(d, 0).runs[1].text = "\uFFFC"; },
         "<w:p><w:r><w:rPr><w:i/></w:rPr></w:r><w:r/></w:p>"},
        {"deleted and inserted runs", R"(<w:p><w:del w:id="1" w:author="A"><w:r><w:rPr><w:b/></w:rPr><w:delText>d</w:delText></w:r></w:del><w:ins w:id="2" w:author="A"><w:r><w:rPr><w:b/></w:rPr><w:t>i</w:t></w:r></w:ins></w:p>)",
         [](Document& d) { para(d, 0).runs[0].revision->kind = RevisionKind::Insert; para(d, 0).runs[1].revision->kind = RevisionKind::Delete; },
         "<w:p><w:ins w:id=\"1\" w:author=\"A\"><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">d</w:t></w:r></w:ins><w:del w:id=\"2\" w:author=\"A\"><w:r><w:rPr><w:b/></w:rPr><w:delText xml:space=\"preserve\">i</w:delText></w:r></w:del></w:p>"},
        {"shared paragraph properties, other styles", R"(<w:p>)" + pstyle + R"(<w:r><w:t>a</w:t></w:r></w:p><w:p>)" + pstyle + R"(<w:r><w:t>b</w:t></w:r></w:p><w:p>)" + pstyle + R"(<w:r><w:t>c</w:t></w:r></w:p>)",
         [](Document& d) { para(d, 1).style.align = Align::Center; para(d, 2).style.role = Role::heading(1); },
         "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:jc w:val=\"left\"/></w:pPr><w:r><w:t xml:space=\"preserve\">a</w:t></w:r></w:p><w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:jc w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">b</w:t></w:r></w:p><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:jc w:val=\"left\"/></w:pPr><w:r><w:t xml:space=\"preserve\">c</w:t></w:r></w:p>"},
        {"list items around a plain paragraph", R"(<w:p>)" + bullet + R"(<w:r><w:t>a</w:t></w:r></w:p><w:p>)" + bullet + R"(<w:r><w:t>b</w:t></w:r></w:p><w:p><w:r><w:t>c</w:t></w:r></w:p><w:p>)" + bullet + R"(<w:r><w:t>d</w:t></w:r></w:p>)",
         [](Document& d) { para(d, 3).style.list = ListItem{ListKind::Numbered, 0}; para(d, 2).style.list = ListItem{ListKind::Numbered, 0}; },
         "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t xml:space=\"preserve\">a</w:t></w:r></w:p><w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t xml:space=\"preserve\">b</w:t></w:r></w:p><w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr></w:pPr><w:r><w:t xml:space=\"preserve\">c</w:t></w:r></w:p><w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr></w:pPr><w:r><w:t xml:space=\"preserve\">d</w:t></w:r></w:p>"},
        {"list items made plain and back", R"(<w:p>)" + bullet + R"(<w:r><w:t>a</w:t></w:r></w:p><w:p>)" + bullet + R"(<w:r><w:t>b</w:t></w:r></w:p><w:p>)" + bullet + R"(<w:r><w:t>c</w:t></w:r></w:p>)",
         [](Document& d) { para(d, 1).style.list.reset(); },
         "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t xml:space=\"preserve\">a</w:t></w:r></w:p><w:p><w:r><w:t xml:space=\"preserve\">b</w:t></w:r></w:p><w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t xml:space=\"preserve\">c</w:t></w:r></w:p>"},
        {"a page break removed before a paragraph", R"(<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:pPr><w:pageBreakBefore/></w:pPr><w:r><w:t>b</w:t></w:r></w:p><w:p><w:pPr><w:pageBreakBefore/></w:pPr><w:r><w:t>c</w:t></w:r></w:p>)",
         [](Document& d) { d.blocks.erase(d.blocks.begin() + 1); },
         "<w:p><w:r><w:t xml:space=\"preserve\">a</w:t></w:r></w:p><w:p><w:r><w:t xml:space=\"preserve\">b</w:t></w:r></w:p><w:p><w:pPr><w:pageBreakBefore/></w:pPr><w:r><w:t xml:space=\"preserve\">c</w:t></w:r></w:p>"},
        {"a drawing resized and one kept", R"(<w:p><w:r><w:drawing><wp:inline><wp:extent cx="12700" cy="12700"/><wp:docPr id="1" name="a"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill><pic:spPr><a:xfrm><a:ext cx="12700" cy="12700"/></a:xfrm></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r><w:r><w:drawing><wp:inline><wp:extent cx="12700" cy="12700"/><wp:docPr id="2" name="b"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)",
         [](Document& d) { if (!d.images.empty()) d.images[0].width = 2; },
         "<w:p><w:r><w:drawing><wp:inline><wp:extent cy=\"12700\" cx=\"25400\"/><wp:docPr id=\"1\" name=\"a\"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rIdImg\"/></pic:blipFill><pic:spPr><a:xfrm><a:ext cy=\"12700\" cx=\"25400\"/></a:xfrm></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r><w:r><w:drawing><wp:inline><wp:extent cx=\"12700\" cy=\"12700\"/><wp:docPr id=\"2\" name=\"b\"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rIdImg\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>"},
        {"a note after a paragraph with properties", R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t>n</w:t></w:r></w:p>)",
         [](Document& d) { d.notes.push_back(Note{{para(d, 0)}, std::nullopt}); para(d, 0).runs.push_back(Run::note_run(d.notes.size() - 1)); },
         "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">n</w:t></w:r><w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteReference w:id=\"1\"/></w:r></w:p>",
         "<w:footnote w:id=\"1\"><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\">n</w:t></w:r></w:p></w:footnote></w:footnotes>"},
        {"a table row emptied of its cells",
         R"(<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="2000"/></w:tblGrid>)"
         R"(<w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc></w:tr>)"
         R"(<w:tr><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)",
         [](Document& d) {
             // Both rows lose their cells. The first still has its w:trPr to write, the second has
             // nothing and becomes an empty w:tr.
             auto& t = std::get<Table>(d.blocks[0]);
             t.rows[0].cells.clear();
             t.rows[1].cells.clear();
         },
         "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr><w:trPr><w:cantSplit/></w:trPr></w:tr><w:tr/></w:tbl>"},
        {"a table in a table cell",
         R"(<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc><w:p><w:r><w:t>in</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>)",
         [](Document&) {},
         "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders><w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/></w:tblBorders></w:tblPr><w:tblGrid><w:gridCol w:w=\"4513\"/><w:gridCol w:w=\"4513\"/></w:tblGrid><w:tr><w:tc><w:tcPr/><w:tbl><w:tr><w:tc><w:p><w:r><w:t>in</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/></w:tc><w:tc><w:tcPr/><w:p/></w:tc></w:tr></w:tbl>"},
        {"a table cell of another prefix",
         R"(<w:tbl><w:tr><x:tc xmlns:x="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
         R"(<x:tcPr><x:tcW x:w="100" x:type="dxa"/></x:tcPr><w:p><w:r><w:t>x</w:t></w:r></w:p></x:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>)",
         [](Document&) {},
         "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders><w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/></w:tblBorders></w:tblPr><w:tblGrid><w:gridCol w:w=\"4513\"/><w:gridCol w:w=\"4513\"/></w:tblGrid><w:tr><x:tc xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><x:tcPr><x:tcW x:w=\"100\" x:type=\"dxa\"/></x:tcPr><w:p><w:r><w:t xml:space=\"preserve\">x</w:t></w:r></w:p></x:tc><w:tc><w:tcPr/><w:p/></w:tc></w:tr></w:tbl>"},
    };
    for (const KeptShape& s : shapes) {
        SCOPED_TRACE(s.name);
        DocxParts p;
        p.body = s.body;
        // Each shape gets the same relationships, image and bullet list, whether it uses them or
        // not, so a body can refer to rIdL, rIdImg and numId 1.
        p.rels = {{"rIdL", "hyperlink", "https://example.com/", true}, {"rIdImg", "image", "media/image1.png", false}};
        p.extra = {{"word/media/image1.png", kPng}};
        p.numbering = R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>)"
                      R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)";
        Document d = read_ok(make_docx(p));
        s.edit(d);
        // Copying of unchanged blocks is switched off. With it, the shapes whose edit does nothing
        // would come back as their source text and would not test the writer.
        Entries saved = entries(write_anew_ok(d));
        const std::string& main = saved.bytes["word/document.xml"];
        // The 8 is the length of "<w:body>", so the piece starts right after the tag.
        const std::size_t from = main.find("<w:body>") + 8;
        // The body ends at the section properties if there are any, otherwise at its closing tag.
        // A search that finds nothing gives npos, the largest value, so the smaller of the two is
        // the right one.
        const std::size_t to = std::min(main.find("<w:sectPr"), main.find("</w:body>"));
        EXPECT_EQ(main.substr(from, to - from), s.expected);
        if (!s.notes.empty()) {
            const std::string& notes = saved.bytes["word/footnotes.xml"];
            // The search wants w:id as the first attribute, which passes over entries that start
            // with w:type, as the separators do. The min keeps substr from throwing when no note
            // is found, and the empty result then fails the comparison.
            EXPECT_EQ(notes.substr(std::min(notes.size(), notes.find("<w:footnote w:id"))), s.notes);
        }
    }
}

// --- the main part of a long document, deflated while its body is written a piece at a time

// Far more than one piece of body: paragraphs of markup-special and Cyrillic text, with a
// table and a page break now and then, so that pieces end inside every kind of block.
Document long_document() {
    Document d;
    // Besides the 6000 paragraphs there are 12 tables, after 250, 750 and so on to 5750, and 6
    // page breaks, after 999, 1999 and so on to 5999. The table cells avoid the word "Paragraph",
    // which the test counts.
    for (int i = 0; i < 6000; ++i) {
        d.blocks.push_back(Paragraph::plain("Paragraph " + std::to_string(i) +
                                            " <a & b> \"quoted\" 'single' — Ўзбек тили, Қарақалпақ тили"));
        if (i % 500 == 250) {
            Table t = Table::grid(3, 2);
            for (auto& row : t.rows)
                for (auto& cell : row.cells) cell.paragraphs = {Paragraph::plain("cell " + std::to_string(i))};
            d.blocks.push_back(std::move(t));
        }
        if (i % 1000 == 999) d.blocks.push_back(PageBreak{});
    }
    return d;
}

// A body without section properties leaves the page to the reading program: a save keeps it
// so while the section is as read, and writes one once the page is set.
TEST(DocxMainPart, NoSectionPropertiesStayNoneUntilThePageIsSet) {
    DocxParts p;
    p.body = "<w:p><w:r><w:t>text</w:t></w:r></w:p>";
    const std::string source = make_docx(p);
    // Once with unchanged blocks copied from the source and once with each written anew, since
    // both ways have to treat the section alike.
    for (const bool copied : {true, false}) {
        SCOPED_TRACE(copied ? "blocks copied" : "blocks anew");
        Document d = read_ok(source);
        auto unchanged = write(d, copied);
        ASSERT_TRUE(unchanged) << unchanged.error().display();
        EXPECT_EQ(entries(*unchanged).bytes["word/document.xml"].find("<w:sectPr"), std::string::npos);
        // 612 by 792 points are 12240 by 15840 twips. The same document is used again after the
        // first save, so setting the page is the only difference between the two.
        d.section.page.width = 612;
        d.section.page.height = 792;
        auto set = write(d, copied);
        ASSERT_TRUE(set) << set.error().display();
        const std::string main = entries(*set).bytes["word/document.xml"];
        EXPECT_NE(main.find("<w:pgSz w:w=\"12240\" w:h=\"15840\""), std::string::npos) << main;
        EXPECT_EQ(read_ok(*set).section.page.width, 612.0f);
    }
}

TEST(DocxMainPart, LongBodyWrittenInPiecesReadsBackWhole) {
    const Document d = long_document();
    const std::string fresh = write_ok(d);
    const std::string xml = entries(fresh).bytes["word/document.xml"];
    // If the body were shorter than this, the test would pass without a piece ever ending, so the
    // length is a condition for what follows.
    ASSERT_GT(xml.size(), std::size_t{3} * 256 * 1024) << "the body spans several pieces";
    EXPECT_TRUE(xml.starts_with("<?xml")) << xml.substr(0, 80);
    EXPECT_TRUE(xml.ends_with("</w:body></w:document>")) << xml.substr(xml.size() - 80);
    // The first and the last find agree, so the opening tag was written once and not again with a
    // later piece.
    EXPECT_EQ(xml.find("<w:body>"), xml.rfind("<w:body>"));
    // The section properties close the body, after its last paragraph.
    const std::size_t sect = xml.rfind("<w:sectPr");
    ASSERT_NE(sect, std::string::npos);
    // Looked for from the end, because the properties of the section have to follow the paragraph
    // numbered last.
    EXPECT_GT(sect, xml.rfind("Paragraph 5999"));
    EXPECT_EQ(xml.find('\x01'), std::string::npos);
    std::size_t paragraphs = 0;
    // The word with its capital and space occurs once in each numbered paragraph and nowhere in
    // the table cells, so a lost piece lowers the count and a repeated one raises it.
    for (std::size_t at = xml.find("Paragraph "); at != std::string::npos; at = xml.find("Paragraph ", at + 1))
        ++paragraphs;
    EXPECT_EQ(paragraphs, 6000u) << "every piece once, none lost";

    const Document back = read_ok(fresh);
    EXPECT_EQ(dump(back), dump(read_ok(write_ok(back)))) << "a save of what was read reads the same";
    // The comparison above would also hold if both sides had lost the end of the document; this
    // makes sure that the last paragraph was read.
    EXPECT_NE(dump(back).find("Paragraph 5999"), std::string::npos);

    // Saved over its own source, unedited and with one paragraph changed in the middle.
    const std::string again = write_ok(back);
    EXPECT_EQ(write_ok(read_ok(again)), again) << "a second save gives the same bytes";
    Document edited = read_ok(fresh);
    // Block 3000 is the paragraph numbered 2992, as six tables and two page breaks stand before
    // it. The angle brackets in the new text also check that a changed block is escaped.
    std::get<Paragraph>(edited.blocks[3000]).runs.front().text = std::string("changed <here>");
    const std::string saved = write_ok(edited);
    // The one change has to arrive, and the thousands of blocks around it have to read as they did
    // before.
    EXPECT_EQ(dump(read_ok(saved)), dump(edited));
    EXPECT_NE(entries(saved).bytes["word/document.xml"].find("changed &lt;here&gt;"), std::string::npos);
}

TEST(DocxMainPart, SmallAndEmptyDocumentsKeepTheirShape) {
    // One document without a block and one with a single paragraph: bodies so short that they
    // never fill a piece and are written out only at the end.
    for (const Document& d : {Document{}, [] {
                                  Document one;
                                  one.blocks.push_back(Paragraph::plain("only"));
                                  return one;
                              }()}) {
        const std::string bytes = write_ok(d);
        const std::string xml = entries(bytes).bytes["word/document.xml"];
        EXPECT_TRUE(xml.ends_with("</w:body></w:document>")) << xml;
        // Compared is what was read with what a further save and read give, not the document as it
        // was built here.
        EXPECT_EQ(dump(read_ok(bytes)), dump(read_ok(write_ok(read_ok(bytes)))));
    }
}

}  // namespace
}  // namespace ovisto::document::docx
