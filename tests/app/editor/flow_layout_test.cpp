// Flow layout: one story's paragraphs into one laid-out text with its rows in place,
// list markers and quote bars beside it, and pagination with room for footnotes.
#include "app/editor/layout.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>

#include "app/ui/text/body.hpp"  // the interfaces compile on their own
#include "app/ui/fonts.hpp"
#include "core/document/metrics.hpp"
#include "tests/core/document/model_builders.hpp"
#include "tests/core/fonts/font_files.hpp"

namespace ovisto::desktop::editor::layout {
namespace {

using document::Paragraph;
using DRun = document::Run;
using test::paragraph;
using test::text_run;

// Model sizes are in points and layout results in pixels, so every expected position below is a
// point value times this factor, and times the zoom where that is not 1.
constexpr float k = kPxPerPt;

// Holds a text system whose document fonts come from an empty catalogue over the built-in test
// fonts, so that measurements do not depend on the fonts of the machine.
class FlowLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::use_builtin_fonts();
        fonts::registry(sys)->catalog = &catalog;
    }
    // Laid out once so the document faces get installed, then again with them.
    FlowLayout flow(const std::vector<Paragraph>& ps, const FlowStyle& style = {}, std::optional<Pager> pager = {},
                    float width = 400) {
        // This first pass is run for its font requests and its result is dropped. Until a face is
        // installed the text is measured in the UI's fallback family, and the installed face comes
        // into use with the next frame. Measuring before begin_frame would give row widths and
        // breaks of the wrong font.
        layout_flow(sys, ps, style, pager, width);
        fonts::install_pending(sys);
        sys.begin_frame();
        return layout_flow(sys, ps, style, pager, width);
    }
    // Both spacings are set even when they are zero, so that the tops of consecutive rows differ
    // by exactly one row height and the page sums below stay simple.
    static Paragraph spaced(Paragraph p, float before = 0, float after = 0) {
        p.style.space_before = before;
        p.style.space_after = after;
        return p;
    }
    ::ovisto::fonts::FontCatalog catalog = ::ovisto::fonts::FontCatalog::of({});
    // Declared after the catalogue and therefore destroyed before it, which keeps the plain
    // pointer stored in SetUp valid for as long as the text system lives.
    ui::text::TextSystem sys{ui::text::default_definitions(std::vector<std::string>{})};
};

// The height of one row of 11 pt body text at zoom 1. The page tests state their page heights as
// multiples of it, so "6 * rh" reads as a page of six rows.
const float kBodyRow = 11 * k * 1.2f * 1.15f;

// A paragraph without characters still needs a row for the caret to stand in. The row takes its
// height from the paragraph's role, with 11 pt for body text and 20 pt for a first-level heading,
// and grows with the zoom.
TEST_F(FlowLayoutTest, EmptyStoryHasOneRowOfItsLineHeight) {
    const FlowLayout l = flow({Paragraph{}});
    ASSERT_EQ(l.laid_out->rows.size(), 1u);
    EXPECT_FLOAT_EQ(l.laid_out->rows[0].height(), kBodyRow);
    EXPECT_EQ(l.laid_out->char_count(), 0u);
    // Twice the zoom, twice the height; a heading's own size.
    FlowStyle big;
    big.zoom = 2;
    EXPECT_FLOAT_EQ(flow({Paragraph{}}, big).laid_out->rows[0].height(), 2 * kBodyRow);
    EXPECT_FLOAT_EQ(flow({paragraph({}, document::Role::heading(1))}).laid_out->rows[0].height(), 20 * k * 1.2f * 1.15f);
}

TEST_F(FlowLayoutTest, RowsReproduceStoryOffsets) {
    const std::vector<Paragraph> ps = {
        paragraph({text_run("First paragraph with enough words to wrap over several rows of the column.")}),
        Paragraph{},
        paragraph({text_run("Line\u2028break "), DRun::note_run(0), text_run(" and an image "), DRun::image_run(0)}),
    };
    // The narrow column forces wrapping, so that the walk below also crosses row ends that stand
    // for no character of the story.
    const FlowLayout l = flow(ps, {}, {}, 160);
    std::size_t story = 0;
    for (const Paragraph& p : ps) story += p.char_len() + 1;
    // Each paragraph was counted with one break after it, but a break stands between paragraphs
    // and not after the last, hence the minus one. In the third paragraph the line separator, the
    // note and the image count one character each: 11 + 1 + 14 + 1 = 27.
    EXPECT_EQ(l.laid_out->char_count(), story - 1);
    // The caret walks the whole story and back.
    for (std::size_t off = 0; off < story; ++off)
        EXPECT_EQ(l.laid_out->offset_at(l.laid_out->caret_rect(off).center()), off) << off;
}

