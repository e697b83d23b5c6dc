// A probe's own look at each paint of the text engine, after the engine drew it: the stand-in
// for the engine's paint (text_log.cpp) tells the one look set here (paint_log.hpp sets it).
#pragma once

#include <imgui.h>

#include "app/ui/text/text_system.hpp"

namespace ovisto::test::text_log {

using PaintSeen = void (*)(desktop::ui::text::TextSystem& system, const desktop::ui::text::Galley& galley,
                           ImVec2 origin, const desktop::ui::text::Rect& clip);
void on_paint(PaintSeen seen);

}  // namespace ovisto::test::text_log
