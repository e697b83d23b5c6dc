// The Insert, Layout, Review, View and Table tabs: what their controls show and set, apart
// from the drawing, so the states can be checked without a frame.
//
//   --- insert   InsertScope, insert_scope
//   --- review   percent_text, spell_status_text, spell_entry_text, spell_combo_text
//   --- view     actual_size_selected, zoom_step
//   --- table    TableControl, kRowsColumns, kDeletes, kMerges
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/centres/spell.hpp"
#include "app/editor/ribbon_bar.hpp"
#include "app/editor/rich.hpp"
#include "app/editor/story.hpp"
#include "app/state/i18n.hpp"

namespace ovisto::desktop::editor::ribbon {

// --- insert

// Where the caret's story lets content go: tables, pictures and page breaks only into the
// body, notes anywhere but into a note. No caret allows neither.
struct InsertScope {
    bool in_body = false;
    bool may_add_note = false;
    bool operator==(const InsertScope&) const = default;
};
InsertScope insert_scope(const std::optional<story::StoryId>& story);

// --- review

// progress × 100 in the shortest decimal that reads back as the same f32: 0.5 gives "50",
// 0.375 gives "37.5". Locale-free.
std::string percent_text(float progress);
// The state line under the spelling controls.
std::string spell_status_text(const I18n& i18n, const desktop::spell::SpellStatus& status);
// A language list entry: the name, or the name with the download hint when not installed.
std::string spell_entry_text(const I18n& i18n, const desktop::spell::SpellLanguage& language);
// The closed combo box: the current language's name, else "Spelling language".
std::string spell_combo_text(const I18n& i18n, const SpellView& spell);

// --- view

// 100% is marked only at zoom 1 without a fitting mode.
bool actual_size_selected(const rich::RichEditor& editor);
// One step of the zoom buttons: × or ÷ 1.1, kept within 0.5..3.
float zoom_step(float zoom, bool in);

// --- table

struct TableControl {
    char32_t icon;
    std::string_view key;
    rich::TableOp op;
};
inline constexpr std::array<TableControl, 4> kRowsColumns = {{
    {0xE5A0, "editor.row_above", rich::TableOp::RowAbove},
    {0xE59E, "editor.row_below", rich::TableOp::RowBelow},
    {0xE544, "editor.column_left", rich::TableOp::ColumnLeft},
    {0xE542, "editor.column_right", rich::TableOp::ColumnRight},
}};
inline constexpr std::array<TableControl, 3> kDeletes = {{
    {0, "editor.delete_row", rich::TableOp::DeleteRow},
    {0, "editor.delete_column", rich::TableOp::DeleteColumn},
    {0, "editor.delete_table", rich::TableOp::DeleteTable},
}};
inline constexpr std::array<TableControl, 2> kMerges = {{
    {0xED3E, "editor.merge_cells", rich::TableOp::MergeRight},
    {0xED3C, "editor.split_cell", rich::TableOp::SplitCell},
}};

}  // namespace ovisto::desktop::editor::ribbon
