// Layout helpers over Dear ImGui: panels that carve the window (side, top, bottom,
// central), splitters, right-to-left groups and wrapping rows. Groups whose size
// is only known after drawing are measured in one frame and placed in the next.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/color.hpp"

namespace ovisto::desktop::ui {

struct PanelFrame {
    std::optional<Rgba> fill;    // none: the window background of the theme, the colour each frame is cleared to
    std::optional<Rgba> stroke;  // separator line on the panel's inner edge
    float stroke_width = 1.0f;
    ImVec2 margin{0, 0};  // inner margin, left/right and top/bottom
};

enum class Side : std::uint8_t { Left, Right, Top, Bottom };

// Carves one frame's window area into panels, in the order they are added.
class PanelLayout {
public:
    // The whole viewport.
    PanelLayout();
    explicit PanelLayout(ImRect area) : free_(area) {}

    // A panel of fixed size along one side of what is still free.
    void side(const char* id, Side side, float size, const PanelFrame& frame,
              const std::function<void()>& body);
    // The rest.
    void central(const char* id, const PanelFrame& frame, const std::function<void()>& body);
    const ImRect& free_area() const { return free_; }

private:
    ImRect free_;
};

// Draws a panel window at a fixed rectangle (no title, no moving, no resizing).
void panel_window(const char* id, const ImRect& rect, const PanelFrame& frame,
                  const std::function<void()>& body);

// A draggable bar between two regions; changes `size` within [min, max]. Returns true while dragged.
bool splitter(const char* id, bool vertical, float thickness, float* size, float min_size, float max_size,
              float length = -1.0f);

// Lays items out from the right edge of the current row leftwards: each call to `next`
// places the cursor for one item whose width was measured in an earlier frame.
class RightToLeft {
public:
    // `height`: the row height the items are centred in (0: the frame height).
    explicit RightToLeft(const char* id, float height = 0.0f, float spacing = -1.0f);
    ~RightToLeft();
    // Call before each item, then draw the item.
    void next();

private:
    void finish_item();
    ImGuiID id_;
    float right_;
    float top_;
    float height_;
    float spacing_;
    int index_ = -1;
    ImVec2 item_start_{};
};

// A row of items that wraps onto a new line when the next item would pass the
// right edge (the content region's, else `right` in screen x); widths come from the
// previous frame.
class WrapRow {
public:
    explicit WrapRow(const char* id, float spacing = -1.0f, float right = -1.0f);
    ~WrapRow();
    void next();

private:
    void finish_item();
    ImGuiID id_;
    float left_;
    float right_;
    float spacing_;
    int index_ = -1;
};

// Vertical centring helper: moves the cursor so an item of `height` sits centred in `row_height`.
void centre_vertically(float item_height, float row_height);

}  // namespace ovisto::desktop::ui
