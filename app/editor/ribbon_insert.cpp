// The symbol picker and the table-size grid of the Insert tab.
#include "app/editor/ribbon_insert.hpp"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "app/editor/ribbon.hpp"
#include "app/editor/ribbon_bar.hpp"
#include "app/editor/ui_pieces.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"

namespace ovisto::desktop::editor::ribbon {

// --- symbols

void remember_symbol(std::vector<std::string>& recent, std::string_view symbol) {
    // Erasing first keeps each symbol in the list once: with a, b, c, picking c gives c, a, b.
    // `symbol` must not view an entry of `recent`, since the erase moves or destroys the strings
    // before the copy is made; `symbol_picker` passes its own string.
    std::erase(recent, symbol);
    recent.insert(recent.begin(), std::string(symbol));
    // Trims from the back, so the oldest entry goes when an eleventh symbol arrives.
    if (recent.size() > kRecentSymbols) recent.resize(kRecentSymbols);
}

void symbol_section(const I18n& i18n, std::string_view title_key,
                    const std::vector<std::string_view>& symbols, std::optional<std::string>& picked) {
    {
        // The braces limit the small font to the title; the buttons below set their own.
        ui::FontScope small(ui::Family::Proportional, 12.0f);
        pieces::text_weak(i18n.t(title_key));
    }
    // The title key separates the sections' IDs, because a recent symbol also appears in its home
    // section and the index alone would repeat between sections. Passing begin and end means the
    // view needs no terminating zero.
    ImGui::PushID(title_key.data(), title_key.data() + title_key.size());
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 2));
    ImGui::BeginGroup();
    {
        ui::FontScope glyphs(ui::Family::Proportional, 17.0f);
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            // Indices 0, 10, 20 and so on start a new line, the rest continue it; the 30 letters
            // fill three lines.
            if (i % 10 != 0) ImGui::SameLine();
            ImGui::PushID(int(i));
            const std::string label(symbols[i]);
            // `picked` is written only on a click, so a pick from an earlier section survives the
            // sections drawn after it.
            if (ImGui::Button(label.c_str(), ImVec2(30, 28))) picked = label;
            ImGui::PopID();
        }
    }
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    ImGui::PopID();
}

std::optional<std::string> Ribbon::symbol_picker(const I18n& i18n) {
    std::optional<std::string> picked;
    if (!recent_symbols.empty()) {
        // A copy: the list may change under the click below.
        const std::vector<std::string> recent = recent_symbols;
        // The views point into the local copy, which outlives the call; `picked` owns its text.
        symbol_section(i18n, "editor.symbols_recent",
                       std::vector<std::string_view>(recent.begin(), recent.end()), picked);
    }
    symbol_section(i18n, "editor.symbols_letters",
                   std::vector<std::string_view>(kLetters.begin(), kLetters.end()), picked);
    symbol_section(i18n, "editor.symbols_digraphs",
                   std::vector<std::string_view>(kDigraphs.begin(), kDigraphs.end()), picked);
    symbol_section(i18n, "editor.symbols_common",
                   std::vector<std::string_view>(kCommon.begin(), kCommon.end()), picked);
    // Updated after the last section is drawn, so the new order shows from the next frame.
    if (picked) remember_symbol(recent_symbols, *picked);
    return picked;
}

// --- grid

std::optional<std::pair<std::size_t, std::size_t>> grid_size_at(float dx, float dy) {
    // Written as a negated test so that NaN is rejected along with negative offsets.
    if (!(dx >= 0.0f && dy >= 0.0f)) return std::nullopt;
    // Dividing by the pitch, not the cell size, gives each gap to the cell before it. For dx 20
    // and dy 70, column is 0 and row is 3, which returns (4, 1).
    const float row = std::floor(dy / kGridPitch), column = std::floor(dx / kGridPitch);
    if (row >= kGridCells || column >= kGridCells) return std::nullopt;
    return std::pair{std::size_t(row) + 1, std::size_t(column) + 1};
}

std::string grid_label(const I18n& i18n, const std::optional<std::pair<std::size_t, std::size_t>>& hovered) {
    if (!hovered) return std::string(i18n.t("editor.insert_table"));
    const std::string rows = std::to_string(hovered->first), columns = std::to_string(hovered->second);
    return i18n.tf("editor.table_size", {{"rows", rows}, {"columns", columns}});
}

std::optional<std::pair<std::size_t, std::size_t>> grid_picker(const I18n& i18n) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID id = window->GetID("table-grid");
    // Taken before `ItemSize` advances the cursor; hit testing and drawing both measure from this
    // corner.
    const ImVec2 at = window->DC.CursorPos;
    const ImRect rect(at, ImVec2(at.x + kGridSide, at.y + kGridSide));
    // Reserves the space even when `ItemAdd` reports the grid as clipped; in that case nothing is
    // drawn and no size is hovered.
    ImGui::ItemSize(rect.GetSize());
    std::optional<std::pair<std::size_t, std::size_t>> hovered_size;
    bool clicked = false;
    if (ImGui::ItemAdd(rect, id)) {
        bool hovered = false, held = false;
        clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held);
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        // ImGui marks a missing mouse with an invalid position, which must not be turned into a
        // cell.
        if (hovered && ImGui::IsMousePosValid(&mouse))
            hovered_size = grid_size_at(mouse.x - at.x, mouse.y - at.y);

        const theme::Palette& palette = theme::current();
        const ImU32 lit_fill = ui::to_u32(ui::scaled(accent(), 0.25f));
        const ImU32 lit_stroke = ui::to_u32(accent());
        const ImU32 fill = ui::to_u32(palette.window_fill);
        const ImU32 stroke = ui::to_u32(palette.border);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        for (int r = 0; r < kGridCells; ++r) {
            for (int c = 0; c < kGridCells; ++c) {
                const ImVec2 min(at.x + kGridPitch * float(c), at.y + kGridPitch * float(r));
                const ImVec2 max(min.x + kGridCell, min.y + kGridCell);
                // Sizes count from 1 and the loops from 0, so `<` lights the whole block from the
                // top-left corner: (4, 1) lights rows 0 to 3 of column 0.
                const bool lit = hovered_size && std::size_t(r) < hovered_size->first &&
                                 std::size_t(c) < hovered_size->second;
                draw->AddRectFilled(min, max, lit ? lit_fill : fill, 2.0f);
                draw->AddRect(min, max, lit ? lit_stroke : stroke, 2.0f, 0, 1.0f);
            }
        }
    }
    pieces::text(grid_label(i18n, hovered_size));
    // A press can come without the pointer over a cell, for example from the keyboard; it has no
    // size and returns nothing.
    if (clicked && hovered_size) return hovered_size;
    return std::nullopt;
}

}  // namespace ovisto::desktop::editor::ribbon
