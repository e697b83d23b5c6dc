// The HTML writer: the page's fixed frame, lists, tables, inline formatting, notes and images,
// checked by xmllint, pandoc and LibreOffice, and read back by our own reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/document/formats.hpp"
#include "core/document/html/html.hpp"
#include "core/document/model_dump.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::document::html {
namespace {

using namespace std::string_literals;

// The frame up to the open title element; a test appends the title and the rest to compare a whole
// page.
constexpr std::string_view kStart =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";

std::string body_of(const std::string& page) {
    // The 7 is the length of "<body>\n": it is skipped at the front and taken off the count.
    // Searching for the end tag from the back keeps a "</body>" inside the content from cutting
    // the result short. Both markers must be in the page.
    auto from = page.find("<body>\n");
    auto to = page.rfind("</body>");
    return page.substr(from + 7, to - from - 7);
}

// Levels count from 0, so level 2 is the third list deep.
Paragraph list_para(std::string text, ListKind kind, std::uint8_t level) {
    Paragraph p = Paragraph::plain(std::move(text));
    p.style.list = ListItem{kind, level};
    return p;
}

TEST(HtmlWrite, FrameTitleAndEmptyDocuments) {
    Document empty;
    std::string page = write(empty);
    EXPECT_EQ(page, std::string(kStart) +
                        "</title>\n<style>body{font-family:sans-serif;line-height:1.4}table{border-collapse:collapse}"
                        "td{border:1px solid #999;padding:4px 8px;vertical-align:top}</style>\n</head>\n<body>\n"
                        "</body>\n</html>\n");
    Document notes_only;
    // No run refers to this note, yet it is written: the list of notes follows the document's
    // notes and not the references to them. Ids count from 1.
    notes_only.notes.push_back(Note{{Paragraph::plain("n")}, std::nullopt});
    EXPECT_EQ(body_of(write(notes_only)), "<ol class=\"footnotes\">\n<li id=\"fn1\"><p>n</p></li>\n</ol>\n");
    Document titled;
    // The title paragraph sits in a table cell, so finding it takes a search inside blocks and not
    // just along the top level.
    Table t = Table::grid(1, 1);
    Paragraph title = Paragraph::plain("A<b\xE2\x80\xA8");
    title.style.role = Role::title();
    // The document has no images, so index 5 points at nothing. The page title must take text
    // alone: the image adds nothing, the line separator is dropped and "<" is escaped.
    title.runs.push_back(document::Run::image_run(5));
    t.rows[0].cells[0].paragraphs = {title};
    titled.blocks.emplace_back(t);
    EXPECT_NE(write(titled).find("<title>A&lt;b</title>"), std::string::npos);
}

TEST(HtmlWrite, ListsOpenAndCloseByLevel) {
    Document d;
    d.blocks.emplace_back(list_para("1", ListKind::Bullet, 0));
    d.blocks.emplace_back(list_para("2", ListKind::Bullet, 1));
    d.blocks.emplace_back(list_para("3", ListKind::Bullet, 1));
    d.blocks.emplace_back(list_para("4", ListKind::Bullet, 0));
    // A deeper list opens inside the item before it, so the "</li>" of "1" comes after the inner
    // "</ul>". Closing "1" first would leave the inner list outside any item.
    EXPECT_EQ(body_of(write(d)), "<ul>\n<li>1<ul>\n<li>2</li>\n<li>3</li></ul>\n</li>\n<li>4</li></ul>\n");
    Document n;
    // A list that starts at level 2 still needs its outer levels, so three lists open and the two
    // outer items hold nothing but the next list.
    n.blocks.emplace_back(list_para("deep", ListKind::Numbered, 2));
    // Changing the kind at the same level closes the inner list and opens another inside the same
    // outer item; the two outer lists stay open.
    n.blocks.emplace_back(list_para("b", ListKind::Bullet, 2));
    Paragraph h = list_para("h", ListKind::Bullet, 2);
    // A heading in a list keeps both: the h2 goes inside the li instead of ending the list.
    h.style.role = Role::heading(2);
    n.blocks.emplace_back(h);
    EXPECT_EQ(body_of(write(n)),
              "<ol>\n<li><ol>\n<li><ol>\n<li>deep</li></ol>\n<ul>\n<li>b</li>\n<li><h2>h</h2></li></ul>\n"
              "</li></ol>\n</li></ol>\n");
}

// Items numbered by their source keep the style and value of their labels; our reader reads
// the list back.
TEST(HtmlWrite, ListsKeepTheirSourcesLabels) {
    Document d;
    // The label's letter gives both the list's type and its value: "c)" is type "a" with value 3.
    // The ")" has no counterpart in the markup; here it shows up just because the label is also
    // used as the paragraph's text.
    for (const char* label : {"c)", "d)"}) {
        Paragraph p = list_para(label, ListKind::Numbered, 0);
        p.inherited.label = label;
        // The label is tied to the list item it was made for, which here is the paragraph's own.
        p.inherited.label_for = p.style.list;
        d.blocks.emplace_back(p);
    }
    // Were "iv" read as letters, it could not give the expected type "i" and value 4. The item is
    // one level deeper, so its list opens inside "d)".
    Paragraph roman = list_para("iv", ListKind::Numbered, 1);
    roman.inherited.label = "iv.";
    roman.inherited.label_for = roman.style.list;
    d.blocks.emplace_back(roman);
    EXPECT_EQ(body_of(write(d)),
              "<ol type=\"a\" start=\"3\">\n<li value=\"3\">c)</li>\n<li value=\"4\">d)"
              "<ol type=\"i\" start=\"4\">\n<li value=\"4\">iv</li></ol>\n</li></ol>\n");
    auto back = read(write(d));
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_EQ(back->blocks.size(), 3u);
    // The third block is the roman item: its kind and level survive the trip. The labels
    // themselves are not compared here.
    EXPECT_EQ(std::get<Paragraph>(back->blocks[2]).style.list, (ListItem{ListKind::Numbered, 1}));
}

TEST(HtmlWrite, TablesBlocksAndParagraphProperties) {
    Document d;
    // The list is still open when the table comes, so the writer has to close it first, or the
    // table would land inside the item.
    d.blocks.emplace_back(list_para("before", ListKind::Bullet, 0));
    Table t;
    t.rows.resize(2);
    Cell wide;
    // The first row has one cell over two columns and the second has two cells, so the rows differ
    // in cell count while both cover the two widths given below.
    wide.span = 2;
    // A list inside a cell is opened and closed within that cell, whatever list stood before the
    // table.
    wide.paragraphs = {list_para("in", ListKind::Numbered, 0)};
    t.rows[0].cells = {wide};
    // An empty cell still writes an empty paragraph.
    t.rows[1].cells = {Cell::empty(), Cell::empty()};
    t.widths = {10.5f, 20};
    d.blocks.emplace_back(t);
    d.blocks.emplace_back(PageBreak{});
    d.blocks.emplace_back(Rule{});
    // Kept markup goes out unchanged when its format is HTML. The next block's is DOCX, which
    // means nothing in a page, so its plain text is written instead, escaped and in a paragraph.
    d.blocks.emplace_back(Native{DocFormat::Html, "<aside>kept</aside>", "kept"});
    d.blocks.emplace_back(Native{DocFormat::Docx, "<w:p/>", "a<b"});
    Paragraph p = Paragraph::plain("c");
    p.style.align = Align::Center;
    p.style.space_before = 6;
    p.style.indent_first = -7.5f;
    // 1.4 has no exact float, so a number widened to double would print a tail of digits; the page
    // must show the short form "1.4". Likewise the width 20 prints without a fraction.
    p.style.line_height = 1.4f;
    d.blocks.emplace_back(p);
    // A paragraph with default properties gets no style attribute at all.
    d.blocks.emplace_back(Paragraph::plain("plain"));
    EXPECT_EQ(body_of(write(d)),
              "<ul>\n<li>before</li></ul>\n<table>\n<colgroup><col style=\"width:10.5pt\"><col style=\"width:20pt\">"
              "</colgroup>\n<tr><td colspan=\"2\"><ol>\n<li>in</li></ol>\n</td></tr>\n<tr><td><p></p>\n</td><td><p></p>\n"
              "</td></tr>\n</table>\n<div style=\"page-break-after: always\"></div>\n<hr>\n<aside>kept</aside>\n"
              "<p>a&lt;b</p>\n<p style=\"text-align:center;margin-top:6pt;text-indent:-7.5pt;line-height:1.4\">c</p>\n"
              "<p>plain</p>\n");
}

TEST(HtmlWrite, InlineRunsNotesImagesAndRevisions) {
    Document d;
    Paragraph p;
    RunStyle s;
    // One run with several properties fixes the nesting: link outermost, then strong, em and the
    // span with the colour. The quotes in the address must become &quot;, or they would end the
    // href.
    s.bold = s.italic = true;
    s.color = Rgb{0xFF, 0, 0};
    s.link = Symbol::intern("http://x.org/?q=\"a\"");
    p.runs.push_back(document::Run::from_text("link", s));
    // Whether a space collapses is judged across runs: the first one follows "link" and stays
    // plain, the second is written as a reference, and the last stays plain because more content
    // follows.
    p.runs.push_back(document::Run::from_text("  two "));
    RunStyle big;
    big.size = 10.5f;
    // The font name goes in single quotes within the style attribute, so its own double quotes
    // need escaping for HTML alone.
    big.font = Symbol::intern("Noto \"Sans\"");
    big.highlight = Rgb{0xFF, 0xFF, 0};
    big.vertical = VerticalAlign::Subscript;
    p.runs.push_back(document::Run::from_text("x ", big));
    // Note indexes count from 0 in the model and from 1 on the page, so index 0 gives "#fn1", the
    // id of the note at the end.
    p.runs.push_back(document::Run::note_run(0));
    document::Run del = document::Run::from_text("old");
    del.revision = Revision{RevisionKind::Delete, Symbol::intern("Ann")};
    p.runs.push_back(del);
    // The expected body goes straight from the deleted text to the image: neither the page field
    // nor the run with a comment index set leaves anything in it.
    p.runs.push_back(document::Run::field_run(Field::Page));
    document::Run comment = document::Run::from_text("anchor");
    comment.comment = 0;
    p.runs.push_back(comment);
    p.runs.push_back(document::Run::image_run(0));
    // Index 7 lies past the single image, so this run writes nothing.
    p.runs.push_back(document::Run::image_run(7));
    document::Run kept = document::Run::from_text(std::string(chars::kObject));
    kept.native = Native{DocFormat::Html, "<img src=\"a.png\">", ""};
    p.runs.push_back(kept);
    d.blocks.emplace_back(p);
    Image img;
    // Three bytes encode to four base64 characters without padding: "ABC" gives "QUJD". The format
    // is matched in any case, and "JPG" becomes the registered type image/jpeg.
    img.data = SharedBytes("ABC"s);
    img.format = "JPG";
    img.width = 12;
    img.height = 7.5f;
    d.images.push_back(img);
    d.notes.push_back(Note{{Paragraph::plain("note")}, std::nullopt});
    EXPECT_EQ(body_of(write(d)),
              "<p><a href=\"http://x.org/?q=&quot;a&quot;\"><strong><em><span style=\"color:#ff0000\">link</span></em>"
              "</strong></a> &#32;two <sub><span style=\"font-size:10.5pt;font-family:'Noto &quot;Sans&quot;';"
              "background-color:#ffff00\">x </span></sub><sup><a href=\"#fn1\">1</a></sup>"
              "<del data-author=\"Ann\">old</del><img src=\"data:image/jpeg;base64,QUJD\" alt=\"\" "
              "style=\"width:12pt;height:7.5pt\"><img src=\"a.png\"></p>\n"
              "<ol class=\"footnotes\">\n<li id=\"fn1\"><p>note</p></li>\n</ol>\n");
    // Without a format the type falls back to PNG, and without data the URI simply ends after the
    // comma.
    Image empty_format;
    EXPECT_EQ(data_uri(empty_format), "data:image/png;base64,");
}

// A document with every structure the page carries, read back from our own page.
Document sample() {
    // Two tests share this document, and the one that asks other programs counts its headings,
    // lists, tables and notes. Adding a structure here means changing those counts.
    Document d;
    Paragraph title = Paragraph::plain("The title");
    title.style.role = Role::title();
    d.blocks.emplace_back(title);
    for (std::uint8_t level = 1; level <= 3; ++level) {
        Paragraph h = Paragraph::plain("Heading " + std::to_string(level));
        h.style.role = Role::heading(level);
        d.blocks.emplace_back(h);
    }
    // Spaces at the start, doubled and at the end of a run are the ones HTML would collapse, so
    // they survive only if the writer escapes them.
    Paragraph body = Paragraph::plain(" lead  spaces and trail ");
    RunStyle b;
    b.bold = true;
    body.runs.push_back(document::Run::from_text("bold", b));
    // Refers to the note added last; the index must match its place in the document's notes.
    body.runs.push_back(document::Run::note_run(0));
    document::Run ins = document::Run::from_text(" new");
    ins.revision = Revision{RevisionKind::Insert, Symbol::intern("Ann")};
    body.runs.push_back(ins);
    d.blocks.emplace_back(body);
    d.blocks.emplace_back(list_para("one", ListKind::Bullet, 0));
    d.blocks.emplace_back(list_para("two", ListKind::Bullet, 1));
    // A numbered item under bullets, two levels down: on the page it is an ordered list within two
    // bullet lists.
    d.blocks.emplace_back(list_para("three", ListKind::Numbered, 2));
    d.blocks.emplace_back(list_para("four", ListKind::Bullet, 0));
    Table t = Table::grid(2, 2);
    t.rows[0].cells[0].paragraphs = {Paragraph::plain("a")};
    t.rows[0].cells[1].paragraphs = {Paragraph::plain("b")};
    // The grid gave this row two cells. It is cut to one with a span of 2, so it still covers both
    // columns.
    t.rows[1].cells.resize(1);
    t.rows[1].cells[0].span = 2;
    t.rows[1].cells[0].paragraphs = {Paragraph::plain("wide")};
    t.widths = {100, 50};
    d.blocks.emplace_back(t);
    // Doubled spaces, and a line separator followed by an indent, check that code keeps its
    // layout.
    Paragraph code = Paragraph::plain("x  =\xE2\x80\xA8  1");
    code.style.role = Role::code();
    d.blocks.emplace_back(code);
    Paragraph quote = Paragraph::plain("quoted");
    quote.style.role = Role::quote();
    quote.style.align = Align::Justify;
    d.blocks.emplace_back(quote);
    d.blocks.emplace_back(Rule{});
    d.notes.push_back(Note{{Paragraph::plain("The note.")}, std::nullopt});
    return d;
}

TEST(HtmlWrite, ReadingOurPageGivesTheSameDocument) {
    Document d = sample();
    std::string page = write(d);
    auto back = read(page);
    ASSERT_TRUE(back);
    // Comparing dumps shows a difference as readable text. Writing the result again then checks
    // that the page is stable, so that repeated saves don't drift.
    EXPECT_EQ(dump(*back), dump(d));
    EXPECT_EQ(write(*back), page);
}

// The fixture is built anew for each test, so each one has its own directory and can reuse names
// like "page.html".
class WritePeers : public testing::Test {
protected:
    test::ScratchDir dir;
};

TEST_F(WritePeers, XmllintPandocAndLibreOfficeAcceptThePage) {
    std::string page = write(sample());
    test::write_bytes(dir / "page.html", page);
    // Each tool is optional: where it isn't installed its block is left out and the test can still
    // pass.
    if (test::have_tool("xmllint")) {
        EXPECT_EQ(test::run_tool({"xmllint", "--html", "--noout", (dir / "page.html").string()}, 60,
                                 (dir / "xmllint.log").string()),
                  0)
            << test::read_bytes(dir / "xmllint.log");
        // A zero exit status isn't enough, since xmllint can print warnings and still succeed; the
        // log has to be empty too.
        EXPECT_EQ(test::read_bytes(dir / "xmllint.log"), "");
    }
    if (test::have_tool("pandoc")) {
        std::string json = test::capture_tool({"pandoc", "-f", "html", "-t", "json", (dir / "page.html").string()}, 120);
        // With exceptions turned off, bad JSON gives a discarded value, so the assertion below can
        // show what pandoc printed.
        auto ast = nlohmann::json::parse(json, nullptr, false);
        ASSERT_FALSE(ast.is_discarded()) << json;
        std::vector<int> headers;
        int bullet_lists = 0, ordered_lists = 0, tables = 0, notes = 0;
        // A lambda can't name itself, so the walk is held in a std::function that it captures by
        // reference.
        std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
            // A pandoc node has its type under "t" and its content under "c". A header's first
            // entry is its level; a link's third is its target, whose first part is the address.
            if (j.is_object() && j.contains("t")) {
                const std::string& t = j["t"].get_ref<const std::string&>();
                if (t == "Header") headers.push_back(j["c"][0].get<int>());
                if (t == "BulletList") ++bullet_lists;
                if (t == "OrderedList") ++ordered_lists;
                if (t == "Table") ++tables;
                if (t == "Link" && j["c"][2][0].get<std::string>() == "#fn1") ++notes;
            }
            // Arrays and objects are both walked, and looping over an object visits its values, so
            // nodes nested in table cells or list items are found as well.
            if (j.is_structured()) {
                for (const auto& child : j) walk(child);
            }
        };
        walk(ast["blocks"]);
        EXPECT_EQ(headers, (std::vector<int>{1, 1, 2, 3}));  // the title is an h1 as well
        // "one" and "four" share the outer list, and "two" opens the second one inside it.
        EXPECT_EQ(bullet_lists, 2);
        EXPECT_EQ(ordered_lists, 2);  // the nested list and the notes
        EXPECT_EQ(tables, 1);
        EXPECT_EQ(notes, 1);
    }
    if (test::have_tool("soffice")) {
        auto docx = test::soffice_convert(dir / "page.html", "docx:MS Word 2007 XML", "docx", dir / "out",
                                          dir / "profile");
        ASSERT_FALSE(docx.empty());
        EXPECT_GT(std::filesystem::file_size(docx), 0u);
    }
}