TEST_F(FlowLayoutTest, IndentsAndAlignment) {
    const std::string words = "Several words that wrap over more than one row of this narrow column";
    struct Case {
        const char* name;
        float first;  // first-line indent, pt
        document::Align align;
        float width;
    } cases[] = {
        {"positive first-line indent", 36, document::Align::Start, 200},
        {"hanging first-line indent", -18, document::Align::Start, 200},
        {"centred", 0, document::Align::Center, 200},
        {"centred, wider than the line", 0, document::Align::Center, 4},
        {"right", 0, document::Align::End, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the 4 px column two wide letters suffice: each one is wider than the line, so they
        // land on rows of their own and the two-row minimum below is still met.
        Paragraph p = paragraph({text_run(c.width < 10 ? "WM" : words)});
        p.style.indent_left = 30;
        p.style.indent_first = c.first;
        p.style.align = c.align;
        const FlowLayout l = flow({p}, {}, {}, c.width);
        const auto& rows = l.laid_out->rows;
        ASSERT_GE(rows.size(), 2u);
        const float indent = 30 * k;
        // The width left beside the indent is at least 1 px. With a column of 4 px and an indent
        // of 30 pt the difference is negative, and without the floor there would be no line to
        // break text into.
        const float a = std::max(1.0f, c.width - indent);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            SCOPED_TRACE(r);
            float x = indent;
            // The free space is clamped at zero, so a row wider than its line starts at the
            // indent. Without the clamp, centring would push it out to the left of the indent.
            if (c.align == document::Align::Center) x += std::max(0.0f, (a - rows[r].width()) / 2);
            if (c.align == document::Align::End) x += std::max(0.0f, a - rows[r].width());
            // A hanging indent moves the first row itself: 30 pt less 18 pt puts its edge at 12
            // pt, while the later rows stay at 30 pt.
            if (r == 0 && c.first < 0) x += c.first * k;
            EXPECT_NEAR(rows[r].min.x, x, 1e-3);
            EXPECT_GE(rows[r].min.x, c.first < 0 ? indent + c.first * k - 1e-3f : indent - 1e-3f);
            // A positive indent is leading space inside the first row.
            if (r == 0 && c.first > 0) EXPECT_NEAR(rows[r].x(0), indent + c.first * k, 1e-3);
            else EXPECT_NEAR(rows[r].x(0), rows[r].min.x, 1e-3);
        }
    }
}

