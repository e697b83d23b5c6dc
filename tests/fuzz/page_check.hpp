// A page read from any bytes stays within the page limits: sides within the shortest and
// longest a page may have, margins and band distances from 0 to the longest side.
#pragma once

#include "core/base/limits.hpp"
#include "core/document/page.hpp"

namespace ovisto::fuzz {

inline void page_check(const document::PageSetup& p) {
    const auto side = [](float v) {
        return v >= limits::kPageMinSidePoints && v <= limits::kPageMaxSidePoints;
    };
    const auto margin = [](float v) { return v >= 0 && v <= limits::kPageMaxSidePoints; };
    if (!side(p.width) || !side(p.height)) __builtin_trap();
    if (!margin(p.margin_top) || !margin(p.margin_right) || !margin(p.margin_bottom) || !margin(p.margin_left) ||
        !margin(p.header_distance) || !margin(p.footer_distance))
        __builtin_trap();
}

}  // namespace ovisto::fuzz
