// The Home tab: clipboard, font, paragraph and styles.
#include "app/editor/ribbon_home.hpp"

#include <utility>

#include <imgui.h>

#include "app/editor/ribbon_content.hpp"
#include "app/editor/ribbon_menus.hpp"
#include "app/editor/ribbon_pickers.hpp"
#include "app/editor/ribbon_styles.hpp"
#include "app/editor/shortcuts.hpp"
#include "app/ui/fonts.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::editor::ribbon {

using document::Align;
using document::ListKind;
using document::VerticalAlign;
using document::edit::StyleChange;
using rich::Command;
using Tag = rich::Command::Tag;

// Draws the Home tab's groups from small tables of `Tool` values. `home_content` takes one
// `HomeInputs` snapshot from the editor, and the `*_tools` functions turn it into lists of buttons
// with their look and the command each sends. `draw_tool` then draws each entry and, on a click,
// appends a `RibbonAction` to `bar.actions` or opens the line spacing menu. The tables touch
// neither ImGui nor the editor, so what a button shows or sends is changed there, and how it
// behaves on a click in `draw_tool`. The font pickers, colour buttons and style gallery are drawn
// by their own functions from the same snapshot.
HomeInputs home_inputs(const rich::RichEditor& editor) {
    HomeInputs in;
    in.shown = editor.style_in_effect();
    in.paragraph = editor.paragraph_format;
    in.editable = editor.editable;
    in.can_undo = !editor.history.undo.empty();
    in.can_redo = !editor.history.redo.empty();
    in.painter = editor.painter.has_value();
    return in;
}

namespace {

// Leaves `does` at its default, `Does::Command`, and always fills `command`; `draw_tool` relies on
// that pair when it dereferences the command. `Tool::key` is only a view, so `key` must outlive
// the tool, as the string literals passed here do.
Tool command_tool(char32_t icon, std::string_view key, bool selected, Command command) {
    Tool t;
    t.icon = icon;
    t.key = key;
    t.selected = selected;
    t.command = std::move(command);
    return t;
}

}  // namespace

// Row 0 gives the history pair and any other value the formatting pair. Undo and Redo follow their
// own stacks: with an empty `undo` and one `redo` entry, only Redo can be pressed.
std::vector<Tool> clipboard_tools(const HomeInputs& in, int row) {
    if (row == 0) {
        Tool undo = command_tool(0xE038, "editor.undo", false, Command::of(Tag::Undo));  // arrow-counter-clockwise
        undo.enabled = in.can_undo;
        Tool redo = command_tool(0xE036, "editor.redo", false, Command::of(Tag::Redo));  // arrow-clockwise
        redo.enabled = in.can_redo;
        return {undo, redo};
    }
    Tool clear = command_tool(0xE21E, "editor.clear_formatting", false, Command::style(StyleChange::clear()));  // eraser
    clear.enabled = in.editable;
    // The painter button stays lit for as long as the editor holds a painter style.
    return {command_tool(0xE6F0, "editor.format_painter", in.painter, Command::of(Tag::FormatPainter)),  // paint-brush
            clear};
}

std::vector<Tool> font_size_tools() {
    Tool shrink = command_tool(0xE6EE, "editor.shrink_font", false, Command::grow(false));  // text-aa, drawn smaller
    // Both size buttons share one icon, so the smaller glyph, 13 against the default 17, is what
    // tells them apart on screen.
    shrink.glyph = 13.0f;
    return {command_tool(0xE6EE, "editor.grow_font", false, Command::grow(true)), shrink};
}

// The four toggles are lit independently of each other. Superscript and subscript compare the same
// `vertical` value, so at most one of the two is lit.
std::vector<Tool> font_toggle_tools(const HomeInputs& in) {
    const document::RunStyle& s = in.shown;
    return {
        command_tool(0xE5BE, "editor.bold", s.bold, Command::of(Tag::ToggleBold)),                  // text-b
        command_tool(0xE5C0, "editor.italic", s.italic, Command::of(Tag::ToggleItalic)),            // text-italic
        command_tool(0xE5C4, "editor.underline", s.underline, Command::of(Tag::ToggleUnderline)),   // text-underline
        command_tool(0xE5C2, "editor.strike", s.strike, Command::of(Tag::ToggleStrike)),            // text-strikethrough
        command_tool(0xEC9A, "editor.superscript", s.vertical == VerticalAlign::Superscript,       // text-superscript
                     Command::style(StyleChange::set_vertical(VerticalAlign::Superscript))),
        command_tool(0xEC98, "editor.subscript", s.vertical == VerticalAlign::Subscript,           // text-subscript
                     Command::style(StyleChange::set_vertical(VerticalAlign::Subscript))),
    };
}

