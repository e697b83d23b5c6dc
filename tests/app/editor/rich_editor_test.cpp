// The rich editor's state, commands, undo, inserts, search and shortcuts, driven the way the
// ribbon and the story text areas drive them, on documents built in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "app/editor/rich.hpp"
#include "app/editor/shortcuts.hpp"
#include "app/editor/story.hpp"
#include "core/document/edit.hpp"
#include "core/document/model_dump.hpp"

namespace ovisto::desktop::editor {
namespace {

using document::Block;
using document::Paragraph;
using rich::Command;
using rich::RichEditor;
using rich::TableOp;
using story::StoryId;
using Tag = Command::Tag;

// Takes the strings by value so that each can be moved into its paragraph. An empty list gives a
// document with no blocks.
document::Document doc_of(std::vector<std::string> paragraphs) {
    document::Document d;
    for (auto& p : paragraphs) d.blocks.emplace_back(Paragraph::plain(std::move(p)));
    return d;
}

// The editor with the caret in the first body flow, selecting [start, end).
RichEditor at_body(document::Document d, std::size_t start = 0, std::size_t end = 0) {
    // The 1 passed here is the number that story::widget_id(1, ...) is compared with in the story
    // input test, so widget ids depend on it.
    RichEditor e(std::move(d), 1);
    // The caret is set directly, with no frame and no command, so the editor starts with an empty
    // history and is not dirty. The id means the flow starting at block 0, so the document has to
    // begin with a paragraph.
    e.caret_story = StoryId::body(0);
    e.selection = {start, end};
    return e;
}

// Paragraphs of the flow come joined by line breaks, so in tests with several paragraphs each
// break takes up one position when a selection is counted.
std::string body_text(const RichEditor& e) { return e.story_text(StoryId::body(0)); }

// Refers to the live document, not to a copy, so it should be taken again after a command that
// adds or removes blocks. std::get throws if the block is a table.
const Paragraph& para(const RichEditor& e, std::size_t block) { return std::get<Paragraph>(e.document.blocks[block]); }

// A PNG header declaring its size; the measure reads nothing more.
std::string png_header(std::uint32_t w, std::uint32_t h, char colour = 6) {
    // The lengths are given explicitly because the next piece starts with zero bytes, which would
    // end an ordinary C string at once.
    std::string s("\x89PNG\r\n\x1a\n", 8);
    s += std::string("\0\0\0\x0dIHDR", 8);
    // Width, then height, each as four bytes with the highest first, as PNG stores them: 2000 is
    // 0x7D0 and becomes 00 00 07 D0.
    for (std::uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (i * 8)) & 0xFF);
    s += '\x08';
    s += colour;
    s += std::string(3, '\0');
    // Zeros stand where the chunk's checksum would be, followed by 64 bytes of filler. The result
    // is 97 bytes whatever size it declares, so a test can claim a huge image cheaply.
    s += std::string(4, '\0');
    s += std::string(64, '\0');
    return s;
}

// --- state

TEST(RichEditorState, DirtyFollowsRevisionsNotText) {
    RichEditor e = at_body(doc_of({"hello"}), 0, 5);
    EXPECT_FALSE(e.is_dirty());
    e.apply(Command::of(Tag::ToggleBold));
    EXPECT_TRUE(e.is_dirty());
    e.mark_saved();
    EXPECT_FALSE(e.is_dirty());
    // Undo counts as a new revision instead of returning to the old number. The document now
    // differs from what was saved, so it is dirty again even though the history is back at its
    // start.
    e.apply(Command::of(Tag::Undo));
    EXPECT_TRUE(e.is_dirty()) << "undo back past the save is a change to save";
    EXPECT_FALSE(para(e, 0).runs[0].style.bold);
}

TEST(RichEditorState, ZoomIsClamped) {
    struct Case {
        float in, out;
    };
    // NaN needs its own case because comparisons with it are false, so a plain std::clamp would
    // hand it back unchanged. Here it ends up at the lower bound.
    for (Case c : {Case{0.1f, 0.5f}, Case{7.0f, 3.0f}, Case{1.25f, 1.25f}, Case{NAN, 0.5f}}) {
        RichEditor e(doc_of({"x"}), 1);
        // Starts at a value other than 0, so that the check below shows set_zoom leaving the fit
        // mode.
        e.fit_mode = 2;
        e.set_zoom(c.in);
        EXPECT_FLOAT_EQ(e.zoom(), c.out) << c.in;
        EXPECT_EQ(e.fit_mode, 0);
    }
}

TEST(RichEditorState, StatsAreCountedOncePerRevision) {
    RichEditor e = at_body(doc_of({"one two", "three"}), 0, 0);
    const Stats first = e.stats();
    EXPECT_EQ(first.words, 3u);
    EXPECT_EQ(first.paragraphs, 2u);
    // A second request at the same revision, whose result is not needed; the counter then shows
    // that the words were counted only once. The insert below raises the revision and makes the
    // next request count again.
    e.stats();
    EXPECT_EQ(e.stats_computed, 1u);
    e.apply(Command::insert_text("four "));
    EXPECT_EQ(e.stats().words, 4u);
    EXPECT_EQ(e.stats_computed, 2u);
}

TEST(RichEditorState, CaretSummary) {
    // Built without at_body so that there is no caret story yet. The page numbers still have to be
    // at least 1, although no page has been laid out.
    RichEditor e(doc_of({"hello world"}), 1);
    rich::CaretInfo none = e.caret();
    EXPECT_EQ(none.selected, "");
    EXPECT_GE(none.page, 1u);
    EXPECT_GE(none.pages, 1u);
    EXPECT_FALSE(none.story);

    e.caret_story = StoryId::body(0);
    e.selection = {6, 11};
    e.frame.page_count = 3;
    // No layout runs in this test, so the frame's numbers are set by hand. page_in_view counts
    // from 0, so 1 is reported as page 2.
    e.frame.page_in_view = 1;
    rich::CaretInfo info = e.caret();
    EXPECT_EQ(info.selected, "world");
    EXPECT_EQ(info.page, 2u);
    EXPECT_EQ(info.pages, 3u);
    e.selection = {6, 2};
    EXPECT_EQ(e.caret().selected, "") << "an end before the start selects nothing";
}

// --- commands

TEST(RichEditorCommands, ReadOnlyDropsEditsButUndoWorks) {
    RichEditor e = at_body(doc_of({"abc"}), 0, 3);
    // Made while the editor can still be edited, to leave a step in the history. Once it is
    // read-only the insert is dropped, but Undo still takes the bold away.
    e.apply(Command::of(Tag::ToggleBold));
    e.editable = false;
    e.apply(Command::insert_text("zzz"));
    EXPECT_EQ(body_text(e), "abc");
    EXPECT_TRUE(e.read_only());
    e.apply(Command::of(Tag::Undo));
    EXPECT_FALSE(para(e, 0).runs[0].style.bold);
}

TEST(RichEditorCommands, GrowStaysWithinOneTo1638) {
    struct Case {
        std::optional<float> size;
        bool grow;
        float expect;
    };
    // A run without a size of its own becomes 12 when it grows. At either end of the range the
    // size stays put, so 1 does not shrink and 1638 does not grow; 20 shrinks by one to 19.
    for (Case c : {Case{std::nullopt, true, 12}, Case{1.0f, false, 1}, Case{1638.0f, true, 1638}, Case{20, false, 19}}) {
        document::Document d = doc_of({"text"});
        std::get<Paragraph>(d.blocks[0]).runs[0].style.size = c.size;
        RichEditor e = at_body(std::move(d), 0, 4);
        e.apply(Command::grow(c.grow));
        // Compares an optional with a number, so a run left without a size fails here as well.
        EXPECT_EQ(para(e, 0).runs[0].style.size, c.expect);
    }
}

TEST(RichEditorCommands, ParagraphChanges) {
    RichEditor e = at_body(doc_of({"a", "b", "c"}), 0, 3);  // touches "a" and "b"
    // Written straight into the document, so it is not an undo step and the history at the end
    // holds only the five commands.
    std::get<Paragraph>(e.document.blocks[0]).style.indent_left = 20;
    e.apply(Command::indent_step(-1));
    EXPECT_EQ(para(e, 0).style.indent_left, 0) << "floored, not -16";
    e.apply(Command::indent_step(2));
    // One indent step is 36, so two steps from 0 give 72. The text is "a\nb\nc" and the selection
    // ends at 3, right after "b", so the third paragraph is not touched by the commands here.
    EXPECT_EQ(para(e, 1).style.indent_left, 72);
    EXPECT_EQ(para(e, 2).style.indent_left, 0);
    e.apply(Command::set_list(Command::kNumbered));
    EXPECT_EQ(para(e, 0).style.list, (document::ListItem{document::ListKind::Numbered, 0}));
    e.apply(Command::set_list(Command::kNoList));
    EXPECT_FALSE(para(e, 1).style.list);
    e.apply(Command::set_align(document::Align::Center));
    EXPECT_EQ(para(e, 1).style.align, document::Align::Center);
    EXPECT_EQ(para(e, 2).style.align, document::Align::Start);
    EXPECT_EQ(e.history.undo.size(), 5u);
}

TEST(RichEditorCommands, CollapsedStyleBecomesTypingStyle) {
    RichEditor e = at_body(doc_of({"ab"}), 1, 1);
    // With nothing selected there is no text to change, so the style is kept for the next typed
    // text. The document stays clean and no undo step is recorded.
    e.apply(Command::of(Tag::ToggleBold));
    EXPECT_FALSE(e.is_dirty());
    EXPECT_TRUE(e.history.undo.empty());
    ASSERT_TRUE(e.typing_style.style);
    EXPECT_TRUE(e.typing_style.style->bold);
    e.apply(Command::insert_text("X"));
    const auto& runs = para(e, 0).runs;
    // "X" lands between the two letters with its own style, which splits the single run into "a",
    // "X" and "b".
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs[1].style.bold);
    EXPECT_EQ(std::string(runs[1].text), "X");

