// The Home tab over a small document in headless frames: every control's click and the
// action it sends, tooltips with the shortcut of the command a button would send, the
// read-only scope, the history-bound Undo and Redo, the shown style, and the size field.
#include "app/editor/ribbon_home.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/ribbon_bar.hpp"
#include "app/editor/ribbon_styles.hpp"
#include "app/editor/ribbon_test_probe.hpp"
#include "app/state/i18n.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/headless.hpp"
#include "core/document/model.hpp"

namespace ovisto::desktop::editor::ribbon {
namespace {

using document::Align;
using document::ListKind;
using document::Rgb;
using document::edit::StyleChange;
using rich::Command;
using story::StoryId;
using Tag = Command::Tag;

// Two body paragraphs, so that a test can place the caret in body(0) or body(1). The first has
// eleven characters, which leaves room for the offsets 2 to 4 used below.
document::Document small_document() {
    document::Document d;
    d.blocks.emplace_back(document::Paragraph::plain("Hello world"));
    d.blocks.emplace_back(document::Paragraph::plain("Second paragraph"));
    return d;
}

// Every Home control a click can reach, by the name the tests use.
std::map<std::string, ImGuiID> control_ids() {
    // ImGui::GetID hashes the id text with the current window's id stack, so this has to run
    // during a frame and inside the host window. The pushes below must mirror the ribbon's own
    // nesting; a scope renamed there gives ids here that no widget has.
    std::map<std::string, ImGuiID> out;
    ImGui::PushID("ribbon-body");
    for (const char* key :
         {"editor.undo", "editor.redo", "editor.format_painter", "editor.clear_formatting", "editor.grow_font",
          "editor.shrink_font", "editor.bold", "editor.italic", "editor.underline", "editor.strike",
          "editor.superscript", "editor.subscript", "editor.bullets", "editor.numbering", "editor.decrease_indent",
          "editor.increase_indent", "editor.line_spacing", "editor.align_left", "editor.align_center",
          "editor.align_right", "editor.align_justify", "editor.paragraph_settings"})
        out[key] = ImGui::GetID(key);
    // For a widget that sits in a scope of its own: nested("family", "font-family", "button")
    // gives the id of "button" under "ribbon-body" and "font-family", filed under "family". The
    // scope is popped again, so the calls do not affect each other.
    const auto nested = [&](const char* name, const char* scope, const char* item) {
        ImGui::PushID(scope);
        out[name] = ImGui::GetID(item);
        ImGui::PopID();
    };
    // The colour button has two halves under one scope, "main" which sends the colour and "menu"
    // beside it, so both names share "text-color" as their scope.
    nested("text-color", "text-color", "main");
    nested("text-color-menu", "text-color", "menu");
    nested("highlight", "highlight", "main");
    nested("family", "font-family", "button");
    nested("size", "font-size", "##size");
    ImGui::PushID("styles");
    for (std::size_t i = 0; i < kGalleryRoles.size(); ++i) {
        // Kind and level are packed into one integer: a level 2 heading gives Heading * 16 + 2.
        // The numbers stay distinct while levels are below 16, and the compact ribbon test builds
        // the same number by hand.
        ImGui::PushID(static_cast<int>(kGalleryRoles[i].kind) * 16 + kGalleryRoles[i].level);
        // Tiles are named by their place in kGalleryRoles, so "tile3" means the fourth role.
        // Reordering that table changes which role the tests expect from a name.
        out["tile" + std::to_string(i)] = ImGui::GetID("tile");
        ImGui::PopID();
    }
    ImGui::PopID();
    ImGui::PopID();
    return out;
}

// Fixture that draws the ribbon body over a two-paragraph editor and gathers the actions it
// returns. The actions are only recorded and not applied to the editor, so a click on Undo or Bold
// leaves the state as it was for the next click.
class HomeTab : public ::testing::Test {
protected:
    HomeTab() : editor(small_document(), 7) {
        // The caret stands at offset 2 of the first paragraph with nothing selected. One snapshot
        // on each history stack means that Undo and Redo start out enabled.
        editor.caret_story = StoryId::body(0);
        editor.selection = {2, 2};
        editor.history.undo.push_back(editor.snapshot_state());
        editor.history.redo.push_back(editor.snapshot_state());
    }

