/*
 * Draws a ruler strip for a page and turns mouse drags on its markers into at most one edit a
 * frame. show() derives a Geometry from page, zoom and indents, paints the band and ticks, then
 * runs drag() for the markers. While the button is down, drag() keeps the pointer's x in ImGui's
 * window storage; once the drag has ended, released() takes it out and edit_for() converts it to
 * points. Page and indents are not changed here: the caller receives the edit.
 */
#include "app/editor/ruler.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include <imgui_internal.h>

#include "app/editor/units.hpp"
#include "app/ui/fonts.hpp"

namespace ovisto::desktop::editor::ruler {

namespace {

constexpr float kHeight = 22.0f;
constexpr float kMinTextWidth = 72.0f;  // pt
constexpr ImU32 kBand = IM_COL32(227, 231, 236, 255);
constexpr ImU32 kTextArea = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kIdle = IM_COL32(91, 100, 114, 255);
constexpr ImU32 kDragged = IM_COL32(37, 99, 235, 255);

// The marker number is hashed with the ruler's id as seed, and x_key and held_key hash on from the
// result, so rulers with different ids keep separate drag state.
ImGuiID marker_id(ImGuiID ruler_id, int marker) { return ImHashData(&marker, sizeof marker, ruler_id); }
ImGuiID x_key(ImGuiID ruler_id, int marker) { return ImHashStr("x", 0, marker_id(ruler_id, marker)); }
ImGuiID held_key(ImGuiID ruler_id, int marker) { return ImHashStr("held", 0, marker_id(ruler_id, marker)); }

}  // namespace

// --- geometry

Geometry geometry(const document::PageSetup& page, float zoom, const Indents& indents, float page_left) {
    Geometry g;
    // At scale 2 with page_left 100, a 72 pt left margin lands at 244, a 36 pt left indent at 316
    // and a first line of -18 at 280.
    g.scale = zoom * kPxPerPt;
    g.page_left = page_left;
    g.page_right = page_left + page.width * g.scale;
    g.margin_left_x = page_left + page.margin_left * g.scale;
    g.text_right_x = g.page_right - page.margin_right * g.scale;
    g.tick_step = cm_to_pt(0.25f) * g.scale;  // 2.5 mm, by the dialogs' own conversion
    g.left_indent_x = g.margin_left_x + indents.left * g.scale;
    g.first_line_x = g.left_indent_x + indents.first * g.scale;
    g.right_indent_x = g.text_right_x - indents.right * g.scale;
    return g;
}

std::vector<Tick> ticks(const Geometry& g, float view_left, float view_right) {
    std::vector<Tick> out;
    // k counts quarter centimetres from the margin: 8 gives the label 2, 6 a 5 px tick, 7 a 3 px
    // tick. A k of 0 comes with labelled false, so the margin itself gets a 5 px tick and no
    // number.
    auto add = [&](std::int64_t k, float x, bool labelled) {
        if (k % 4 == 0 && labelled)
            out.push_back({x, 0, static_cast<int>(k / 4)});
        else
            out.push_back({x, k % 2 == 0 ? 5.0f : 3.0f, std::nullopt});
    };
    // Negated so that a NaN step is turned away along with zero and negative ones; the divisions
    // below need a positive step.
    if (!(g.tick_step > 0)) return out;
    // Only the part of the page in view is walked, so a page of any size costs the ticks of
    // the view's width; indices stay where a label still fits an int.
    const double lo = std::max<double>(g.page_left, view_left);
    const double hi = std::min<double>(g.page_right, view_right);
    if (!(lo <= hi)) return out;
    const double step = g.tick_step, margin = g.margin_left_x;
    constexpr double kMaxIndex = 1 << 30;
    const auto index = [&](double v) {
        return static_cast<std::int64_t>(std::clamp(v, -kMaxIndex, kMaxIndex));
    };
    // Bounds each walk by the width in view: 800 px at a step of 10 allows 82 indices. A step
    // under 1 px counts as 1 px here, so extreme zooms cannot grow the list without limit.
    const std::int64_t most = index((hi - lo) / std::max(step, 1.0)) + 2;
    auto walk = [&](std::int64_t from, std::int64_t to, float direction, bool left) {
        for (std::int64_t k = from, n = 0; k <= to && n < most; ++k, ++n) {
            const float x = g.margin_left_x + direction * float(k) * g.tick_step;
            // The walks start one index early and end one late to absorb rounding, so ticks
            // outside the page or the view are dropped here.
            if (!(x >= g.page_left && x <= g.page_right) || x < view_left || x > view_right) continue;
            add(k, x, left || k != 0);
        }
    };
    // Leftwards from the margin, then rightwards from it.
    walk(std::max<std::int64_t>(1, index(std::ceil((margin - hi) / step)) - 1),
         index(std::floor((margin - lo) / step)) + 1, -1.0f, true);
    walk(std::max<std::int64_t>(0, index(std::ceil((lo - margin) / step)) - 1),
         index(std::floor((hi - margin) / step)) + 1, 1.0f, false);
    return out;
}

// --- edits

std::optional<RulerEdit> edit_for(int marker, float x, const Geometry& g, const document::PageSetup& page,
                                  const Indents& in) {
    switch (marker) {
        case FirstLineIndent:
            // The pointer's distance from the marker's resting place, divided by the scale, is the
            // change in points: 30 px at scale 2 adds 15. There is no clamp, since a hanging
            // indent is negative.
            return IndentsEdit{in.left, in.right, in.first + (x - g.first_line_x) / g.scale};
        case LeftIndent: {
            const float left = std::max(0.0f, in.left + (x - g.left_indent_x) / g.scale);
            // The first line keeps its place on the page.
            return IndentsEdit{left, in.right, in.left + in.first - left};
        }
        case RightIndent:
            return IndentsEdit{in.left, std::max(0.0f, in.right - (x - g.right_indent_x) / g.scale),
                               in.first};
        case LeftMargin: {
            // On a 600 pt page with a 72 pt right margin the left one may reach 456. The negated
            // test below refuses a NaN as well as a negative limit.
            const float largest = page.width - kMinTextWidth - page.margin_right;
            if (!(largest >= 0)) return std::nullopt;
            const float left =
                std::min(largest, std::max(0.0f, page.margin_left + (x - g.margin_left_x) / g.scale));
            return MarginsEdit{page.margin_top,      page.margin_right,   page.margin_bottom, left,
                               page.header_distance, page.footer_distance};
        }
        case RightMargin: {
            const float largest = page.width - kMinTextWidth - page.margin_left;
            if (!(largest >= 0)) return std::nullopt;
            const float right =
                std::min(largest, std::max(0.0f, page.margin_right - (x - g.text_right_x) / g.scale));
            return MarginsEdit{page.margin_top,      right,
                               page.margin_bottom,   page.margin_left,
                               page.header_distance, page.footer_distance};
        }
        default:
            return std::nullopt;
    }
}

// --- drawing

std::pair<bool, float> drag(ImGuiID ruler_id, int marker, bool enabled, ImGuiMouseCursor cursor, float x,
                            float top, float bottom) {
    if (!enabled) return {false, x};
    // The first-line marker takes the upper half of the strip and the left indent the lower, so
    // both can be reached when they sit at the same x.
    const float middle = (top + bottom) * 0.5f;
    ImRect area;
    switch (marker) {
        case FirstLineIndent:
            area = ImRect(x - 5, top, x + 5, middle);
            break;
        case LeftIndent:
        case RightIndent:
            area = ImRect(x - 5, middle, x + 5, bottom);
            break;
        default:
            area = ImRect(x - 4, top, x + 4, bottom);
            break;
    }
    const ImGuiID id = marker_id(ruler_id, marker);
    // A marker scrolled out of the ruler's view cannot be taken (one being dragged stays held);
    // one half in view is taken by the half that shows.
    if (GImGui->ActiveId != id) {
        area.ClipWithFull(ImGui::GetCurrentWindow()->ClipRect);
        if (area.GetWidth() <= 0.0f || area.GetHeight() <= 0.0f) return {false, x};
    }
    ImGui::ItemAdd(area, id);
    const bool hovered = ImGui::ItemHoverable(area, id);
    ImGuiContext& g = *GImGui;
    // The press just claims the active id; the test below then finds it held in this same frame,
    // so a drag starts without delay.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        ImGui::SetActiveID(id, ImGui::GetCurrentWindow());
        ImGui::FocusWindow(ImGui::GetCurrentWindow());
    }
    bool held = false;
    if (g.ActiveId == id) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            // ImGui drops an active id that nothing keeps alive during a frame, so this has to run
            // while the button is down.
            ImGui::KeepAliveID(id);
            held = true;
        } else {
            ImGui::ClearActiveID();
        }
    }
    if (hovered || held) ImGui::SetMouseCursor(cursor);
    if (!held) return {false, x};
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    if (ImGui::IsMousePosValid(&pointer)) x = pointer.x;
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // Saved on every held frame because the frame that sees the button up returns before this
    // point. The storage belongs to the current window, so released() has to run in the same one.
    storage->SetFloat(x_key(ruler_id, marker), x);
    storage->SetInt(held_key(ruler_id, marker), 1);
    return {true, x};
}

