// The page view's small pieces: footnote sizes, page fields, the spelling key, comment dates,
// and the spelling check of visible paragraphs against Debian's dictionary and the hunspell
// command.
#include <gtest/gtest.h>

#include <fstream>

#include "core/document/model_dump.hpp"

#include "app/editor/rich.hpp"
#include "app/editor/view.hpp"
#include "core/document/chars.hpp"
#include "core/spell/speller.hpp"
#include "support/spell_corpus.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop::editor {
namespace {

using document::Paragraph;
using document::Run;

// A run without a size of its own gets the 9 pt note size, while an explicit size such as the 12
// pt of " big" is kept. The two runs therefore leave the same paragraph with different sizes.
TEST(EditorView, NoteTextIsNinePointUnlessSized) {
    Paragraph p = Paragraph::plain("note");
    document::RunStyle twelve;
    twelve.size = 12;
    p.runs.push_back(Run::from_text(" big", twelve));
    const auto out = view::note_paragraphs(std::vector{p});
    EXPECT_EQ(out[0].runs[0].style.size, 9.0f);
    EXPECT_EQ(out[0].runs[1].style.size, 12.0f);
}

// The two numbers passed are the page as shown to the reader and the page count, so 2 and 5 give
// "Page 2 of 5" with no further adding of one. A replaced run keeps its position and its style but
// loses its field mark, so later steps see it as ordinary text.
TEST(EditorView, PageFieldsBecomeNumbers) {
    Paragraph p;
    document::RunStyle bold;
    bold.bold = true;
    p.runs.push_back(Run::from_text("Page "));
    p.runs.push_back(Run::field_run(document::Field::Page));
    p.runs.back().style = bold;
    p.runs.push_back(Run::from_text(" of "));
    p.runs.push_back(Run::field_run(document::Field::Pages));
    const auto out = view::substitute_fields(std::vector{p}, 2, 5);
    EXPECT_EQ(out[0].text(), "Page 2 of 5");
    EXPECT_TRUE(out[0].runs[1].style.bold);
    EXPECT_FALSE(out[0].runs[1].field);
    EXPECT_FALSE(out[0].runs[3].field);
}

TEST(EditorView, TextKeyIsSipHashOfBothStrings) {
    // The same bytes through an independent SipHash-1-3 with zero keys.
    EXPECT_EQ(view::text_key("en", "abc"), 12247331462830326855ull);
    EXPECT_EQ(view::text_key("", ""), 2147057924765956750ull);
    // The boundary between the two strings has to count. A hash over their plain concatenation
    // would give both pairs the same key, and text of one language could then pick up the cached
    // result of another.
    EXPECT_NE(view::text_key("en", ""), view::text_key("", "en"));
}

// A note reference takes up one character of the paragraph, so the speller's text puts one space
// in its place: 3 + 1 + 4 = 8 characters on both sides. An offset found in the spelling text can
// therefore be used in the paragraph unchanged, and "wrd" and "next" are not joined into one word.
TEST(EditorView, SpellTextKeepsOffsets) {
    Paragraph p = Paragraph::plain("wrd");
    p.runs.push_back(Run::note_run(0));
    p.runs.push_back(Run::from_text("next"));
    const std::string text = view::spell_text(p);
    EXPECT_EQ(text, "wrd next");
    EXPECT_EQ(document::chars::count(text), p.char_len());
}

// The day is the part before the time. A date that has no time part comes back whole.
TEST(EditorView, CommentDays) {
    EXPECT_EQ(view::comment_day("2023-11-30T08:15:00Z"), "2023-11-30");
    EXPECT_EQ(view::comment_day("2024-05-01"), "2024-05-01");
}

std::shared_ptr<const spell::Speller> en_us() {
    const auto dir = test::hunspell_dir();
    auto s = spell::Speller::from_bytes("en_US", spell::Apostrophes::Plain, test::read_all_bytes(dir / "en_US.aff"),
                                        test::read_all_bytes(dir / "en_US.dic"));
    // The error is read just when loading failed, because a successful result holds no error to
    // display.
    EXPECT_TRUE(s) << (s ? "" : s.error().display());
    return std::make_shared<const spell::Speller>(std::move(*s));
}

TEST(EditorSpelling, VisibleParagraphsMatchHunspell) {
    document::Document d;
    const std::vector<std::string> texts = {"The quick brwon fox jumps", "hidden mispeled paragraf",
                                            "A recieve and a definately wrong wurd"};
    for (const auto& t : texts) d.blocks.emplace_back(Paragraph::plain(t));
    rich::RichEditor e(std::move(d), 1);
    e.speller = en_us();
    std::vector<Paragraph> paragraphs;
    for (const auto& b : e.document.blocks) paragraphs.push_back(std::get<Paragraph>(b));
    // The indices are given out of document order and leave out paragraph 1, whose misspellings
    // must not show up. The words are still expected in document order, those of paragraph 0
    // before those of paragraph 2.
    const std::vector<std::size_t> visible = {2, 0};
    const auto ranges = e.misspelled_in(paragraphs, visible);

    const std::string flow = document::edit::flow_text(paragraphs);
    std::vector<std::string> ours;
    for (const auto& [a, b] : ranges) {
        // The ranges count characters over the joined text of all the paragraphs, the hidden one
        // included. They have to be turned into byte offsets before substr can cut the words out.
        const std::size_t x = document::chars::byte_offset(flow, a), y = document::chars::byte_offset(flow, b);
        ours.push_back(flow.substr(x, y - x));
    }
    // The command gets the two visible texts, one per line and in document order, so that its word
    // list can be compared with ours entry by entry.
    test::TempDir dir;
    { std::ofstream(dir.path() / "in.txt") << texts[0] << "\n" << texts[2] << "\n"; }
    bool ok = false;
    const std::string out = test::run_with_input({"hunspell", "-i", "UTF-8", "-l", "-d", "en_US"}, dir.path() / "in.txt",
                                                 dir.path() / "out.txt", ok);
    ASSERT_TRUE(ok) << "the hunspell command is needed (scripts/deps.sh)";
    EXPECT_EQ(ours, test::lines_of(out));
    EXPECT_EQ(e.spelling_cache.size(), 2u) << "only visible paragraphs are checked";

    // XOR with a constant maps different k to different keys, so this adds 20,001 distinct entries
    // and pushes the cache past its limit. The next check empties it and stores the two visible
    // paragraphs again, which brings the size back to 2.
    for (std::uint64_t k = 0; k < 20001; ++k) e.spelling_cache[k ^ 0x5a5a5a5a5a5a5a5aull] = {};
    e.misspelled_in(paragraphs, visible);
    EXPECT_EQ(e.spelling_cache.size(), 2u) << "emptied past 20,000 entries";
}

}  // namespace
}  // namespace ovisto::desktop::editor