// Decorations are kept beside the text in paragraph order: one marker for each list item and one
// bar for the whole quote. They refer to rows by index into the laid-out text, so they have to
// agree with how many rows each paragraph wrapped to.
TEST_F(FlowLayoutTest, MarkersAndQuoteBars) {
    std::vector<Paragraph> ps = {
        paragraph({text_run("numbered one")}, document::Role::body(), document::ListItem{document::ListKind::Numbered, 0}),
        paragraph({text_run("numbered two, long enough to wrap onto a second row here")}, document::Role::body(),
                  document::ListItem{document::ListKind::Numbered, 0}),
        paragraph({text_run("bullet")}, document::Role::body(), document::ListItem{document::ListKind::Bullet, 1}),
        paragraph({text_run("a quoted paragraph that also wraps onto more rows than one")}, document::Role::quote()),
    };
    FlowStyle style;
    style.zoom = 2;
    const FlowLayout l = flow(ps, style, {}, 500);
    ASSERT_EQ(l.decorations.size(), 4u);
    const auto& m0 = std::get<Marker>(l.decorations[0]);
    const auto& m1 = std::get<Marker>(l.decorations[1]);
    const auto& m2 = std::get<Marker>(l.decorations[2]);
    const auto& bar = std::get<QuoteBar>(l.decorations[3]);
    EXPECT_EQ(m0.text, "1.");
    EXPECT_EQ(m1.text, "2.");
    EXPECT_EQ(m0.row, 0u);
    EXPECT_EQ(m1.row, 1u);
    // The bar's end is exclusive, so end minus first is the quote's row count. The bullet fits on
    // one row directly above the quote, which makes its index the total less the quote's rows less
    // one.
    EXPECT_EQ(m2.row, l.laid_out->rows.size() - (bar.end - bar.first) - 1);
    // The list indent is 18 pt for level 0 and 36 pt for level 1, scaled by the zoom, and the
    // marker stands to the left of that indent.
    EXPECT_FLOAT_EQ(m0.x, 18 * k * 2 - 16);
    EXPECT_FLOAT_EQ(m2.x, 36 * k * 2 - 16);
    EXPECT_FLOAT_EQ(m0.font.size, 11 * k * 2);
    EXPECT_FLOAT_EQ(bar.x, 24 * k * 2 - 32);
    EXPECT_EQ(bar.end, l.laid_out->rows.size());
    EXPECT_GE(bar.end - bar.first, 2u);
    // The rows of a list item start at its indent.
    EXPECT_NEAR(l.laid_out->rows[m1.row].min.x, 18 * k * 2, 1e-3);
}

