// The Markdown writer: blocks, lists, tables, notes, styles and escapes; what it writes read
// back by our reader and by pandoc; GFM that pandoc writes read by our reader; a legacy-encoded
// file saved back unchanged.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/document/chars.hpp"
#include "core/document/formats.hpp"
#include "core/document/html/html.hpp"
#include "core/document/io.hpp"
#include "core/document/markdown/markdown.hpp"
#include "core/document/model_dump.hpp"
#include "tests/core/document/model_builders.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::document::markdown {
namespace {

using test::of;
using test::paragraph;
using test::text_run;

RunStyle bold() {
    RunStyle s;
    s.bold = true;
    return s;
}

TEST(MarkdownWriter, Blocks) {
    // The second field is the nesting level, counted from 0, so b1 is a bullet inside b0's list
    // and is expected four spaces further in.
    const ListItem b0{ListKind::Bullet, 0}, b1{ListKind::Bullet, 1}, n0{ListKind::Numbered, 0};
    struct Case {
        std::vector<Block> blocks;
        const char* markdown;
    };
    // The list cases show what ends a list: "z" is a plain paragraph between numbered items, so
    // "w" starts again at 1 and not at 3. Neighbouring code paragraphs share one fence, an empty
    // one among them staying as a blank line, and the fence turns to tildes when the code itself
    // holds three backticks. A title and a first-level heading are both written with one "#".
    // Empty paragraphs outside code leave no output, not even a line end.
    const std::vector<Case> cases = {
        {{paragraph({text_run("a")}, Role::body(), b0), paragraph({text_run("b")}, Role::body(), b1),
          paragraph({text_run("c")}, Role::body(), b0), paragraph({text_run("after")})},
         "- a\n    - b\n- c\n\nafter\n"},
        {{paragraph({text_run("x")}, Role::body(), n0), paragraph({text_run("y")}, Role::body(), n0),
          paragraph({text_run("z")}), paragraph({text_run("w")}, Role::body(), n0)},
         "1. x\n2. y\n\nz\n\n1. w\n"},
        {{paragraph({text_run("H")}, Role::heading(2)), paragraph({text_run("T")}, Role::title()),
          paragraph({text_run("q\u2028r")}, Role::quote())},
         "## H\n\n# T\n\n> q\\\n> r\n"},
        {{paragraph({text_run("*a*_b_")}, Role::code()), paragraph({}, Role::code()),
          paragraph({text_run("c")}, Role::code())},
         "```\n*a*_b_\n\nc\n```\n"},
        {{paragraph({text_run("```")}, Role::code())}, "~~~\n```\n~~~\n"},
        {{PageBreak{}, Rule{}}, "<div style=\"page-break-after: always\"></div>\n\n---\n"},
        {{paragraph({}), paragraph({})}, ""},
        {{}, ""},
    };
    // The whole output is compared, so the blank lines between blocks and the single line end
    // after the last one are part of what is tested.
    for (const Case& c : cases) EXPECT_EQ(write(of(c.blocks)), c.markdown);
}

TEST(MarkdownWriter, InlineStylesAndEscapes) {
    RunStyle bi = bold();
    bi.italic = true;
    RunStyle linked = bold();
    // The space and the parentheses in this address would end a bare link destination early, which
    // is why the expected text has it in angle brackets.
    linked.link = Symbol::intern("http://x.org/a b(c)");
    struct Case {
        std::vector<document::Run> runs;
        const char* markdown;
    };
    // Markers follow changes of style, not runs: bold then bold italic opens the bold once and
    // gives "**a*b***", not two pairs side by side. Link brackets go outside the bold markers.
    // Spaces at a paragraph's edges become "&#32;", because Markdown strips plain ones. Escapes
    // depend on the place: only the dot of "1." needs one to stop a list, and "|" is left alone
    // outside a table.
    const std::vector<Case> cases = {
        {{text_run("x", bi)}, "***x***"},
        {{text_run("a", bold()), text_run("b", bi)}, "**a*b***"},
        {{text_run("t", linked)}, "[**t**](<http://x.org/a b(c)>)"},
        {{text_run(" lead and trail ")}, "&#32;lead and trail&#32;"},
        {{text_run("1. not a list")}, "1\\. not a list"},
        {{text_run("# not a heading")}, "\\# not a heading"},
        {{text_run("*_[<a|b")}, "\\*\\_\\[\\<a|b"},
        // White space at the edge of a styled run stays outside its markers, which it would keep
        // from opening.
        {{text_run("x"), text_run(" y", bold())}, "x **y**"},
    };
    for (const Case& c : cases) EXPECT_EQ(write_inline(paragraph(c.runs), {}, "", false), c.markdown);
    // The last argument asks for the form used in a table cell. There a bare "|" would start
    // another cell and a real line break would end the row, so they become "\|" and "<br>".
    EXPECT_EQ(write_inline(paragraph({text_run("a|b\u2028c")}), {}, "", true), "a\\|b<br>c");
}

TEST(MarkdownWriter, TablesAndNotes) {
    Table t;
    Row head, body;
    Cell a, b, c;
    a.paragraphs = {Paragraph::plain("A")};
    b.paragraphs = {Paragraph::plain("B")};
    c.paragraphs = {Paragraph::plain("C")};
    head.cells = {a, b};
    // The body row has one cell under a header of two. The writer has to fill the row up, which
    // gives the empty second cell in "| C |  |".
    body.cells = {c};
    t.rows = {head, body};
    Document d = of({t});
    EXPECT_EQ(write(d), "| A | B |\n| --- | --- |\n| C |  |\n");

    // The run holds an index into the document's notes, counted from 0, while the written label
    // counts from 1: note 0 becomes "[^1]".
    Document n = of({paragraph({text_run("x"), Run::note_run(0)})});
    n.notes.push_back(Note{{Paragraph::plain("first"), Paragraph::plain("second")}, std::nullopt});
    // The second paragraph is indented by four spaces. Without them it would be read as body text
    // after the note, and the count of two paragraphs below would fail.
    EXPECT_EQ(write(n), "x[^1]\n\n[^1]: first\n\n    second\n");
    // Read back: the note keeps both paragraphs.
    Document back = read(write(n));
    ASSERT_EQ(back.notes.size(), 1u);
    EXPECT_EQ(back.notes[0].paragraphs.size(), 2u);
}

TEST(MarkdownWriter, LineBreaksInACellKeepTheRow) {
    struct Case {
        std::vector<document::Run> runs;
        std::string cell;       // as written
        std::string read_back;  // the cell's paragraphs read again: a break comes back as a paragraph
    };
    // Every kind of break becomes one "<br>", and "\r\n" counts as one break, not two. A space
    // before a break is written as "&#32;" so that it survives the reading back. In the last case
    // both runs are bold, yet the markers close before the break and open again after it, because
    // a closing marker must not follow white space.
    const Case cases[] = {
        {{text_run("a\u2028b")}, "a<br>b", "a|b"},
        {{text_run("a\nb")}, "a<br>b", "a|b"},
        {{text_run("a\r\nb")}, "a<br>b", "a|b"},
        {{text_run("a\rb\u2029c\vd")}, "a<br>b<br>c<br>d", "a|b|c|d"},
        {{text_run("a \nb")}, "a&#32;<br>b", "a |b"},
        {{text_run("x\n", bold()), text_run("y", bold())}, "**x**<br>**y**", "x|y"},
    };
    for (const Case& c : cases) {
        Table t;
        Row head, body;
        Cell h, cell;
        h.paragraphs = {Paragraph::plain("H")};
        cell.paragraphs = {paragraph(c.runs)};
        head.cells = {h};
        body.cells = {cell};
        t.rows = {head, body};
        const std::string md = write(of({t}));
        EXPECT_EQ(md, "| H |\n| --- |\n| " + c.cell + " |\n") << c.cell;
        Document back = read(md);
        // A break written as a real line end would split the row, and the rest of it would no
        // longer fit this shape. These checks also guard the indexing below, where a missing row
        // would be read out of bounds.
        ASSERT_EQ(back.blocks.size(), 1u) << md;
        const Table* read_table = std::get_if<Table>(&back.blocks[0]);
        ASSERT_TRUE(read_table) << md;
        ASSERT_EQ(read_table->rows.size(), 2u) << md;
        std::string text;
        // The paragraphs are joined with "|", so "a<br>b" reads back as "a|b". No separator is
        // added while the text is still empty.
        for (const Paragraph& p : read_table->rows[1].cells[0].paragraphs) text += (text.empty() ? "" : "|") + p.text();
        EXPECT_EQ(text, c.read_back) << md;
    }
}

TEST(MarkdownWriter, KeptMarkdownIsWrittenBack) {
    // The picture is named by a path and not held as data, so the path and the alternative text
    // both have to pass through the model unchanged.
    const std::string text = "See ![pic](photo.png) here.\n";
    EXPECT_EQ(write(read(text)), text);
}

// A document of every construct, written and read again, keeps its dump.
Document sample() {
    RunStyle it;
    it.italic = true;
    RunStyle st;
    st.strike = true;
    RunStyle link;
    link.link = Symbol::intern("https://example.org/a b (c)");
    RunStyle sup;
    sup.vertical = VerticalAlign::Superscript;
    RunStyle u;
    u.underline = true;
    Table t;
    Row r1, r2;
    Cell c1, c2, c3, c4;
    c1.paragraphs = {Paragraph::plain("Name")};
    c2.paragraphs = {Paragraph::plain("Qiymat")};
    // The "|" inside this cell has to be escaped on writing and restored on reading, or the row
    // would gain a cell.
    c3.paragraphs = {Paragraph::plain("o\u02BBzbek | g\u02BB")};
    c4.paragraphs = {paragraph({text_run("42", bold())})};
    r1.cells = {c1, c2};
    r2.cells = {c3, c4};
    t.rows = {r1, r2};
    Document d = of({
        paragraph({text_run("Sarlavha")}, Role::heading(1)),
        paragraph({text_run("Plain "), text_run("bold", bold()), text_run(" and "), text_run("italic", it),
                   text_run(" "), text_run("gone", st), text_run(" x"), text_run("2", sup), text_run(" "),
                   text_run("under", u), text_run(" "), text_run("link", link), Run::note_run(0)}),
        paragraph({text_run("Second")}, Role::heading(2)),
        paragraph({text_run("one")}, Role::body(), ListItem{ListKind::Bullet, 0}),
        paragraph({text_run("nested")}, Role::body(), ListItem{ListKind::Numbered, 1}),
        paragraph({text_run("two")}, Role::body(), ListItem{ListKind::Bullet, 0}),
        t,
        paragraph({text_run("let x = *y*;")}, Role::code()),
        paragraph({text_run("\u0420\u0443\u0441\u0441\u043a\u0438\u0439 [text] *stars* 1. #")}),
        paragraph({text_run("A quote")}, Role::quote()),
        Rule{},
    });
    // This is note 0, the one the second paragraph refers to; the index and the order of adding
    // must agree.
    d.notes.push_back(Note{{Paragraph::plain("Izoh")}, std::nullopt});
    const std::string png =
        html::base64_decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")
            .value_or("");
    d.images.push_back(Image::from_data(SharedBytes(png), "png"));
    // The image paragraph has to stay the last block, since PandocReadsWhatWeWriteAsOurModel
    // removes it with pop_back.
    d.blocks.push_back(paragraph({text_run("Image: "), Run::image_run(0)}));
    return d;
}

TEST(MarkdownWriter, RoundTripKeepsTheDump) {
    const Document d = sample();
    const std::string md = write(d);
    Document back = read(md);
    // The dumps compare the two models; the second check below then asks that writing the model
    // read back gives the same text, so that repeated saving does not make a file drift.
    EXPECT_EQ(dump(back), dump(d)) << md;
    EXPECT_EQ(write(back), md);
}

TEST(MarkdownWriter, LegacyEncodedFileIsSavedBackByteForByte) {
    const std::string utf8 =
        "# \u0417\u0430\u0433\u043e\u043b\u043e\u0432\u043e\u043a\n\n"
        "\u0422\u0435\u043a\u0441\u0442 **\u0436\u0438\u0440\u043d\u044b\u0439** \u0438 *\u043a\u0443\u0440\u0441\u0438\u0432*.\n\n"
        "- \u043e\u0434\u0438\u043d\n- \u0434\u0432\u0430\n\n"
        "\u041f\u043e\u0441\u043b\u0435\u0434\u043d\u0438\u0439 \u0430\u0431\u0437\u0430\u0446 \u0434\u043b\u044f "
        "\u043f\u0440\u043e\u0432\u0435\u0440\u043a\u0438 \u043a\u043e\u0434\u0438\u0440\u043e\u0432\u043a\u0438.\n";
    std::string crlf;
    for (char c : utf8) {
        // Each "\n" gets a "\r" before it, so the encoded bytes hold CRLF line ends that the
        // reader has to detect.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const std::string bytes = text::encode(crlf, text::TextEncoding{"windows-1251", text::LineEnding::Lf, false});
    // The qualified read and write take bytes and a format and may fail, unlike the Markdown ones
    // used above, which work on text. No encoding is passed here, so the reader must find it from
    // the bytes alone.
    auto doc = document::read(SharedBytes(bytes), DocFormat::Markdown);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->encoding);
    EXPECT_EQ(doc->encoding->encoding, "windows-1251");
    EXPECT_EQ(doc->encoding->line_ending, text::LineEnding::CrLf);
    // Nothing but the document is passed on, so the encoding and line ending recorded in it are
    // what lets the writer produce the original bytes.
    auto saved = document::write(*doc, DocFormat::Markdown);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, bytes);
}

