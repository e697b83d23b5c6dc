// Where the rich editor's pages go on screen: the sheet and its marks, which pages a clip
// rectangle shows, the zoom and columns the fit modes give, and the page under a point.
// Pure geometry over ViewGeometry, so every piece is checked without a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/editor/geometry.hpp"
#include "app/editor/layout.hpp"
#include "core/document/model.hpp"

namespace ovisto::desktop::editor::page {

// The gap between pages on both axes, px.
inline constexpr float kPageGap = 24.0f;
// Child regions that grow with their content are placed this high.
inline constexpr float kUnbounded = 10'000'000.0f;

inline bool same_point(ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; }

struct Shape {
    enum class Kind : std::uint8_t { Shadow, Paper, Border };
    Kind kind = Kind::Paper;
    ImVec2 min{0, 0}, max{0, 0};
    ImU32 fill = 0;    // premultiplied; 0 for none
    ImU32 stroke = 0;  // 0 for none
    float stroke_width = 0;
    float blur = 0;
    friend bool operator==(const Shape& a, const Shape& b) {
        return a.kind == b.kind && same_point(a.min, b.min) && same_point(a.max, b.max) && a.fill == b.fill &&
               a.stroke == b.stroke && a.stroke_width == b.stroke_width && a.blur == b.blur;
    }
};

struct Segment {
    ImVec2 a{0, 0}, b{0, 0};
    friend bool operator==(const Segment& x, const Segment& y) { return same_point(x.a, y.a) && same_point(x.b, y.b); }
};

// Shadow, paper and border of one sheet.
std::vector<Shape> page_shapes(ImVec2 min, ImVec2 max, ImU32 border);
// Two short lines per corner, pointing away from the text: for each (point, direction) the
// horizontal one, then the vertical one.
std::vector<Segment> corner_marks(const std::pair<ImVec2, ImVec2> (&corners)[4], float length);

// Lengths derived from the geometry, px.
struct Metrics {
    float width = 0, height = 0;                      // page size
    float left = 0, top = 0, right = 0, bottom = 0;  // margins
    float text_width = 1, text_height = 1;           // text_height is unbounded in the web layout
    ImVec2 pitch{0, 0};
};
Metrics metrics(const ViewGeometry& g, float web_height = 0);

// Top-left corner of page p on the grid.
ImVec2 page_corner(const ViewGeometry& g, ImVec2 origin, std::size_t p);
// Pages 0..count whose rectangle overlaps the clip rectangle (touching edges count), ascending.
std::vector<std::size_t> visible_pages(const ViewGeometry& g, ImVec2 origin, std::size_t count, ImVec2 clip_min,
                                       ImVec2 clip_max);
// The page under a point of the grid, capped at count - 1.
std::size_t page_at(const ViewGeometry& g, ImVec2 origin, std::size_t count, ImVec2 point);

// The zoom and columns a fit mode gives for an available width: 0 keeps the zoom, 1 fits the
// page width, 2 shows at least two pages side by side where the width allows.
struct Fit {
    float zoom = 1;
    std::size_t columns = 1;
};
Fit fit(std::uint8_t mode, bool web, float available, float page_width_pt, float zoom);

// Left inset of the page grid in a region `available` px wide.
float left_inset(const ViewGeometry& g, float available, std::size_t last_page_count);
// Size of the scrolled content: every page row, or the web page.
ImVec2 content_size(const ViewGeometry& g, std::size_t page_count, float web_height);

// The fit test of a block h px high: a new page when it does not fit below what is used and
// above the page's notes; a block at the top of a page stays, however tall.
void fit_block(layout::Pager& st, float h);
// Where the next block goes: the current page's text area below what is used.
ImVec2 current_place(const ViewGeometry& g, ImVec2 origin, const layout::Pager& st);

// The body's section of each of `count` pages, from where the pager saw later sections begin.
std::vector<std::size_t> page_sections(std::size_t count, const std::vector<std::pair<std::size_t, std::size_t>>& starts);

// The header and footer a page shows, chosen as the export chooses them: its section's first-page
// pair on the section's first page, the even-page pair on even pages, else the default pair; a
// section without any of its own shows the one before it, and the last section takes the parts
// it leaves empty from the section before it.
struct PageBands {
    enum class Pair : std::uint8_t { Default, First, Even };
    Pair pair = Pair::Default;
    bool first = false;  // the first page of its section
    const std::vector<document::Paragraph>* header = nullptr;  // never null
    const std::vector<document::Paragraph>* footer = nullptr;  // never null
    // The part is the document's own section's (the one the header and footer stories edit).
    bool header_own = false, footer_own = false;
};
PageBands page_bands(const document::Document& doc, const std::vector<std::size_t>& sections, std::size_t page);

}  // namespace ovisto::desktop::editor::page
