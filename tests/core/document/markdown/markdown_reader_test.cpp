// The Markdown reader: line rules, tables, notes, inline styles, links and images, and the
// time a paragraph of delimiters takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <string>
#include <vector>

#include "core/document/formats.hpp"
#include "core/document/html/html.hpp"
#include "core/document/markdown/markdown.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::document::markdown {
namespace {

// Hands back a reference into the document, so a caller passing a temporary, as in
// para(read(text), 0), may use the result only within that same expression. A missing block or one
// of another kind records a non-fatal failure and yields the static empty paragraph, which
// outlives the call, so the test carries on and reports its other cases.
const Paragraph& para(const Document& d, std::size_t i) {
    static const Paragraph kNone;
    if (i >= d.blocks.size() || !as_paragraph(d.blocks[i])) {
        ADD_FAILURE() << "block " << i << " is not a paragraph";
        return kNone;
    }
    return *as_paragraph(d.blocks[i]);
}

// "role:level list=kind/level text" for every block.
std::vector<std::string> outline(const Document& d) {
    // One entry per block, in document order. Comparing whole outlines therefore catches an extra,
    // missing or reordered block as well as a wrong role, which a look at single blocks would not.
    std::vector<std::string> out;
    for (const Block& b : d.blocks) {
        if (const auto* p = as_paragraph(b)) {
            std::string s;
            switch (p->style.role.tag) {
                case Role::Tag::Body: s = "P"; break;
                case Role::Tag::Title: s = "T"; break;
                case Role::Tag::Heading: s = "H" + std::to_string(p->style.role.level); break;
                case Role::Tag::Quote: s = "Q"; break;
                case Role::Tag::Code: s = "C"; break;
            }
            // The list part follows the role, and levels count from 0: a body paragraph in a
            // bullet list nested once reads "P -1 b", a top-level numbered one "P #0 a".
            if (p->style.list)
                s += (p->style.list->kind == ListKind::Bullet ? " -" : " #") + std::to_string(p->style.list->level);
            out.push_back(s + " " + p->text());
        } else if (std::holds_alternative<Rule>(b)) {
            out.push_back("RULE");
        } else if (std::holds_alternative<PageBreak>(b)) {
            out.push_back("BREAK");
        } else if (const auto* t = as_table(b)) {
            std::string s = "TABLE";
            // Cells are counted row by row, so ragged rows stay visible: a header of two cells
            // followed by rows of three and one gives "TABLE 2 3 1".
            for (const Row& r : t->rows) s += " " + std::to_string(r.cells.size());
            out.push_back(s);
        }
    }
    return out;
}

using Lines = std::vector<std::string>;

TEST(MarkdownReader, LineRules) {
    struct Case {
        const char* text;
        Lines outline;
    };
    // Some cases turn on a single column or character. In the five-item list, "- e" stands at
    // column 4, short of the content column 5 of "- d", so it cannot nest, and it is too deep for
    // a new top-level item: it joins d's text. "1.5 more" has no space after the dot and is no
    // marker. "14. doors" and a bare "*" do not interrupt a paragraph. A fence closes only at its
    // own character repeated at least as often: "``" stays code where "````" ends it, and each
    // code line becomes a block.
    const Case cases[] = {
        {"Title\n===\n", {"H1 Title"}},
        {"Sub\n---\n", {"H2 Sub"}},
        {"- item\n---\n", {"P -0 item", "RULE"}},
        {"#### four\n", {"H3 four"}},
        {"#word\n", {"P #word"}},
        {"# closed ##\n", {"H1 closed"}},
        {"# C#\n", {"H1 C#"}},
        {"- a\n  - b\n- c\n\t- d\n", {"P -0 a", "P -1 b", "P -0 c", "P -1 d"}},
        // an item nests only from its parent's content column on; four columns past its
        // container's content a marker is text
        {"- a\n - b\n  - c\n   - d\n    - e\n", {"P -0 a", "P -0 b", "P -0 c", "P -0 d - e"}},
        {"- a\n    - b\n", {"P -0 a", "P -1 b"}},
        {"1. a\n\n  2. b\n\n    3. c\n", {"P #0 a", "P #0 b", "P 3. c"}},
        {"> foo\n    - bar\n", {"Q foo - bar"}},
        {"1) one\n12. twelve\n1.5 more\n", {"P #0 one", "P #0 twelve 1.5 more"}},
        {"> quoted\ngoes on\n", {"Q quoted goes on"}},
        {"> a\n>\n> b\n", {"Q a", "Q b"}},
        {"text\n> quote\n", {"P text", "Q quote"}},
        {"***\n___\n- - -\n", {"RULE", "RULE", "RULE"}},
        {"\\pagebreak\n<div style=\"page-break-after: always\"></div>\n", {"BREAK", "BREAK"}},
        {"```rust\nlet *a* = 1;\n~~~\n\n```\nafter\n", {"C let *a* = 1;", "C ~~~", "C ", "P after"}},
        {"```\nnever closed\n", {"C never closed"}},
        {"    indented\n", {"P indented"}},
        {"para\n14. doors\n*\n", {"P para 14. doors *"}},
        {"> q\n===\n", {"Q q ==="}},
        {"```\n``\n````\n", {"C ``"}},
        {"<div>\n*a* _b_\n</div>\n\nafter\n", {"P <div> *a* _b_ </div>", "P after"}},
        {"<del>\n*a*\n</del>\n", {"P <del> *a* </del>"}},
        {"- a\n\n    after blank\n", {"P -0 a", "P after blank"}},
        {"| a | b |\n|---|:-:|\n| 1 | 2 | 3 |\n| x |\n", {"TABLE 2 3 1"}},
        {"a | b\n--- | ---\n", {"TABLE 2"}},
        {"a | b\nnot a delimiter\n", {"P a | b not a delimiter"}},
    };
    for (const Case& c : cases) EXPECT_EQ(outline(read(c.text)), c.outline) << c.text;
}

TEST(MarkdownReader, LineJoinsAndBreaks) {
    struct Case {
        const char* text;
        const char* joined;
    };
    // A hard break is held as U+2028 inside the paragraph's text, while a plain line end becomes a
    // space. Two backslashes at a line's end are an escaped backslash and thus no break. The
    // fourth case also shows that a carriage return does not hide the spaces before it, and that
    // trailing spaces on the last line leave no break behind.
    const Case cases[] = {
        {"one\\\ntwo\n", "one\u2028two"},
        {"one\\\\\ntwo\n", "one\\ two"},
        {"one  \ntwo\n", "one\u2028two"},
        {"one   \r\ntwo  \r\n", "one\u2028two"},
        {"a<br>b<BR/>c<br />d\n", "a\u2028b\u2028c\u2028d"},
    };
    for (const Case& c : cases) EXPECT_EQ(para(read(c.text), 0).text(), c.joined) << c.text;
}

struct Styled {
    // The constructor is not explicit and defaults all but the text, so a case can write {"it",
    // false, true} and name only the leading fields it needs. The booleans go by position: bold,
    // italic, strike, underline. Changing their order would silently alter the meaning of every
    // case.
    Styled(std::string t, bool b = false, bool i = false, bool s = false, bool u = false,
           VerticalAlign v = VerticalAlign::Baseline, std::string l = "")
        : text(std::move(t)), bold(b), italic(i), strike(s), underline(u), vertical(v), link(std::move(l)) {}
    std::string text;
    bool bold = false, italic = false, strike = false, underline = false;
    VerticalAlign vertical = VerticalAlign::Baseline;
    std::string link;
    // Memberwise equality means that a field added to this struct is compared at once; styled()
    // must then fill it too.
    bool operator==(const Styled&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Styled
// for failures to print readable runs.
std::ostream& operator<<(std::ostream& o, const Styled& s) {
    return o << "{" << s.text << (s.bold ? " b" : "") << (s.italic ? " i" : "") << (s.strike ? " s" : "")
             << (s.underline ? " u" : "") << " v" << static_cast<int>(s.vertical) << " " << s.link << "}";
}

std::vector<Styled> styled(const Paragraph& p) {
    // Runs are copied one to one and never merged, so the expected lists also fix where the reader
    // splits the text. A run without a link gets an empty link string, which is what the default
    // in Styled stands for.
    std::vector<Styled> out;
    for (const document::Run& r : p.runs) {
        out.push_back({r.text.str(), r.style.bold, r.style.italic, r.style.strike, r.style.underline, r.style.vertical,
                       r.style.link ? std::string(r.style.link->name()) : ""});
    }
    return out;
}

TEST(MarkdownReader, InlineStyles) {
    struct Case {
        const char* text;
        std::vector<Styled> runs;
    };
    // Flanking decides many of these. In "**foo **bar baz**" the second pair follows a space and
    // can only open, so the last pair closes it and the first stays text. In "*foo**bar*" the
    // middle run could both open and close, but 1 + 2 is a multiple of three, so it may not pair
    // with the single asterisk. For code spans, one space is stripped from each side unless the
    // span is all spaces. Among references, "&#x110000;" lies past the last code point and becomes
    // U+FFFD, while eight decimal digits are too many to be a reference at all.
    const Case cases[] = {
        {"**bold** and *it*", {{"bold", true}, {" and "}, {"it", false, true}}},
        {"a * b * c", {{"a * b * c"}}},
        {"snake_case_name", {{"snake_case_name"}}},
        {"__strong__ _em_", {{"strong", true}, {" "}, {"em", false, true}}},
        {"~~gone~~", {{"gone", false, false, true}}},
        {"<u>u</u><sup>2</sup><sub>x</sub>",
         {{"u", false, false, false, true},
          {"2", false, false, false, false, VerticalAlign::Superscript},
          {"x", false, false, false, false, VerticalAlign::Subscript}}},
        {"<span>x", {{"<span>x"}}},
        {"``a ` b``", {{"a ` b"}}},
        {"` `", {{" "}}},
        {"`` x ``", {{"x"}}},
        {"`open", {{"`open"}}},
        {"\\*not\\* \\q", {{"*not* \\q"}}},
        // a delimiter that nothing closes stays text, and so does what it would have styled
        {"_(_foo)", {{"_(_foo)"}}},
        {"*a **b", {{"*a **b"}}},
        {"x **a* y", {{"x *"}, {"a", false, true}, {" y"}}},
        // a closer takes the nearest opener of its character; openers of another style between
        // them are text; the rule of three
        {"**foo **bar baz**", {{"**foo "}, {"bar baz", true}}},
        {"**a **b** c", {{"**a "}, {"b", true}, {" c"}}},
        {"*foo**bar*", {{"foo**bar", false, true}}},
        {"*foo __bar *baz bim__ bam*", {{"foo ", false, true}, {"bar *baz bim", true, true}, {" bam", false, true}}},
        {"**open _and_ on", {{"**open "}, {"and", false, true}, {" on"}}},
        {"~~a", {{"~~a"}}},
        {"*a* _b", {{"a", false, true}, {" _b"}}},
        {"**a __b** c", {{"a __b", true}, {" c"}}},
        // a code span ends only at a run of as many backticks
        {"`a``b`", {{"a``b"}}},
        {"``a`b``c", {{"a`bc"}}},
        {"a ```x`` y", {{"a ```x`` y"}}},
        {"`  `", {{"  "}}},
        {"&amp; &copy; &nope;", {{"& \u00a9 &nope;"}}},
        {"fianc&eacute;e &Ouml; &rarr; &copy &#x110000; &#12345678;",
         {{"fianc\u00e9e \u00d6 \u2192 &copy \ufffd &#12345678;"}}},
        {"[text](<http://x.org/a> \"title\")", {{"text", false, false, false, false, VerticalAlign::Baseline, "http://x.org/a"}}},
        {"[t](<a b (c)>) x", {{"t", false, false, false, false, VerticalAlign::Baseline, "a b (c)"}, {" x"}}},
        {"[no link]()", {{"no link"}}},
        {"[**b**](u)", {{"b", true, false, false, false, VerticalAlign::Baseline, "u"}}},
        {"[unclosed", {{"[unclosed"}}},
        {"[a](/u (t)) x", {{"a", false, false, false, false, VerticalAlign::Baseline, "/u"}, {" x"}}},
        // not links, not emphasis, kept tags and autolinks: every character stays
        {"[a](/my uri)", {{"[a](/my uri)"}}},
        {"[a](<b)c", {{"[a](<b)c"}}},
        {"[l](/u \"t \"and\" t\")", {{"[l](/u \"t \"and\" t\")"}}},
        {"a*\"foo\"*", {{"a*\"foo\"*"}}},
        {"*(*foo)", {{"*(*foo)"}}},
        {"*[bar*](/u)", {{"*"}, {"bar*", false, false, false, false, VerticalAlign::Baseline, "/u"}}},
        {"*<a title=\"*\">", {{"*<a title=\"*\">"}}},
        {"<https://x.org/\\*>", {{"<https://x.org/\\*>"}}},
        // brackets pair up; a link holds no link; code spans and tags bind tighter than brackets
        {"[link [foo [bar]]](/uri)", {{"link [foo [bar]]", false, false, false, false, VerticalAlign::Baseline, "/uri"}}},
        {"[foo [bar](/uri)](/uri)", {{"[foo "}, {"bar", false, false, false, false, VerticalAlign::Baseline, "/uri"}, {"](/uri)"}}},
        {"[link] bar](/uri)", {{"[link] bar](/uri)"}}},
        {"[not a `link](/foo`)", {{"[not a link](/foo)"}}},
        {"[foo <bar attr=\"](baz)\">", {{"[foo <bar attr=\"](baz)\">"}}},
        {"[link](foo(and(bar)))", {{"link", false, false, false, false, VerticalAlign::Baseline, "foo(and(bar))"}}},
        {"[link](foo(and(bar))", {{"[link](foo(and(bar))"}}},
        {"[link](<foo\nbar>)", {{"[link](<foo bar>)"}}},
        // a backslash line end inside a code span is text
        {"`code\\\nspan`", {{"code\\ span"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(styled(para(read(c.text), 0)), c.runs) << c.text;
}

// Bold italic as our own writer emits it, and a single emphasis closing inside a pair: the
// innermost opener closes first, and no asterisk is left as text.
TEST(MarkdownReader, BoldItalicRunsCloseInnermostFirst) {
    struct Case {
        const char* text;
        std::vector<Styled> runs;
    };
    // In "**a *b***" the closing run of three is spent from the inside out: one asterisk ends the
    // italic opened last, and the remaining two end the bold. Taking two first would leave a stray
    // asterisk in the text.
    const Case cases[] = {
        {"***x***", {{"x", true, true}}},
        {"**a *b***", {{"a ", true}, {"b", true, true}}},
        {"**a*b***", {{"a", true}, {"b", true, true}}},
        {"*a **b***", {{"a ", false, true}, {"b", true, true}}},
        {"___x___", {{"x", true, true}}},
        {"***x*** and ***y***", {{"x", true, true}, {" and "}, {"y", true, true}}},
        {"**bold *it* bold**", {{"bold ", true}, {"it", true, true}, {" bold", true}}},
        {"*it **bold** it*", {{"it ", false, true}, {"bold", true, true}, {" it", false, true}}},
    };
    for (const Case& c : cases) EXPECT_EQ(styled(para(read(c.text), 0)), c.runs) << c.text;
    // What the writer makes of bold italic reads back as it was.
    for (const Case& c : cases) {
        const Document once = read(c.text);
        // Styled runs are compared rather than markup, so the writer may choose its own
        // delimiters, for "___x___" say, as long as the styles and the run boundaries survive.
        EXPECT_EQ(styled(para(read(write(once)), 0)), c.runs) << write(once);
    }
}

// Where a run of three delimiters meets a run of two, each paragraph of the file reads as the
// CommonMark specification gives it (its examples 415, 419, 446 and 458).
TEST(MarkdownReader, ThreeDelimitersMeetingTwo) {
    const std::filesystem::path file = test::shared_corpus("faults") / "md" / "commonmark-emphasis_3_2.md";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "the shared corpus lacks " << file;
    std::ifstream in(file, std::ios::binary);
    // The parentheses around the first iterator keep the line from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::vector<Styled>> want = {
        {{"foo", true, true}, {" bar", false, true}},  // <em><strong>foo</strong> bar</em>
        {{"foo"}, {"bar", true}, {"***baz"}},          // foo<strong><strong><strong>bar</strong>…</strong>***baz
        {{"*"}, {"foo", true}},                        // *<strong>foo</strong>
        {{"_"}, {"foo", true}},                        // _<strong>foo</strong>
    };
    const Document d = read(text);
    // This must hold before the loop, which pairs block i with want[i] and would not notice
    // surplus blocks.
    ASSERT_EQ(d.blocks.size(), want.size()) << text;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(styled(para(d, i)), want[i]) << "paragraph " << i;
}

// A real picture's data address is far longer than a link's window: it is still a picture.
TEST(MarkdownReader, LongDataAddressesArePictures) {
    std::ifstream in(std::filesystem::path(OVISTO_SOURCE_DIR) / "resources/icons/ovisto-desktop.png", std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Stops the test if the icon could not be read, since the string would then be empty.
    ASSERT_GT(png.size(), 3000u);
    const std::string uri = "data:image/png;base64," + html::base64_encode(png);
    // Needed besides the check on the file's size: base64 turns 3 bytes into 4 characters, so 3001
    // bytes plus the 22-character prefix make only 4026, still under 4096.
    ASSERT_GT(uri.size(), 4096u);
    struct Case {
        std::string text;
        // Number of pictures the reader must take out of the text; 0 marks input that has to
        // remain literal.
        std::size_t images;
    } cases[] = {
        {"![pic](" + uri + ") after\n", 1},
        {"![pic](" + uri + " \"title\")\n", 1},
        {"Before ![a](" + uri + ") and ![b](" + uri + ")\n", 2},
        {"![pic](" + uri + "\n", 0},           // never closed: text
        {"![pic](" + uri + " more words)\n", 0},  // no address has spaces
    };
    for (const Case& c : cases) {
        const Document d = read(c.text);
        // Fatal, because the loop below would pass without comparing anything if no image had been
        // read.
        ASSERT_EQ(d.images.size(), c.images) << c.text.substr(0, 40);
        for (const Image& image : d.images) EXPECT_EQ(image.data.view(), png);
        if (c.images == 0) {
            // With no picture made, the address itself must still be found in the paragraph, so
            // nothing was dropped on the way.
            EXPECT_NE(para(d, 0).text().find("base64,"), std::string::npos);
        }
    }
    // Through the writer and back.
    const Document d = read("![pic](" + uri + ")\n");
    // The picture's bytes have to survive being encoded again by the writer and decoded by the
    // reader.
    const Document again = read(write(d));
    ASSERT_EQ(again.images.size(), 1u);
    EXPECT_EQ(again.images[0].data.view(), png);
}

TEST(MarkdownReader, ImagesAndNotes) {
    const std::string png_uri =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    Document d = read("![alt](" + png_uri + ") and ![pic](photo.png \"t\")\n");
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_EQ(d.images[0].format, "png");
    // Refers into d, so everything checked through it has to come before d is assigned again
    // below.
    const Paragraph& p = para(d, 0);
    ASSERT_EQ(p.runs.size(), 3u);
    // A run names its picture by index into the document's images, here the first and only one.
    EXPECT_EQ(p.runs[0].image, 0u);
    ASSERT_TRUE(p.runs[2].native);
    // A picture given by a path is not loaded: it becomes a native run that keeps its source
    // verbatim, title included, with the alternative text beside it.
    EXPECT_EQ(p.runs[2].native->markup, "![pic](photo.png \"t\")");
    EXPECT_EQ(p.runs[2].native->text, "pic");
    EXPECT_EQ(p.runs[2].native->format, DocFormat::Markdown);

    d = read("Text[^n] and[^missing].\n\n[^n]: First line\ncontinued.\n\n    Second paragraph.\n\nBody again.\n");
    // A reference without a definition still gets a note, so its marker has something to point at;
    // that note has no paragraphs.
    ASSERT_EQ(d.notes.size(), 2u);
    ASSERT_EQ(d.notes[0].paragraphs.size(), 2u);
    EXPECT_EQ(d.notes[0].paragraphs[0].text(), "First line continued.");
    // Four columns of indentation after a blank line keep a paragraph inside the note, and the
    // first unindented one returns to the body.
    EXPECT_EQ(d.notes[0].paragraphs[1].text(), "Second paragraph.");
    EXPECT_TRUE(d.notes[1].paragraphs.empty());
    // The markers are runs of their own between the text runs "Text", " and" and ".", hence the
    // indices 1 and 3.
    EXPECT_EQ(para(d, 0).runs[1].note, 0u);
    EXPECT_EQ(para(d, 0).runs[3].note, 1u);
    EXPECT_EQ(outline(d).back(), "P Body again.");
}

TEST(MarkdownReader, TableCells) {
    Document d = read("| a \\| b | c<br>d |  |\n| --- | --- | --- |\n");
    const Table* t = as_table(d.blocks.at(0));
    ASSERT_TRUE(t);
    // The delimiter row is consumed and does not count as a row of the table.
    ASSERT_EQ(t->rows.size(), 1u);
    const auto& cells = t->rows[0].cells;
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].paragraphs.at(0).text(), "a | b");
    // In a cell, a <br> starts a new paragraph instead of leaving U+2028 in the text as it does in
    // the body.
    ASSERT_EQ(cells[1].paragraphs.size(), 2u);
    EXPECT_EQ(cells[1].paragraphs[1].text(), "d");
    EXPECT_TRUE(cells[2].paragraphs.empty());
    EXPECT_TRUE(t->widths.empty());
    // The last pipe is escaped, so it belongs to the cell and does not end the row. The backslash
    // is still there at this stage, whereas the cell read above already shows a bare pipe. A row
    // of two pipes holds one empty cell, not none.
    EXPECT_EQ(split_row("|a|b\\|"), (std::vector<std::string>{"a", "b\\|"}));
    EXPECT_EQ(split_row("||"), (std::vector<std::string>{""}));
}

// The colons of the delimiter row align each column's cells, and are written back.
TEST(MarkdownReader, TableColumnAlignment) {
    // The cell with <br> holds two paragraphs, which checks that the column's alignment reaches
    // each of them and not just the first.
    const std::string text = "| a | b | c | d |\n| :--- | :---: | ---: | --- |\n| 1 | 2 | 3<br>4 | 5 |\n";
    const Document d = read(text);
    const Table* t = as_table(d.blocks.at(0));
    ASSERT_TRUE(t);
    // A colon on the left alone and no colon at all both read as Start, so the first column's
    // ":---" is written back as plain "---".
    const Align want[] = {Align::Start, Align::Center, Align::End, Align::Start};
    ASSERT_EQ(t->rows.size(), 2u);
    for (const Row& row : t->rows) {
        ASSERT_EQ(row.cells.size(), 4u);
        for (std::size_t c = 0; c < 4; ++c)
            for (const Paragraph& p : row.cells[c].paragraphs) EXPECT_EQ(p.style.align, want[c]) << "column " << c;
    }
    EXPECT_NE(write(d).find("| --- | :---: | ---: | --- |"), std::string::npos) << write(d);
    // Compares whole documents, so anything else the round trip changed would show as well.
    EXPECT_EQ(read(write(d)), d) << write(d);
}

// Long runs of delimiters with no closer: each opener's search for a closer is answered
// at once, so these read in linear time (a quadratic reader would run for minutes).
TEST(MarkdownReader, LongDelimiterRunsReadInLinearTime) {
    // The units load the reader differently once repeated: "*" merges into a single run of 200,000
    // characters, while "**a" gives about 66,667 separate openers that nothing closes.
    for (const std::string unit : {"*", "_", "*_", "**a", "[", "a`", "` ``", "![", "[^", "~~ ", "](", "&"}) {
        std::string text;
        while (text.size() < 200'000) text += unit;
        EXPECT_FALSE(read(text).blocks.empty()) << unit;
    }
    std::string stars(100'000, '*');
    std::string unders(100'000, '_');
    Document d = read("x" + stars + unders + "\n");
    // Going through para also requires the first block to be a paragraph, so the two huge runs
    // after the "x" have to be read as inline text.
    EXPECT_FALSE(para(d, 0).text().empty());
}

}  // namespace
}  // namespace ovisto::document::markdown
