// A row of tabs, each an icon and a label; the selected one is underlined in the accent.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace ovisto::desktop::widgets {

using Tab = std::pair<char32_t, std::string>;

// Returns the position clicked this frame, if any.
std::optional<std::size_t> tab_bar(std::span<const Tab> tabs, std::size_t selected);

}  // namespace ovisto::desktop::widgets
