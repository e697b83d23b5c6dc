/*
 * Feeds small handwritten OpenDocument snippets to the reader and checks the model that comes
 * back. Most tests wrap a snippet through flat() or package(), read it through body() or read_ok()
 * and reach its paragraphs through para(); a few call helpers of the reader directly with parsed
 * XML. Two ideas run through the checks: what the model can express becomes plain style, role or
 * list data, and what it cannot is kept as native markup or a run wrapper. The rest covers error
 * messages, limits on size and nesting, and how master pages turn into page geometry. The tests
 * share no changing state, so their order does not matter.
 */
#include "core/document/odt/odt_reader.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/document/chars.hpp"
#include "core/document/model_dump.hpp"
#include "core/document/odt/odt_blocks.hpp"
#include "tests/core/document/odt/odt_fixture.hpp"

namespace ovisto::document::odt {
namespace {

using test::odt::flat;
using test::odt::package;
using test::odt::Pieces;

// For input that should be readable. A failure is recorded with the reader's message and the
// caller gets an empty document, so what follows has to bear one; para() and the size assertions
// are there for that.
Document read_ok(const std::string& bytes) {
    auto doc = odt::read(SharedBytes(bytes));
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().display());
    return doc ? std::move(*doc) : Document{};
}

// The arguments go from the most to the least used, while the designated initializers have to
// follow the order of the members in Pieces. That is why styles and automatic swap places here.
Document body(const std::string& xml, const std::string& automatic = {}, const std::string& styles = {}) {
    return read_ok(flat(Pieces{.body = xml, .styles = styles, .automatic = automatic}));
}

// Returns a reference into d, so the document has to be a named object that outlives it. For a
// block that is missing or is no paragraph it records a failure with the dump and returns an empty
// static paragraph instead of reading past the end.
const Paragraph& para(const Document& d, std::size_t i) {
    static const Paragraph none;
    if (i >= d.blocks.size() || !as_paragraph(d.blocks[i])) {
        ADD_FAILURE() << "block " << i << " is no paragraph:\n" << dump(d);
        return none;
    }
    return *as_paragraph(d.blocks[i]);
}

// A minimal PNG header declaring the given size (no image data: only the header is looked at).
std::string png_header(std::uint32_t w, std::uint32_t h) {
    std::string s = "\x89PNG\r\n\x1a\n";
    // The length 0D says 13 bytes of IHDR data: four each for width and height and the five
    // further down. The string lengths are given because of the zero bytes. The four zeros at the
    // end fill the place of the checksum and are not a computed one, so nothing that decodes the
    // picture could use this; it has 33 bytes in all.
    s += std::string("\0\0\0\x0dIHDR", 8);
    for (std::uint32_t v : {w, h}) {
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift & 0xFF));
    }
    s += std::string("\x08\x06\0\0\0", 5);
    s += std::string("\0\0\0\0", 4);
    return s;
}

// Encodes picture bytes for office:binary-data. The padding follows the length of the input: the
// 33 header bytes are eleven full groups and end without '=', while one or two bytes left over end
// in two or one.
std::string base64(std::string_view in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        std::uint32_t n = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
        out.push_back(k[n >> 18 & 63]);
        out.push_back(k[n >> 12 & 63]);
        out.push_back(i + 1 < in.size() ? k[n >> 6 & 63] : '=');
        out.push_back(i + 2 < in.size() ? k[n & 63] : '=');
    }
    return out;
}

// --- forms and errors

TEST(OdtRead, TellsFlatFilesFromPackagesAndSharesTheCallersBytes) {
    // A byte-order mark, a line break and blanks stand in front of the XML, so the form cannot be
    // told from the first byte alone. The reader has to look past them and still take the flat
    // path.
    const std::string text = "\xEF\xBB\xBF\r\n  \t" + flat(Pieces{.body = "<text:p>Hello</text:p>"});
    SharedBytes bytes(text);
    auto doc = odt::read(bytes);
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(doc->plain_text(), "Hello");
    EXPECT_EQ(doc->format, DocFormat::Odt);
    ASSERT_TRUE(doc->source);
    // The document keeps the caller's buffer and not a copy, with the mark still in front. What
    // was skipped for parsing is therefore not cut from the kept source.
    EXPECT_TRUE(doc->source->shares_buffer_with(bytes));
    EXPECT_TRUE(doc->source->view().starts_with("\xEF\xBB\xBF"));

    const std::string zip = package(Pieces{.body = "<text:p>Zipped</text:p>"});
    Document z = read_ok(zip);
    EXPECT_EQ(z.plain_text(), "Zipped");
    EXPECT_EQ(z.source->view(), zip);
}

TEST(OdtRead, FailsWithItsMessagesAndNoDocument) {
    // Turns a read that should fail into its message. If it succeeds after all, the failure is
    // recorded and "(read)" comes back, so the comparison fails with a readable text and no
    // missing error is touched.
    auto message = [](const std::string& bytes) {
        auto doc = odt::read(SharedBytes(bytes));
        EXPECT_FALSE(doc);
        return doc ? std::string("(read)") : doc.error().display();
    };
    // A package without content.xml.
    document::package::Package p;
    p.put("styles.xml", "<x/>");
    // finish() takes the package as an rvalue and uses it up, so each case builds a new one.
    EXPECT_EQ(message(*std::move(p).finish()), "conversion error: not an opendocument text: missing content.xml");
    // No office:text, flat and zipped.
    const std::string no_text = R"(<office:document xmlns:office="o"><office:body><office:spreadsheet/></office:body></office:document>)";
    EXPECT_EQ(message(no_text), "conversion error: not an opendocument text: missing office:text");
    document::package::Package q;
    q.put("content.xml", no_text);
    EXPECT_EQ(message(*std::move(q).finish()), "conversion error: not an opendocument text: missing office:text");
    // A broken XML part.
    document::package::Package r;
    r.put("content.xml", "<office:document-content><unclosed>");
    // Just the beginning is compared, as the parser's own detail follows it.
    EXPECT_TRUE(message(*std::move(r).finish()).starts_with("conversion error: malformed xml: "));
    // Empty input and other bytes go to the zip reader.
    EXPECT_TRUE(message("").starts_with("conversion error: broken package: "));
    EXPECT_TRUE(message("   ").starts_with("conversion error: broken package: "));
    EXPECT_TRUE(message("PK\x03\x04garbage").starts_with("conversion error: broken package: "));
}

