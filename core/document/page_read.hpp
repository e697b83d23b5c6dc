// Page sides and margins as a reader takes them from a file: clamped to a page of a few
// metres, since the editor's ruler, its layout and the PDF export all walk a page by its size.
#pragma once

#include <algorithm>
#include <cmath>

#include "core/base/limits.hpp"

namespace ovisto::document::page {

// A side within the sides a page may have; one that is not above 0 (or no number) keeps
// `fallback`.
inline float side_read(float value, float fallback) {
    if (!(value > 0)) return fallback;
    return std::clamp(value, limits::kPageMinSidePoints, limits::kPageMaxSidePoints);
}

// A margin or band distance from 0 to the longest side; no number keeps `fallback`.
inline float margin_read(float value, float fallback) {
    if (std::isnan(value)) return fallback;
    return std::clamp(value, 0.0f, limits::kPageMaxSidePoints);
}

}  // namespace ovisto::document::page
