// The ribbon's buttons: the action vocabulary every ribbon control emits, the per-frame
// button builder `Bar` that collects a frame's clicks, and the big icon-over-caption button.
//
//   --- actions   RibbonAction
//   --- buttons   Bar, BigResponse, big_button, big_button_size
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/editor/rich.hpp"
#include "app/editor/shortcuts.hpp"
#include "app/state/i18n.hpp"
#include "app/ui/color.hpp"

namespace ovisto::desktop::editor::ribbon {

using shortcuts::ScreenAction;

// --- actions

// What a ribbon control asks for. Tags 0 to 31 are those of the editor command carried
// unchanged; the screen-level actions follow with 32 to 39.
struct RibbonAction {
    enum class Kind : std::uint8_t {
        Command = 0,
        Screen = 32,
        PageSetup = 33,
        ParagraphSettings = 34,
        WordCount = 35,
        InsertPicture = 36,
        ChooseSpellLanguage = 37,
        SpellCheck = 38,
        Dictionaries = 39,
    };

    Kind kind = Kind::Command;
    rich::Command command;                           // Command
    ScreenAction screen = ScreenAction::InsertLink;  // Screen
    std::string language;                            // ChooseSpellLanguage
    bool flag = false;                               // SpellCheck

    static RibbonAction of(rich::Command command);
    static RibbonAction of(Kind kind);
    static RibbonAction of(ScreenAction action);
    static RibbonAction spell_language(std::string code);
    static RibbonAction spell_check(bool on);

    // 0-31: the command's own tag; 32-39: the screen-level action.
    std::uint8_t tag() const;
    bool operator==(const RibbonAction&) const = default;
};

// --- buttons

// The interaction of one big button, for opening a menu under it.
struct BigResponse {
    ImGuiID id = 0;
    ImVec2 min{0, 0}, max{0, 0};
    bool clicked = false;
    bool hovered = false;
};

// Where controls were last drawn, by their catalogue key: min x, min y, max x, max y in screen
// points.
using Places = std::map<std::string, std::array<float, 4>, std::less<>>;

// Builds the buttons of one ribbon frame and collects their clicks in click order.
struct Bar {
    std::vector<RibbonAction> actions;
    const I18n& i18n;
    bool compact = false;  // the ribbon is under 1180 px: big buttons drop their captions
    Places* places = nullptr;  // where the big buttons went, when given

    // The catalogue text (the key itself when missing).
    std::string t(std::string_view key) const;
    // The key's text, with " (Ctrl+B)" when there is a shortcut.
    static std::string tip(const I18n& i18n, std::string_view key,
                           const std::optional<shortcuts::Combo>& shortcut);
    // A 30 × 30 tool button; appends `command` when clicked.
    void command(std::string_view icon, std::string_view tip_key, bool selected, rich::Command command);
    // A big button captioned with the key's text.
    BigResponse big_with(std::string_view icon, std::string_view label_key, bool selected,
                         const std::optional<shortcuts::Combo>& shortcut, bool with_caret) const;
};

// The accent colour of the theme in use, and the selected fill (accent × 0.16).
ui::Rgba accent();
ui::Rgba selected_fill();

// Size of a big button whose caption lays out `caption_width` px wide.
ImVec2 big_button_size(float caption_width, bool compact);
// Draws a big button: 22 px icon above an 11.5 px caption (icon only when compact).
BigResponse big_button(std::string_view icon, std::string_view label, std::string_view tooltip, bool selected,
                       bool compact, bool with_caret);

}  // namespace ovisto::desktop::editor::ribbon