    // Appends instead of replacing, because a click takes several frames and its action comes back
    // from just one of them. Callers clear the list before the part they want to measure.
    void frame() {
        probe::window(1240, [&] {
            std::vector<RibbonAction> got = ribbon.body(i18n, editor, spell);
            actions.insert(actions.end(), got.begin(), got.end());
        });
    }
    // The returned function holds `this`, so it must not outlive the fixture.
    std::function<void()> body() {
        return [this] { frame(); };
    }

    // Where each control sits, found once with every control enabled (the layout does not
    // depend on the enabled states, the toggles or the history).
    ImVec2 at(const std::string& name) {
        // Static, because each test gets a new fixture and the sweep draws a frame for every 4 px
        // step. The first call measures for all later tests in the process. The centres hold for
        // the 1240 px window only; the compact tests at 1100 px do their own sweep.
        static std::map<ImGuiID, ImVec2> centres;
        static std::map<std::string, ImGuiID> ids;
        if (centres.empty()) {
            // Disabled controls are never hovered: sweep with everything enabled.
            const bool editable = editor.editable;
            // The whole history is copied, not just its sizes, since the sweep pushes onto both
            // stacks and the calling test may have emptied one of them on purpose.
            const auto history = editor.history;
            editor.editable = true;
            editor.history.undo.push_back(editor.snapshot_state());
            editor.history.redo.push_back(editor.snapshot_state());
            // The sweep has a headless instance of its own, so its pointer moves and hover state
            // do not reach the `ui` that the test clicks in.
            ui::Headless layout;
            layout.frames(3, body());
            // The ids are taken in a frame that opens the same window but draws no ribbon: the
            // hashes depend on the window and the pushed ids, not on the widgets being there.
            layout.frame([&] { probe::window(1240, [&] { ids = control_ids(); }); });
            for (const probe::Item& item : probe::sweep(layout, ImVec2(0, 0), ImVec2(1180, 64), 4.0f, body()))
                centres[item.id] = item.centre;
            // Whatever the layout frames returned is dropped, and the caller's enabled state and
            // history are put back. Without this, the read-only test would go on with an editable
            // document after its first click.
            actions.clear();
            editor.editable = editable;
            editor.history = history;
        }
        const auto id = ids.find(name);
        EXPECT_NE(id, ids.end()) << name;
        const auto c = centres.find(id->second);
        EXPECT_NE(c, centres.end()) << name << " was never under the pointer";
        // A control that was not found gives a point outside the window, so the click that follows
        // hits nothing and the expectation above reports the name.
        return c == centres.end() ? ImVec2(-100, -100) : c->second;
    }

    // The actions of a click on the control.
    std::vector<RibbonAction> click(const std::string& name) {
        // The position comes first, because the first call of at() draws many frames and clears
        // `actions`. The two frames after it let the ribbon take up the editor's present state
        // before the button is pressed.
        const ImVec2 where = at(name);
        ui.frames(2, body());
        // Cleared after the settling frames, so that the result holds only what the press, the
        // release and the frame after them sent.
        actions.clear();
        probe::click(ui, where, body());
        ui.move_mouse(ImVec2(-1, -1));
        ui.frame(body());
        // Hands the list over and leaves the member empty, so nothing carries over into the next
        // click.
        return std::exchange(actions, {});
    }