TEST(OdtRead, APictureEntryThatCannotBeReadFailsTheRead) {
    // The 200 equal letters make the entry easy to find when it is stored as it is, and leave the
    // header in front intact, so the damage hits the data and not the recognition of the format.
    const std::string picture = png_header(2, 2) + std::string(200, 'Z');
    std::string zip = package(Pieces{.body = R"(<text:p><draw:frame><draw:image xlink:href="Pictures/a.png"/></draw:frame></text:p>)"},
                              {{"Pictures/a.png", picture}});
    // Spoil the stored bytes of the picture so that its checksum no longer matches.
    auto at = zip.find(std::string(200, 'Z'));
    if (at == std::string::npos) {
        // Compressed: spoil the deflated stream of the picture's entry instead.
        at = zip.find("Pictures/a.png");
        ASSERT_NE(at, std::string::npos);
        // "Pictures/a.png" has 14 characters, so with the 10 added below the changed byte lies 18
        // bytes behind the end of the name.
        at += 14 + 8;
    }
    // An exclusive or with a nonzero value changes the byte whatever it was. Because the picture
    // is referenced by the text, its entry is read and the whole read fails, instead of giving a
    // document that quietly lacks a picture.
    zip[at + 10] ^= 0x55;
    auto doc = odt::read(SharedBytes(zip));
    ASSERT_FALSE(doc);
    EXPECT_TRUE(doc.error().display().starts_with("conversion error: broken package: ")) << doc.error().display();
}

// Same content under the media type of a template, in a package that has neither styles nor a
// manifest put into it. The read has to go by the content and not insist on the type of a plain
// document.
TEST(OdtRead, ATemplateReadsLikeADocument) {
    document::package::Package p;
    p.put("mimetype", "application/vnd.oasis.opendocument.text-template");
    p.put("content.xml", std::string(R"(<office:document-content)") + std::string(test::odt::kNamespaces) +
                             R"(><office:body><office:text><text:p>Template</text:p></office:text></office:body></office:document-content>)");
    Document d = read_ok(*std::move(p).finish());
    EXPECT_EQ(d.plain_text(), "Template");
}

// --- inline content

TEST(OdtInline, WhiteSpaceFollowsTheDocumentRules) {
    struct Case {
        const char* xml;
        const char* text;
    };
    // Runs of blanks count as one, even across a span border, and blanks at the start of a
    // paragraph vanish, while one at the end stays. An s element adds exactly its count: "+3"
    // gives three, 0 gives none, and the unreadable "x" falls back to one. After a tab a blank
    // still counts, so "\t b" keeps both, and a soft page break leaves no trace in the text. A
    // line break becomes U+2028.
    const Case cases[] = {
        {"<text:p>a  b</text:p>", "a b"},
        {R"(<text:p>a<text:s text:c="2"/>b</text:p>)", "a  b"},
        {"<text:p>  \n  first</text:p>", "first"},
        {"<text:p><text:span>a </text:span><text:span> b</text:span></text:p>", "a b"},
        {R"(<text:p>a<text:s text:c="+3"/>b</text:p>)", "a   b"},
        {R"(<text:p>a<text:s text:c="x"/>b</text:p>)", "a b"},
        {R"(<text:p>a<text:s text:c="0"/>b</text:p>)", "ab"},
        {"<text:p>a<text:tab/>b<text:line-break/>c</text:p>", "a\tb\u2028c"},
        {"<text:p>a<text:tab/> b</text:p>", "a\t b"},
        {"<text:p>end  </text:p>", "end "},
        {"<text:p>a<text:soft-page-break/> b</text:p>", "a b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Document d = body(c.xml);
        EXPECT_EQ(para(d, 0).text(), c.text);
    }
}

// The first count is the largest 32-bit number and is cut to 1024 blanks. The second does not fit
// into a number and is treated like an unreadable one, so a single blank follows the b. A few
// bytes of input therefore cannot ask for gigabytes of text.
TEST(OdtInline, SpacesOfAHostileCountAreCapped) {
    Document d = body(R"(<text:p>a<text:s text:c="4294967295"/>b<text:s text:c="99999999999999999999999"/></text:p>)");
    EXPECT_EQ(para(d, 0).text(), "a" + std::string(1024, ' ') + "b ");
    EXPECT_EQ(space_count(*xml::parse(R"(<s c="4294967295"/>)")), 1024u);
}

TEST(OdtInline, SpansAndLinksKeepWhatTheModelCannotHold) {
    // T1 is bold and nothing else, which the run style can express in full. T2 adds letter
    // spacing, which it cannot, so spans with T2 have to be kept as wrappers.
    const std::string automatic =
        R"(<style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>)"
        R"(<style:style style:name="T2" style:family="text"><style:text-properties fo:letter-spacing="1pt" fo:font-style="italic"/></style:style>)";
    Document d = body(R"(<text:p><text:span text:style-name="T1">bold</text:span>)"
                      R"(<text:span text:style-name="T2">wide<text:span text:style-name="T1">inner</text:span></text:span>)"
                      R"(<text:a xlink:type="simple" xlink:href="https://example.org/">plain</text:a>)"
                      R"(<text:span text:style-name="T2"><text:a xlink:href="https://b.example/" text:style-name="Internet_20_link">styled</text:a></text:span></text:p>)",
                      automatic);
    const auto& runs = para(d, 0).runs;
    // The size is asserted before the runs are indexed. The five are bold, wide, inner, plain and
    // styled: every change of style or link starts a new run.
    ASSERT_EQ(runs.size(), 5u) << dump(d);
    EXPECT_EQ(runs[0].text, "bold");
    EXPECT_TRUE(runs[0].style.bold);
    EXPECT_FALSE(runs[0].wrapper);  // the run style says everything T1 says
    EXPECT_EQ(runs[1].text, "wide");
    EXPECT_TRUE(runs[1].style.italic);
    ASSERT_TRUE(runs[1].wrapper);
    EXPECT_EQ(runs[1].wrapper->markup, R"(<text:span text:style-name="T2"/>)");
    EXPECT_EQ(runs[2].text, "inner");
    EXPECT_TRUE(runs[2].style.bold && runs[2].style.italic);
    // A wrapper lists the spans from the outside in and without their text. T1 appears here
    // although it needed no wrapper alone, because inside a kept span the whole chain is recorded.
    EXPECT_EQ(runs[2].wrapper->markup, R"(<text:span text:style-name="T2"><text:span text:style-name="T1"/></text:span>)");
    EXPECT_EQ(runs[3].text, "plain");
    EXPECT_EQ(runs[3].style.link->name(), "https://example.org/");
    // A link with just its address is covered by the run style, and the type attribute "simple"
    // adds nothing worth keeping. The next link has a style name, so its whole chain, the span
    // around it included, goes into the wrapper.
    EXPECT_FALSE(runs[3].wrapper);
    EXPECT_EQ(runs[4].style.link->name(), "https://b.example/");
    EXPECT_EQ(runs[4].wrapper->markup,
              R"(<text:span text:style-name="T2"><text:a xlink:href="https://b.example/" text:style-name="Internet_20_link"/></text:span>)");
}

TEST(OdtInline, FieldsInCanonicalAndOtherForms) {
    // The first two fields are in the form the model stands for, so the kind alone is enough. The
    // next two name a number format and keep their markup next to the kind; even format "1" counts
    // as such an addition. A date has no kind in the model and becomes an object: its text is the
    // placeholder character and the visible "today" sits in the native part.
    Document d = body(R"(<text:p><text:page-number text:select-page="current">3</text:page-number>)"
                      R"(<text:page-count>9</text:page-count>)"
                      R"(<text:page-number text:select-page="current" style:num-format="i">iii</text:page-number>)"
                      R"(<text:page-count style:num-format="1">9</text:page-count><text:date>today</text:date></text:p>)");
    const auto& runs = para(d, 0).runs;
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0].field, Field::Page);
    EXPECT_FALSE(runs[0].native);
    EXPECT_EQ(runs[1].field, Field::Pages);
    EXPECT_FALSE(runs[1].native);
    EXPECT_EQ(runs[2].field, Field::Page);
    ASSERT_TRUE(runs[2].native);
    EXPECT_EQ(runs[2].native->text, "iii");
    EXPECT_EQ(runs[3].field, Field::Pages);
    EXPECT_TRUE(runs[3].native);
    EXPECT_FALSE(runs[4].field);
    EXPECT_EQ(runs[4].native->text, "today");
    EXPECT_EQ(runs[4].text, chars::kObject);
}

