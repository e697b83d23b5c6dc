// The ODT writer on documents made in memory and on small hand-written sources: white space,
// templates, lists, tables, page breaks, pages and bands, tracked changes, comments, and the
// package road with what survives a patch and what is pruned.
#include "core/document/odt/odt_writer.hpp"

#include <gtest/gtest.h>

#include "core/document/formats.hpp"
#include "core/document/model_dump.hpp"
#include "core/document/odt/odt_templates.hpp"
#include "tests/core/document/odt/odt_fixture.hpp"

namespace ovisto::document::odt {
namespace {

using test::odt::Pieces;

// The tracked change test expects this moment, in UTC, as the dc:date of a region, so changing the
// number means changing that expected text too.
constexpr std::uint64_t kNoon = 1700000000;  // 2023-11-14T22:13:20

// Gives the writer a clock that always returns kNoon. Tests that compare whole outputs byte for
// byte, or that look for a change date, depend on this, because the real time would make two saves
// of one document differ.
Result<std::string> write_fixed(const Document& d) { return write_with(d, WriteOptions{[] { return kNoon; }}); }

// A written package opened for inspection: the three XML parts most tests look at, parsed, and the
// raw bytes of the parts that could be read. The part names are kept apart from the bytes because
// the map sorts its keys, while several tests check the order in which parts stand in the package.
struct Parts {
    std::vector<std::string> names;
    xml::Element content, styles, manifest;
    std::map<std::string, std::string> bytes;
};

// Returns a value, so it can't use the ASSERT macros, which need a void function. A package that
// doesn't open is recorded as a test failure and gives an empty Parts, and the calling test runs
// on with empty elements.
Parts open_parts(const std::string& zip) {
    Parts p;
    auto pkg = package::Package::open(zip);
    EXPECT_TRUE(pkg) << (pkg ? "" : pkg.error().display());
    if (!pkg) return p;
    p.names = pkg->names();
    for (const std::string& n : p.names) {
        // The result has two layers: the outer one fails when the read fails, the inner one is
        // empty when there is nothing under that name. A name that gives either has no entry in
        // the map, though it still stands in names.
        auto b = pkg->read(n);
        if (b && *b) p.bytes[n] = **b;
    }
    // Looking up with operator[] turns an absent part into an empty string and also adds that name
    // to bytes. A part that fails to parse is reported by name and replaced by an empty element,
    // so that later lookups have something to search.
    auto parse = [&](const std::string& n) {
        auto r = xml::parse(p.bytes[n]);
        EXPECT_TRUE(r) << n;
        return r ? *r : xml::Element();
    };
    p.content = parse("content.xml");
    p.styles = parse("styles.xml");
    p.manifest = parse("META-INF/manifest.xml");
    return p;
}

// The result refers into content, so content must outlive it. When the body or the text element is
// absent, the static empty element is returned instead, which keeps the reference valid for as
// long as the program runs. Both content.xml and the root of a flat document fit, since each holds
// the body as a child.
const xml::Element& office_text_of(const xml::Element& content) {
    static const xml::Element kEmpty;
    const xml::Element* body = content.child("body");
    const xml::Element* text = body ? body->child("text") : nullptr;
    return text ? *text : kEmpty;
}

// Joins the XML of the elements directly under office:text, without that element itself. Text
// nodes standing between blocks are skipped, so expected strings don't have to account for white
// space there.
std::string body_xml(const xml::Element& content) {
    std::string out;
    for (const xml::Node& n : office_text_of(content).children) {
        if (const xml::Element* e = n.as_element()) e->write(out);
    }
    return out;
}

// The pointers lead into e, so they are good only while e lives and isn't changed. Callers must
// hold the parsed root in a variable. Names are given without their prefix: "list" finds
// text:list.
std::vector<const xml::Element*> all(const xml::Element& e, std::string_view local_name) {
    std::vector<const xml::Element*> out;
    e.collect(local_name, out);
    return out;
}

// Takes the first style of that name, whatever its family, and returns null when there is none.
// Tests that dereference the result at once count on the style being there.
const xml::Element* named_style(const xml::Element& root, std::string_view name) {
    for (const xml::Element* s : all(root, "style")) {
        if (s->attr("name") == name) return s;
    }
    return nullptr;
}

// Everything but the blocks stays at its default. With no source to patch, writing such a document
// takes the road of a new package.
Document with_blocks(std::vector<Block> blocks) {
    Document d;
    d.blocks = std::move(blocks);
    return d;
}

// Levels count from 0 in the model, while text:level in the markup counts from 1.
Paragraph list_paragraph(std::string text, ListKind kind, std::uint8_t level) {
    Paragraph p = Paragraph::plain(std::move(text));
    p.style.list = ListItem{kind, level};
    return p;
}

// A missing author stays nullopt and doesn't become an interned empty name. The tracked change
// test needs the difference: a change without an author must give a region with no dc:creator at
// all.
document::Run revised(std::string text, RevisionKind kind, std::optional<std::string> author) {
    document::Run r = document::Run::from_text(std::move(text));
    r.revision = Revision{kind, author ? std::optional<Symbol>(Symbol::intern(*author)) : std::nullopt};
    return r;
}

// The document without what only a patch would use: kept markup, skeletons, the source.
Document model_only(Document d) {
    // Serves the places that hold plain lists of paragraphs: table cells, bands and notes. The
    // top-level blocks are variants, so the loop below handles them itself. The document came in
    // by value, so the caller's copy keeps its markup.
    auto clear = [](std::vector<Paragraph>& ps) {
        for (Paragraph& p : ps) {
            p.native.reset();
            for (document::Run& r : p.runs) r.wrapper.reset();
        }
    };
    for (Block& b : d.blocks) {
        if (auto* p = as_paragraph(b)) {
            p->native.reset();
            for (document::Run& r : p->runs) r.wrapper.reset();
        } else if (auto* t = as_table(b)) {
            t->native.reset();
            for (Row& row : t->rows) {
                for (Cell& c : row.cells) clear(c.paragraphs);
            }
        }
    }
    clear(d.section.header_footer.header);
    clear(d.section.header_footer.footer);
    if (d.section.first_page) {
        clear(d.section.first_page->header);
        clear(d.section.first_page->footer);
    }
    for (Note& n : d.notes) {
        n.native.reset();
        clear(n.paragraphs);
    }
    for (Image& i : d.images) i.native.reset();
    // A document that was read carries its bytes and its format, which one made in memory lacks.
    // Both go, so that the two can be compared on what the model says.
    d.source.reset();
    d.format = DocFormat::None;
    return d;
}

// --- numbers and white space

TEST(OdtWriter, ShortestDecimalsReadBackAsTheSameFloat) {
    // The cases at the edges matter most: negative zero loses its sign, and neither 0.00001 nor
    // 1e10 may turn into exponent notation, which ODF lengths don't allow. 4.4449997 is a value
    // the generated list styles really use, as the margin of their seventh level.
    const std::pair<float, std::string_view> cases[] = {
        {595.27563f, "595.27563"}, {841.8898f, "841.8898"}, {72.0f, "72"},        {35.4f, "35.4"},
        {10.5f, "10.5"},           {0.0f, "0"},             {-0.0f, "0"},         {4.4449997f, "4.4449997"},
        {0.00001f, "0.00001"},     {1e10f, "10000000000"},  {-12.25f, "-12.25"},
    };
    for (auto [v, want] : cases) EXPECT_EQ(shortest(v), want) << v;
    // 36.6 is also the distance the band test expects under a header: 72 points of page margin
    // less the 35.4 at which the header starts.
    EXPECT_EQ(points(36.6f), "36.6pt");
}

// ODF readers fold a run of spaces into one and drop spaces at the start of a paragraph, so the
// spaces that would be lost must become text:s elements. These cases pin down which space may stay
// a plain character.
TEST(OdtWriter, TextNodesEncodeSpacesTabsBreaksAndObjects) {
    // after_space is the state going in: true when the character before was a space or the
    // paragraph is just starting. after is the state handed on to the next run. With "a  b" and
    // false, the first space stays plain and the second becomes a text:s. With "   x" and true,
    // all three go into one text:s with a count.
    struct Case {
        std::string text;
        bool after_space;
        std::string want;  // the nodes as XML
        bool after;
    };
    // One text:s holds at most 1024 spaces. So 3000 spaces after a space give 1024, 1024 and 952,
    // while 2049 spaces after a letter give one plain space and two full elements.
    const std::string s1024 = R"(<text:s text:c="1024"/>)";
    const Case cases[] = {
        {"a  b", false, "a <text:s/>b", false},
        {"   x", true, R"(<text:s text:c="3"/>x)", false},
        {"a\t b", false, "a<text:tab/> b", false},
        {"a\nb\u2028c", false, "a<text:line-break/>b<text:line-break/>c", false},
        {"a\uFFFCb", false, "ab", false},
        {"end ", false, "end ", true},
        {" start", true, "<text:s/>start", false},
        {" start", false, " start", false},
        {"\r\u00A0", false, "\r\u00A0", false},
        {std::string(3000, ' '), true, s1024 + s1024 + R"(<text:s text:c="952"/>)", true},
        {"x" + std::string(2049, ' '), false, "x " + s1024 + s1024, true},
    };
    for (const Case& c : cases) {
        // text_nodes changes the flag through a reference, so each case works on its own copy and
        // compares it afterwards. Passing the flag from run to run is how a space at the end of
        // one run and another at the start of the next are both kept.
        bool flag = c.after_space;
        std::string got;
        for (const xml::Node& n : text_nodes(c.text, flag)) {
            if (const xml::Element* e = n.as_element()) {
                e->write(got);
            } else {
                // Text is added without escaping, which does no harm as long as no case contains
                // markup characters.
                got += *n.as_text();
            }
        }
        EXPECT_EQ(got, c.want) << c.text.substr(0, 20);
        EXPECT_EQ(flag, c.after) << c.text.substr(0, 20);
    }
}

TEST(OdtWriter, LongSpaceRunsReadBackWhole) {
    Paragraph p;
    // The 3000 spaces open the paragraph, so none of them can stay plain. Of the five before z,
    // the first follows a letter and stays a character, and the other four go into one text:s. The
    // tab between x and y goes through its own element.
    p.runs.push_back(document::Run::from_text(std::string(3000, ' ') + "x\ty" + std::string(5, ' ') + "z"));
    auto bytes = write_fixed(with_blocks({p}));
    ASSERT_TRUE(bytes) << bytes.error().display();
    auto back = read(SharedBytes(*bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(as_paragraph(back->blocks[0])->text(), p.text());
}

// --- templates

TEST(OdtWriter, TemplatesHoldExactlyTheirDefaults) {
    xml::Element r = root("office:document-content");
    // Checked with ASSERT because the lines below index up to the tenth attribute. Order counts as
    // well as content, since the namespaces come first and the version closes the list.
    ASSERT_EQ(r.attrs.size(), 10u);
    EXPECT_EQ(r.attrs[0], (xml::Attribute{"xmlns:office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"}));
    EXPECT_EQ(r.attrs[8].first, "xmlns:dc");
    EXPECT_EQ(r.attrs[9], (xml::Attribute{"office:version", "1.3"}));

    const xml::Element manifest = manifest_template();
    // The three entries are the package itself under "/", content.xml and styles.xml. The mimetype
    // part has no entry, because ODF wants it left out of the manifest.
    EXPECT_EQ(all(manifest, "file-entry").size(), 3u);
    EXPECT_EQ(manifest.to_xml().find("mimetype"), std::string::npos);

    const xml::Element styles = styles_template();
    EXPECT_EQ(all(styles, "style").size(), 1u);
    EXPECT_EQ(all(styles, "page-layout").size(), 1u);
    EXPECT_EQ(styles.child("font-face-decls"), nullptr);

    // Style names can't hold a space, so ODF writes it as _20_, its hexadecimal code between
    // underscores. The display name turns it back: Heading_20_2 is shown as "Heading 2". The last
    // argument becomes the default outline level.
    const xml::Element h2 = role_definition("Heading_20_2", Role::heading(2), 2);
    EXPECT_EQ(h2.to_xml(),
              R"(<style:style style:name="Heading_20_2" style:display-name="Heading 2" style:family="paragraph" )"
              R"(style:parent-style-name="Standard" style:next-style-name="Standard" style:default-outline-level="2" )"
              R"(style:class="text"><style:paragraph-properties fo:margin-top="0.423cm" fo:margin-bottom="0.212cm" )"
              R"(fo:keep-with-next="always"/><style:text-properties fo:font-size="115%" fo:font-weight="bold" )"
              R"(style:font-weight-asian="bold" style:font-weight-complex="bold"/></style:style>)");
    const xml::Element code = role_definition("Preformatted_20_Text", Role::code(), 0);
    EXPECT_EQ(code.child("text-properties")->qattr("fo:font-family"), "'Liberation Mono'");
    EXPECT_EQ(code.qattr("style:display-name"), "Preformatted Text");
    // The body role gives a style with no properties at all, so plain paragraphs are left to the
    // defaults.
    EXPECT_EQ(role_definition("Standard", Role::body(), 0).children.size(), 0u);
}

// --- a new package

TEST(OdtWriter, NewPackageHasItsPartsInOrderAndTheDefaultPage) {
    Document d = with_blocks({Paragraph::plain("Hello")});
    auto bytes = write_fixed(d);
    ASSERT_TRUE(bytes) << bytes.error().display();
    Parts p = open_parts(*bytes);
    // mimetype must come first in the package, so that a program can tell the file type from its
    // first bytes. The order of the others is pinned as well, because the names are compared as a
    // list.
    EXPECT_EQ(p.names, (std::vector<std::string>{"mimetype", "content.xml", "styles.xml", "META-INF/manifest.xml"}));
    EXPECT_EQ(p.bytes["mimetype"], "application/vnd.oasis.opendocument.text");
    EXPECT_EQ(body_xml(p.content), "<text:p>Hello</text:p>");
    // The default page is A4 in points: 21cm divided by 2.54 and multiplied by 72 gives 595.27563,
    // and 29.7cm gives 841.8898. The margins of 72 points are one inch each.
    const xml::Element* props = p.styles.find("page-layout-properties");
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(props->to_xml(),
              R"(<style:page-layout-properties fo:page-width="595.27563pt" fo:page-height="841.8898pt" )"
              R"(style:print-orientation="portrait" fo:margin-left="72pt" fo:margin-right="72pt" fo:margin-top="72pt" )"
              R"(fo:margin-bottom="72pt"/>)");
    // The same document gives the same bytes.
    EXPECT_EQ(*write_fixed(d), *bytes);
}

// Patching needs two things together: the format must be Odt and the source must hold a
// content.xml. Each half of this test takes one of them away and expects a package made from the
// model alone.
TEST(OdtWriter, ADocumentReadFromAnotherFormatGetsANewPackage) {
    Document d = with_blocks({Paragraph::plain("x")});
    // The source here is a good ODT package, but the format says Docx, so its text "old" must not
    // show up in the output.
    d.source = SharedBytes(test::odt::package(Pieces{.body = "<text:p>old</text:p>"}));
    d.format = DocFormat::Docx;
    Parts p = open_parts(*write_fixed(d));
    EXPECT_EQ(body_xml(p.content), "<text:p>x</text:p>");
    // A zip without "content.xml" is no source either.
    package::Package other;
    other.put("mimetype", "application/vnd.oasis.opendocument.text");
    other.put("something.xml", "<a/>");
    // finish is called on a moved package, so other must not be used after this line. The
    // resulting zip has the right mimetype but no content, and its something.xml isn't carried
    // over into the new package either.
    d.source = SharedBytes(*std::move(other).finish());
    d.format = DocFormat::Odt;
    p = open_parts(*write_fixed(d));
    EXPECT_EQ(p.names, (std::vector<std::string>{"mimetype", "content.xml", "styles.xml", "META-INF/manifest.xml"}));
}

// --- paragraphs

TEST(OdtWriter, ParagraphStylesAndHeadingsAreWrittenOnlyWhereNeeded) {
    Paragraph plain = Paragraph::plain("a");
    // The two headings lie outside the levels that are written. Level 0 comes out as outline level
    // 1 and level 5 as level 3, and the common styles made for them are Heading_20_1 and
    // Heading_20_3.
    Paragraph h0 = Paragraph::plain("h");
    h0.style.role = Role{Role::Tag::Heading, 0};
    Paragraph h5 = Paragraph::plain("h");
    h5.style.role = Role{Role::Tag::Heading, 5};
    Paragraph spaced = Paragraph::plain("s");
    // Each of the three settings lands in one attribute: 1.15 becomes the percentage 115%, 10.5
    // becomes 10.5pt, and End becomes "end". The copy made below has equal settings and must share
    // ZqP3, while the plain and the empty paragraph need no generated style.
    spaced.style.line_height = 1.15f;
    spaced.style.space_before = 10.5f;
    spaced.style.align = Align::End;
    Paragraph same = spaced;
    Paragraph empty;
    auto bytes = write_fixed(with_blocks({plain, h0, h5, spaced, same, empty}));
    ASSERT_TRUE(bytes);
    Parts p = open_parts(*bytes);
    EXPECT_EQ(body_xml(p.content),
              R"(<text:p>a</text:p><text:h text:style-name="ZqP1" text:outline-level="1">h</text:h>)"
              R"(<text:h text:style-name="ZqP2" text:outline-level="3">h</text:h>)"
              R"(<text:p text:style-name="ZqP3">s</text:p><text:p text:style-name="ZqP3">s</text:p><text:p/>)");
    const xml::Element* zq3 = named_style(p.content, "ZqP3");
    ASSERT_NE(zq3, nullptr);
    EXPECT_EQ(zq3->child("paragraph-properties")->to_xml(),
              R"(<style:paragraph-properties fo:text-align="end" fo:line-height="115%" fo:margin-top="10.5pt"/>)");
    // Role styles the file lacked are defined among the common styles.
    EXPECT_NE(named_style(*p.styles.child("styles"), "Heading_20_1"), nullptr);
    EXPECT_NE(named_style(*p.styles.child("styles"), "Heading_20_3"), nullptr);
}

// Neighbouring runs of one style keep a span each and share the style name, as t and T do with
// ZqT2. Neighbouring runs with one link are joined into a single text:a, so the reader sees one
// link and not two.
TEST(OdtWriter, RunsGetSpansLinksFontFacesAndFields) {
    Paragraph p;
    RunStyle bold;
    bold.bold = true;
    RunStyle times;
    times.font = Symbol::intern("Times New Roman");
    RunStyle link;
    link.link = Symbol::intern("https://example.org/");
    p.runs.push_back(document::Run::from_text("b", bold));
    p.runs.push_back(document::Run::from_text("t", times));
    p.runs.push_back(document::Run::from_text("T", times));
    p.runs.push_back(document::Run::from_text("l1 ", link));
    p.runs.push_back(document::Run::from_text("l2", link));
    // An empty run leaves no trace, not even an empty span. The fields after it come out as
    // elements of their own.
    p.runs.push_back(document::Run::from_text(""));
    p.runs.push_back(document::Run::field_run(Field::Page));
    p.runs.push_back(document::Run::field_run(Field::Pages));
    Parts parts = open_parts(*write_fixed(with_blocks({p})));
    EXPECT_EQ(body_xml(parts.content),
              R"(<text:p><text:span text:style-name="ZqT1">b</text:span><text:span text:style-name="ZqT2">t</text:span>)"
              R"(<text:span text:style-name="ZqT2">T</text:span>)"
              R"(<text:a xlink:type="simple" xlink:href="https://example.org/">l1 l2</text:a>)"
              R"(<text:page-number text:select-page="current"/><text:page-count/></text:p>)");
    // Two runs use the font but it is declared once. The family name is quoted inside the
    // attribute because it contains spaces.
    const auto faces = all(*parts.content.child("font-face-decls"), "font-face");
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0]->to_xml(), R"(<style:font-face style:name="Times New Roman" svg:font-family="'Times New Roman'"/>)");
    // ODF keeps weight separately for Western, Asian and complex scripts, so bold is written three
    // times. With only the first, text in the other scripts would stay light.
    EXPECT_EQ(named_style(parts.content, "ZqT1")->child("text-properties")->to_xml(),
              R"(<style:text-properties fo:font-weight="bold" style:font-weight-asian="bold" style:font-weight-complex="bold"/>)");
}

// A page break is a block in the model but a property of a paragraph style in ODF, so each break
// needs a paragraph to carry it. The next paragraph takes it as a break before. When none follows,
// the previous one takes it, and after a table an empty paragraph is added for it.
TEST(OdtWriter, PageBreaksLandOnTheNeighbouringParagraphs) {
    Table t = Table::grid(1, 1);
    auto body = [&](std::vector<Block> blocks) {
        return body_xml(open_parts(*write_fixed(with_blocks(std::move(blocks)))).content);
    };
    const std::string a = body({PageBreak{}, Paragraph::plain("b")});
    EXPECT_EQ(a, R"(<text:p text:style-name="ZqP1">b</text:p>)");
    const std::string b = body({Paragraph::plain("a"), PageBreak{}});
    EXPECT_EQ(b, R"(<text:p text:style-name="ZqP1">a</text:p>)");
    const std::string c = body({t, PageBreak{}});
    EXPECT_NE(c.find(R"(</table:table><text:p text:style-name="ZqP1"/>)"), std::string::npos) << c;
    // Two breaks in a row must not melt into one. The first goes to the paragraph before and the
    // second to the paragraph after, which is why a and b have different styles here.
    const std::string d = body({Paragraph::plain("a"), PageBreak{}, PageBreak{}, Paragraph::plain("b")});
    EXPECT_EQ(d, R"(<text:p text:style-name="ZqP1">a</text:p><text:p text:style-name="ZqP2">b</text:p>)");
    // The body alone shows only style names, so the parts are opened once more to see which
    // property ZqP1 holds.
    Parts parts = open_parts(*write_fixed(with_blocks({Paragraph::plain("a"), PageBreak{}, Paragraph::plain("b")})));
    EXPECT_EQ(named_style(parts.content, "ZqP1")->child("paragraph-properties")->to_xml(),
              R"(<style:paragraph-properties fo:break-before="page"/>)");
}

TEST(OdtWriter, RulesAndForeignBlocks) {
    // The markup of another format has no meaning in ODF, so only the text is written, one
    // paragraph for each line: "a\nb" gives two. The two rules show that a rule becomes an empty
    // paragraph and that one generated style serves both.
    Native foreign{DocFormat::Docx, "<w:p/>", "a\nb"};
    const std::string b = body_xml(open_parts(*write_fixed(with_blocks({Rule{}, Rule{}, foreign}))).content);
    EXPECT_EQ(b, R"(<text:p text:style-name="ZqRule1"/><text:p text:style-name="ZqRule1"/><text:p>a</text:p><text:p>b</text:p>)");
}

// --- lists

TEST(OdtWriter, ListsNestByLevelAndShareTheirGeneratedStyle) {
    // The letters after ZqL name the kind of each of the ten levels, B for bullet and N for
    // numbered, with B where the list doesn't use the level. The items e and f give NN and then
    // eight B. A paragraph outside the list, or another kind at the same level, ends the list, so
    // d and e stand in separate ones.
    auto bytes = write_fixed(with_blocks({
        list_paragraph("a", ListKind::Bullet, 0),
        list_paragraph("b", ListKind::Bullet, 1),
        list_paragraph("c", ListKind::Bullet, 0),
        Paragraph::plain("between"),
        list_paragraph("d", ListKind::Bullet, 0),
        list_paragraph("e", ListKind::Numbered, 0),
        list_paragraph("f", ListKind::Numbered, 1),
        Paragraph::plain("between"),
        list_paragraph("deep", ListKind::Bullet, 2),
    }));
    ASSERT_TRUE(bytes);
    Parts p = open_parts(*bytes);
    const std::string b = body_xml(p.content);
    EXPECT_EQ(b,
              R"(<text:list text:style-name="ZqLBBBBBBBBBB"><text:list-item><text:p>a</text:p><text:list><text:list-item>)"
              R"(<text:p>b</text:p></text:list-item></text:list></text:list-item><text:list-item><text:p>c</text:p>)"
              R"(</text:list-item></text:list><text:p>between</text:p>)"
              R"(<text:list text:style-name="ZqLBBBBBBBBBB"><text:list-item><text:p>d</text:p></text:list-item></text:list>)"
              R"(<text:list text:style-name="ZqLNNBBBBBBBB"><text:list-item><text:p>e</text:p><text:list><text:list-item>)"
              R"(<text:p>f</text:p></text:list-item></text:list></text:list-item></text:list><text:p>between</text:p>)"
              R"(<text:list text:style-name="ZqLBBBBBBBBBB"><text:list-item><text:list><text:list-item><text:list>)"
              R"(<text:list-item><text:p>deep</text:p></text:list-item></text:list></text:list-item></text:list>)"
              R"(</text:list-item></text:list>)");
    // There are four lists but two patterns of kinds, so only two list styles are made.
    EXPECT_EQ(all(*p.content.child("automatic-styles"), "list-style").size(), 2u);
    const xml::Element* numbered = nullptr;
    for (const xml::Element* s : all(p.content, "list-style")) {
        if (s->attr("name") == "ZqLNNBBBBBBBB") numbered = s;
    }
    ASSERT_NE(numbered, nullptr);
    std::vector<std::string> margins;
    for (const xml::Element* a : all(*numbered, "list-level-label-alignment")) margins.emplace_back(*a->attr("margin-left"));
    // Each level is indented 0.635cm more than the one before. The seventh shows as 4.4449997 and
    // not 4.445 because the sum is done in floats and printed with the digits that read back to
    // the same float.
    EXPECT_EQ(margins, (std::vector<std::string>{"0.635cm", "1.27cm", "1.905cm", "2.54cm", "3.175cm", "3.81cm",
                                                 "4.4449997cm", "5.08cm", "5.715cm", "6.35cm"}));
    auto back = read(SharedBytes(*bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(as_paragraph(back->blocks[5])->style.list, (ListItem{ListKind::Numbered, 0}));
    EXPECT_EQ(as_paragraph(back->blocks[6])->style.list, (ListItem{ListKind::Numbered, 1}));
    // The item "deep" starts at level 2 with nothing above it. The writer opened two items without
    // text to reach that depth, and the reader must give the level back without turning those into
    // paragraphs.
    EXPECT_EQ(as_paragraph(back->blocks[8])->style.list, (ListItem{ListKind::Bullet, 2}));
}

// Items another format numbered keep their labels: each level's style and the text around
// its number, and the number where the list does not count to it.
TEST(OdtWriter, ListsKeepTheLabelsTheirSourceGaveThem) {
    // Stands in for a paragraph read from another format, which brings a finished label with it.
    // label_for is set to the list item the label belongs to, so the two agree here.
    auto labelled = [](const char* text, std::uint8_t level, const char* label) {
        Paragraph p = list_paragraph(text, ListKind::Numbered, level);
        p.inherited.label = label;
        p.inherited.label_for = p.style.list;
        return p;
    };
    auto bytes = write_fixed(with_blocks({labelled("a", 0, "b)"), labelled("b", 0, "c)"), labelled("c", 1, "IV."),
                                          labelled("d", 0, "f)")}));
    ASSERT_TRUE(bytes);
    Parts p = open_parts(*bytes);
    const std::vector<const xml::Element*> styles = all(*p.content.child("automatic-styles"), "list-style");
    ASSERT_EQ(styles.size(), 1u);
    std::vector<std::string> levels;
    for (const xml::Element* l : all(*styles[0], "list-level-style-number")) {
        levels.push_back(std::string(l->attr("num-prefix").value_or("")) + "|" + std::string(*l->attr("num-format")) + "|" +
                         std::string(l->attr("num-suffix").value_or("")));
        if (levels.size() == 3) break;
    }
    EXPECT_EQ(levels, (std::vector<std::string>{"|a|)", "|I|."}));
    std::vector<std::string> starts;
    // The items come in document order, so the nested one stands between b and d. After 2 and 3
    // the outer list would count d as 4, but its label f) means 6, so the number has to be written
    // out.
    for (const xml::Element* item : all(p.content, "list-item")) starts.emplace_back(item->attr("start-value").value_or("-"));
    // b) starts at 2, c) follows, IV. starts its level at 4, f) starts at 6.
    EXPECT_EQ(starts, (std::vector<std::string>{"2", "-", "4", "6"}));
}

TEST(OdtWriter, AKeptListIsReusedAndContinuedAfterATable) {
    const std::string list_style =
        R"(<text:list-style style:name="L1"><text:list-level-style-number text:level="1" style:num-format="1"/></text:list-style>)";
    const std::string src = test::odt::flat(Pieces{
        .body = R"(<text:list xml:id="list9" text:style-name="L1"><text:list-item><text:p>a</text:p></text:list-item>)"
                R"(<text:list-item><text:p>b</text:p></text:list-item></text:list>)",
        .automatic = list_style});
    auto doc = read(SharedBytes(src));
    ASSERT_TRUE(doc);
    // Unchanged: the wrapper's attributes come back and no list style is made.
    std::string out = *write_fixed(*doc);
    auto root = xml::parse(out);
    ASSERT_TRUE(root);
    EXPECT_EQ(body_xml(*root),
              R"(<text:list xml:id="list9" text:style-name="L1"><text:list-item><text:p>a</text:p></text:list-item>)"
              R"(<text:list-item><text:p>b</text:p></text:list-item></text:list>)");
    // Split by a table: the second half continues the first.
    doc->blocks.insert(doc->blocks.begin() + 1, Table::grid(1, 1));
    // The document still carries its source, so each write patches the same original text with the
    // model as it is now.
    root = xml::parse(*write_fixed(*doc));
    const auto lists = all(office_text_of(*root), "list");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0]->qattr("xml:id"), "list9");
    // An xml:id must be unique within a document, so only the first half keeps it. The second half
    // names it in text:continue-list, and the numbering goes on from there without repeating the
    // id.
    EXPECT_FALSE(lists[1]->qattr("xml:id"));
    EXPECT_EQ(lists[1]->qattr("text:continue-list"), "list9");
    // One item turned into a bullet: a generated list style, no reuse.
    std::get<Paragraph>(doc->blocks[0]).style.list->kind = ListKind::Bullet;
    // L1 defines its first level as a number, so it can't serve for a bullet. The table still
    // separates the two items, so this list holds only the changed one.
    root = xml::parse(*write_fixed(*doc));
    EXPECT_EQ(all(office_text_of(*root), "list")[0]->qattr("text:style-name"), "ZqLBBBBBBBBBB");
}

// A list header is the unnumbered paragraph a list may open with: saved unchanged, it is
// where it was, at its level.
TEST(OdtWriter, ListHeadersStayInTheirLists) {
    const std::string styles =
        R"(<text:list-style style:name="L1"><text:list-level-style-number text:level="1" style:num-format="1"/>)"
        R"(<text:list-level-style-number text:level="2" style:num-format="a"/></text:list-style>)"
        R"(<text:list-style style:name="ZqLNBBBBBBBBB"><text:list-level-style-number text:level="1"/></text:list-style>)";
    // Each source is also the expected output, so it must be written just as the writer would: the
    // same order of attributes and no white space between elements.
    const char* cases[] = {
        R"(<text:list xml:id="list1" text:style-name="L1"><text:list-header><text:p>head</text:p></text:list-header>)"
        R"(<text:list-item><text:p>one</text:p></text:list-item><text:list-item><text:p>two</text:p></text:list-item></text:list>)",
        // Our own lists carry no wrapper.
        R"(<text:list text:style-name="ZqLNBBBBBBBBB"><text:list-header><text:p>head</text:p></text:list-header>)"
        R"(<text:list-item><text:p>one</text:p></text:list-item></text:list>)",
        R"(<text:list text:style-name="L1"><text:list-header><text:p>alone</text:p></text:list-header></text:list><text:p>after</text:p>)",
        // A header of a nested list, and items nested under a header.
        R"(<text:list text:style-name="L1"><text:list-item><text:p>one</text:p><text:list>)"
        R"(<text:list-header><text:p>inner head</text:p></text:list-header><text:list-item><text:p>a</text:p></text:list-item>)"
        R"(</text:list></text:list-item></text:list>)",
        R"(<text:list text:style-name="L1"><text:list-header><text:p>head</text:p></text:list-header><text:list-item><text:list>)"
        R"(<text:list-item><text:p>a</text:p></text:list-item></text:list></text:list-item></text:list>)",
        // Two lists, each with its header.
        R"(<text:list text:style-name="L1"><text:list-header><text:p>h1</text:p></text:list-header><text:list-item><text:p>1</text:p>)"
        R"(</text:list-item></text:list><text:list text:style-name="L1"><text:list-header><text:p>h2</text:p></text:list-header>)"
        R"(<text:list-item><text:p>2</text:p></text:list-item></text:list>)",
    };
    for (const char* body : cases) {
        // Names the failing source in the test output, since all cases share the checks below.
        SCOPED_TRACE(body);
        const std::string src = test::odt::flat(Pieces{.body = body, .automatic = styles});
        auto doc = read(SharedBytes(src));
        ASSERT_TRUE(doc) << doc.error().display();
        auto root = xml::parse(*write_fixed(*doc));
        ASSERT_TRUE(root);
        EXPECT_EQ(body_xml(*root), body);
        // What the model holds is unchanged by the round: the header is still no list item.
        auto again = read(SharedBytes(*write_fixed(*doc)));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->blocks, doc->blocks);
    }
    // Edited, the header keeps its place; given a number, it is an item.
    const std::string src = test::odt::flat(Pieces{.body = cases[0], .automatic = styles});
    auto doc = read(SharedBytes(src));
    ASSERT_TRUE(doc);
    // The header is an ordinary paragraph in the model, one with no list item in its style. Its
    // place in the list comes from what was kept when the source was read, and that must survive a
    // change of its text.
    std::get<Paragraph>(doc->blocks[0]).runs[0].text = "new head";
    // The search starts at the bracket before the word, so one is added to step past it, and the
    // four letters of "head" are replaced.
    EXPECT_EQ(body_xml(*xml::parse(*write_fixed(*doc))),
              std::string(cases[0]).replace(std::string(cases[0]).find(">head<") + 1, 4, "new head"));
    // Now the paragraph is a numbered item like its neighbours. The list keeps its id and its
    // style, and only the header element turns into a list item.
    std::get<Paragraph>(doc->blocks[0]).style.list = ListItem{ListKind::Numbered, 0};
    EXPECT_EQ(body_xml(*xml::parse(*write_fixed(*doc))),
              R"(<text:list xml:id="list1" text:style-name="L1"><text:list-item><text:p>new head</text:p></text:list-item>)"
              R"(<text:list-item><text:p>one</text:p></text:list-item><text:list-item><text:p>two</text:p></text:list-item></text:list>)");
}

// --- tables

TEST(OdtWriter, NewTablesGetColumnsSpansAndWidthStyles) {
    // The first row is cut to one cell that spans both columns. The writer must then add a covered
    // cell, so that every row still fills the two columns of the grid.
    Table spans = Table::grid(2, 2);
    spans.rows[0].cells.pop_back();
    spans.rows[0].cells[0] = Cell{{Paragraph::plain("wide")}, 2, std::nullopt};
    // A cell without paragraphs still gets one empty text:p.
    spans.rows[1].cells[0].paragraphs.clear();
    spans.rows[1].cells[1].paragraphs = {Paragraph::plain("x")};
    Table widths = Table::grid(1, 3);
    // Neighbouring columns of equal width share one column element with a repeat count: 100 and
    // 100 are joined, 50 stands alone. The table width is their sum, 250 points. The first table
    // has no widths and so gets neither table style nor column styles.
    widths.widths = {100, 100, 50};
    Parts p = open_parts(*write_fixed(with_blocks({spans, widths})));
    const std::string b = body_xml(p.content);
    // The 14 is the length of the closing tag, so the comparison covers exactly the first table.
    EXPECT_EQ(b.substr(0, b.find("</table:table>") + 14),
              R"(<table:table table:name="ZqTable1"><table:table-column table:number-columns-repeated="2"/>)"
              R"(<table:table-row><table:table-cell table:style-name="ZqCell1" office:value-type="string" )"
              R"(table:number-columns-spanned="2"><text:p>wide</text:p></table:table-cell><table:covered-table-cell/>)"
              R"(</table:table-row><table:table-row><table:table-cell table:style-name="ZqCell1" office:value-type="string">)"
              R"(<text:p/></table:table-cell><table:table-cell table:style-name="ZqCell1" office:value-type="string">)"
              R"(<text:p>x</text:p></table:table-cell></table:table-row></table:table>)");
    EXPECT_NE(b.find(R"(<table:table table:name="ZqTable2" table:style-name="ZqTableStyle1"><table:table-column )"
                     R"(table:style-name="ZqCol1" table:number-columns-repeated="2"/><table:table-column table:style-name="ZqCol2"/>)"),
              std::string::npos)
        << b;
    EXPECT_EQ(named_style(p.content, "ZqTableStyle1")->child("table-properties")->to_xml(),
              R"(<style:table-properties style:width="250pt" table:align="left"/>)");
}

TEST(OdtWriter, KeptTablesKeepColumnsAndHeaderRowsUnlessWidthsChanged) {
    const std::string src = test::odt::flat(Pieces{
        .body = R"(<table:table table:name="T" table:style-name="tb"><table:table-column table:style-name="co1" table:number-columns-repeated="2"/>)"
                R"(<table:table-header-rows><table:table-row><table:table-cell table:style-name="c1"><text:p>h1</text:p></table:table-cell>)"
                R"(<table:table-cell><text:p>h2</text:p></table:table-cell></table:table-row></table:table-header-rows>)"
                R"(<table:table-row><table:table-cell><text:p>b1</text:p></table:table-cell><table:table-cell><text:p>b2</text:p>)"
                R"(</table:table-cell></table:table-row></table:table>)",
        .automatic = R"(<style:style style:name="co1" style:family="table-column"><style:table-column-properties style:column-width="1in"/></style:style>)"
                     R"(<style:style style:name="tb" style:family="table"/>)"});
    auto doc = read(SharedBytes(src));
    ASSERT_TRUE(doc);
    // Writes whatever state the document is in at the time, so the test can change the table and
    // call it again. A failed parse gives an empty string, which then fails the comparison.
    auto tables = [&](const Document& d) {
        auto root = xml::parse(*write_fixed(d));
        EXPECT_TRUE(root);
        return root ? all(office_text_of(*root), "table")[0]->to_xml() : std::string();
    };
    const std::string same = tables(*doc);
    EXPECT_EQ(same, R"(<table:table table:name="T" table:style-name="tb"><table:table-column table:style-name="co1" )"
                    R"(table:number-columns-repeated="2"/><table:table-header-rows><table:table-row><table:table-cell )"
                    R"(table:style-name="c1"><text:p>h1</text:p></table:table-cell><table:table-cell><text:p>h2</text:p>)"
                    R"(</table:table-cell></table:table-row></table:table-header-rows><table:table-row><table:table-cell>)"
                    R"(<text:p>b1</text:p></table:table-cell><table:table-cell><text:p>b2</text:p></table:table-cell>)"
                    R"(</table:table-row></table:table>)");
    Table& t = std::get<Table>(doc->blocks[0]);
    // A difference this small counts as no change, and the columns stay as they were in the
    // source. With the next step the width is 0.025 points away from the original, which is enough
    // for new column styles. The threshold lies between the two.
    t.widths[1] += 0.005f;
    EXPECT_EQ(tables(*doc), same);
    t.widths[1] += 0.02f;
    const std::string changed = tables(*doc);
    // Once the widths have changed, the single repeated column is replaced by two with generated
    // styles, although only the second width was touched. The table's own name and style stay.
    EXPECT_NE(changed.find(R"(<table:table table:name="T" table:style-name="tb"><table:table-column table:style-name="ZqCol1"/>)"
                           R"(<table:table-column table:style-name="ZqCol2"/>)"),
              std::string::npos)
        << changed;
    // A column added in the editor: new cells of the generated cell style.
    t.insert_column(2);
    const std::string wider = tables(*doc);
    EXPECT_NE(wider.find(R"(table:style-name="ZqCell1")"), std::string::npos) << wider;
}

TEST(OdtWriter, CoveredCellsOfARowSpanAreWrittenAsRead) {
    // Both rows must fill three columns. In the first, the tall cell takes one and the wide cell
    // two, the second of them marked as covered. In the second, the covered cell under the tall
    // one comes first, followed by b and an empty cell.
    const std::string table =
        R"(<table:table table:name="T"><table:table-column table:number-columns-repeated="3"/>)"
        R"(<table:table-row><table:table-cell table:number-rows-spanned="2"><text:p>tall</text:p></table:table-cell>)"
        R"(<table:table-cell table:number-columns-spanned="2"><text:p>wide</text:p></table:table-cell><table:covered-table-cell/>)"
        R"(</table:table-row><table:table-row><table:covered-table-cell/><table:table-cell><text:p>b</text:p></table:table-cell>)"
        R"(<table:table-cell><text:p/></table:table-cell></table:table-row></table:table>)";
    auto doc = read(SharedBytes(test::odt::flat(Pieces{.body = table})));
    ASSERT_TRUE(doc);
    auto root = xml::parse(*write_fixed(*doc));
    ASSERT_TRUE(root);
    EXPECT_EQ(all(office_text_of(*root), "table")[0]->to_xml(), table);
}

// --- tracked changes and comments

TEST(OdtWriter, TrackedChangesBecomeRegionsAndMarks) {
    Paragraph p;
    // Neighbouring insertions by one author share a region, so in1 and in2 become ct1. Plain text,
    // a deletion or another author ends it: x, y and z each get their own. A deletion leaves one
    // mark in the paragraph, and its text moves into the region.
    p.runs.push_back(revised("in1 ", RevisionKind::Insert, "Ann"));
    p.runs.push_back(revised("in2", RevisionKind::Insert, "Ann"));
    p.runs.push_back(document::Run::from_text(" plain "));
    p.runs.push_back(revised("x", RevisionKind::Insert, "Ann"));
    p.runs.push_back(revised("abc", RevisionKind::Delete, "Bob"));
    p.runs.push_back(revised("y", RevisionKind::Insert, "Ann"));
    p.runs.push_back(revised("z", RevisionKind::Insert, "Bob"));
    p.runs.push_back(revised("n", RevisionKind::Insert, std::nullopt));
    auto bytes = write_fixed(with_blocks({p}));
    ASSERT_TRUE(bytes);
    Parts parts = open_parts(*bytes);
    const std::string b = body_xml(parts.content);
    // The 23 is the length of the closing tag, so what remains is the paragraph after the list of
    // changes.
    const std::string para = b.substr(b.find("</text:tracked-changes>") + 23);
    EXPECT_EQ(para,
              R"(<text:p><text:change-start text:change-id="ct1"/>in1 in2<text:change-end text:change-id="ct1"/> plain )"
              R"(<text:change-start text:change-id="ct2"/>x<text:change-end text:change-id="ct2"/>)"
              R"(<text:change text:change-id="ct3"/><text:change-start text:change-id="ct4"/>y)"
              R"(<text:change-end text:change-id="ct4"/><text:change-start text:change-id="ct5"/>z)"
              R"(<text:change-end text:change-id="ct5"/><text:change-start text:change-id="ct6"/>n)"
              R"(<text:change-end text:change-id="ct6"/></text:p>)");
    const auto regions = all(office_text_of(parts.content), "changed-region");
    ASSERT_EQ(regions.size(), 6u);
    EXPECT_EQ(regions[2]->to_xml(),
              R"(<text:changed-region text:id="ct3" xml:id="ct3"><text:deletion><office:change-info><dc:creator>Bob</dc:creator>)"
              R"(<dc:date>2023-11-14T22:13:20</dc:date></office:change-info><text:p>abc</text:p></text:deletion></text:changed-region>)");
    EXPECT_EQ(regions[5]->find("creator"), nullptr);
    // Read back: the same revisions in the same places.
    auto back = read(SharedBytes(*bytes));
    ASSERT_TRUE(back);
    std::string revisions;
    for (const document::Run& r : as_paragraph(back->blocks[0])->runs) {
        // Runs with native markup are passed over, so that only those holding changed text are
        // counted. The insertion split into two runs comes back as one, "in1 in2", because it was
        // written between one pair of marks.
        if (!r.revision || r.native) continue;
        revisions += r.text.str() + (r.revision->kind == RevisionKind::Insert ? "+" : "-") +
                     (r.revision->author ? std::string(r.revision->author->name()) : "?") + " ";
    }
    EXPECT_EQ(revisions, "in1 in2+Ann x+Ann abc-Bob y+Ann z+Bob n+? ");
}

TEST(OdtWriter, KeptChangesAreNeitherDuplicatedNorReopened) {
    // d1 and i1 have marks in the paragraph, while "gone" has none and must be dropped when
    // saving.
    const std::string regions =
        R"(<text:tracked-changes><text:changed-region text:id="d1"><text:deletion><office:change-info><dc:creator>K</dc:creator>)"
        R"(</office:change-info><text:p>abc</text:p></text:deletion></text:changed-region><text:changed-region text:id="i1">)"
        R"(<text:insertion><office:change-info><dc:creator>K</dc:creator></office:change-info></text:insertion></text:changed-region>)"
        R"(<text:changed-region text:id="gone"><text:insertion><office:change-info/></text:insertion></text:changed-region></text:tracked-changes>)";
    const std::string src = test::odt::flat(Pieces{
        .body = regions + R"(<text:p>a<text:change text:change-id="d1"/>b<text:change-start text:change-id="i1"/>new)"
                          R"(<text:change-end text:change-id="i1"/>c</text:p>)"});
    auto doc = read(SharedBytes(src));
    ASSERT_TRUE(doc);
    auto out = xml::parse(*write_fixed(*doc));
    ASSERT_TRUE(out);
    const std::string b = body_xml(*out);
    EXPECT_NE(b.find(R"(<text:p>a<text:change text:change-id="d1"/>b<text:change-start text:change-id="i1"/>new)"
                     R"(<text:change-end text:change-id="i1"/>c</text:p>)"),
              std::string::npos)
        << b;
    // The region nothing refers to any more is gone; the others stay, no new one is made.
    const auto kept = all(office_text_of(*out), "changed-region");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]->attr("id"), "d1");
    EXPECT_EQ(kept[1]->attr("id"), "i1");
    // A deletion whose text differs from the kept one gets a region of its own.
    Paragraph& p = std::get<Paragraph>(doc->blocks[0]);
    for (document::Run& r : p.runs) {
        // The check on native finds the run that holds the deleted text and leaves the mark itself
        // alone. The mark still refers to d1, so that region stays as well, and the count below is
        // three: d1, i1 and the new one.
        if (r.revision && r.revision->kind == RevisionKind::Delete && !r.native) r.text = "abd";
    }
    out = xml::parse(*write_fixed(*doc));
    EXPECT_EQ(all(office_text_of(*out), "changed-region").size(), 3u);
}

