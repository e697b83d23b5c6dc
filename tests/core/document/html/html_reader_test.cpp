// The HTML reader: paragraphs, lists, tables, notes, revisions and images from pages we write
// here, from pages pandoc and LibreOffice make, and from malformed pages.
#include <gtest/gtest.h>

#include "core/base/utf8.hpp"
#include "core/document/formats.hpp"
#include "core/document/html/html.hpp"
#include "core/document/text/text.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/http_server.hpp"

namespace ovisto::document::html {
namespace {

using namespace std::string_literals;

// A refused page is recorded as a failure, yet an empty document comes back, so callers check
// block counts before they index.
Document parse(std::string_view page) {
    auto doc = read(page);
    EXPECT_TRUE(doc.has_value());
    return doc ? std::move(*doc) : Document{};
}

// The reference points into `d`, or to a shared empty paragraph after a failure, so it must not be
// used once `d` has been assigned another page.
const Paragraph& para(const Document& d, std::size_t i) {
    static const Paragraph none;
    if (i >= d.blocks.size() || !as_paragraph(d.blocks[i])) {
        ADD_FAILURE() << "block " << i << " is no paragraph";
        return none;
    }
    return *as_paragraph(d.blocks[i]);
}

// Keeps the run boundaries visible, so a test sees where formatting cut the text and which side
// kept a space.
std::vector<std::string> run_texts(const Paragraph& p) {
    std::vector<std::string> out;
    for (const auto& r : p.runs) out.push_back(r.text.str());
    return out;
}

// A PNG header of 2 x 3 pixels: enough for the size to be read.
std::string tiny_png() {
    // The s suffix makes the literal a string of its full length; as a plain C string it would end
    // at the first zero byte, before IHDR.
    return "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x02\0\0\0\x03\x08\x06\0\0\0"s + std::string(8, '\0');
}

TEST(HtmlRead, WhiteSpaceBreaksAndEmptyBlocks) {
    // Runs of white space collapse to one space and those at the paragraph's edges go; the space
    // between the words stays with the plain run, giving "Hello " and "bold". An empty p still
    // makes a paragraph and an empty div makes none, hence three blocks.
    Document d = parse("<p>  Hello   <b>bold</b>  </p><p>a<br> b</p><p></p><div></div>");
    ASSERT_EQ(d.blocks.size(), 3u);
    EXPECT_EQ(run_texts(para(d, 0)), (std::vector<std::string>{"Hello ", "bold"}));
    EXPECT_FALSE(para(d, 0).runs[0].style.bold);
    EXPECT_TRUE(para(d, 0).runs[1].style.bold);
    // A br becomes U+2028 and the space after it is dropped. The literal is split because b is a
    // hex digit and would otherwise be read as part of the escape.
    EXPECT_EQ(run_texts(para(d, 1)), (std::vector<std::string>{"a\xE2\x80\xA8" "b"}));
    EXPECT_TRUE(para(d, 2).runs.empty());
}

TEST(HtmlRead, ListsRolesAndPreformattedText) {
    // The li tags are left open on purpose: the next li or the list's end closes them. Levels
    // count from 0, so "two" is at 1 and "three" is back at 0. The last li stands outside any list
    // and still reads as a bullet at level 0.
    Document d = parse("<ul><li>one<ul><li>two</ul><li>three</ul><ul><li>a<ol><li>b</ol></ul><li>loose");
    ASSERT_EQ(d.blocks.size(), 6u);
    const std::pair<ListKind, int> expected[] = {{ListKind::Bullet, 0}, {ListKind::Bullet, 1},
                                                 {ListKind::Bullet, 0}, {ListKind::Bullet, 0},
                                                 {ListKind::Numbered, 1}, {ListKind::Bullet, 0}};
    for (std::size_t i = 0; i < 6; ++i) {
        ASSERT_TRUE(para(d, i).style.list) << i;
        EXPECT_EQ(para(d, i).style.list->kind, expected[i].first) << i;
        EXPECT_EQ(para(d, i).style.list->level, expected[i].second) << i;
    }
    // An h1 with the word title among its classes is the title, not a heading, and headings deeper
    // than 3 clamp to 3. In pre, the newline after the tag is kept as a break, CR LF makes one
    // break, and the spaces stay.
    d = parse("<h1 class='big title'>T</h1><h4>a</h4><h6>b</h6><blockquote><p>q</p></blockquote>"
              "<pre>\n a  b\r\nc</pre><center>m</center><p align=right style='margin-left:-10px;line-height:150%'>r</p>");
    ASSERT_EQ(d.blocks.size(), 7u);
    EXPECT_EQ(para(d, 0).style.role, Role::title());
    EXPECT_EQ(para(d, 1).style.role, Role::heading(3));
    EXPECT_EQ(para(d, 2).style.role, Role::heading(3));
    EXPECT_EQ(para(d, 3).style.role, Role::quote());
    EXPECT_EQ(para(d, 4).style.role, Role::code());
    EXPECT_EQ(para(d, 4).text(), "\xE2\x80\xA8 a  b\xE2\x80\xA8" "c");
    EXPECT_EQ(para(d, 5).style.align, Align::Center);
    EXPECT_EQ(para(d, 6).style.align, Align::End);
    EXPECT_EQ(para(d, 6).style.indent_left, -7.5f);
    EXPECT_EQ(para(d, 6).style.line_height, 1.5f);
}

TEST(HtmlRead, TablesSpansWidthsAndNesting) {
    // The two col forms use different units: the style's 10pt stays 10, while the width attribute
    // is in pixels, so 20 becomes 15 points. The colspan of 2 and the second row's two cells agree
    // on a grid of two columns.
    Document d = parse("<table><col style='width:10pt'><col width=20><tr><td colspan=2>x<tr><td>y<td>z</table>");
    ASSERT_EQ(d.blocks.size(), 1u);
    const Table* t = as_table(d.blocks[0]);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->rows.size(), 2u);
    EXPECT_EQ(t->rows[0].cells[0].span, 2u);
    EXPECT_EQ(t->widths, (std::vector<float>{10, 15}));
    EXPECT_EQ(t->rows[1].cells[1].paragraphs[0].text(), "z");
    // Three declared columns against a grid of two: widths that don't match the grid are dropped
    // as a whole, not cut to fit.
    EXPECT_TRUE(as_table(parse("<table><col width=1><col width=2><col width=3><tr><td>a<td>b</table>").blocks[0])
                    ->widths.empty());
    // A col with a span repeats its width, 8 pixels or 6 points, for both columns.
    EXPECT_EQ(as_table(parse("<table><col span=2 width=8><tr><td>a<td>b</table>").blocks[0])->widths,
              (std::vector<float>{6, 6}));
    // Cells hold paragraphs, so an inner table is flattened: its text follows the outer cell's own
    // as a second paragraph.
    d = parse("<table><tr><td>a<table><tr><td>b</td></tr></table></td></tr></table>");
    ASSERT_EQ(d.blocks.size(), 1u);
    ASSERT_EQ(as_table(d.blocks[0])->rows[0].cells[0].paragraphs.size(), 2u);
    EXPECT_EQ(as_table(d.blocks[0])->rows[0].cells[0].paragraphs[1].text(), "b");
    // Tables without a cell leave no block behind.
    EXPECT_TRUE(parse("<table></table><table><tr></tr></table>").blocks.empty());
    // A page break inside a cell adds no block, so the table stays in one piece.
    d = parse("<table><tr><td><div style='page-break-before:always'>c</div></table>");
    ASSERT_EQ(d.blocks.size(), 1u);
    // Between paragraphs a break is a block of its own: break, x, y, break.
    d = parse("<div style='page-break-before:always'>x</div><div style='break-after:page'>y</div>");
    ASSERT_EQ(d.blocks.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<PageBreak>(d.blocks[0]));
    EXPECT_TRUE(std::holds_alternative<PageBreak>(d.blocks[3]));
}

TEST(HtmlRead, NotesRevisionsAndLinks) {
    // The first link points to a note that exists, the second to an id found nowhere on the page,
    // and the third is an ordinary link. The runs are "See", note 0, " and ", note 1, a space and
    // "site".
    Document d = parse(
        "<p>See<a href='#fn1'>1</a> and <a href='#fn9'>9</a> <a href='http://x.org/?a=1&amp;b'>site</a></p>"
        "<ol class='footnotes'><hr><li id='fn1'><p>Text <a href='#fnref1'>\xE2\x86\xA9</a></p></li></ol>");
    // The footnote list is taken out of the body and its items go to the notes, so one block is
    // left.
    ASSERT_EQ(d.blocks.size(), 1u);
    const auto& runs = para(d, 0).runs;
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(runs[1].note, 0u);
    EXPECT_EQ(runs[3].note, 1u);
    EXPECT_EQ(runs[5].style.link->name(), "http://x.org/?a=1&b");
    ASSERT_EQ(d.notes.size(), 2u);
    ASSERT_EQ(d.notes[0].paragraphs.size(), 1u);
    // The link back to the reference is left out of the note's text, along with the space before
    // it.
    EXPECT_EQ(d.notes[0].paragraphs[0].text(), "Text");
    EXPECT_FALSE(d.notes[0].paragraphs[0].style.list);
    // The reference without a target still has a note, an empty one, so that the run's index stays
    // within the notes.
    EXPECT_TRUE(d.notes[1].paragraphs.empty());

    // A revision covers the runs inside its element and ends with it: "a " and the bold "b" are
    // two runs of one insertion, and " c " has none. A del without data-author has a revision with
    // no author.
    d = parse("<p><ins data-author=\"Ann\">a <b>b</b></ins> c <del>d</del></p>");
    const auto& r = para(d, 0).runs;
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].text.str(), "a ");
    EXPECT_EQ(r[1].revision, (Revision{RevisionKind::Insert, Symbol::intern("Ann")}));
    EXPECT_TRUE(r[1].style.bold);
    EXPECT_EQ(r[2].text.str(), " c ");
    EXPECT_FALSE(r[2].revision);
    EXPECT_EQ(r[3].revision, (Revision{RevisionKind::Delete, std::nullopt}));
}