// A Word date field's result is written inside the field office suites read from a page, with
// Word's picture in their codes: our reader reads the result, LibreOffice shows the day.
TEST_F(WritePeers, DateFieldShowsTheDay) {
    Paragraph p = Paragraph::plain("In ");
    // The field's result is split over two runs with the same wrapper, and they must end up in one
    // element: two would show the date twice.
    for (const char* part : {"20", "24"}) {
        document::Run r = document::Run::from_text(part);
        // Word quotes literal text with single quotes and writes the year as "yyyy". The page's
        // format needs double quotes, escaped in the attribute, and "YYYY".
        r.wrapper = Native{DocFormat::Docx, R"(<w:fldSimple w:instr=" DATE \@ &quot;'yil' yyyy&quot; "/>)", ""};
        p.runs.push_back(std::move(r));
    }
    p.runs.push_back(document::Run::from_text(" here"));
    Document d;
    d.blocks.emplace_back(p);
    const std::string page = write(d);
    EXPECT_EQ(body_of(page), "<p>In <sdfield type=\"DATETIME\" sdnum=\"1033;1033;&quot;yil &quot;YYYY\">2024</sdfield> here</p>\n");
    auto back = read(page);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->plain_text(), "In 2024 here");
    // The checks on our own page come first, so they run on a machine without LibreOffice too.
    if (!test::have_tool("soffice")) GTEST_SKIP() << "LibreOffice is needed";
    test::write_bytes(dir / "page.html", page);
    const auto text = test::soffice_convert(dir / "page.html", "txt:Text (encoded):UTF8", "txt", dir / "txt", dir / "profile");
    ASSERT_FALSE(text.empty());
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    const std::string words = test::read_bytes(text);
    EXPECT_NE(words.find("In yil " + std::to_string(tm.tm_year + 1900) + " here"), std::string::npos) << words;
}