TEST(OdtWriter, CommentsBecomeAnnotations) {
    Document d;
    Paragraph p;
    p.runs.push_back(document::Run::from_text("see"));
    document::Run c;
    // The placeholder character stands for the comment in the text. It isn't written itself, and
    // the annotation takes its place.
    c.text = "\uFFFC";
    c.comment = 0;
    p.runs.push_back(c);
    c.comment = 1;
    p.runs.push_back(c);
    // There are only two comments, so index 7 points at nothing. Such a run must vanish without an
    // error and without an empty annotation.
    c.comment = 7;
    p.runs.push_back(c);
    d.blocks.push_back(p);
    d.comments.push_back(Comment{"c1", "Rita", "2024-01-02T03:04:05", "a\nb"});
    // An empty name, an empty author and a missing date leave out the attribute and the elements
    // altogether. The text is cut at each line break, so "ends\n" gives one paragraph with text
    // and one empty one.
    d.comments.push_back(Comment{"", "", std::nullopt, "ends\n"});
    const std::string b = body_xml(open_parts(*write_fixed(d)).content);
    EXPECT_EQ(b, R"(<text:p>see<office:annotation office:name="c1"><dc:creator>Rita</dc:creator><dc:date>2024-01-02T03:04:05</dc:date>)"
                 R"(<text:p>a</text:p><text:p>b</text:p></office:annotation><office:annotation><text:p>ends</text:p><text:p/>)"
                 R"(</office:annotation></text:p>)");
}