TEST(HtmlRead, HeadEntitiesStrayTagsAndOpenFormatting) {
    // The title and the script in the head give no text. An unknown entity stays as typed, and
    // character 0 becomes U+FFFD.
    Document d = parse("<html><head><title>T</title><script>x</script></head><body><p>&amp; &bogus; &#0;</p>");
    EXPECT_EQ(d.plain_text(), "& &bogus; \xEF\xBF\xBD");
    // A number past U+10FFFF and a surrogate both become U+FFFD, copy is understood without its
    // semicolon, and the unfinished closing tag at the end stays as text.
    d = parse("<p>fianc&eacute;e &Ouml; &alpha;&rarr; &#x110000;&#xD800; &copy 2026 a</");
    EXPECT_EQ(d.plain_text(), "fianc\u00e9e \u00d6 \u03b1\u2192 \ufffd\ufffd \u00a9 2026 a</");
    // Closing tags with nothing open are ignored. Formatting opened inside a paragraph ends with
    // it, so y is not bold; opened outside, as in the next page, it carries over to the paragraphs
    // that follow.
    d = parse("</div></b><p><b>x</p><p>y");
    EXPECT_TRUE(para(d, 0).runs[0].style.bold);
    EXPECT_FALSE(para(d, 1).runs[0].style.bold);
    d = parse("<b><p>x</p><p>y</p>");
    EXPECT_TRUE(para(d, 1).runs[0].style.bold);
    d = parse("a<hr>b");
    ASSERT_EQ(d.blocks.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<Rule>(d.blocks[1]));
}