    const I18n i18n{"en"};
    ui::Headless ui;
    Ribbon ribbon;
    rich::RichEditor editor;
    SpellView spell;
    std::vector<RibbonAction> actions;
};

RibbonAction command(Command c) { return RibbonAction::of(std::move(c)); }

TEST_F(HomeTab, EveryControlSendsItsAction) {
    struct Case {
        std::string control;
        RibbonAction sent;
    };
    // The expected commands depend on the starting state. The caret paragraph is in no list, so
    // the list buttons send a list kind and the indent buttons send indent_step; the two colours
    // are those a new ribbon sends before one is picked.
    const std::vector<Case> cases{
        {"editor.undo", command(Command::of(Tag::Undo))},
        {"editor.redo", command(Command::of(Tag::Redo))},
        {"editor.format_painter", command(Command::of(Tag::FormatPainter))},
        {"editor.clear_formatting", command(Command::style(StyleChange::clear()))},
        {"editor.grow_font", command(Command::grow(true))},
        {"editor.shrink_font", command(Command::grow(false))},
        {"editor.bold", command(Command::of(Tag::ToggleBold))},
        {"editor.italic", command(Command::of(Tag::ToggleItalic))},
        {"editor.underline", command(Command::of(Tag::ToggleUnderline))},
        {"editor.strike", command(Command::of(Tag::ToggleStrike))},
        {"editor.superscript", command(Command::style(StyleChange::set_vertical(document::VerticalAlign::Superscript)))},
        {"editor.subscript", command(Command::style(StyleChange::set_vertical(document::VerticalAlign::Subscript)))},
        {"text-color", command(Command::style(StyleChange::color(Rgb{0xC0, 0x00, 0x00})))},
        {"highlight", command(Command::style(StyleChange::highlight(Rgb{0xFF, 0xFF, 0x00})))},
        {"editor.bullets", command(Command::set_list(Command::kBullet))},
        {"editor.numbering", command(Command::set_list(Command::kNumbered))},
        {"editor.decrease_indent", command(Command::indent_step(-1))},
        {"editor.increase_indent", command(Command::indent_step(1))},
        {"editor.align_left", command(Command::set_align(Align::Start))},
        {"editor.align_center", command(Command::set_align(Align::Center))},
        {"editor.align_right", command(Command::set_align(Align::End))},
        {"editor.align_justify", command(Command::set_align(Align::Justify))},
        {"editor.paragraph_settings", RibbonAction::of(RibbonAction::Kind::ParagraphSettings)},
        {"tile0", command(Command::set_role(document::Role::body()))},
        {"tile1", command(Command::set_role(document::Role::title()))},
        {"tile3", command(Command::set_role(document::Role::heading(2)))},
        {"tile6", command(Command::set_role(document::Role::code()))},
    };
    for (const Case& c : cases) {
        const std::vector<RibbonAction> got = click(c.control);
        // Exactly one action over all the frames of the click: a button that sent again on a later
        // frame would give two. It is an ASSERT because got[0] is read next.
        ASSERT_EQ(got.size(), 1u) << c.control;
        EXPECT_EQ(got[0], c.sent) << c.control << " sent tag " << int(got[0].tag());
    }
    // The line spacing button opens its menu and sends nothing itself.
    EXPECT_TRUE(click("editor.line_spacing").empty());
    // The menu has to survive the frame in which click() moves the pointer away. This comes last
    // in the test, as the popup stays open over the ribbon.
    EXPECT_NE(probe::open_popup(), nullptr);
}

TEST_F(HomeTab, ReadOnlyGreysFontParagraphAndStylesButNotTheClipboard) {
    editor.editable = false;
    for (const char* greyed : {"editor.bold", "editor.grow_font", "text-color", "editor.bullets", "editor.align_center",
                               "editor.paragraph_settings", "tile2", "editor.clear_formatting", "family"}) {
        // An empty list alone would not tell a greyed button from one that only opens a menu, as
        // line spacing does, so the next check also asks that no popup opened.
        EXPECT_TRUE(click(greyed).empty()) << greyed;
        EXPECT_EQ(probe::open_popup(), nullptr) << greyed;
    }
    for (const char* usable : {"editor.undo", "editor.redo", "editor.format_painter"})
        EXPECT_EQ(click(usable).size(), 1u) << usable;

    // Undo and Redo follow their stacks, in a read-only document as in any other.
    editor.history.undo.clear();
    // Only the undo stack is empty here, and Redo still sends its command: each button looks at
    // its own stack.
    EXPECT_TRUE(click("editor.undo").empty());
    EXPECT_EQ(click("editor.redo").size(), 1u);
    editor.history.redo.clear();
    EXPECT_TRUE(click("editor.redo").empty());
    // Pushing a snapshot enables Undo again in the same ribbon, so the enabled state is read from
    // the stack on each draw and is not kept from earlier frames.
    editor.history.undo.push_back(editor.snapshot_state());
    EXPECT_EQ(click("editor.undo").size(), 1u);
}

TEST_F(HomeTab, TheSizeFieldSendsOnlyAnAcceptedSizeOnEnter) {
    // The typed texts cover the parser: "10,5" takes a comma as the decimal point, "5000" is
    // brought down to 1638, and " 12 " loses its spaces. Zero, a negative number and letters send
    // nothing, and neither does a valid "14" without Enter.
    struct Case {
        const char* typed;
        bool enter;
        std::optional<float> sent;
    } cases[] = {
        {"10,5", true, 10.5f}, {"5000", true, 1638.0f}, {" 12 ", true, 12.0f}, {"0", true, std::nullopt},
        {"-3", true, std::nullopt}, {"abc", true, std::nullopt}, {"14", false, std::nullopt},
    };
    for (const Case& c : cases) {
        click("size");  // focuses the field with its text selected
        // The characters go to the IO of whichever context is current, and at() may have worked in
        // another one, so the fixture's context is chosen explicitly. The queued text reaches the
        // field in the next frame.
        ImGui::SetCurrentContext(ui.context());
        ImGui::GetIO().AddInputCharactersUTF8(c.typed);
        ui.frame(body());
        // size_text holds a value only while the field is being edited. Its equality with the
        // typed text also shows that typing replaced the selected old size instead of being added
        // to it.
        ASSERT_TRUE(ribbon.size_text) << c.typed;
        EXPECT_EQ(*ribbon.size_text, c.typed);
        // From here on only what Enter or the click elsewhere sends is counted.
        actions.clear();
        if (c.enter) {
            ui.press_key(ImGuiKey_Enter);
            ui.frames(2, body());
        } else {
            // The point lies well below the 64 px strip swept for controls, so the click takes the
            // focus from the field without pressing another button.
            probe::click(ui, ImVec2(1200, 300), body());  // somewhere else
        }
        // Holds for each outcome, whether the size was accepted, refused or abandoned: the field
        // then returns to showing the editor's size.
        EXPECT_FALSE(ribbon.size_text) << c.typed << ": the typed text goes with the focus";
        if (c.sent) {
            ASSERT_EQ(actions.size(), 1u) << c.typed;
            EXPECT_EQ(actions[0], command(Command::style(StyleChange::set_size(*c.sent)))) << c.typed;
        } else {
            EXPECT_TRUE(actions.empty()) << c.typed;
        }
    }
}

TEST_F(HomeTab, TheShownStyleIsThePendingTypingStyleUntilTheCaretMoves) {
    EXPECT_FALSE(home_inputs(editor).shown.bold);
    // Bold with nothing selected: nothing changes in the text, the pending style shows at once.
    editor.apply(Command::of(Tag::ToggleBold));
    EXPECT_TRUE(home_inputs(editor).shown.bold);
    // The first toggle is Bold, and it takes its selected look from the same inputs, so the button
    // follows the pending style as well.
    EXPECT_TRUE(font_toggle_tools(home_inputs(editor))[0].selected);
    // Kept so that the pending style can be put back before the last check, which must fail to
    // show bold because of the place and not because the style was gone.
    const rich::TypingStyle pending = editor.typing_style;

    // Elsewhere the caret's own style shows: another offset, a selection, another story.
    editor.selection = {3, 3};
    EXPECT_FALSE(home_inputs(editor).shown.bold);
    // This selection starts at the pending offset 2 but is not empty, so matching the start alone
    // is not enough.
    editor.selection = {2, 4};
    EXPECT_FALSE(home_inputs(editor).shown.bold);
    editor.selection = {2, 2};
    // The offset is 2 again but in the second paragraph, so the story is compared along with the
    // offset.
    editor.caret_story = StoryId::body(1);
    EXPECT_FALSE(home_inputs(editor).shown.bold);
    editor.caret_story = StoryId::body(0);
    // Back at the first place bold shows again: home_inputs compares places each time and does not
    // drop the pending style when they differ.
    EXPECT_TRUE(home_inputs(editor).shown.bold);
    editor.typing_style = pending;
    // note(0) shares its index and offset with body(0), so this fails if only the index within the
    // story kind is compared.
    editor.caret_story = StoryId::note(0);
    EXPECT_FALSE(home_inputs(editor).shown.bold);
}

TEST_F(HomeTab, CompactRibbonOffersTheStylesAsADropDown) {
    editor.paragraph_format.role = document::Role::heading(2);
    // The same drawing as frame(), but 1100 px wide, where the ribbon shows a style drop-down in
    // place of the tiles.
    auto compact = [&] {
        probe::window(1100, [&] {
            std::vector<RibbonAction> got = ribbon.body(i18n, editor, spell);
            actions.insert(actions.end(), got.begin(), got.end());
        });
    };
    ImGuiID drop_down = 0, tile = 0;
    ui.frames(3, compact);
    ui.frame([&] {
        probe::window(1100, [&] {
            ImGui::PushID("ribbon-body");
            ImGui::PushID("styles");
            drop_down = ImGui::GetID("button");
            // The id that the level 2 heading's tile would have in the ribbon itself. It is the
            // caret paragraph's role, and it must not turn up in the sweep below.
            ImGui::PushID(static_cast<int>(document::Role::Tag::Heading) * 16 + 2);
            tile = ImGui::GetID("tile");
            ImGui::PopID();
            ImGui::PopID();
            ImGui::PopID();
        });
    });
    const std::vector<probe::Item> items = probe::sweep(ui, ImVec2(0, 0), ImVec2(1100, 62), 4.0f, compact);
    const auto found = std::find_if(items.begin(), items.end(), [&](const probe::Item& i) { return i.id == drop_down; });
    ASSERT_NE(found, items.end()) << "no style drop-down in the compact ribbon";
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [&](const probe::Item& i) { return i.id == tile; }), 0)
        << "no tiles in the compact ribbon itself";
    actions.clear();
    probe::click(ui, found->centre, compact);
    ASSERT_NE(probe::open_popup(), nullptr);
    const std::vector<probe::Item> tiles = probe::sweep_popup(ui, 6.0f, compact);
    // One item for each role; this also guards the index 5 used next.
    ASSERT_EQ(tiles.size(), kGalleryRoles.size());
    // Index 5 is the quote role, between heading 2 at 3 and code at 6. The choice relies on
    // sweep_popup listing the items in gallery order.
    probe::click(ui, tiles[5].centre, compact);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], command(Command::set_role(document::Role::quote())));
}

