/*
 * Places panels, splitters and rows of items in Dear ImGui windows. PanelLayout starts with the
 * viewport's work area; each side panel cuts its strip from what is left, and the central panel
 * takes the remainder, so it must come after the sides. RightToLeft and WrapRow need an item's
 * width before it is drawn, so they use the width stored in an earlier frame. For both, the caller
 * runs next() before each item, and the destructor measures the last one.
 */
#include "app/ui/layout.hpp"

#include <algorithm>

#include "app/ui/host.hpp"

namespace ovisto::desktop::ui {

PanelLayout::PanelLayout() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    free_ = ImRect(viewport->WorkPos, ImVec2(viewport->WorkPos.x + viewport->WorkSize.x,
                                             viewport->WorkPos.y + viewport->WorkSize.y));
}

void panel_window(const char* id, const ImRect& rect, const PanelFrame& frame,
                  const std::function<void()>& body) {
    ImGui::SetNextWindowPos(rect.Min);
    ImGui::SetNextWindowSize(rect.GetSize());
    ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing;
    // Each frame is cleared to the window colour first (Window::run), so a panel of that colour
    // needs no fill of its own: under a software renderer filling the central panel again was
    // some 40 % of drawing a frame.
    if (!frame.fill) flags |= ImGuiWindowFlags_NoBackground;
    // Begin reads these values, so they are pushed before it and popped straight after; otherwise
    // windows opened inside the body would inherit them.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, frame.margin);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    int colours = 0;
    if (frame.fill) {
        ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(*frame.fill));
        ++colours;
    }
    const bool open = ImGui::Begin(id, nullptr, flags);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(colours);
    if (open) body();
    // End must match Begin even when Begin returned false and the body was skipped.
    ImGui::End();
}

// Call order decides who owns the corners. In a free area of 1240 by 820, a Top of 40 followed by
// a Left of 200 leaves the left panel y from 40 to 820; with Left first, it gets the full height
// and the top panel starts at x 200. A size larger than the free area is cut to what remains.
void PanelLayout::side(const char* id, Side side, float size, const PanelFrame& frame,
                       const std::function<void()>& body) {
    ImRect rect = free_;
    ImVec2 a, b;  // separator line on the inner edge
    switch (side) {
        case Side::Left:
            rect.Max.x = std::min(free_.Max.x, free_.Min.x + size);
            free_.Min.x = rect.Max.x;
            // Half a pixel inward puts a one-pixel line on the centre of the panel's last pixel
            // column.
            a = {rect.Max.x - 0.5f, rect.Min.y};
            b = {rect.Max.x - 0.5f, rect.Max.y};
            break;
        case Side::Right:
            rect.Min.x = std::max(free_.Min.x, free_.Max.x - size);
            free_.Max.x = rect.Min.x;
            a = {rect.Min.x + 0.5f, rect.Min.y};
            b = {rect.Min.x + 0.5f, rect.Max.y};
            break;
        case Side::Top:
            rect.Max.y = std::min(free_.Max.y, free_.Min.y + size);
            free_.Min.y = rect.Max.y;
            a = {rect.Min.x, rect.Max.y - 0.5f};
            b = {rect.Max.x, rect.Max.y - 0.5f};
            break;
        case Side::Bottom:
            rect.Min.y = std::max(free_.Min.y, free_.Max.y - size);
            free_.Max.y = rect.Min.y;
            a = {rect.Min.x, rect.Min.y + 0.5f};
            b = {rect.Max.x, rect.Min.y + 0.5f};
            break;
    }
    panel_window(id, rect, frame, [&] {
        body();
        if (frame.stroke) {
            // The line runs along the panel's very edge, where the window's own clip rectangle
            // could cut it. Drawing after the body keeps it above the content in this window's
            // draw list.
            ImGui::GetWindowDrawList()->PushClipRectFullScreen();
            ImGui::GetWindowDrawList()->AddLine(a, b, to_u32(*frame.stroke), frame.stroke_width);
            ImGui::GetWindowDrawList()->PopClipRect();
        }
    });
}

void PanelLayout::central(const char* id, const PanelFrame& frame, const std::function<void()>& body) {
    panel_window(id, free_, frame, body);
}

