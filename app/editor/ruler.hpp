// The rich editor's horizontal ruler: a 22 px strip above the pages with centimetre ticks
// from the left margin, the margin band, and five markers (first-line, left and right indent
// of the caret paragraph, left and right page margin). A drag previews under the pointer;
// its release reports one edit.
//
//   --- geometry  Indents, Geometry, geometry, Tick, ticks
//   --- edits     RulerEdit, edit_for
//   --- drawing   show, drag, released
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <imgui.h>

#include "app/editor/geometry.hpp"
#include "core/document/page.hpp"

namespace ovisto::desktop::editor::ruler {

// --- geometry

// The caret paragraph's indents, pt; `first` is relative to `left`, negative for a hang.
struct Indents {
    float left = 0, right = 0, first = 0;
    bool operator==(const Indents&) const = default;
};

enum Marker : int { FirstLineIndent = 0, LeftIndent = 1, RightIndent = 2, LeftMargin = 3, RightMargin = 4 };

// Screen positions of one frame, px.
struct Geometry {
    float scale = kPxPerPt;  // px per pt
    float page_left = 0, page_right = 0;
    float margin_left_x = 0, text_right_x = 0;
    float tick_step = 0;  // 0.25 cm
    float left_indent_x = 0, first_line_x = 0, right_indent_x = 0;
};
Geometry geometry(const document::PageSetup& page, float zoom, const Indents& indents, float page_left);

struct Tick {
    float x = 0;
    float length = 3;          // 3 or 5 px; 0 for a label
    std::optional<int> label;  // whole centimetres from the left margin
};
// Leftwards from the margin, then rightwards from it, within the page and the view's x range
// [view_left, view_right] (screen px): never more than the view's width holds.
std::vector<Tick> ticks(const Geometry& g, float view_left, float view_right);

// --- edits

struct IndentsEdit {
    float left = 0, right = 0, first = 0;
    bool operator==(const IndentsEdit&) const = default;
};
struct MarginsEdit {
    float top = 0, right = 0, bottom = 0, left = 0, header_distance = 0, footer_distance = 0;
    bool operator==(const MarginsEdit&) const = default;
};
using RulerEdit = std::variant<IndentsEdit, MarginsEdit>;

// The edit of a marker released at `x`. Margins keep at least 72 pt of text width; a page too
// narrow for that leaves no room and gives no edit.
std::optional<RulerEdit> edit_for(int marker, float x, const Geometry& g, const document::PageSetup& page,
                                  const Indents& indents);

// --- drawing

// Paints the strip at the full available width and runs the markers; the edit of a drag
// that ended in this frame.
std::optional<RulerEdit> show(const ViewGeometry& view, const Indents& indents, bool enabled,
                              float page_left);
// One marker's interaction: whether it is dragged, and the x to draw it at.
std::pair<bool, float> drag(ImGuiID ruler_id, int marker, bool enabled, ImGuiMouseCursor cursor, float x,
                            float top, float bottom);
// The remembered pointer x of a marker whose drag has ended, taken out of the memory.
std::optional<float> released(ImGuiID ruler_id, int marker);

}  // namespace ovisto::desktop::editor::ruler
