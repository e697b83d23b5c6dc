// The two pickers of the Insert tab's menus: the symbol sections with the recently used
// symbols, and the table-size grid.
//
//   --- symbols   kLetters, kDigraphs, kCommon, remember_symbol, symbol_section
//   --- grid      kGridCells, grid_size_at, grid_label, grid_picker
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state/i18n.hpp"

namespace ovisto::desktop::editor::ribbon {

// --- symbols

// The letters of the Uzbek and Karakalpak alphabets a keyboard often lacks, the Latin letters
// with the turned comma as one entry each, and common typographic symbols.
inline constexpr std::array<std::string_view, 30> kLetters = {
    "ә", "Ә", "ғ", "Ғ", "қ", "Қ", "ң", "Ң", "ө", "Ө", "ү", "Ү", "ў", "Ў", "ҳ",
    "Ҳ", "á", "Á", "ǵ", "Ǵ", "ı", "ń", "Ń", "ó", "Ó", "ú", "Ú", "ʻ", "ʼ", "№",
};
inline constexpr std::array<std::string_view, 4> kDigraphs = {"oʻ", "gʻ", "Oʻ", "Gʻ"};
inline constexpr std::array<std::string_view, 30> kCommon = {
    "©", "®",    "™", "§", "¶", "—", "–", "«", "»", "„", "“", "”", "€", "£", "₽",
    "$", "soʻm", "±", "×", "÷", "≤", "≥", "≠", "≈", "∞", "°", "…", "•", "½", "‰",
};
inline constexpr std::size_t kRecentSymbols = 10;

// Puts `symbol` first in `recent`, dropping its older place and whatever passes ten entries.
void remember_symbol(std::vector<std::string>& recent, std::string_view symbol);

// One section of the symbol popup: the weak title, then a grid of ten buttons a row. A click
// puts the symbol into `picked` (a later click in the frame wins).
void symbol_section(const I18n& i18n, std::string_view title_key,
                    const std::vector<std::string_view>& symbols, std::optional<std::string>& picked);

// --- grid

inline constexpr int kGridCells = 8;        // rows and columns offered
inline constexpr float kGridPitch = 21.0f;  // px from one cell to the next
inline constexpr float kGridCell = 18.0f;   // px a cell is drawn
inline constexpr float kGridSide = 165.0f;  // px the grid takes

// The (rows, columns) a pointer at (dx, dy) from the grid's top-left corner hovers; a gap
// belongs to the cell before it. None outside the 8 × 8 cells.
std::optional<std::pair<std::size_t, std::size_t>> grid_size_at(float dx, float dy);

// The label under the grid: "4 × 1 table" while a size is hovered, else "Insert table".
std::string grid_label(const I18n& i18n, const std::optional<std::pair<std::size_t, std::size_t>>& hovered);

// The table-size grid with its label; the size clicked in this frame.
std::optional<std::pair<std::size_t, std::size_t>> grid_picker(const I18n& i18n);

}  // namespace ovisto::desktop::editor::ribbon
