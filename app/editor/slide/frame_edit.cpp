/*
 * Does the arithmetic for placing a slide in the window and for picking, moving and resizing
 * frames on it, with no state kept between calls. layout_slide yields the slide's corner and
 * scale; frame_rect uses them to go from slide units to pixels and to_emu to come back, so both
 * need values from the same layout. pick and Handle::apply work purely in slide units, so mouse
 * positions and drag distances must be converted first.
 */
#include "app/editor/slide/frame_edit.hpp"

#include <algorithm>
#include <cmath>

namespace ovisto::desktop::slide_editor::frame_edit {

namespace {

// One axis of a resize: the low and high edge after dragging side `side` by `d`.
std::pair<std::int64_t, std::int64_t> resize_axis(std::int64_t pos, std::int64_t extent, int side, std::int64_t d) {
    const std::int64_t low = pos;
    // A frame smaller than the minimum counts as the minimum when one of its edges moves.
    const std::int64_t high = pos + std::max(extent, kMinFrame);
    // The dragged edge stops kMinFrame short of the fixed one, so a frame cannot flip over. Side 0
    // leaves even a smaller extent untouched.
    if (side > 0) return {low, std::max(high + d, low + kMinFrame)};
    if (side < 0) return {std::min(low + d, high - kMinFrame), high};
    return {pos, pos + extent};
}

}  // namespace

pres::Frame Handle::apply(const pres::Frame& frame, std::int64_t dx, std::int64_t dy, bool keep_aspect) const {
    if (kind == Kind::Move) return {frame.x + dx, frame.y + dy, frame.cx, frame.cy};
    auto [left, right] = resize_axis(frame.x, frame.cx, h, dx);
    auto [top, bottom] = resize_axis(frame.y, frame.cy, v, dy);
    // Only corners keep the ratio, and the positive sizes keep the divisions valid. The axis that
    // ran ahead is cut back: a 400 by 200 frame (ratio 2) dragged to 600 by 400 has ratio 1.5, so
    // the height becomes 300.
    if (keep_aspect && h != 0 && v != 0 && frame.cx > 0 && frame.cy > 0) {
        const double ratio = double(frame.cx) / double(frame.cy);
        const std::int64_t w = right - left, hh = bottom - top;
        std::int64_t nw = w, nh = hh;
        if (double(w) / double(hh) > ratio)
            nw = pres::saturate(ratio * double(hh));
        else
            nh = pres::saturate(double(w) / ratio);
        // The edge opposite the handle stays where it is.
        if (h < 0)
            left = right - nw;
        else
            right = left + nw;
        if (v < 0)
            top = bottom - nh;
        else
            bottom = top + nh;
    }
    return {left, top, right - left, bottom - top};
}

ImGuiMouseCursor handle_cursor(std::size_t number) {
    // Even numbers are corners and odd ones edges; opposite handles differ by four and share a
    // cursor.
    switch (number % 8) {
        case 0:
        case 4:
            return ImGuiMouseCursor_ResizeNWSE;
        case 2:
        case 6:
            return ImGuiMouseCursor_ResizeNESW;
        case 1:
        case 5:
            return ImGuiMouseCursor_ResizeNS;
        default:
            return ImGuiMouseCursor_ResizeEW;
    }
}

double scale_for(float width, std::int64_t cx) {
    // A width below 2 is divided as 1, which rules out division by zero.
    return double(width) / double(cx < 2 ? 1 : cx);
}

SlideLayout layout_slide(ImVec2 space_min, ImVec2 space_max, std::pair<std::int64_t, std::int64_t> size) {
    const double aspect =
        size.first > 0 && size.second > 0 ? double(size.second) / double(size.first) : kDefaultAspect;
    const ImVec2 bmin{space_min.x + kCanvasMargin, space_min.y + kCanvasMargin};
    const ImVec2 bmax{space_max.x - kCanvasMargin, space_max.y - kCanvasMargin};
    const double bw = double(bmax.x - bmin.x), bh = double(bmax.y - bmin.y);
    // The tighter side decides: 1000 by 500 of room at aspect 0.5 gives 1000 by 500, while 1000 by
    // 400 gives 800 by 400, centred with 100 left at each side. The floor of 1 keeps the scale
    // positive in a tiny window.
    const double w = std::max(std::min(bw, bh / aspect), 1.0);
    const double h = w * aspect;
    SlideLayout out;
    out.min = {float(bmin.x + (bw - w) / 2), float(bmin.y + (bh - h) / 2)};
    out.max = {float(out.min.x + w), float(out.min.y + h)};
    out.scale = scale_for(float(w), size.first);
    return out;
}

std::pair<std::int64_t, std::int64_t> to_emu(ImVec2 point, ImVec2 slide_min, double scale) {
    return {pres::saturate((double(point.x) - slide_min.x) / scale), pres::saturate((double(point.y) - slide_min.y) / scale)};
}

std::pair<ImVec2, ImVec2> frame_rect(const pres::Frame& f, ImVec2 slide_min, double s) {
    const ImVec2 min{float(slide_min.x + double(f.x) * s), float(slide_min.y + double(f.y) * s)};
    return {min, ImVec2(float(min.x + double(f.cx) * s), float(min.y + double(f.cy) * s))};
}

std::optional<std::size_t> pick(std::span<const pres::edit::SlideItem> items, std::int64_t x, std::int64_t y) {
    // Walks backwards so the last of several overlapping items wins. Testing before the decrement
    // handles an empty span without wrapping the unsigned index.
    for (std::size_t i = items.size(); i-- > 0;) {
        const auto& f = items[i].frame;
        if (!f) continue;
        if (f->x <= x && x <= f->x + f->cx && f->y <= y && y <= f->y + f->cy) return i;
    }
    return std::nullopt;
}

ImVec2 handle_point(ImVec2 min, ImVec2 max, int h, int v) {
    const float x = h < 0 ? min.x : h > 0 ? max.x : (min.x + max.x) * 0.5f;
    const float y = v < 0 ? min.y : v > 0 ? max.y : (min.y + max.y) * 0.5f;
    return {x, y};
}

}  // namespace ovisto::desktop::slide_editor::frame_edit