#include "app/editor/fonts.hpp"
#include "app/editor/layout.hpp"
#include "tests/core/fonts/font_files.hpp"

namespace ovisto::desktop::editor {
namespace {

// The caret's page is worked out from the position at which the story was drawn. One layout serves
// all the cases, and just the drawing position and the number of columns differ.
TEST(EditorView, CaretPageFromWhereTheCursorWasDrawn) {
    test::use_builtin_fonts();
    ui::text::TextSystem sys{ui::text::default_definitions(std::vector<std::string>{})};
    auto catalog = ::ovisto::fonts::FontCatalog::of({});
    fonts::registry(sys)->catalog = &catalog;
    const std::vector<Paragraph> ps = {Paragraph::plain("first"), Paragraph::plain("second")};
    const auto laid = layout::layout_flow(sys, ps, {}, std::nullopt, 400).laid_out;

    struct Case {
        float y;  // where the story was drawn on the page grid
        std::size_t columns;
        float x;
        std::size_t page;
    };
    // A4 at zoom 1 is 1146.5 px high with the gap, 817.7 px wide.
    for (Case c : {Case{10, 1, 10, 0}, Case{1200, 1, 10, 1}, Case{1200, 2, 900, 3}, Case{9000, 1, 10, 2}}) {
        document::Document d;
        for (const auto& p : ps) d.blocks.emplace_back(p);
        rich::RichEditor e(std::move(d), 1);
        e.frame.geometry = ViewGeometry{};
        e.frame.geometry->columns = c.columns;
        // Three pages for one column and four for two, so that page 3 of the two-column case
        // exists and is not cut back to the last page.
        e.frame.page_count = 3 + (c.columns - 1);
        story::StoryOutput out;
        out.has_focus = true;
        // A collapsed selection inside "first" puts the caret on the story's first row, so the
        // drawing position alone decides the page.
        out.selection = document::edit::Range{2, 2};
        out.paragraphs = ps;
        out.laid_out = laid;
        out.laid_out_pos = ImVec2(c.x, c.y);
        e.finish_story(story::StoryId::body(0), out);
        EXPECT_EQ(e.frame.caret_page, c.page) << c.y << " " << c.x;
        EXPECT_EQ(e.frame.menu_anchors.size(), 1u);
    }
}

TEST(EditorView, CommentsRevealTheirAnchors) {
    document::Document d;
    d.blocks.emplace_back(Paragraph::plain("intro"));
    Paragraph anchored = Paragraph::plain("see ");
    document::Run mark = document::Run::from_text("\xEF\xBF\xBC");
    // The run holds the object replacement character, and its comment field is an index into the
    // document's comments, not an id such as "c1".
    mark.comment = 1;
    anchored.runs.push_back(mark);
    d.blocks.emplace_back(anchored);
    document::Table t = document::Table::grid(1, 1);
    t.rows[0].cells[0].paragraphs[0].runs.push_back(mark);
    t.rows[0].cells[0].paragraphs[0].runs.back().comment = 0;
    d.blocks.emplace_back(t);
    d.comments = {{"c0", "Ann", std::nullopt, "in a cell"}, {"c1", "Bo", "2024-05-01T10:00:00Z", "in text"}};
    rich::RichEditor e(std::move(d), 1);
    e.reveal_comment(1);
    ASSERT_TRUE(e.reveal_request);
    // The anchor sits in block 1, yet the story is the one that starts at block 0, because
    // neighbouring paragraphs form one story. The offset counts from the start of that story: 5
    // for "intro", 1 for the break and 4 for "see ".
    EXPECT_EQ(e.reveal_request->first, story::StoryId::body(0));
    EXPECT_EQ(e.reveal_request->second, 10u) << "\"intro\\nsee \" comes before it";
    // Cleared first, since a request left over from the previous call would hide whether the next
    // one made its own.
    e.reveal_request.reset();
    e.reveal_comment(0);
    EXPECT_FALSE(e.reveal_request) << "anchors inside table cells reveal nothing";
    // An index past the two comments is ignored and leaves no request behind.
    e.reveal_comment(7);
    EXPECT_FALSE(e.reveal_request);
}

}  // namespace
}  // namespace ovisto::desktop::editor