// An object run is one character in the model and has to stay one character on screen, whatever it
// stands for. That is what lets story offsets and display positions be used interchangeably.
TEST_F(FlowLayoutTest, AtomsOfObjectRuns) {
    auto native = [](std::string markup) {
        DRun r = DRun::from_text("\uFFFC");
        r.native = document::Native{document::DocFormat::Docx, std::move(markup), ""};
        return r;
    };
    // The markup is the same in each symbol case and just the stored text differs, so the text
    // decides what is drawn. A single ordinary character is shown as itself, while a private-use
    // character, an empty text or a text of two characters falls back to the diamond.
    auto symbol = [](std::string text) {
        DRun r = DRun::from_text("\uFFFC");
        r.native = document::Native{document::DocFormat::Docx, R"(<w:r><w:sym w:font="Symbol" w:char="F0DA"/></w:r>)",
                                    std::move(text)};
        return r;
    };
    DRun comment = DRun::from_text("\uFFFC");
    comment.comment = 0;
    // Note indices start at 0 and are shown from 1, so index 8 appears as 9. Index 9 would need
    // the two digits of 10, which do not fit in one character, so from there on a star is shown.
    // Markup with nothing to show becomes a zero-width space, U+200B, and other foreign content a
    // diamond, U+25C6.
    struct Case {
        DRun run;
        char32_t atom;
    } cases[] = {
        {DRun::note_run(0), U'1'},
        {DRun::note_run(8), U'9'},
        {DRun::note_run(9), U'*'},
        {DRun::note_run(41), U'*'},
        {DRun::field_run(document::Field::Page), U'#'},
        {DRun::field_run(document::Field::Pages), U'#'},
        {comment, 0xE166},
        {DRun::image_run(0), 0x25C6},
        {native("  <w:commentRangeStart w:id=\"1\"/>"), 0x200B},
        {native("<text:change text:change-id=\"c1\"/>"), 0x200B},
        {native("<office:annotation-end office:name=\"a\"/>"), 0x200B},
        {native("<w:commentRangeEnd/>"), 0x200B},
        {native("<w:sdt>x</w:sdt>"), 0x25C6},
        // A field shows its result alone.
        {native(R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)"), 0x200B},
        {native(R"(<w:r><w:instrText xml:space="preserve"> REF x \h </w:instrText></w:r>)"), 0x200B},
        {native(R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)"), 0x200B},
        {native("<text:reference-mark-end text:name=\"a\"/>"), 0x200B},
        {native("<text:bookmark text:name=\"b\"/>"), 0x200B},
        {symbol("\u2228"), 0x2228},
        {symbol("\uF04A"), 0x25C6},  // only its font can draw it
        {symbol(""), 0x25C6},
        {symbol("ab"), 0x25C6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::uint32_t(c.atom));
        EXPECT_EQ(display_atom(c.run), c.atom);
        // One display character per source character, through the whole flow.
        const FlowLayout l = flow({paragraph({text_run("a"), c.run})});
        // Two slots are expected even where the atom is a zero-width space: it is invisible but
        // still occupies its position, so offsets after it do not shift.
        ASSERT_EQ(l.laid_out->rows[0].slots().size(), 2u);
        EXPECT_EQ(l.laid_out->rows[0].slots()[1].chr, c.atom);
    }
    // Inside text runs a line separator breaks the row and an object character shows as a diamond.
    const FlowLayout l = flow({paragraph({text_run("a\u2028b\uFFFC")})});
    // The separator ends row 0 and is recorded there as a newline. Row 1 then holds "b" in slot 0
    // and the object character in slot 1.
    ASSERT_EQ(l.laid_out->rows.size(), 2u);
    EXPECT_TRUE(l.laid_out->rows[0].ends_with_newline);
    EXPECT_EQ(l.laid_out->rows[1].slots()[1].chr, char32_t(0x25C6));
}

TEST_F(FlowLayoutTest, LaterMarksWinWhereTheyOverlap) {
    const ImU32 red = IM_COL32(255, 0, 0, 255), blue = IM_COL32(0, 0, 255, 255);
    FlowStyle style;
    // Second paragraph starts at story offset 6 ("first" + the break).
    style.marks = {{{1, 4}, red}, {{3, 9}, blue}};
    const FlowLayout l = flow({paragraph({text_run("first")}), paragraph({text_run("second")})}, style);
    std::vector<ImU32> bg;
    for (const auto& row : l.laid_out->rows)
        for (std::size_t i = 0; i < row.slots().size(); ++i)
            bg.push_back(row.format(i).background);
    // Eleven slots for the 5 + 6 letters, as the break at offset 5 has no slot of its own. The
    // blue range 3 to 9 therefore colours two letters of "first" and the three letters of "second"
    // at offsets 6 to 8.
    const std::vector<ImU32> expected = {0, red, red, blue, blue, blue, blue, blue, 0, 0, 0};
    EXPECT_EQ(bg, expected);
}

// Laying one edited paragraph out again gives what laying out everything gives.
TEST_F(FlowLayoutTest, OneParagraphLaidOutAgainMatchesTheWhole) {
    std::vector<Paragraph> ps;
    for (int i = 0; i < 12; ++i) {
        Paragraph p = paragraph({text_run("Paragraph " + std::to_string(i) + " with a few words to wrap in the column")});
        // Paragraphs 1, 5 and 9 are numbered, so the edited paragraph 5 has a marker itself and
        // another follows it. The quote at 7 also lies below the edit. A change in the number of
        // rows must move all their row indices along.
        if (i % 4 == 1) p.style.list = document::ListItem{document::ListKind::Numbered, 0};
        if (i == 7) p.style.role = document::Role::quote();
        ps.push_back(std::move(p));
    }
    Pager pager;
    // Less than six body rows fit on such a page, so rows added or removed in paragraph 5 push
    // later rows across page boundaries.
    pager.body_height = 120;
    flow(ps, {}, pager, 220);  // fonts installed
    KeptFlow kept = keep_flow(sys, ps, {}, pager, 220);
    // The first text makes the paragraph longer and the second makes it shorter than it was at the
    // start, so the rows below are moved both down and up.
    for (const std::string more : {" and now many more words so that it wraps onto further rows", ""}) {
        // What an earlier frame still holds stays as it was.
        const auto held = kept.layout.laid_out;
        const std::size_t held_rows = held->rows.size();
        ps[5].runs[0].text = "Paragraph 5" + more;
        // Only the paragraph at index 5 differs from what was kept, which is what this call relies
        // on. It is passed the same style, starting pager and width as keep_flow, because the rows
        // it reuses were made with those.
        relayout_paragraph(kept, sys, ps, 5, {}, pager, 220);
        // The result must be a new object and not a change to the old one: a holder of the earlier
        // pointer still sees its old row count.
        EXPECT_EQ(held->rows.size(), held_rows);
        EXPECT_NE(held, kept.layout.laid_out);
        const FlowLayout whole = layout_flow(sys, ps, {}, pager, 220);
        const auto& a = kept.layout.laid_out->rows;
        const auto& b = whole.laid_out->rows;
        ASSERT_EQ(a.size(), b.size());
        // Positions are compared exactly, not within a tolerance, so moved rows may not collect
        // rounding differences against a fresh layout.
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].min.x, b[i].min.x) << i;
            EXPECT_EQ(a[i].min.y, b[i].min.y) << i;
            EXPECT_EQ(a[i].char_count(), b[i].char_count()) << i;
        }
        EXPECT_EQ(kept.layout.pager->page, whole.pager->page);
        ASSERT_EQ(kept.layout.decorations.size(), whole.decorations.size());
        for (std::size_t d = 0; d < whole.decorations.size(); ++d) {
            if (const auto* q = std::get_if<QuoteBar>(&whole.decorations[d])) {
                // Markers and bars are compared by the rows they name, which shows that those
                // after the edited paragraph were shifted by the change in its row count.
                EXPECT_EQ(std::get<QuoteBar>(kept.layout.decorations[d]).first, q->first);
                EXPECT_EQ(std::get<QuoteBar>(kept.layout.decorations[d]).end, q->end);
            } else {
                EXPECT_EQ(std::get<Marker>(kept.layout.decorations[d]).row, std::get<Marker>(whole.decorations[d]).row);
            }
        }
    }
}