// --- against pandoc

class MarkdownPeers : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so the tests below can call
        // pandoc without asking again.
        if (!test::have_tool("pandoc")) GTEST_SKIP() << "pandoc is needed";
    }
    std::string pandoc(const std::vector<std::string>& args, const std::string& input) {
        test::write_bytes(dir / "in", input);
        std::vector<std::string> argv = {"pandoc"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {(dir / "in").string(), "-o", (dir / "out").string()});
        // The function returns a value, so a fatal ASSERT cannot be used here; a failed run is
        // recorded and the function goes on.
        EXPECT_EQ(test::run_tool(argv, 120), 0);
        return test::read_bytes(dir / "out");
    }
    test::ScratchDir dir;
};

// pandoc's JSON blocks reduced to the structure our model has: "H1 text", "P text", "BULLET"
// and "ORDERED" with their items' blocks one level deeper, "TABLE rows", "CODE", "RULE".
void flatten_inlines(const nlohmann::json& inlines, std::string& text, std::vector<std::string>& marks) {
    // Text and marks are collected side by side: bold "a" inside a link adds "a" to the text, and
    // "link" with its address, then "Strong", to the marks. Both outputs are appended to and never
    // cleared, so one list of marks can gather a whole document. An inline of a type not named
    // here adds nothing.
    for (const auto& in : inlines) {
        const std::string t = in.value("t", "");
        if (t == "Str") {
            text += in["c"].get<std::string>();
        } else if (t == "Space" || t == "SoftBreak") {
            text += ' ';
        } else if (t == "LineBreak") {
            text += '\n';
        } else if (t == "Code") {
            text += in["c"][1].get<std::string>();
        } else if (t == "Link") {
            // A link's content is its attributes, its inlines and a pair of address and title,
            // hence the indexes 1 for the text and 2, 0 for the address.
            marks.push_back("link " + in["c"][2][0].get<std::string>());
            flatten_inlines(in["c"][1], text, marks);
        } else if (t == "Image") {
            marks.push_back("image");
        } else if (t == "Note") {
            // A note counts once, where it is referred to. Its own blocks are not entered, so
            // their text and styles do not appear.
            marks.push_back("note");
        } else if (t == "Strong" || t == "Emph" || t == "Strikeout" || t == "Superscript" || t == "Subscript" ||
                   t == "Underline") {
            marks.push_back(t);
            flatten_inlines(in["c"], text, marks);
        } else if (t == "RawInline") {
            // "<u>" and the like, which gfm keeps raw
        } else if (t == "Span") {
            flatten_inlines(in["c"][1], text, marks);
        }
    }
}