TEST(OdtWriter, SetTextChildAddsReplacesAndRemoves) {
    xml::Element a("office:annotation");
    a.push(xml::Element("text:p"));
    // The date goes in before there is a creator, and the creator must still end up ahead of it,
    // with both in front of the text. No value at all means removing the child, and setting an
    // existing one again replaces its text without adding a second.
    set_text_child(a, "dc:date", "d", "dc:creator");
    set_text_child(a, "dc:creator", "me", std::nullopt);
    EXPECT_EQ(a.to_xml(), "<office:annotation><dc:creator>me</dc:creator><dc:date>d</dc:date><text:p/></office:annotation>");
    set_text_child(a, "dc:date", std::nullopt, std::nullopt);
    set_text_child(a, "dc:creator", "you", std::nullopt);
    EXPECT_EQ(a.to_xml(), "<office:annotation><dc:creator>you</dc:creator><text:p/></office:annotation>");
}

// --- pages and bands

TEST(OdtWriter, PageGeometryAndBandsFollowTheSection) {
    Document d = with_blocks({Paragraph::plain("body")});
    // The width is now greater than the height, which is all that makes the orientation landscape.
    d.section.page.width = 841.8898f;
    d.section.page.height = 595.27563f;
    d.section.header_footer.header = {Paragraph::plain("head")};
    d.section.header_footer.footer = {Paragraph::plain("foot")};
    // First page and other pages are equal here. Only the header is written a second time. The
    // first page's footer has no element of its own, yet the section read back below must still
    // contain it.
    d.section.first_page = d.section.header_footer;
    Parts p = open_parts(*write_fixed(d));
    const xml::Element* props = p.styles.find("page-layout-properties");
    EXPECT_EQ(props->qattr("style:print-orientation"), "landscape");
    // In ODF the header lies inside the page area, so the page margin shrinks to where the header
    // starts, 35.4 points. The header then keeps 36.6 points below it, and the body still begins
    // at 72.
    EXPECT_EQ(props->qattr("fo:margin-top"), "35.4pt");
    EXPECT_EQ(p.styles.find("header-style")->to_xml(),
              R"(<style:header-style><style:header-footer-properties fo:min-height="0pt" fo:margin-bottom="36.6pt"/></style:header-style>)");
    const xml::Element* master = p.styles.find("master-page");
    std::vector<std::string> bands;
    for (const xml::Element& e : master->elements()) bands.emplace_back(e.name);
    // A first page equal to the others still gets its own header band.
    EXPECT_EQ(bands, (std::vector<std::string>{"style:header", "style:header-first", "style:footer"}));

    auto back = read(SharedBytes(*write_fixed(d)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->section.page, d.section.page);
    // Bands that were read carry kept markup the original never had, so it is taken off before the
    // sections are compared.
    EXPECT_EQ(model_only(*back).section, d.section);
}

TEST(OdtWriter, PatchedMasterPagesKeepHiddenBandsAndTheirUnitsWhenUnchanged) {
    Pieces pieces;
    pieces.automatic =
        R"(<style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" )"
        R"(fo:margin-top="1in" fo:margin-bottom="1in" fo:margin-left="1in" fo:margin-right="1in" style:print-orientation="portrait"/>)"
        R"(</style:page-layout>)";
    pieces.masters = R"(<style:master-page style:name="Standard" style:page-layout-name="pm1"><style:header><text:p>old</text:p>)"
                     R"(</style:header><style:footer style:display="false"><text:p>hidden</text:p></style:footer><draw:rect/></style:master-page>)";
    pieces.body = "<text:p>x</text:p>";
    auto doc = read(SharedBytes(test::odt::package(pieces)));
    ASSERT_TRUE(doc);
    doc->section.header_footer.header.clear();
    // 72 points equal the one inch the layout already states. The geometry hasn't really changed,
    // so the width must stay written as 21cm and not be turned into points.
    doc->section.page.margin_top = 72.0f;
    doc->section.first_page = HeaderFooter{{Paragraph::plain("first")}, {}};
    Parts p = open_parts(*write_fixed(*doc));
    const xml::Element* props = p.styles.find("page-layout-properties");
    EXPECT_EQ(props->qattr("fo:page-width"), "21cm");
    const xml::Element* master = p.styles.find("master-page");
    std::string names;
    for (const xml::Element& e : master->elements()) names += e.name + " ";
    // The cleared header is gone, the new first header takes the place before the footer, and the
    // footer that isn't displayed stays although the model was given no change for it. The drawing
    // element, which is no band, is kept too.
    EXPECT_EQ(names, "style:header-first style:footer draw:rect ");
}