// A story's kept layout: given back as it is for the same input, one changed paragraph laid out
// alone (and the result the whole layout's), anything else laid out whole.
TEST_F(FlowLayoutTest, AKeptLayoutRedoesOnlyWhatChanged) {
    std::vector<Paragraph> ps;
    for (int i = 0; i < 20; ++i) ps.push_back(paragraph({text_run("Paragraph " + std::to_string(i) + " with words to wrap in the column")}));
    Pager pager;
    pager.body_height = 120;
    flow(ps, {}, pager, 220);  // fonts installed
    FlowMemo memo;
    // The two numbers are running totals of whole and single-paragraph layouts after the step, not
    // the work done in that step. Where both equal the row before, the kept result was returned as
    // it was.
    struct Step {
        const char* name;
        std::function<void(std::vector<Paragraph>&, FlowStyle&, Pager&, float&)> change;
        std::size_t whole, partial;
    };
    FlowStyle style;
    float width = 220;
    // Changes add up, because each step alters the same paragraphs, style, pager and width. Typing
    // into one paragraph raises the partial count, while two changed paragraphs, an added one, a
    // new width or another starting height each cost a whole layout. With search marks set the
    // flow is laid out whole even if nothing changed, hence 6 and then 7.
    const Step steps[] = {
        {"the first layout", [](auto&, auto&, auto&, auto&) {}, 1, 0},
        {"nothing changed", [](auto&, auto&, auto&, auto&) {}, 1, 0},
        {"one paragraph typed into", [](auto& v, auto&, auto&, auto&) { v[7].runs[0].text += " and more words to wrap"; }, 1, 1},
        {"another one", [](auto& v, auto&, auto&, auto&) { v[0].runs[0].text = "P"; }, 1, 2},
        {"two paragraphs", [](auto& v, auto&, auto&, auto&) { v[1].runs[0].text = "A"; v[2].runs[0].text = "B"; }, 2, 2},
        {"a paragraph more", [](auto& v, auto&, auto&, auto&) { v.push_back(paragraph({text_run("new")})); }, 3, 2},
        {"another width", [](auto&, auto&, auto&, float& w) { w = 200; }, 4, 2},
        {"the flow begins lower on its page", [](auto&, auto&, Pager& pg, auto&) { pg.used = 30; }, 5, 2},
        {"search marks", [](auto&, FlowStyle& st, auto&, auto&) { st.marks = {{{1, 4}, IM_COL32(255, 0, 0, 255)}}; }, 6, 2},
        {"search marks and nothing else changed", [](auto&, auto&, auto&, auto&) {}, 7, 2},
    };
    for (const Step& step : steps) {
        step.change(ps, style, pager, width);
        const FlowLayout kept = layout_flow(sys, ps, style, pager, width, memo);
        EXPECT_EQ(memo.whole, step.whole) << step.name;
        EXPECT_EQ(memo.partial, step.partial) << step.name;
        // The reference is laid out without the memo, so it neither profits from kept rows nor
        // moves the counters.
        const FlowLayout whole = layout_flow(sys, ps, style, pager, width);
        const auto& a = kept.laid_out->rows;
        const auto& b = whole.laid_out->rows;
        ASSERT_EQ(a.size(), b.size()) << step.name;
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].min.x, b[i].min.x) << step.name << " row " << i;
            EXPECT_EQ(a[i].min.y, b[i].min.y) << step.name << " row " << i;
            EXPECT_EQ(a[i].char_count(), b[i].char_count()) << step.name << " row " << i;
        }
        EXPECT_EQ(kept.pager->page, whole.pager->page) << step.name;
        // The next flow starts from the page and the used height returned here, so a wrong value
        // would misplace everything that follows, even with all the rows of this flow correct.
        EXPECT_EQ(kept.pager->used, whole.pager->used) << step.name;
    }
}