    // Moving the caret first: the typing style no longer holds.
    e.apply(Command::of(Tag::ToggleItalic));
    // The pending style belongs to the caret position where it was chosen, so moving the caret is
    // enough to drop it, with no command in between.
    e.selection = {0, 0};
    EXPECT_FALSE(e.style_in_effect().italic);
}

TEST(RichEditorCommands, VerticalToggleAndClearKeepsLinks) {
    document::Document d = doc_of({"link"});
    // A reference into `d`, used only until `d` is moved into the editor below.
    auto& style = std::get<Paragraph>(d.blocks[0]).runs[0].style;
    style.link = document::Symbol::intern("https://example.org/");
    style.vertical = document::VerticalAlign::Superscript;
    style.bold = true;
    RichEditor e = at_body(std::move(d), 0, 4);
    // Asking for the vertical position the text already has switches it off, so superscript on
    // superscript gives the baseline.
    e.apply(Command::style(document::edit::StyleChange::set_vertical(document::VerticalAlign::Superscript)));
    EXPECT_EQ(para(e, 0).runs[0].style.vertical, document::VerticalAlign::Baseline);
    // Clearing takes away the look of the text but not its link, since the address is content and
    // would otherwise be lost with the formatting.
    e.apply(Command::style(document::edit::StyleChange::clear()));
    EXPECT_FALSE(para(e, 0).runs[0].style.bold);
    EXPECT_TRUE(para(e, 0).runs[0].style.link);
}

TEST(RichEditorCommands, FormatPainterPicksUpAndApplies) {
    document::Document d = doc_of({"bold plain"});
    auto& p = std::get<Paragraph>(d.blocks[0]);
    // The paragraph is rebuilt as two runs, "bold" and " plain", so that there is a bold style to
    // pick up and plain text to paint.
    p.runs[0].text = "bold";
    p.runs[0].style.bold = true;
    p.runs.push_back(document::Run::from_text(" plain"));
    RichEditor e = at_body(std::move(d), 1, 1);
    // Set by hand, since no frame has run that could have read the style at the caret.
    e.caret_style.bold = true;
    e.apply(Command::of(Tag::FormatPainter));
    ASSERT_TRUE(e.painter);
    e.apply(Command::of(Tag::FormatPainter));
    EXPECT_FALSE(e.painter) << "twice in a row leaves no painter";

    e.apply(Command::of(Tag::FormatPainter));
    // Stands for the frame in which the user lets go of the pointer after selecting. [5, 10) of
    // "bold plain" is the word "plain"; the space at 4 stays outside.
    story::StoryOutput out;
    out.has_focus = true;
    out.pointer_released = true;
    out.selection = document::edit::Range{5, 10};
    out.paragraphs = {para(e, 0)};
    e.finish_story(StoryId::body(0), out);
    // The painter works once: applying it also puts it away.
    EXPECT_FALSE(e.painter);
    // The space between the words keeps its plain style, so the text is now three runs: "bold", "
    // " and "plain".
    ASSERT_EQ(para(e, 0).runs.size(), 3u);
    EXPECT_EQ(std::string(para(e, 0).runs[2].text), "plain");
    EXPECT_TRUE(para(e, 0).runs[2].style.bold);
    EXPECT_FALSE(para(e, 0).runs[1].style.bold);
}