void pandoc_blocks(const nlohmann::json& blocks, int depth, std::vector<std::string>& out, std::vector<std::string>& marks) {
    const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
    for (const auto& b : blocks) {
        const std::string t = b.value("t", "");
        std::string text;
        if (t == "Header") {
            flatten_inlines(b["c"][2], text, marks);
            out.push_back(pad + "H" + std::to_string(b["c"][0].get<int>()) + " " + text);
        } else if (t == "Para" || t == "Plain") {
            // Pandoc uses Plain for the text of tight list items and Para for loose ones. Both
            // give "P", so the spacing of a list does not affect the comparison.
            flatten_inlines(b["c"], text, marks);
            out.push_back(pad + "P " + text);
        } else if (t == "BulletList" || t == "OrderedList") {
            // A bullet list's content is its items, while an ordered list has its numbering
            // attributes first and the items at index 1.
            const auto& items = t == "BulletList" ? b["c"] : b["c"][1];
            for (const auto& item : items) {
                out.push_back(pad + (t == "BulletList" ? "-" : "#"));
                // An item's later paragraphs are body paragraphs in our model (it has no
                // multi-paragraph items); its nested lists stay nested.
                for (std::size_t k = 0; k < item.size(); ++k) {
                    const std::string kind = item[k].value("t", "");
                    const bool later_paragraph = k > 0 && (kind == "Para" || kind == "Plain");
                    // The block is wrapped in an array of one because the function takes a list.
                    // For an item "a" with a numbered item "b" nested in it the lines are "-", "
                    // P a", "  #", "    P b".
                    pandoc_blocks(nlohmann::json::array({item[k]}), later_paragraph ? 0 : depth + 1, out, marks);
                }
            }
        } else if (t == "CodeBlock") {
            out.push_back(pad + "CODE " + b["c"][1].get<std::string>());
        } else if (t == "HorizontalRule") {
            out.push_back(pad + "RULE");
        } else if (t == "BlockQuote") {
            out.push_back(pad + ">");
            pandoc_blocks(b["c"], depth + 1, out, marks);
        } else if (t == "Table") {
            std::vector<nlohmann::json> rows;
            for (const auto& r : b["c"][3][1]) rows.push_back(r);  // head rows
            // A table's content has its head at index 3 and its bodies at index 4, and each body
            // keeps its ordinary rows at index 3. A body's own head rows and the table's foot are
            // not counted.
            for (const auto& body : b["c"][4])
                for (const auto& r : body[3]) rows.push_back(r);
            out.push_back(pad + "TABLE " + std::to_string(rows.size()));
            // The cells' marks count; their blocks have no place in the outline.
            std::vector<std::string> ignored;
            for (const auto& r : rows)
                for (const auto& cell : r[1]) pandoc_blocks(cell[4], depth + 1, ignored, marks);
        } else if (t == "RawBlock") {
            out.push_back(pad + "RAW");
        }
    }
}