std::vector<Tool> paragraph_tools(const HomeInputs& in, int row) {
    // Empty outside a list. An empty optional equals neither kind, so both list buttons are then
    // unlit and the indent buttons take the paragraph branch. In a numbered list, Numbering sends
    // `kNoList`, Bullets sends `kBullet` and the indents send `shift_level`.
    const std::optional<ListKind> list =
        in.paragraph.list ? std::optional<ListKind>(in.paragraph.list->kind) : std::nullopt;
    if (row == 0) {
        const bool bullet = list == ListKind::Bullet;
        const bool numbered = list == ListKind::Numbered;
        // Built by hand because it opens a menu: `command` stays empty, and `does` must be set so
        // that `draw_tool` doesn't take the command branch.
        Tool spacing;
        spacing.icon = 0xE536;  // arrows-out-line-vertical
        spacing.key = "editor.line_spacing";
        spacing.does = Tool::Does::LineSpacingMenu;
        return {
            // A second press takes the list off again.
            command_tool(0xE2F2, "editor.bullets", bullet, Command::set_list(bullet ? Command::kNoList : Command::kBullet)),
            command_tool(0xE2F6, "editor.numbering", numbered,
                         Command::set_list(numbered ? Command::kNoList : Command::kNumbered)),
            // In a list the indent buttons change the level, elsewhere the left indent.
            command_tool(0xEA1C, "editor.decrease_indent", false,
                         list ? Command::shift_level(-1) : Command::indent_step(-1)),  // text-outdent
            command_tool(0xEA1E, "editor.increase_indent", false,
                         list ? Command::shift_level(1) : Command::indent_step(1)),  // text-indent
            spacing,
        };
    }
    // One value is compared four times, so no two alignment buttons are lit together.
    const Align align = in.paragraph.align;
    Tool dialog;
    dialog.icon = 0xE960;  // paragraph
    dialog.key = "editor.paragraph_settings";
    dialog.does = Tool::Does::ParagraphSettings;
    return {
        command_tool(0xE484, "editor.align_left", align == Align::Start, Command::set_align(Align::Start)),
        command_tool(0xE480, "editor.align_center", align == Align::Center, Command::set_align(Align::Center)),
        command_tool(0xE486, "editor.align_right", align == Align::End, Command::set_align(Align::End)),
        command_tool(0xE482, "editor.align_justify", align == Align::Justify, Command::set_align(Align::Justify)),
        dialog,
    };
}

std::string tool_tip(const I18n& i18n, const Tool& tool) {
    // Tools that open a menu or dialog have no command; the test keeps the empty optional from
    // being dereferenced, and their tip gets no shortcut.
    return Bar::tip(i18n, tool.key, tool.command ? shortcuts::shortcut_for(*tool.command) : std::nullopt);
}

namespace {

// The row cursor has to be placed before the button is drawn, hence `next` first, with the
// button's own height of 30 px.
void draw_tool(GroupContext& cx, Row& r, const Tool& tool) {
    r.next(30.0f);
    if (!tool.enabled) ImGui::BeginDisabled();
    const bool clicked = widgets::sized_tool_button(tool.key, ui::utf8(tool.icon), tool_tip(cx.bar.i18n, tool),
                                                    ImVec2(30.0f, 30.0f), tool.glyph, tool.selected);
    switch (tool.does) {
        case Tool::Does::Command:
            // Appending keeps the actions in click order. Dereferencing is valid only for a tool
            // that carries a command, so a new `Does::Command` entry must set one.
            if (clicked) cx.bar.actions.push_back(RibbonAction::of(*tool.command));
            break;
        case Tool::Does::ParagraphSettings:
            if (clicked) cx.bar.actions.push_back(RibbonAction::of(RibbonAction::Kind::ParagraphSettings));
            break;
        case Tool::Does::LineSpacingMenu:
            // `OpenPopup` runs only in the frame of the click, while `BeginPopup` has to run each
            // frame to keep the menu showing. Both need the same name under the same ID stack, and
            // `EndPopup` is due only when `BeginPopup` returned true.
            if (clicked) ImGui::OpenPopup("line-spacing");
            below_last_item();
            if (ImGui::BeginPopup("line-spacing")) {
                spacing_menu(cx.bar, cx.editor);
                ImGui::EndPopup();
            }
            break;
    }
    // Tests the same unchanged flag as the `BeginDisabled` above, so the two calls stay paired;
    // the switch must therefore not return early.
    if (!tool.enabled) ImGui::EndDisabled();
}

// One call makes one control row, with the tools from left to right in vector order; a group with
// two rows calls it twice.
void tools_row(GroupContext& cx, const std::vector<Tool>& tools) {
    row([&](Row& r) {
        for (const Tool& t : tools) draw_tool(cx, r, t);
    });
}

}  // namespace

void home_content(std::string_view key, GroupContext& cx) {
    // Read before anything is drawn, so both rows of a group show the same state. A key that
    // matches no branch draws nothing.
    const HomeInputs in = home_inputs(cx.editor);
    if (key == "editor.group_clipboard") {
        tools_row(cx, clipboard_tools(in, 0));
        tools_row(cx, clipboard_tools(in, 1));
    } else if (key == "editor.group_font") {
        row([&](Row& r) {
            r.next(30.0f);
            family_picker(cx.ribbon, cx.bar, in.shown, font_families());
            r.next(30.0f);
            size_picker(cx.ribbon, cx.bar, in.shown, in.paragraph);
            for (const Tool& t : font_size_tools()) draw_tool(cx, r, t);
        });
        row([&](Row& r) {
            for (const Tool& t : font_toggle_tools(in)) draw_tool(cx, r, t);
            r.next(30.0f);
            // The flag chooses between text colour (false) and highlight (true), and the last
            // argument must be the matching colour of the shown style.
            color_split(cx.ribbon, cx.bar, false, in.shown.color);
            r.next(30.0f);
            color_split(cx.ribbon, cx.bar, true, in.shown.highlight);
        });
    } else if (key == "editor.group_paragraph") {
        tools_row(cx, paragraph_tools(in, 0));
        tools_row(cx, paragraph_tools(in, 1));
    } else if (key == "editor.group_styles") {
        styles(cx.bar, in.paragraph.role.tag, in.paragraph.role.level);
    }
}

}  // namespace ovisto::desktop::editor::ribbon
