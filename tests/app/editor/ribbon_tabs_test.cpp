// The Insert, Layout, Review, View and Table tabs in headless frames: each control found by
// sweeping the pointer over the body, clicked, and the actions or view fields it leaves; the
// scopes that grey groups (read-only documents, the caret's story, no comments); the Review
// tab's texts and the zoom steps as tables.
#include "app/editor/ribbon_tabs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/editor/dialogs.hpp"
#include "app/editor/ribbon_bar.hpp"
#include "app/editor/ribbon_frames.hpp"
#include "app/state/i18n.hpp"
#include "app/ui/headless.hpp"
#include "core/document/model.hpp"

namespace ovisto::desktop::editor::ribbon {
namespace {

using namespace testing;
using rich::Command;
using rich::TableOp;
using story::StoryId;
using Tag = Command::Tag;
using Kind = RibbonAction::Kind;
using SpellCode = desktop::spell::SpellStatus::Code;

// Runs one ribbon tab in headless frames. A test calls locate to map the tab's controls by ImGui
// id, then presses them by id and reads the collected actions or the editor's fields. The map is a
// snapshot: when a change moves or renames controls, the test has to call locate again.
class TabFrames : public ::testing::Test {
protected:
    TabFrames() : editor(document::Document{}, 7) {
        // With the caret in the body, every insert control is enabled, and tests narrow that from
        // there.
        editor.caret_story = StoryId::body(0);
        // Every frame draws through this one function. It reads the fixture's members each time,
        // so a test changes the editor, the ribbon or the spelling view and simply draws again.
        frame = [this] {
            window(1240, [this] {
                std::vector<RibbonAction> got = ribbon.body(i18n, editor, spell);
                actions.insert(actions.end(), got.begin(), got.end());
            });
        };
    }
    // Where every control of the active tab is (the body is 78 px high).
    void locate(RibbonTab tab) {
        // The tab is switched and two frames are drawn before the sweep, so the pointer runs over
        // the settled layout.
        ribbon.tab = tab;
        ui.frames(2, frame);
        where = sweep(ui, frame, ImVec2(0, 0), ImVec2(1240, 80), 5.0f);
        // A test then sees only the actions of its own presses.
        actions.clear();
    }
    // This works on greyed controls as well. The tests rely on that: they press disabled buttons
    // and check that nothing comes out.
    void press(ImGuiID id, const std::string& what) { click(ui, frame, where, id, what); }
    // Opens the menu of a big button and finds its entries.
    std::map<ImGuiID, Found> open_menu(const std::string& caption) {
        // On failure the result is an empty map and the menu member keeps its earlier value, which
        // is why callers assert that a popup or menu is there before they use it.
        press(big_id(caption), caption);
        ImGuiWindow* popup = top_popup();
        EXPECT_NE(popup, nullptr) << caption;
        if (popup == nullptr) return {};
        // Kept because the ids of the entries are hashed from the popup window's own id.
        menu = popup;
        return sweep(ui, frame, popup->Pos,
                     ImVec2(popup->Pos.x + popup->Size.x, popup->Pos.y + popup->Size.y), 4.0f);
    }
    void press_in_menu(const std::map<ImGuiID, Found>& entries, ImGuiID id, const std::string& what) {
        click(ui, frame, entries, id, what);
    }
    // The big button was drawn in the accent colour: its selected look.
    bool shown_selected(const std::string& caption) {
        // Draws a new frame first, so the colours reflect what the test has just changed. The
        // rectangle still comes from the last locate, and at() throws for a caption that was not
        // found then.
        ui.frame(frame);
        const Found& f = where.at(big_id(caption));
        return painted_with(host(), f.min, f.max, ui::to_u32(accent()));
    }