TEST(OdtInline, NotesCommentsAndMarkers) {
    Document d = body(R"(<text:p><text:bookmark text:name="top"/>Text<text:note text:id="n1" text:note-class="footnote">)"
                      R"(<text:note-citation>1</text:note-citation><text:note-body><text:p>Note text</text:p></text:note-body></text:note>)"
                      R"(<text:note text:note-class="endnote"><text:note-citation>i</text:note-citation><text:note-body><text:p>End</text:p></text:note-body></text:note>)"
                      R"(<office:annotation office:name="c1"><dc:creator>Ann</dc:creator><dc:date>2024-01-02T03:04:05</dc:date>)"
                      R"(<text:p>First</text:p><text:p>Second</text:p></office:annotation>more<text:bookmark text:name="end"/></text:p>)");
    // The five runs are the text, the footnote mark, the endnote, the comment mark and "more".
    // Note and comment marks hold zero-based indexes into the document's lists, hence the zeros
    // below.
    const Paragraph& p = para(d, 0);
    ASSERT_EQ(d.notes.size(), 1u);
    ASSERT_EQ(d.notes[0].paragraphs.size(), 1u);
    EXPECT_EQ(d.notes[0].paragraphs[0].text(), "Note text");
    // The note keeps its shell, with citation and body emptied: their contents are in the model
    // already, and the id and class would otherwise be lost.
    EXPECT_EQ(d.notes[0].native->markup,
              R"(<text:note text:id="n1" text:note-class="footnote"><text:note-citation/><text:note-body/></text:note>)");
    ASSERT_EQ(d.comments.size(), 1u);
    EXPECT_EQ(d.comments[0].id, "c1");
    EXPECT_EQ(d.comments[0].author, "Ann");
    EXPECT_EQ(d.comments[0].date, "2024-01-02T03:04:05");
    // The paragraphs of a comment are joined by a newline into one text.
    EXPECT_EQ(d.comments[0].text, "First\nSecond");
    ASSERT_EQ(p.runs.size(), 5u) << dump(d);
    EXPECT_EQ(p.runs[1].note, 0u);
    EXPECT_EQ(p.runs[2].native->text, "i");  // the endnote is kept whole, shown by its citation
    EXPECT_EQ(p.runs[3].comment, 0u);
    // The comment's mark has markup but shows nothing, so its visible text is empty. Code that
    // gathers visible text can rely on that.
    EXPECT_EQ(p.runs[3].native->text, "");
    ASSERT_TRUE(p.native);
    // Bookmarks at the two ends make no runs. They are kept in the markup of the paragraph, where
    // an empty span stands for the place of all the runs between them.
    EXPECT_EQ(p.native->markup, R"(<text:p><text:bookmark text:name="top"/><text:span/><text:bookmark text:name="end"/></text:p>)");
}

