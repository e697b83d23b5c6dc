// The bars around the sheet grid: the format bar (bold to fill down), the formula bar with
// the name box, and the sheet tabs.
#include "app/editor/sheet/sheet_editor.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>

#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "core/workbook/eval.hpp"
#include "core/workbook/number_format.hpp"

namespace ovisto::desktop::sheet_editor {

using workbook::FormatChange;
using workbook::style::Align;
using workbook::style::Rgb;

namespace {

constexpr float kBarButton = 28.0f;
constexpr float kBarGlyph = 16.0f;

// Values are 0xRRGGBB. color_menu shows them as four rows of five and has the count 20 written
// into its loop, so the two must change together.
constexpr std::uint32_t kPalette[20] = {0x000000, 0x404040, 0x7F7F7F, 0xBFBFBF, 0xFFFFFF, 0xC00000, 0xFF0000,
                                        0xFFC000, 0xFFFF00, 0x92D050, 0x00B050, 0x00B0F0, 0x0070C0, 0x1F3864,
                                        0x7030A0, 0xFCE4D6, 0xFFF2CC, 0xE2EFDA, 0xDDEBF7, 0xEDE2F6};

// Each cast keeps the low eight bits of the shifted value: 0xFFC000 splits into 255, 192 and 0.
Rgb rgb_of(std::uint32_t v) {
    return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

void separator() {
    // Read before Dummy moves the cursor: the line is drawn down the middle of the 9 by 24 point
    // space that Dummy reserves.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(9, 24));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 4.5f, at.y), ImVec2(at.x + 4.5f, at.y + 24),
                                        ui::to_u32(theme::current().border));
    ImGui::SameLine();
}

bool button(const char* id, char32_t glyph, std::string_view tip, bool selected) {
    const bool clicked = widgets::sized_tool_button(id, ui::utf8(glyph), tip, ImVec2(kBarButton, kBarButton), kBarGlyph, selected);
    // Every button leaves the row open for the next item. SameLine does not replace the last item,
    // so format_bar can still ask for the fill-down button's rectangle afterwards.
    ImGui::SameLine();
    return clicked;
}

FormatChange change(FormatChange::Type type) {
    FormatChange c;
    c.type = type;
    return c;
}

// Covers the numbers 0 to 4 that the format list in format_bar loops over. Any other number reads
// as custom, which the closed list can show but its entries do not offer.
std::string_view preset_key(std::uint8_t preset) {
    switch (preset) {
        case 0: return "sheet_editor.format_general";
        case 1: return "sheet_editor.format_number";
        case 2: return "sheet_editor.format_percent";
        case 3: return "sheet_editor.format_currency";
        case 4: return "sheet_editor.format_date";
    }
    return "sheet_editor.format_custom";
}

// A 20-point swatch of the colour, outlined in the accent when selected or hovered.
bool swatch(Rgb colour, bool selected) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The id is the same for every swatch, so the caller has to push an id of its own around each
    // call, as color_menu does with the palette index.
    const bool clicked = ImGui::InvisibleButton("swatch", ImVec2(20, 20));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 a(at.x + 1, at.y + 1), b(at.x + 19, at.y + 19);
    draw->AddRectFilled(a, b, ui::to_u32(ui::rgb(colour.red, colour.green, colour.blue)), 3.0f);
    // The accent outline is two points thick and drawn one point further in, so that it stays
    // within the filled square.
    if (selected || hovered)
        draw->AddRect(ImVec2(a.x + 1, a.y + 1), ImVec2(b.x - 1, b.y - 1), ui::to_u32(grid::Colors::accent_for(theme::current().dark)),
                      3.0f, 0, 2.0f);
    else
        draw->AddRect(a, b, ui::to_u32(theme::current().border), 3.0f);
    if (hovered) {
        // Eight bytes hold exactly the hash sign, six hex digits and the terminating zero.
        char tip[8];
        std::snprintf(tip, sizeof tip, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
        ui::hover_text(tip);
    }
    return clicked;
}

// None: nothing chosen this frame; an empty inner optional: the no-colour choice.
std::optional<std::optional<Rgb>> color_menu(const char* id, char32_t glyph, std::string_view title, std::string_view none_text,
                                             const std::optional<Rgb>& current) {
    // Taken before the button is laid out, since the colour stripe below is placed relative to the
    // button's top-left corner.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool open = widgets::sized_tool_button(id, ui::utf8(glyph), title, ImVec2(kBarButton, kBarButton), kBarGlyph, false);
    // The stripe is 14 by 3 points, centred 4 points above the button's bottom edge: for a button
    // at (0, 0) it covers x 7 to 21 and y 22.5 to 25.5. Without a current colour none is drawn.
    if (current) {
        const float cx = at.x + kBarButton / 2, cy = at.y + kBarButton - 4;
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(cx - 7, cy - 1.5f), ImVec2(cx + 7, cy + 1.5f),
                                                  ui::to_u32(ui::rgb(current->red, current->green, current->blue)), 1.0f);
    }
    ImGui::SameLine();
    // Built from the button's id, so the font and fill menus, which live in the same window, open
    // separate popups.
    const std::string popup = std::string(id) + "-menu";
    if (open) ImGui::OpenPopup(popup.c_str());
    std::optional<std::optional<Rgb>> chosen;
    if (ImGui::BeginPopup(popup.c_str())) {
        // emplace() without arguments fills the outer optional with an empty inner one. A
        // Selectable closes its popup by itself when clicked; the swatches are plain buttons and
        // need CloseCurrentPopup.
        if (ImGui::Selectable(ui::label_id(ui::icon_caption(0xE3DE, none_text), "none").c_str(), !current)) chosen.emplace();
        ImGui::Dummy(ImVec2(0, 3));
        ImGui::PushID("palette");
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3, 3));
        for (int i = 0; i < 20; ++i) {
            ImGui::PushID(i);
            const Rgb c = rgb_of(kPalette[i]);
            if (swatch(c, current && *current == c)) {
                chosen.emplace(c);
                ImGui::CloseCurrentPopup();
            }
            ImGui::PopID();
            // Rows end after indices 4, 9, 14 and 19, where the missing SameLine lets the next
            // swatch wrap.
            if (i % 5 != 4) ImGui::SameLine();
        }
        ImGui::PopStyleVar();
        ImGui::PopID();
        ImGui::EndPopup();
    }
    return chosen;
}

}  // namespace