TEST(OdtWriter, ASourceWithoutMasterPagesGetsOneOnlyForAChangedSection) {
    const std::string src = test::odt::flat(Pieces{.body = "<text:p>x</text:p>"});
    auto doc = read(SharedBytes(src));
    ASSERT_TRUE(doc);
    auto root = xml::parse(*write_fixed(*doc));
    EXPECT_TRUE(root->child("master-styles")->children.empty());
    // Any change to the page will do. Only now does the writer add a master page with a generated
    // layout, while the untouched section above left the element empty.
    doc->section.page.margin_left = 50;
    root = xml::parse(*write_fixed(*doc));
    const xml::Element* master = root->child("master-styles")->child("master-page");
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->qattr("style:page-layout-name"), "ZqPage1");
}

// --- patching

TEST(OdtWriter, AnUnchangedPackageKeepsItsOtherPartsByteForByte) {
    Pieces pieces;
    // P1 is used and stays, and Unused is named by nothing and goes. The cell style isn't named by
    // anything either but stays, so being unused is not enough for a style of that family to be
    // dropped.
    pieces.automatic = R"(<style:style style:name="P1" style:family="paragraph"><style:paragraph-properties fo:text-align="center"/></style:style>)"
                       R"(<style:style style:name="Unused" style:family="paragraph"><style:paragraph-properties fo:text-align="end"/></style:style>)"
                       R"(<style:style style:name="cellA" style:family="table-cell"/>)";
    pieces.body = R"(<text:sequence-decls><text:sequence-decl text:name="x"/></text:sequence-decls><text:p text:style-name="P1">x</text:p>)"
                  R"(<text:soft-page-break/><text:p>y</text:p>)";
    const std::string src = test::odt::package(
        pieces, {{"meta.xml", "<office:document-meta/>"}, {"META-INF/manifest.xml", manifest_template().to_xml()}});
    auto doc = read(SharedBytes(src));
    ASSERT_TRUE(doc);
    auto once = write_fixed(*doc);
    ASSERT_TRUE(once) << once.error().display();
    Parts before = open_parts(src), after = open_parts(*once);
    EXPECT_EQ(after.names, before.names);
    for (const std::string& n : before.names) {
        // content.xml is written anew from the model, so it is compared on its own below. The
        // other parts must come through without a changed byte, the manifest among them. The soft
        // page break is the one thing in the body that isn't kept.
        if (n == "content.xml") continue;
        EXPECT_EQ(after.bytes[n], before.bytes[n]) << n;
    }
    EXPECT_EQ(body_xml(after.content), R"(<text:sequence-decls><text:sequence-decl text:name="x"/></text:sequence-decls>)"
                                       R"(<text:p text:style-name="P1">x</text:p><text:p>y</text:p>)");
    EXPECT_NE(named_style(after.content, "P1"), nullptr);
    EXPECT_EQ(named_style(after.content, "Unused"), nullptr);
    EXPECT_NE(named_style(after.content, "cellA"), nullptr);
    // Saving the result again changes nothing.
    auto again = read(SharedBytes(*once));
    ASSERT_TRUE(again);
    // The second save takes the first one as its source, so this shows that the output has
    // settled: reading and writing it once more adds no styles and reorders nothing.
    EXPECT_EQ(*write_fixed(*again), *once);
}