// A page's header and footer are divisions titled by their kind: LibreOffice reads them as the
// page's bands (its text of the page has the body alone, its DOCX of it the bands' words in
// their parts), our reader and a browser as blocks in the flow.
TEST_F(WritePeers, HeaderAndFooterAreThePagesBands) {
    Document d;
    d.blocks.emplace_back(Paragraph::plain("Body words"));
    // The bands belong to the section and not to the blocks, so the document has one block before
    // writing.
    d.section.header_footer.header = {Paragraph::plain("Company header")};
    d.section.header_footer.footer = {Paragraph::plain("Confidential footer")};
    const std::string page = write(d);
    EXPECT_EQ(body_of(page),
              "<div title=\"header\">\n<p>Company header</p>\n</div>\n<p>Body words</p>\n"
              "<div title=\"footer\">\n<p>Confidential footer</p>\n</div>\n");
    auto back = read(page);
    ASSERT_TRUE(back);
    // Header, body and footer: the divisions come back as ordinary blocks, so the one block has
    // become three.
    ASSERT_EQ(back->blocks.size(), 3u);
    if (!test::have_tool("soffice")) GTEST_SKIP() << "LibreOffice is needed";
    test::write_bytes(dir / "page.html", page);
    const auto text = test::soffice_convert(dir / "page.html", "txt:Text (encoded):UTF8", "txt", dir / "txt", dir / "profile");
    ASSERT_FALSE(text.empty());
    const std::string words = test::read_bytes(text);
    // Finding the body first matters: an empty conversion would also lack the header and the
    // footer and so pass the two checks below.
    EXPECT_NE(words.find("Body words"), std::string::npos) << words;
    EXPECT_EQ(words.find("Company"), std::string::npos) << words;
    EXPECT_EQ(words.find("Confidential"), std::string::npos) << words;
    const auto docx = test::soffice_convert(dir / "page.html", "docx:MS Word 2007 XML", "docx", dir / "docx", dir / "profile");
    ASSERT_FALSE(docx.empty());
    // The pattern takes any header part, so the test doesn't depend on how LibreOffice numbers
    // them.
    const std::string header = test::capture_tool({"unzip", "-p", docx.string(), "word/header*.xml"}, 60);
    const std::string footer = test::capture_tool({"unzip", "-p", docx.string(), "word/footer*.xml"}, 60);
    EXPECT_NE(header.find("Company header"), std::string::npos);
    EXPECT_NE(footer.find("Confidential footer"), std::string::npos);
}

}  // namespace
}  // namespace ovisto::document::html
