// The ribbon's state, its tab strip and the body that frames the active tab's groups:
// the group frame `Flow::group` (caption, separator, width memory, wrapping onto a further
// row) and the control row `row`. What each group holds is drawn by `group_content`.
//
//   --- state    RibbonTab, Ribbon, SpellView
//   --- groups   Flow, Row, row, GroupSpec, tab_groups, group_content
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/centres/spell.hpp"
#include "app/editor/ribbon.hpp"
#include "app/editor/rich.hpp"
#include "app/state/i18n.hpp"
#include "app/ui/color.hpp"

namespace ovisto::desktop::editor::ribbon {

// --- state

enum class RibbonTab : std::uint8_t { Home = 0, Insert = 1, Layout = 2, Review = 3, View = 4, Table = 5 };

std::string_view tab_key(RibbonTab tab);
// Home to View, and Table last while the caret is in a table cell.
std::vector<RibbonTab> visible_tabs(bool in_table);

// The spelling state the toolbar hands to the ribbon's Review tab, made each frame from the
// spelling centre and only read by the ribbon.
struct SpellView {
    std::vector<desktop::spell::SpellLanguage> languages;  // the catalogue's dictionaries, in catalogue order
    std::optional<std::string> language;                   // the code in use, when there is one
    desktop::spell::SpellStatus status;
    bool enabled = false;
};

// Below this available width the ribbon is compact (62 px high, big buttons without captions).
inline constexpr float kCompactBelow = 1180.0f;
inline bool is_compact(float available_width) { return available_width < kCompactBelow; }
inline float body_height(bool compact) { return compact ? 62.0f : 78.0f; }

struct Ribbon {
    RibbonTab tab = RibbonTab::Home;
    std::array<ui::Rgba, 2> colors{ui::hex(0xC00000), ui::hex(0xFFFF00)};  // last text colour, last highlight
    std::vector<std::string> recent_symbols;                               // most recent first, at most 10
    std::string font_search;
    std::optional<std::string> size_text;
    // The tabs and big buttons as last drawn, by their catalogue keys.
    Places places;

    // The tab strip in the current row; a click switches `tab`. Table falls back to Home
    // when the caret has left the table.
    void tabs(const I18n& i18n, bool in_table);
    // The active tab's groups; the actions clicked in this frame, in click order.
    std::vector<RibbonAction> body(const I18n& i18n, rich::RichEditor& editor, const SpellView& spell);

    // Insert, Layout, Review, View and Table tabs
    // The symbol sections; the symbol clicked in this frame, moved to the front of
    // `recent_symbols`.
    std::optional<std::string> symbol_picker(const I18n& i18n);
};

// --- groups

// Placement state of one body pass.
struct Flow {
    bool first = true;  // the next group starts a row: no separator before it
    bool compact = false;

    // One group: separator, the content in a 62 px area, the caption strip below it. From the
    // second frame on, a group that no longer fits the row starts a new one.
    void group(std::string_view caption, const std::function<void()>& content);
};

// Places the items of a horizontal control row; call `next` before each item.
class Row {
public:
    explicit Row(float height);
    // Puts the cursor for an item `item_height` px high, centred in the row.
    void next(float item_height);

private:
    float top_;
    float height_;
    bool first_ = true;
};

// A control row as high as the interactive height, items centred vertically.
void row(const std::function<void(Row&)>& content);

// The groups of one tab, in order: caption key and whether a read-only document greys them.
struct GroupSpec {
    std::string_view key;
    bool needs_editable = true;
};
std::vector<GroupSpec> tab_groups(RibbonTab tab);

// Everything a group's controls read or fill.
struct GroupContext {
    Ribbon& ribbon;
    Bar& bar;
    rich::RichEditor& editor;
    const SpellView& spell;

    // Insert, Layout, Review, View and Table tabs
    // The caret summary of the frame, asked for once by the first group that needs it.
    std::optional<rich::CaretInfo> caret = std::nullopt;
};
// Draws the controls of the group `key` of `tab`.
void group_content(RibbonTab tab, std::string_view key, GroupContext& context);

}  // namespace ovisto::desktop::editor::ribbon
