// Every item Dear ImGui lays out in a frame, for a probe that checks a whole screen for controls
// drawn over each other or cut off: the box of each, the window it went into, and whether it
// takes input (an id). The toolkit's own ItemAdd, which every widget, text and child window
// calls, is stood in for by the one here: the application library calls it through its symbol
// table, so the program's definition (exported, see the probe's target) comes first; it notes
// the item and hands on to the toolkit's. Include this in one file of one probe only.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "tests/programs/frame_log.hpp"

namespace ovisto::test::item_log {

struct Item {
    ImRect box;
    bool input = false;  // it has an id: a control, or a child window in its parent
    ImGuiWindow* window = nullptr;
};

using Log = FrameLog<Item>;

inline Log& log() {
    static Log l;
    return l;
}

// The frame's items, by the window they went into, and the windows drawn: each window's name,
// the rectangle its items are drawn inside (cut to its parent's), whether it scrolls either way
// (a scroll bar shown), and what kind it is. Tooltips are left out (they follow the pointer).
inline nlohmann::json frame_json() {
    ImGuiContext& g = *GImGui;
    nlohmann::json windows = nlohmann::json::object();
    nlohmann::json items = nlohmann::json::array();
    for (const ImGuiWindow* w : g.Windows) {
        if (!w->Active || w->Hidden || (w->Flags & ImGuiWindowFlags_Tooltip)) continue;
        // The toolkit's fallback window, hidden at the frame's end unless something was drawn in it.
        if (w == g.CurrentWindow && std::string_view(w->Name) == "Debug##Default" && !w->WriteAccessed)
            continue;
        const ImRect& c = w->InnerClipRect;
        windows[w->Name] = {{"clip", {c.Min.x, c.Min.y, c.Max.x, c.Max.y}},
                            {"rect", {w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}},
                            {"scroll_x", w->ScrollbarX},
                            {"scroll_y", w->ScrollbarY},
                            {"scroll_max", {w->ScrollMax.x, w->ScrollMax.y}},
                            {"child", (w->Flags & ImGuiWindowFlags_ChildWindow) != 0},
                            // A multi-line text field's own scrolling area (the only child window
                            // made unmovable): its last item is a spacer as wide as the field.
                            {"text_field", (w->Flags & ImGuiWindowFlags_ChildWindow) != 0 &&
                                               (w->Flags & ImGuiWindowFlags_NoMove) != 0},
                            {"popup", (w->Flags & ImGuiWindowFlags_Popup) != 0},
                            {"parent", w->ParentWindow ? std::string(w->ParentWindow->Name) : std::string()}};
    }
    if (log().current())
        for (const Item& it : log().entries) {
            if (!windows.contains(it.window->Name)) continue;
            const ImRect& b = it.box;
            // Lines and spacers of no extent (separators, a zero-height dummy) hold nothing.
            if (b.GetWidth() <= 1.0f || b.GetHeight() <= 1.0f) continue;
            items.push_back(
                {{"w", it.window->Name}, {"input", it.input}, {"r", {b.Min.x, b.Min.y, b.Max.x, b.Max.y}}});
        }
    return {{"windows", windows}, {"items", items}, {"calls", log().calls}};
}

}  // namespace ovisto::test::item_log

// The toolkit's function, in front of its own definition.
namespace ImGui {
bool ItemAdd(const ImRect& bb, ImGuiID id, const ImRect* nav_bb, ImGuiItemFlags extra_flags) {
    using Real = bool (*)(const ImRect&, ImGuiID, const ImRect*, ImGuiItemFlags);
    static const Real real = [] {
        void* found = ::dlsym(RTLD_NEXT, "_ZN5ImGui7ItemAddERK6ImRectjPS1_i");
        if (found == nullptr) {
            std::fprintf(stderr, "item log: the toolkit's ItemAdd is not found\n");
            std::abort();
        }
        return reinterpret_cast<Real>(found);
    }();
    ImGuiContext& g = *GImGui;
    ovisto::test::item_log::Log& l = ovisto::test::item_log::log();
    l.called();
    if (g.CurrentWindow != nullptr && !g.CurrentWindow->SkipItems)
        l.entries.push_back({bb, id != 0, g.CurrentWindow});
    return real(bb, id, nav_bb, extra_flags);
}
}  // namespace ImGui
