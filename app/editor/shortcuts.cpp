/*
 * Turns the frame's key presses into editor commands, screen actions and caret moves between
 * stories. For an editor, run collects the presses, lets apply_shortcuts match them against the
 * binding table, then lets cross_stories handle the navigation keys, and finally records the taken
 * keys in the host's consumed_keys. A press is marked consumed by its first match, so one key
 * press never triggers two bindings and table order decides between overlapping combos. The same
 * tables are searched in reverse to find the combo for a command or screen action, which format
 * turns into text.
 */
#include "app/editor/shortcuts.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/host.hpp"
#include "core/document/chars.hpp"

namespace ovisto::desktop::editor::shortcuts {

using rich::Command;
using story::StoryId;
using Tag = Command::Tag;

namespace {

// The fields are in the order ctrl, shift, alt, the same order in which frame_presses fills them
// from ImGui's state.
constexpr Mods kNone{false, false, false};
constexpr Mods kShift{false, true, false};
constexpr Mods kCtrl{true, false, false};
constexpr Mods kCtrlShift{true, true, false};
constexpr Mods kCtrlAlt{true, false, true};

// GLFW's key codes, which Dear ImGui 1.86 indexes its key state by under our backend.
int glfw_code(Key key) {
    switch (key) {
        case Key::Z: return 'Z';
        case Key::Y: return 'Y';
        case Key::B: return 'B';
        case Key::I: return 'I';
        case Key::U: return 'U';
        case Key::E: return 'E';
        case Key::L: return 'L';
        case Key::R: return 'R';
        case Key::J: return 'J';
        case Key::C: return 'C';
        case Key::K: return 'K';
        case Key::P: return 'P';
        case Key::H: return 'H';
        case Key::F: return 'F';
        case Key::Period: return 46;
        case Key::Comma: return 44;
        case Key::CloseBracket: return 93;
        case Key::OpenBracket: return 91;
        case Key::Enter: return 257;
        case Key::Space: return 32;
        case Key::Tab: return 258;
    }
    // Reached only for a value that matches no enumerator; frame_presses tests for a negative code
    // before it indexes the key state.
    return -1;
}

const char* key_name(Key key) {
    switch (key) {
        case Key::Z: return "Z";
        case Key::Y: return "Y";
        case Key::B: return "B";
        case Key::I: return "I";
        case Key::U: return "U";
        case Key::E: return "E";
        case Key::L: return "L";
        case Key::R: return "R";
        case Key::J: return "J";
        case Key::C: return "C";
        case Key::K: return "K";
        case Key::P: return "P";
        case Key::H: return "H";
        case Key::F: return "F";
        case Key::Period: return ".";
        case Key::Comma: return ",";
        case Key::CloseBracket: return "]";
        case Key::OpenBracket: return "[";
        case Key::Enter: return "Enter";
        case Key::Space: return "Space";
        case Key::Tab: return "Tab";
    }
    return "";
}

}  // namespace

// Order matters twice here. Since consume tolerates an extra Shift or Alt, a Ctrl+Shift entry must
// stand before the Ctrl entry of the same key: with Ctrl+Z first, Ctrl+Shift+Z would undo instead
// of redo. And shortcut_for returns the first entry for a command, so Redo is reported as
// Ctrl+Shift+Z, not Ctrl+Y.
const std::vector<Binding>& bindings() {
    static const std::vector<Binding> table = [] {
        using document::Align;
        return std::vector<Binding>{
            {{kCtrlShift, Key::Z}, Command::of(Tag::Redo)},
            {{kCtrl, Key::Y}, Command::of(Tag::Redo)},
            {{kCtrl, Key::Z}, Command::of(Tag::Undo)},
            {{kCtrl, Key::B}, Command::of(Tag::ToggleBold)},
            {{kCtrl, Key::I}, Command::of(Tag::ToggleItalic)},
            {{kCtrl, Key::U}, Command::of(Tag::ToggleUnderline)},
            {{kCtrl, Key::E}, Command::set_align(Align::Center)},
            {{kCtrlShift, Key::L}, Command::set_list(Command::kBullet)},
            {{kCtrl, Key::L}, Command::set_align(Align::Start)},
            {{kCtrl, Key::R}, Command::set_align(Align::End)},
            {{kCtrl, Key::J}, Command::set_align(Align::Justify)},
            {{kCtrlShift, Key::Period}, Command::grow(true)},
            {{kCtrlShift, Key::Comma}, Command::grow(false)},
            {{kCtrl, Key::CloseBracket}, Command::grow(true)},
            {{kCtrl, Key::OpenBracket}, Command::grow(false)},
            {{kCtrl, Key::Enter}, Command::of(Tag::PageBreak)},
            {{kCtrlShift, Key::C}, Command::of(Tag::FormatPainter)},
            {{kCtrl, Key::Space}, Command::style(document::edit::StyleChange::clear())},
        };
    }();
    return table;
}

// The ordering rule of bindings holds here too: Ctrl+Alt+F stands before Ctrl+F, which would
// otherwise take the press and give Find. Replace has two combos, and screen_shortcut reports the
// first, Ctrl+H.
const std::vector<std::pair<Combo, ScreenAction>>& screen_table() {
    static const std::vector<std::pair<Combo, ScreenAction>> table{
        {{kCtrl, Key::K}, ScreenAction::InsertLink}, {{kCtrl, Key::P}, ScreenAction::Print},
        {{kCtrl, Key::H}, ScreenAction::Replace},    {{kCtrlAlt, Key::F}, ScreenAction::Replace},
        {{kCtrl, Key::F}, ScreenAction::Find},
    };
    return table;
}

// Takes the first unconsumed press that fits the combo. Ctrl must match exactly, but Shift and Alt
// are checked only when the combo asks for them, so {kCtrl, Key::B} also accepts Ctrl+Shift+B,
// while {kNone, Key::Tab} refuses Ctrl+Tab.
bool consume(std::vector<Press>& presses, const Combo& combo) {
    for (auto& p : presses) {
        if (p.consumed || p.key != combo.key || p.mods.ctrl != combo.mods.ctrl) continue;
        if (combo.mods.shift && !p.mods.shift) continue;
        if (combo.mods.alt && !p.mods.alt) continue;
        p.consumed = true;
        return true;
    }
    return false;
}

// The result follows table order, not the order of the presses, and each binding takes at most one
// press.
std::vector<Command> commands(std::vector<Press>& presses, bool in_list) {
    std::vector<Command> out;
    for (const auto& b : bindings())
        if (consume(presses, b.combo)) out.push_back(b.command);
    if (in_list) {
        // Shift+Tab has to be tried first, because the plain Tab combo would accept it as well and
        // indent instead of outdent.
        if (consume(presses, {kShift, Key::Tab})) out.push_back(Command::shift_level(-1));
        if (consume(presses, {kNone, Key::Tab})) out.push_back(Command::shift_level(1));
    }
    return out;
}

std::vector<ScreenAction> screen_actions(std::vector<Press>& presses) {
    std::vector<ScreenAction> out;
    for (const auto& [combo, action] : screen_table())
        if (consume(presses, combo)) out.push_back(action);
    return out;
}

std::optional<Combo> shortcut_for(const Command& command) {
    for (const auto& b : bindings())
        if (b.command == command) return b.combo;
    return std::nullopt;
}

std::optional<Combo> screen_shortcut(ScreenAction action) {
    for (const auto& [combo, a] : screen_table())
        if (a == action) return combo;
    return std::nullopt;
}

std::string format(const Combo& combo) {
    std::string out;
    if (combo.mods.ctrl) out += "Ctrl+";
    if (combo.mods.shift) out += "Shift+";
    if (combo.mods.alt) out += "Alt+";
    out += key_name(combo.key);
    return out;
}

// Each key yields at most one press, and all presses of a frame share the modifiers held now. The
// loop relies on the Key values running from 0 with Tab as the last; a key placed after Tab would
// not be polled.
std::vector<Press> frame_presses() {
    std::vector<Press> out;
    const ImGuiIO& io = ImGui::GetIO();
    const Mods mods{io.KeyCtrl, io.KeyShift, io.KeyAlt};
    for (int k = 0; k <= static_cast<int>(Key::Tab); ++k) {
        const Key key = static_cast<Key>(k);
        const int code = glfw_code(key);
        // A key that something else already took in this frame must not act a second time.
        if (ui::host().consumed_keys.contains(code)) continue;
        if (code >= 0 && code < IM_ARRAYSIZE(io.KeysDown) && ImGui::IsKeyPressed(code)) out.push_back({mods, key});
    }
    return out;
}

void apply_shortcuts(rich::RichEditor& editor, std::vector<Press>& presses, bool focus_elsewhere) {
    if (focus_elsewhere) return;
    // Read before any command runs, so Tab is judged by the list state at the start of the call,
    // even if a command in the same batch toggles the list.
    const bool in_list = editor.paragraph_format.list.has_value();
    for (auto& c : commands(presses, in_list)) editor.apply(std::move(c));
    // Tab reaches this point only if the list branch in commands left it, so in a listed paragraph
    // inside a cell it changes the level rather than the cell.
    if (editor.caret_story && editor.caret_story->is(story::StoryId::Tag::Cell)) {
        if (consume(presses, {kShift, Key::Tab}))
            editor.move_cell(false);
        else if (consume(presses, {kNone, Key::Tab}))
            editor.move_cell(true);
    }
    // Enter in an empty list paragraph ends the list. Emptiness is judged on UTF-32 text, indexed
    // by the caret offset: in "ab\n\ncd" with the caret at 3, text[2] and text[3] are both line
    // breaks, so the paragraph is empty.
    if (editor.paragraph_format.list && editor.caret_story && editor.selection.start == editor.selection.end) {
        const std::u32string text = document::chars::to_u32(editor.story_text(*editor.caret_story));
        const std::size_t at = editor.selection.start;
        const bool empty_before = at == 0 || (at <= text.size() && text[at - 1] == U'\n');
        const bool empty_after = at >= text.size() || text[at] == U'\n';
        // consume comes last in the condition, so Enter is taken only when the paragraph is empty
        // and otherwise stays available to the text area.
        if (empty_before && empty_after && consume(presses, {kNone, Key::Enter})) {
            editor.apply(Command::set_list(Command::kNoList));
            editor.paragraph_format.list.reset();
        }
    }
}

// The keys that take the caret over the edge of its story to the story beside it: each flow
// and table cell of the body is a text area of its own, which stops at its ends.
void cross_stories(rich::RichEditor& editor) {
    if (!editor.caret_story) return;
    const StoryId here = *editor.caret_story;
    if (!here.is(StoryId::Tag::Body) && !here.is(StoryId::Tag::Cell)) return;
    const ImGuiIO& io = ImGui::GetIO();
    // With Shift or Alt held, the caret never leaves its story here.
    if (io.KeyShift || io.KeyAlt) return;
    const auto length = [&](const StoryId& s) { return document::chars::count(editor.story_text(s)); };
    if (io.KeyCtrl) {
        const bool end = ui::key_pressed(ImGuiKey_End, true), home = !end && ui::key_pressed(ImGuiKey_Home, true);
        if (!end && !home) return;
        const std::vector<StoryId> order = editor.body_stories();
        if (order.empty()) return;
        const StoryId& to = end ? order.back() : order.front();
        if (to == here) return;  // the text area itself goes to its end or start
        ui::consume_key(end ? ImGuiKey_End : ImGuiKey_Home, true);
        editor.put_caret(to, end ? length(to) : 0);
        return;
    }
    const bool collapsed = editor.selection.start == editor.selection.end;
    const std::size_t at = editor.selection.end;
    // edge says whether the caret already stands where the key would leave the story. For Left and
    // Right this needs a collapsed selection, while Up and Down rely on the caret's row alone.
    struct Move {
        ImGuiKey key;
        bool forward, vertical, edge;
    };
    const Move moves[] = {
        {ImGuiKey_DownArrow, true, true, editor.caret_last_row},
        {ImGuiKey_UpArrow, false, true, editor.caret_first_row},
        {ImGuiKey_RightArrow, true, false, collapsed && at >= length(here)},
        {ImGuiKey_LeftArrow, false, false, collapsed && editor.selection.start == 0},
    };
    for (const Move& m : moves) {
        if (!m.edge || !ui::key_pressed(m.key, true)) continue;
        const std::optional<StoryId> to = editor.story_beside(here, m.forward, m.vertical);
        // With no neighbour on that side the key is not consumed, so the text area still receives
        // it.
        if (!to) continue;
        ui::consume_key(m.key, true);
        // Moving forward enters the next story at its start, moving backward at its end.
        editor.put_caret(*to, m.forward ? 0 : length(*to));
        return;
    }
}

void run(rich::RichEditor& editor) {
    // The caret story's text area is the only widget whose focus lets the bindings through.
    const ImGuiID active = ImGui::GetActiveID();
    // With no active widget the shortcuts still apply. An active widget blocks them unless it is
    // the caret story's own text area, so without a caret story any active widget does.
    bool elsewhere = false;
    if (active != 0 && editor.caret_story) {
        const ImGuiID own = story::widget_id(editor.id, *editor.caret_story);
        elsewhere = active != own;
    } else if (active != 0) {
        elsewhere = true;
    }
    std::vector<Press> presses = frame_presses();
    apply_shortcuts(editor, presses, elsewhere);
    if (!elsewhere) cross_stories(editor);
    // Publishing the taken keys makes a later frame_presses call skip them for as long as the host
    // keeps them in the set.
    for (const auto& p : presses)
        if (p.consumed) ui::host().consumed_keys.insert(glfw_code(p.key));
}

}  // namespace ovisto::desktop::editor::shortcuts

namespace ovisto::desktop::editor::rich {

void RichEditor::shortcuts() { editor::shortcuts::run(*this); }

}  // namespace ovisto::desktop::editor::rich
