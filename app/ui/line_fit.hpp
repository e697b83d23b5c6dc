// A short message laid out inside a small box (a page thumbnail, a card): broken at spaces
// into lines no wider than the box, a word wider than a line broken between characters, and
// no more lines than the box holds; when some are left over the last line shown ends in "…"
// and the owner shows the whole text some other way (a tooltip).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ovisto::desktop::ui {

struct FittedLines {
    std::vector<std::string> lines;
    bool cut = false;  // some of the text is not in `lines`
};

// `wide` measures a piece of text in the box's units; `max_lines` below 1 is taken as 1.
FittedLines fit_lines(std::string_view text, float width, std::size_t max_lines,
                      const std::function<float(std::string_view)>& wide);

}  // namespace ovisto::desktop::ui