#include "app/state/i18n.hpp"
#include "app/ui/headless.hpp"

namespace ovisto::desktop::editor {
namespace {

// Drawing the panel must be free of side effects: with no click made, the dumped document, the
// revision and the reveal request all stay as they were. The comments cover both a given and an
// absent date.
TEST(EditorView, CommentsPanelDrawsWithoutChangingAnything) {
    document::Document d;
    d.blocks.emplace_back(Paragraph::plain("text"));
    d.comments = {{"c0", "Ann", "2023-11-30T08:15:00Z", "first"}, {"c1", "Bo", std::nullopt, "second"},
                  {"c2", "Cy", std::nullopt, "third"}};
    rich::RichEditor e(std::move(d), 1);
    const std::string before = document::dump(e.document);
    i18n::I18n en("en");
    en.locale = i18n::Locale::En;
    EXPECT_EQ(en.t("editor.comments"), "Comments");
    ui::Headless gui(ImVec2(400, 600));
    gui.frames(2, [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 600));
        ImGui::Begin("panel");
        e.comments_panel(en);
        ImGui::End();
    });
    EXPECT_FALSE(e.reveal_request);
    EXPECT_EQ(document::dump(e.document), before);
    EXPECT_EQ(e.revision, 0u);
}

}  // namespace
}  // namespace ovisto::desktop::editor

#include "app/editor/shortcuts.hpp"

namespace ovisto::desktop::editor {
namespace {

TEST(EditorShortcutsFrame, KeysReachTheDocumentOnlyWithoutAnotherFieldFocused) {
    document::Document d;
    d.blocks.emplace_back(Paragraph::plain("word"));
    rich::RichEditor e(std::move(d), 1);
    e.caret_story = story::StoryId::body(0);
    e.selection = {0, 4};
    ui::Headless gui(ImVec2(400, 300));
    std::string query;
    // A key press is queued before the frame begins so that this frame sees it. The shortcuts run
    // after the window has ended, when the query field has already been submitted and may hold the
    // keyboard.
    auto frame = [&](bool field, bool press) {
        if (press) gui.press_key(static_cast<ImGuiKey>('B'));
        gui.frame([&] {
            ImGui::GetIO().KeyCtrl = true;
            ImGui::GetIO().KeyMods = ImGuiKeyModFlags_Ctrl;
            ImGui::Begin("find");
            if (field) {
                ImGui::SetKeyboardFocusHere();
                char buf[64] = {};
                ImGui::InputText("##query", buf, sizeof buf);
            }
            ImGui::End();
            e.shortcuts();
        });
    };
    // A focus request takes effect in a later frame, so the field is drawn twice before the key is
    // pressed. Pressing at once would test a field that is not active yet.
    frame(true, false);
    frame(true, false);
    frame(true, true);
    EXPECT_FALSE(std::get<Paragraph>(e.document.blocks[0]).runs[0].style.bold) << "the query field has the keys";
    // The field is no longer submitted, and Dear ImGui lets go of an active item that has stopped
    // appearing, though not within the same frame. These two frames give it time to do so before
    // Ctrl+B is tried on the selected word.
    frame(false, false);
    frame(false, false);
    frame(false, true);
    EXPECT_TRUE(std::get<Paragraph>(e.document.blocks[0]).runs[0].style.bold);
}

}  // namespace
}  // namespace ovisto::desktop::editor