TEST(RichEditorCommands, FirstPageHeaderOnAndOff) {
    RichEditor e(doc_of({"x"}), 1);
    e.apply(Command::first_page_header(true));
    ASSERT_TRUE(e.document.section.first_page);
    e.put_story(StoryId::header(true), {Paragraph::plain("first")});
    e.apply(Command::first_page_header(true));
    EXPECT_EQ(e.story_text(StoryId::header(true)), "first") << "an existing pair stays";
    // Turning the setting off removes the first-page pair together with its text, so reading that
    // header afterwards gives an empty string.
    e.apply(Command::first_page_header(false));
    EXPECT_FALSE(e.document.section.first_page);
    EXPECT_EQ(e.story_text(StoryId::header(true)), "");
    EXPECT_EQ(e.revision, 3u);

    // A paragraph command in a first-page header that no longer exists changes nothing.
    e.caret_story = StoryId::header(true);
    const std::string before = document::dump(e.document);
    e.apply(Command::set_align(document::Align::End));
    EXPECT_EQ(document::dump(e.document), before);
}

TEST(RichEditorCommands, UndoRedoEdges) {
    RichEditor e = at_body(doc_of({"abc"}), 0, 3);
    e.apply(Command::of(Tag::Undo));
    EXPECT_EQ(e.revision, 0u) << "nothing to undo: no revision";
    e.apply(Command::of(Tag::ToggleBold));
    e.apply(Command::of(Tag::Undo));
    ASSERT_TRUE(e.focus_request);
    EXPECT_EQ(e.focus_request->second, (document::edit::Range{0, 0})) << "the caret is clamped and collapsed";
    // Undo left the selection collapsed, and a collapsed Italic would only set a typing style. A
    // real selection is needed for the command to change the document and so clear the redo list.
    e.selection = {0, 3};
    e.apply(Command::of(Tag::ToggleItalic));
    // There is nothing left to redo at this point, so the command does nothing and the text stays
    // without bold.
    e.apply(Command::of(Tag::Redo));
    EXPECT_FALSE(para(e, 0).runs[0].style.bold) << "a new change cleared the redo list";
}

// --- undo snapshots

TEST(RichEditorSnapshots, TwoHundredStepsAreKept) {
    RichEditor e = at_body(doc_of({"start"}), 0, 0);
    for (int i = 0; i < 201; ++i) {
        // The caret goes back to 0 because each insert moves it behind the new text.
        e.selection = {0, 0};
        e.apply(Command::insert_text("x"));
    }
    EXPECT_EQ(e.history.undo.size(), 200u);
    // 201 inserts with room for 200 drop the oldest step. 200 undos take away 200 of the letters
    // and leave one "x"; the other 50 find the history empty and change nothing.
    for (int i = 0; i < 250; ++i) e.apply(Command::of(Tag::Undo));
    EXPECT_EQ(body_text(e), "xstart") << "the state before the first command is gone";
}

TEST(RichEditorSnapshots, UnchangedBlocksAreShared) {
    std::vector<std::string> many(500, "a paragraph of some length that repeats");
    RichEditor e = at_body(doc_of(many), 0, 1);
    e.apply(Command::of(Tag::ToggleBold));
    e.apply(Command::of(Tag::ToggleItalic));
    ASSERT_EQ(e.history.undo.size(), 2u);
    // Step 0 holds the state before Bold and step 1 the state before Italic, so the two differ
    // only by Bold, which touched the first paragraph alone.
    const auto& a = e.history.undo[0].blocks;
    const auto& b = e.history.undo[1].blocks;
    ASSERT_EQ(a.size(), b.size());
    std::size_t shared = 0;
    // Compares the entries of the two snapshots and adds 1 for each equal pair. With 500 blocks
    // the sum has to be 499, which shows that a step costs one paragraph and not a whole document.
    for (std::size_t i = 0; i < a.size(); ++i) shared += a[i] == b[i];
    EXPECT_EQ(shared, a.size() - 1) << "only the touched paragraph is copied again";
    std::size_t chunks = 0;
    // The lists of pointers are split into chunks that are shared in the same way. Only the chunk
    // holding block 0 may differ; copying the complete list for each step would make this sum
    // smaller.
    for (std::size_t c = 0; c < a.chunks(); ++c) chunks += a.chunk(c) == b.chunk(c);
    EXPECT_EQ(chunks, a.chunks() - 1) << "and only its chunk of pointers";
    EXPECT_EQ(e.history.undo[0].section, e.history.undo[1].section);

    // Undo gives exactly the recorded states back.
    const std::string after = document::dump(e.document);
    e.apply(Command::of(Tag::Undo));
    e.apply(Command::of(Tag::Undo));
    EXPECT_EQ(document::dump(e.document), document::dump(doc_of(many)));
    e.apply(Command::of(Tag::Redo));
    e.apply(Command::of(Tag::Redo));
    EXPECT_EQ(document::dump(e.document), after);
}

TEST(RichEditorSnapshots, ImageSizesComeBack) {
    RichEditor e = at_body(doc_of({"x"}), 1, 1);
    e.apply(Command::insert_image(png_header(100, 50), "png"));
    ASSERT_EQ(e.document.images.size(), 1u);
    e.apply(Command::of(Tag::Undo));
    // Undo takes the picture out of the text but leaves its data in the document's list, so the
    // list still has one entry although the text is back to "x".
    EXPECT_EQ(e.document.images.size(), 1u) << "the image stays, unreferenced";
    EXPECT_EQ(body_text(e), "x");
}

// --- inserts

TEST(RichEditorInserts, ImagesFitThePage) {
    struct Case {
        std::uint32_t w, h;
        float width, height;
    };
    // Pixels become points at 72 to 96, so 100 by 40 gives 75 by 30. 2000 by 1000 would be 1500 by
    // 750, wider than the text area, so the width is cut to about 451.28 and the height to half of
    // it, keeping the proportions.
    for (Case c : {Case{2000, 1000, 451.27563f, 225.637815f}, Case{100, 40, 75, 30}}) {
        RichEditor e = at_body(doc_of({"text"}), 2, 2);
        e.apply(Command::insert_image(png_header(c.w, c.h), "png"));
        ASSERT_EQ(e.document.images.size(), 1u) << c.w;
        EXPECT_NEAR(e.document.images[0].width, c.width, 0.01);
        EXPECT_NEAR(e.document.images[0].height, c.height, 0.01);
        EXPECT_EQ(e.selected_image, 0u);
        EXPECT_NEAR(std::round(e.document.images[0].width * 100) / 100, c.w == 2000 ? 451.28 : 75, 1e-3);
    }
}