TEST(OdtInline, TrackedChangesMarkRunsAcrossParagraphs) {
    // Five regions: an insertion, a deletion of two paragraphs, two deletions under the same id,
    // an insertion without an id and a region with no change in it. The last two can never be
    // applied, which is why the map at the end of the test has three entries.
    const std::string changes =
        R"(<text:tracked-changes><text:changed-region text:id="ins1"><text:insertion><office:change-info><dc:creator>Ivan</dc:creator></office:change-info></text:insertion></text:changed-region>)"
        R"(<text:changed-region text:id="del1"><text:deletion><office:change-info><dc:creator>Olga</dc:creator></office:change-info><text:p>gone one</text:p><text:p>gone two</text:p></text:deletion></text:changed-region>)"
        R"(<text:changed-region text:id="dup"><text:deletion><text:p>old</text:p></text:deletion></text:changed-region>)"
        R"(<text:changed-region text:id="dup"><text:deletion><text:p>new</text:p></text:deletion></text:changed-region>)"
        R"(<text:changed-region><text:insertion/></text:changed-region><text:changed-region text:id="empty"/></text:tracked-changes>)";
    Document d = body(changes + R"(<text:p>before <text:change-start text:change-id="ins1"/>added</text:p>)"
                                R"(<text:p>still<text:change-end text:change-id="ins1"/> after<text:change text:change-id="del1"/>)"
                                R"(<text:change text:change-id="dup"/><text:change text:change-id="nowhere"/></text:p>)");
    const Paragraph& p0 = para(d, 0);
    const Paragraph& p1 = para(d, 1);
    // The insertion starts in this paragraph and ends in the next, so the reader has to carry the
    // open change over the border. The runs are "before ", the start mark and "added"; only the
    // text after the mark belongs to the change.
    ASSERT_EQ(p0.runs.size(), 3u) << dump(d);
    EXPECT_FALSE(p0.runs[0].revision);
    EXPECT_TRUE(p0.runs[1].native);  // the start mark is kept, without a revision
    EXPECT_FALSE(p0.runs[1].revision);
    ASSERT_TRUE(p0.runs[2].revision);
    EXPECT_EQ(p0.runs[2].revision->kind, RevisionKind::Insert);
    EXPECT_EQ(p0.runs[2].revision->author->name(), "Ivan");
    // The runs are "still", the end mark, " after", then a mark and its deleted text for del1, the
    // same pair for dup, and the lone mark of the unknown id. Deleted text follows its mark as a
    // run of its own, with its two paragraphs joined by U+2028.
    ASSERT_GE(p1.runs.size(), 7u) << dump(d);
    EXPECT_EQ(p1.runs[0].text, "still");
    EXPECT_TRUE(p1.runs[0].revision);
    EXPECT_FALSE(p1.runs[2].revision);
    EXPECT_EQ(p1.runs[4].text, "gone one\u2028gone two");
    EXPECT_EQ(p1.runs[4].revision->kind, RevisionKind::Delete);
    EXPECT_EQ(p1.runs[4].revision->author->name(), "Olga");
    EXPECT_EQ(p1.runs[6].text, "new");  // the later region of an id wins
    // A change id without a region keeps only its mark.
    EXPECT_EQ(p1.runs.size(), 8u);
    EXPECT_TRUE(p1.runs[7].native);

    // The same regions are read directly, without the rest of the reader, to check the map itself:
    // child() is given local names here, and the later "dup" has replaced the earlier one.
    auto root = xml::parse(flat(Pieces{.body = changes}));
    auto regions = changed_regions(*root->child("body")->child("text"));
    EXPECT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions.at("dup").text, "new");
}

TEST(OdtInline, PicturesFromThePackageOrInlineDataOnly) {
    const std::string png = png_header(4, 3) + "rest";
    // Six frames of which one can become a picture: its path has to be cleaned of the leading "./"
    // parts before it matches the entry's name. An absolute path, a path out of the package, a web
    // address and an entry that does not exist all stay frames, as does the text box.
    const std::string frames =
        R"(<text:p><draw:frame svg:width="2cm" svg:height="1in"><draw:image xlink:href="././Pictures/a.PNG"/></draw:frame>)"
        R"(<draw:frame><draw:image xlink:href="/etc/hostname"/></draw:frame>)"
        R"(<draw:frame><draw:image xlink:href="../outside.png"/></draw:frame>)"
        R"(<draw:frame><draw:image xlink:href="https://example.org/a.png"/></draw:frame>)"
        R"(<draw:frame><draw:image xlink:href="Pictures/missing.png"/></draw:frame>)"
        R"(<draw:frame><draw:text-box><text:p>box</text:p></draw:text-box></draw:frame></text:p>)";
    Document z = read_ok(package(Pieces{.body = frames}, {{"Pictures/a.PNG", png}}));
    ASSERT_EQ(z.images.size(), 1u) << dump(z);
    EXPECT_EQ(z.images[0].format, "png");
    EXPECT_EQ(z.images[0].data.view(), png);
    // Two centimetres are 2 * 72 / 2.54 = 56.692913 points and an inch is 72, so both units are
    // converted.
    EXPECT_NEAR(z.images[0].width, 56.692913f, 1e-4);
    EXPECT_FLOAT_EQ(z.images[0].height, 72.0f);
    const auto& runs = para(z, 0).runs;
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(runs[0].image, 0u);
    // A frame that gives no picture is not dropped: it keeps its markup and can be written back.
    // The text box also shows the text it holds.
    for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_FALSE(runs[i].image) << i;
        EXPECT_TRUE(runs[i].native) << i;
    }
    EXPECT_EQ(runs[5].native->text, "box");

    // In a flat file a referenced picture stays a frame; inline data becomes the picture.
    Document f = body(frames + R"(<text:p><draw:frame><draw:image><office:binary-data>)" + base64(png).insert(4, "\n  ") +
                      R"(</office:binary-data></draw:image></draw:frame><draw:frame><draw:image><office:binary-data>not base64!</office:binary-data></draw:image></draw:frame></text:p>)");
    ASSERT_EQ(f.images.size(), 1u) << dump(f);
    EXPECT_EQ(f.images[0].format, "png");
    EXPECT_EQ(f.images[0].data.view(), png);
    EXPECT_TRUE(para(f, 1).runs[1].native);
}

TEST(OdtInline, PicturesThatWouldExhaustMemoryStayFrames) {
    // A header declaring 100,000 x 100,000 pixels.
    Document f = body(R"(<text:p><draw:frame><draw:image><office:binary-data>)" + base64(png_header(100000, 100000)) +
                      R"(</office:binary-data></draw:image></draw:frame></text:p>)");
    EXPECT_TRUE(f.images.empty());
    ASSERT_EQ(para(f, 0).runs.size(), 1u);
    EXPECT_TRUE(para(f, 0).runs[0].native);

    // A zip bomb: the entry inflates past the archive's entry cap, and the read fails cleanly.
    const std::string bomb = png_header(10, 10) + std::string(4u << 20, '\0');
    const std::string zip = package(Pieces{.body = R"(<text:p><draw:frame><draw:image xlink:href="Pictures/b.png"/></draw:frame></text:p>)"},
                                    {{"Pictures/b.png", bomb}});
    EXPECT_LT(zip.size(), 64u << 10);
    zip::Limits limits;
    limits.entry_bytes = 1u << 20;
    auto doc = read_limited(SharedBytes(zip), limits);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(doc.error().display().starts_with("conversion error: broken package: ")) << doc.error().display();
    EXPECT_TRUE(read_limited(SharedBytes(zip), zip::Limits{}));
}

// --- blocks

