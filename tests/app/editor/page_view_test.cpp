// The rich editor on the page, headless: the fit modes, which pages a view shows, the sheet
// and its marks, margins that grow upwards from their anchor, the multiple-pages click,
// the web layout, read-only stories, character rectangles, images resized and deleted with
// undo, column borders, the rich clipboard and which links are opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "app/editor/page.hpp"
#include "app/editor/rich.hpp"
#include "app/editor/story.hpp"
#include "app/state/i18n.hpp"
#include "app/ui/headless.hpp"
#include "app/ui/text/text_area.hpp"
#include "app/ui/text/text_system.hpp"
#include "app/widgets/toast.hpp"
#include "core/document/edit.hpp"
#include "core/document/io.hpp"
#include "core/document/model_dump.hpp"
#include "core/pdf/image_encode.hpp"
#include "core/spell/speller.hpp"
#include "support/corpora.hpp"
#include "support/spell_corpus.hpp"
#include "support/temp_dir.hpp"
#include "tests/core/fonts/font_files.hpp"

namespace ovisto::desktop::editor {
namespace {

using document::Paragraph;
using rich::RichEditor;
using story::StoryId;

// In points. Multiplied by kPxPerPt it gives the page's width in pixels at zoom 1, the base for
// the zooms that the fit cases expect.
constexpr float kA4Width = 595.2756f;

// Sets just the zoom and the column count. The page size, margins and layout kind stay at
// ViewGeometry's defaults, so tests take lengths from page::metrics and write none down
// themselves.
ViewGeometry a4(float zoom = 1, std::size_t columns = 1) {
    ViewGeometry g;
    g.zoom = zoom;
    g.columns = columns;
    return g;
}

// --- geometry

TEST(PageFit, ZoomAndColumnsOfTheFitModes) {
    // The page's width in pixels at zoom 1, about 794. The expected zooms below are worked out
    // from it, so they follow kPxPerPt if that constant changes.
    const float t = kA4Width * kPxPerPt;
    struct Case {
        // The cases show the meaning: 1 fits one page's width, 2 fits several pages, 0 leaves the
        // zoom alone.
        std::uint8_t mode;
        bool web;
        float available, zoom;
        float want_zoom;
        std::size_t want_columns;
    };
    // One column loses 48 px before dividing, so 700 px gives 652 / 794, about 0.82. Two columns
    // lose 72 px: 1000 px gives 928 / 1587, about 0.58, while 2000 px already holds both pages at
    // zoom 1 and changes nothing. At 300 px the same sum gives about 0.14, below the floor of 0.5,
    // so the zoom stops there and the view falls back to one column.
    const Case cases[] = {
        {1, false, 700, 1.0f, (700 - 48) / t, 1},                 // page width: about 0.82
        {1, false, 100000, 1.0f, 3.0f, 1},                        // clamped above
        {2, false, 1000, 1.0f, (1000 - 72) / (2 * t), 2},         // too narrow for two at 100 %
        {2, false, 300, 1.0f, 0.5f, 1},                           // very narrow: 0.5, one column
        {2, false, 2000, 1.0f, 1.0f, 2},                          // two fit already: zoom kept
        {0, false, 700, 1.7f, 1.7f, 1},
        {1, true, 700, 1.2f, 1.2f, 1},                            // the web layout keeps the zoom
    };
    for (const Case& c : cases) {
        const page::Fit f = page::fit(c.mode, c.web, c.available, kA4Width, c.zoom);
        EXPECT_NEAR(f.zoom, c.want_zoom, 1e-4) << int(c.mode) << " " << c.available;
        EXPECT_EQ(f.columns, c.want_columns) << int(c.mode) << " " << c.available;
    }
    // The table takes its expectations from kPxPerPt, so a wrong constant would move both sides
    // alike. This plain number pins the result itself.
    EXPECT_NEAR(page::fit(1, false, 700, kA4Width, 1).zoom, 0.82f, 0.005f);
}

TEST(PageGeometry, VisiblePagesCountTouchingEdges) {
    const ViewGeometry g = a4();
    const page::Metrics m = page::metrics(g);
    // A page's pitch is its height plus the gap below it, so the space from h to pitch belongs to
    // neither page.
    const float h = m.height, pitch = m.pitch.y;
    struct Case {
        float top, bottom;
        std::vector<std::size_t> pages;
    };
    // Both ends of the clip range are inclusive. A range from h to pitch touches two pages, and
    // drawing it in by one pixel at each end leaves none. With five pages the last index is 4, so
    // a range that starts at nine pitches finds nothing, and the result is an empty list, not the
    // last page.
    const Case cases[] = {
        {0, 10, {0}},
        {h, pitch, {0, 1}},                    // touches page 0's bottom and page 1's top
        {h + 1, pitch - 1, {}},                // only the gap
        {pitch * 3 + 5, pitch * 4 + 5, {3, 4}},
        {pitch * 9, pitch * 20, {}},           // past the last page
    };
    for (const Case& c : cases)
        EXPECT_EQ(page::visible_pages(g, ImVec2(0, 0), 5, ImVec2(0, c.top), ImVec2(800, c.bottom)), c.pages) << c.top;
    // Two columns: a clip rectangle over the right column only.
    const ViewGeometry two = a4(0.5f, 2);
    // Pages run row by row: 0 and 1, then 2 and 3, then 4. The clip starts one pitch to the right,
    // past page 0's edge and the gap, and its bottom just touches the second row, which gives
    // pages 1 and 3 and leaves out 0 and 2.
    const page::Metrics m2 = page::metrics(two);
    EXPECT_EQ(page::visible_pages(two, ImVec2(0, 0), 5, ImVec2(m2.pitch.x, 0), ImVec2(m2.pitch.x + 10, m2.pitch.y)),
              (std::vector<std::size_t>{1, 3}));
}

TEST(PageGeometry, SheetShapesAndCornerMarks) {
    // The shapes are checked by index, so their order is part of the contract: shadow, paper,
    // border. The shadow is the sheet moved down by 2 px, from 20 to 22 at the top and from 220 to
    // 222 at the bottom.
    const auto shapes = page::page_shapes(ImVec2(10, 20), ImVec2(110, 220), IM_COL32(213, 218, 225, 255));
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[0].kind, page::Shape::Kind::Shadow);
    EXPECT_EQ(shapes[0].min.y, 22.0f);
    EXPECT_EQ(shapes[0].max.y, 222.0f);
    EXPECT_EQ(shapes[0].fill, IM_COL32(0, 0, 0, 28));
    EXPECT_EQ(shapes[0].blur, 12.0f);
    EXPECT_EQ(shapes[1].kind, page::Shape::Kind::Paper);
    EXPECT_EQ(shapes[1].fill, IM_COL32(255, 255, 255, 255));
    // A colour of zero stands for a part that is absent: the paper has no outline here, and the
    // border below has no fill, so it can't cover the paper.
    EXPECT_EQ(shapes[1].stroke, 0u);
    EXPECT_EQ(shapes[2].kind, page::Shape::Kind::Border);
    EXPECT_EQ(shapes[2].fill, 0u);
    EXPECT_EQ(shapes[2].stroke, IM_COL32(213, 218, 225, 255));
    EXPECT_EQ(shapes[2].stroke_width, 1.0f);

    // Each pair holds a corner and the direction that leads away from the text there. With y
    // growing downwards, the top left corner points to (-1, -1) and the bottom right one to (1,
    // 1).
    const std::pair<ImVec2, ImVec2> corners[4] = {{ImVec2(0, 0), ImVec2(-1, -1)},
                                                  {ImVec2(100, 0), ImVec2(1, -1)},
                                                  {ImVec2(0, 50), ImVec2(-1, 1)},
                                                  {ImVec2(100, 50), ImVec2(1, 1)}};
    // Each corner gives two segments of 16 px, the horizontal one first. For (100, 50) with
    // direction (1, 1) they end at (116, 50) and (100, 66). The list is compared whole, so the
    // order of corners counts as well.
    const auto marks = page::corner_marks(corners, 16);
    const std::vector<page::Segment> want = {
        {{0, 0}, {-16, 0}},   {{0, 0}, {0, -16}},   {{100, 0}, {116, 0}},  {{100, 0}, {100, -16}},
        {{0, 50}, {-16, 50}}, {{0, 50}, {0, 66}},   {{100, 50}, {116, 50}}, {{100, 50}, {100, 66}}};
    EXPECT_EQ(marks, want);
}

TEST(PageGeometry, PageUnderAPointAndTheFitTest) {
    const ViewGeometry g = a4(1, 2);
    const page::Metrics m = page::metrics(g);
    // Column 1 of row 1 in a view of two columns is page 1 * 2 + 1 = 3. Unlike visible_pages,
    // page_at gives a page for points outside the sheets too: far beyond the end it is the last
    // page, and above or left of the first sheet it is page 0.
    EXPECT_EQ(page::page_at(g, ImVec2(0, 0), 5, ImVec2(m.pitch.x + 5, m.pitch.y + 5)), 3u);
    EXPECT_EQ(page::page_at(g, ImVec2(0, 0), 5, ImVec2(m.pitch.x * 7, m.pitch.y * 9)), 4u) << "capped at the last";
    EXPECT_EQ(page::page_at(g, ImVec2(0, 0), 5, ImVec2(-50, -50)), 0u);

    // A block moves to the next page when used height, notes and the block together exceed the
    // body. Here 60 + 20 + 20 = 100 still fits exactly, while 21 makes 101 and turns the page. The
    // turn clears both used and notes_height, since the notes counted so far belong to the page
    // left behind. A page with nothing used takes the block in any case, or a block taller than
    // the body would move on for ever.
    layout::Pager st;
    st.body_height = 100;
    page::fit_block(st, 500);
    EXPECT_EQ(st.page, 0u) << "a block at the top of a page stays, however tall";
    st.used = 60;
    st.notes_height = 20;
    page::fit_block(st, 20);
    EXPECT_EQ(st.page, 0u);
    page::fit_block(st, 21);
    EXPECT_EQ(st.page, 1u);
    EXPECT_EQ(st.used, 0.0f);
    EXPECT_EQ(st.notes_height, 0.0f);
}

// --- frames

// Frames with the pointer held or not, for drags the scripted clicks cannot make.
class PageFrames : public ::testing::Test {
protected:
    // The members are constructed before this body runs, so gui exists already when the fonts are
    // chosen, and the tests make their editors after both.
    PageFrames() { test::use_builtin_fonts(); }