// Draws the format row from the active cell's format and turns each choice into one FormatChange
// for format(). The format is copied once at the top, so a change made by one control shows on the
// others in the next frame. The row's overflow is measured at the end and used to size the fields
// one frame later.
void SheetEditor::format_bar(AppCtx& ctx) {
    const auto& t = ctx.i18n;
    // The number format list and the two size fields give up what the last frame's row ran
    // past the bar's end (at 960 points the fill-down button did), down to a least width each.
    constexpr float kNumberWidth = 128.0f, kSizeWidth = 90.0f;
    constexpr float kShared = kNumberWidth + 2 * kSizeWidth;
    // The squeeze is a number of points spread in proportion over the three fields. At 77 of 308
    // the share is 0.25 and the widths become 96, 67.5 and 67.5, together 77 less than before. The
    // minimums of 88 and 64 apply after that, so a large squeeze may not be met in full.
    const float share = std::clamp(format_squeeze, 0.0f, kShared) / kShared;
    const float number_width = std::max(88.0f, kNumberWidth * (1.0f - share));
    const float size_width = std::max(64.0f, kSizeWidth * (1.0f - share));
    // Without a workbook, or with a sheet index past its end, the bar shows a default format
    // instead of reading a cell.
    const workbook::style::CellFormat f = book && sheet < book->sheets.size()
                                              ? book->format_at(sheet, active.row, active.column)
                                              : workbook::style::CellFormat{};
    if (button("bold", 0xE5BE, std::string(t.t("sheet_editor.bold")) + " (Ctrl+B)", f.bold)) {
        FormatChange c = change(FormatChange::Type::Bold);
        // The new state is the opposite of the active cell's, whatever the other selected cells
        // have.
        c.on = !f.bold;
        format(c, ctx);
    }
    if (button("italic", 0xE5C0, std::string(t.t("sheet_editor.italic")) + " (Ctrl+I)", f.italic)) {
        FormatChange c = change(FormatChange::Type::Italic);
        c.on = !f.italic;
        format(c, ctx);
    }
    // The condition tests only the outer optional, so the automatic choice gets in too and hands
    // on an empty colour.
    if (auto chosen = color_menu("font-color", 0xE6EE, t.t("sheet_editor.font_color"), t.t("sheet_editor.automatic"), f.font_color)) {
        FormatChange c = change(FormatChange::Type::FontColor);
        c.color = *chosen;
        format(c, ctx);
    }
    if (auto chosen = color_menu("fill-color", 0xE392, t.t("sheet_editor.fill_color"), t.t("sheet_editor.no_fill"), f.fill_color)) {
        FormatChange c = change(FormatChange::Type::FillColor);
        c.color = *chosen;
        format(c, ctx);
    }
    separator();
    struct AlignButton {
        const char* id;
        char32_t glyph;
        const char* key;
        Align align;
    };
    for (const AlignButton& b : {AlignButton{"align-left", 0xE484, "sheet_editor.align_left", Align::Left},
                                 AlignButton{"align-center", 0xE480, "sheet_editor.align_center", Align::Center},
                                 AlignButton{"align-right", 0xE486, "sheet_editor.align_right", Align::Right}}) {
        const bool on = f.horizontal == b.align;
        if (button(b.id, b.glyph, t.t(b.key), on)) {
            // A second click on the current alignment goes back to general.
            FormatChange c = change(FormatChange::Type::Align);
            if (!on) c.align = b.align;
            format(c, ctx);
        }
    }
    separator();

    // Maps the cell's format to a preset number; one outside 0 to 4 leaves every list entry
    // unselected.
    const std::uint8_t preset = workbook::style::number_format_of(f.number_format);
    ImGui::SetNextItemWidth(number_width);
    if (ui::begin_combo("##number-format", std::string(t.t(preset_key(preset))).c_str())) {
        for (std::uint8_t p = 0; p <= 4; ++p) {
            if (ImGui::Selectable(ui::label_id(t.t(preset_key(p)), std::to_string(p)).c_str(), p == preset)) {
                FormatChange c = change(FormatChange::Type::NumberFormat);
                // The loop number is cast straight to the enum, so NumberFormat's values,
                // preset_key's cases and the loop's range have to stay in step.
                c.preset = static_cast<workbook::style::NumberFormat>(p);
                format(c, ctx);
            }
        }
        ImGui::EndCombo();
    }
    ui::hover_text(t.t("sheet_editor.number_format"));
    ImGui::SameLine();

    if (button("borders", 0xE296, t.t("sheet_editor.borders"), false)) ImGui::OpenPopup("borders-menu");
    // Runs in every frame, not just on the click: the button only opens the popup, and BeginPopup
    // returns true for as long as it stays open.
    if (ImGui::BeginPopup("borders-menu")) {
        struct BorderItem {
            char32_t glyph;
            const char* key;
            FormatChange::BorderChoice choice;
        };
        for (const BorderItem& b : {BorderItem{0xE296, "sheet_editor.borders_all", FormatChange::BorderChoice::All},
                                    BorderItem{0xE45E, "sheet_editor.borders_outline", FormatChange::BorderChoice::Outline},
                                    BorderItem{0xE3DE, "sheet_editor.borders_none", FormatChange::BorderChoice::None}}) {
            if (ImGui::Button(ui::label_id(ui::icon_caption(b.glyph, t.t(b.key)), b.key).c_str())) {
                FormatChange c = change(FormatChange::Type::Borders);
                c.borders = b.choice;
                format(c, ctx);
                // A Button inside a popup does not close it, unlike a Selectable.
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndPopup();
    }
    separator();

    if (const workbook::Sheet* s = active_sheet()) {
        // A column without a width of its own shows the sheet's default. The value is in the
        // model's unit, characters, not in screen points.
        float width = s->column_width(active.column).value_or(s->default_width);
        ImGui::SetNextItemWidth(size_width);
        const std::string width_format = ui::utf8(0xE534) + "  %.1f";
        // A drag reports a change in many frames. The merge kind passed to set_size is the key
        // under which the history folds such a run into one undo step.
        if (ui::outlined([&] {
                return ImGui::DragFloat("##column-width", &width, 0.1f, 0.0f, 255.0f, width_format.c_str(),
                                        ImGuiSliderFlags_AlwaysClamp);
            }))
            set_size(history::MergeKind::ColumnWidth, width, ctx);
        ui::hover_text(t.t("sheet_editor.column_width"));
        // Ends the run: with no kind set, would_merge is false, so the next drag of the same
        // column gets an undo step of its own.
        if (ImGui::IsItemDeactivated()) history.merge.kind.reset();
        ImGui::SameLine();
        // Fetched again because set_size may have run since the pointer was taken; if there is no
        // sheet now, the height field shows 15.
        s = active_sheet();
        float height = s ? s->row_height(active.row).value_or(s->default_height) : 15.0f;
        ImGui::SetNextItemWidth(size_width);
        const std::string height_format = ui::utf8(0xE536) + "  %.1f";
        if (ui::outlined([&] {
                return ImGui::DragFloat("##row-height", &height, 0.25f, 0.0f, 409.0f, height_format.c_str(),
                                        ImGuiSliderFlags_AlwaysClamp);
            }))
            set_size(history::MergeKind::RowHeight, height, ctx);
        ui::hover_text(t.t("sheet_editor.row_height"));
        if (ImGui::IsItemDeactivated()) history.merge.kind.reset();
        ImGui::SameLine();
        separator();
    }

    // The second argument of shift picks between inserting (false) and deleting (true); the delete
    // menu below passes true.
    if (button("insert-rows", 0xE5A0, t.t("sheet_editor.insert_rows"), false)) shift(Axis::Rows, false, ctx);
    if (button("insert-columns", 0xE544, t.t("sheet_editor.insert_columns"), false)) shift(Axis::Columns, false, ctx);
    if (button("delete", 0xE4A6, t.t("sheet_editor.delete"), false)) ImGui::OpenPopup("delete-menu");
    if (ImGui::BeginPopup("delete-menu")) {
        if (ImGui::Button(ui::label_id(ui::icon_caption(0xE5A2, t.t("sheet_editor.delete_rows")), "rows").c_str())) {
            shift(Axis::Rows, true, ctx);
            ImGui::CloseCurrentPopup();
        }
        if (ImGui::Button(ui::label_id(ui::icon_caption(0xE546, t.t("sheet_editor.delete_columns")), "columns").c_str())) {
            shift(Axis::Columns, true, ctx);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    if (button("fill-down", 0xE05C, std::string(t.t("sheet_editor.fill_down")) + " (Ctrl+D)", false)) fill_down(ctx);
    // Must follow the fill-down button directly, as it reads the last item's right edge. The
    // result is positive when the row runs past the content's edge and negative when room is left.
    const float over = ImGui::GetItemRectMax().x - (ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x);
    // Adding to the old squeeze lets the fields shrink and grow back: from 40, an overflow of 10
    // gives 50, and 15 points to spare give 25. The clamp stops spare room from building up as a
    // negative squeeze.
    format_squeeze = std::clamp(format_squeeze + over, 0.0f, kShared);
    // Closes the row that the last button's SameLine left open.
    ImGui::NewLine();
}

// Both fields are refilled each frame from a draft if there is one (name_box, editing) and from
// the selection or the active cell otherwise. Typing creates the draft, and Enter acts on it
// through jump_to or commit.
void SheetEditor::formula_bar(AppCtx& ctx) {
    // Name box: the selection's address, or what the user is typing there.
    std::string box = name_box ? *name_box : selection().a1();
    {
        ui::FontScope mono(ui::Family::Monospace, 13.5f);
        ImGui::SetNextItemWidth(72);
        // Typing replaces the address shown, as a new one is what the box is for.
        if (ui::input_string("##name-box", "", box, ImGuiInputTextFlags_AutoSelectAll)) name_box = box;
        ui::note_drawn(tool_rects, "name-box");
    }
    // Deactivation alone also happens on a click elsewhere or on Escape, so the key is checked as
    // well; those ways out drop the typed address without jumping.
    const bool box_enter = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
    ui::hover_text(ctx.i18n.t("sheet_editor.name_box"));
    if (ImGui::IsItemDeactivated()) {
        // box is a separate string, so the typed address is still there for jump_to after the
        // draft is cleared.
        name_box.reset();
        if (box_enter) jump_to(box, ctx);
    }
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(theme::current().weak_text));
    ui::text(ui::utf8(0xEBE4));
    ImGui::PopStyleColor();
    ImGui::SameLine();

    std::string text;
    if (editing)
        text = *editing;
    else if (const workbook::Sheet* s = active_sheet())
        if (const workbook::Cell* c = s->cell(active.row, active.column)) text = c->input();
    // A value that could not be recomputed says why beside its formula.
    static const std::string kNone;
    // No reason is shown during an edit. kNone is a static string so that both branches are
    // lvalues and the reference binds to the cached text without a copy.
    const std::string& stale = editing ? kNone : stale_reason(ctx);
    // The text's width plus 12 points, at most half of what is left: with 800 points free, a text
    // of 100 takes 112 and one of 500 is held to 400.
    const float reason_width = stale.empty() ? 0.0f : std::min(ImGui::CalcTextSize(stale.c_str()).x + 12.0f,
                                                               ImGui::GetContentRegionAvail().x * 0.5f);
    // A negative width makes Dear ImGui end the field that many points before the right edge,
    // which keeps the space for the reason.
    ImGui::SetNextItemWidth(stale.empty() ? -1.0f : -reason_width);
    if (ui::input_string("##formula-bar", "", text)) {
        // The whole text becomes the draft, so the next frame shows it instead of the cell's
        // stored input.
        editing = text;
        in_cell = false;
    }
    // Only Enter commits here; leaving the field in another way keeps editing as it stands.
    if (ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) commit(ctx);
    if (!stale.empty()) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(theme::error_text()));
        // Cuts a reason that is wider than its share of the row; the hover text below gives it in
        // full.
        ImGui::PushClipRect(ImGui::GetCursorScreenPos(),
                            ImVec2(ImGui::GetCursorScreenPos().x + reason_width, ImGui::GetCursorScreenPos().y + 40.0f), true);
        ui::text(stale);
        ImGui::PopClipRect();
        ImGui::PopStyleColor();
        ui::hover_text(stale);
    }
}

// Called every frame by formula_bar, so the answer is cached by sheet, active cell and revision. A
// change to the workbook has to change revision, or the old reason stays on show. The returned
// reference is into the cache, and the next call with another key overwrites its text.
const std::string& SheetEditor::stale_reason(const AppCtx& ctx) {
    SourceCache& c = stale_cache_;
    const workbook::CellRange here(active, active);
    if (c.sheet == sheet && c.range == here && c.revision == revision) return c.text;
    // The key is stored before the early returns, so "no reason" is remembered as an empty text
    // and not worked out again each frame.
    c = SourceCache{sheet, here, revision, {}};
    if (!book) return c.text;
    const auto why = workbook::eval::untrusted(book->sheets, sheet, active);
    if (!why) return c.text;
    const std::string_view key = workbook::eval::untrusted_key(why->why);
    using Why = workbook::eval::Untrusted::Why;
    // With no detail there is nothing to put into the keyed message, so a fixed sentence is used.
    if (why->why == Why::Unknown && why->detail.empty()) {
        c.text = ctx.i18n.t("sheet_editor.stale_invalid");
    } else {
        // The same detail goes in under both names, so a message can use either placeholder.
        c.text = ctx.i18n.tf(key, {{"name", why->detail}, {"cell", why->detail}});
    }
    return c.text;
}

void SheetEditor::sheet_tabs(AppCtx& ctx) {
    // The names are copied because rename and select_sheet are called inside the loop, which then
    // does not depend on the workbook's sheet list staying unchanged.
    std::vector<std::string> names;
    if (book)
        for (const workbook::Sheet& s : book->sheets) names.push_back(s.name);
    // Gives the last item's rectangle as left, top, right, bottom, so it must be called right
    // after the item it is meant for.
    const auto item_rect = [] {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        return std::array<float, 4>{a.x, a.y, b.x, b.y};
    };
    tab_rects.assign(names.size(), {});
    for (std::size_t i = 0; i < names.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        if (renaming && renaming->first == i) {
            ImGui::SetNextItemWidth(120);
            // Focus once: asked again every frame, the field would restart its selection.
            if (focus_rename) {
                ImGui::SetKeyboardFocusHere();
                focus_rename = false;
            }
            // Escape deactivates the field too, so this flag is what tells cancelling from
            // finishing; Enter or a click elsewhere renames.
            const bool escaped = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
            ui::input_string("##rename", "", renaming->second);
            tab_rects[i] = item_rect();
            if (ImGui::IsItemDeactivated() || escaped) {
                // Escape keeps the old name: the field is left without renaming.
                std::string name = std::move(renaming->second);
                // The name was moved out first because reset destroys the string; the rename state
                // is already cleared when rename runs.
                renaming.reset();
                if (!escaped) rename(i, name, ctx);
            }
        } else {
            const bool selected = i == sheet;
            // The tab is sized to its name plus 8 points. A width of 0 would make the Selectable
            // fill the rest of the row and leave no room for the next tabs.
            const ImVec2 size = ImGui::CalcTextSize(names[i].c_str());
            if (ImGui::Selectable(ui::label_id(names[i], "tab").c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick,
                                  ImVec2(size.x + 8, 0))) {
                // The first click of a double click has already selected the sheet; the second
                // opens the rename field, which appears in the next frame.
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                    renaming.emplace(i, names[i]);
                    focus_rename = true;
                }
                else
                    select_sheet(i, ctx);
            }
            tab_rects[i] = item_rect();
            if (selected)
                ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                                    ui::to_u32(theme::current().border), 4.0f);
            ui::hover_text(ctx.i18n.t("sheet_editor.rename_hint"));
        }
        ImGui::PopID();
        ImGui::SameLine();
    }
    const bool add = widgets::sized_tool_button("add-sheet", ui::utf8(0xE3D4), ctx.i18n.t("sheet_editor.add_sheet"),
                                                ImVec2(34, 34), 18.0f, false);
    // Read while the button is still the last item, before add_sheet runs.
    add_sheet_rect = item_rect();
    if (add) add_sheet(ctx);
}

}  // namespace ovisto::desktop::sheet_editor