// Our model in the same form.
std::vector<std::string> model_blocks(const Document& d, std::vector<std::string>& marks) {
    std::vector<std::string> out;
    auto inlines = [&](const Paragraph& p) {
        std::string text;
        std::optional<Symbol> link;
        for (const document::Run& r : p.runs) {
            if (r.image) marks.push_back("image");
            if (r.note) marks.push_back("note");
            // A link is marked where it begins, not for each run: two neighbouring runs with the
            // same link, one of them bold, give one "link" and one "Strong", as pandoc's single
            // Link around both does. A run without a link resets this, so the same address later
            // in the paragraph counts again.
            if (r.style.link != link) {
                if (r.style.link) marks.push_back("link " + std::string(r.style.link->name()));
                link = r.style.link;
            }
            // Styles are marked for each run, so two bold runs side by side would give "Strong"
            // twice. Underline and vertical position get no mark, since their tags are raw inlines
            // to pandoc's gfm reader and flatten_inlines passes over those.
            if (r.style.bold) marks.push_back("Strong");
            if (r.style.italic) marks.push_back("Emph");
            if (r.style.strike) marks.push_back("Strikeout");
            if (r.is_text_run())
                for (char32_t c : code_points(r.text.str())) {
                    // U+2028 is the model's line break inside a paragraph; it becomes the same
                    // "\n" that flatten_inlines writes for a LineBreak.
                    if (c == 0x2028)
                        text += '\n';
                    else
                        append_utf8(text, c);
                }
        }
        return text;
    };
    for (std::size_t i = 0; i < d.blocks.size(); ++i) {
        const Block& b = d.blocks[i];
        if (const auto* p = as_paragraph(b)) {
            if (p->style.role.is(Role::Tag::Code)) {
                std::string code;
                // Pandoc has one block for a whole fence where the model has a paragraph for each
                // line, so a stretch of code paragraphs is gathered into one entry. The inner loop
                // moves i along with k.
                for (std::size_t k = i; k < d.blocks.size() && as_paragraph(d.blocks[k]) &&
                                        as_paragraph(d.blocks[k])->style.role.is(Role::Tag::Code);
                     ++k, ++i) {
                    if (k > 0 && !code.empty()) code += '\n';
                    code += code_line(as_paragraph(d.blocks[k])->runs);
                }
                // The inner loop leaves i one past the last code paragraph, and the outer loop
                // adds one more. With code at 3 and 4, i ends at 5, goes back to 4 here and
                // continues at 5, so the block after the code is not skipped.
                --i;
                out.push_back("CODE " + code);
                continue;
            }
            std::string pad;
            if (p->style.list) {
                // The marker is indented by two spaces a level and its paragraph by two more, as
                // pandoc_blocks does by recursion: a numbered item at level 1 gives "  #" and then
                // "    P nested".
                for (int l = 0; l < p->style.list->level; ++l) pad += "  ";
                out.push_back(pad + (p->style.list->kind == ListKind::Bullet ? "-" : "#"));
                pad += "  ";
            }
            if (p->style.role.is(Role::Tag::Quote)) {
                // Each quoted paragraph gets its own ">" line. That equals pandoc's one line for
                // each block quote when a quote holds a single paragraph, as in sample().
                out.push_back(pad + ">");
                pad += "  ";
            }
            std::string head = p->style.role.is(Role::Tag::Heading) ? "H" + std::to_string(p->style.role.level)
                                                                     : "P";
            out.push_back(pad + head + " " + inlines(*p));
        } else if (const auto* t = as_table(b)) {
            out.push_back("TABLE " + std::to_string(t->rows.size()));
            for (const Row& r : t->rows)
                for (const Cell& c : r.cells)
                    for (const Paragraph& p : c.paragraphs) inlines(p);
        } else if (std::holds_alternative<Rule>(b)) {
            out.push_back("RULE");
        }
    }
    // Notes add marks but no lines. The note in sample() is plain, so it adds neither.
    for (const Note& n : d.notes)
        for (const Paragraph& p : n.paragraphs) inlines(p);
    return out;
}