    // Runs one whole frame: context and host first, then the input, then body between NewFrame and
    // Render. Dear ImGui finds a press or a release by comparing the button with the frame before,
    // so a click takes two calls and a drag at least three. Characters queued before the call
    // still reach body, but keys do not, as they are cleared below.
    void drive(ImVec2 mouse, bool down, const std::function<void()>& body, bool right = false) {
        ImGui::SetCurrentContext(gui.context());
        ui::set_host(&gui.host);
        gui.host.begin_frame_reset();
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        // One button is held at a time: with right set, the left one is reported as up even while
        // down is true.
        io.MouseDown[0] = down && !right;
        io.MouseDown[1] = down && right;
        // Lets go of keys that an earlier key press left down. For the same reason a key press
        // can't be sent through drive; tests pair gui.press_key with gui.frame instead.
        for (bool& k : io.KeysDown) k = false;
        ImGui::NewFrame();
        body();
        ImGui::Render();
    }
    // The returned function holds the editor by reference and the size by value, so it must not
    // outlive the editor. The window stands at (0, 0) without decoration, which makes window
    // positions and pointer positions the same numbers.
    std::function<void()> editor_window(RichEditor& e, ImVec2 size = {1000, 800}) {
        return [&e, size, this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(size);
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            e.ui(en);
            ImGui::End();
        };
    }
    // The pointer rests at (-1, -1), outside the window, so these frames hover over nothing and
    // hold no button.
    void frames(RichEditor& e, int n, ImVec2 size = {1000, 800}) {
        for (int i = 0; i < n; ++i) drive(ImVec2(-1, -1), false, editor_window(e, size));
    }
    // One frame with the button down and one with it up at the same place. Two calls in a row at
    // one point make the double click that header editing needs.
    void click(RichEditor& e, ImVec2 at, ImVec2 size = {1000, 800}) {
        drive(at, true, editor_window(e, size));
        drive(at, false, editor_window(e, size));
    }

    // One context serves the whole test. Where a loop makes a new editor for each case, the active
    // item and the button state carry over from the case before, so such tests let some frames
    // pass and set the caret themselves before they check anything.
    ui::Headless gui{ImVec2(1000, 800)};
    i18n::I18n en{"en"};
};

// Gives breaks + 1 paragraphs with a page break between neighbours and none after the last, so no
// empty page follows. For 4 that makes 9 blocks on 5 pages, with the paragraphs at the even
// indexes.
document::Document pages_doc(std::size_t breaks) {
    document::Document d;
    for (std::size_t i = 0; i <= breaks; ++i) {
        d.blocks.emplace_back(Paragraph::plain("Page " + std::to_string(i + 1)));
        if (i < breaks) d.blocks.emplace_back(document::PageBreak{});
    }
    return d;
}

TEST_F(PageFrames, OneShortParagraphIsOnePage) {
    RichEditor e(pages_doc(0), 7);
    frames(e, 2);
    EXPECT_EQ(e.frame.page_count, 1u);
    EXPECT_EQ(e.frame.page_in_view, 0u);
    ASSERT_TRUE(e.frame.geometry);
    EXPECT_FALSE(e.frame.geometry->web);
    EXPECT_EQ(e.frame.menu_anchors.size(), 1u) << "one story shown";
}

// In the fit mode for several pages a click chooses a page: the view goes back to one column at
// zoom 1 and scrolls to the page that was clicked.
TEST_F(PageFrames, MultiplePagesClickShowsThatPageAtFullSize) {
    RichEditor e(pages_doc(4), 7);
    e.set_zoom(0.5f);
    e.fit_mode = 2;  // three pages already fit side by side at 50 %
    frames(e, 3, ImVec2(1400, 800));
    ASSERT_TRUE(e.frame.geometry);
    ASSERT_GE(e.frame.geometry->columns, 2u);
    EXPECT_EQ(e.frame.page_count, 5u);
    // The column count is read from the view, not assumed. With three columns page 2 lies in
    // column 2 of row 0, with two columns in column 0 of row 1, and the position computed next
    // holds for both. The 20 px put the point inside the sheet.
    const std::size_t c = e.frame.geometry->columns;
    const page::Metrics m = page::metrics(*e.frame.geometry);
    // The third page: column 2 mod c, row 2 div c.
    const ImVec2 at(e.frame.origin.x + m.pitch.x * static_cast<float>(2 % c) + 20,
                    e.frame.origin.y + m.pitch.y * static_cast<float>(2 / c) + 20);
    // The window is 800 px high, so a point below that would hit no page and the checks after the
    // click would mislead.
    ASSERT_LT(at.y, 800.0f);
    click(e, at, ImVec2(1400, 800));
    EXPECT_EQ(e.fit_mode, 0u);
    EXPECT_FLOAT_EQ(e.zoom(), 1.0f);
    // The frame after the click shows one column and takes the request.
    EXPECT_EQ(e.frame.geometry->columns, 1u);
    EXPECT_FALSE(e.page_request);
    // The geometry and the request can be checked right after the click, but page_in_view is read
    // three frames later, when the scroll to the page has arrived.
    frames(e, 2, ImVec2(1400, 800));
    frames(e, 1, ImVec2(1400, 800));
    EXPECT_EQ(e.frame.page_in_view, 2u);
}

TEST_F(PageFrames, WebLayoutHasOnePageAndNoBands) {
    // The two breaks would make three pages in the print layout. The web layout ignores them and
    // runs on as one page, whose height is reported in web_height.
    document::Document d = pages_doc(2);
    d.section.header_footer.header = {Paragraph::plain("Header text")};
    d.section.header_footer.footer = {Paragraph::plain("Footer text")};
    RichEditor e(std::move(d), 7);
    e.web_layout = true;
    frames(e, 2);
    EXPECT_EQ(e.frame.page_count, 1u);
    EXPECT_TRUE(e.frame.geometry->web);
    EXPECT_GT(e.frame.web_height, 0.0f);
    // A double click where a header band would be does not start header editing.
    const ImVec2 at(e.frame.origin.x + 60, e.frame.origin.y + 10);
    click(e, at);
    click(e, at);
    EXPECT_FALSE(e.header_footer_page);
    // In the print layout the same double click on the band does.
    e.web_layout = false;
    // The geometry belongs to the last frame drawn. Without new frames after the switch, metrics
    // would still describe the web layout and the band's position would be wrong.
    frames(e, 2);
    const page::Metrics m = page::metrics(*e.frame.geometry);
    // Half the top margin down and a little right of the left margin, which is inside the header
    // band of the first page.
    const ImVec2 band(e.frame.origin.x + m.left + 20, e.frame.origin.y + m.top / 2);
    click(e, band);
    click(e, band);
    EXPECT_EQ(e.header_footer_page, std::optional<std::size_t>(0));
    frames(e, 2);
    // Escape leaves header and footer editing.
    gui.press_key(ImGuiKey_Escape);
    // The key goes through gui.frame because drive clears KeysDown before it begins its frame, and
    // Escape would be lost.
    gui.frame(editor_window(e));
    EXPECT_FALSE(e.header_footer_page);
}

// The arrows, Shift with them, Backspace and Delete step over a Word field (its hidden start,
// code and separator, its result and its end) as one unit: the caret never rests inside it.
TEST_F(PageFrames, TheCaretStepsOverAFieldWhole) {
    auto read = document::read_path(test::shared_corpus("faults") / "docx" / "pandoc-cross_reference.docx",
                                    document::DocFormat::Docx);
    ASSERT_TRUE(read) << read.error().display();
    const std::string label = "Cross-reference: ";
    // The flow holding the cross-reference's paragraph, and where that paragraph starts in it.
    std::optional<std::size_t> flow, block;
    std::size_t base = 0;
    // Offsets in a story count from the start of its flow, not of the document, so the search
    // needs the flow as well as the block. Segments of other kinds are passed over, since std::get
    // would throw on a block that is not a paragraph.
    for (const auto& s : document::edit::segments(read->blocks)) {
        if (s.kind != document::edit::FlowSegment::Kind::Flow) continue;
        std::size_t at = 0;
        for (std::size_t b = s.first; b < s.last && !block; ++b) {
            const Paragraph& p = std::get<Paragraph>(read->blocks[b]);
            if (p.text().starts_with(label)) flow = s.first, block = b, base = at;
            // A paragraph takes its characters plus one for its end. After paragraphs of 5 and 3
            // characters the next one starts at 6 + 4 = 10. The base is taken before this line
            // adds the paragraph's own length.
            at += p.char_len() + 1;
        }
    }
    ASSERT_TRUE(block);
    // The label is plain ASCII, so its byte size of 17 is its character count too. Start, code,
    // separator and end take one character each and TITLE takes five, nine in all, so past is base
    // + 26.
    const std::size_t field = base + label.size(), past = field + 9;  // start, code, separator, TITLE, end
    // The steps of a case build on one another: each begins with the selection the step before
    // left behind.
    struct Step {
        ImGuiKey key;
        bool shift;
        // The lower offset comes first whichever way the selection was made, so Shift with the
        // left arrow from past expects field to past as well.
        document::edit::Range want;
    };
    struct Case {
        const char* what;
        std::size_t from;
        std::vector<Step> steps;
        const char* text;  // the paragraph's text afterwards, object marks left out
    };
    const Case cases[] = {
        {"Right onto the field's edge, then over it and back",
         field - 1,
         {{ImGuiKey_RightArrow, false, {field, field}},
          {ImGuiKey_RightArrow, false, {past, past}},
          {ImGuiKey_LeftArrow, false, {field, field}},
          {ImGuiKey_LeftArrow, false, {field - 1, field - 1}}},
         "Cross-reference: TITLE"},
        {"Shift selects the field whole both ways",
         field,
         {{ImGuiKey_RightArrow, true, {field, past}},
          {ImGuiKey_RightArrow, false, {past, past}},
          {ImGuiKey_LeftArrow, true, {field, past}}},
         "Cross-reference: TITLE"},
        {"Backspace after the field takes it whole", past, {{ImGuiKey_Backspace, false, {field, field}}}, "Cross-reference: "},
        {"Delete before the field takes it whole", field, {{ImGuiKey_Delete, false, {field, field}}}, "Cross-reference: "},
        {"Backspace before the field takes the space", field, {{ImGuiKey_Backspace, false, {field - 1, field - 1}}},
         "Cross-reference:TITLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Passed as it is, not moved, because the cases after this one read the same document
        // again.
        RichEditor e(*read, 11);
        const StoryId story = StoryId::body(*flow);
        // Runs one frame with an optional key. KeyShift and KeyMods are set together, as Dear
        // ImGui checks at the end of the frame that the two agree, and are put back afterwards so
        // that the next frame runs without Shift. The shortcuts are handled before the editor
        // draws.
        auto frame = [&](std::optional<ImGuiKey> key = std::nullopt, bool shift = false) {
            if (key) gui.press_key(*key);
            gui.frame([&] {
                ImGui::GetIO().KeyShift = shift;
                ImGui::GetIO().KeyMods = shift ? ImGuiKeyModFlags_Shift : ImGuiKeyModFlags_None;
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1000, 800));
                ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
                e.shortcuts();
                e.ui(en);
                ImGui::End();
            });
            ImGui::GetIO().KeyShift = false;
            ImGui::GetIO().KeyMods = ImGuiKeyModFlags_None;
        };
        e.caret_story = story;
        e.focus_request = std::pair{story, document::edit::Range{c.from, c.from}};
        // The focus request needs frames to take effect. The assertions after it stop the test if
        // the caret did not arrive, since the steps would otherwise start from the wrong place.
        for (int i = 0; i < 3; ++i) frame();
        ASSERT_EQ(e.caret_story, story);
        ASSERT_EQ(e.selection, (document::edit::Range{c.from, c.from}));
        for (const Step& step : c.steps) {
            frame(step.key, step.shift);
            // A frame without a key follows, so what the key left for the next frame is done
            // before the selection is read.
            frame();
            EXPECT_EQ(e.caret_story, story);
            EXPECT_EQ(e.selection, step.want) << e.selection.start << "-" << e.selection.end;
        }
        std::string shown;
        // Each of the three UTF-8 bytes of an object mark is 0x80 or above, so dropping such bytes
        // leaves just the ASCII text. This holds because the paragraph has no other letters
        // outside ASCII.
        for (char ch : std::get<Paragraph>(e.document.blocks[*block]).text())
            if (static_cast<unsigned char>(ch) < 0x80) shown.push_back(ch);  // the marks are all U+FFFC
        EXPECT_EQ(shown, c.text);
    }
}