// Nothing in the body names L1 directly. The paragraph names P1, and P1 names L1, so pruning has
// to follow references from one kept style to another. L2 is reached by neither way and is
// removed.
TEST(OdtWriter, AListStyleAKeptParagraphStyleNamesSurvivesPruning) {
    Pieces pieces;
    pieces.automatic =
        R"(<text:list-style style:name="L1"><text:list-level-style-bullet text:level="1" text:bullet-char="-"/></text:list-style>)"
        R"(<text:list-style style:name="L2"/>)"
        R"(<style:style style:name="P1" style:family="paragraph" style:list-style-name="L1"/>)";
    pieces.body = R"(<text:p text:style-name="P1">x</text:p>)";
    auto doc = read(SharedBytes(test::odt::flat(pieces)));
    ASSERT_TRUE(doc);
    auto root = xml::parse(*write_fixed(*doc));
    ASSERT_TRUE(root);
    std::vector<std::string> names;
    for (const xml::Element& e : root->child("automatic-styles")->elements()) names.emplace_back(*e.attr("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"L1", "P1"}));
}

// The first space is a character before the mark, the second an element after it. The state of the
// last character must carry across the mark. Otherwise the second space could be written as a
// plain character and be folded into the first on reading.
TEST(OdtWriter, SpacesAroundAKeptChangeMarkReadBackTheSame) {
    const std::string regions =
        R"(<text:tracked-changes><text:changed-region text:id="d1"><text:deletion><office:change-info/>)"
        R"(<text:p>gone</text:p></text:deletion></text:changed-region></text:tracked-changes>)";
    auto doc = read(SharedBytes(test::odt::flat(
        Pieces{.body = regions + R"(<text:p>a <text:change text:change-id="d1"/><text:s/>b</text:p>)"})));
    ASSERT_TRUE(doc);
    auto again = read(SharedBytes(*write_fixed(*doc)));
    ASSERT_TRUE(again);
    EXPECT_EQ(dump(*as_paragraph(again->blocks[0])), dump(*as_paragraph(doc->blocks[0])));
}

TEST(OdtWriter, PicturesNoPartNamesAnyMoreLeaveThePackage) {
    const std::string image = test::odt::png_bytes();
    Pieces pieces;
    // The second picture is addressed with a leading "./" while its part is named without it. Both
    // forms must count as the same part, or a picture still in use would be thrown out.
    pieces.body = R"(<text:p>a<draw:frame draw:name="f" svg:width="10pt" svg:height="10pt"><draw:image xlink:href="Pictures/a.png"/>)"
                  R"(</draw:frame></text:p><text:p>b<draw:frame draw:name="g" svg:width="10pt" svg:height="10pt">)"
                  R"(<draw:image xlink:href="./Pictures/b.png"/></draw:frame></text:p>)";
    xml::Element manifest = manifest_template();
    for (const char* path : {"Pictures/a.png", "Pictures/b.png", "Pictures/thumb.png"}) {
        manifest.push(xml::Element("manifest:file-entry").with_attr("manifest:full-path", path).with_attr("manifest:media-type", "image/png"));
    }
    // thumb.png appears in no paragraph, only in the text of settings.xml. That mention is enough
    // to keep it, so the search for names covers other parts besides the content.
    const std::string src = test::odt::package(pieces, {{"Pictures/a.png", image},
                                                        {"Pictures/b.png", image},
                                                        {"Pictures/thumb.png", image},
                                                        {"settings.xml", "<s>Pictures/thumb.png</s>"},
                                                        {"META-INF/manifest.xml", manifest.to_xml()}});
    auto doc = read(SharedBytes(src));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->images.size(), 2u);
    // The user deletes the first picture and inserts a new one.
    Paragraph& first = std::get<Paragraph>(doc->blocks[0]);
    first.runs.pop_back();
    doc->images.push_back(Image::from_data(SharedBytes(image), "png"));
    // The deleted picture keeps its slot in the list of images, so the new one is number 2, not 1.
    // Its bytes equal those of a.png, but it is stored as a part of its own under a generated
    // name.
    first.runs.push_back(document::Run::image_run(2));
    Parts p = open_parts(*write_fixed(*doc));
    // a.png is gone from the package, and the comparison below shows it gone from the manifest as
    // well. The new part comes after all existing ones, whose order doesn't change.
    EXPECT_EQ(p.names, (std::vector<std::string>{"mimetype", "content.xml", "styles.xml", "Pictures/b.png",
                                                 "Pictures/thumb.png", "settings.xml", "META-INF/manifest.xml",
                                                 "Pictures/ovisto_image1.png"}));
    std::vector<std::string> paths;
    for (const xml::Element* e : all(p.manifest, "file-entry")) paths.emplace_back(*e->attr("full-path"));
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "content.xml", "styles.xml", "Pictures/b.png", "Pictures/thumb.png",
                                               "Pictures/ovisto_image1.png"}));
}