// Vertices of the last frame's drawing in `colour` within `half` of `centre`.
int vertices_near(ImU32 colour, ImVec2 centre, ImVec2 half) {
    int n = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    // Goes through the draw lists of all windows, popups included. Before a frame has been
    // rendered the draw data is null and the count is 0.
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawVert& v : list->VtxBuffer)
            n += v.col == colour && std::abs(v.pos.x - centre.x) <= half.x &&
                 std::abs(v.pos.y - centre.y) <= half.y;
    }
    return n;
}

// The font family and (in the compact ribbon) the paragraph style are drop-down lists drawn
// by hand: outlined in the control stroke as the toolkit's drop-downs are, so a white list on
// the light theme's white ribbon has an edge.
TEST_F(HomeTab, TheFontAndStyleDropDownsAreOutlined) {
    const ImU32 stroke = ui::to_u32(ui::control_stroke());
    const ImVec2 family = at("family");
    // vertices_near reads the last rendered frame, so the ribbon is drawn again after at(), which
    // may have drawn a different one.
    ui.frames(2, body());
    // The corners of the 150 × 30 button (a straight edge has vertices only there), clear of
    // the size field beside it.
    EXPECT_GT(vertices_near(stroke, family, ImVec2(77, 16)), 0) << "the font family";
    // The button reaches 75 × 15 px from its centre. This box stops 15 px and 5 px short of that,
    // so it leaves out the corners and would catch only stroke-coloured drawing inside.
    EXPECT_EQ(vertices_near(stroke, family, ImVec2(60, 10)), 0) << "only its edge, not its caption";

    auto compact = [&] { probe::window(1100, [&] { (void)ribbon.body(i18n, editor, spell); }); };
    ImGuiID drop_down = 0;
    ui.frames(3, compact);
    ui.frame([&] {
        probe::window(1100, [&] {
            ImGui::PushID("ribbon-body");
            ImGui::PushID("styles");
            drop_down = ImGui::GetID("button");
            ImGui::PopID();
            ImGui::PopID();
        });
    });
    const std::vector<probe::Item> items = probe::sweep(ui, ImVec2(0, 0), ImVec2(1100, 62), 4.0f, compact);
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const probe::Item& i) { return i.id == drop_down; });
    ASSERT_NE(found, items.end()) << "no style drop-down in the compact ribbon";
    // The sweep leaves the pointer wherever it ended, so it is moved away to measure the outline
    // of a drop-down that is not hovered.
    ui.move_mouse(ImVec2(-1, -1));
    ui.frames(2, compact);
    EXPECT_GT(vertices_near(stroke, found->centre, ImVec2(58, 16)), 0) << "the paragraph style";
}