// Each flow and table cell is a text area of its own: the arrows at their edges, Ctrl+End and
// Ctrl+Home take the caret through and past a table, and typing lands where it went.
TEST_F(PageFrames, TheCaretMovesThroughAndPastTables) {
    // Stories are named by block index: the flows are 0, 2 and 4, and the tables 1 and 3. Both
    // tables hold the same texts, so it is the story that tells them apart, not what is in the
    // cell.
    document::Document d;
    d.blocks.emplace_back(Paragraph::plain("Before"));
    document::Table table = document::Table::grid(2, 2);
    const char* cells[2][2] = {{"a1", "b1"}, {"a2", "b2"}};
    for (std::size_t r = 0; r < 2; ++r)
        for (std::size_t c = 0; c < 2; ++c) table.rows[r].cells[c].paragraphs = {Paragraph::plain(cells[r][c])};
    d.blocks.emplace_back(table);
    d.blocks.emplace_back(Paragraph::plain("Middle"));
    d.blocks.emplace_back(table);
    d.blocks.emplace_back(Paragraph::plain("After"));
    RichEditor e(std::move(d), 11);
    // Takes Ctrl where the field test's helper takes Shift. The modifier and its flag are again
    // set as a pair within the frame and cleared after it.
    auto frame = [&](std::optional<ImGuiKey> key = std::nullopt, bool ctrl = false) {
        if (key) gui.press_key(*key);
        gui.frame([&] {
            ImGui::GetIO().KeyCtrl = ctrl;
            ImGui::GetIO().KeyMods = ctrl ? ImGuiKeyModFlags_Ctrl : ImGuiKeyModFlags_None;
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 800));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            e.shortcuts();
            e.ui(en);
            ImGui::End();
        });
        ImGui::GetIO().KeyCtrl = false;
        ImGui::GetIO().KeyMods = ImGuiKeyModFlags_None;
    };
    e.caret_story = StoryId::body(0);
    // Offset 6 is the end of "Before", so the first press of the right arrow has to leave the
    // flow.
    e.focus_request = std::pair{StoryId::body(0), document::edit::Range{6, 6}};
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_EQ(e.caret_story, StoryId::body(0));
    // The steps form one walk, and each expected place is where the next step starts. Moving down
    // into a story lands at its start, offset 0. Moving up lands at its end: 2 in a cell with two
    // letters, 6 in "Before".
    struct Step {
        const char* name;
        ImGuiKey key;
        bool ctrl;
        StoryId story;
        std::size_t offset;
    } steps[] = {
        {"right past the end of a flow", ImGuiKey_RightArrow, false, StoryId::table_cell(1, 0, 0), 0},
        {"down a column", ImGuiKey_DownArrow, false, StoryId::table_cell(1, 1, 0), 0},
        {"down out of the table", ImGuiKey_DownArrow, false, StoryId::body(2), 0},
        {"up into the table's last cell", ImGuiKey_UpArrow, false, StoryId::table_cell(1, 1, 1), 2},
        {"left within a cell", ImGuiKey_LeftArrow, false, StoryId::table_cell(1, 1, 1), 1},
        {"left to its start", ImGuiKey_LeftArrow, false, StoryId::table_cell(1, 1, 1), 0},
        {"left to the cell before", ImGuiKey_LeftArrow, false, StoryId::table_cell(1, 1, 0), 2},
        {"right to the next cell", ImGuiKey_RightArrow, false, StoryId::table_cell(1, 1, 1), 0},
        {"up a column", ImGuiKey_UpArrow, false, StoryId::table_cell(1, 0, 1), 2},
        {"up out of the table", ImGuiKey_UpArrow, false, StoryId::body(0), 6},
        {"Ctrl+End past both tables", ImGuiKey_End, true, StoryId::body(4), 5},
        {"Ctrl+Home", ImGuiKey_Home, true, StoryId::body(0), 0},
        {"left at the very start stays", ImGuiKey_LeftArrow, false, StoryId::body(0), 0},
        {"Ctrl+End again", ImGuiKey_End, true, StoryId::body(4), 5},
    };
    for (const Step& step : steps) {
        frame(step.key, step.ctrl);
        // Crossing into another text area hands the focus over, which takes longer than the frame
        // of the key itself, so two frames without a key follow before the caret is read.
        frame();
        frame();
        ASSERT_TRUE(e.caret_story) << step.name;
        const StoryId& at = *e.caret_story;
        EXPECT_EQ(at, step.story) << step.name << ": at " << int(at.tag) << " " << at.index << " " << at.row << " "
                                  << at.cell;
        EXPECT_EQ(e.selection, (document::edit::Range{step.offset, step.offset})) << step.name;
    }
    ImGui::SetCurrentContext(gui.context());
    // The walk ended at the end of "After", so the letter shows that the keyboard focus followed
    // the caret and that the first flow no longer takes input.
    ImGui::GetIO().AddInputCharacter('Z');
    frame();
    frame();
    EXPECT_EQ(std::get<Paragraph>(e.document.blocks.back()).text(), "AfterZ");
    EXPECT_EQ(std::get<Paragraph>(e.document.blocks.front()).text(), "Before");
}

