// The page menus of the Layout tab and the line-spacing menu of the Home tab, with the
// number and label formatting they share. Each menu's commands are built from the page setup
// or paragraph format of the frame, so one click gives one complete command.
//
//   --- formatting   format_number, paper_label, preset_detail
//   --- page         with_paper, with_preset, with_orientation, paper_menu, margins_menu,
//                    orientation_menu
//   --- spacing      kLineSpacings, spacing_selected, space_entry, spacing_menu
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/editor/dialogs.hpp"
#include "app/editor/ribbon.hpp"
#include "app/editor/rich.hpp"

namespace ovisto::desktop::editor::ribbon {

using dialogs::MarginPreset;
using document::PageSetup;
using document::page::Orientation;
using document::page::Paper;

// --- formatting

// Two decimals, then trailing zeros and a trailing point removed: 2.50 gives "2.5", 21.00 "21".
std::string format_number(float value);
// "A4   21 × 29.7 cm": the name, three blanks, the portrait size in cm and the unit.
std::string paper_label(const I18n& i18n, Paper paper);
// The second line of a margin entry: the preset's top, bottom, left and right in cm.
std::string preset_detail(const I18n& i18n, MarginPreset preset);

// --- page

// The page with the paper's size in the page's own orientation (a square page is portrait).
PageSetup with_paper(const PageSetup& page, Paper paper);
// The page with the preset's four margins; the header and footer distances and the size stay.
PageSetup with_preset(const PageSetup& page, MarginPreset preset);
// The page turned: the shorter side across for portrait, the longer for landscape.
PageSetup with_orientation(const PageSetup& page, Orientation orientation);

// The big drop-down buttons of the Page setup group and their menus; a chosen entry appends
// its command to the bar.
void paper_menu(Bar& bar, const PageSetup& page);
void margins_menu(Bar& bar, const PageSetup& page);
void orientation_menu(Bar& bar, const PageSetup& page);

// The menus' bodies, drawn inside a popup the caller has opened.
void paper_menu_body(Bar& bar, const PageSetup& page);
void margins_menu_body(Bar& bar, std::optional<MarginPreset> matching, const PageSetup& page);
void orientation_menu_body(Bar& bar, const PageSetup& page);

// The popup `popup_id` under a big button: a click on the button opens it or, when it is open,
// closes it; a click outside or Escape closes it. `body` runs while it is open.
bool attach_menu_begin(const BigResponse& button, const char* popup_id);
void attach_menu_end();
template <class F>
void attached_menu(const BigResponse& button, const char* popup_id, F&& body) {
    if (attach_menu_begin(button, popup_id)) {
        body();
        attach_menu_end();
    }
}

// --- spacing

inline constexpr std::array<float, 6> kLineSpacings = {1.0f, 1.15f, 1.5f, 2.0f, 2.5f, 3.0f};
inline constexpr float kAddedSpace = 12.0f;  // pt, what an add-space entry sets

// Whether the entry `factor` is marked for a paragraph; an unset line height counts as 1.15.
bool spacing_selected(std::optional<float> line_height, float factor);

// A space entry: its catalogue key and the value it sets (0 removes the space, still a set value).
struct SpaceEntry {
    std::string_view key;
    float value = 0;
};
SpaceEntry space_entry(std::optional<float> space, bool before);

// The body of the line-spacing popup, drawn inside a popup the caller has opened: the
// spacings offered, the add or remove space entries and the paragraph settings entry.
void spacing_menu(Bar& bar, const rich::RichEditor& editor);

}  // namespace ovisto::desktop::editor::ribbon