TEST(RichEditorInserts, OversizedOrUnreadableImagesAreRefused) {
    RichEditor e = at_body(doc_of({"text"}), 0, 0);
    // The refusal rests on the declared size, 20000 by 20000 pixels, as the data itself is only 97
    // bytes long. No image is added and the reason is left in `notice`.
    e.apply(Command::insert_image(png_header(20000, 20000, 0), "png"));
    EXPECT_TRUE(e.document.images.empty());
    EXPECT_EQ(e.notice, rich::kImageTooLarge);
    // A second refusal replaces the earlier notice. Neither attempt counts as a change, so the
    // document stays clean.
    e.apply(Command::insert_image("not an image", "png"));
    EXPECT_EQ(e.notice, rich::kImageUnreadable);
    EXPECT_FALSE(e.is_dirty());
}

TEST(RichEditorInserts, TableMidParagraphSplitsIt) {
    RichEditor e = at_body(doc_of({"headtail"}), 4, 4);
    // Zero rows and columns are raised to a usable table instead of an empty one.
    e.apply(Command::insert_table(0, 0));
    ASSERT_EQ(e.document.blocks.size(), 3u);
    EXPECT_EQ(para(e, 0).text(), "head");
    const auto* t = document::as_table(e.document.blocks[1]);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rows.size(), 1u);
    EXPECT_EQ(para(e, 2).text(), "tail");
    // The table is block 1 and the split-off "tail" is block 2, so the flow behind the table
    // starts at 2 and the caret goes there.
    EXPECT_EQ(e.caret_story, StoryId::body(2));
    // Asks for 2^40 rows and columns, whose product does not even fit in 64 bits. The sizes have
    // to be cut to the limits before anything is allocated.
    e.apply(Command::insert_table(std::size_t{1} << 40, std::size_t{1} << 40));
    const document::Table* big = nullptr;
    // Starts at block 2 to pass over the first table, so what it finds is the one just inserted.
    for (std::size_t b = 2; b < e.document.blocks.size(); ++b)
        if (const auto* t = document::as_table(e.document.blocks[b])) big = t;
    ASSERT_TRUE(big);
    EXPECT_EQ(big->rows.size(), rich::kMaxInsertRows);
    EXPECT_EQ(big->grid_columns(), rich::kMaxInsertColumns);
    ASSERT_TRUE(e.focus_request);
    EXPECT_EQ(e.focus_request->second, (document::edit::Range{0, 0}));
}

TEST(RichEditorInserts, BlocksOnlyGoIntoTheBody) {
    RichEditor e(doc_of({"x"}), 1);
    // Put directly into the document so that there is a note to place the caret in without
    // recording an undo step.
    e.document.notes.push_back({{Paragraph::plain("note")}, std::nullopt});
    for (StoryId s : {StoryId::header(false), StoryId::note(0)}) {
        e.caret_story = s;
        e.apply(Command::of(Tag::PageBreak));
    }
    EXPECT_EQ(e.document.blocks.size(), 1u);
    EXPECT_TRUE(e.history.undo.empty());
    e.caret_story = StoryId::note(0);
    e.apply(Command::of(Tag::InsertFootnote));
    EXPECT_EQ(e.document.notes.size(), 1u) << "no footnote inside a note";
}

TEST(RichEditorInserts, TableOperations) {
    document::Document d = doc_of({"before"});
    d.blocks.emplace_back(document::Table::grid(1, 2));
    d.blocks.emplace_back(Paragraph::plain("after"));
    RichEditor e(std::move(d), 1);
    // The id reads block 1, row 0, column 1: the right-hand cell of the only row.
    e.caret_story = StoryId::table_cell(1, 0, 1);
    e.apply(Command::table(TableOp::DeleteRow));
    EXPECT_TRUE(e.history.undo.empty()) << "deleting the only row reports no change and records nothing";
    e.apply(Command::table(TableOp::RowAbove));
    EXPECT_EQ(document::as_table(e.document.blocks[1])->rows.size(), 2u);
    // The caret stays in the cell it was in. The new row above moves that cell from row 0 to row
    // 1, and the new column on its left moves it from column 1 to 2.
    EXPECT_EQ(e.caret_story, StoryId::table_cell(1, 1, 1));
    e.apply(Command::table(TableOp::ColumnLeft));
    EXPECT_EQ(e.caret_story, StoryId::table_cell(1, 1, 2));
    e.apply(Command::table(TableOp::DeleteTable));
    EXPECT_FALSE(e.caret_story);
    EXPECT_EQ(e.document.blocks.size(), 2u);
    // Four table commands were given, but deleting the only row changed nothing, which leaves
    // three steps.
    EXPECT_EQ(e.history.undo.size(), 3u);
}

TEST(RichEditorInserts, ListLevelsStayWithinZeroToEight) {
    document::Document d = doc_of({"item", "plain"});
    std::get<Paragraph>(d.blocks[0]).style.list = document::ListItem{document::ListKind::Bullet, 7};
    RichEditor e = at_body(std::move(d), 0, 0);
    e.apply(Command::shift_level(1));
    e.apply(Command::shift_level(1));
    // The first shift goes from 7 to 8 and the second stops at the limit, which is why only one
    // step is recorded.
    EXPECT_EQ(para(e, 0).style.list->level, 8);
    EXPECT_EQ(e.history.undo.size(), 1u) << "a shift that moved nothing records nothing";
    // Eight of these ten bring the level from 8 down to 0; the other two stop at the lower end.
    for (int i = 0; i < 10; ++i) e.apply(Command::shift_level(-1));
    EXPECT_EQ(para(e, 0).style.list->level, 0);
    // "item" and the line break take up positions 0 to 4, so 6 lies inside "plain", which is not a
    // list item.
    e.selection = {6, 6};
    const std::size_t steps = e.history.undo.size();
    e.apply(Command::shift_level(1));
    EXPECT_EQ(e.history.undo.size(), steps) << "no list, no step";
}

TEST(RichEditorInserts, FootnoteMovesTheCaretIntoTheNote) {
    RichEditor e = at_body(doc_of({"text"}), 2, 4);
    e.apply(Command::of(Tag::InsertFootnote));
    ASSERT_EQ(e.document.notes.size(), 1u);
    EXPECT_EQ(e.caret_story, StoryId::note(0));
    EXPECT_EQ(e.revealed_note, 0u);
    // The three bytes are U+FFFC, the one character that stands for the note in the text. It
    // follows "text" at position 4, the end of the selection, not at 2 where the selection began.
    EXPECT_EQ(body_text(e), "text\xEF\xBF\xBC") << "at the selection end; the selection stays";
}