// pandoc nests items under the item before them; our model keeps one flat list of items with
// levels. The pandoc outline is turned into the same flat form by dropping its nesting marks'
// repeats: each item line already carries its depth.
std::vector<std::string> flat(std::vector<std::string> lines) {
    // The lines come out unchanged and in the same order, as their padding already holds the
    // depth.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) out.push_back(lines[i]);
    return out;
}

TEST_F(MarkdownPeers, PandocReadsWhatWeWriteAsOurModel) {
    Document d = sample();
    d.blocks.pop_back();  // pandoc's gfm reader keeps no data images in its structure test below
    const std::string md = write(d);
    const auto json = nlohmann::json::parse(pandoc({"-f", "gfm", "-t", "json"}, md));
    std::vector<std::string> theirs, their_marks, ours, our_marks;
    pandoc_blocks(json["blocks"], 0, theirs, their_marks);
    ours = model_blocks(d, our_marks);
    EXPECT_EQ(flat(theirs), ours) << md;
    // The two sides collect marks in different orders: pandoc from the outer style inwards, ours
    // in a fixed order for each run. Sorting leaves only which marks occur and how often to be
    // compared, while the outlines above are compared in order.
    std::sort(their_marks.begin(), their_marks.end());
    std::sort(our_marks.begin(), our_marks.end());
    EXPECT_EQ(their_marks, our_marks) << md;

    // The image, written as a data URI, is an image for pandoc too.
    const std::string with_image = write(sample());
    const std::string native = pandoc({"-f", "gfm", "-t", "native"}, with_image);
    EXPECT_NE(native.find("Image"), std::string::npos);
    EXPECT_NE(native.find("data:image/png;base64,"), std::string::npos);
}