TEST(OdtBlocks, ListsTakeTheirKindPerLevelAndDropGeneratedWrappers) {
    // The first style has the name generated_list_name() gives for a list numbered at its first
    // level; the last line of this test checks that. "Mine" is a name the reader did not generate.
    // Neither style defines level 2.
    const std::string automatic =
        R"(<text:list-style style:name="ZqLNBBBBBBBBB"><text:list-level-style-number text:level="1"/></text:list-style>)"
        R"(<text:list-style style:name="Mine"><text:list-level-style-number text:level="1"/><text:list-level-style-number text:level="10"/></text:list-style>)";
    Document d = body(R"(<text:list text:style-name="ZqLNBBBBBBBBB"><text:list-header><text:p>head</text:p></text:list-header>)"
                      R"(<text:list-item><text:p>one</text:p><text:list><text:list-item><text:p>nested</text:p></text:list-item></text:list></text:list-item></text:list>)"
                      R"(<text:list text:style-name="Mine"><text:list-item><text:p>mine</text:p></text:list-item></text:list>)"
                      R"(<text:list text:style-name="ZqLNBBBBBBBBB" xml:id="x1"><text:list-item><text:p>with id</text:p></text:list-item></text:list>)",
                      automatic);
    ASSERT_EQ(d.blocks.size(), 5u);
    // A list header belongs to the list but has no label, so it gets no list item, and its markup
    // records where it came from.
    EXPECT_FALSE(para(d, 0).style.list);
    EXPECT_EQ(para(d, 0).native->markup, "<text:p><text:list-header/></text:p>") << "a header of its list";
    // A list with a generated name and no other attribute says nothing beyond kind and level, so
    // no markup is kept. The nested item sits at a level its style leaves undefined and becomes a
    // bullet. A foreign name, or an xml:id next to a generated name, has to be kept.
    EXPECT_EQ(para(d, 1).style.list, (ListItem{ListKind::Numbered, 0}));
    EXPECT_FALSE(para(d, 1).native);
    EXPECT_EQ(para(d, 2).style.list, (ListItem{ListKind::Bullet, 1}));
    EXPECT_FALSE(para(d, 2).native);
    EXPECT_EQ(para(d, 3).native->markup, R"(<text:p><text:list text:style-name="Mine"/></text:p>)");
    EXPECT_EQ(para(d, 4).native->markup, R"(<text:p><text:list text:style-name="ZqLNBBBBBBBBB" xml:id="x1"/></text:p>)");

    // Twelve levels deep: levels past the tenth take the tenth level's kind.
    std::string deep, close;
    // Just the outermost list names its style; the inner ones inherit it. The text lies at level
    // 12, counted as 11 from zero, and its numbered kind comes from level 10 of "Mine": levels 2
    // to 9 are undefined and would give a bullet.
    for (int i = 0; i < 12; ++i) {
        deep += i == 0 ? R"(<text:list text:style-name="Mine"><text:list-item>)" : "<text:list><text:list-item>";
        close += "</text:list-item></text:list>";
    }
    Document dd = body(deep + "<text:p>deep</text:p>" + close, automatic);
    EXPECT_EQ(para(dd, 0).style.list, (ListItem{ListKind::Numbered, 11}));
    EXPECT_EQ(generated_list_name(dd.blocks.empty() ? ListKinds{} : ListKinds{ListKind::Numbered}), "ZqLNBBBBBBBBB");
}

TEST(OdtBlocks, ParagraphRolesStylesBreaksAndRules) {
    const std::string styles =
        R"(<style:style style:name="Standard" style:family="paragraph"/>)"
        R"(<style:style style:name="Heading_20_1" style:family="paragraph" style:default-outline-level="1"/>)"
        R"(<style:style style:name="Rule" style:family="paragraph"><style:paragraph-properties fo:border-bottom="0.5pt solid #000000"/></style:style>)";
    const std::string automatic =
        R"(<style:style style:name="P1" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:text-align="center" fo:margin-top="6pt" fo:break-before="page"/></style:style>)"
        R"(<style:style style:name="P2" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:keep-with-next="always"/></style:style>)";
    // The nine expected blocks are two headings, a page break, two paragraphs, a rule, the
    // paragraph of unknown style, the table of contents and the paragraph in the section. The soft
    // page break and the sequence declarations add none, and the section itself leaves just its
    // content.
    Document d = body(R"(<text:h text:outline-level="6" text:style-name="Heading_20_1" text:id="x">Big</text:h><text:h>One</text:h>)"
                      R"(<text:soft-page-break/><text:p text:style-name="P1">centred</text:p><text:p text:style-name="P2">kept</text:p>)"
                      R"(<text:p text:style-name="Rule"/><text:p text:style-name="Unknown">u</text:p><text:sequence-decls/>)"
                      R"(<text:table-of-content><text:table-of-content-source text:outline-level="3">)"
                      R"(<text:index-title-template text:style-name="Contents_20_Heading">Contents</text:index-title-template>)"
                      R"(<text:table-of-content-entry-template text:outline-level="1"><text:index-entry-text/>)"
                      R"(<text:index-entry-span>, </text:index-entry-span></text:table-of-content-entry-template>)"
                      R"(</text:table-of-content-source><text:index-body><text:index-title><text:p>Contents</text:p>)"
                      R"(</text:index-title><text:p>Entry</text:p></text:index-body></text:table-of-content>)"
                      R"(<text:section><text:p>in section</text:p></text:section>)",
                      automatic, styles);
    ASSERT_EQ(d.blocks.size(), 9u) << dump(d);
    // Outline level 6 is cut to the deepest heading role checked here, 3, so the true level has to
    // stay in the markup for writing it back. A heading without a level counts as level 1 and
    // needs no markup.
    EXPECT_EQ(para(d, 0).style.role, Role::heading(3));
    EXPECT_EQ(para(d, 0).native->markup, R"(<text:h text:style-name="Heading_20_1" text:outline-level="6"/>)");
    EXPECT_EQ(para(d, 1).style.role, Role::heading(1));
    EXPECT_FALSE(para(d, 1).native);
    // The break comes from the paragraph style P1 and becomes a block of its own before the
    // paragraph. Alignment and the 6 points above go into the style, so P1 leaves no markup,
    // unlike P2 with its keep-with-next.
    EXPECT_TRUE(std::holds_alternative<PageBreak>(d.blocks[2]));
    EXPECT_EQ(para(d, 3).style.align, Align::Center);
    EXPECT_FLOAT_EQ(*para(d, 3).style.space_before, 6.0f);
    EXPECT_FALSE(para(d, 3).native);  // only modelled properties over the role's style
    EXPECT_EQ(para(d, 4).native->markup, R"(<text:p text:style-name="P2"/>)");
    // An empty paragraph whose style draws a bottom border is read as a rule.
    EXPECT_TRUE(std::holds_alternative<Rule>(d.blocks[5]));
    EXPECT_EQ(para(d, 6).native->markup, R"(<text:p text:style-name="Unknown"/>)");
    ASSERT_TRUE(std::holds_alternative<Native>(d.blocks[7]));
    EXPECT_EQ(std::get<Native>(d.blocks[7]).text, "Contents\nEntry");  // the title template is not shown
    EXPECT_EQ(para(d, 8).text(), "in section");
}

