// Pagination: the body, spacing, page breaks, rules, notes at the foot of their page,
// tables, header and footer bands with their page fields, and the decorations of text.
#include "core/document/pdf_export/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/core/document/model_builders.hpp"
#include "tests/core/fonts/font_files.hpp"

namespace ovisto::document::pdf_export {
namespace {

using test::paragraph;
using test::text_run;

// Gives each test fresh layouts that can draw only with the built-in fonts. Positions are in
// points and y grows downwards from the top of the page, so a larger y is lower down.
class Layouts : public ::testing::Test {
protected:
    void SetUp() override { test::use_builtin_fonts(); }
    std::vector<Page> run(const Document& doc) {
        Layout layout(Typesetter(FaceSet(catalog), doc), doc.section.page);
        // Running uses the layout up, so every call builds a new one from the document. The pages
        // are the first half of the result.
        auto result = std::move(layout).run();
        return std::move(result.first);
    }
    // For tests that only ask for measures; nothing is paginated.
    Layout layout_of(const Document& doc) { return Layout(Typesetter(FaceSet(catalog), doc), doc.section.page); }
    // Empty on purpose: the expected numbers depend on the metrics of the built-in fonts and must
    // not change with the fonts installed on the machine.
    fonts::FontCatalog catalog = fonts::FontCatalog::of({});
};

// Keeps the order of the page, which is the order of drawing. The tests rely on it when they pick
// items by index.
template <class T>
std::vector<T> all(const Page& page) {
    std::vector<T> out;
    for (const Item& i : page)
        if (const T* t = std::get_if<T>(&i)) out.push_back(*t);
    return out;
}

// One entry for each text item, which is not always one word: neighbouring pieces of the same look
// are joined, as in "2 / 3".
std::vector<std::string> words(const Page& page) {
    std::vector<std::string> out;
    for (const TextItem& t : all<TextItem>(page)) out.push_back(t.text);
    return out;
}

// A document without blocks still gives one page. Margins that leave too little room are not
// obeyed to the letter: the body never gets smaller than 36 by 36.
TEST_F(Layouts, BodyGeometry) {
    Document doc;
    EXPECT_EQ(run(doc).size(), 1u);
    Layout l = layout_of(doc);
    // The A4 page is 841.89 high and 595.28 wide. Taking off 72 on each side leaves 697.89 and
    // 451.28.
    EXPECT_NEAR(l.body_height(), 697.89f, 0.01f);
    EXPECT_NEAR(l.content_width(), 451.28f, 0.01f);
    // 420 + 400 leaves 21.89 of the height, and twice 290 leaves 15.28 of the width. Both are
    // below 36, so both are raised to it.
    doc.section.page.margin_top = 420;
    doc.section.page.margin_bottom = 400;
    doc.section.page.margin_left = doc.section.page.margin_right = 290;
    Layout small = layout_of(doc);
    EXPECT_FLOAT_EQ(small.body_height(), 36);
    EXPECT_FLOAT_EQ(small.content_width(), 36);
    doc.blocks.push_back(paragraph({text_run("still laid out")}));
    EXPECT_FALSE(words(run(doc)[0]).empty());
}

TEST_F(Layouts, SpacingAndBreaks) {
    Document doc = test::of({paragraph({text_run("Heading")}, Role::heading(1)), paragraph({text_run("Body")}),
                             paragraph({text_run("Second")}, Role::heading(1)), PageBreak{}, PageBreak{}, Rule{}});
    const std::vector<Page> pages = run(doc);
    ASSERT_EQ(pages.size(), 3u);
    const std::vector<TextItem> t = all<TextItem>(pages[0]);
    ASSERT_EQ(t.size(), 3u);
    Document one = test::of({paragraph({text_run("Heading")}, Role::heading(1))});
    // Measured on a page with the heading alone, so the test need not know how the font's ascent
    // is placed within the line.
    const float first_line = all<TextItem>(run(one)[0])[0].y - 72;  // baseline within its line
    EXPECT_NEAR(t[0].y, 72 + first_line, 0.01f);  // no space above at the top of the page
    // Heading line, 4 after; body line (15.18 high), 6 after, 12 before the next heading.
    const float heading_h = 20 * 1.2f * 1.15f;
    // The heading line is 20 × 1.2 × 1.15 = 27.6 high, so the second heading's line starts at 72 +
    // 27.6 + 4 + 15.18 + 6 + 12 = 136.78. The spaces after one paragraph and before the next add
    // up; the larger one does not swallow the other.
    EXPECT_NEAR(t[2].y, 72 + heading_h + 4 + 15.18f + 6 + 12 + first_line, 0.02f);
    // Two breaks in a row leave an empty page between them.
    EXPECT_TRUE(pages[1].empty());
    const std::vector<LineItem> rule = all<LineItem>(pages[2]);
    ASSERT_EQ(rule.size(), 1u);
    EXPECT_FLOAT_EQ(rule[0].y0, 72 + 6.375f);
    EXPECT_FLOAT_EQ(rule[0].x1 - rule[0].x0, 451.27563f);
    EXPECT_EQ(rule[0].color, (Rgb{154, 160, 168}));
}

TEST_F(Layouts, RuleMovesWhenThePageIsFull) {
    Document doc;
    doc.section.page.margin_top = doc.section.page.margin_bottom = 400;  // body 41.89: two lines
    // The two lines and the 6 between them take 2 × 15.18 + 6 = 36.36 of the body. The 5.53 left
    // is less than the 6.375 a rule keeps above its line, so the rule goes to the next page.
    doc.blocks = {paragraph({text_run("a")}), paragraph({text_run("b")}), Rule{}};
    std::vector<Page> pages = run(doc);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(all<LineItem>(pages[1]).size(), 1u);
}

TEST_F(Layouts, NotesAtTheFootOfTheirPage) {
    Document doc;
    doc.notes.push_back({{paragraph({text_run("First note")})}, {}});
    doc.blocks.push_back(paragraph({text_run("Text"), Run::note_run(0)}));
    const Page page = run(doc)[0];
    const std::vector<LineItem> lines = all<LineItem>(page);
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<TextItem> t = all<TextItem>(page);
    ASSERT_EQ(t.size(), 4u);  // "Text", "1", then the note's "1" and "First note"
    const float note_h = 9 * 1.2f * 1.15f;
    // Notes are set against the bottom of the body: one line of 9 × 1.2 × 1.15 = 12.42 starts at
    // 72 + 697.89 − 12.42 = 757.47.
    const float notes_top = 72 + 697.89f - note_h;
    // The separator lies 4 above the notes, at 753.47, and is a third of the content width long.
    EXPECT_NEAR(lines[0].y0, notes_top - 4, 0.01f);
    EXPECT_NEAR(lines[0].x1 - lines[0].x0, 451.28f / 3, 0.01f);
    EXPECT_GT(t[3].y, notes_top);
    EXPECT_FLOAT_EQ(t[3].look.size, 9);

    // A page nearly full: the line with the reference moves to the next page with its note.
    Document full;
    full.section.page.margin_top = full.section.page.margin_bottom = 390;  // body 61.89
    full.notes.push_back({{paragraph({text_run("Note")})}, {}});
    // Without the note the three lines would fit: 3 × 15.18 + 2 × 6 = 57.54 of 61.89. The note
    // needs 12.42 and its separator besides, so the third line no longer fits.
    full.blocks = {paragraph({text_run("one")}), paragraph({text_run("two")}), paragraph({text_run("ref"), Run::note_run(0)})};
    const std::vector<Page> pages = run(full);
    ASSERT_EQ(pages.size(), 2u);
    // The first "1" is the reference in the text and the second is the label of the note.
    EXPECT_EQ(words(pages[1]), (std::vector<std::string>{"ref", "1", "1", "Note"}));
}

TEST_F(Layouts, TablesRowByRow) {
    Table t = Table::grid(2, 3);
    t.rows[0].cells[0].paragraphs = {paragraph({text_run("one\ntwo")})};
    // The second row has one cell that spans the three columns, so the table has 3 + 1 = 4
    // borders.
    t.rows[1].cells = {Cell{{paragraph({text_run("span")})}, 3, {}}};
    Document doc = test::of({t});
    const Page page = run(doc)[0];
    const std::vector<StrokeRect> borders = all<StrokeRect>(page);
    ASSERT_EQ(borders.size(), 4u);
    const float h = 11 * 1.2f * 1.15f;
    // The two-line cell sets the height of its whole row: 2 × 15.18 plus 4 of padding above and
    // below, 38.36.
    EXPECT_NEAR(borders[0].y1 - borders[0].y0, 2 * h + 8, 0.01f);
    EXPECT_FLOAT_EQ(borders[0].x0, 72);
    EXPECT_NEAR(borders[3].x1 - borders[3].x0, 451.28f, 0.01f);  // spans all columns
    // The second row starts exactly where the first ends, with no gap between their borders.
    EXPECT_FLOAT_EQ(borders[3].y0, borders[0].y1);
    const std::vector<TextItem> text = all<TextItem>(page);
    EXPECT_FLOAT_EQ(text[0].x, 72 + 4);
}

// A Word date field's result, in however many runs, shows the layout's day once; another
// field's result and the text around it stay as they are.
TEST(LayoutDates, DateFieldShowsTheDay) {
    const Native date{DocFormat::Docx, R"(<w:fldSimple w:instr=" DATE \@ &quot;yyyy&quot; "/>)", ""};
    const Native author{DocFormat::Docx, R"(<w:fldSimple w:instr=" AUTHOR "/>)", ""};
    auto wrapped = [](std::string text, const Native& wrapper) {
        document::Run r = text_run(std::move(text));
        r.wrapper = wrapper;
        return r;
    };
    // "20" and "24" carry the same wrapper and are one field's result split over two runs. They
    // have to be replaced together, or the year would appear twice.
    const Paragraph p = paragraph({text_run("In "), wrapped("20", date), wrapped("24", date), text_run(" by "),
                                   wrapped("Ann", author), text_run(".")});
    const auto at = std::chrono::system_clock::from_time_t(1930367167);  // 2031-03-04, at five
    const std::optional<Paragraph> dated = with_dates(p, at);
    ASSERT_TRUE(dated);
    std::string text;
    for (const document::Run& r : dated->runs) text += r.text.str();
    EXPECT_EQ(text, "In 2031 by Ann.");
    // Six runs become five: the two of the date field are now one.
    EXPECT_EQ(dated->runs.size(), p.runs.size() - 1);
    // Without a date field there is nothing to change, and the result is empty instead of a copy.
    EXPECT_FALSE(with_dates(paragraph({wrapped("Ann", author)}), at));
}

TEST_F(Layouts, HeadersFootersAndPageFields) {
    // The break at the end gives a third page without body text, which still gets its header and
    // footer.
    Document doc = test::of({paragraph({text_run("a")}), PageBreak{}, paragraph({text_run("b")}), PageBreak{}});
    doc.section.header_footer.header = {paragraph({text_run("Header")})};
    doc.section.header_footer.footer = {paragraph({Run::field_run(Field::Page), text_run(" / "), Run::field_run(Field::Pages)})};
    // The first page has its own header and an empty footer. The set replaces both bands, so page
    // 1 does not fall back on the common footer.
    doc.section.first_page = HeaderFooter{{paragraph({text_run("First")})}, {}};
    const std::vector<Page> pages = run(doc);
    ASSERT_EQ(pages.size(), 3u);
    // The items of the body come before those of the bands, whatever their place on the page.
    EXPECT_EQ(words(pages[0]), (std::vector<std::string>{"a", "First"}));
    // Neighbouring pieces of one look are one text item.
    EXPECT_EQ(words(pages[1]), (std::vector<std::string>{"b", "Header", "2 / 3"}));
    EXPECT_EQ(words(pages[2]), (std::vector<std::string>{"Header", "3 / 3"}));
    const std::vector<TextItem> t = all<TextItem>(pages[2]);
    // The header lies between 35.4 and the top margin of 72, and the footer mirrors it at the
    // bottom of the page.
    EXPECT_GT(t[0].y, 35.4f);
    EXPECT_LT(t[0].y, 72);
    EXPECT_GT(t[1].y, 841.88f - 72);
    EXPECT_LT(t[1].y, 841.88f - 35.4f);
}

// A footer's kept object that holds a table read as a table is set out as one: its cells side
// by side in their columns, a row as high as its tallest cell, what follows below it, and no
// borders. Once the paragraph is no longer that object alone (edited), its text is drawn again.
TEST_F(Layouts, FooterTableSetOutAsTable) {
    Table t;
    t.widths = {100, 200};
    t.rows.resize(2);
    t.rows[0].cells = {Cell{{paragraph({text_run("Left")})}, 1, {}}, Cell{{paragraph({text_run("Right\nmore")})}, 1, {}}};
    t.rows[1].cells = {Cell{{paragraph({text_run("Under")})}, 2, {}}};
    document::Run object;
    object.text = std::string(chars::kObject);
    // The object's text is what ties it to its table: the same string is the key in the section's
    // story tables.
    object.native = Native{DocFormat::Docx, "<w:tbl/>", "Left Right more Under"};
    Paragraph kept;
    kept.runs = {object};
    Document doc = test::of({paragraph({text_run("body")})});
    doc.section.header_footer.footer = {paragraph({text_run("Above")}), kept, paragraph({text_run("After")})};
    // The unrelated table comes first, so the right one is found only by its text, not by its
    // position.
    doc.section.story_tables = {{"Other", Table::grid(1, 1)}, {"Left Right more Under", t}};
    const Page page = run(doc)[0];
    EXPECT_TRUE(all<StrokeRect>(page).empty());
    // Finds an item's position by its text. Of two items with the same text the first would be
    // kept.
    std::map<std::string, TextItem> at;
    for (const TextItem& i : all<TextItem>(page)) at.emplace(i.text, i);
    // Checked before the lookups below, because indexing a map with a missing key would quietly
    // add an empty item at 0, 0.
    for (const char* w : {"Above", "Left", "Right", "more", "Under", "After"}) ASSERT_TRUE(at.contains(w)) << w;
    EXPECT_FALSE(at.contains("Left Right more Under"));
    const float h = 11 * 1.2f * 1.15f;
    EXPECT_FLOAT_EQ(at["Left"].y, at["Right"].y);
    EXPECT_FLOAT_EQ(at["Left"].x, 72 + 4);
    // The second column starts after the first one's width of 100, and the cell's padding of 4 is
    // added to that.
    EXPECT_FLOAT_EQ(at["Right"].x, 72 + 100 + 4);
    EXPECT_NEAR(at["more"].y - at["Right"].y, h, 0.01f);
    // "Right" and "more" make the first row two lines high, so "Under" lies 2 × 15.18 + 8 = 38.36
    // below "Left", though "Left" itself is a single line.
    EXPECT_NEAR(at["Under"].y - at["Left"].y, 2 * h + 8, 0.01f);
    EXPECT_FLOAT_EQ(at["Under"].x, 72 + 4);
    EXPECT_GT(at["After"].y, at["Under"].y);
    EXPECT_LT(at["After"].y, 841.88f - 35.4f);

    // The extra run means the paragraph no longer consists of the object alone, so it is drawn as
    // flat text.
    doc.section.header_footer.footer[1].runs.push_back(text_run(" typed"));
    std::vector<std::string> edited = words(run(doc)[0]);
    EXPECT_EQ(std::count(edited.begin(), edited.end(), "Left"), 0);
    // Looks inside the items, since the flat text may be joined with what was typed after it.
    EXPECT_NE(std::find_if(edited.begin(), edited.end(), [](const std::string& w) { return w.find("Left Right") != std::string::npos; }),
              edited.end());
}

TEST_F(Layouts, DecorationsOfText) {
    RunStyle s;
    s.underline = s.strike = true;
    s.highlight = Rgb{255, 255, 0};
    RunStyle link;
    link.link = Symbol::intern("https://example.org/");
    Document doc = test::of({paragraph({text_run("marked", s), text_run(" "), text_run("link", link)})});
    const Page page = run(doc)[0];
    const std::vector<LineItem> lines = all<LineItem>(page);
    ASSERT_EQ(lines.size(), 3u);  // underline, strike, the link's underline
    const std::vector<TextItem> t = all<TextItem>(page);
    EXPECT_NEAR(lines[0].y0, t[0].y + 0.12f * 11, 0.001f);
    EXPECT_NEAR(lines[1].y0, t[0].y - 0.3f * 11, 0.001f);
    EXPECT_NEAR(lines[0].width, 0.55f, 0.001f);
    ASSERT_EQ(all<FillRect>(page).size(), 1u);
    const std::vector<LinkItem> links = all<LinkItem>(page);
    ASSERT_EQ(links.size(), 1u);
    // The clickable area is as high as the font's ascent and descent together, 1.362 × 11 = 14.98,
    // which is less than the line height of 15.18.
    EXPECT_NEAR(links[0].y1 - links[0].y0, (1.069f + 0.293f) * 11, 0.01f);
    EXPECT_EQ(links[0].target, link.link);
    // Drawn under the text: every decoration comes before its text item.
    EXPECT_TRUE(std::holds_alternative<FillRect>(page[0]));
}

TEST_F(Layouts, ListNumbering) {
    Document doc = test::of({paragraph({text_run("a")}, Role::body(), ListItem{ListKind::Numbered, 0}),
                             paragraph({text_run("b")}, Role::body(), ListItem{ListKind::Numbered, 1}),
                             paragraph({text_run("c")}, Role::body(), ListItem{ListKind::Numbered, 0}),
                             paragraph({text_run("break")}),
                             paragraph({text_run("d")}, Role::body(), ListItem{ListKind::Numbered, 0})});
    // Each label follows its text in the page's items. The nested item counts with letters and
    // does not disturb the outer count, so "c" gets "2."; the plain paragraph ends the list, and
    // "d" starts again at "1.".
    EXPECT_EQ(words(run(doc)[0]), (std::vector<std::string>{"a", "1.", "b", "a.", "c", "2.", "break", "d", "1."}));
}

}  // namespace
}  // namespace ovisto::document::pdf_export