class Pagination : public FlowLayoutTest {
protected:
    Pager pager(float body) {
        Pager p;
        p.body_height = body;
        return p;
    }
    // Each paragraph is short enough for one row and has no spacing, so the row index equals the
    // paragraph index and n lines take n row heights.
    std::vector<Paragraph> lines(std::size_t n) {
        std::vector<Paragraph> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(spaced(paragraph({text_run("line " + std::to_string(i))})));
        return out;
    }
    // The page a row is on and its top within the page's text area.
    std::pair<std::size_t, float> where(const ui::text::Row& r, const Pager& p) {
        // Reverses the placement of rows. Adding the flow's origin gives the position on the page
        // grid, and taking off the top margin makes 0 the top of the text area. Dividing by the
        // page pitch, which includes the 24 px gap, then gives the page. It looks at y alone, so
        // the result is a page index just for pages in a single column.
        const document::PageSetup& page = p.geometry.page;
        const float pitch = page.height * k * p.geometry.zoom + 24;
        const float y = r.min.y + p.origin.y - page.margin_top * k * p.geometry.zoom;
        // The small addition guards against rounding: a row that belongs at the very top of page 1
        // but lies a hair above it would otherwise be counted as the last of page 0.
        const auto index = static_cast<std::size_t>(std::floor((y + 1e-3f) / pitch));
        return {index, y - pitch * float(index)};
    }
};

TEST_F(Pagination, RowsFillPagesAndFootnotesTakeRoom) {
    const float rh = kBodyRow;
    std::vector<Paragraph> ps = lines(6);
    // The number given to note_run is an index into the heights below, so this note is 0.25 rows
    // tall and the one in paragraph 4 is 2 rows tall. Their order in the text is deliberately not
    // their index order.
    ps[1].runs.push_back(DRun::note_run(1));  // a small note on page 0
    ps[4].runs.push_back(DRun::note_run(0));  // a note too tall for what page 0 has left
    FlowStyle style;
    style.note_heights = std::make_shared<const std::vector<float>>(std::vector<float>{2 * rh, 0.25f * rh});
    // Rows 0 to 3 and the small note take 4.25 of the 6 rows. Row 4 alone would reach 5.25, but
    // with its note 7.25, so the row and its note go to page 1 together. A reference and its note
    // thus stay on the same page.
    const FlowLayout l = flow(ps, style, pager(6 * rh));  // row 4 fits, its note does not
    ASSERT_TRUE(l.pager);
    const std::vector<std::pair<std::size_t, float>> expected = {
        {0, 0}, {0, rh}, {0, 2 * rh}, {0, 3 * rh}, {1, 0}, {1, rh}};
    ASSERT_EQ(l.laid_out->rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto [page, top] = where(l.laid_out->rows[i], *l.pager);
        EXPECT_EQ(page, expected[i].first) << i;
        EXPECT_NEAR(top, expected[i].second, 1e-2) << i;
    }
    // Each pair is a page and the index of a note on it, in the order in which the references
    // appear.
    const std::vector<std::pair<std::size_t, std::size_t>> notes = {{0, 1}, {1, 0}};
    EXPECT_EQ(l.pager->note_pages, notes);
    EXPECT_EQ(l.pager->page, 1u);
    // This height covers the notes of the current page and not those of the whole flow, so the
    // small note left on page 0 is not part of it.
    EXPECT_NEAR(l.pager->notes_height, 2 * rh, 1e-3);
    // The pager carries on into the next flow.
    const FlowLayout next = flow(lines(1), style, l.pager);
    EXPECT_EQ(next.pager->page, 1u);
    EXPECT_NEAR(next.pager->used, 3 * rh, 1e-2);
}