TEST_F(MarkdownPeers, GfmWrittenByPandocReadsIntoTheSameStructure) {
    for (const char* name : {"pandoc.html", "mixed.html"}) {
        const std::string page =
            test::read_bytes(std::filesystem::path(OVISTO_SOURCE_DIR) / "tests/fuzz/corpus/html" / name);
        // Turning off native divs and spans keeps those wrappers out of pandoc's structure, and
        // turning off raw_html keeps the writer from falling back on tags that Markdown has no
        // form for.
        const std::string gfm = pandoc({"-f", "html-native_divs-native_spans", "-t", "gfm-raw_html"}, page);
        // Pandoc reads its own output again, so both readers start from the same text and whatever
        // was lost on the way from HTML to gfm does not count as a difference.
        const auto json = nlohmann::json::parse(pandoc({"-f", "gfm", "-t", "json"}, gfm));
        std::vector<std::string> theirs, their_marks, our_marks;
        pandoc_blocks(json["blocks"], 0, theirs, their_marks);
        // Raw HTML blocks pandoc keeps have no model form; our reader keeps their text.
        std::erase_if(theirs, [](const std::string& s) { return s.find("RAW") != std::string::npos; });
        const Document d = read(gfm);
        auto ours = model_blocks(d, our_marks);
        // The counterpart of removing the RAW lines above: a paragraph that starts with "<" and
        // ends with ">" is taken for the text of a raw HTML block.
        std::erase_if(ours, [](const std::string& s) {
            return s.find("P <") != std::string::npos && s.ends_with(">");
        });
        // An indented code block is a paragraph line to our reader (only fences make code).
        for (std::string& s : theirs)
            if (s.starts_with("CODE ")) s = "P " + std::string(trim(std::string_view(s).substr(5)));
        std::sort(their_marks.begin(), their_marks.end());
        std::sort(our_marks.begin(), our_marks.end());
        EXPECT_EQ(their_marks, our_marks) << name;
        EXPECT_EQ(theirs, ours) << name << "\n" << gfm;
    }
}