TEST_F(PageFrames, FooterIsDrawnBelowItsAnchorFirstThenAbove) {
    document::Document d = pages_doc(0);
    d.section.header_footer.footer = {Paragraph::plain("Footer line one"), Paragraph::plain("two")};
    RichEditor e(std::move(d), 7);
    // The second argument of edit_margin, true here, makes the anchor the bottom edge. That needs
    // the text's height, which is known once a frame has drawn it, so the first frame starts at
    // 500 and the second ends there.
    const float anchor = 500;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 800));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        // The list is emptied by hand because edit_margin is called without the frame of the
        // editor around it. Otherwise index 0 would still be the entry of an earlier frame.
        e.frame.menu_anchors.clear();
        e.edit_margin(StoryId::footer(false), true, 40, anchor, 400, 1);
        ImGui::End();
    };
    drive(ImVec2(-1, -1), false, body);
    ASSERT_EQ(e.frame.menu_anchors.size(), 1u);
    EXPECT_FLOAT_EQ(e.frame.menu_anchors[0].first.y, anchor) << "no height known yet: below the anchor";
    const float height = e.frame.menu_anchors[0].second.y - e.frame.menu_anchors[0].first.y;
    EXPECT_GT(height, 10.0f);
    drive(ImVec2(-1, -1), false, body);
    EXPECT_NEAR(e.frame.menu_anchors[0].second.y, anchor, 0.5f) << "above it from the second frame";
    EXPECT_EQ(e.document.section.header_footer.footer.size(), 2u) << "the paragraphs are put back";

    // A first-page header of a document without a first-page pair draws and changes nothing.
    const std::string before = document::dump(e.document);
    drive(ImVec2(-1, -1), false, [&] {
        ImGui::Begin("host");
        e.frame.menu_anchors.clear();
        e.edit_margin(StoryId::header(true), false, 40, 40, 400, 1);
        ImGui::End();
    });
    EXPECT_TRUE(e.frame.menu_anchors.empty());
    EXPECT_EQ(document::dump(e.document), before);
}

TEST_F(PageFrames, ReadOnlyStorySelectsButDoesNotChange) {
    const std::vector<Paragraph> ps = {Paragraph::plain("locked text")};
    // A fixed id chosen here, so that select can name the story before it has been shown for the
    // first time.
    const ImGuiID id = 4242;
    story::StoryOutput out;
    for (int frame = 0; frame < 2; ++frame) {
        // Queued for the second frame, when the story already has the focus. Letters queued
        // earlier would prove nothing, as no text area would be there to take them.
        if (frame == 1) ImGui::GetIO().AddInputCharactersUTF8("xyz");
        drive(ImVec2(-1, -1), false, [&] {
            ImGui::Begin("host");
            // Selecting once is enough: the selection of 2 to 6 has to last through the second
            // frame and through the letters typed at it.
            if (frame == 0) story::select(id, 2, 6);
            story::StoryInput input;
            input.id = id;
            input.width = 300;
            input.is_mutable = false;
            out = story::show_story(ps, input);
            ImGui::End();
        });
    }
    ASSERT_TRUE(out.selection);
    EXPECT_EQ(*out.selection, (document::edit::Range{2, 6}));
    EXPECT_TRUE(out.has_focus);
    EXPECT_FALSE(out.change_kind);
    EXPECT_FALSE(out.before);
    EXPECT_EQ(out.paragraphs, ps);
}

TEST_F(PageFrames, PagerPassesThroughWhenNotInteractive) {
    story::StoryOutput out;
    // Starts in the middle of a document, on page 3 with 17 already used. One line should not turn
    // the page, so the page comes back as 3. How far used has grown is not checked.
    layout::Pager pager;
    pager.page = 3;
    pager.used = 17;
    drive(ImVec2(-1, -1), false, [&] {
        ImGui::Begin("host");
        story::StoryInput input;
        input.id = 99;
        input.width = 300;
        input.interactive = false;
        input.pager = pager;
        out = story::show_story({Paragraph::plain("a line")}, input);
        ImGui::End();
    });
    ASSERT_TRUE(out.pager);
    EXPECT_EQ(out.pager->page, 3u);
    EXPECT_FALSE(out.has_focus);
}

TEST_F(PageFrames, CharRectsCoverEachRowTouched) {
    // An empty frame makes this test's context and host the current ones before the text system is
    // asked for.
    drive(ImVec2(-1, -1), false, [] {});
    ui::text::TextSystem& engine = ui::text::TextSystem::current();
    const std::vector<Paragraph> ps = {Paragraph::plain("alpha beta"), Paragraph::plain("gamma delta"),
                                       Paragraph::plain("epsilon"), Paragraph::plain("zeta")};
    const auto laid = layout::layout_flow(engine, ps, {}, std::nullopt, 400).laid_out;
    ASSERT_GE(laid->rows.size(), 4u);
    const std::size_t a = 2;
    // The rectangle in the third row is expected to end at slot 2, so b must lie two characters
    // into "epsilon". That works because a row's count takes in its paragraph end: 11 + 12 + 2 =
    // 25.
    const std::size_t b = laid->rows[0].char_count() + laid->rows[1].char_count() + 2;
    // Rows 0, 1 and 2 give one rectangle each: from slot 2 of the first, over the whole second, up
    // to slot 2 of the third. The last argument moves the results, so (100, 200) is added to the
    // layout's own positions. An empty range gives no rectangle.
    const auto rects = story::char_rects(*laid, a, b, ImVec2(100, 200));
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_NEAR(rects[0].min.x, 100 + laid->rows[0].min.x + laid->rows[0].slots()[2].x, 1e-3);
    EXPECT_NEAR(rects[1].min.x, 100 + laid->rows[1].min.x, 1e-3) << "a middle row from its start";
    EXPECT_NEAR(rects[1].min.y, 200 + laid->rows[1].min.y, 1e-3);
    EXPECT_NEAR(rects[2].max.x, 100 + laid->rows[2].min.x + laid->rows[2].slots()[2].x, 1e-3);
    EXPECT_TRUE(story::char_rects(*laid, 5, 5, ImVec2(0, 0)).empty());
}

// Makes a picture of one colour as PNG bytes. It uses EXPECT and returns an empty string on
// failure, because the ASSERT macros need a function that returns nothing.
std::string png(std::uint32_t w, std::uint32_t h) {
    pdf::RgbaImage im;
    im.width = w;
    im.height = h;
    // Four bytes a pixel. The cast comes first so that the product is not worked out in 32 bits.
    im.pixels.assign(static_cast<std::size_t>(w) * h * 4, 200);
    auto bytes = pdf::encode_png(im, 96);
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::string();
}

TEST_F(PageFrames, ImageCornerDragResizesWithOneUndoAndDeleteRemoves) {
    document::Document d = pages_doc(0);
    RichEditor e(std::move(d), 7);
    e.caret_story = StoryId::body(0);
    e.insert_image(png(300, 150), "png");
    ASSERT_EQ(e.document.images.size(), 1u);
    const float w0 = e.document.images[0].width, h0 = e.document.images[0].height;
    // Starts with an empty history, so that the undo after the drag takes back the resize, and no
    // step for inserting the image is left to confuse it.
    e.history = decltype(e.history)(document::edit::kEditorUndoLimit);
    frames(e, 2);
    // Decoded on a thread of its own, uploaded by the frame that finds it done.
    e.wait_for_images();
    frames(e, 1);
    ASSERT_TRUE(e.image_textures.count(0));
    ASSERT_TRUE(e.image_textures[0]);
    EXPECT_EQ(e.image_decodes, 1u);

    // Find the image on the page: the block after the first paragraph.
    const page::Metrics m = page::metrics(*e.frame.geometry);
    const float k = kPxPerPt;
    ImVec2 top_left(0, 0);
    bool found = false;
    // How far down the image stands depends on the height of the text line above it, so clicks at
    // every second pixel look for it. The first hit can lie a little below the real top edge.
    for (float y = e.frame.origin.y + m.top; y < 800 && !found; y += 2) {
        click(e, ImVec2(e.frame.origin.x + m.left + 5, y));
        if (e.selected_image) {
            found = true;
            top_left = ImVec2(e.frame.origin.x + m.left, y);
        }
    }
    ASSERT_TRUE(found) << "a click on the image selects it";
    // The bottom-right handle: the image's size in px from its top-left corner (searched by rows of 2 px).
    float top = top_left.y;
    // Goes up one pixel at a time until a click misses, which gives the top edge to the pixel. The
    // selection is cleared before each try, since an old one would look like a hit.
    while (top > 0) {
        e.selected_image.reset();
        click(e, ImVec2(top_left.x + 5, top - 1));
        if (!e.selected_image) break;
        top -= 1;
    }
    // The last try missed and left nothing selected. The handle belongs to a selected image, so it
    // is selected again before the drag.
    e.selected_image = 0;
    frames(e, 1);
    // Taken by the half of the handle that lies over the image, where the image's own area is too.
    const ImVec2 corner(top_left.x + w0 * k - 2, top + h0 * k - 2);
    drive(corner, true, editor_window(e));
    // Five moves of 10 px with the button held, then the release. At the view's zoom of 1 the 50
    // px are about 37.5 pt, which the width gains, and the height follows in proportion.
    for (int i = 1; i <= 5; ++i) drive(ImVec2(corner.x + 10 * i, corner.y), true, editor_window(e));
    drive(ImVec2(corner.x + 50, corner.y), false, editor_window(e));
    frames(e, 1);
    EXPECT_NEAR(e.document.images[0].width, w0 + 50 / k, 0.6f);
    EXPECT_NEAR(e.document.images[0].height / e.document.images[0].width, h0 / w0, 1e-3) << "aspect kept";
    EXPECT_EQ(e.image_decodes, 1u) << "a larger size within the texture's pixels decodes nothing";
    EXPECT_FALSE(e.image_drag);
    e.apply(rich::Command::of(rich::Command::Tag::Undo));
    EXPECT_FLOAT_EQ(e.document.images[0].width, w0) << "one undo restores the size";

    // While a text area holds the focus (undo gave it back to the caret story) the image stays.
    frames(e, 1);
    e.selected_image = 0;
    gui.press_key(ImGuiKey_Delete);
    gui.frame(editor_window(e));
    ASSERT_EQ(e.document.images.size(), 1u);
    EXPECT_EQ(e.selected_image, std::optional<std::size_t>(0));
    // Delete with the image selected and no text area focused.
    frames(e, 1);  // the key goes up
    // Takes the keyboard away from the text area that the undo gave it to. With a text area
    // active, Delete belongs to the text and leaves the image where it is, as the step before
    // showed.
    ImGui::SetCurrentContext(gui.context());
    ImGui::ClearActiveID();
    gui.press_key(ImGuiKey_Delete);
    gui.frame(editor_window(e));
    frames(e, 1);  // taken out before the next frame lays the page out
    EXPECT_FALSE(e.selected_image) << ImGui::GetActiveID();
    bool any = false;
    // Looks through the runs of every paragraph, not just one known place, because the block
    // indexes may differ after the deletion.
    for (const auto& b : e.document.blocks)
        if (const auto* p = std::get_if<Paragraph>(&b))
            for (const auto& r : p->runs) any |= r.image.has_value();
    EXPECT_FALSE(any);
    e.apply(rich::Command::of(rich::Command::Tag::Undo));
    any = false;
    for (const auto& b : e.document.blocks)
        if (const auto* p = std::get_if<Paragraph>(&b))
            for (const auto& r : p->runs) any |= r.image.has_value();
    EXPECT_TRUE(any) << "one undo brings it back";
}