TEST(RichEditorInserts, TextLinksAndBelow) {
    RichEditor e = at_body(doc_of({"hello world"}), 6, 11);
    e.apply(Command::insert_text("there"));
    EXPECT_EQ(body_text(e), "hello there");
    // The selected word is replaced and the caret ends behind the new one: 6 + 5 = 11.
    EXPECT_EQ(e.selection, (document::edit::Range{11, 11}));
    // An address of spaces alone is empty once trimmed, so nothing is inserted and the history
    // keeps its single step.
    e.apply(Command::insert_link("", "   "));
    EXPECT_EQ(e.history.undo.size(), 1u);
    // With no text given and nothing selected, the address serves as the link's text, without the
    // spaces around it.
    e.apply(Command::insert_link("", " https://example.org/ "));
    EXPECT_EQ(body_text(e), "hello therehttps://example.org/");
    EXPECT_EQ(para(e, 0).runs.back().style.link, document::Symbol::intern("https://example.org/"));
    e.selection = {0, 5};
    e.apply(Command::insert_link("", "https://a.example/"));
    EXPECT_EQ(body_text(e), "hello therehttps://example.org/") << "the selection becomes the link";
    EXPECT_EQ(para(e, 0).runs[0].style.link, document::Symbol::intern("https://a.example/"));
    // "hello there" has 11 characters and the address 20, so [0, 31) is the complete paragraph.
    // insert_below leaves that selection in place and adds its text as a new paragraph behind it.
    e.selection = {0, 31};
    e.apply(Command::insert_below("next"));
    EXPECT_EQ(e.document.blocks.size(), 2u) << "a paragraph break, not a line break";
    EXPECT_EQ(para(e, 1).text(), "next");
}

// --- search

struct SearchFixture {
    // The lambda is called on the spot, so each test that declares a fixture gets its own editor.
    // The words are spread over body, note and header to show which of these a search covers.
    RichEditor e{[] {
        document::Document d = doc_of({"cat cat cat", "a cat and a cat"});
        d.notes.push_back({{Paragraph::plain("cat note cat")}, std::nullopt});
        d.section.header_footer.header = {Paragraph::plain("cat in the header")};
        return d;
    }(),
                 1};
};

TEST(RichEditorSearch, HitsReplaceAndUndo) {
    SearchFixture f;
    auto [current, count] = f.e.search("cat", {});
    EXPECT_EQ(count, 7u) << "five in the body, two in the note, none in the header";
    // Hits are listed in body order first and then notes, so the last of the seven is in the note.
    EXPECT_EQ(f.e.search_state.hits.back().story, StoryId::note(0));
    // Stepping back from the first hit wraps round to the last, index 6. That hit is in note 0, so
    // the note is revealed as well; stepping forward from there wraps to 0.
    f.e.step_search(false);
    EXPECT_EQ(f.e.search_state.current, 6u);
    EXPECT_EQ(f.e.revealed_note, 0u);
    f.e.step_search(true);
    EXPECT_EQ(f.e.search_state.current, 0u);

    // Seven replacements in the body and the note make a single undo step, so one Undo is enough
    // to restore them.
    EXPECT_EQ(f.e.replace_all("dog"), 7u);
    EXPECT_EQ(f.e.history.undo.size(), 1u);
    EXPECT_EQ(f.e.story_text(StoryId::header(false)), "cat in the header");
    EXPECT_EQ(f.e.search("cat", {}).second, 0u);
    f.e.apply(Command::of(Tag::Undo));
    EXPECT_EQ(f.e.search("cat", {}).second, 7u) << "one undo brings every match back";
    // Replacing a word with itself still counts the seven hits and records a step, although the
    // text reads the same afterwards.
    EXPECT_EQ(f.e.replace_all("cat"), 7u);
    EXPECT_EQ(f.e.history.undo.size(), 1u);
}