TEST(OdtBlocks, TablesWithSpansHeaderRowsAndNestedTables) {
    const std::string automatic =
        R"(<style:style style:name="C" style:family="table-column"><style:table-column-properties style:column-width="1in"/></style:style>)"
        R"(<style:style style:name="Rule" style:family="paragraph"><style:paragraph-properties fo:border-bottom="0.5pt solid #000000"/></style:style>)";
    // The grid has three columns through the repeat count. The third row starts with a covered
    // cell that no span in its own row explains, holds a nested table in the middle and ends with
    // a span far past the edge.
    Document d = body(R"(<table:table table:name="T"><table:table-column table:style-name="C" table:number-columns-repeated="3"/>)"
                      R"(<table:table-header-rows><table:table-row><table:table-cell><text:p>H</text:p></table:table-cell></table:table-row></table:table-header-rows>)"
                      R"(<table:table-row><table:table-cell table:number-columns-spanned="2"><text:p>wide</text:p></table:table-cell>)"
                      R"(<table:covered-table-cell/><table:table-cell><text:p>third</text:p></table:table-cell></table:table-row>)"
                      R"(<table:table-row><table:covered-table-cell/><table:table-cell><text:p text:style-name="Rule"/>)"
                      R"(<table:table><table:table-row><table:table-cell><text:p>inner</text:p></table:table-cell></table:table-row></table:table></table:table-cell>)"
                      R"(<table:table-cell table:number-columns-spanned="99"><text:p>past</text:p></table:table-cell><table:covered-table-cell/></table:table-row></table:table>)",
                      automatic);
    ASSERT_EQ(d.blocks.size(), 1u);
    const Table& t = *as_table(d.blocks[0]);
    // One column element repeated three times gives three widths of 72 points, an inch each.
    EXPECT_EQ(t.widths, (std::vector<float>{72, 72, 72}));
    ASSERT_EQ(t.rows.size(), 3u);
    // The covered cell behind "wide" is already accounted for by the span of 2 and gives no cell.
    // In the third row the leading covered cell does count, as otherwise the cells after it would
    // move one column to the left.
    ASSERT_EQ(t.rows[1].cells.size(), 2u);
    EXPECT_EQ(t.rows[1].cells[0].span, 2u);
    EXPECT_EQ(t.rows[1].cells[1].paragraphs[0].text(), "third");
    ASSERT_EQ(t.rows[2].cells.size(), 3u);
    const Cell& nested = t.rows[2].cells[1];
    ASSERT_EQ(nested.paragraphs.size(), 2u);
    EXPECT_EQ(nested.paragraphs[0].text(), "");  // no rule inside a cell
    // A cell holds paragraphs and nothing else, so a table inside it becomes a paragraph with one
    // object run, shown by the inner text.
    EXPECT_EQ(nested.paragraphs[1].runs[0].text, chars::kObject);
    EXPECT_EQ(nested.paragraphs[1].runs[0].native->text, "inner");
    EXPECT_EQ(t.rows[2].cells[2].span, 1u);  // clamped to the grid's last column
    // The markup keeps the skeleton of the table, with cells emptied since their text is in the
    // model. It also keeps the span of 99 as written, although the model uses 1, and leaves out
    // the covered cells that a span in the same row accounts for.
    EXPECT_EQ(t.native->markup,
              R"(<table:table table:name="T"><table:table-column table:style-name="C" table:number-columns-repeated="3"/>)"
              R"(<table:table-header-rows><table:table-row><table:table-cell/></table:table-row></table:table-header-rows>)"
              R"(<table:table-row><table:table-cell table:number-columns-spanned="2"/><table:table-cell/></table:table-row>)"
              R"(<table:table-row><table:covered-table-cell/><table:table-cell/><table:table-cell table:number-columns-spanned="99"/></table:table-row></table:table>)");
}

TEST(OdtBlocks, HostileTablesStayBounded) {
    Document d = body(R"(<table:table><table:table-column table:number-columns-repeated="2000000000"/>)"
                      R"(<table:table-row><table:table-cell table:number-columns-spanned="4000000000"><text:p>x</text:p></table:table-cell></table:table-row></table:table>)");
    const Table& t = *as_table(d.blocks[0]);
    // Two thousand million columns are not written out one by one: the widths are dropped
    // altogether. With no grid left to clamp against, the span of 4,000,000,000 is cut to the
    // fixed limit of 16384.
    EXPECT_TRUE(t.widths.empty());
    EXPECT_EQ(t.rows[0].cells[0].span, 16384u);
}

// --- nesting

TEST(OdtRead, NestingToTheCapReadsOnAJobThreadAndPastItFailsCleanly) {
    // Lists, spans and sections nested as deep as the XML parser allows.
    std::string open, close;
    std::size_t depth = 5;  // office:document, office:body, office:text, text:p, and the text
    // Each turn adds two levels, a list and its item, as long as the sum stays below 1024.
    // Starting at 5 this gives 509 pairs and a depth of 1023, just under the parser's limit. The
    // closing tags are put in front to mirror the opening order.
    while (depth + 2 < 1024) {
        open += "<text:list><text:list-item>";
        close = "</text:list-item></text:list>" + close;
        depth += 2;
    }
    std::string xml = flat(Pieces{.body = open + "<text:p>deep</text:p>" + close});
    std::string spans = "<text:p>";
    // A thousand spans inside one paragraph go down another recursive path, inline content, which
    // the lists above do not reach.
    for (int i = 0; i < 1000; ++i) spans += R"(<text:span text:style-name="X">)";
    spans += "deep";
    for (int i = 0; i < 1000; ++i) spans += "</text:span>";
    spans += "</text:p>";
    std::string xml2 = flat(Pieces{.body = spans});
    // A sanitizer build's frames are several times larger than the product's, so the read to the
    // cap on a default-sized thread stack is a check of the real build only.
    if (!OVISTO_SANITIZED) {
        // A result has to hold something from the start, so both begin as an error saying that
        // nothing ran; the job then overwrites them. They are looked at after join(), which ends
        // the other thread's writes, and the assertions stay on the test's own thread.
        Result<Document> a = std::unexpected(CoreError::convert("not run")), b = a;
        std::thread job([&] {
            a = odt::read(SharedBytes(xml));
            b = odt::read(SharedBytes(xml2));
        });
        job.join();
        ASSERT_TRUE(a) << a.error().display();
        EXPECT_EQ(para(*a, 0).text(), "deep");
        ASSERT_TRUE(b) << b.error().display();
        EXPECT_EQ(para(*b, 0).text(), "deep");
    }

    // A hundred thousand sections lie far past the limit. The parser has to stop with an error of
    // its own, before the depth uses up the stack.
    std::string hostile;
    for (int i = 0; i < 100000; ++i) hostile += "<text:section>";
    auto c = odt::read(SharedBytes(flat(Pieces{.body = hostile})));
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().display().starts_with("conversion error: malformed xml: ")) << c.error().display();
}

