// Controls known by their edge, outlined in the theme's control stroke, and the places of
// drawn items a scripted run checks and clicks.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/ui/color.hpp"

namespace ovisto::desktop::ui {

// Controls known by their edge (text fields, check boxes, radio buttons, drop-down lists,
// sliders and drag fields) are outlined in the theme's control stroke, which stands out 3:1 from
// the surfaces they sit on; buttons are known by their captions and go without. The theme sets
// the colour.
void set_control_stroke(Rgba colour);
Rgba control_stroke();
// Outlines the frames drawn in its scope.
class ControlOutline {
public:
    ControlOutline();
    ~ControlOutline();
    ControlOutline(const ControlOutline&) = delete;
    ControlOutline& operator=(const ControlOutline&) = delete;
};
// Draws one control (`draw` returns what the control returns) inside a ControlOutline.
template <class Draw>
auto outlined(Draw&& draw) {
    const ControlOutline outline;
    return draw();
}
// Dear ImGui's check box and radio button, outlined.
bool checkbox(const char* label, bool* value);
bool radio_button(const char* label, bool active);
// Dear ImGui's drop-down list, its closed frame outlined; the list it opens takes the same edge
// (a white list over a white page has none either). Closed with ImGui::EndCombo as usual.
bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags = 0);

// Rectangles by name: left, top, right, bottom in screen points.
using Places = std::map<std::string, std::array<float, 4>, std::less<>>;
// The last item's rectangle as drawn, cut to the current clip rectangle (nothing when wholly
// clipped): what takes its clicks, for a scripted run to check and click.
void note_drawn(Places& places, std::string_view name);

}  // namespace ovisto::desktop::ui