TEST(OdtWriter, FlatSourcesAreWrittenBackFlatWithPicturesInline) {
    std::string src = test::odt::flat(Pieces{.body = "<text:p>x</text:p>"});
    // A byte order mark, empty lines and spaces ahead of the markup must not stop the source from
    // being recognised as flat XML. None of them are written back, since the output starts with
    // the declaration.
    src = "\xEF\xBB\xBF\n\n  " + src;
    auto doc = read(SharedBytes(src));
    ASSERT_TRUE(doc);
    doc->images.push_back(Image::from_data(SharedBytes(test::odt::png_bytes()), "png"));
    std::get<Paragraph>(doc->blocks[0]).runs.push_back(document::Run::image_run(0));
    auto out = write_fixed(*doc);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->starts_with("<?xml"));
    auto root = xml::parse(*out);
    ASSERT_TRUE(root);
    const xml::Element* image = root->find("image");
    ASSERT_NE(image, nullptr);
    // A flat document has no package to store a picture in, so the data is placed in the element
    // itself and there is no part to refer to. The read at the end checks that the bytes survive
    // this.
    EXPECT_FALSE(image->attr("href"));
    EXPECT_NE(image->child("binary-data"), nullptr);
    auto back = read(SharedBytes(*out));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->images.size(), 1u);
    EXPECT_EQ(back->images[0].data, doc->images[0].data);
}