TEST(RichEditorSearch, Edges) {
    SearchFixture f;
    EXPECT_EQ(f.e.search("", {}), (std::pair<std::size_t, std::size_t>{0, 0}));
    // The third flag makes the query a regular expression. "(" is not a valid one and has to give
    // no hits rather than an exception.
    EXPECT_EQ(f.e.search("(", {false, false, true}), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(f.e.search("header", {}).second, 0u);
    f.e.search("cat", {});
    // Index 6 is the last hit, inside the note. When the note loses both its words only the five
    // body hits remain, so the current hit falls back to index 4.
    f.e.search_state.current = 6;
    f.e.search("cat", {});
    f.e.put_story(StoryId::note(0), {Paragraph::plain("none")});
    // The revision is raised by hand, since the story was put into the document without a command,
    // so that the next search meets a changed document.
    ++f.e.revision;
    EXPECT_EQ(f.e.search("cat", {}), (std::pair<std::size_t, std::size_t>{4, 5})) << "current clamped";
    f.e.editable = false;
    // A read-only editor replaces nothing even with five hits at hand. The zero further down has
    // the other cause, a search with no hits; neither leaves an undo step.
    EXPECT_EQ(f.e.replace_all("x"), 0u);
    f.e.editable = true;
    f.e.search("zebra", {});
    EXPECT_EQ(f.e.replace_all("x"), 0u);
    EXPECT_TRUE(f.e.history.undo.empty());
}

TEST(RichEditorSearch, ReplaceCurrentKeepsTheFormat) {
    document::Document d = doc_of({"plain "});
    auto& p = std::get<Paragraph>(d.blocks[0]);
    document::RunStyle bold;
    bold.bold = true;
    p.runs.push_back(document::Run::from_text("word", bold));
    // The second "word" is in a run of its own without bold, so the test can tell the replaced hit
    // from the one that has to stay.
    p.runs.push_back(document::Run::from_text(" word"));
    RichEditor e(std::move(d), 1);
    e.search("word", {});
    // Replaces only the current hit, which is the first one after a new search. The hits are then
    // brought up to date, leaving the other "word" as the only one.
    e.replace_current("term");
    EXPECT_EQ(e.story_text(StoryId::body(0)), "plain term word");
    EXPECT_TRUE(para(e, 0).runs[1].style.bold);
    EXPECT_EQ(std::string(para(e, 0).runs[1].text), "term");
    EXPECT_EQ(e.search_state.hits.size(), 1u);
}

TEST(RichEditorSearch, WholeWordRespectsModifierLetters) {
    RichEditor e(doc_of({"o o\xCA\xBB" "zbek"}), 1);
    // The second flag asks for whole words. The two bytes in the text are U+02BB, a letter in
    // Uzbek, so the "o" in front of it is the start of a longer word and only the single "o"
    // counts.
    EXPECT_EQ(e.search("o", {false, true, false}).second, 1u);
}

// --- stories

TEST(Stories, IdEquality) {
    struct Case {
        StoryId a, b;
        bool equal;
    };
    StoryId noisy = StoryId::header(true);
    // A header has no use for an index, so a leftover value there must not make two ids of the
    // same header differ.
    noisy.index = 9;
    const Case cases[] = {
        {StoryId::body(3), StoryId::body(3), true},
        {StoryId::body(3), StoryId::note(3), false},
        {StoryId::table_cell(1, 2, 3), StoryId::table_cell(1, 2, 4), false},
        {StoryId::header(true), noisy, true},
        {StoryId::header(true), StoryId::header(false), false},
        {StoryId::footer(false), StoryId::header(false), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal);
        if (c.equal) {
            // Equal ids need equal hashes, or a hash table could store the same story twice. A
            // hash that mixed in the unused index would fail here for the `noisy` header.
            EXPECT_EQ(c.a.hash(), c.b.hash());
        }
    }
}

TEST(Stories, PasteOfThreeLinesAddsTwoParagraphs) {
    auto model = std::make_shared<story::StoryModel>();
    model->paragraphs = {Paragraph::plain("ab")};
    story::StoryBuffer buffer(model, true);
    // Inserted between "a" and "b", the five characters give "ax", "y" and "zb": the first line
    // joins the text before the caret and the last line the text after it. The line breaks are
    // included in the returned count.
    EXPECT_EQ(buffer.insert_text("x\ny\nz", 1), 5u);
    EXPECT_EQ(model->paragraphs.size(), 3u);
    EXPECT_EQ(buffer.as_str(), "ax\ny\nzb");
    EXPECT_EQ(model->change_kind, story::kOther);
    // Holds the paragraphs as they were before the edit, here just one, so that an undo step can
    // be made from them.
    ASSERT_TRUE(model->before);
    EXPECT_EQ(model->before->size(), 1u);

    // Built on the same model, but not editable: the insert reports 0 characters, and the text
    // shows that the paragraphs were left alone.
    story::StoryBuffer frozen(model, false);
    EXPECT_EQ(frozen.insert_text("q", 0), 0u);
    EXPECT_EQ(frozen.as_str(), "ax\ny\nzb");
}

TEST(Stories, ChangeKindsMergeTypingAndDeleting) {
    RichEditor e = at_body(doc_of({"abc"}), 0, 0);
    // One frame per edit, as the page view runs them.
    auto frame = [&](auto&& edit) {
        auto model = std::make_shared<story::StoryModel>();
        model->paragraphs = {para(e, 0)};
        story::StoryBuffer buffer(model, true);
        edit(buffer);
        auto out = story::StoryOutput::from_model(std::move(*model), document::edit::Range{0, 0}, true);
        e.finish_story(StoryId::body(0), out);
        // Storing the result matters because the next frame copies its paragraphs from the
        // document again.
        e.put_body(StoryId::body(0), e.commit_story(StoryId::body(0), std::move(out)));
    };
    frame([](auto& b) { b.insert_text("x", 0); });
    frame([](auto& b) { b.insert_text("y", 1); });
    EXPECT_EQ(e.history.undo.size(), 1u) << "typing merges";
    frame([](auto& b) { b.insert_text(" ", 2); });
    frame([](auto& b) { b.insert_text("z", 3); });
    // "x" and "y" are one step, the space a second. "z" follows a space and so starts a third
    // instead of joining it.
    EXPECT_EQ(e.history.undo.size(), 3u) << "a space is its own step and breaks the run";
    frame([](auto& b) { b.delete_char_range(0, 1); });
    frame([](auto& b) { b.delete_char_range(0, 1); });
    EXPECT_EQ(e.history.undo.size(), 4u) << "deleting merges";
    // An insert and a delete within one frame fit neither kind of run, so they make a step of
    // their own. " zabc" becomes "q zabc", and taking out the character at 2 gives "q abc".
    frame([](auto& b) {
        b.insert_text("q", 0);
        b.delete_char_range(2, 3);
    });
    EXPECT_EQ(e.history.undo.size(), 5u);
    EXPECT_EQ(body_text(e), "q abc");
    for (int i = 0; i < 5; ++i) e.apply(Command::of(Tag::Undo));
    EXPECT_EQ(body_text(e), "abc");
}

// One undo step gathers keystrokes that follow one another; a caret moved away (even when it
// comes back), a command or a long pause between two of them starts another.
TEST(Stories, TypingStepsFollowKeystrokes) {
    using namespace std::chrono_literals;
    // t: a letter typed at `at`; b: Backspace before `at`; d: Delete after `at`; m: a frame
    // with the caret at `at` and no change; c: a command (Bold at the caret); w: `at` seconds pass.
    struct Step {
        char op;
        // A character position for most operations, but seconds for `w`; `c` makes no use of it,
        // as Bold is applied wherever the editor's caret is.
        std::size_t at;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::size_t undo_steps;
    };
    // The two pause cases lie on either side of the time limit. With the 100 ms added after each
    // frame the gaps are 9.1 and 11.1 seconds, so a changed limit needs new numbers here if it
    // leaves that span.
    const Case cases[] = {
        {"letters one after another", {{'t', 0}, {'t', 1}, {'t', 2}}, 1},
        {"a letter somewhere else", {{'t', 0}, {'t', 1}, {'t', 5}}, 2},
        {"the caret clicked away and back", {{'t', 0}, {'t', 1}, {'m', 5}, {'m', 2}, {'t', 2}}, 2},
        {"a quiet frame with the caret where typing left it", {{'t', 0}, {'m', 1}, {'t', 1}}, 1},
        {"a command between", {{'t', 0}, {'t', 1}, {'c', 2}, {'t', 2}}, 2},
        {"a pause within the bound", {{'t', 0}, {'w', 9}, {'t', 1}}, 1},
        {"a long pause", {{'t', 0}, {'w', 11}, {'t', 1}}, 2},
        {"Backspace held", {{'b', 4}, {'b', 3}, {'b', 2}}, 1},
        {"Delete held", {{'d', 2}, {'d', 2}}, 1},
        {"typing, then Backspace", {{'t', 0}, {'b', 1}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RichEditor e = at_body(doc_of({"abcdefgh"}), 0, 0);
        auto now = std::chrono::steady_clock::time_point{} + 1h;
        // The editor reads the time from this variable, so a long pause is played by adding
        // seconds and the test does not wait.
        e.clock = [&now] { return now; };
        for (const Step& step : c.steps) {
            if (step.op == 'w') {
                now += std::chrono::seconds(step.at);
                continue;
            }
            if (step.op == 'c') {
                // Nothing is selected, so Bold only sets a typing style and adds no undo step of
                // its own. It still ends the run of typing, so the two steps expected are the
                // letters before it and the letter after it.
                e.apply(Command::of(Tag::ToggleBold));
                continue;
            }
            auto model = std::make_shared<story::StoryModel>();
            model->paragraphs = {para(e, 0)};
            story::StoryBuffer buffer(model, true);
            // Operation `m` matches none of the three lines below, so its frame runs with the
            // caret at `at` and without an edit.
            std::size_t caret = step.at;
            if (step.op == 't') caret = step.at + buffer.insert_text("x", step.at);
            // Backspace removes the character before `at`, so `at` has to be at least 1, and the
            // caret follows to the left. Delete below leaves the caret in place, which is why the
            // held Delete repeats the same position.
            if (step.op == 'b') buffer.delete_char_range(step.at - 1, step.at), caret = step.at - 1;
            if (step.op == 'd') buffer.delete_char_range(step.at, step.at + 1);
            auto out = story::StoryOutput::from_model(std::move(*model), document::edit::Range{caret, caret}, true);
            e.finish_story(StoryId::body(0), out);
            e.put_body(StoryId::body(0), e.commit_story(StoryId::body(0), std::move(out)));
            now += 100ms;
        }
        EXPECT_EQ(e.history.undo.size(), c.undo_steps);
        for (std::size_t i = 0; i < c.undo_steps; ++i) e.apply(Command::of(Tag::Undo));
        EXPECT_EQ(body_text(e), "abcdefgh") << "each undo takes one whole run back";
    }
}

TEST(Stories, IdsThatNameNothing) {
    RichEditor e(doc_of({"text"}), 1);
    const std::string before = document::dump(e.document);
    // Four ways to miss: a block beyond the end, a cell in a block that is a paragraph, a
    // first-page header the document does not have, and a note that does not exist.
    for (StoryId s : {StoryId::body(7), StoryId::table_cell(0, 0, 0), StoryId::header(true), StoryId::note(2)}) {
        EXPECT_EQ(e.story_text(s), "");
        e.put_story(s, {Paragraph::plain("lost")});
        story::StoryOutput out;
        // With earlier paragraphs and a change kind set, this output would normally make an undo
        // step. For an id that names nothing it must not, which the Undo after the loop confirms.
        out.before = document::edit::Flow{Paragraph::plain("old")};
        out.change_kind = story::kOther;
        e.commit_story(s, std::move(out));
    }
    e.apply(Command::of(Tag::Undo));
    EXPECT_EQ(document::dump(e.document), before);
    // Storing an empty list still leaves one paragraph, so that the caret has somewhere to be.
    e.put_story(StoryId::header(false), {});
    EXPECT_EQ(e.document.section.header_footer.header.size(), 1u) << "never zero paragraphs";
}

TEST(Stories, FocusStartNeedsABodyFlow) {
    document::Document d;
    d.blocks.emplace_back(document::Table::grid(1, 1));
    RichEditor e(std::move(d), 1);
    // The editor always keeps a flow after the last block.
    const auto listed = e.stories();
    ASSERT_FALSE(listed.empty());
    // The table is block 0 and the flow added after it block 1. focus_start passes over the cell,
    // although it is listed first, and goes to that flow.
    EXPECT_EQ(listed[0], StoryId::table_cell(0, 0, 0));
    e.focus_start();
    EXPECT_EQ(e.caret_story, StoryId::body(1));
}

// --- shortcuts

std::vector<shortcuts::Press> press(shortcuts::Mods mods, shortcuts::Key key) { return {{mods, key, false}}; }

TEST(Shortcuts, ShiftVariantsComeFirst) {
    using shortcuts::Key;
    struct Case {
        shortcuts::Mods mods;
        Key key;
        Command expect;
    };
    // The three flags are Ctrl, Shift and Alt. Z and L are each tried with and without Shift,
    // because the shorter shortcut must not take the press meant for the longer one.
    const Case cases[] = {
        {{true, true, false}, Key::Z, Command::of(Tag::Redo)},
        {{true, false, false}, Key::Z, Command::of(Tag::Undo)},
        {{true, true, false}, Key::L, Command::set_list(Command::kBullet)},
        {{true, false, false}, Key::L, Command::set_align(document::Align::Start)},
        {{true, false, false}, Key::Space, Command::style(document::edit::StyleChange::clear())},
    };
    for (const auto& c : cases) {
        auto presses = press(c.mods, c.key);
        const auto got = shortcuts::commands(presses, false);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0] == c.expect) << shortcuts::format({c.mods, c.key});
    }
    auto plain = press({false, false, false}, Key::B);
    EXPECT_TRUE(shortcuts::commands(plain, false).empty());
    // A fixed count, so adding or removing a binding has to be matched here.
    EXPECT_EQ(shortcuts::bindings().size(), 18u);
}

TEST(Shortcuts, LookupsCompareThePayload) {
    // The tag alone is not enough to find a shortcut: growing and shrinking share one and differ
    // only in the value they carry. For the same reason the numbered list has no shortcut below
    // although the bullet list has one.
    auto grow = shortcuts::shortcut_for(Command::grow(true));
    ASSERT_TRUE(grow);
    EXPECT_EQ(shortcuts::format(*grow), "Ctrl+Shift+.");
    EXPECT_EQ(shortcuts::format(*shortcuts::shortcut_for(Command::of(Tag::Redo))), "Ctrl+Shift+Z");
    EXPECT_EQ(shortcuts::format(*shortcuts::shortcut_for(Command::set_align(document::Align::End))), "Ctrl+R");
    EXPECT_FALSE(shortcuts::shortcut_for(Command::of(Tag::InsertFootnote)));
    EXPECT_FALSE(shortcuts::shortcut_for(Command::set_list(Command::kNumbered)));
    EXPECT_EQ(shortcuts::format(*shortcuts::screen_shortcut(shortcuts::ScreenAction::Replace)), "Ctrl+H");
    // Ctrl+Alt+F leads to Replace as well, while screen_shortcut names Ctrl+H as the one to show.
    auto alt_f = press({true, false, true}, shortcuts::Key::F);
    EXPECT_EQ(shortcuts::screen_actions(alt_f), std::vector{shortcuts::ScreenAction::Replace});
}

TEST(Shortcuts, TabAndEnterRules) {
    using shortcuts::Key;
    document::Document d = doc_of({"item", ""});
    std::get<Paragraph>(d.blocks[0]).style.list = document::ListItem{};
    std::get<Paragraph>(d.blocks[1]).style.list = document::ListItem{};
    RichEditor e = at_body(std::move(d), 1, 1);
    // Set by hand in place of a frame that would have read the format of the paragraph at the
    // caret.
    e.paragraph_format.list = document::ListItem{};
    auto tab = press({false, false, false}, Key::Tab);
    shortcuts::apply_shortcuts(e, tab, false);
    EXPECT_EQ(para(e, 0).style.list->level, 1);
    EXPECT_TRUE(tab[0].consumed);

    auto enter = press({false, false, false}, Key::Enter);
    shortcuts::apply_shortcuts(e, enter, false);
    // A press that is not consumed is left for the text area, which then splits the paragraph
    // itself.
    EXPECT_FALSE(enter[0].consumed) << "a non-empty item: Enter makes a new item";
    // "item" and its line break fill positions 0 to 4, so 5 is the second, empty item. The same
    // press can be used again because the first call did not consume it.
    e.selection = {5, 5};
    shortcuts::apply_shortcuts(e, enter, false);
    EXPECT_TRUE(enter[0].consumed);
    EXPECT_FALSE(para(e, 1).style.list) << "Enter on an empty item ends the list";
    // Ending the list only changes the paragraph's format; a consumed Enter must not add a
    // paragraph too.
    EXPECT_EQ(e.document.blocks.size(), 2u);

    auto bold = press({true, false, false}, Key::B);
    e.selection = {0, 4};
    // The last argument says that another field has the keyboard, so the press is neither acted on
    // nor consumed, even though the first item is selected.
    shortcuts::apply_shortcuts(e, bold, true);
    EXPECT_FALSE(bold[0].consumed) << "another field has the focus";
    EXPECT_FALSE(para(e, 0).runs[0].style.bold);
}

TEST(Shortcuts, TabMovesBetweenCells) {
    using shortcuts::Key;
    document::Document d;
    d.blocks.emplace_back(document::Table::grid(1, 2));
    std::get<document::Table>(d.blocks[0]).rows[0].cells[0].paragraphs = {Paragraph::plain("abc")};
    RichEditor e(std::move(d), 1);
    e.caret_story = StoryId::table_cell(0, 0, 1);
    auto tab = press({false, false, false}, Key::Tab);
    // From the last cell there is no next one, so Tab adds a row and goes to its first cell, row 1
    // and column 0.
    shortcuts::apply_shortcuts(e, tab, false);
    EXPECT_EQ(document::as_table(e.document.blocks[0])->rows.size(), 2u) << "the last cell adds a row";
    EXPECT_EQ(e.caret_story, StoryId::table_cell(0, 1, 0));
    e.caret_story = StoryId::table_cell(0, 0, 0);
    // Shift+Tab in the very first cell has nowhere to go back to: the caret stays in that cell and
    // its three characters become selected.
    auto back = press({false, true, false}, Key::Tab);
    shortcuts::apply_shortcuts(e, back, false);
    EXPECT_EQ(e.caret_story, StoryId::table_cell(0, 0, 0));
    EXPECT_EQ(e.selection, (document::edit::Range{0, 3})) << "the cell's content is selected";
}

}  // namespace
}  // namespace ovisto::desktop::editor

