// The spelling card of the models screen: the on/off switch, the language used for checking
// and one row per catalogue dictionary with its details and its install, import, remove or
// cancel control. Draws from the spelling centre every frame and changes the application
// only through it; keeps no state between frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/centres/spell.hpp"

namespace ovisto::desktop {
class AppCtx;
namespace i18n {
class I18n;
}
}  // namespace ovisto::desktop

namespace ovisto::desktop::widgets::spell_panel {

using spell::DictionaryState;
using spell::SpellStatus;

enum class RowAction : std::uint8_t { Use = 0, Install = 1, Import = 2, Remove = 3, Cancel = 4 };

// What a row's detail line shows after the code.
enum class Detail : std::uint8_t { Credit, Imported, Unavailable };
// Which controls a row shows at its right edge.
enum class Controls : std::uint8_t { Cancel, Busy, Remove, Install, Import };

Detail detail_of(const DictionaryState& state);
Controls controls_of(const DictionaryState& state, SpellStatus status);
// The radio button is usable unless there is nothing to install and nothing installed.
bool radio_enabled(const DictionaryState& state, SpellStatus status);

// The rectangles of what the rows drew, in screen coordinates, for a caller that checks
// the layout; each call appends the last item's.
struct Drawn {
    std::vector<std::pair<float, float>>* spans = nullptr;  // x from, x to of each item
    void note() const;
};

// Draws the card into the current window. Called by the models screen every frame. Each
// row lies within the card: the controls take their room at the right first (or a line of
// their own when the card is too narrow for both), the name and the details wrap and cut
// to what is left, the whole text shown on hover.
void show(AppCtx& ctx, const Drawn& drawn = {});
// Draws a row's detail line up to `right` (screen x); true when its licence link was clicked.
bool details(const i18n::I18n& tr, const DictionaryState& state, SpellStatus status, float right,
             const Drawn& drawn = {});
// Draws a row's controls, right to left; the action of the control clicked this frame.
std::optional<RowAction> controls(AppCtx& ctx, const DictionaryState& state, SpellStatus status,
                                  const Drawn& drawn = {});
// Carries out a row's action on the centre (the import dialog for Import).
void apply(AppCtx& ctx, const DictionaryState& state, RowAction action);
// The import of a chosen set of files: one .aff and one .dic, else the "spell.import_pair" notice.
void import_chosen(AppCtx& ctx, std::string_view code, const std::vector<std::filesystem::path>& files);

// The one path among `files` with the extension (ASCII case ignored); none when there is no
// such path or more than one.
std::optional<std::filesystem::path> dictionary_pair(const std::vector<std::filesystem::path>& files,
                                                     std::string_view extension);

// Where the import dialog opens: the system's Hunspell folder when there is one.
std::filesystem::path import_start_dir();

}  // namespace ovisto::desktop::widgets::spell_panel
