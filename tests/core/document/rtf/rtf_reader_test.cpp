// The RTF reader: tokens, Unicode and code pages, the tables of fonts, colours and styles,
// fields, revisions, annotations, paragraphs, tables, stories, pictures and RTFD bundles.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/document/formats.hpp"
#include "core/document/html/html.hpp"
#include "core/document/io.hpp"
#include "core/document/rtf/rtf.hpp"
#include "core/document/rtf/rtf_parser.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::document::rtf {
namespace {

// A text the reader refuses is recorded as a failure with the reader's own message, yet the test
// goes on with an empty Document. The checks that follow then fail as well, so the first message
// is the one to read.
Document parse_ok(std::string_view text) {
    auto d = parse(text, std::nullopt);
    EXPECT_TRUE(d) << (d ? "" : d.error().display());
    return d ? std::move(*d) : Document{};
}

// The result is a reference, so what comes back for a wrong index has to outlive the call; that is
// why kNone is static. The index is tested before the block is looked at, and an index past the
// end and a block of another kind, such as a table or a rule, both add a failure that names the
// index.
const Paragraph& para(const Document& d, std::size_t i) {
    static const Paragraph kNone;
    if (i >= d.blocks.size() || !as_paragraph(d.blocks[i])) {
        ADD_FAILURE() << "block " << i << " is not a paragraph";
        return kNone;
    }
    return *as_paragraph(d.blocks[i]);
}

// Flattens the lexer's output into one line that a case can spell out: a short mark for the kind,
// the payload, then a space. A word shows "=number" when it carried a parameter, so "\b" and "\b0"
// stay apart as "W:b" and "W:b=0".
std::string tokens(std::string_view input) {
    Lexer lexer(input);
    std::string out;
    while (auto t = lexer.next()) {
        switch (t->kind) {
            case TokenKind::Word:
                out += "W:" + std::string(t->name);
                if (t->param) out += "=" + std::to_string(*t->param);
                break;
            case TokenKind::Open: out += "{"; break;
            case TokenKind::Close: out += "}"; break;
            case TokenKind::ControlSymbol: out += "S:" + std::string(1, t->byte); break;
            // Goes through unsigned char because plain char may be signed: "\'e9" has to print as
            // 233, not as -23.
            case TokenKind::Hex: out += "H:" + std::to_string(static_cast<unsigned char>(t->byte)); break;
            case TokenKind::Binary: out += "B:" + std::string(t->data); break;
            case TokenKind::Text: out += "T:" + std::string(t->data); break;
        }
        out += ' ';
    }
    return out;
}

// Pins where a token ends. A name stops at 32 letters, so 40 of them give a word and 8 letters of
// text. A number too large for an int is clamped to the int range, but one of 20 digits is no
// parameter and stays as text. Line ends split text without a token of their own, while a
// backslash before a line end is a control symbol.
TEST(RtfLexer, Tokens) {
    struct Case {
        std::string input;
        const char* tokens;
    };
    // "\bin" counts bytes, not tokens: "\bin5 {{}}}x" takes the five braces as data and leaves x
    // as text. A count past the end takes what is left, and a negative one takes nothing. A single
    // hex digit is enough for a hex token, so "\'a" gives 10, while "\'z" falls back to the
    // control symbol and leaves its letters as text.
    const Case cases[] = {
        {"{\\b0 x}", "{ W:b=0 T:x } "},
        {"\\" + std::string(40, 'a'), "W:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa T:aaaaaaaa "},
        {"\\fs99999999999999999999 x", "W:fs T:99999999999999999999 x "},
        {"\\li-5000000000 \\ri3000000000", "W:li=-2147483648 W:ri=2147483647 "},
        {"\\fi- x", "W:fi T:- x "},
        {"\\bin5 {{}}}x", "B:{{}}} T:x "},
        {"\\bin100 ab", "B:ab "},
        {"\\bin-3 ab", "B: T:ab "},
        {"\\'e9\\'a\\'zz\\~\\", "H:233 H:10 S:' T:zz S:~ S:\\ "},
        {"a\r\nb\\\nc", "T:a T:b S:\n T:c "},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens(c.input), c.tokens) << c.input;
}

// The opening "{\rtf" has to be complete: a cut-off word, another word, and a brace without the
// backslash are refused with the same message. A byte order mark, spaces and line ends may stand
// before it.
TEST(RtfReader, RefusesWhatIsNoRtf) {
    for (std::string_view bad : {"", "{\\rt", "hello", "{\\rtx", "\xEF\xBB\xBF{rtf"}) {
        auto d = parse(bad, std::nullopt);
        // An ASSERT, because the next line reads the error, which a successful parse does not
        // have.
        ASSERT_FALSE(d) << bad;
        EXPECT_EQ(d.error().display(), "conversion error: not an RTF document");
    }
    EXPECT_TRUE(parse("\xEF\xBB\xBF \r\n{\\rtf1 x}", std::nullopt));
}

TEST(RtfReader, TextUnicodeAndCodePages) {
    struct Case {
        std::string rtf;
        const char* text;
    };
    // The code page for "\'" bytes comes from the font where its charset names one, as 204 does
    // for Cyrillic. Charset 0 falls back to the document's "\ansicpg", so byte e9 is Cyrillic
    // under "\f0" too. A font number missing from the table drops the earlier font's page again.
    // Under page 932 two bytes make one character, so a byte cannot be decoded by itself.
    const Case cases[] = {
        {"{\\rtf1 Hello}", "Hello"},
        {"{\\rtf1 a\\u8212?b}", "a\u2014b"},
        {"{\\rtf1\\uc2 a\\u8212\\'3f\\'3fb}", "a\u2014b"},
        {"{\\rtf1\\uc2 a\\u8212 \\tab b}", "a\u2014"},
        {"{\\rtf1 \\u-4064?}", "\uf020"},
        {"{\\rtf1 \\u-10179?\\u-8704?}", "\U0001F600"},
        {"{\\rtf1 x\\u-10179?y}", "xy"},
        {"{\\rtf1\\ansi\\ansicpg1251 \\'e9}", "\u0439"},
        {"{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset204 B;}}\\f0 \\'e9\\f1 \\'e9}",
         "\u0439\u0439"},
        {"{\\rtf1{\\fonttbl{\\f1\\fcharset204 B;}}\\f1 \\'e9\\f0 \\'e9}", "\u0439\u00e9"},
        {"{\\rtf1\\ansicpg932 \\'82\\'a0}", "\u3042"},
        {"{\\rtf1 a\\~b\\_c\\{\\}\\\\\\emdash\\lquote\\line d}", "a\u00a0b\u2011c{}\\\u2014\u2018\u2028d"},
        {"{\\rtf1 {\\*\\unknownword hidden}shown}", "shown"},
        {"{\\rtf1 {\\info {\\title T}}body}", "body"},
        {"{\\rtf1 in} after", "in"},
        {"{\\rtf1 {unclosed", "unclosed"},
        {"{\\rtf1 a}}}b", "a"},
        {"{\\rtf1 " + std::string(100'000, '{') + "deep" + std::string(100'000, '}') + " after}", "deep after"},
    };
    // The later cases are about groups. Text after the brace that closes the document is dropped,
    // and a group left open at the end still gives its text. The 100,000 nested braces show that
    // depth is no limit on what is read: a reader that recursed once per group could run out of
    // stack there.
    for (const Case& c : cases) EXPECT_EQ(parse_ok(c.rtf).plain_text(), c.text) << c.rtf;
}

// Style numbers are looked up in the style table, and the role comes from the name or the outline
// level. Heading numbers are clamped to 1 to 3, so "Heading 5" becomes 3 and "heading 0" becomes
// 1. Outline levels count from zero, so "\outlinelevel1" is heading 2.
TEST(RtfReader, FontsColoursStylesAndRevisions) {
    Document d = parse_ok(
        "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fmodern Courier New;}}"
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
        "{\\stylesheet{\\s0 Normal;}{\\s1 heading 1;}{\\s2 Heading 5;}{\\s3 heading 0;}{\\s4\\outlinelevel1 Mine;}"
        "{\\s5 Quote;}{\\*\\cs9 Char;}}"
        "{\\*\\revtbl{Unknown;}{Ali;}}"
        "\\pard\\s1 {\\b\\fs48 H}\\par"
        "\\pard\\s2 five\\par\\pard\\s3 zero\\par\\pard\\s4 mine\\par\\pard\\s5 {\\i q}\\par"
        "\\pard {\\cf1\\cb2 red}{\\cf0 auto}{\\f1\\fs20 mono}{\\revised\\revauth1 ins}{\\deleted\\revauthdel1 del}\\par}");
    ASSERT_EQ(d.blocks.size(), 6u);
    EXPECT_EQ(para(d, 0).style.role, Role::heading(1));
    // The bold and the "\fs48" are the look that heading 1 has in the writer's style table. The
    // role already says them, so they do not come back as the run's own style; the italic of the
    // quote below is treated alike.
    EXPECT_FALSE(para(d, 0).runs[0].style.bold);
    EXPECT_FALSE(para(d, 0).runs[0].style.size);
    EXPECT_EQ(para(d, 1).style.role, Role::heading(3));
    EXPECT_EQ(para(d, 2).style.role, Role::heading(1));
    EXPECT_EQ(para(d, 3).style.role, Role::heading(2));
    EXPECT_EQ(para(d, 4).style.role, Role::quote());
    EXPECT_FALSE(para(d, 4).runs[0].style.italic);
    const auto& runs = para(d, 5).runs;
    ASSERT_EQ(runs.size(), 5u);
    // The first entry of the colour table is empty and means the automatic colour. "\cf1" is
    // therefore the red entry and "\cb2" the blue one, and "\cf0" on the next run sets no colour.
    EXPECT_EQ(runs[0].style.color, (Rgb{255, 0, 0}));
    EXPECT_EQ(runs[0].style.highlight, (Rgb{0, 0, 255}));
    EXPECT_FALSE(runs[1].style.color);
    EXPECT_EQ(runs[2].style.font, Symbol::intern("Courier New"));
    // Font sizes are written in half-points, so "\fs20" is 10 points.
    EXPECT_EQ(runs[2].style.size, 10.0f);
    ASSERT_TRUE(runs[3].revision);
    EXPECT_EQ(runs[3].revision->kind, RevisionKind::Insert);
    // Authors are counted from zero in the revision table: 0 is "Unknown" and 1 is "Ali".
    EXPECT_EQ(runs[3].revision->author, Symbol::intern("Ali"));
    EXPECT_EQ(runs[4].revision->kind, RevisionKind::Delete);
}

// One paragraph of fields, then lists marked in the ways a file without a list table can do it,
// then plain paragraph properties. The block indexes below follow the order of "\par" in the text,
// and the rule and the page break take an index too.
TEST(RtfReader, FieldsListsAndParagraphs) {
    Document d = parse_ok(
        "{\\rtf1 {\\field{\\*\\fldinst{HYPERLINK \"http://x.org/\"}}{\\fldrslt{link}}} "
        "{\\field{\\*\\fldinst PAGE}{\\fldrslt 7}}\\chpgn"
        "{\\field{\\*\\fldinst HYPERLINK \\\\l \"anchor\"}{\\fldrslt here}}\\par"
        "\\pard\\ls1\\li720\\fi-360 zero\\par\\pard\\ls1\\li1440\\fi-360 one\\par"
        "\\pard{\\pntext 3.\\tab}{\\*\\pn\\pnlvlbody\\pndec}\\ilvl2 numbered\\par"
        "\\pard{\\listtext \\'b7\\tab}bullet\\par"
        "\\pard\\qc\\sb240\\sa120\\sl360\\slmult1\\li400 centred\\par"
        "{\\pard\\brdrb\\par}{\\pard\\brdrb x\\par}\\pard\\page next\\par}");
    const auto& first = para(d, 0).runs;
    // The expected runs are the link, the space after its group, the PAGE field, "\chpgn" and the
    // link to the anchor. The stored result "7" of the PAGE field is not kept as text, because the
    // field itself stands there.
    ASSERT_GE(first.size(), 5u);
    EXPECT_EQ(first[0].style.link, Symbol::intern("http://x.org/"));
    EXPECT_EQ(first[0].text.str(), "link");
    EXPECT_EQ(first[2].field, Field::Page);
    EXPECT_EQ(first[3].field, Field::Page);
    // After C++ escaping the text holds "\\l", which RTF reads as one backslash, so the
    // instruction is HYPERLINK \l "anchor". That switch names a place in the same document, hence
    // the "#".
    EXPECT_EQ(first[4].style.link, Symbol::intern("#anchor"));
    // With no table to ask, the level comes from the indent, where 720 twips give level 0 and 1440
    // give level 1, and the kind is a bullet for want of list text. The indent that only expressed
    // the level is then cleared, so it is not applied twice.
    EXPECT_EQ(para(d, 1).style.list, (ListItem{ListKind::Bullet, 0}));
    EXPECT_EQ(para(d, 1).style.indent_left, 0.0f);
    EXPECT_EQ(para(d, 1).style.indent_first, 0.0f);
    EXPECT_EQ(para(d, 2).style.list, (ListItem{ListKind::Bullet, 1}));
    // Here the list text decides the kind: "3." is a number and "\'b7", a middle dot, is a bullet.
    // "\ilvl2" gives the level directly.
    EXPECT_EQ(para(d, 3).style.list, (ListItem{ListKind::Numbered, 2}));
    EXPECT_EQ(para(d, 4).style.list, (ListItem{ListKind::Bullet, 0}));
    const auto& c = para(d, 5).style;
    EXPECT_EQ(c.align, Align::Center);
    // Distances are in twips, twenty to a point: 240 is 12 points, 120 is 6 and the indent of 400
    // is 20. With "\slmult1" the line spacing is a multiple of 240, so 360 is 1.5 lines.
    EXPECT_EQ(c.space_before, 12.0f);
    EXPECT_EQ(c.space_after, 6.0f);
    EXPECT_EQ(c.line_height, 1.5f);
    EXPECT_EQ(c.indent_left, 20.0f);
    // A bottom border on a paragraph without text is read as a rule. With text in it, as in the
    // next block, it stays a paragraph.
    EXPECT_TRUE(std::holds_alternative<Rule>(d.blocks.at(6)));
    EXPECT_EQ(para(d, 7).text(), "x");
    EXPECT_TRUE(std::holds_alternative<PageBreak>(d.blocks.at(8)));
    EXPECT_EQ(para(d, 9).text(), "next");
}

// The list table numbers the items itself: each level's format, start and text with the
// numbers of the levels above, overrides of one list counting on together or from a start of
// their own. The list text older readers show counts only where the table says nothing.
TEST(RtfReader, ListTableNumbersItems) {
    // In a level's text the first byte is the length, and a byte \'00, \'01 or \'02 marks where
    // the number of that level goes. "\'04\'00.\'01." is thus four characters, "a.i." when the
    // numbers are 1 and 1. The format words choose the digits: 0 decimal, 1 and 2 upper and lower
    // Roman, 4 lower letters, 23 a bullet.
    const std::string head =
        "{\\rtf1{\\*\\listtable"
        "{\\list\\listtemplateid1{\\listlevel\\levelnfc4\\levelstartat1{\\leveltext\\leveltemplateid5\\'02\\'00.;}"
        "{\\levelnumbers\\'01;}\\fi-360\\li720}"
        "{\\listlevel\\levelnfcn2\\levelstartat1{\\leveltext\\'04\\'00.\\'01.;}{\\levelnumbers\\'01\\'03;}}"
        "{\\listlevel\\levellegal\\levelnfc0\\levelstartat1{\\leveltext\\'05\\'00.\\'01.\\'02;}}"
        "{\\listname ;}\\listid10}"
        "{\\list{\\listlevel\\levelnfc1\\levelstartat3{\\leveltext\\'03(\\'00);}}\\listid20}"
        "{\\list{\\listlevel\\levelnfc23{\\leveltext\\'01\\u8226 ?;}}\\listid30}"
        "{\\list{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}}\\listid40}}"
        "{\\*\\listoverridetable{\\listoverride\\listid10\\listoverridecount0\\ls1}"
        "{\\listoverride\\listid20\\listoverridecount0\\ls2}{\\listoverride\\listid30\\listoverridecount0\\ls3}"
        "{\\listoverride\\listid40\\listoverridecount0\\ls4}{\\listoverride\\listid40\\listoverridecount0\\ls5}"
        "{\\listoverride\\listid40\\listoverridecount1{\\lfolevel\\listoverridestartat\\levelstartat7}\\ls6}}\n";
    struct Item {
        const char* words;  // the paragraph's list words and list text
        ListItem item;
        const char* label;  // none when empty
    };
    // The order matters, because the counters run through the document. After "a.", "a.i." and
    // "a.ii.", the third level shows 1.2.1, as "\levellegal" turns the numbers above it into
    // decimals. Back at the top the count goes on to "b.", and the level below starts again with
    // "b.i.". List 20 starts at 3, so "(III)" comes from the table although the list text says 9.
    const Item items[] = {
        {"\\ls1\\ilvl0", {ListKind::Numbered, 0}, "a."},
        {"\\ls1\\ilvl1", {ListKind::Numbered, 1}, "a.i."},
        {"\\ls1\\ilvl1", {ListKind::Numbered, 1}, "a.ii."},
        {"\\ls1\\ilvl2", {ListKind::Numbered, 2}, "1.2.1"},
        {"\\ls1\\ilvl0", {ListKind::Numbered, 0}, "b."},
        {"\\ls1\\ilvl1", {ListKind::Numbered, 1}, "b.i."},
        {"{\\listtext 9.\\tab}\\ls2", {ListKind::Numbered, 0}, "(III)"},
        {"\\ls2", {ListKind::Numbered, 0}, "(IV)"},
        {"{\\listtext 1.\\tab}\\ls3", {ListKind::Bullet, 0}, ""},
        {"\\ls4", {ListKind::Numbered, 0}, "1."},
        {"\\ls5", {ListKind::Numbered, 0}, "2."},
        {"\\ls6", {ListKind::Numbered, 0}, "7."},
        {"\\ls4", {ListKind::Numbered, 0}, "3."},
        {"{\\listtext 4.\\tab}\\ls9", {ListKind::Numbered, 0}, "4."},
    };
    std::string rtf = head;
    // The space before "item" ends the last control word and is not part of the text, so the
    // paragraph reads "item".
    for (const Item& i : items) rtf += std::string("\\pard") + i.words + " item\\par\n";
    rtf += "}";
    const Document d = parse_ok(rtf);
    ASSERT_EQ(d.blocks.size(), std::size(items));
    // Overrides 4 and 5 name the same list and count on together as 1, 2 and, after override 6, 3.
    // Override 6 has a start of its own and gives 7 without disturbing them. Override 9 is not in
    // the table, so its list text "4." is used.
    for (std::size_t i = 0; i < std::size(items); ++i) {
        SCOPED_TRACE(i);
        const Paragraph& p = para(d, i);
        EXPECT_EQ(p.text(), "item");
        EXPECT_EQ(p.style.list, items[i].item);
        // A bullet is listed with an empty label, and value_or lets a missing label match it.
        EXPECT_EQ(p.inherited.label.value_or(""), items[i].label);
    }
}

// Lists past the table's cap number nothing of their own: their items keep the list text.
TEST(RtfReader, ListsPastTheCapKeepTheirListText) {
    std::string rtf = "{\\rtf1{\\*\\listtable";
    // The bound is inclusive, so exactly one list lies past the cap: the last, to which "\ls2"
    // points. Both items carry the list text "9.", so "a." can come only from the table and "9."
    // only from the fallback.
    for (std::size_t id = 1; id <= kMaxLists + 1; ++id)
        rtf += "{\\list{\\listlevel\\levelnfc4{\\leveltext\\'02\\'00.;}}\\listid" + std::to_string(id) + "}";
    rtf += "}{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}{\\listoverride\\listid" + std::to_string(kMaxLists + 1) +
           "\\ls2}}\n\\pard{\\listtext 9.\\tab}\\ls1 first\\par\\pard{\\listtext 9.\\tab}\\ls2 last\\par}";
    const Document d = parse_ok(rtf);
    ASSERT_EQ(d.blocks.size(), 2u);
    EXPECT_EQ(para(d, 0).inherited.label.value_or(""), "a.");
    EXPECT_EQ(para(d, 1).inherited.label.value_or(""), "9.");
}

// Column widths come from the right edges that "\cellx" gives, in twips: edges 1000 and 3000 are
// columns of 50 and 100 points. When the rows disagree, their edges are merged into one grid and
// the cells span it.
TEST(RtfReader, Tables) {
    struct Case {
        const char* rtf;
        std::vector<float> widths;
        std::vector<std::vector<std::size_t>> spans;
        std::vector<std::vector<std::string>> texts;
    };
    // In the fourth case the edges 1000, 3000 and 2000, 3000 make three columns of 50 points, so b
    // and c cover two each. A cell marked "\clmrg" joins the one before it and its text goes. With
    // fewer edges than cells, both cells stay and no widths are given. Nested cells become
    // paragraphs of the cell around them.
    const Case cases[] = {
        {"{\\rtf1\\trowd\\cellx1000\\cellx3000\\pard\\intbl A\\cell B\\cell\\row\\pard after\\par}",
         {50, 100},
         {{1, 1}},
         {{"A", "B"}}},
        {"{\\rtf1\\trowd\\cellx1000\\clmrg\\cellx3000\\pard\\intbl A\\cell B\\cell\\row\\pard after\\par}",
         {150},
         {{1}},
         {{"A"}}},
        {"{\\rtf1\\trowd\\cellx1000\\pard\\intbl A\\cell B\\cell\\row\\pard after\\par}", {}, {{1, 1}}, {{"A", "B"}}},
        {"{\\rtf1\\trowd\\cellx1000\\cellx3000\\intbl a\\cell b\\cell\\row"
         "\\trowd\\cellx2000\\cellx3000\\intbl c\\cell d\\cell\\row\\pard after\\par}",
         {50, 50, 50},
         {{1, 2}, {2, 1}},
         {{"a", "b"}, {"c", "d"}}},
        {"{\\rtf1\\trowd\\cellx1000\\intbl x\\par y\\nestcell z\\cell\\row\\pard after\\par}",
         {50},
         {{1}},
         {{"x|y|z"}}},
        // Word's nested table, then the flat copy of it that only older readers read
        {"{\\rtf1\\trowd\\cellx1000\\intbl in\\nestcell{\\*\\nesttableprops\\trowd\\cellx500\\nestrow}"
         "{\\nonesttables\\par in\\par}out\\cell\\row\\pard after\\par}",
         {50},
         {{1}},
         {{"in|out"}}},
    };
    for (const Case& c : cases) {
        Document d = parse_ok(c.rtf);
        ASSERT_EQ(d.blocks.size(), 2u) << c.rtf;
        const Table* t = as_table(d.blocks[0]);
        ASSERT_TRUE(t) << c.rtf;
        EXPECT_EQ(t->widths, c.widths) << c.rtf;
        std::vector<std::vector<std::size_t>> spans;
        std::vector<std::vector<std::string>> texts;
        for (const Row& r : t->rows) {
            spans.emplace_back();
            texts.emplace_back();
            for (const Cell& cell : r.cells) {
                spans.back().push_back(cell.span);
                std::string s;
                // Joins a cell's paragraphs with a bar, so "x|y|z" shows that three paragraphs
                // were kept apart and not run together.
                for (const Paragraph& p : cell.paragraphs) s += (s.empty() ? "" : "|") + p.text();
                texts.back().push_back(s);
            }
        }
        EXPECT_EQ(spans, c.spans) << c.rtf;
        EXPECT_EQ(texts, c.texts) << c.rtf;
        EXPECT_EQ(para(d, 1).text(), "after");
    }
}

// Headers, footers, notes and comments are written in the middle of the body but belong elsewhere.
// The test checks that each lands in its own place and that the body keeps a run pointing at it.
TEST(RtfReader, StoriesNotesAndAnnotations) {
    Document d = parse_ok(
        "{\\rtf1\\paperw12240\\paperh15840\\margl1000\\titlepg"
        "{\\header\\pard Head\\par}{\\footerf\\pard First foot\\par}{\\footer\\pard Page {\\field{\\*\\fldinst PAGE}}\\par}"
        "\\pard Before{\\super\\chftn}{\\footnote\\pard\\plain{\\super\\chftn} Note text\\par}after "
        "{\\*\\atnid AB}{\\*\\atnauthor Vali}\\chatn{\\*\\annotation{\\*\\atndate 130816334}\\pard A remark\\par}"
        "{\\*\\atnid CD}\\chatn{\\*\\annotation{\\*\\atnref ref7}{\\*\\atndate 15}\\pard x}end\\par}");
    ASSERT_EQ(d.notes.size(), 1u);
    // The "\chftn" inside the note is its mark and is left out; the space after that group is
    // text, hence the leading space.
    EXPECT_EQ(d.notes[0].paragraphs.at(0).text(), " Note text");
    ASSERT_EQ(d.comments.size(), 2u);
    // The first annotation has no "\atnref" and gets its position as its id. The second keeps the
    // one it was given.
    EXPECT_EQ(d.comments[0].id, "0");
    EXPECT_EQ(d.comments[0].author, "Vali");
    EXPECT_EQ(d.comments[0].text, "A remark");
    // 130816334: minute 14, hour 5, day 3, month 12, year 1900 + 124
    EXPECT_EQ(d.comments[0].date, "2024-12-03T05:14:00Z");
    EXPECT_EQ(d.comments[1].id, "ref7");
    EXPECT_EQ(d.comments[1].date, "15");  // no month: kept as written
    const auto& runs = para(d, 0).runs;
    bool note = false, comment = false;
    // The runs are searched instead of indexed, since the test does not fix how the body is split.
    // A run names its note or comment by index into the document's lists, so 0 is the one note and
    // 1 the second comment.
    for (const document::Run& r : runs) {
        note = note || r.note == 0u;
        comment = comment || r.comment == 1u;
        if (r.note) {
            // The mark was written in "\super", but a run that stands for a note does not keep
            // that as its own style.
            EXPECT_EQ(r.style.vertical, VerticalAlign::Baseline);
        }
    }
    EXPECT_TRUE(note && comment);
    EXPECT_EQ(d.section.header_footer.header.at(0).text(), "Head");
    ASSERT_TRUE(d.section.first_page);
    EXPECT_EQ(d.section.first_page->footer.at(0).text(), "First foot");
    EXPECT_EQ(d.section.page.width, 612.0f);  // snapped to Letter
    EXPECT_EQ(d.section.page.height, 792.0f);
    EXPECT_EQ(d.section.page.margin_left, 50.0f);
    // Without "titlepg" the first-page stories are dropped; "landscape" swaps the page.
    Document l = parse_ok("{\\rtf1\\paperw11906\\paperh16838\\landscape{\\headerf\\pard F\\par}x}");
    EXPECT_FALSE(l.section.first_page);
    // 16838 twips are 841.9 points, a little more than the tolerance away from the expected value,
    // so this also checks that the page is snapped to A4.
    EXPECT_NEAR(l.section.page.width, 841.8898f, 0.01f);
    EXPECT_EQ(decode_dttm(130816334), (DateTime{14, 5, 3, 12, 2024}));
}

// A whole PNG file as hex digits, two to a byte, which is how "\pict" holds it. The tests that
// need the bytes themselves convert it pair by pair.
const char* kPngHex =
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d4944415478da63f8cfc0f01f0005000201e5272de60000000049454e44ae426082";

TEST(RtfReader, PicturesAndObjects) {
    Document d = parse_ok(std::string("{\\rtf1 a{\\pict\\pngblip\\picwgoal2000\\pichgoal400\\picscalex50 ") + kPngHex +
                          "}b{\\pict\\wmetafile8 0102}c{\\*\\objdata 00}{\\object\\objemb{\\*\\objdata 0102}}d\\par}");
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_EQ(d.images[0].format, "png");
    // The goal size is in twips and the scale in percent: 2000 is 100 points, halved by
    // "\picscalex50" to 50. The height of 400 has no scale and is 20 points.
    EXPECT_EQ(d.images[0].width, 50.0f);
    EXPECT_EQ(d.images[0].height, 20.0f);
    const auto& runs = para(d, 0).runs;
    ASSERT_EQ(runs.size(), 5u);  // a, the image, bc (the metafile leaves nothing), the object, d
    EXPECT_EQ(runs[1].image, 0u);
    // An embedded object is kept as its own markup, braces included, together with the format it
    // came from. It adds nothing to the plain text.
    ASSERT_TRUE(runs[3].native);
    EXPECT_EQ(runs[3].native->format, DocFormat::Rtf);
    EXPECT_EQ(runs[3].native->markup, "{\\object\\objemb{\\*\\objdata 0102}}");
    EXPECT_EQ(d.plain_text(), "abcd");

    // A PNG header that claims more pixels than any image we decode is no picture.
    std::string huge = kPngHex;
    // Two digits make a byte, so position 32 is byte 16, where a PNG header holds the width and
    // the height in four bytes each. Both become 0x00100000, that is 1,048,576 pixels a side.
    huge.replace(32, 16, "00100000" "00100000");
    Document h = parse_ok("{\\rtf1 {\\pict\\pngblip " + huge + "}x}");
    EXPECT_TRUE(h.images.empty());
    // Binary picture data: "\bin" takes the bytes as they are, and at most what is left.
    std::string bin;
    for (std::size_t i = 0; i + 1 < std::string(kPngHex).size(); i += 2)
        bin += static_cast<char>(std::stoi(std::string(kPngHex).substr(i, 2), nullptr, 16));
    // The space after the count only ends the control word and is not counted, so the number has
    // to be the exact size of the data. The bytes may contain braces, which must not be read as
    // groups.
    Document b = parse_ok("{\\rtf1 {\\pict\\pngblip\\bin" + std::to_string(bin.size()) + " " + bin + "}x}");
    EXPECT_EQ(b.images.size(), 1u);
    EXPECT_TRUE(parse("{\\rtf1 {\\pict\\pngblip\\bin999999 ab", std::nullopt));
}

// An attachment is named by a path inside the text, so the path may try to leave the bundle, by
// ".." or through a symbolic link. Both must be left out, while a link whose target lies inside is
// followed.
TEST(RtfReader, BundleAttachmentsStayInsideTheBundle) {
    test::ScratchDir dir;
    const auto bundle = dir / "doc.rtfd";
    std::filesystem::create_directories(bundle);
    std::string png;
    for (std::size_t i = 0; i + 1 < std::string(kPngHex).size(); i += 2)
        png += static_cast<char>(std::stoi(std::string(kPngHex).substr(i, 2), nullptr, 16));
    test::write_bytes(bundle / "pic.png", png);
    // The same bytes lie outside the bundle, so the picture missing from the result is refused for
    // its place and not for its content.
    test::write_bytes(dir / "x.png", png);
    std::filesystem::create_symlink(dir / "x.png", bundle / "out.png");
    std::filesystem::create_symlink(bundle / "pic.png", bundle / "in.png");
    test::write_bytes(bundle / "TXT.rtf",
                      "{\\rtf1 a{{\\NeXTGraphic pic.png \\width400 \\height200}\xAC}b"
                      "{{\\NeXTGraphic ../x.png}\xAC}c{{\\NeXTGraphic out.png}\xAC}d{{\\NeXTGraphic in.png}\xAC}e}");
    auto d = document::read_path(bundle, DocFormat::Rtfd);
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_EQ(d->format, DocFormat::Rtfd);
    ASSERT_EQ(d->images.size(), 2u);  // pic.png and the link that stays inside
    EXPECT_EQ(d->images[0].width, 20.0f);
    EXPECT_EQ(d->images[0].height, 10.0f);
    // The byte 0xAC after an attachment's group is its place in the text and gives no character,
    // even where the picture was refused.
    EXPECT_EQ(d->plain_text(), "abcde");
    // The same text read as plain RTF has no bundle to take attachments from.
    auto plain = parse(test::read_bytes(bundle / "TXT.rtf"), std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->images.empty());
    // A bundle without its text is an I/O error naming the file.
    auto missing = read_rtfd(dir / "none.rtfd");
    // The path given is the bundle's, but the message names the text file that was looked for in
    // it.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::Io);
    EXPECT_NE(missing.error().display().find("TXT.rtf"), std::string::npos);
}

}  // namespace
}  // namespace ovisto::document::rtf