// Deleting an image whose paragraph stands between text: the paragraphs after it keep their
// text (deleting while the page loop walked the blocks moved the following text into the
// image's paragraph's place and emptied the rest).
TEST_F(PageFrames, DeletingAnImageKeepsTheTextAroundIt) {
    document::Document d;
    d.images.push_back(document::Image{document::SharedBytes(png(120, 60)), "png", std::nullopt, 90, 45});
    Paragraph picture;
    // The run names the image by its index in d.images, so the picture has to be in that list for
    // the run to mean anything.
    picture.runs.push_back(document::Run::image_run(0));
    d.blocks = {Paragraph::plain("Before the picture"), picture, Paragraph::plain("After the picture"),
                Paragraph::plain("A noted sentence"), Paragraph::plain("See the file")};
    RichEditor e(std::move(d), 7);
    frames(e, 2);
    // Selected directly, with no click. The frame after it draws the image as selected before the
    // key arrives.
    e.selected_image = 0;
    frames(e, 1);
    ImGui::SetCurrentContext(gui.context());
    ImGui::ClearActiveID();
    gui.press_key(ImGuiKey_Delete);
    gui.frame(editor_window(e));
    frames(e, 3);
    std::vector<std::string> texts;
    for (const auto& b : e.document.blocks)
        if (const auto* p = std::get_if<Paragraph>(&b)) {
            for (const auto& r : p->runs) EXPECT_FALSE(r.image) << "the image is gone";
            // Empty paragraphs are left out of the comparison, so it doesn't matter whether the
            // picture's own paragraph goes or stays empty.
            if (!p->text().empty()) texts.push_back(p->text());
        }
    EXPECT_EQ(texts, (std::vector<std::string>{"Before the picture", "After the picture", "A noted sentence", "See the file"}));
    e.apply(rich::Command::of(rich::Command::Tag::Undo));
    frames(e, 1);
    ASSERT_EQ(e.document.blocks.size(), 5u);
    EXPECT_EQ(std::get<Paragraph>(e.document.blocks[3]).text(), "A noted sentence") << "one undo gives the document back";
}

TEST_F(PageFrames, UndecodableImageIsRememberedAndNeverRetried) {
    document::Document d = pages_doc(0);
    document::Image broken;
    // The eight bytes of the PNG signature are right and what follows is no PNG chunk, so the data
    // looks like a PNG at its start and fails when it is decoded.
    broken.data = document::SharedBytes(std::string("\x89PNG\r\n\x1a\n garbage", 17));
    broken.width = 100;
    broken.height = 50;
    d.images.push_back(broken);
    Paragraph p;
    // The run is put together by hand: the text is the object mark U+FFFC, and the image index
    // ties it to the broken picture.
    document::Run r = document::Run::from_text("\xEF\xBF\xBC");
    r.image = 0;
    p.runs.push_back(r);
    d.blocks.insert(d.blocks.begin() + 1, p);
    RichEditor e(std::move(d), 7);
    frames(e, 4);
    // An entry that exists but is empty records the failure. Without it, each new frame would find
    // no texture and start the decoding again.
    ASSERT_TRUE(e.image_textures.count(0));
    EXPECT_FALSE(e.image_textures[0]);
    EXPECT_LE(e.image_decodes, 1u);
}

TEST_F(PageFrames, ColumnBorderDragSetsTheWidth) {
    document::Document d;
    d.blocks.emplace_back(Paragraph::plain("Before"));
    d.blocks.emplace_back(document::Table::grid(2, 2));
    d.blocks.emplace_back(Paragraph::plain("After"));
    RichEditor e(std::move(d), 7);
    frames(e, 3);
    const ViewGeometry g = *e.frame.geometry;
    const page::Metrics m = page::metrics(g);
    // The width of the text area in points. Dividing m.text_width by it gives pixels per point at
    // the current zoom, which turns column widths into positions on the screen and the drag back
    // into points.
    const float tw = g.page.width - g.page.margin_left - g.page.margin_right;
    const auto before = std::get<document::Table>(e.document.blocks[1]).column_widths(tw);
    // The border between the columns lies at the text area's middle; the table sits below the first row.
    const float x = e.frame.origin.x + m.left + before[0] * (m.text_width / tw);
    float y = -1;
    for (float probe = e.frame.origin.y + m.top; probe < e.frame.origin.y + m.top + 120; probe += 2) {
        // The pointer hovers without pressing, and the cursor shape tells when it is over the
        // border. Dear ImGui resets the shape at the start of each frame, so the shape read
        // afterwards is the one this frame asked for.
        drive(ImVec2(x, probe), false, editor_window(e));
        if (ImGui::GetMouseCursor() == ImGuiMouseCursor_ResizeEW) {
            y = probe;
            break;
        }
    }
    ASSERT_GT(y, 0) << "a column border is under the pointer somewhere";
    drive(ImVec2(x, y), true, editor_window(e));
    // The border moves 40 px to the right. The left column gains that much, turned into points,
    // and the right one loses the same, so their sum stays as it was and so does the table's
    // width.
    drive(ImVec2(x + 40, y), true, editor_window(e));
    drive(ImVec2(x + 40, y), false, editor_window(e));
    const auto after = std::get<document::Table>(e.document.blocks[1]).column_widths(tw);
    EXPECT_NEAR(after[0], before[0] + 40 / (m.text_width / tw), 0.6f);
    EXPECT_NEAR(after[0] + after[1], before[0] + before[1], 0.01f);
    e.apply(rich::Command::of(rich::Command::Tag::Undo));
    EXPECT_EQ(std::get<document::Table>(e.document.blocks[1]).column_widths(tw), before);
}

TEST_F(PageFrames, TableRowsTakeTheirMeasuredHeightOnTheNextFrame) {
    document::Document d;
    d.blocks.emplace_back(Paragraph::plain("Before"));
    document::Table t = document::Table::grid(2, 2);
    t.rows[0].cells[0].paragraphs = {Paragraph::plain("one"), Paragraph::plain("two"), Paragraph::plain("three")};
    d.blocks.emplace_back(t);
    d.blocks.emplace_back(Paragraph::plain("After"));
    RichEditor e(std::move(d), 7);
    frames(e, 1);
    // Anchors: the flow, the four cells in order, the flow after.
    ASSERT_EQ(e.frame.menu_anchors.size(), 6u);
    // Index 0 is the flow, 1 and 2 are the first row's cells, 3 and 4 the second row's. Entry 3
    // therefore gives the second row's top, which shows how high the first row was taken to be.
    const float first_row_one = e.frame.menu_anchors[3].first.y;
    const float default_row = 26.666668f;
    // The key is the table's block index and the row: row 0 of block 1.
    const float measured = e.frame.row_heights.at({1, 0});
    EXPECT_GT(measured, default_row + 10) << "three lines are taller than the default row";
    frames(e, 1);
    // The first frame places the second row by the default height, since the cells are measured as
    // they are drawn. The frame after uses the measured height, so the row moves by the difference
    // and then stays.
    EXPECT_NEAR(e.frame.menu_anchors[3].first.y - first_row_one, measured - default_row, 0.5f)
        << "the second row moves down by what the first one grew, one frame later";
    frames(e, 1);
    EXPECT_FLOAT_EQ(e.frame.row_heights.at({1, 0}), measured) << "settled";
}

