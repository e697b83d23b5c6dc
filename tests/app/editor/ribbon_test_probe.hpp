// Finding ribbon controls in headless frames (the host window is ribbon_frames.hpp's): a
// pointer sweep that records which item is under each point, so a test clicks a control by
// its id instead of by a hand-measured position.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/headless.hpp"
#include "tests/app/editor/ribbon_frames.hpp"

namespace ovisto::desktop::editor::ribbon::probe {

using testing::window;

struct Item {
    ImGuiID id = 0;
    ImVec2 centre{0, 0};
};

// Moves the pointer over `min`..`max` in `step` px steps, one frame per point, and returns
// every item hovered, in the order first met (rows top to bottom, left to right), with the
// centre of the points that hit it.
inline std::vector<Item> sweep(ui::Headless& ui, ImVec2 min, ImVec2 max, float step,
                               const std::function<void()>& frame_body) {
    std::vector<ImGuiID> order;
    std::map<ImGuiID, std::pair<ImVec2, int>> hits;
    for (float y = min.y + step * 0.5f; y < max.y; y += step) {
        for (float x = min.x + step * 0.5f; x < max.x; x += step) {
            ui.move_mouse(ImVec2(x, y));
            ImGuiID hovered = 0;
            ui.frame([&] {
                frame_body();
                hovered = ImGui::GetCurrentContext()->HoveredId;
            });
            if (hovered == 0) continue;
            auto [it, fresh] = hits.try_emplace(hovered, ImVec2(0, 0), 0);
            if (fresh) order.push_back(hovered);
            it->second.first.x += x;
            it->second.first.y += y;
            ++it->second.second;
        }
    }
    std::vector<Item> out;
    for (ImGuiID id : order) {
        const auto& [sum, n] = hits[id];
        out.push_back({id, ImVec2(sum.x / float(n), sum.y / float(n))});
    }
    ui.move_mouse(ImVec2(-1, -1));
    return out;
}

// Clicks at `at` and runs the two frames of the press and the release.
inline void click(ui::Headless& ui, ImVec2 at, const std::function<void()>& frame_body) {
    ui.click(at);
    ui.frames(2, frame_body);
}

// The window that the innermost open popup draws into (null when none is open).
inline ImGuiWindow* open_popup() { return testing::top_popup(); }

// The items of the innermost open popup, once its size has settled; none when no popup is open.
inline std::vector<Item> sweep_popup(ui::Headless& ui, float step, const std::function<void()>& frame_body) {
    ui.frames(3, frame_body);
    ImGui::SetCurrentContext(ui.context());
    ImGuiWindow* popup = open_popup();
    if (!popup) return {};
    const ImVec2 min = popup->Pos;
    const ImVec2 max(popup->Pos.x + popup->Size.x, popup->Pos.y + popup->Size.y);
    return sweep(ui, min, max, step, frame_body);
}

}  // namespace ovisto::desktop::editor::ribbon::probe
