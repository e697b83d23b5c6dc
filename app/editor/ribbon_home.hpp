// The Home tab's inputs and its plain tool buttons as data: what the tab reads from the
// editor before drawing, and for each button its icon, key, look and what a click sends.
// The groups draw from these tables, so the tables are what the tooltips and clicks follow.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/rich.hpp"
#include "app/state/i18n.hpp"
#include "core/document/model.hpp"

namespace ovisto::desktop::editor::ribbon {

// What the Home controls show, read from the editor once per frame.
struct HomeInputs {
    document::RunStyle shown;  // the pending typing style while it holds, else the caret's
    rich::ParagraphFormat paragraph;
    bool editable = true;
    bool can_undo = false;
    bool can_redo = false;
    bool painter = false;  // a format painter style is held
};
HomeInputs home_inputs(const rich::RichEditor& editor);

// One 30 × 30 px tool button of the Home tab.
struct Tool {
    enum class Does : std::uint8_t { Command, LineSpacingMenu, ParagraphSettings };
    char32_t icon = 0;
    std::string_view key;
    bool selected = false;
    bool enabled = true;  // within the group's own scope
    Does does = Does::Command;
    std::optional<rich::Command> command;  // Does::Command
    float glyph = 17.0f;
};

// Clipboard group, row 0 (Undo, Redo) and row 1 (Format painter, Clear formatting).
std::vector<Tool> clipboard_tools(const HomeInputs& in, int row);
// Font group: Increase and Decrease font size (after the family and size pickers).
std::vector<Tool> font_size_tools();
// Font group: Bold to Subscript (before the colour buttons).
std::vector<Tool> font_toggle_tools(const HomeInputs& in);
// Paragraph group, row 0 (lists, indents, line spacing) and row 1 (alignment, dialog).
std::vector<Tool> paragraph_tools(const HomeInputs& in, int row);

// The button's tooltip: its text, with the shortcut of the command it would send.
std::string tool_tip(const I18n& i18n, const Tool& tool);

}  // namespace ovisto::desktop::editor::ribbon