TEST(HomeTools, TooltipsCarryTheShortcutOfTheCommandSent) {
    const I18n i18n("en");
    HomeInputs plain;
    plain.can_undo = plain.can_redo = true;
    // Copied from `plain`, so the two differ only in the list of the caret paragraph, and a
    // changed tooltip can come only from that.
    HomeInputs bulleted = plain;
    bulleted.paragraph.list = document::ListItem{ListKind::Bullet, 0};
    // Looks the tool up by key, so the order within a row does not matter here. An unknown key
    // records a failure and gives an empty text, and the remaining rows are still checked.
    const auto tip = [&](const std::vector<Tool>& tools, std::string_view key) {
        for (const Tool& t : tools)
            if (t.key == key) return tool_tip(i18n, t);
        ADD_FAILURE() << key;
        return std::string();
    };
    struct Case {
        std::vector<Tool> tools;
        const char* key;
        const char* tip;
    } cases[] = {
        {font_toggle_tools(plain), "editor.bold", "Bold (Ctrl+B)"},
        {font_toggle_tools(plain), "editor.strike", "Strikethrough"},
        {font_toggle_tools(plain), "editor.superscript", "Superscript"},
        {clipboard_tools(plain, 0), "editor.undo", "Undo (Ctrl+Z)"},
        {clipboard_tools(plain, 0), "editor.redo", "Redo (Ctrl+Shift+Z)"},
        {clipboard_tools(plain, 1), "editor.format_painter", "Format painter (Ctrl+Shift+C)"},
        {clipboard_tools(plain, 1), "editor.clear_formatting", "Clear formatting (Ctrl+Space)"},
        {font_size_tools(), "editor.grow_font", "Increase font size (Ctrl+Shift+.)"},
        {font_size_tools(), "editor.shrink_font", "Decrease font size (Ctrl+Shift+,)"},
        // Ctrl+Shift+L is bound to a bullet list: shown only while the press would make one.
        {paragraph_tools(plain, 0), "editor.bullets", "Bulleted list (Ctrl+Shift+L)"},
        {paragraph_tools(bulleted, 0), "editor.bullets", "Bulleted list"},
        {paragraph_tools(plain, 0), "editor.line_spacing", "Line spacing"},
        {paragraph_tools(plain, 1), "editor.align_right", "Align right (Ctrl+R)"},
        {paragraph_tools(plain, 1), "editor.paragraph_settings", "Paragraph settings…"},
    };
    for (const Case& c : cases) EXPECT_EQ(tip(c.tools, c.key), c.tip) << c.key;
}

