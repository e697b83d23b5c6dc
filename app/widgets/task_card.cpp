/*
 * Lays out and paints rows of clickable cards. For each frame the grid picks a column count from
 * the free width, measures a whole row of cards, and then draws them all at the height of the
 * tallest. Measuring and painting are separate steps on the same card object, and both must use
 * the same fonts, sizes and wrap width or the texts would no longer sit centred. The click travels
 * back up as an index; nothing is remembered between frames.
 */
#include "app/widgets/task_card.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <imgui_internal.h>

#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::widgets::task_card {

// The quotient leaves the gaps out, so cards can come out narrower than `min_width`: 660 available
// at 220 with up to 4 columns gives 3 columns of (660 − 24) / 3 = 212.
Columns columns(float available, float min_width, std::size_t max_columns) {
    const std::size_t max = std::max<std::size_t>(max_columns, 1);
    const double q = min_width > 0 ? std::floor(double(available) / double(min_width)) : 0.0;
    std::size_t fit = 0;
    // The comparison is made in doubles because casting a value too large for size_t is undefined.
    // A quotient that is zero, negative, infinite or NaN leaves `fit` at 0, which becomes one
    // column below.
    if (std::isfinite(q) && q > 0) fit = q >= double(max) ? max : static_cast<std::size_t>(q);
    Columns c;
    c.count = fit == 0 ? 1 : std::min(fit, max);
    c.card_width = (available - kGap * float(c.count - 1)) / float(c.count);
    return c;
}

// The floor of 1 matters because ImGui takes a wrap width of 0 as no wrapping at all.
float text_width(float card_width) { return std::max(card_width - 2 * kMargin - kTile - kTileGap, 1.0f); }

// The 4 is the gap between title and description that `show` also leaves. The minimum height holds
// until the two texts together pass 78 points (78 + 4 + 36 = 118).
float card_height(float title_height, float description_height) {
    return std::max(kMinHeight, title_height + 4.0f + description_height + 36.0f);
}

TaskCard TaskCard::layout(std::string_view icon, std::string_view title, std::string_view description, float width) {
    TaskCard card{std::string(icon), std::string(title), std::string(description), {}, {}, width};
    const float wrap = text_width(width);
    auto measure = [wrap](ui::Family family, float size, const std::string& text) {
        // ImGui counts an empty string as one line high; a missing text should take no height.
        if (text.empty()) return ImVec2(0, 0);
        ImFont* f = ui::font(family, size);
        return f->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), text.data() + text.size());
    };
    card.title_size = measure(ui::Family::Strong, 16.0f, card.title);
    card.description_size = measure(ui::Family::Proportional, 15.0f, card.description);
    return card;
}

// Needs a card made by `layout`, whose measured sizes place the texts. `row_height` may exceed the
// card's own height, and the tile and text block are centred in it.
bool TaskCard::show(std::string_view id, bool selected, float row_height) const {
    ImGui::PushID(id.data(), id.data() + id.size());
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 size(width, row_height);
    // The button takes the click and moves the cursor on; everything after it is painted straight
    // into the draw list over the same rectangle and does not affect layout.
    const bool clicked = ImGui::InvisibleButton("card", size);
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    const bool dark = dark_style();
    const auto& p = theme::current();
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(min, max, ui::to_u32(p.window_fill), 12.0f);
    const float stroke = selected ? 2.0f : hovered ? 1.5f : 1.0f;
    const ui::Rgba border = selected || hovered ? accent(dark) : p.border;
    // Drawn inside the rectangle.
    const float in = stroke / 2;
    list->AddRect(ImVec2(min.x + in, min.y + in), ImVec2(max.x - in, max.y - in), ui::to_u32(border), 12.0f, 0, stroke);
    const ImVec2 tile(min.x + kMargin, min.y + (row_height - kTile) / 2);
    list->AddRectFilled(tile, ImVec2(tile.x + kTile, tile.y + kTile), ui::to_u32(accent_at(dark, 0.12f)), 10.0f);
    if (!icon.empty()) {
        ImFont* f = ui::font(ui::Family::Proportional, 26.0f);
        const ImVec2 g = f->CalcTextSizeA(26.0f, FLT_MAX, 0, icon.data(), icon.data() + icon.size());
        list->AddText(f, 26.0f, ImVec2(tile.x + (kTile - g.x) / 2, tile.y + (kTile - g.y) / 2), ui::to_u32(accent(dark)),
                      icon.data(), icon.data() + icon.size());
    }
    // With a row of 118, a title of 20 and a description of 36, the block is 60 high and starts 59
    // − 30 = 29 below the card's top.
    const float block = title_size.y + 4.0f + description_size.y;
    const float left = tile.x + kTile + kTileGap;
    const float top = min.y + row_height / 2 - block / 2;
    const float wrap = text_width(width);
    if (!title.empty())
        list->AddText(ui::font(ui::Family::Strong, 16.0f), 16.0f, ImVec2(left, top), ui::to_u32(p.text),
                      title.data(), title.data() + title.size(), wrap);
    if (!description.empty())
        list->AddText(ui::font(ui::Family::Proportional, 15.0f), 15.0f, ImVec2(left, top + title_size.y + 4.0f),
                      ui::to_u32(p.weak_text), description.data(), description.data() + description.size(), wrap);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return clicked;
}

std::optional<std::size_t> card_grid(std::string_view id, std::span<const CardSpec> cards, std::size_t max_columns,
                                     std::optional<std::size_t> selected, float min_width) {
    if (cards.empty()) return std::nullopt;
    const Columns c = columns(ImGui::GetContentRegionAvail().x, min_width, max_columns);
    std::optional<std::size_t> clicked;
    ImGui::PushID(id.data(), id.data() + id.size());
    for (std::size_t row = 0; row * c.count < cards.size(); ++row) {
        std::vector<TaskCard> laid;
        float height = kMinHeight;
        // The last row may be short: 5 cards in 3 columns give indices 0 to 2, then 3 and 4. The
        // row is measured in full before any card is drawn, since the first card already needs the
        // final height.
        for (std::size_t i = row * c.count; i < std::min(cards.size(), (row + 1) * c.count); ++i) {
            laid.push_back(TaskCard::layout(cards[i].icon, cards[i].title, cards[i].description, c.card_width));
            height = std::max(height, laid.back().height());
        }
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kGap, ImGui::GetStyle().ItemSpacing.y));
        for (std::size_t k = 0; k < laid.size(); ++k) {
            const std::size_t index = row * c.count + k;
            if (k > 0) ImGui::SameLine();
            // The index in the whole grid serves as ID, as a position within the row would repeat
            // from row to row.
            if (laid[k].show(std::to_string(index), selected == index, height)) clicked = index;
        }
        ImGui::PopStyleVar();
        // Rows stand 12 points apart: the toolkit adds its own spacing after the row.
        const float extra = std::round((kGap - ImGui::GetStyle().ItemSpacing.y) * 32.0f) / 32.0f;
        // With a vertical item spacing of 4 this adds 8; a spacing above 12 makes `extra` negative
        // and pulls the next row up.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + extra);
    }
    ImGui::PopID();
    return clicked;
}

}  // namespace ovisto::desktop::widgets::task_card