TEST(HtmlRead, ImagesEmbeddedOrKeptAsMarkup) {
    std::string uri = "data:image/png;base64," + base64_encode(tiny_png());
    // The given width is used as it is, while the height comes from the picture's own 3 pixels,
    // 2.25 points; it is not scaled along with the width.
    Document d = parse("<p>a <img src='" + uri + "' style='width:30pt'> <img src='pic.png' alt='A pic'></p>");
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_EQ(d.images[0].width, 30.0f);
    EXPECT_EQ(d.images[0].height, 2.25f);
    EXPECT_EQ(d.images[0].format, "png");
    const auto& runs = para(d, 0).runs;
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1].image, 0u);
    // A picture that is not embedded keeps its tag exactly as written, quotes included, with the
    // alt text as what can be read.
    ASSERT_TRUE(runs[3].native);
    EXPECT_EQ(runs[3].native->markup, "<img src='pic.png' alt='A pic'>");
    EXPECT_EQ(runs[3].native->text, "A pic");
    EXPECT_EQ(runs[3].native->format, DocFormat::Html);
}

TEST(HtmlRead, DataUris) {
    using P = std::optional<std::pair<std::string, std::string>>;
    // White space around the address and inside the data is skipped, so "QU JD" decodes as "QUJD",
    // and jpg is given as jpeg. Other subtypes keep their case, and an empty one is accepted.
    EXPECT_EQ(parse_data_uri(" data:image/jpg;base64,QU JD\n "), (P{{"ABC", "jpeg"}}));
    EXPECT_EQ(parse_data_uri("data:image/SVG;base64,QQ=="), (P{{"A", "SVG"}}));
    EXPECT_EQ(parse_data_uri("data:image/;base64,QQ=="), (P{{"A", ""}}));
    EXPECT_EQ(parse_data_uri("data:image/png;base64,QQ"), std::nullopt);    // padding required
    EXPECT_EQ(parse_data_uri("data:image/png;base64,QR=="), std::nullopt);  // not canonical
    EXPECT_EQ(parse_data_uri("data:text/plain;base64,QQ=="), std::nullopt);
    EXPECT_EQ(parse_data_uri("data:image/png,QQ=="), std::nullopt);
    // Zero and high bytes must survive the round trip. Without the s suffix both sides would be
    // empty strings and the check would prove nothing.
    EXPECT_EQ(base64_decode(base64_encode("\x00\xFF\x10xyz"s)), "\x00\xFF\x10xyz"s);
}