// Call this after drag() has returned false for the marker: during a drag the flag is set again
// each frame, and every call would report a release. Clearing it makes one drag give one result.
std::optional<float> released(ImGuiID ruler_id, int marker) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    if (storage->GetInt(held_key(ruler_id, marker), 0) == 0) return std::nullopt;
    storage->SetInt(held_key(ruler_id, marker), 0);
    return storage->GetFloat(x_key(ruler_id, marker));
}

std::optional<RulerEdit> show(const ViewGeometry& view, const Indents& indents, bool enabled,
                              float page_left) {
    const document::PageSetup& page = view.page;
    const Geometry g = geometry(page, view.zoom, indents, page_left);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    ImGui::Dummy(ImVec2(width, kHeight));
    const float top = at.y, bottom = at.y + kHeight;
    const ImGuiID ruler_id = ImGui::GetID("ruler");

    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRect(at, ImVec2(at.x + width, bottom), true);
    draw->AddRectFilled(ImVec2(g.page_left, top), ImVec2(g.page_right, bottom), kBand);
    draw->AddRectFilled(ImVec2(g.margin_left_x, top), ImVec2(g.text_right_x, bottom), kTextArea);
    ImFont* label_font = ui::font(ui::Family::Proportional, 9.0f);
    for (const Tick& tick : ticks(g, at.x, at.x + width)) {
        if (tick.label) {
            const std::string text = std::to_string(*tick.label);
            const ImVec2 extent = label_font->CalcTextSizeA(9.0f, FLT_MAX, 0.0f, text.c_str());
            draw->AddText(label_font, 9.0f,
                          ImVec2(tick.x - extent.x * 0.5f, (top + bottom - extent.y) * 0.5f), kIdle,
                          text.c_str());
        } else {
            draw->AddLine(ImVec2(tick.x, bottom - 2 - tick.length), ImVec2(tick.x, bottom - 2), kIdle);
        }
    }

    std::optional<RulerEdit> edit;
    // Indexed by the Marker values 0 to 2, so the order has to match the enum; margin_x below does
    // the same from LeftMargin on.
    const float indent_x[3] = {g.first_line_x, g.left_indent_x, g.right_indent_x};
    for (int marker = FirstLineIndent; marker <= RightIndent; ++marker) {
        const auto [dragging, x] =
            drag(ruler_id, marker, enabled, ImGuiMouseCursor_ResizeEW, indent_x[marker], top, bottom);
        const ImU32 colour = dragging ? kDragged : kIdle;
        if (marker == FirstLineIndent)
            draw->AddTriangleFilled(ImVec2(x - 5, top), ImVec2(x + 5, top), ImVec2(x, top + 7), colour);
        else
            draw->AddTriangleFilled(ImVec2(x - 5, bottom), ImVec2(x + 5, bottom), ImVec2(x, bottom - 7),
                                    colour);
        // The remembered x is compared with the resting positions in g, so the whole distance
        // dragged counts at once. edit_for() may refuse, which leaves edit as it was.
        if (!dragging)
            if (const std::optional<float> v = released(ruler_id, marker))
                if (auto e = edit_for(marker, *v, g, page, indents)) edit = e;
    }
    const float margin_x[2] = {g.margin_left_x, g.text_right_x};
    for (int marker = LeftMargin; marker <= RightMargin; ++marker) {
        const auto [dragging, x] = drag(ruler_id, marker, enabled, ImGuiMouseCursor_ResizeEW,
                                        margin_x[marker - LeftMargin], top, bottom);
        // At rest a margin shows as the boundary between band and text area; the line appears just
        // for the drag.
        if (dragging) draw->AddLine(ImVec2(x, top), ImVec2(x, bottom), kDragged);
        if (!dragging)
            if (const std::optional<float> v = released(ruler_id, marker))
                if (auto e = edit_for(marker, *v, g, page, indents)) edit = e;
    }
    draw->PopClipRect();
    return edit;
}

}  // namespace ovisto::desktop::editor::ruler