TEST_F(PageFrames, RichPasteKeepsBoldOnlyForTheEditorsOwnCopy) {
    document::Document d;
    Paragraph p = Paragraph::plain("plain ");
    document::RunStyle bold;
    bold.bold = true;
    p.runs.push_back(document::Run::from_text("strong", bold));
    d.blocks.emplace_back(p);
    RichEditor e(std::move(d), 7);
    // The editor's own copy is kept as a pair of the plain text and its formatted paragraphs. A
    // paste whose text equals the first part can take the second one in its place, and that is how
    // the bold survives the plain system clipboard.
    e.clipboard = std::pair{std::string("strong"), std::vector<Paragraph>{[&] {
                                Paragraph c;
                                c.runs.push_back(document::Run::from_text("strong", bold));
                                return c;
                            }()}};
    frames(e, 2);
    e.focus_request = std::pair{StoryId::body(0), document::edit::Range{0, 0}};
    frames(e, 2);
    ASSERT_TRUE(e.caret_story);
    // Puts the text on the system clipboard and sends Ctrl+V. The modifier is set inside the frame
    // and cleared afterwards, and the plain frame at the end lets the key go up.
    auto paste = [&](const char* text) {
        ImGui::SetCurrentContext(gui.context());
        ImGui::SetClipboardText(text);
        ImGuiIO& io = ImGui::GetIO();
        gui.press_key(ImGuiKey_V);
        gui.frame([&] {
            io.KeyCtrl = true;
            io.KeyMods = ImGuiKeyModFlags_Ctrl;
            editor_window(e)();
        });
        io.KeyCtrl = false;
        io.KeyMods = 0;
        frames(e, 1);
    };
    paste("strong");
    // The reference is used for the first paste only. The second one changes the paragraph's runs,
    // so the checks after it read the story's text anew.
    const auto& runs = std::get<Paragraph>(e.document.blocks[0]).runs;
    EXPECT_EQ(std::get<Paragraph>(e.document.blocks[0]).text(), "strongplain strong");
    ASSERT_FALSE(runs.empty());
    EXPECT_TRUE(runs[0].style.bold) << "the editor's own copy keeps its formatting";
    // The caret stands behind the first paste, so this text comes after "strong" and leaves the
    // start of the story unchanged.
    paste("other\r\n");
    EXPECT_EQ(e.story_text(StoryId::body(0)).substr(0, 6), "strong") << "an unknown text is pasted plain";
    EXPECT_NE(e.story_text(StoryId::body(0)).find("other"), std::string::npos);
}