// --- master pages, bands and geometry

TEST(OdtPage, GeometryAndBandsComeFromTheChosenMasterPage) {
    // The header has both a fixed height and a larger minimum, to show which one counts. The units
    // are mixed on purpose: centimetres, inches and points all have to end up as points.
    const std::string automatic =
        R"(<style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="14.8cm" fo:margin-top="2cm" fo:margin-bottom="1cm" fo:margin-left="1in" fo:margin-right="36pt"/>)"
        R"(<style:header-style><style:header-footer-properties svg:height="0.5cm" fo:min-height="3cm" fo:margin-bottom="0.25cm"/></style:header-style>)"
        R"(<style:footer-style><style:header-footer-properties fo:min-height="10pt" fo:margin-top="2pt"/></style:footer-style></style:page-layout>)"
        R"(<style:style style:name="P1" style:family="paragraph" style:master-page-name="Wide"/>)";
    // Each case differs in its master pages alone. The paragraph in the default body uses P1,
    // whose style asks for the master page "Wide".
    auto read = [&](const std::string& masters, const std::string& body = R"(<text:p text:style-name="P1">x</text:p>)") {
        return read_ok(flat(Pieces{.body = body, .automatic = automatic, .masters = masters}));
    };
    Document d = read(R"(<style:master-page style:name="Standard"/><style:master-page style:name="Wide" style:page-layout-name="pm1">)"
                      R"(<style:header><text:p>Head</text:p></style:header><style:footer><text:p>Foot</text:p></style:footer>)"
                      R"(<style:header-left><text:p>Left</text:p></style:header-left></style:master-page>)");
    const PageSetup& g = d.section.page;
    // 21 cm and 14.8 cm at 28.346457 points per centimetre. The top margin reaches the body: 2 cm
    // of page margin, 0.5 cm of header height and 0.25 cm of spacing give 2.75 cm, while the
    // header itself starts at 2 cm. At the bottom it is 1 cm plus 10 and 2 points.
    EXPECT_NEAR(g.width, 595.2756f, 1e-3);
    EXPECT_NEAR(g.height, 419.5276f, 1e-3);
    EXPECT_NEAR(g.margin_top, 2.75f * 28.346457f, 1e-3);
    EXPECT_NEAR(g.header_distance, 2 * 28.346457f, 1e-3);
    EXPECT_NEAR(g.margin_bottom, 28.346457f + 12.0f, 1e-3);
    EXPECT_NEAR(g.footer_distance, 28.346457f, 1e-3);
    EXPECT_FLOAT_EQ(g.margin_left, 72.0f);
    EXPECT_FLOAT_EQ(g.margin_right, 36.0f);
    ASSERT_EQ(d.section.header_footer.header.size(), 1u);
    EXPECT_EQ(d.section.header_footer.header[0].text(), "Head");
    EXPECT_EQ(d.section.header_footer.footer[0].text(), "Foot");
    // A header for left pages is present in this master page and must not be taken for a
    // first-page variant.
    EXPECT_FALSE(d.section.first_page);

    // A hidden header keeps the plain top margin; only a first-page header makes a first-page
    // variant with a copy of the (empty) main footer.
    Document h = read(R"(<style:master-page style:name="Wide" style:page-layout-name="pm1"><style:header style:display="false"><text:p>Hidden</text:p></style:header>)"
                      R"(<style:header-first><text:p>First</text:p></style:header-first></style:master-page>)");
    EXPECT_TRUE(h.section.header_footer.header.empty());
    ASSERT_TRUE(h.section.first_page);
    EXPECT_EQ(h.section.first_page->header[0].text(), "First");
    EXPECT_TRUE(h.section.first_page->footer.empty());
    EXPECT_NEAR(h.section.page.margin_top, 2.75f * 28.346457f, 1e-3);  // the page still has a header
    // No footer exists here, so its distance keeps the default of 35.4 points and does not follow
    // the 1 cm bottom margin.
    EXPECT_FLOAT_EQ(h.section.page.footer_distance, 35.4f);

    // With a hidden header and no other, there is no band to make room for. The top margin is the
    // plain 2 cm and the distance stays at its default.
    Document hidden = read(R"(<style:master-page style:name="Wide" style:page-layout-name="pm1"><style:header style:display="false"/></style:master-page>)");
    EXPECT_NEAR(hidden.section.page.margin_top, 2 * 28.346457f, 1e-3);
    EXPECT_FLOAT_EQ(hidden.section.page.header_distance, 35.4f);

    // A master page asked for but missing: Standard, else the first.
    Document fallback = read(R"(<style:master-page style:name="Other" style:page-layout-name="pm1"/><style:master-page style:name="Standard"/>)");
    // "Standard" wins over "Other" though it comes second. It names no page layout, so the page is
    // the default one; taking "Other" would have given the measures of pm1.
    EXPECT_EQ(fallback.section.page, PageSetup{});
    Document first = read(R"(<style:master-page style:name="Other" style:page-layout-name="pm1"/>)");
    EXPECT_NEAR(first.section.page.width, 595.2756f, 1e-3);
    EXPECT_NEAR(first.section.page.height, 419.5276f, 1e-3);
}