// Word files whose emphasis starts a paragraph or ends at punctuation: pandoc's CommonMark
// reader closes every marker we write, as Word set the text.
TEST_F(MarkdownPeers, CommonMarkClosesTheEmphasisOfWordFiles) {
    const std::filesystem::path file = test::shared_corpus("faults") / "docx" / "made-md_bolditalic_start.docx";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "the shared corpus lacks " << file;
    auto d = document::read(SharedBytes(test::read_bytes(file)), DocFormat::Docx);
    ASSERT_TRUE(d) << d.error().display();
    const std::string md = write(*d);
    const std::string html = pandoc({"-f", "commonmark", "-t", "html"}, md);
    // The bold ends at a colon inside a longer italic stretch, so the bold has to close there
    // while the italic stays open to the end of the sentence.
    EXPECT_NE(html.find("<em><strong>Diqqat:</strong> bu gap kursivda yozilgan.</em>"), std::string::npos) << md << html;
    EXPECT_NE(html.find("Oddiy matn, <em><strong>qalin</strong> va kursiv</em> tugadi."), std::string::npos) << md << html;
    // A marker that fails to open or close is left in the HTML as a literal asterisk, so finding
    // none shows that every marker was understood.
    EXPECT_EQ(html.find('*'), std::string::npos) << md << html;
}

}  // namespace
}  // namespace ovisto::document::markdown