// A word typed while the frames are slow: a frame may collect several keystrokes, and the
// word is still one undo step, as it is when each key has a frame of its own.
TEST_F(PageFrames, AWordTypedInSlowFramesIsOneUndoStep) {
    struct Case {
        const char* what;
        std::vector<const char*> frames;  // the characters each frame collects
        std::size_t undo_steps;
    };
    // The last case types "Zephyr now" and expects three steps: the first word, the space and the
    // second word. The frames cut across both words, which shows that the steps follow the text
    // and not the frames.
    const Case cases[] = {
        {"a key a frame", {"Z", "e", "p", "h", "y", "r"}, 1},
        {"several keys a frame", {"Zep", "hyr"}, 1},
        {"the whole word in one frame", {"Zephyr"}, 1},
        {"two words: the space is a step between them", {"Zep", "hyr no", "w"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RichEditor e(pages_doc(0), 7);
        frames(e, 2);
        // Puts the caret at the very start, which is why the typed word is expected in front of
        // "Page 1".
        e.focus_start();
        frames(e, 2);
        ASSERT_EQ(e.caret_story, StoryId::body(0));
        for (const char* typed : c.frames) {
            ImGui::SetCurrentContext(gui.context());
            ImGui::GetIO().AddInputCharactersUTF8(typed);
            frames(e, 1);
        }
        std::string word;
        for (const char* typed : c.frames) word += typed;
        EXPECT_EQ(e.story_text(StoryId::body(0)), word + "Page 1");
        EXPECT_EQ(e.history.undo.size(), c.undo_steps);
        // Takes back exactly the expected number of steps. If the text is then the first one
        // again, the steps together cover all that was typed.
        for (std::size_t i = 0; i < c.undo_steps; ++i) e.apply(rich::Command::of(rich::Command::Tag::Undo));
        EXPECT_EQ(e.story_text(StoryId::body(0)), "Page 1");
    }
}

// A click on the page beside the text (a margin, the blank page below it) puts the caret on the
// nearest line, and what is typed next lands there.
TEST_F(PageFrames, AClickBesideTheTextPutsTheCaretOnTheNearestLine) {
    struct Case {
        const char* what;
        float x, y;  // fractions of the page
        const char* want;
    };
    // The height picks the line and the side picks the end of it. Left of the text the caret goes
    // to the line's start, right of it to the line's end, and a point below the text belongs to
    // the last line.
    const Case cases[] = {
        {"the blank page below the text", 0.5f, 0.5f, "Birinchi qator\nIkkinchi qatorSalom dunyo"},
        {"the left margin beside the first line", 0.02f, -1, "Salom dunyoBirinchi qator\nIkkinchi qator"},
        {"the right margin beside the first line", 0.98f, -1, "Birinchi qatorSalom dunyo\nIkkinchi qator"},
        {"the top margin", 0.02f, 0.02f, "Salom dunyoBirinchi qator\nIkkinchi qator"},
        {"the left margin below the last line", 0.02f, -2, "Birinchi qator\nSalom dunyoIkkinchi qator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        document::Document d;
        d.blocks.emplace_back(Paragraph::plain("Birinchi qator"));
        d.blocks.emplace_back(Paragraph::plain("Ikkinchi qator"));
        RichEditor e(std::move(d), 7);
        frames(e, 2);
        // The caret begins at the start of the text, so in the cases that expect the words
        // elsewhere it must have been the click that moved it.
        e.focus_start();
        frames(e, 2);
        ASSERT_TRUE(e.frame.geometry);
        const page::Metrics m = page::metrics(*e.frame.geometry);
        const ImVec2 corner = page::page_corner(*e.frame.geometry, e.frame.origin, 0);
        // -1: the height of the first line; -2: a little below the last one.
        const float y = c.y == -1 ? corner.y + m.top + 6 : c.y == -2 ? corner.y + m.top + 120 : corner.y + m.height * c.y;
        const ImVec2 at(corner.x + m.width * c.x, y);
        ASSERT_LT(at.y, 800.0f);
        click(e, at);
        frames(e, 1);
        ImGui::SetCurrentContext(gui.context());
        ImGui::GetIO().AddInputCharactersUTF8("Salom dunyo");
        frames(e, 2);
        EXPECT_EQ(e.story_text(StoryId::body(0)), c.want);
    }
}

// With no text area holding the keyboard, a key puts the caret back where it last was and
// does what it does there.
TEST_F(PageFrames, AKeyWithNoCaretPutsItBackWhereItLastWas) {
    struct Case {
        const char* what;
        std::optional<ImGuiKey> key;
        const char* typed;
        const char* want;
    };
    // Offset 3 in "Page 1" lies between g and e. The letter goes in there, Backspace takes the g
    // and Delete the e, so each result shows where the caret was put back.
    const Case cases[] = {
        {"a letter", std::nullopt, "Z", "PagZe 1"},
        {"Backspace", ImGuiKey_Backspace, "", "Pae 1"},
        {"Delete", ImGuiKey_Delete, "", "Pag 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RichEditor e(pages_doc(0), 7);
        frames(e, 2);
        e.caret_story = StoryId::body(0);
        e.focus_request = std::pair{StoryId::body(0), document::edit::Range{3, 3}};
        frames(e, 2);
        ASSERT_EQ(e.selection, (document::edit::Range{3, 3}));
        // Something else took the keyboard and let it go.
        drive(ImVec2(-1, -1), false, [&] {
            // Cleared before the editor draws, in two frames running, so that the second one shows
            // the editor a frame which began with no active text area.
            ImGui::ClearActiveID();
            editor_window(e)();
        });
        drive(ImVec2(-1, -1), false, [&] {
            ImGui::ClearActiveID();
            editor_window(e)();
        });
        ASSERT_EQ(ImGui::GetCurrentContext()->ActiveId, 0u);
        // A key needs gui.frame, as drive would clear it, while queued characters pass through
        // frames unharmed.
        if (c.key) {
            gui.press_key(*c.key);
            gui.frame(editor_window(e));
        } else {
            ImGui::GetIO().AddInputCharactersUTF8(c.typed);
            frames(e, 1);
        }
        frames(e, 1);
        EXPECT_EQ(e.story_text(StoryId::body(0)), c.want);
    }
}

// Keystrokes in the middle of a long flow, frame after frame, with changes made outside the
// text area between them (an undo): each frame's text and layout are those a fresh editor
// makes of the same document, every key lands at the caret, and undoing all of it gives the
// document back.
TEST_F(PageFrames, TypingInALongFlowLaysOutAsAFreshEditorDoes) {
    document::Document d;
    for (int i = 0; i < 40; ++i)
        d.blocks.emplace_back(Paragraph::plain("Paragraph " + std::to_string(i) +
                                               " holds words of Oʻzbekcha, русский and plain English that wrap "
                                               "over a few lines of the page, long enough to fill them."));
    // Kept before the document is moved into the editor, to be compared with what is left when
    // every step has been undone.
    const std::vector<document::Block> original = d.blocks;
    RichEditor e(std::move(d), 7);
    frames(e, 2);
    std::size_t middle = 0;
    // Adds up twenty paragraphs with one character for the end of each, which gives the offset
    // where paragraph 20 starts. char_len counts characters, not bytes, and that matters in a text
    // with Cyrillic letters. Four further on, the caret stands behind "Para".
    for (int i = 0; i < 20; ++i) middle += std::get<Paragraph>(e.document.blocks[i]).char_len() + 1;
    e.focus_request = std::pair{StoryId::body(0), document::edit::Range{middle + 4, middle + 4}};
    frames(e, 2);
    ASSERT_EQ(e.selection, (document::edit::Range{middle + 4, middle + 4}));

    enum class Do { Type, Key, Undo };
    struct Step {
        const char* what;
        Do kind;
        const char* typed;
        ImGuiKey key;  // of a Key step
    };
    // Type steps read typed and Key steps read key; the other field is a filler, such as Home in
    // the Type rows. The order matters, since each step acts at the caret the one before left: the
    // undo follows the new paragraph, and typing goes on after it.
    const Step steps[] = {
        {"a letter", Do::Type, "ў", ImGuiKey_Home},
        {"another", Do::Type, "q", ImGuiKey_Home},
        {"two in one frame", Do::Type, "ab", ImGuiKey_Home},
        {"Backspace", Do::Key, "", ImGuiKey_Backspace},
        {"Enter", Do::Key, "\n", ImGuiKey_Enter},
        {"a letter in the new paragraph", Do::Type, "z", ImGuiKey_Home},
        {"undo from outside the text area", Do::Undo, "", ImGuiKey_Home},
        {"a letter after the undo", Do::Type, "x", ImGuiKey_Home},
        {"the caret moved left", Do::Key, "", ImGuiKey_LeftArrow},
        {"a letter there", Do::Type, "y", ImGuiKey_Home},
        {"Delete", Do::Key, "", ImGuiKey_Delete},
    };
    // Splits UTF-8 into characters by joining each continuation byte, one of the form 10xxxxxx, to
    // the byte before it. The letter "ў" has two bytes and becomes one element, so an index here
    // means the same as an offset in the selection.
    const auto chars = [](const std::string& t) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < t.size();) {
            std::size_t n = 1;
            while (i + n < t.size() && (static_cast<unsigned char>(t[i + n]) & 0xC0) == 0x80) ++n;
            out.push_back(t.substr(i, n));
            i += n;
        }
        return out;
    };
    const auto joined = [](const std::vector<std::string>& cs) {
        std::string out;
        for (const auto& c : cs) out += c;
        return out;
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // A model of the text kept beside the editor: the step is carried out on this list too,
        // and the two are compared. It is taken before the step, together with the caret.
        std::vector<std::string> want = chars(e.story_text(StoryId::body(0)));
        const std::size_t caret = e.selection.end;
        std::size_t k = 0;
        ImGui::SetCurrentContext(gui.context());
        switch (step.kind) {
            case Do::Type:
                ImGui::GetIO().AddInputCharactersUTF8(step.typed);
                frames(e, 1);
                for (const auto& c : chars(step.typed)) {
                    // Letters typed in one frame go in one after the other: for "ab" the a stands
                    // at the caret and the b one further on.
                    want.insert(want.begin() + static_cast<std::ptrdiff_t>(caret + k), c);
                    ++k;
                }
                break;
            case Do::Key:
                gui.press_key(step.key);
                gui.frame(editor_window(e));
                // Backspace takes the character before the caret and Delete the one after it. The
                // caret stays in the middle of the flow, so neither index can leave the list. The
                // left arrow has no line here because it leaves the text as it is.
                if (step.key == ImGuiKey_Backspace) want.erase(want.begin() + static_cast<std::ptrdiff_t>(caret - 1));
                if (step.key == ImGuiKey_Delete) want.erase(want.begin() + static_cast<std::ptrdiff_t>(caret));
                if (step.key == ImGuiKey_Enter) want.insert(want.begin() + static_cast<std::ptrdiff_t>(caret), "\n");
                break;
            case Do::Undo:
                // Changes the document from outside the text area, so a layout kept from earlier
                // frames no longer fits. The list does not foresee the text here; the comparison
                // with the fresh editor still applies.
                e.apply(rich::Command::of(rich::Command::Tag::Undo));
                frames(e, 1);
                break;
        }
        // The frame that took the step shows it as laid out anew, and so does the next.
        for (int frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(frame == 0 ? "the step's frame" : "the next frame");
            const std::string text = e.story_text(StoryId::body(0));
            if (step.kind != Do::Undo) {
                EXPECT_EQ(text, joined(want));
            }
            EXPECT_LE(e.selection.end, chars(text).size());
            // An editor with no history of frames has to lay the flow out from nothing. If the
            // edited one kept a part of its old layout that no longer holds, its rows differ from
            // these in count, length or position.
            RichEditor fresh(e.document, 9);
            frames(fresh, 2);
            ASSERT_TRUE(e.frame.flow_memos.contains(0) && fresh.frame.flow_memos.contains(0));
            const auto& ours = e.frame.flow_memos.at(0)->kept.layout.laid_out;
            const auto& theirs = fresh.frame.flow_memos.at(0)->kept.layout.laid_out;
            ASSERT_TRUE(ours && theirs);
            ASSERT_EQ(ours->rows.size(), theirs->rows.size());
            for (std::size_t r = 0; r < ours->rows.size(); ++r) {
                ASSERT_EQ(ours->rows[r].char_count(), theirs->rows[r].char_count()) << "row " << r;
                ASSERT_FLOAT_EQ(ours->rows[r].min.y, theirs->rows[r].min.y) << "row " << r;
                ASSERT_FLOAT_EQ(ours->rows[r].max.x, theirs->rows[r].max.x) << "row " << r;
            }
            // The fresh editor was drawn in the same context, so the edited one gets a frame of
            // its own. The second round of the loop checks that frame.
            frames(e, 1);
        }
    }
    while (!e.history.undo.empty()) e.apply(rich::Command::of(rich::Command::Tag::Undo));
    frames(e, 1);
    EXPECT_EQ(e.document.blocks, original);
}

// The painter's style is applied when the drag ends, while the story's paragraphs are out of
// the document for the frame: it must still be there after the frame put them back.
TEST_F(PageFrames, FormatPainterDragLeavesThePaintedRunInTheDocument) {
    document::Document d;
    d.blocks.emplace_back(Paragraph::plain("plain words here"));
    RichEditor e(std::move(d), 7);
    frames(e, 2);
    ASSERT_FALSE(e.frame.menu_anchors.empty());
    // The first anchor's top left corner is where the story begins. 6 px down lies in the first
    // line, and 200 px to the right covers several letters.
    const ImVec2 lo = e.frame.menu_anchors.front().first;
    const ImVec2 from(lo.x + 1, lo.y + 6), to(lo.x + 200, lo.y + 6);
    // A plain click first gives the story the focus and the caret, so the drag that follows acts
    // in a text area already in use.
    click(e, from);
    ASSERT_TRUE(e.caret_story);
    document::RunStyle bold;
    bold.bold = true;
    e.painter = bold;
    drive(from, true, editor_window(e));
    drive(to, true, editor_window(e));
    drive(to, false, editor_window(e));
    frames(e, 1);
    EXPECT_FALSE(e.painter) << "one drag uses the painter up";
    const Paragraph& p = std::get<Paragraph>(e.document.blocks[0]);
    EXPECT_EQ(p.text(), "plain words here");
    bool painted = false;
    for (const auto& r : p.runs) painted = painted || r.style.bold;
    EXPECT_TRUE(painted) << "the dragged-over text is bold in the document";
}

TEST_F(PageFrames, ContextMenuOffersHunspellsSuggestionsAndAddsToTheUserWords) {
    test::TempDir dir;
    const auto dicts = test::hunspell_dir();
    auto made = spell::Speller::from_bytes("en_US", spell::Apostrophes::Plain,
                                           test::read_all_bytes(dicts / "en_US.aff"),
                                           test::read_all_bytes(dicts / "en_US.dic"));
    ASSERT_TRUE(made);
    // The user's words go to a file in the test's own directory, which is read back at the end.
    auto with_user = std::move(*made).with_user_words(dir.path() / "user.dic");
    ASSERT_TRUE(with_user);
    document::Document d;
    d.blocks.emplace_back(Paragraph::plain("wrod and more"));
    RichEditor e(std::move(d), 7);
    e.speller = std::make_shared<const spell::Speller>(std::move(*with_user));
    frames(e, 2);
    const page::Metrics m = page::metrics(*e.frame.geometry);
    const ImVec2 at(e.frame.origin.x + m.left + 12, e.frame.origin.y + m.top + 8);
    // The right button, pressed and let go over the misspelled word. The frame after it draws the
    // open menu, which is when the suggestions are asked for.
    drive(at, true, editor_window(e), true);
    drive(at, false, editor_window(e), true);
    frames(e, 1);
    ASSERT_TRUE(e.context_target);
    EXPECT_EQ(e.context_target->word, "wrod");
    EXPECT_TRUE(e.context_target->misspelled);
    ASSERT_TRUE(e.context_target->suggestions) << "the open menu asked the speller";

    { std::ofstream(dir.path() / "in.txt") << "wrod\n"; }
    bool ok = false;
    const std::string out = test::run_with_input({"hunspell", "-a", "-i", "UTF-8", "-d", "en_US"}, dir.path() / "in.txt",
                                                 dir.path() / "out.txt", ok);
    ASSERT_TRUE(ok) << "the hunspell command is needed (scripts/deps.sh)";
    std::vector<std::string> want;
    for (const std::string& line : test::lines_of(out)) {
        // In this mode the command answers a misspelled word with a line that starts with an
        // ampersand and the word, and lists its suggestions after a colon. The other lines are
        // passed over.
        if (line.rfind("& wrod", 0) != 0) continue;
        std::string list = line.substr(line.find(": ") + 2);
        std::size_t from = 0;
        while (from <= list.size()) {
            // Cuts the list at each comma and space. For "a, b" it takes a, goes on at position 3,
            // takes b and stops, as no comma is left.
            const std::size_t comma = list.find(", ", from);
            want.push_back(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos) break;
            from = comma + 2;
        }
    }
    ASSERT_FALSE(want.empty());
    const auto& ours = *e.context_target->suggestions;
    // Compares at most the first three, and fewer if either list is shorter, since the lists need
    // not have the same length. The order has to agree as well.
    const std::size_t n = std::min<std::size_t>(3, std::min(want.size(), ours.size()));
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::vector<std::string>(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(n)),
              std::vector<std::string>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(n)));

    // "Add to dictionary" appends the word to the user word file and forgets cached checks.
    e.spelling_cache[1] = {};
    auto entries = e.context_menu_entries(en);
    const auto add = std::find_if(entries.begin(), entries.end(), [](const rich::MenuEntry& m) {
        return m.text == "Add to dictionary";
    });
    // Must hold before the neighbours are read, as stepping on from the end of the list is not
    // allowed.
    ASSERT_NE(add, entries.end());
    EXPECT_EQ(std::prev(add)->text, ours.back()) << "after the suggestions";
    EXPECT_EQ(std::next(add)->text, "Ignore");
    add->run();
    std::ifstream in(dir.path() / "user.dic");
    const std::string words((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool added = words.find("wrod") != std::string::npos;
    EXPECT_TRUE(added) << "the word is appended to the user word file";
    EXPECT_TRUE(e.spelling_cache.empty());
    EXPECT_TRUE(e.speller->is_known("wrod"));
}

TEST(ContextMenu, EntriesFollowTheTarget) {
    i18n::I18n en("en");
    document::Document d;
    d.blocks.emplace_back(Paragraph::plain("before"));
    d.blocks.emplace_back(document::Table::grid(1, 2));
    RichEditor e(std::move(d), 1);
    EXPECT_TRUE(e.context_menu_entries(en).empty()) << "no target, no entries";
    rich::ContextTarget word;
    word.word = "zzxq";
    word.misspelled = true;  // no speller: no suggestions
    word.story = StoryId::body(0);
    e.context_target = word;
    // Asks for the entries anew at each call, so it shows the effect of whatever was changed on
    // the editor just before.
    auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& m : e.context_menu_entries(en)) out.push_back(m.text);
        return out;
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{"No suggestions", "Add to dictionary", "Ignore", ""}));
    // In a table cell of an editable document the table entries follow; Merge before Split, Delete table last.
    e.context_target->misspelled = false;
    // The target still names the body flow. It is the caret's story that brings in the table
    // entries.
    e.caret_story = StoryId::table_cell(1, 0, 0);
    const std::vector<std::string> table = {"Insert above",  "Insert below", "Insert left", "Insert right",
                                            "Delete row",    "Delete column", "Merge right", "Split cell",
                                            "Delete table"};
    EXPECT_EQ(texts(), table);
    e.editable = false;
    EXPECT_TRUE(texts().empty()) << "read-only: no table entries";
}