TEST(OdtPage, AFirstPageMasterHandingOverToTheNextGivesTheFirstPageVariant) {
    // The two layouts differ in width, 10 cm against 20 cm, so the result shows which of them
    // became the page. Only pm2 gives its header an extent.
    const std::string automatic =
        R"(<style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="10cm" fo:margin-top="1cm"/></style:page-layout>)"
        R"(<style:page-layout style:name="pm2"><style:page-layout-properties fo:page-width="20cm" fo:margin-top="1cm"/>)"
        R"(<style:header-style><style:header-footer-properties fo:min-height="1cm"/></style:header-style></style:page-layout>)"
        R"(<style:style style:name="P1" style:family="paragraph" style:master-page-name="First_20_Page"/>)";
    // The text starts on "First_20_Page", which names "Standard" as its successor. The successor
    // supplies the main header and footer and the first one just the variant for page one.
    const std::string masters =
        R"(<style:master-page style:name="Standard" style:page-layout-name="pm2"><style:header><text:p>Main</text:p></style:header>)"
        R"(<style:footer><text:p>Main foot</text:p></style:footer></style:master-page>)"
        R"(<style:master-page style:name="First_20_Page" style:page-layout-name="pm1" style:next-style-name="Standard">)"
        R"(<style:header><text:p>First</text:p></style:header></style:master-page>)";
    Document d = read_ok(flat(Pieces{.body = R"(<text:p text:style-name="P1">x</text:p>)", .automatic = automatic, .masters = masters}));
    ASSERT_EQ(d.section.header_footer.header.size(), 1u);
    EXPECT_EQ(d.section.header_footer.header[0].text(), "Main");
    EXPECT_EQ(d.section.header_footer.footer[0].text(), "Main foot");
    ASSERT_TRUE(d.section.first_page);
    EXPECT_EQ(d.section.first_page->header[0].text(), "First");
    // The first master page has no footer, and the main one is not borrowed for it: page one
    // really shows none.
    EXPECT_TRUE(d.section.first_page->footer.empty());
    // The following pages' layout is the document's page.
    EXPECT_NEAR(d.section.page.width, 566.92914f, 1e-3);
    EXPECT_NEAR(d.section.page.margin_top, 2 * 28.346457f, 1e-3);
}

TEST(OdtBlocks, IndentedStylesOfFlatFilesAddNothing) {
    // The line breaks and blanks between the elements are text nodes to an XML parser. They must
    // not count as something the model cannot hold; otherwise every style of an indented file
    // would leave native markup or a wrapper behind.
    const std::string automatic =
        "<style:style style:name=\"P1\" style:family=\"paragraph\" style:parent-style-name=\"Standard\">\n  "
        "<style:paragraph-properties fo:text-align=\"center\"/>\n</style:style>"
        "<style:style style:name=\"T1\" style:family=\"text\">\n  <style:text-properties fo:font-weight=\"bold\"/>\n</style:style>";
    Document d = body(R"(<text:p text:style-name="P1"><text:span text:style-name="T1">b</text:span></text:p>)", automatic);
    EXPECT_FALSE(para(d, 0).native) << dump(d);
    EXPECT_FALSE(para(d, 0).runs[0].wrapper);
    EXPECT_TRUE(para(d, 0).runs[0].style.bold);
}

TEST(OdtPage, BandExtentsAddTheirSpacingUnlessItIsDynamic) {
    // Builds a layout with a header style alone and asks for its extent. The last argument names
    // the margin on the side of the body, which for a header is the bottom one. The prefixes are
    // declared because the snippet is parsed on its own.
    auto extent = [](const char* props) {
        auto layout = xml::parse(std::string(R"(<style:page-layout xmlns:style="s" xmlns:fo="f" xmlns:svg="v"><style:header-style><style:header-footer-properties )") +
                                 props + "/></style:header-style></style:page-layout>");
        return band_extent(*layout, "style:header-style", "fo:margin-bottom");
    };
    // A fixed height goes before the minimum: 10 + 5 and not 30 + 5. Without any height the
    // spacing alone remains. With dynamic spacing the margin is left out, so 30 stays 30, and
    // lengths that cannot be read count as zero.
    EXPECT_FLOAT_EQ(extent(R"(svg:height="10pt" fo:min-height="30pt" fo:margin-bottom="5pt")"), 15.0f);
    EXPECT_FLOAT_EQ(extent(R"(fo:min-height="30pt" fo:margin-bottom="5pt")"), 35.0f);
    EXPECT_FLOAT_EQ(extent(R"(fo:margin-bottom="5pt")"), 5.0f);
    EXPECT_FLOAT_EQ(extent(R"(fo:min-height="30pt" fo:margin-bottom="5pt" style:dynamic-spacing="true")"), 30.0f);
    EXPECT_FLOAT_EQ(extent(R"(fo:min-height="x" fo:margin-bottom="y")"), 0.0f);
}

TEST(OdtPage, APackageWithoutStylesGetsTheDefaultPage) {
    Pieces p{.body = "<text:p>x</text:p>",
             .automatic = R"(<style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="10cm"/></style:page-layout>)",
             .masters = R"(<style:master-page style:name="Standard" style:page-layout-name="pm1"/>)"};
    // The same pieces are read twice, here with false as the last argument and below without it.
    // The page layout and master page take effect in the second read alone: it has the 10 cm
    // width, 283.46457 points, while this one falls back to the default page.
    Document d = read_ok(package(p, {}, false));
    EXPECT_EQ(d.section.page, PageSetup{});
    Document with = read_ok(package(p));
    EXPECT_NEAR(with.section.page.width, 283.46457f, 1e-3);
}

TEST(OdtPage, FirstStyledLooksIntoListsAndSectionsButNotTables) {
    // The heading lies three levels down, below a section, a list and an item, and all three are
    // passed through to reach it. The paragraph in the second case lies inside an element that is
    // not entered, so the answer is null although a paragraph exists.
    auto root = xml::parse(R"(<text:section xmlns:text="t"><text:list><text:list-item><text:h>h</text:h></text:list-item></text:list></text:section>)");
    ASSERT_NE(first_styled(*root), nullptr);
    EXPECT_TRUE(first_styled(*root)->is("h"));
    auto other = xml::parse(R"(<text:sequence-decls xmlns:text="t"><text:p/></text:sequence-decls>)");
    EXPECT_EQ(first_styled(*other), nullptr);
}

}  // namespace
}  // namespace ovisto::document::odt
