// The geometry of editing on the slide canvas: where the slide sits in the space it is
// given, the conversion between screen points and EMU, picking the item under a point and
// what a drag on the move band or one of the eight handles does to a frame. Pure
// arithmetic, so the canvas and the tests share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include <imgui.h>

#include "core/presentation/edit.hpp"
#include "core/presentation/view_types.hpp"

namespace ovisto::desktop::slide_editor::frame_edit {

namespace pres = ovisto::presentation;

// The smallest frame a resize makes, 0.1 inch.
inline constexpr std::int64_t kMinFrame = 91440;
// Space around the slide on the canvas.
inline constexpr float kCanvasMargin = 28.0f;
// Height over width when the deck names no usable size.
inline constexpr double kDefaultAspect = 0.5625;
// How far the move band reaches beyond the selected frame.
inline constexpr float kBandReach = 7.0f;
inline constexpr float kHandleSize = 9.0f;

// What the pointer holds: the whole item, or a side or corner given by its horizontal and
// vertical side (-1 left/top, 0 middle, +1 right/bottom; never both 0).
struct Handle {
    enum class Kind : std::uint8_t { Move, Resize };
    Kind kind = Kind::Move;
    int h = 0;
    int v = 0;

    static Handle move() { return {}; }
    static Handle resize(int h, int v) { return {Kind::Resize, h, v}; }
    // The frame after dragging by (dx, dy) EMU from `frame`; `keep_aspect` locks a corner
    // to the start frame's ratio.
    pres::Frame apply(const pres::Frame& frame, std::int64_t dx, std::int64_t dy, bool keep_aspect) const;
    bool operator==(const Handle&) const = default;
};

// The eight resize handles in the order they are made: corners and edge middles clockwise
// from the top left.
inline constexpr std::array<std::pair<int, int>, 8> kHandles = {
    std::pair{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
// The pointer shape shown over handle `number`.
ImGuiMouseCursor handle_cursor(std::size_t number);

// One move or resize gesture.
struct Drag {
    pres::Frame start_frame;
    std::size_t slide = 0;
    std::size_t item = 0;
    ImVec2 start{0, 0};
    Handle handle;
    bool keep_aspect = false;  // pictures keep their ratio
};

// The slide's rectangle centred in `space` less the canvas margin, for a deck of `size`.
struct SlideLayout {
    ImVec2 min{0, 0};
    ImVec2 max{0, 0};
    double scale = 1;  // screen points per EMU
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
};
SlideLayout layout_slide(ImVec2 space_min, ImVec2 space_max, std::pair<std::int64_t, std::int64_t> size);

// Screen points per EMU for a slide `width` points wide (a width of 0 or 1 EMU counts as 1).
double scale_for(float width, std::int64_t cx);
// A screen point as slide EMU, each axis rounded half away from zero and saturated.
std::pair<std::int64_t, std::int64_t> to_emu(ImVec2 point, ImVec2 slide_min, double scale);
// A frame on screen under the renderer's conversion.
std::pair<ImVec2, ImVec2> frame_rect(const pres::Frame& frame, ImVec2 slide_min, double scale);
// The topmost item (last in the shape tree) whose frame holds the point, edges included.
std::optional<std::size_t> pick(std::span<const pres::edit::SlideItem> items, std::int64_t x, std::int64_t y);
// Where handle (h, v) sits on a frame rectangle.
ImVec2 handle_point(ImVec2 min, ImVec2 max, int h, int v);

}  // namespace ovisto::desktop::slide_editor::frame_edit