// Right-click in body text: Cut and Copy with a selection, Paste with something on the
// clipboard, never an empty menu where one of them applies.
TEST(ContextMenu, CutCopyAndPasteWheneverTheyApply) {
    i18n::I18n en("en");
    ui::Headless gui(ImVec2(400, 300));
    // The clipboard functions need a current context, although this test draws no frame.
    ImGui::SetCurrentContext(gui.context());
    struct Case {
        const char* name;
        document::edit::Range selection;
        bool editable;
        // Copy needs a selection, Cut a selection and an editable document, Paste an editable
        // document and some text here. An empty string counts as nothing to paste.
        const char* clipboard;
        std::vector<std::string> entries;
    } cases[] = {
        {"a selection, an empty clipboard", {0, 4}, true, "", {"Cut", "Copy"}},
        {"a selection and a clipboard", {0, 4}, true, "x", {"Cut", "Copy", "Paste"}},
        {"only a clipboard", {2, 2}, true, "x", {"Paste"}},
        {"read-only with a selection", {0, 4}, false, "x", {"Copy"}},
        {"read-only, nothing selected", {2, 2}, false, "x", {}},
    };
    for (const Case& c : cases) {
        document::Document d;
        d.blocks.emplace_back(Paragraph::plain("some words"));
        RichEditor e(std::move(d), 1);
        e.caret_story = StoryId::body(0);
        e.selection = c.selection;
        e.editable = c.editable;
        rich::ContextTarget target;
        target.story = StoryId::body(0);
        e.context_target = target;
        ImGui::SetClipboardText(c.clipboard);
        std::vector<std::string> texts;
        for (const auto& m : e.context_menu_entries(en)) texts.push_back(m.text);
        EXPECT_EQ(texts, c.entries) << c.name;
    }
    // Cut takes the words out as one step; pasting the editor's own copy keeps its bold, and
    // another program's text comes in plain.
    document::Document d;
    Paragraph p;
    document::RunStyle bold;
    bold.bold = true;
    p.runs = {document::Run::from_text("Bold", bold), document::Run::from_text(" plain")};
    d.blocks.emplace_back(p);
    RichEditor e(std::move(d), 1);
    e.caret_story = StoryId::body(0);
    e.selection = {0, 4};
    // Cutting fills the system clipboard with the plain word and keeps the formatted runs in the
    // editor. The paste below finds the same text on the clipboard and so gets its bold back.
    e.cut_selection();
    EXPECT_EQ(std::get<Paragraph>(e.document.blocks[0]).text(), " plain");
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), "Bold");
    EXPECT_EQ(e.history.undo.size(), 1u);
    // The end of " plain", which has six characters. The four pasted ones leave the caret at 10.
    e.selection = {6, 6};
    e.paste(ImGui::GetClipboardText());
    const Paragraph& pasted = std::get<Paragraph>(e.document.blocks[0]);
    EXPECT_EQ(pasted.text(), " plainBold");
    ASSERT_FALSE(pasted.runs.empty());
    EXPECT_TRUE(pasted.runs.back().style.bold);
    EXPECT_EQ(e.selection, (document::edit::Range{10, 10}));
    e.selection = {0, 0};
    // The line ending is one step of two bytes and becomes a single paragraph end, which splits
    // the paragraph at its start. Cut and both pastes count as one undo step each, three in all.
    e.paste("Other\r\n");
    EXPECT_EQ(e.document.plain_text(), "Other\n plainBold");
    EXPECT_EQ(e.history.undo.size(), 3u);
    e.apply(rich::Command::of(rich::Command::Tag::Undo));
    EXPECT_EQ(e.document.plain_text(), " plainBold");
}

TEST(RichClipboard, LineEndingsAreUnifiedBeforeComparing) {
    EXPECT_EQ(story::unify_newlines("a\r\nb\r\n"), "a\nb\n");
    // Only the pair is replaced; a carriage return on its own stays.
    EXPECT_EQ(story::unify_newlines("a\rb"), "a\rb");
}

TEST(DocumentLinks, OnlyWebAndCheckedMailAddressesOpen) {
    using rich::LinkAction;
    // The scheme is compared without regard to case. A web address needs a host and may hold no
    // space. A mail address needs an @ and may not begin with a dash, and a query after it is
    // allowed. Any other scheme is refused, and so is an empty address.
    const std::pair<const char*, LinkAction> cases[] = {
        {"https://example.org/a?b=c", LinkAction::OpenWeb},
        {"HTTP://example.org", LinkAction::OpenWeb},
        {"mailto:ann@example.org", LinkAction::OpenMail},
        {"mailto:ann@example.org?subject=hi", LinkAction::OpenMail},
        {"mailto:-oProxy@example.org", LinkAction::Refuse},
        {"mailto:nobody", LinkAction::Refuse},
        {"file:///etc/passwd", LinkAction::Refuse},
        {"smb://host/share", LinkAction::Refuse},
        {"javascript:alert(1)", LinkAction::Refuse},
        {"ovisto-handler:run", LinkAction::Refuse},
        {"https://", LinkAction::Refuse},
        {"https://a b", LinkAction::Refuse},
        {"", LinkAction::Refuse},
    };
    for (const auto& [address, want] : cases) EXPECT_EQ(rich::link_action(address), want) << address;

    RichEditor e(pages_doc(0), 1);
    std::vector<std::string> opened;
    // Records the addresses in place of opening them, so the test starts no browser and can see
    // exactly what would have been opened.
    e.open_link = [&](std::string_view a) { opened.emplace_back(a); };
    widgets::toast::Toasts toasts;
    e.toasts = &toasts;
    i18n::I18n en("en");
    // A refused address reaches the user in two ways: it is kept in refused_link and shown in an
    // error toast that names it. The opener is not called.
    e.open_document_link("file:///etc/passwd", &en);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(e.refused_link, std::optional<std::string>("file:///etc/passwd"));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts.front().kind, widgets::toast::ToastKind::Error);
    EXPECT_EQ(toasts.front().text, "This link is not opened: file:///etc/passwd");
    e.open_document_link("https://example.org");
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org"});
}

}  // namespace
}  // namespace ovisto::desktop::editor