TEST(HtmlRead, ImagesFromTheNetworkAreNeverFetched) {
    test::LoopbackServer server;
    test::Reply reply;
    reply.body = tiny_png();
    reply.content_type = "image/png";
    // The server would answer with a readable picture, so a fetch would show twice: in the
    // document's images and in the request count.
    server.on("GET", "/x.png", reply);
    Document d = parse("<p><img src='" + server.url("/x.png") + "'></p>");
    ASSERT_TRUE(para(d, 0).runs[0].native);
    EXPECT_TRUE(d.images.empty());
    EXPECT_EQ(server.count("/x.png"), 0u);
}

TEST(HtmlRead, MalformedPagesReadWhole) {
    std::string scripts;
    // The paragraph inside the script is script text, not markup. One block per round shows that
    // it did not leak out and that the p after it did not get lost.
    for (int i = 0; i < 10'000; ++i) scripts += "<script>document.write('<p>x</p>')</script><p>t";
    EXPECT_EQ(parse(scripts).blocks.size(), 10'000u);
    // Each tag is opened 100,000 times and not closed. A reader that used call stack for each
    // level could run out of it here, and the text at the bottom must still come through.
    for (std::string open : {"<div>", "<ul>", "<b>", "<li>", "<table><tr><td>", "<p>", "<pre>"}) {
        std::string deep;
        for (int i = 0; i < 100'000; ++i) deep += open;
        deep += "end";
        Document d = parse(deep);
        EXPECT_NE(d.plain_text().find("end"), std::string::npos) << open;
    }
    std::string junk = "<p <b>x</b <i>y<table><td>z</tr></p></td><li>w</ol><<>>&&#;";
    // Nothing is asked of the result but that the page is read; a refusal is reported by `parse`
    // itself.
    EXPECT_NO_FATAL_FAILURE(parse(junk));
}

// The words of a text, digits left out: pandoc's plain text numbers list items and writes note
// marks as superscript digits, where the document model keeps list levels and note references.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (char32_t c : code_points(text)) {
        // The codes beside 0 to 9 are the superscript digits; 1, 2 and 3 lie apart from the rest
        // in Unicode and are named singly.
        bool digit = (c >= U'0' && c <= U'9') || c == 0xB9 || c == 0xB2 || c == 0xB3 || (c >= 0x2070 && c <= 0x2079);
        // A digit is skipped without ending the word, so "a1b" gives "ab", and an item number
        // standing alone gives no word.
        if (digit) continue;
        if (chars::is_alphanumeric(c)) {
            append_utf8(word, c);
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            // A moved-from string has no promised content, so it is cleared before the next word
            // starts.
            word.clear();
        }
    }
    // Text that ends in a letter has no separator after it to push the last word.
    if (!word.empty()) out.push_back(word);
    return out;
}

// Checks the reader against pandoc's reading of the same page. The skip in `SetUp` also keeps the
// test body from running where pandoc is not installed.
class Peers : public testing::Test {
protected:
    void SetUp() override {
        if (!test::have_tool("pandoc")) GTEST_SKIP() << "pandoc is needed";
    }
    test::ScratchDir dir;

    // The calls share one input and one output file in the scratch directory, so they must run one
    // after another; the result is read into a string before the next call overwrites it. A failed
    // run is reported but does not stop the test.
    std::string pandoc(const std::vector<std::string>& args, const std::string& input) {
        test::write_bytes(dir / "pandoc.in", input);
        std::vector<std::string> argv = {"pandoc"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back((dir / "pandoc.in").string());
        argv.push_back("-o");
        argv.push_back((dir / "pandoc.out").string());
        EXPECT_EQ(test::run_tool(argv, 120), 0);
        return test::read_bytes(dir / "pandoc.out");
    }
    std::string plain_of(const std::string& page) { return pandoc({"-f", "html", "-t", "plain"}, page); }
};

TEST_F(Peers, PandocPagesReadAsPandocReadsThem) {
    const std::string markdown =
        "# Heading one\n\nSome *emph* and **strong** text with [a link](http://x.org).\n\n"
        "## Second level\n\n- item a\n    - nested b\n        - deeper c\n- item d\n\n"
        "| Left | Right |\n|---|---|\n| one | two |\n| three | four |\n\n"
        "> A quoted line.\n\nText after &amp; more.\n";
    // With -s pandoc writes a whole page, whose title comes first in the body as an h1 of class
    // title. That is why block 0 is the title and the first markdown heading is block 1.
    std::string page = pandoc({"-s", "-f", "markdown", "-t", "html", "--metadata", "title=Doc"}, markdown);
    Document d = parse(page);
    EXPECT_EQ(words(d.plain_text()), words(plain_of(page)));
    EXPECT_EQ(para(d, 0).style.role, Role::title());
    EXPECT_EQ(para(d, 1).style.role, Role::heading(1));
    // The levels are gathered in page order over list paragraphs alone: a, its nested b, the
    // deeper c, then d back at 0.
    std::vector<int> levels;
    for (const auto& b : d.blocks) {
        if (auto* p = as_paragraph(b); p && p->style.list) levels.push_back(p->style.list->level);
    }
    EXPECT_EQ(levels, (std::vector<int>{0, 1, 2, 0}));
    // The flag makes the test fail if no table was read at all, since the checks in the loop would
    // then not run. The header counts as a row: one header and two body rows make three.
    bool table = false;
    for (const auto& b : d.blocks) {
        if (auto* t = as_table(b)) {
            table = true;
            EXPECT_EQ(t->rows.size(), 3u);
            EXPECT_EQ(t->rows[2].cells[1].paragraphs[0].text(), "four");
        }
    }
    EXPECT_TRUE(table);

    // The notes are read from pandoc's own footnote markup. Block 0 is the title again, so the
    // text is block 1, and its run 1, after "Note here", is the reference to the first note.
    std::string with_notes = pandoc({"-s", "-f", "markdown", "-t", "html", "--metadata", "title=N"},
                                    "Note here[^a] and there[^b].\n\n[^a]: First note.\n\n[^b]: Second note.\n");
    d = parse(with_notes);
    ASSERT_EQ(d.notes.size(), 2u);
    EXPECT_EQ(d.notes[1].paragraphs[0].text(), "Second note.");
    EXPECT_EQ(para(d, 1).runs[1].note, 0u);
}

TEST_F(Peers, LibreOfficePagesReadAsPandocReadsThem) {
    if (!test::have_tool("soffice")) GTEST_SKIP() << "LibreOffice is needed";
    for (std::string name : {"libreoffice.docx", "python_docx.docx"}) {
        std::filesystem::path source = std::filesystem::path(OVISTO_SOURCE_DIR) / "tests/fuzz/corpus/docx" / name;
        auto html = test::soffice_convert(source, "html", "html", dir / "out", dir / "profile");
        ASSERT_FALSE(html.empty()) << name;
        std::string bytes = test::read_bytes(html);
        // The reader gets text decoded from the file's bytes, while pandoc gets the bytes
        // themselves; equal words therefore cover the decoding too.
        Document d = parse(text::decode(bytes).text);
        EXPECT_FALSE(d.blocks.empty()) << name;
        EXPECT_EQ(words(d.plain_text()), words(plain_of(bytes))) << name;
    }
}

}  // namespace
}  // namespace ovisto::document::html