    const I18n i18n{"en"};
    ui::Headless ui;
    Ribbon ribbon;
    rich::RichEditor editor;
    SpellView spell;
    std::vector<RibbonAction> actions;
    std::function<void()> frame;
    std::map<ImGuiID, Found> where;
    // The popup found by the last open_menu. It is owned by ImGui.
    ImGuiWindow* menu = nullptr;
};

// Short form for the expected actions that carry a document command.
RibbonAction command(Command c) { return RibbonAction::of(std::move(c)); }

// A symbol button: the section's id, the cell's index, then the symbol.
ImGuiID symbol_id(ImGuiWindow* window, std::string_view section, int index, std::string_view symbol) {
    // Repeats the id stack by hand: the window's id seeds the section, that seeds the index as raw
    // int bytes, and that seeds the symbol. The order and the int's width must match the way ImGui
    // hashes pushed ids, or the result names no control.
    ImGuiID seed = ImHashStr(section.data(), section.size(), window->ID);
    seed = ImHashData(&index, sizeof index, seed);
    return ImHashStr(symbol.data(), symbol.size(), seed);
}

// --- insert

TEST(RibbonInsertScope, TheCaretStoryDecidesWhatMayGoIn) {
    // Going by the button test further down, the first flag covers picture, page break and
    // horizontal line, and the second covers the footnote. A note takes neither, so footnotes
    // can't be nested, and having no caret story counts the same.
    struct Case {
        std::optional<StoryId> story;
        InsertScope scope;
    } cases[] = {
        {std::nullopt, {false, false}},
        {StoryId::body(0), {true, true}},
        {StoryId::table_cell(2, 0, 1), {false, true}},
        {StoryId::header(false), {false, true}},
        {StoryId::footer(true), {false, true}},
        {StoryId::note(0), {false, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(insert_scope(c.story), c.scope) << (c.story ? int(c.story->tag) : -1);
    }
}

TEST_F(TabFrames, InsertControlsEmitTheirActions) {
    locate(RibbonTab::Insert);
    struct Case {
        const char* caption;
        RibbonAction action;
    } cases[] = {
        {"Picture", RibbonAction::of(Kind::InsertPicture)},
        {"Link", RibbonAction::of(ScreenAction::InsertLink)},
        {"Page break", command(Command::of(Tag::PageBreak))},
        {"Horizontal line", command(Command::of(Tag::HorizontalLine))},
        {"Page number", command(Command::insert_field(document::Field::Page))},
        {"Page count", command(Command::insert_field(document::Field::Pages))},
        {"Footnote", command(Command::of(Tag::InsertFootnote))},
    };
    for (const Case& c : cases) {
        // Cleared for each button, so the comparison proves that a press sends exactly one action.
        actions.clear();
        press(big_id(c.caption), c.caption);
        EXPECT_EQ(actions, std::vector<RibbonAction>{c.action}) << c.caption;
    }
}

TEST_F(TabFrames, InsertGroupsFollowTheCaretsStoryAndReadOnlyGreysAll) {
    locate(RibbonTab::Insert);
    const std::vector<std::string> buttons = {"Picture",     "Link",       "Page break", "Horizontal line",
                                              "Page number", "Page count", "Footnote"};
    struct Case {
        // The link and the page fields need only an editable document, so they stay usable even
        // with no caret story. Read-only overrides the story: with the caret in the body the list
        // is still empty.
        std::optional<StoryId> story;
        bool editable;
        std::vector<std::string> usable;
    } cases[] = {
        {StoryId::body(0), true, buttons},
        {std::nullopt, true, {"Link", "Page number", "Page count"}},
        {StoryId::table_cell(0, 0, 0), true, {"Link", "Page number", "Page count", "Footnote"}},
        {StoryId::header(false), true, {"Link", "Page number", "Page count", "Footnote"}},
        {StoryId::note(0), true, {"Link", "Page number", "Page count"}},
        {StoryId::body(0), false, {}},
    };
    for (const Case& c : cases) {
        // Only the enabled state changes between cases and the controls stay where they are, so
        // the positions from the single locate remain valid.
        editor.caret_story = c.story;
        editor.editable = c.editable;
        std::vector<std::string> usable;
        for (const std::string& caption : buttons) {
            actions.clear();
            press(big_id(caption), caption);
            // A button counts as usable when a press really produces an action, not by how it
            // looks.
            if (!actions.empty()) usable.push_back(caption);
        }
        EXPECT_EQ(usable, c.usable) << (c.story ? int(c.story->tag) : -1) << " editable " << c.editable;
    }
    // Read-only: the table menu does not open either.
    actions.clear();
    // The table button is left out of the list above because it opens a menu and sends nothing by
    // itself, so its greyed state has to be checked through the popup.
    press(big_id("Table"), "Table");
    EXPECT_EQ(top_popup(), nullptr);
}

TEST_F(TabFrames, LinkIsSelectedInsideALink) {
    locate(RibbonTab::Insert);
    EXPECT_FALSE(shown_selected("Link"));
    EXPECT_FALSE(shown_selected("Picture"));
    // The look follows the style at the caret, so setting the link there is enough, with no text
    // needed in the document.
    editor.caret_style.link = document::Symbol::intern("https://example.org");
    EXPECT_TRUE(shown_selected("Link"));
    EXPECT_FALSE(shown_selected("Picture"));
    // The button is no toggle: inside a link it still asks for the link dialog and does not remove
    // the link.
    press(big_id("Link"), "Link");
    EXPECT_EQ(actions, std::vector<RibbonAction>{RibbonAction::of(ScreenAction::InsertLink)});
}

TEST_F(TabFrames, TableMenuInsertsThePickedSizeAndCloses) {
    locate(RibbonTab::Insert);
    open_menu("Table");
    ImGuiWindow* popup = top_popup();
    ASSERT_NE(popup, nullptr);
    // Three rows down and four cells across from the grid's corner.
    const ImVec2 corner = popup->DC.CursorStartPos;
    // Cells repeat every 21 px and the 5 px offset lands inside one. Three steps across reach the
    // fourth column and two steps down the third row, which makes 3 rows by 4 columns. The command
    // takes the rows first.
    ui.click(ImVec2(corner.x + 21 * 3 + 5, corner.y + 21 * 2 + 5));
    ui.frames(2, frame);
    EXPECT_EQ(actions, std::vector<RibbonAction>{command(Command::insert_table(3, 4))});
    EXPECT_EQ(top_popup(), nullptr);
}

TEST_F(TabFrames, SymbolMenuStaysOpenAndRemembersThePicks) {
    locate(RibbonTab::Insert);
    std::map<ImGuiID, Found> entries = open_menu("Symbol");
    ASSERT_NE(menu, nullptr);
    // Ids are computed from section, index and symbol, because the same symbol can appear in the
    // recent section too and would otherwise be ambiguous.
    const ImGuiID first = symbol_id(menu, "editor.symbols_letters", 0, "ә");
    const ImGuiID copyright = symbol_id(menu, "editor.symbols_common", 0, "©");
    press_in_menu(entries, first, "ә");
    EXPECT_EQ(actions, std::vector<RibbonAction>{command(Command::insert_text("ә"))});
    ASSERT_NE(top_popup(), nullptr) << "the symbol menu closed after a pick";
    // The recent section now comes first and moves the others down: find them again.
    entries = sweep(
        ui, frame, top_popup()->Pos,
        ImVec2(top_popup()->Pos.x + top_popup()->Size.x, top_popup()->Pos.y + top_popup()->Size.y), 4.0f);
    press_in_menu(entries, copyright, "©");
    // The actions were not cleared after the first pick, so two means that each pick sent one.
    EXPECT_EQ(actions.size(), 2u);
    // The latest pick comes first.
    EXPECT_EQ(ribbon.recent_symbols, (std::vector<std::string>{"©", "ә"}));
}

TEST_F(TabFrames, DateMenuInsertsTheShownTextAndCloses) {
    locate(RibbonTab::Insert);
    std::map<ImGuiID, Found> entries = open_menu("Date & time");
    ASSERT_NE(menu, nullptr);
    const std::vector<std::string> texts = dialogs::date_formats(i18n, dialogs::local_now());
    // Asserted before index 1 is used below.
    ASSERT_EQ(texts.size(), 5u);
    // The ISO date does not depend on the minute, so it is the same text in the frame of the click.
    press_in_menu(entries, id_in(menu, {}, texts[1]), texts[1]);
    // The inserted text is the entry as shown, a fixed string and not a field that updates itself.
    EXPECT_EQ(actions, std::vector<RibbonAction>{command(Command::insert_text(texts[1]))});
    EXPECT_EQ(top_popup(), nullptr);
}

// --- layout

TEST_F(TabFrames, LayoutButtonsAndTheFirstPageSwitch) {
    locate(RibbonTab::Layout);
    press(big_id("Page setup"), "Page setup");
    press(big_id("Paragraph settings…"), "Paragraph settings");
    press(big_id("Header & footer"), "Header & footer");
    press(body_id("###different-first"), "Different first page");
    // The four presses are compared as one list, so their order and the lack of extra actions are
    // checked too. The switch starts unticked, so its press asks for a first-page header.
    EXPECT_EQ(actions,
              (std::vector<RibbonAction>{
                  RibbonAction::of(Kind::PageSetup), RibbonAction::of(Kind::ParagraphSettings),
                  command(Command::of(Tag::EditHeaderFooter)), command(Command::first_page_header(true))}));
    // With a first-page pair the box is ticked and unticking asks to drop it.
    actions.clear();
    // An empty pair is enough: the box follows whether the pair exists, not what it holds.
    editor.document.section.first_page = document::HeaderFooter{};
    press(body_id("###different-first"), "Different first page");
    EXPECT_EQ(actions, std::vector<RibbonAction>{command(Command::first_page_header(false))});

    EXPECT_FALSE(shown_selected("Header & footer"));
    // Page 0 is a real page, so editing its header has to count as active. A test of the number
    // for non-zero would miss the first page.
    editor.header_footer_page = 0;
    EXPECT_TRUE(shown_selected("Header & footer"));

    // Read-only: nothing is emitted and no menu opens.
    editor.editable = false;
    actions.clear();
    // The first three send actions and the last two open menus, so both the actions and the popup
    // are checked afterwards.
    for (const char* caption : {"Page setup", "Paragraph settings…", "Header & footer", "Margins", "Size"})
        press(big_id(caption), caption);
    press(body_id("###different-first"), "Different first page");
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(top_popup(), nullptr);
}

TEST_F(TabFrames, PaperMenuKeepsTheOrientationAndTheMargins) {
    // A4 landscape with margins of its own: A5 stays landscape, margins and distances stay.
    document::PageSetup page;
    // The width is larger than the height, and that is what makes this page landscape.
    page.width = 841.8898f;
    page.height = 595.27563f;
    page.margin_left = 50.0f;
    page.header_distance = 20.0f;
    editor.document.section.page = page;
    locate(RibbonTab::Layout);
    std::map<ImGuiID, Found> entries = open_menu("Size");
    ASSERT_NE(menu, nullptr);
    press_in_menu(entries, id_in(menu, {}, "###paper-2"), "A5");
    ASSERT_EQ(actions.size(), 1u);
    // The command carries a whole page setup, so each value the menu does not mean to change has
    // to be copied from the current page.
    const document::PageSetup& set = actions[0].command.page;
    EXPECT_EQ(actions[0].command.tag, Tag::SetPageSetup);
    // A5 is about 419.5 × 595.3 points upright. The two are swapped here because the current page
    // lies on its side.
    EXPECT_FLOAT_EQ(set.width, 595.275635f);
    EXPECT_FLOAT_EQ(set.height, 419.527557f);
    EXPECT_FLOAT_EQ(set.margin_left, 50.0f);
    EXPECT_FLOAT_EQ(set.header_distance, 20.0f);
    EXPECT_EQ(top_popup(), nullptr);
}

TEST_F(TabFrames, MarginsAndOrientationMenus) {
    document::PageSetup page;
    // Distances set explicitly, so that a preset which reset them would show up below.
    page.header_distance = 30.0f;
    page.footer_distance = 25.0f;
    editor.document.section.page = page;
    locate(RibbonTab::Layout);
    std::map<ImGuiID, Found> entries = open_menu("Margins");
    press_in_menu(entries, id_in(menu, {}, "###preset-4"), "Official document");
    ASSERT_EQ(actions.size(), 1u);
    // Refers into the action list, so it must not be read after the clear further down.
    const document::PageSetup& set = actions[0].command.page;
    // Points converted from millimetres at 72 / 25.4 each: 20 mm gives 56.69, 15 mm gives 42.52
    // and 30 mm gives 85.04. Top and bottom are 20, right is 15 and left is 30.
    EXPECT_FLOAT_EQ(set.margin_top, 56.692917f);
    EXPECT_FLOAT_EQ(set.margin_bottom, 56.692917f);
    EXPECT_FLOAT_EQ(set.margin_right, 42.519688f);
    EXPECT_FLOAT_EQ(set.margin_left, 85.039375f);
    EXPECT_FLOAT_EQ(set.header_distance, 30.0f);
    EXPECT_FLOAT_EQ(set.footer_distance, 25.0f);
    EXPECT_FLOAT_EQ(set.width, page.width);

    actions.clear();
    // A pick closes the menu, so it is opened and swept again for the next entry.
    entries = open_menu("Margins");
    press_in_menu(entries, id_in(menu, {}, "###custom-margins"), "Custom margins");
    EXPECT_EQ(actions, std::vector<RibbonAction>{RibbonAction::of(Kind::PageSetup)});

    actions.clear();
    entries = open_menu("Orientation");
    press_in_menu(entries, id_in(menu, {}, "###landscape"), "Landscape");
    ASSERT_EQ(actions.size(), 1u);
    // The sides trade places: the new width is the old height and the other way round.
    EXPECT_FLOAT_EQ(actions[0].command.page.width, page.height);
    EXPECT_FLOAT_EQ(actions[0].command.page.height, page.width);
}

TEST_F(TabFrames, MenusCloseOnTheirButtonOutsideAndOnEscape) {
    locate(RibbonTab::Layout);
    open_menu("Margins");
    ASSERT_NE(top_popup(), nullptr);
    // The press must count as closing only. If the popup closed because of the click and the
    // button then opened it again, the menu could never be shut from its own button.
    press(big_id("Margins"), "Margins");
    EXPECT_EQ(top_popup(), nullptr);
    // A click outside every control.
    open_menu("Orientation");
    ASSERT_NE(top_popup(), nullptr);
    // This point is well below the 78 px body, so no control can take the click.
    ui.click(ImVec2(1200, 300));
    ui.frames(2, frame);
    EXPECT_EQ(top_popup(), nullptr);
    open_menu("Size");
    ASSERT_NE(top_popup(), nullptr);
    ui.press_key(ImGuiKey_Escape);
    ui.frames(2, frame);
    EXPECT_EQ(top_popup(), nullptr);
    // None of the three ways of closing may send an action.
    EXPECT_TRUE(actions.empty());
}

// --- table

TEST_F(TabFrames, TableTabsNineOperations) {
    editor.caret_story = StoryId::table_cell(0, 0, 0);
    locate(RibbonTab::Table);
    struct Case {
        // With an entry the caption only opens the menu, and the entry is what sends the
        // operation.
        const char* caption;  // a big button, or a Delete menu entry after "Delete"
        const char* entry;
        TableOp op;
    } cases[] = {
        {"Insert above", nullptr, TableOp::RowAbove},
        {"Insert below", nullptr, TableOp::RowBelow},
        {"Insert left", nullptr, TableOp::ColumnLeft},
        {"Insert right", nullptr, TableOp::ColumnRight},
        {"Delete", "###editor.delete_row", TableOp::DeleteRow},
        {"Delete", "###editor.delete_column", TableOp::DeleteColumn},
        {"Delete", "###editor.delete_table", TableOp::DeleteTable},
        {"Merge right", nullptr, TableOp::MergeRight},
        {"Split cell", nullptr, TableOp::SplitCell},
    };
    for (const Case& c : cases) {
        actions.clear();
        if (c.entry == nullptr) {
            press(big_id(c.caption), c.caption);
        } else {
            // Opened anew for every case, because each deletion closes the menu.
            const std::map<ImGuiID, Found> entries = open_menu(c.caption);
            ASSERT_NE(menu, nullptr);
            // ImGui hashes only from "###" onwards, so these ids do not depend on the translated
            // label.
            press_in_menu(entries, id_in(menu, {}, c.entry), c.entry);
            EXPECT_EQ(top_popup(), nullptr) << c.entry;
        }
        EXPECT_EQ(actions, std::vector<RibbonAction>{command(Command::table(c.op))}) << c.caption;
    }
    // A read-only document: every control is inert.
    editor.editable = false;
    actions.clear();
    for (const char* caption : {"Insert above", "Merge right", "Split cell", "Delete"})
        press(big_id(caption), caption);
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(top_popup(), nullptr);
}

// --- view

TEST(RibbonView, ZoomStepsAreClampedAndActualSizeNeedsNoFit) {
    // One step multiplies or divides by 1.1 and is then held between 0.5 and 3. From 2.9 the
    // product 3.19 is cut to 3, and from 0.52 the quotient of about 0.47 is raised to 0.5. At a
    // limit the step changes nothing.
    struct Step {
        float from;
        bool in;
        float to;
    } steps[] = {{1.0f, true, 1.1f},        {1.1f, true, 1.1f * 1.1f}, {2.9f, true, 3.0f},
                 {3.0f, true, 3.0f},        {0.52f, false, 0.5f},      {0.5f, false, 0.5f},
                 {1.0f, false, 1.0f / 1.1f}};
    for (const Step& s : steps) EXPECT_FLOAT_EQ(zoom_step(s.from, s.in), s.to) << s.from << " " << s.in;

    rich::RichEditor editor(document::Document{}, 3);
    // The 100% button is lit only when the zoom is exactly 1 and no fitting mode is on. A fit that
    // happens to come out at 1 does not light it.
    struct Selected {
        float zoom;
        std::uint8_t fit;
        bool selected;
    } cases[] = {// one step of the f32 above 1 is no longer 100%
                 {1.0f, 0, true},
                 {1.0f, 1, false},
                 {1.0f, 2, false},
                 {1.0000001f, 0, false},
                 {1.1f, 0, false}};
    for (const Selected& c : cases) {
        editor.zoom_ = c.zoom;
        editor.fit_mode = c.fit;
        EXPECT_EQ(actual_size_selected(editor), c.selected) << c.zoom << " fit " << int(c.fit);
    }
}

TEST_F(TabFrames, ViewControlsWriteTheEditorsFieldsEvenReadOnly) {
    editor.editable = false;  // the View tab works for read-only documents
    locate(RibbonTab::View);
    // The state of a new editor: print layout, zoom 1 and no fitting mode.
    EXPECT_TRUE(shown_selected("Print layout"));
    EXPECT_TRUE(shown_selected("100%"));
    EXPECT_FALSE(shown_selected("Page width"));

    press(big_id("Web layout"), "Web layout");
    EXPECT_TRUE(editor.web_layout);
    // Multiple pages leaves web layout; pressing it again ends the fitting mode.
    press(big_id("Multiple pages"), "Multiple pages");
    EXPECT_EQ(editor.fit_mode, 2);
    EXPECT_FALSE(editor.web_layout);
    EXPECT_TRUE(shown_selected("Print layout"));
    // Goes straight from 2 to 1: pressing the other fitting button switches the mode, and only
    // pressing the active one ends it.
    press(big_id("Page width"), "Page width");
    EXPECT_EQ(editor.fit_mode, 1);
    EXPECT_FALSE(shown_selected("100%"));
    press(big_id("Page width"), "Page width");
    EXPECT_EQ(editor.fit_mode, 0);

    // In page-width mode at the fitted zoom 1.2, zoom in ends the mode from that zoom.
    editor.fit_mode = 1;
    editor.zoom_ = 1.2f;
    // The step has to start from the fitted zoom on screen and not from the zoom before the fit,
    // or the page would jump in size.
    press(body_id("zoom-in"), "Zoom in");
    EXPECT_EQ(editor.fit_mode, 0);
    EXPECT_FLOAT_EQ(editor.zoom_, 1.2f * 1.1f);
    press(body_id("zoom-out"), "Zoom out");
    // The expected value repeats the same multiplication and division, so it carries nearly the
    // same float rounding as the code.
    EXPECT_FLOAT_EQ(editor.zoom_, 1.2f * 1.1f / 1.1f);
    editor.fit_mode = 1;
    // Has to do two things, reset the zoom and end the fitting mode. Otherwise the fit would still
    // govern the size.
    press(big_id("100%"), "100%");
    EXPECT_FLOAT_EQ(editor.zoom_, 1.0f);
    EXPECT_EQ(editor.fit_mode, 0);
    EXPECT_FALSE(editor.web_layout);

    // The ruler starts visible, so one press hides it.
    press(body_id("###show-ruler"), "Ruler");
    EXPECT_FALSE(editor.show_ruler);
    // No comments: the Comments box is greyed; with one it flips the field.
    press(body_id("###show-comments"), "Comments");
    EXPECT_TRUE(editor.show_comments);
    // One comment is enough to enable the box. It was already on the tab while greyed, so the
    // earlier positions still serve.
    editor.document.comments.push_back({"1", "A", std::nullopt, "note"});
    press(body_id("###show-comments"), "Comments");
    EXPECT_FALSE(editor.show_comments);
    EXPECT_TRUE(actions.empty()) << "the View tab pushes no action";
}

// --- review

TEST(RibbonReview, StatusAndLanguageTexts) {
    const I18n i18n("en");
    // The fraction matters only while downloading. Missing and Unavailable share one text.
    struct Status {
        SpellCode code;
        float fraction;
        const char* text;
    } statuses[] = {
        {SpellCode::Off, 0, "Spelling is off"},
        {SpellCode::Missing, 0, "No dictionary"},
        {SpellCode::Downloading, 0.5f, "Downloading 50%"},
        {SpellCode::Downloading, 0.375f, "Downloading 37.5%"},
        {SpellCode::Downloading, 0.0f, "Downloading 0%"},
        {SpellCode::Downloading, 1.0f, "Downloading 100%"},
        {SpellCode::Loading, 0, "Loading…"},
        {SpellCode::Ready, 0, "Checking spelling"},
        {SpellCode::Unavailable, 0, "No dictionary"},
    };
    for (const Status& s : statuses)
        EXPECT_EQ(spell_status_text(i18n, {s.code, s.fraction}), s.text) << int(s.code) << " " << s.fraction;
    // The shortest decimal of the f32, never a rounded whole number nor a locale's comma.
    EXPECT_EQ(percent_text(0.125f), "12.5");
    EXPECT_EQ(percent_text(0.0001f), "0.01");

    SpellView view;
    // After code and name come two flags, installed and then downloadable. The hint depends on the
    // first alone.
    view.languages = {{"en", "English", true, true},
                      {"uz", "Oʻzbekcha", false, true},
                      {"kaa", "Qaraqalpaqsha", false, false}};
    EXPECT_EQ(spell_entry_text(i18n, view.languages[0]), "English");
    EXPECT_EQ(spell_entry_text(i18n, view.languages[1]), "Oʻzbekcha (download)");
    // Not downloadable either: the hint all the same.
    EXPECT_EQ(spell_entry_text(i18n, view.languages[2]), "Qaraqalpaqsha (download)");
    // With no language chosen the box shows its generic caption. A code that is not in the list,
    // such as "fr" below, does the same and is not shown raw. A known one shows its name without
    // the download hint, though it is not installed.
    EXPECT_EQ(spell_combo_text(i18n, view), "Spelling language");
    view.language = "fr";
    EXPECT_EQ(spell_combo_text(i18n, view), "Spelling language");
    view.language = "uz";
    EXPECT_EQ(spell_combo_text(i18n, view), "Oʻzbekcha");
    // Shows that the number is put into the translated text and is not tied to the English
    // wording.
    const I18n ru("ru");
    EXPECT_EQ(spell_status_text(ru, {SpellCode::Downloading, 0.5f}), "Загрузка 50%");
}

TEST_F(TabFrames, ReviewControlsWorkReadOnly) {
    editor.editable = false;
    spell.languages = {{"en", "English", true, true}, {"ru", "Русский", false, true}};
    // Spelling starts off, so pressing the switch asks for it to be turned on.
    spell.status = {SpellCode::Off, 0};
    locate(RibbonTab::Review);
    press(body_id("spell-switch"), "Check spelling");
    press(body_id("###dictionaries"), "Dictionaries");
    press(big_id("Find & replace"), "Find & replace");
    press(big_id("Word count"), "Word count");
    // None of these four changes the document's content, so all of them work while it is
    // read-only.
    EXPECT_EQ(actions, (std::vector<RibbonAction>{
                           RibbonAction::spell_check(true), RibbonAction::of(Kind::Dictionaries),
                           RibbonAction::of(ScreenAction::Replace), RibbonAction::of(Kind::WordCount)}));
    // The language list: a not-installed language is chosen by its code.
    actions.clear();
    press(body_id("##ribbon-spell-language"), "Spelling language");
    ImGuiWindow* list = top_popup();
    ASSERT_NE(list, nullptr);
    // The drop-down list is a popup window of its own, outside the area that locate covered, so it
    // needs its own sweep.
    const std::map<ImGuiID, Found> entries =
        sweep(ui, frame, list->Pos, ImVec2(list->Pos.x + list->Size.x, list->Pos.y + list->Size.y), 4.0f);
    click(ui, frame, entries, id_in(list, {}, "###ru"), "Русский");
    // The code is sent although the dictionary is not installed, so the choice is not held back
    // until a download.
    EXPECT_EQ(actions, std::vector<RibbonAction>{RibbonAction::spell_language("ru")});
}

TEST_F(TabFrames, CommentsButtonCountsAndFlipsTheSidePanel) {
    locate(RibbonTab::Review);
    // No comments: greyed, never selected, a click does nothing.
    press(big_id("Comments (0)"), "Comments (0)");
    EXPECT_TRUE(editor.show_comments);
    for (int i = 0; i < 3; ++i)
        editor.document.comments.push_back({std::to_string(i), "A", std::nullopt, "c"});
    // The caption carries the count and the button's id is made from the caption, so "Comments
    // (3)" is a new control that the earlier map does not hold.
    locate(RibbonTab::Review);
    EXPECT_TRUE(shown_selected("Comments (3)"));
    press(big_id("Comments (3)"), "Comments (3)");
    EXPECT_FALSE(editor.show_comments);
    // The selected look follows the flag, while the count stays in the caption even with the panel
    // hidden.
    EXPECT_FALSE(shown_selected("Comments (3)"));
    press(big_id("Comments (3)"), "Comments (3)");
    EXPECT_TRUE(editor.show_comments);
    // The panel is switched directly on the editor, so no action reaches the caller.
    EXPECT_TRUE(actions.empty());
}

}  // namespace
}  // namespace ovisto::desktop::editor::ribbon
