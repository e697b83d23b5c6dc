// Grids of large selectable cards (an icon tile, a title and a description), as the
// document generator shows its templates and the papers screen its kinds. The caller owns
// the selection and passes it in every frame; the grid reports the card clicked.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

namespace ovisto::desktop::widgets::task_card {

inline constexpr float kGap = 12.0f;
inline constexpr float kMargin = 18.0f;
inline constexpr float kTile = 52.0f;
inline constexpr float kTileGap = 16.0f;
inline constexpr float kMinHeight = 118.0f;

struct CardSpec {
    std::string_view icon;
    std::string_view title;
    std::string_view description;
};

// How many columns of what width fit `available` points.
struct Columns {
    std::size_t count = 1;
    float card_width = 0;
    bool operator==(const Columns&) const = default;
};
Columns columns(float available, float min_width, std::size_t max_columns);
// The width the texts wrap at: card width − 104, at least 1.
float text_width(float card_width);
// The larger of 118 and the text block's height + 36.
float card_height(float title_height, float description_height);

struct TaskCard {
    std::string icon;
    std::string title;
    std::string description;
    ImVec2 title_size{};
    ImVec2 description_size{};
    float width = 0;

    // Measures the texts at the card's wrap width in their fonts.
    static TaskCard layout(std::string_view icon, std::string_view title, std::string_view description, float width);
    float height() const { return card_height(title_size.y, description_size.y); }
    // Draws the card `row_height` high at the cursor; true when clicked in this frame.
    bool show(std::string_view id, bool selected, float row_height) const;
};

// The cards in rows; the index clicked in this frame.
std::optional<std::size_t> card_grid(std::string_view id, std::span<const CardSpec> cards, std::size_t max_columns,
                                     std::optional<std::size_t> selected, float min_width);

}  // namespace ovisto::desktop::widgets::task_card
