/*
 * Turns a list of on-screen sizes into running start offsets and finds the span that holds an
 * offset by binary search over them.
 */
#include "app/editor/sheet/layout.hpp"

#include <algorithm>
#include <cmath>

namespace ovisto::desktop::sheet_editor::layout {

Axis Axis::from_sizes(std::span<const float> sizes) {
    Axis axis;
    axis.starts.reserve(sizes.size());
    double at = 0;
    for (float s : sizes) {
        axis.starts.push_back(static_cast<float>(at));
        // A negative size counts as zero, so starts never decrease, as the search in index_at
        // needs.
        at += std::max(0.0f, s);
    }
    axis.total = static_cast<float>(at);
    return axis;
}

std::uint32_t Axis::index_at(float v) const {
    if (starts.empty()) return 0;
    if (std::isnan(v)) return 0;
    // The count of starts not greater than v, less one.
    const auto n = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), v) - starts.begin());
    // With starts 0, 10, 10, a v of 10 gives index 2, skipping the zero-size span.
    if (n == 0) return 0;
    return static_cast<std::uint32_t>(std::min(n - 1, starts.size() - 1));
}

}  // namespace ovisto::desktop::sheet_editor::layout
