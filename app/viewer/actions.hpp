// The action bar of the viewer's toolbar: six actions on the open document (side by side,
// text recognition, the edit and export menus, questions, translation). Labels are dropped
// one by one when the toolbar is narrow. "Edit in Word" converts the document in a job
// and opens the result with the system's application.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/context/context.hpp"
#include "app/state/i18n.hpp"
#include "app/state/kit.hpp"
#include "app/state/route.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/layout.hpp"
#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::desktop::viewer {

enum class Action : std::uint8_t { SideBySide = 0, Ocr = 1, Edit = 2, Export = 3, Ask = 4, Translate = 5 };
inline constexpr std::size_t kActionCount = 6;

// The button text: the icon, and with `labeled` two spaces and the label; the menus end
// with a caret glyph either way.
std::string action_text(Action action, const I18n& i18n, bool labeled);
std::string_view action_tooltip_key(Action action);

struct ActionWidth {
    float icon = 0;     // without its label
    float labeled = 0;  // with it
    Action action = Action::SideBySide;
};

struct LabeledActions {
    std::vector<Action> actions;  // in priority order
    float total = 0;
};
// Labels the actions in the order Translate, Side by side, Edit, Export, PDF to text, Ask
// while they fit in `available`; a label that does not fit is skipped and later ones are tried.
LabeledActions labeled_actions(const std::array<ActionWidth, kActionCount>& widths, float available);

// The toolbar's left group, in the order it draws.
enum class ToolSegment : std::uint8_t { Navigation, Zoom, Turn, Search, ViewOnly, TranslateDocument };
inline constexpr std::size_t kToolSegmentCount = 6;

// How the toolbar's two groups share one row: the right group (the actions) gets its room
// first; with both groups whole the actions take labels while they fit, else they go to
// icons and the left group keeps its segments in priority order (navigation, search,
// document translation, zoom, turning, the view-only note) while they fit beside a "more"
// button that holds the rest; navigation and search stay whatever the room. Nothing draws
// past `left_room`, so nothing lies over another. The sharing is `ui::fit_bar`'s.
struct ToolbarFit {
    std::array<bool, kToolSegmentCount> shown{};
    bool more = false;
    LabeledActions labeled;
    float right = 0;      // the right group's width
    float left_room = 0;  // the left group's room from the left margin
};
// `segments`: each segment's width, negative for one that is absent; `right_extra`: the
// right group's spinners; `width`: the row less both margins.
ToolbarFit fit_toolbar(const std::array<float, kToolSegmentCount>& segments,
                       const std::array<ActionWidth, kActionCount>& actions, float right_extra, float width,
                       float more_width, float gap);

// What a click chose.
struct Pick {
    enum class Kind : std::uint8_t { Open, SideBySide, EditInWord };
    Kind kind = Kind::Open;
    Route route = Route::Home;
    std::optional<Intent> intent;

    static Pick open(Route r, std::optional<Intent> i = std::nullopt) { return {Kind::Open, r, std::move(i)}; }
    bool operator==(const Pick&) const = default;
};

// The entries of the two menus, in order: icon, catalogue key and pick (none: a separator).
struct MenuEntry {
    char32_t icon = 0;
    std::string key;
    Pick pick;
};
std::vector<MenuEntry> edit_entries();
std::vector<MenuEntry> export_entries();

// Converts a document to a Word file under a free name in `folder`, recognising the text of
// pages that have none in the choice's languages; the path of the written file.
Result<std::filesystem::path> convert_to_word(const Kit& kit, const std::filesystem::path& source,
                                              const std::filesystem::path& folder, const OcrChoice& choice,
                                              const JobContext& job);

// Where a pick leads: the pending navigation with the document and the pick's intent.
void carry_out(AppCtx& ctx, const Pick& pick, const std::filesystem::path& path);

class DocumentActions {
public:
    // The six widths with the current button font and padding.
    std::array<ActionWidth, kActionCount> widths(const I18n& i18n) const;
    // Draws the buttons into the viewer's right-to-left row and carries out this frame's pick;
    // true only when side by side was clicked. Without `side_available` (a page that is no PDF's:
    // a picture, a DjVu page) the side-by-side button is drawn disabled, its hint still shown.
    bool ui(AppCtx& ctx, const std::filesystem::path& path, bool side_open,
            const std::vector<Action>& labeled, ui::RightToLeft& row, bool side_available = true);
    // The edit and export menus, drawn once the row is closed; carries out their picks.
    void menus(AppCtx& ctx, const std::filesystem::path& path);
    // Takes the conversion's result: opens the file, or reports the failure.
    void poll(AppCtx& ctx);
    // Starts "Edit in Word" for the document (replacing an earlier job).
    void start_edit_in_word(AppCtx& ctx, const std::filesystem::path& path);
    bool busy() const { return job.has_value(); }

    std::optional<JobHandle<std::filesystem::path>> job;
    std::optional<Action> menu_to_open;  // clicked this frame
    // The buttons as drawn in the last frame, by id; the menu that showed in it.
    ui::Places places;
    std::optional<Action> menu_shown;
    bool close_menu = false;  // Escape closes the open menu in this frame
};

// A button with the glyph, two spaces and the text; true when clicked.
bool menu_item(char32_t icon, std::string_view text, bool enabled);
std::optional<Pick> edit_menu(const I18n& i18n, bool busy);
std::optional<Pick> export_menu(const I18n& i18n);

}  // namespace ovisto::desktop::viewer
