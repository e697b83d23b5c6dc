/*
 * Decides which left items stay visible in one pass over their priorities, without drawing
 * anything or keeping state between calls.
 */
#include "app/ui/bar_fit.hpp"

#include <algorithm>

namespace ovisto::desktop::ui {

BarFit fit_bar(std::span<const float> left, std::span<const std::size_t> priority, std::size_t kept, float right,
               float width, float more_width, float gap) {
    BarFit out;
    out.shown.assign(left.size(), false);
    out.left_room = std::max(0.0f, width - right - gap);
    float all = 0;
    for (float w : left) all += std::max(0.0f, w);
    if (all + gap + right <= width) {
        for (std::size_t i = 0; i < left.size(); ++i) out.shown[i] = left[i] >= 0;
        out.whole = true;
        return out;
    }
    // The menu button's room is set aside only here, once the items are known not to fit without
    // it.
    const float budget = width - right - gap - more_width;
    float used = 0;
    for (std::size_t n = 0; n < priority.size(); ++n) {
        const std::size_t i = priority[n];
        if (i >= left.size() || left[i] < 0) continue;
        // A narrower item can follow one that failed: with a budget of 100, widths 60, 50, 30 show
        // the first and third.
        if (n < kept || used + left[i] <= budget) {
            out.shown[i] = true;
            used += left[i];
        } else {
            out.more = true;
        }
    }
    return out;
}

}  // namespace ovisto::desktop::ui
