/*
 * Matches a page's sides against a table of papers stored shorter side first, and turns a page by
 * sorting its two sides, so a page already the right way round stays as it is.
 */
#include "core/document/page.hpp"

#include <algorithm>
#include <cmath>

namespace ovisto::document::page {

namespace {

struct PaperSize {
    Paper paper;
    float shorter;
    float longer;
};

constexpr PaperSize kPapers[] = {
    {Paper::A4, 595.27563f, 841.8898f},
    {Paper::Letter, 612.0f, 792.0f},
    {Paper::A5, 419.52756f, 595.27563f},
    {Paper::Legal, 612.0f, 1008.0f},
};

}  // namespace

std::optional<Paper> PageSetup::paper() const {
    // fmin/fmax take the other side when one is NaN.
    float shorter = std::fmin(width, height);
    float longer = std::fmax(width, height);
    // With one side NaN both values equal the other side, and no paper here is near enough to
    // square to match that.
    for (const auto& p : kPapers) {
        if (std::fabs(shorter - p.shorter) <= 2.0f && std::fabs(longer - p.longer) <= 2.0f) return p.paper;
    }
    return std::nullopt;
}

void PageSetup::set_orientation(Orientation orientation) {
    float small = std::min(width, height);
    float large = std::max(width, height);
    if (orientation == Orientation::Portrait) {
        width = small;
        height = large;
    } else {
        width = large;
        height = small;
    }
}

}  // namespace ovisto::document::page
