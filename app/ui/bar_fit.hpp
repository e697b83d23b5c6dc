// How a bar's two groups share one row: the right group gets its room first, the left group
// keeps its items by priority and puts the rest in a "more" menu, so nothing is drawn over
// another and every item takes clicks only where it is drawn.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace ovisto::desktop::ui {

struct BarFit {
    std::vector<bool> shown;  // for each left item, in draw order
    bool whole = false;       // every present item shown beside the right group, no "more"
    bool more = false;        // some present item went to the "more" menu
    float left_room = 0;      // the left group's room from the row's left edge
};

// Where a bar's groups drew in the last frame, in x from the bar window's left edge: the
// left group's right end (the "more" button included), the right group's ends, the row's end.
struct BarExtent {
    float left_end = 0;
    float right_start = 0;
    float right_end = 0;
    float row_end = 0;
};

// `left`: each left item's width in draw order, negative for one that is absent;
// `priority`: indices into `left` in the order they keep their place; the first `kept` of
// them stay whatever the room (their owner clips them to `left_room`); `right`: the right
// group's width; `width`: the whole row. With every item whole the left group shows all;
// else it keeps items while they fit beside a button of `more_width`. `gap` lies between
// the two groups.
BarFit fit_bar(std::span<const float> left, std::span<const std::size_t> priority, std::size_t kept, float right,
               float width, float more_width, float gap);

}  // namespace ovisto::desktop::ui
