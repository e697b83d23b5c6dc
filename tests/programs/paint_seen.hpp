// A probe's own look at each paint of the text engine, after the engine drew it: the stand-in
// for the engine's paint (text_log.cpp) tells the one look set here (paint_log.hpp sets it).
#pragma once

#include <cstddef>

#include <imgui.h>

#include "app/ui/text/text_system.hpp"

namespace ovisto::test::text_log {

using PaintSeen = void (*)(desktop::ui::text::TextSystem& system, const desktop::ui::text::Galley& galley,
                           ImVec2 origin, const desktop::ui::text::Rect& clip);
void on_paint(PaintSeen seen);

// The ink above the baseline of slot `k` of a painted row when it is a capital Latin letter, in
// pixels; 0 for any other character.
inline float capital_top(desktop::ui::text::TextSystem& system, const desktop::ui::text::Galley& galley,
                         const desktop::ui::text::Row& row, std::size_t k) {
    const desktop::ui::text::Slot& s = row.slots()[k];
    if (s.chr < U'A' || s.chr > U'Z' || s.face == nullptr) return 0;
    for (const auto& face : galley.faces)
        if (face.get() == s.face)
            return float(system.atlas().glyph(face, s.glyph, row.format(k).size, system.frame()).top);
    return 0;
}

}  // namespace ovisto::test::text_log