TEST(OdtWriter, BrokenSourcesFailWithTheirErrors) {
    Document d = with_blocks({Paragraph::plain("x")});
    d.format = DocFormat::Odt;
    // XML that is well formed but holds no text document ends in an error, and so does the
    // unclosed element tried next. In neither case does the writer fall back to a new file.
    d.source = SharedBytes(std::string("<office:document><office:body/></office:document>"));
    auto r = write_fixed(d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "conversion error: not an opendocument text: missing office:text");
    d.source = SharedBytes(std::string("<a>"));
    EXPECT_FALSE(write_fixed(d));
    // The first two letters look like a zip, but no package can be opened from it. It counts as no
    // source, and the model is written into a package of its own.
    d.source = SharedBytes(std::string("PK not a zip"));
    EXPECT_TRUE(write_fixed(d));  // a new package
}

// --- the round trip of a document made in memory

TEST(OdtWriter, ADocumentMadeInMemoryReadsBackTheSame) {
    Document d;
    Paragraph title = Paragraph::plain("Title");
    title.style.role = Role::title();
    d.blocks.push_back(title);
    Paragraph quote = Paragraph::plain("Quoted");
    quote.style.role = Role::quote();
    quote.style.indent_left = 20;
    d.blocks.push_back(quote);
    Paragraph code = Paragraph::plain("int x;");
    code.style.role = Role::code();
    d.blocks.push_back(code);
    Paragraph styled;
    RunStyle s;
    s.italic = true;
    s.underline = true;
    s.color = Rgb{255, 0, 16};
    s.highlight = Rgb{1, 2, 3};
    s.size = 14;
    s.vertical = VerticalAlign::Superscript;
    styled.runs.push_back(document::Run::from_text("styled", s));
    styled.runs.push_back(document::Run::from_text(" plain"));
    // The run refers to the note by its index, so the note added further down must be the first in
    // the list.
    styled.runs.push_back(document::Run::note_run(0));
    d.blocks.push_back(styled);
    d.blocks.push_back(list_paragraph("item", ListKind::Numbered, 0));
    d.blocks.push_back(Rule{});
    d.blocks.push_back(Table::grid(2, 2));
    d.notes.push_back(Note{{Paragraph::plain("note text")}, std::nullopt});
    auto bytes = write_fixed(d);
    ASSERT_TRUE(bytes);
    auto back = read(SharedBytes(*bytes));
    ASSERT_TRUE(back);
    // Only the document read back is stripped, since the one made in memory has no kept markup.
    // The dumps are compared as text, so a failure shows what differs.
    EXPECT_EQ(dump(model_only(*back)), dump(d));
}

}  // namespace
}  // namespace ovisto::document::odt
