/*
 * Gives Dear ImGui's check box, radio button and drop-down list a one-pixel border in a colour
 * shared by the whole process, and records where drawn items ended up. Each wrapper holds a
 * ControlOutline across its single call, so the style is popped on return. A new colour shows from
 * the next outline constructed.
 */
#include "app/ui/controls.hpp"

#include <algorithm>

namespace ovisto::desktop::ui {

namespace {

// The setter assigns through this reference; the initial colour holds until then.
Rgba& stroke() {
    static Rgba colour = hex(0x737C8E);
    return colour;
}

}  // namespace

void set_control_stroke(Rgba colour) { stroke() = colour; }
Rgba control_stroke() { return stroke(); }

ControlOutline::ControlOutline() {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(stroke()));
    ImGui::PushStyleColor(ImGuiCol_BorderShadow, ImVec4(0, 0, 0, 0));
}

ControlOutline::~ControlOutline() {
    // Must match the constructor's pushes: two colours, one variable.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
}

bool checkbox(const char* label, bool* value) {
    const ControlOutline outline;
    return ImGui::Checkbox(label, value);
}

bool radio_button(const char* label, bool active) {
    const ControlOutline outline;
    return ImGui::RadioButton(label, active);
}

bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags) {
    // Pushed before the list's window begins and popped inside it, which Dear ImGui allows for
    // style colours and variables.
    const ControlOutline outline;
    return ImGui::BeginCombo(label, preview, flags);
}

// Reads the last submitted item, so call it straight after that item, in the same window.
void note_drawn(Places& places, std::string_view name) {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const ImVec2 clip_min = ImGui::GetWindowDrawList()->GetClipRectMin();
    const ImVec2 clip_max = ImGui::GetWindowDrawList()->GetClipRectMax();
    const std::array<float, 4> rect{std::max(min.x, clip_min.x), std::max(min.y, clip_min.y),
                                    std::min(max.x, clip_max.x), std::min(max.y, clip_max.y)};
    // With a clip bottom of 100, an item from 90 to 110 is stored as 90 to 100; one from 105 gives
    // bottom 100 above top 105 and is skipped, leaving any earlier entry under that name.
    if (rect[2] <= rect[0] || rect[3] <= rect[1]) return;
    places[std::string(name)] = rect;
}

}  // namespace ovisto::desktop::ui
