// The typesetter: words, spaces and breaks into lines, alignment and justification, line
// metrics from the fonts, list markers, notes and page fields.
#include "core/document/pdf_export/typeset.hpp"

#include <gtest/gtest.h>

#include "tests/core/document/model_builders.hpp"
#include "tests/core/fonts/font_files.hpp"

namespace ovisto::document::pdf_export {
namespace {

using test::paragraph;
using test::text_run;

class Typeset : public ::testing::Test {
protected:
    void SetUp() override { test::use_builtin_fonts(); }
    std::vector<Line> lines(const Paragraph& p, float width = 400, TypesetContext ctx = {}) {
        return ts.paragraph_lines(p, false, 0, ctx, width);
    }
    float w(std::string_view text, RunStyle style = {}) { return ts.width(text, ts.look(Role::body(), style)); }
    fonts::FontCatalog catalog = fonts::FontCatalog::of({});
    Document doc;
    Typesetter ts{FaceSet(catalog), doc};
};

// The line's characters in the order they are seen, left to right.
std::string seen(const Line& l) {
    std::string out;
    for (const Piece& p : l.pieces) {
        if (!p.right_to_left) {
            out += p.text;
            continue;
        }
        std::vector<std::string> letters;
        for (std::size_t at = 0; at < p.text.size();) {
            std::size_t len = 1;
            while (at + len < p.text.size() && (static_cast<unsigned char>(p.text[at + len]) & 0xC0) == 0x80) ++len;
            letters.push_back(p.text.substr(at, len));
            at += len;
        }
        for (auto it = letters.rbegin(); it != letters.rend(); ++it) out += *it;
    }
    return out;
}

std::vector<std::string> texts(const Line& l) {
    std::vector<std::string> out;
    for (const Piece& p : l.pieces) out.push_back(p.text);
    return out;
}

// Right-to-left text in a left-to-right paragraph is drawn in the order it is read: each
// stretch mirrored in its room, with the numbers after it kept in their own order.
TEST_F(Typeset, RightToLeftStretchesInTheOrderTheyAreSeen) {
    struct Case {
        std::string text, seen;
    } cases[] = {
        {"ab \u05D0\u05D1\u05D2 12 \u05D3\u05D4 cd", "ab \u05D4\u05D3 12 \u05D2\u05D1\u05D0 cd"},
        {"\u05D0, \u05D1.", "\u05D1 ,\u05D0."},
        {"\u05D0 1 b", "1 \u05D0 b"},
        {"b 1 \u05D0", "b 1 \u05D0"},
        {"\u0645\u0631\u062D\u0628\u0627 \u0661\u0662", "\u0661\u0662 \u0627\u0628\u062D\u0631\u0645"},
        {"plain text", "plain text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<Line> ls = lines(paragraph({text_run(c.text)}));
        ASSERT_EQ(ls.size(), 1u);
        float x = 0;
        for (const Piece& p : ls[0].pieces) {
            EXPECT_NEAR(p.x, x, 0.01f) << p.text;  // side by side, in the room the line had
            x = p.x + p.width;
        }
        EXPECT_EQ(seen(ls[0]), c.seen);
        EXPECT_NEAR(x, ls[0].width, 0.01f);
    }
}

// A right-to-left paragraph runs from its right edge: its words follow its direction, the
// left-to-right stretches in it keep theirs, a stop at a word's end goes the paragraph's way,
// and start and end (alignment, first-line indent, list label) are read against it.
TEST_F(Typeset, RightToLeftParagraphs) {
    auto rtl = [](std::string text) {
        Paragraph p = paragraph({text_run(std::move(text))});
        p.inherited.right_to_left = true;
        return p;
    };
    struct Case {
        std::string text, seen;
    } cases[] = {
        {"אב cd", "cd בא"},
        {"ab: א", "א :ab"},
        {"א 12 cd ef", "cd ef 12 א"},
        {"plain text", "plain text"},
        {"مرحبا ١٢", "١٢ ابحرم"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<Line> ls = lines(rtl(c.text));
        ASSERT_EQ(ls.size(), 1u);
        EXPECT_EQ(seen(ls[0]), c.seen);
        float x = ls[0].pieces.front().x;
        for (const Piece& p : ls[0].pieces) {
            EXPECT_NEAR(p.x, x, 0.01f) << p.text;
            x = p.x + p.width;
        }
        EXPECT_NEAR(x, 400, 0.01f);  // against the right edge
    }

    struct Placed {
        Align align;
        float first_indent;
        float left, right;  // where the line's text begins and ends; -1: anywhere
    };
    const float width = w("ab cd");
    const Placed placed[] = {
        {Align::Start, 0, 400 - width, 400},
        {Align::End, 0, 0, width},
        {Align::Center, 0, (400 - width) / 2, (400 + width) / 2},
        {Align::Justify, 0, 400 - width, 400},  // a last line stands at the start
        {Align::Start, 20, 380 - width, 380},
    };
    for (const Placed& c : placed) {
        SCOPED_TRACE(static_cast<int>(c.align));
        Paragraph p = rtl("ab cd");
        p.style.align = c.align;
        p.style.indent_first = c.first_indent;
        const std::vector<Line> ls = lines(p);
        ASSERT_EQ(ls.size(), 1u);
        EXPECT_NEAR(ls[0].pieces.front().x, c.left, 0.01f);
        EXPECT_NEAR(ls[0].pieces.back().x + ls[0].pieces.back().width, c.right, 0.01f);
    }

    // Indents: the start one on the right, the end one on the left; the label right of the text.
    Paragraph item = rtl("ab");
    item.style.indent_left = 30;
    item.style.indent_right = 10;
    item.style.list = ListItem{ListKind::Bullet, 0};
    const std::vector<Line> ls = lines(item);
    ASSERT_EQ(ls.size(), 1u);
    EXPECT_NEAR(ls[0].x_offset, 10, 0.01f);
    ASSERT_EQ(ls[0].pieces.size(), 2u);
    const Piece& text = ls[0].pieces[0];
    const Piece& label = ls[0].pieces[1];
    EXPECT_EQ(text.text, "ab");
    EXPECT_NEAR(ls[0].x_offset + text.x + text.width, 400 - 30 - 18, 0.01f);
    EXPECT_GT(label.x, text.x + text.width);
    EXPECT_LE(ls[0].x_offset + label.x + label.width, 400 - 30 + 0.01f);
}

TEST_F(Typeset, SpacesBetweenWords) {
    struct Case {
        std::string text;
        std::vector<std::vector<std::string>> lines;
    } cases[] = {
        {"a  b", {{"a", "  ", "b"}}},
        {"   a b   ", {{"a", " ", "b"}}},
        {"a\tb", {{"a", "    ", "b"}}},
        {"a\u00A0b", {{"a", "\u00A0", "b"}}},
        {"one\r\ntwo", {{"one"}, {"two"}}},
        {"one\u2028two\n", {{"one"}, {"two"}}},
        {"a\n\nb", {{"a"}, {}, {"b"}}},
        {"x\uFFFCy", {{"xy"}}},
        {"", {{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<Line> ls = lines(paragraph({text_run(c.text)}));
        ASSERT_EQ(ls.size(), c.lines.size());
        for (std::size_t i = 0; i < ls.size(); ++i) EXPECT_EQ(texts(ls[i]), c.lines[i]);
    }
    const Line l = lines(paragraph({text_run("a  b")}))[0];
    EXPECT_FALSE(l.pieces[0].stretchable);
    EXPECT_TRUE(l.pieces[1].stretchable);
    EXPECT_FLOAT_EQ(l.pieces[1].x, w("a"));
    EXPECT_FLOAT_EQ(l.pieces[2].x, w("a  "));
    EXPECT_FLOAT_EQ(l.width, w("a  b"));
}

TEST_F(Typeset, LinesFillGreedily) {
    // Three words of which two fit on a line.
    const float width = w("alpha beta") + 1;
    std::vector<Line> ls = lines(paragraph({text_run("alpha beta gamma")}), width);
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(texts(ls[0]), (std::vector<std::string>{"alpha", " ", "beta"}));
    EXPECT_EQ(texts(ls[1]), (std::vector<std::string>{"gamma"}));
    // A word wider than the column is broken between characters, without a hyphen.
    ls = lines(paragraph({text_run("abcdefghij")}), w("abcd") + 0.5f);
    ASSERT_EQ(ls.size(), 3u);
    EXPECT_EQ(texts(ls[0]), (std::vector<std::string>{"abcd"}));
    EXPECT_EQ(texts(ls[1]), (std::vector<std::string>{"efgh"}));
    EXPECT_EQ(texts(ls[2]), (std::vector<std::string>{"ij"}));
    // Runs keep their own pieces, but a word that goes on into the next run is one word: it is
    // broken only where a line of its own ends, and moves to the next line whole.
    ls = lines(paragraph({text_run("abc"), text_run("def")}), w("abcd"));
    ASSERT_EQ(ls.size(), 2u);
    RunStyle bold;
    bold.bold = true;
    ls = lines(paragraph({text_run("xx ab"), text_run("cd", bold)}), w("xx abc"));
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(texts(ls[0]), (std::vector<std::string>{"xx"}));
    EXPECT_EQ(texts(ls[1]), (std::vector<std::string>{"ab", "cd"}));
}

TEST_F(Typeset, Alignment) {
    Paragraph p = paragraph({text_run("one two three four five six seven")});
    const float width = w("one two three ") + 2;
    auto first_x = [&](Align a) {
        p.style.align = a;
        return lines(p, width);
    };
    const float natural = w("one two three");
    EXPECT_FLOAT_EQ(first_x(Align::Center)[0].pieces[0].x, (width - natural) / 2);
    EXPECT_FLOAT_EQ(first_x(Align::End)[0].pieces[0].x, width - natural);
    const std::vector<Line> justified = first_x(Align::Justify);
    ASSERT_EQ(justified.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        const Piece& last = justified[i].pieces.back();
        EXPECT_NEAR(last.x + last.width, width, 0.01f) << i;
        EXPECT_FLOAT_EQ(justified[i].pieces[0].x, 0);
    }
    const Piece& end = justified[2].pieces.back();
    EXPECT_FLOAT_EQ(end.x + end.width, justified[2].width);  // the last line keeps its spacing
}

TEST_F(Typeset, LineMetrics) {
    const Line empty = lines(paragraph({}))[0];
    EXPECT_NEAR(empty.height, 11 * 1.2f * 1.15f, 0.01f);  // Noto Sans' ascent + descent are smaller
    EXPECT_GE(empty.height, 15.18f);
    EXPECT_NEAR(empty.baseline, 1.069f * 11 + (empty.height - 1.362f * 11) / 2, 0.02f);
    Paragraph spaced = paragraph({text_run("x")});
    spaced.style.line_height = 2;
    EXPECT_NEAR(lines(spaced)[0].height, 11 * 1.2f * 2, 0.01f);

    RunStyle sup;
    sup.vertical = VerticalAlign::Superscript;
    const Look l = ts.look(Role::body(), sup);
    EXPECT_FLOAT_EQ(l.size, 7.15f);
    EXPECT_FLOAT_EQ(l.shift, -3.85f);
    EXPECT_FLOAT_EQ(l.line_size, 11);
    RunStyle big;
    big.size = 30;
    EXPECT_NEAR(lines(paragraph({text_run("a"), text_run("B", big)}))[0].height, 30 * 1.2f * 1.15f, 0.01f);
}

TEST_F(Typeset, LooksOfRoles) {
    struct Case {
        Role role;
        float size;
        bool bold;
        std::string family;
    } cases[] = {
        {Role::title(), 26, true, "Noto Sans"},   {Role::heading(1), 20, true, "Noto Sans"},
        {Role::heading(2), 16, true, "Noto Sans"}, {Role::heading(3), 13.5f, true, "Noto Sans"},
        {Role::code(), 10, false, "Noto Sans Mono"}, {Role::quote(), 11, false, "Noto Sans"},
    };
    for (const Case& c : cases) {
        RunStyle s;
        s.font = Symbol::intern("Noto Serif");
        const Look l = ts.look(c.role, s);
        EXPECT_FLOAT_EQ(l.size, c.size);
        EXPECT_EQ(l.bold, c.bold);
        if (c.role.is(Role::Tag::Code)) {
            EXPECT_EQ(ts.faces()[l.face].face.family, c.family);
        }
        if (c.role.is(Role::Tag::Quote)) {
            EXPECT_TRUE(ts.faces()[l.face].face.italic);
        }
    }
    RunStyle link;
    link.link = Symbol::intern("https://example.org/");
    const Look l = ts.look(Role::body(), link);
    EXPECT_TRUE(l.underline);
    EXPECT_EQ(l.color, (Rgb{26, 95, 214}));
    EXPECT_EQ(ts.look(Role::title(), {}).color, (Rgb{31, 35, 40}));
}

TEST_F(Typeset, NotesFieldsAndMarkers) {
    doc.notes.resize(3);
    doc.notes[2].paragraphs.push_back(paragraph({text_run("Note text")}));
    Paragraph p = paragraph({text_run("See"), Run::note_run(2), text_run(" page "), Run::field_run(Field::Page)});
    const Line l = lines(p)[0];
    EXPECT_EQ(l.notes, (std::vector<std::size_t>{2}));
    ASSERT_EQ(l.pieces.size(), 6u);  // "See", "3", " ", "page", " ", "00"
    EXPECT_EQ(l.pieces[1].text, "3");
    EXPECT_LT(l.pieces[1].look.shift, 0);
    EXPECT_EQ(l.pieces[5].text, "00");
    EXPECT_EQ(l.pieces[5].look.field, PageField::Number);
    TypesetContext band;
    band.fields = PageFields{4, 9};
    const Line in_band = lines(paragraph({Run::field_run(Field::Pages)}), 400, band)[0];
    EXPECT_EQ(in_band.pieces[0].text, "9");
    EXPECT_EQ(in_band.pieces[0].look.field, PageField::None);

    TypesetContext notes;
    notes.default_size = 9;
    const std::vector<Line> nl = ts.note_lines(2, notes, 400);
    ASSERT_EQ(nl.size(), 1u);
    EXPECT_EQ(nl[0].pieces[0].text, "3");
    EXPECT_FLOAT_EQ(nl[0].pieces[0].look.size, 9 * 0.65f);
    EXPECT_FLOAT_EQ(nl[0].pieces.back().look.size, 9);
    EXPECT_TRUE(ts.note_lines(0, notes, 400).size() == 1);  // a note without paragraphs: its number
    EXPECT_TRUE(ts.note_lines(3, notes, 400).empty());

    const Line item = ts.paragraph_lines(paragraph({text_run("Item")}, Role::body(), ListItem{ListKind::Bullet, 1}), false, 0, {}, 400)[0];
    EXPECT_FLOAT_EQ(item.x_offset, 36);
    EXPECT_EQ(item.pieces.back().text, "\u25E6");
    EXPECT_FLOAT_EQ(item.pieces.back().x, -18);
    const Line numbered = ts.paragraph_lines(paragraph({text_run("Item")}, Role::body(), ListItem{ListKind::Numbered, 0}), true, 3, {}, 400)[0];
    EXPECT_EQ(numbered.pieces.back().text, "3.");
    EXPECT_FLOAT_EQ(numbered.x_offset, 18);
}

TEST_F(Typeset, ImagesAndComposedLetters) {
    doc.images.push_back(Image{{}, "png", {}, 800, 100});
    doc.images.push_back(Image{{}, "png", {}, 100, 2000});
    doc.images.push_back(Image{{}, "png", {}, 0, 10});
    TypesetContext ctx;
    ctx.image_limit = 500;
    const std::vector<Line> ls = lines(paragraph({Run::image_run(0), Run::image_run(1), Run::image_run(2), Run::image_run(9)}), 400, ctx);
    ASSERT_EQ(ls.size(), 2u);
    ASSERT_EQ(ls[0].images.size(), 1u);
    EXPECT_FLOAT_EQ(ls[0].images[0].width, 400);
    EXPECT_FLOAT_EQ(ls[0].images[0].height, 50);
    EXPECT_FLOAT_EQ(ls[1].images[0].height, 500);
    EXPECT_FLOAT_EQ(ls[1].images[0].width, 25);
    EXPECT_GE(ls[1].height, 500);
    // Decomposed input draws its precomposed letter.
    EXPECT_EQ(lines(paragraph({text_run("o\u0308g\u02BBi")}))[0].pieces[0].text, "\u00F6g\u02BBi");
    // Characters the face lacks are drawn by a fallback that has them.
    const std::vector<Piece> box = lines(paragraph({text_run("a\u2500b")}))[0].pieces;
    ASSERT_EQ(box.size(), 3u);
    EXPECT_EQ(ts.faces()[box[1].look.face].face.family, "Noto Sans Mono");
}

}  // namespace
}  // namespace ovisto::document::pdf_export
