// Headless frames of the ribbon body for the tab tests: one host window at the top left,
// the pointer swept over a region to find where each widget is, clicks on a widget found by
// its id, and whether a widget was painted in a colour (its selected look).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/ribbon.hpp"
#include "app/editor/ribbon_bar.hpp"
#include "app/ui/headless.hpp"

namespace ovisto::desktop::editor::ribbon::testing {

inline constexpr const char* kHost = "host";

// One window whose content area is exactly `width` px wide, at the top left.
inline void window(float width, const std::function<void()>& body) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 400));
    ImGui::Begin(kHost, nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
}

inline ImGuiWindow* host() { return ImGui::FindWindowByName(kHost); }

// The id a widget labelled `label` gets in `window` under the pushed ids `path`.
inline ImGuiID id_in(ImGuiWindow* window, std::initializer_list<std::string_view> path,
                     std::string_view label) {
    ImGuiID seed = window->ID;
    for (std::string_view p : path) seed = ImHashStr(p.data(), p.size(), seed);
    return ImHashStr(label.data(), label.size(), seed);
}
// A big button of the body, by its shown caption.
inline ImGuiID big_id(std::string_view caption) {
    return id_in(host(), {"ribbon-body"}, std::string(caption) + "##big");
}
// Any other widget of the body, by its label or id text.
inline ImGuiID body_id(std::string_view label) { return id_in(host(), {"ribbon-body"}, label); }

// The topmost open popup's window, if any.
inline ImGuiWindow* top_popup() {
    ImGuiContext& g = *GImGui;
    return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
}

struct Found {
    ImVec2 min{1e9f, 1e9f}, max{-1e9f, -1e9f};
    ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

// Moves the pointer over [from, to) in steps and records where each widget was hovered.
inline std::map<ImGuiID, Found> sweep(ui::Headless& ui, const std::function<void()>& frame, ImVec2 from,
                                      ImVec2 to, float step = 5.0f) {
    std::map<ImGuiID, Found> found;
    for (float y = from.y + step * 0.5f; y < to.y; y += step) {
        for (float x = from.x + step * 0.5f; x < to.x; x += step) {
            ui.move_mouse(ImVec2(x, y));
            ui.frame(frame);
            const ImGuiID id = GImGui->HoveredId;
            if (id == 0) continue;
            Found& f = found[id];
            f.min = ImVec2(std::min(f.min.x, x), std::min(f.min.y, y));
            f.max = ImVec2(std::max(f.max.x, x), std::max(f.max.y, y));
        }
    }
    ui.move_mouse(ImVec2(-1, -1));
    ui.frame(frame);
    return found;
}

// Clicks the centre of a swept widget and runs the frames the click takes.
inline void click(ui::Headless& ui, const std::function<void()>& frame, const std::map<ImGuiID, Found>& where,
                  ImGuiID id, const std::string& what) {
    const auto it = where.find(id);
    ASSERT_NE(it, where.end()) << what << " was not found";
    ui.click(it->second.centre());
    ui.frames(2, frame);
    ui.move_mouse(ImVec2(-1, -1));
    ui.frame(frame);
}

// Whether anything in `rect` of the window's draw list was painted in `colour`.
inline bool painted_with(ImGuiWindow* window, ImVec2 min, ImVec2 max, ImU32 colour) {
    const ImDrawList* list = window->DrawList;
    for (const ImDrawVert& v : list->VtxBuffer) {
        if (v.col == colour && v.pos.x >= min.x - 0.5f && v.pos.x <= max.x + 0.5f &&
            v.pos.y >= min.y - 0.5f && v.pos.y <= max.y + 0.5f)
            return true;
    }
    return false;
}

}  // namespace ovisto::desktop::editor::ribbon::testing
