// The sheet grid's axes: where each column (or row) starts along one direction, as prefix
// sums of the on-screen sizes, with the unit conversions between the model and the screen.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ovisto::desktop::sheet_editor::layout {

// Model units to screen points and back. Widths are in characters, heights in points.
inline float width_points(float characters) { return characters * 7.0f + 5.0f > 0 ? characters * 7.0f + 5.0f : 0.0f; }
inline float height_points(float points) { return points * 1.6f > 0 ? points * 1.6f : 0.0f; }
// The narrowest a resize stores: 12 points on screen (1 character) and 8 points (5 points).
inline float width_characters(float size) { return ((size > 12.0f ? size : 12.0f) - 5.0f) / 7.0f; }
inline float height_model(float size) { return (size > 8.0f ? size : 8.0f) / 1.6f; }

// Adds one to an index without wrapping past the largest value.
inline std::uint32_t next(std::uint32_t i) { return i == UINT32_MAX ? i : i + 1; }

struct Axis {
    std::vector<float> starts;  // offset of each column (row) from the first; non-decreasing
    float total = 0;

    // Prefix sums of the sizes, summed in double so a million rows do not drift.
    static Axis from_sizes(std::span<const float> sizes);

    std::uint32_t count() const { return static_cast<std::uint32_t>(starts.size()); }
    // Indices past the list read as `total`, so a move beyond the grid lands on its end line.
    float start(std::uint32_t i) const { return i < starts.size() ? starts[i] : total; }
    float end(std::uint32_t i) const { return start(next(i)); }
    float size(std::uint32_t i) const { return end(i) - start(i); }
    // The index whose span holds `v`: offsets before the first give 0, past the end the last;
    // NaN counts as before every start; 0 for an empty axis.
    std::uint32_t index_at(float v) const;
};

}  // namespace ovisto::desktop::sheet_editor::layout
