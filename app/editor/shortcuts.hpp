// The rich editor's key bindings: one table from key combinations to commands, the
// screen-level actions, and the tooltips' shortcut texts read from the same tables, so a
// binding and the shortcut shown for it never disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/rich.hpp"

namespace ovisto::desktop::editor::shortcuts {

enum class Key : std::uint8_t { Z, Y, B, I, U, E, L, R, J, C, K, P, H, F, Period, Comma, CloseBracket, OpenBracket, Enter, Space, Tab };

// Ctrl is the command modifier here.
struct Mods {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool operator==(const Mods&) const = default;
};

struct Combo {
    Mods mods;
    Key key;
    bool operator==(const Combo&) const = default;
};

// One key press of the frame; `consumed` once a binding took it.
struct Press {
    Mods mods;
    Key key;
    bool consumed = false;
};

struct Binding {
    Combo combo;
    rich::Command command;
};

enum class ScreenAction : std::uint8_t { InsertLink = 0, Print = 1, Find = 2, Replace = 3 };

// The 18 bindings, earlier ones tested first.
const std::vector<Binding>& bindings();
const std::vector<std::pair<Combo, ScreenAction>>& screen_table();

// Takes the first unconsumed press matching the combination: same key, every modifier of
// the combination held, the same Ctrl state; Shift or Alt beyond it are allowed.
bool consume(std::vector<Press>& presses, const Combo& combo);

std::vector<rich::Command> commands(std::vector<Press>& presses, bool in_list);
std::vector<ScreenAction> screen_actions(std::vector<Press>& presses);
std::optional<Combo> shortcut_for(const rich::Command& command);
std::optional<Combo> screen_shortcut(ScreenAction action);
// "Ctrl+Shift+Z".
std::string format(const Combo& combo);

// The presses of the current Dear ImGui frame for the keys above.
std::vector<Press> frame_presses();

// What RichEditor's frame step does with the presses: the bindings, the list levels, the
// table-cell moves and the end of a list on Enter. `focus_elsewhere`: a widget other than the
// caret story's text area holds the keyboard focus.
void apply_shortcuts(rich::RichEditor& editor, std::vector<Press>& presses, bool focus_elsewhere);
// The same for the current frame, marking the taken keys consumed in the host.
void run(rich::RichEditor& editor);

}  // namespace ovisto::desktop::editor::shortcuts