namespace ovisto::desktop::editor {
namespace {

TEST(Stories, InputTakesTheFocusRequestMarksAndTypingStyle) {
    RichEditor e = at_body(doc_of({"cat and cat"}), 0, 0);
    e.search("cat", {});
    e.apply(Command::of(Tag::ToggleBold));  // collapsed: a typing style and a focus request
    // Asking for the input is what takes the focus request out of the editor, so a request moves
    // the focus for one frame and does not fight the user in the next.
    const auto in = e.story_input(StoryId::body(0), 300, 1.5f);
    ASSERT_TRUE(in.select);
    EXPECT_FALSE(e.focus_request) << "one-shot";
    ASSERT_TRUE(in.typing_style);
    EXPECT_TRUE(in.typing_style->bold);
    // One mark for each "cat", at 0 and at 8. The second value of a mark sets the current hit
    // apart from the other one.
    ASSERT_EQ(in.style.marks.size(), 2u);
    EXPECT_NE(in.style.marks[0].second, in.style.marks[1].second) << "the current hit stands out";
    EXPECT_EQ(in.id, story::widget_id(1, StoryId::body(0)));
    EXPECT_NE(in.id, story::widget_id(1, StoryId::note(0)));
    // The caret is in the body, so another story gets no typing style, and with no hits in it no
    // marks either.
    const auto note = e.story_input(StoryId::note(0), 300, 1.5f);
    EXPECT_TRUE(note.style.marks.empty());
    EXPECT_FALSE(note.typing_style);
}

}  // namespace
}  // namespace ovisto::desktop::editor