bool splitter(const char* id, bool vertical, float thickness, float* size, float min_size, float max_size,
              float length) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // A negative length means all the space available along the splitter.
    const ImVec2 extent = vertical ? ImVec2(thickness, length < 0 ? avail.y : length)
                                   : ImVec2(length < 0 ? avail.x : length, thickness);
    ImGui::InvisibleButton(id, extent);
    const bool active = ImGui::IsItemActive();
    // While dragged, the item stays active even if the pointer leaves the thin strip, so the
    // cursor and highlight hold.
    if (ImGui::IsItemHovered() || active) {
        ImGui::SetMouseCursor(vertical ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
        ImGui::GetWindowDrawList()->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                                  ImGui::GetColorU32(ImGuiCol_SeparatorHovered));
    }
    if (active) {
        // Moving right or down makes the size grow: 200 with a delta of 30 and a maximum of 220
        // becomes 220. min_size must not exceed max_size, as std::clamp requires.
        const ImVec2 delta = ImGui::GetIO().MouseDelta;
        *size = std::clamp(*size + (vertical ? delta.x : delta.y), min_size, max_size);
    }
    return active;
}

// --- right-to-left groups

RightToLeft::RightToLeft(const char* id, float height, float spacing)
    : id_(ImGui::GetID(id)),
      right_(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x),
      top_(ImGui::GetCursorScreenPos().y),
      height_(height > 0 ? height : ImGui::GetFrameHeight()),
      spacing_(spacing >= 0 ? spacing : ImGui::GetStyle().ItemSpacing.x) {}

// Measures the item submitted since the last next() and stores its width under its position in the
// group. The storage belongs to the current window, so the whole group must stay in one window.
void RightToLeft::finish_item() {
    if (index_ < 0) return;
    const float width = ImGui::GetItemRectMax().x - item_start_.x;
    ImGui::GetStateStorage()->SetFloat(id_ + ImGuiID(index_ + 1), width);
    right_ = item_start_.x - spacing_;
}

// With the right edge at 1000, spacing 8 and stored widths 100 and 60, the first item starts at
// 900 and the second at 832.
void RightToLeft::next() {
    finish_item();
    ++index_;
    const float width = ImGui::GetStateStorage()->GetFloat(id_ + ImGuiID(index_ + 1), 0.0f);
    item_start_ = ImVec2(right_ - width, top_);
    ImGui::SetCursorScreenPos(item_start_);
    // Not measured yet: ask for another frame so the group settles.
    if (width <= 0.0f) host().repaint->request();
}

RightToLeft::~RightToLeft() {
    finish_item();
    // The next content starts below the row's set height, whatever the heights of its items.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top_ + height_));
}

// --- wrapping rows

WrapRow::WrapRow(const char* id, float spacing, float right)
    : id_(ImGui::GetID(id)),
      left_(ImGui::GetCursorScreenPos().x),
      right_(right >= 0 ? right : ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x),
      spacing_(spacing >= 0 ? spacing : ImGui::GetStyle().ItemSpacing.x) {}

void WrapRow::finish_item() {
    if (index_ < 0) return;
    ImGui::GetStateStorage()->SetFloat(id_ + ImGuiID(index_ + 1), ImGui::GetItemRectSize().x);
}

// The previous item is measured before the index moves on, because the index picks its storage
// slot.
void WrapRow::next() {
    finish_item();
    ++index_;
    if (index_ == 0) return;
    const float width = ImGui::GetStateStorage()->GetFloat(id_ + ImGuiID(index_ + 1), 0.0f);
    if (width <= 0.0f) host().repaint->request();
    const float x = ImGui::GetItemRectMax().x + spacing_;
    // With the right edge at 300, spacing 8 and the last item ending at 200, a width of 90 ends at
    // 298 and stays on the row, while 100 would end at 308 and wraps.
    if (x + width <= right_) {
        ImGui::SameLine(0.0f, spacing_);
    } else {
        // Dear ImGui has already moved the cursor to the next line, so only x needs setting back
        // to the row's start.
        ImGui::SetCursorScreenPos(ImVec2(left_, ImGui::GetCursorScreenPos().y));
    }
}

WrapRow::~WrapRow() { finish_item(); }

void centre_vertically(float item_height, float row_height) {
    const ImVec2 pos = ImGui::GetCursorPos();
    // An item of 20 in a row of 30 moves down 5; one taller than the row is not moved up.
    ImGui::SetCursorPosY(pos.y + std::max(0.0f, (row_height - item_height) * 0.5f));
}

}  // namespace ovisto::desktop::ui