TEST(HomeTools, ListsAndIndentsFollowTheCaretParagraph) {
    // Pressing the button of the list kind the paragraph already has sends kNoList, and the other
    // button switches the kind. Inside a list the indent buttons change the list level; outside
    // one they move the indent.
    struct Case {
        std::optional<ListKind> list;
        std::uint8_t bullets_sends, numbering_sends;
        bool bullets_selected, numbering_selected;
        Command outdent, indent;
    } cases[] = {
        {std::nullopt, Command::kBullet, Command::kNumbered, false, false, Command::indent_step(-1),
         Command::indent_step(1)},
        {ListKind::Bullet, Command::kNoList, Command::kNumbered, true, false, Command::shift_level(-1),
         Command::shift_level(1)},
        {ListKind::Numbered, Command::kBullet, Command::kNoList, false, true, Command::shift_level(-1),
         Command::shift_level(1)},
    };
    for (const Case& c : cases) {
        HomeInputs in;
        if (c.list) in.paragraph.list = document::ListItem{*c.list, 1};
        const std::vector<Tool> row = paragraph_tools(in, 0);
        // The row holds bullets, numbering, decrease indent, increase indent and line spacing.
        // Only the first four are dereferenced below, as line spacing opens a menu and sends no
        // command.
        ASSERT_EQ(row.size(), 5u);
        EXPECT_EQ(*row[0].command, Command::set_list(c.bullets_sends));
        EXPECT_EQ(*row[1].command, Command::set_list(c.numbering_sends));
        EXPECT_EQ(row[0].selected, c.bullets_selected);
        EXPECT_EQ(row[1].selected, c.numbering_selected);
        EXPECT_EQ(*row[2].command, c.outdent);
        EXPECT_EQ(*row[3].command, c.indent);
    }
    // Alignment: exactly the caret paragraph's button is selected.
    for (Align a : {Align::Start, Align::Center, Align::End, Align::Justify}) {
        HomeInputs in;
        in.paragraph.align = a;
        const std::vector<Tool> row = paragraph_tools(in, 1);
        // The alignment buttons stand in the order of the Align values, so the value serves as the
        // index: for Align::End, which is 2, only row[2] may be selected.
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(row[i].selected, static_cast<std::size_t>(a) == i);
        // The fifth tool opens the paragraph settings and has no selected look for any alignment.
        EXPECT_FALSE(row[4].selected);
    }
}

}  // namespace
}  // namespace ovisto::desktop::editor::ribbon