namespace ovisto::desktop::editor {
namespace {

TEST(Stories, BufferTextFollowsTheParagraphs) {
    auto model = std::make_shared<story::StoryModel>();
    // Letters of several bytes and a note run, so that a buffer mixing up bytes and characters
    // shows itself early.
    model->paragraphs = {Paragraph::plain("oʻzbek"), Paragraph::plain("Ёж")};
    model->paragraphs[0].runs.push_back(document::Run::note_run(0));
    story::StoryBuffer buffer(model, true);
    std::uint32_t x = 12345;
    auto next = [&](std::size_t n) {
        // A small generator with a fixed start, so the sequence does not depend on the standard
        // library. Unsigned arithmetic wraps by definition; the shift drops the lowest bits, which
        // repeat after a few draws in generators of this kind.
        x = x * 1103515245u + 12345u;
        return n == 0 ? 0 : (x >> 8) % n;
    };
    const char* pieces[] = {"a", "ʻ", "\n", "x\r\ny", "€€", " "};
    for (int i = 0; i < 400; ++i) {
        const std::size_t len = document::edit::flow_len(model->paragraphs);
        if (next(3) == 0) {
            const std::size_t a = next(len + 1);
            // The end can lie up to three characters past the text, and the insert below may start
            // one past it, so the buffer has to cut positions to the text's length.
            buffer.delete_char_range(a, a + next(4));
        } else {
            buffer.insert_text(pieces[next(6)], next(len + 2));
        }
        // The buffer's own text is compared with one built anew from the paragraphs after each of
        // the 400 edits, so a failure names the first edit that let the two drift apart.
        ASSERT_EQ(buffer.as_str(), document::edit::flow_text(model->paragraphs)) << "step " << i;
    }
}

}  // namespace
}  // namespace ovisto::desktop::editor