// A row that fits on no page must still be placed, or pagination could go on looking for room
// without end. It is put at the top of a page and allowed to overflow. No empty page comes before
// "A", and "c" moves on to page 2 because "B" has used up page 1.
TEST_F(Pagination, ARowTallerThanThePageStaysOnItsOwnPage) {
    document::RunStyle huge;
    huge.size = 200;
    const std::vector<Paragraph> ps = {spaced(paragraph({text_run("A", huge)})), spaced(paragraph({text_run("B", huge)})),
                                       spaced(paragraph({text_run("c")}))};
    const FlowLayout l = flow(ps, {}, pager(100));
    ASSERT_EQ(l.laid_out->rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto [page, top] = where(l.laid_out->rows[i], *l.pager);
        EXPECT_EQ(page, i);
        EXPECT_NEAR(top, 0, 1e-2);
    }
}

TEST_F(Pagination, SpacingIsDroppedAtThePageTopAndCappedAtItsBottom) {
    const float rh = kBodyRow;
    const std::vector<Paragraph> ps = {spaced(paragraph({text_run("top")}), 30, 500), spaced(paragraph({text_run("next")}), 30)};
    // The 500 pt after "top" are several times the height of this four-row page. Carried over in
    // full they would skip whole pages, but they end with page 0, and the 30 pt before "next" are
    // dropped because it then stands at a page top.
    const FlowLayout l = flow(ps, {}, pager(4 * rh));
    const auto [p0, t0] = where(l.laid_out->rows[0], *l.pager);
    EXPECT_EQ(p0, 0u);
    EXPECT_NEAR(t0, 0, 1e-2);  // space before dropped at the top
    // Space after capped at the bottom: the next row starts the next page, at its top.
    const auto [p1, t1] = where(l.laid_out->rows[1], *l.pager);
    EXPECT_EQ(p1, 1u);
    EXPECT_NEAR(t1, 0, 1e-2);
    // Pages sit in columns when the geometry asks for them.
    Pager two = pager(4 * rh);
    two.geometry.columns = 2;
    const FlowLayout c = flow(ps, {}, two);
    const float pitch_x = two.geometry.page.width * k + 24;
    // With two columns page 1 lies to the right of page 0, so the same row moves sideways by the
    // page width plus the gap while its y stays that of the first page.
    EXPECT_NEAR(c.laid_out->rows[1].min.x - c.laid_out->rows[0].min.x, pitch_x, 1e-2);
    EXPECT_NEAR(c.laid_out->rows[1].min.y, c.laid_out->rows[0].min.y, 1e-2);
}

// The caret finds its way over pages side by side: a row on the right-hand page is not
// mistaken for the one beside it on the left.
TEST_F(Pagination, HitTestingAcrossPagesSideBySide) {
    std::vector<Paragraph> ps;
    for (int i = 0; i < 9; ++i) ps.push_back(paragraph({text_run("Words on row " + std::to_string(i) + " and more of them to wrap")}));
    Pager p = pager(5 * kBodyRow);
    p.geometry.columns = 3;
    const FlowLayout l = flow(ps, {}, p, 160);
    // Page index 2 or more means that all three columns of the first grid row are in use. With
    // fewer pages the check below would not cover rows that share a height.
    ASSERT_GE(l.pager->page, 2u);
    const auto& g = *l.laid_out;
    // Rows on neighbouring pages have the same y, so the row must be picked by x as well. Choosing
    // by y alone would return an offset from the leftmost page for a caret on the others.
    for (std::size_t off = 0; off <= g.char_count(); ++off)
        EXPECT_EQ(g.offset_at(g.caret_rect(off).center()), off) << off;
}

}  // namespace
}  // namespace ovisto::desktop::editor::layout
