/*
 * Lays a sheet out on a column and a row axis, lists the look of its visible part as Shapes, and
 * draws those through ImGui. Geometry maps between cells and screen points on the axes that axes()
 * builds. Canvas::paint() appends shapes from back to front and render() draws them in that order.
 * Axis offsets are content offsets: adding the origin and the header size gives screen positions,
 * and the visible part starts at origin plus scroll. Text is placed by the measure function, so
 * its sizes have to agree with what render() draws.
 */
#include "app/editor/sheet/grid.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <tuple>

#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/text/text_system.hpp"

namespace ovisto::desktop::sheet_editor::grid {

using workbook::CellRange;
using workbook::CellRef;
using workbook::CellValue;

// --- axes

std::pair<std::uint32_t, std::uint32_t> laid_out(const workbook::Sheet& sheet) {
    const auto [used_rows, used_columns] = sheet.used_range();
    // The sums are made in 64 bits because a used range near UINT32_MAX would wrap in 32; the
    // result is cut back to UINT32_MAX below.
    const std::uint64_t columns = std::max<std::uint64_t>(std::uint64_t(used_columns) + kExtraColumns, kMinColumns);
    const std::uint64_t rows = std::max<std::uint64_t>(std::uint64_t(used_rows) + kExtraRows, kMinRows);
    return {static_cast<std::uint32_t>(std::min<std::uint64_t>(columns, UINT32_MAX)),
            static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, UINT32_MAX))};
}

std::pair<layout::Axis, layout::Axis> axes(const workbook::Sheet& sheet, const std::optional<Drag>& drag) {
    const auto [column_count, row_count] = laid_out(sheet);
    // Later writes win: the default first, then the sheet's spans, then edited widths, then the
    // column being dragged. Indices past the laid-out count are skipped.
    std::vector<float> sizes(column_count, layout::width_points(sheet.default_width));
    // Only the sizes the sheet records differ from the default: walk those, not every index.
    for (const workbook::ColumnWidth& span : sheet.column_spans)
        for (std::uint64_t c = span.min; c <= span.max && c < column_count; ++c) sizes[c] = layout::width_points(span.width);
    for (const auto& [c, w] : sheet.edited_widths)
        if (c < column_count) sizes[c] = layout::width_points(w);
    // The column being resized is laid out at its dragged size, so everything after it moves along
    // with the drag; a negative size becomes 0.
    if (drag && drag->kind == Drag::Kind::ResizeColumn && drag->index < column_count)
        sizes[drag->index] = std::max(drag->size, 0.0f);
    layout::Axis columns = layout::Axis::from_sizes(sizes);

    sizes.assign(row_count, layout::height_points(sheet.default_height));
    for (const auto& [r, h] : sheet.row_heights)
        if (r < row_count) sizes[r] = layout::height_points(h);
    for (const auto& [r, h] : sheet.edited_heights)
        if (r < row_count) sizes[r] = layout::height_points(h);
    if (drag && drag->kind == Drag::Kind::ResizeRow && drag->index < row_count) sizes[drag->index] = std::max(drag->size, 0.0f);
    return {std::move(columns), layout::Axis::from_sizes(sizes)};
}

// --- geometry

std::pair<ImVec2, ImVec2> Geometry::cell_rect(CellRef cell) const {
    // No scroll is subtracted: origin is the on-screen place of the content's corner and moves as
    // the sheet scrolls.
    return {ImVec2(origin.x + kRowHeaderWidth + columns.start(cell.column), origin.y + kColumnHeaderHeight + rows.start(cell.row)),
            ImVec2(origin.x + kRowHeaderWidth + columns.end(cell.column), origin.y + kColumnHeaderHeight + rows.end(cell.row))};
}

std::pair<ImVec2, ImVec2> Geometry::range_rect(const CellRange& range) const {
    // Taking the outer edges of both corner cells lets the range's corners come in either order.
    const auto [a_min, a_max] = cell_rect(range.start);
    const auto [b_min, b_max] = cell_rect(range.end);
    // fmin and fmax give the other operand for a NaN.
    return {ImVec2(std::fmin(a_min.x, b_min.x), std::fmin(a_min.y, b_min.y)),
            ImVec2(std::fmax(a_max.x, b_max.x), std::fmax(a_max.y, b_max.y))};
}

namespace {

// The header under offset v along `axis`, or the edge grip it lies on.
Hit header_hit(const layout::Axis& axis, float v, Hit::Kind plain, Hit::Kind edge) {
    // The far edge is tested first. With index 2 spanning 100 to 180 and a grip of at least 1, an
    // offset of 179 grips index 2 and 101 grips index 1. Index 0 has nothing before it, so its
    // near edge counts as the plain header.
    const std::uint32_t i = axis.index_at(v);
    if (std::fabs(axis.end(i) - v) <= kResizeGrip) return {edge, {}, i};
    // The grip at a header's left (top) edge resizes the one before it.
    if (i > 0 && std::fabs(axis.start(i) - v) <= kResizeGrip) return {edge, {}, i - 1};
    return {plain, {}, i};
}

}  // namespace

Hit Geometry::hit(ImVec2 p) const {
    // x and y count from the first cell's corner, in the same offsets as the axes. The pinned
    // headers cover the stretch just before scroll, so a value below scroll.x or scroll.y means a
    // header, whatever cell lies beneath it.
    const float x = p.x - origin.x - kRowHeaderWidth;
    const float y = p.y - origin.y - kColumnHeaderHeight;
    if (y < scroll.y) {
        if (x < scroll.x) return {Hit::Kind::Corner, {}, 0};
        return header_hit(columns, x, Hit::Kind::Column, Hit::Kind::ColumnEdge);
    }
    if (x < scroll.x) return header_hit(rows, y, Hit::Kind::Row, Hit::Kind::RowEdge);
    return {Hit::Kind::Cell, CellRef{rows.index_at(y), columns.index_at(x)}, 0};
}

// Unlike hit(), this ignores the pinned headers and answers with a cell for a point over them too;
// offsets off the axis are left to index_at().
CellRef Geometry::cell_at(ImVec2 p) const {
    return {rows.index_at(p.y - origin.y - kColumnHeaderHeight), columns.index_at(p.x - origin.x - kRowHeaderWidth)};
}

// --- keeping the selection in view

ImVec2 reveal(const layout::Axis& columns, const layout::Axis& rows, CellRef cell, ImVec2 scroll, ImVec2 size) {
    // Along one axis: the cell's span in content offsets, and the part of the view that the
    // pinned header leaves for cells.
    auto along = [](const layout::Axis& axis, std::uint32_t i, float at, float header, float extent) {
        // Moves the view by the least that shows the cell. With the view at 100 and 300 of room, a
        // cell from 500 to 580 gives 280, which puts its end at the view's end. One from 500 to
        // 900 does not fit and gives 500, so that its start shows.
        const float first = axis.start(i), last = axis.end(i);
        const float room = extent - header;
        if (first < at) return first;
        if (room > 0 && last > at + room) return std::fmin(last - room, first);
        return at;
    };
    return ImVec2(std::fmax(0.0f, along(columns, cell.column, scroll.x, kRowHeaderWidth, size.x)),
                  std::fmax(0.0f, along(rows, cell.row, scroll.y, kColumnHeaderHeight, size.y)));
}

std::uint32_t page_rows(const layout::Axis& rows, float scroll_y, float height) {
    // Rows count when they are wholly in view. With 20 px rows, a scroll of 10 and 100 px below
    // the header, bottom is 110 and indices 1 to 4 count: row 0 starts above the view and row 5
    // ends at 120.
    const float bottom = scroll_y + height - kColumnHeaderHeight;
    std::uint32_t count = 0;
    for (std::uint32_t r = rows.index_at(scroll_y); r < rows.count() && rows.end(r) <= bottom; r = layout::next(r)) {
        if (rows.start(r) >= scroll_y) ++count;
        if (r == UINT32_MAX) break;
    }
    // At least 1, so that a move by this many rows gets somewhere even when a single row is taller
    // than the view.
    return std::max<std::uint32_t>(count, 1);
}

// --- shapes

float engine_size(const TextFont& f) {
    // The requested size is a line height, so it is divided by the face's ascent plus descent: 12
    // over a sum of 1.2 gives 10. Without a usable face the size passes through unchanged.
    const auto& faces = ui::text::TextSystem::current().store().faces(f.bold ? "strong" : "proportional");
    if (faces.empty() || !faces.front()) return f.size;
    const float line = faces.front()->ascent + faces.front()->descent;
    return line > 0 ? f.size / line : f.size;
}

namespace {

// Measuring and drawing both build their job here, so the two lay out a text alike.
ui::text::LayoutJob job_of(std::string_view text, const TextFont& f, ui::Rgba colour) {
    ui::text::TextFormat format;
    format.family = f.bold ? "strong" : "proportional";
    format.size = engine_size(f);
    format.italics = f.italic;
    format.color = ui::to_u32(colour);
    ui::text::LayoutJob job;
    job.append(text, 0, format);
    return job;
}

// Upright text of printable ASCII (numbers, addresses, most labels) is drawn from the baked
// faces of the same fonts, which costs a fraction of a full layout: a sheet scrolled through
// fresh numbers every frame stays as fast as a small one. Every other text (any other
// script, italic) goes through the text engine.
bool baked(std::string_view text, const TextFont& f) {
    // Bytes of multi-byte UTF-8 lie above 0x7E and control characters such as a newline below
    // 0x20, so either sends the text to the engine. An empty text counts as baked.
    if (f.italic) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// Both users test the result for null and fall back to the text engine.
ImFont* baked_font(const TextFont& f) { return ui::font(f.bold ? ui::Family::Strong : ui::Family::Proportional, f.size); }

}  // namespace

Measure text_measure() {
    // The choice between baked font and engine is the one render() makes; if they differed,
    // centring and overflow would be worked out for sizes other than those drawn. The end pointer
    // is passed because a string_view need not end in a zero.
    return [](std::string_view text, const TextFont& f, ui::Rgba colour) {
        if (baked(text, f)) {
            ImFont* font = baked_font(f);
            if (font) return font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
        }
        const auto galley = ui::text::TextSystem::current().layout(job_of(text, f, colour));
        if (!galley || galley->rows.empty()) return ImVec2(0, 0);
        return ImVec2(galley->max.x - galley->min.x, galley->max.y - galley->min.y);
    };
}

void render(ImDrawList* list, const std::vector<Shape>& shapes) {
    // List order is paint order: Canvas relies on later shapes covering earlier ones, as headers
    // do with cells.
    for (const Shape& s : shapes) {
        const ImU32 col = ui::to_u32(s.colour);
        switch (s.kind) {
            case Shape::Kind::Fill:
                list->AddRectFilled(s.a, s.b, col);
                break;
            case Shape::Kind::Line:
                list->AddLine(s.a, s.b, col, s.width);
                break;
            case Shape::Kind::Outline: {
                // Inside the rectangle: the stroke's middle runs half its width in.
                const float h = s.width / 2;
                list->AddRect(ImVec2(s.a.x + h, s.a.y + h), ImVec2(s.b.x - h, s.b.y - h), col, 0.0f, 0, s.width);
                break;
            }
            case Shape::Kind::Text: {
                // A text with no visible region is dropped before any layout is spent on it.
                if (s.clip_max.x <= s.clip_min.x || s.clip_max.y <= s.clip_min.y) break;
                if (const TextFont f{s.bold, s.italic, s.size}; baked(s.text, f) && baked_font(f)) {
                    list->PushClipRect(s.clip_min, s.clip_max, true);
                    list->AddText(baked_font(f), s.size, s.a, col, s.text.data(), s.text.data() + s.text.size());
                    list->PopClipRect();
                    break;
                }
                ui::text::TextSystem& engine = ui::text::TextSystem::current();
                const auto galley = engine.layout(job_of(s.text, {s.bold, s.italic, s.size}, s.colour));
                // A laid-out text without rows draws nothing.
                if (!galley || galley->rows.empty()) break;
                engine.paint(*list, *galley, s.a, ui::text::Rect{s.clip_min, s.clip_max}, ui::host().textures);
                break;
            }
            case Shape::Kind::Dashed:
                // 4 on, 4 off, starting afresh at every corner; the dashes do not move.
                for (std::size_t i = 0; i + 1 < s.path.size(); ++i) {
                    const ImVec2 a = s.path[i], b = s.path[i + 1];
                    const float length = std::hypot(b.x - a.x, b.y - a.y);
                    // An edge without length has no direction, and the division below would give
                    // NaN.
                    if (length <= 0) continue;
                    const ImVec2 unit((b.x - a.x) / length, (b.y - a.y) / length);
                    // An edge of 10 px gets dashes from 0 to 4 and from 8 to 10, the last one cut
                    // at the corner.
                    for (float at = 0; at < length; at += 8.0f) {
                        const float end = std::min(at + 4.0f, length);
                        list->AddLine(ImVec2(a.x + unit.x * at, a.y + unit.y * at), ImVec2(a.x + unit.x * end, a.y + unit.y * end),
                                      col, s.width);
                    }
                }
                break;
        }
    }
}

// --- canvas

ui::Rgba Colors::accent_for(bool dark) { return dark ? ui::rgb(96, 156, 250) : ui::rgb(37, 99, 235); }

Colors Colors::from_theme() {
    const theme::Palette& p = theme::current();
    // The values are positional and have to follow the member order of Colors; background is set
    // by name afterwards.
    Colors c{p.border, ui::scaled(p.text, 0.85f), accent_for(p.dark), p.faint_bg, p.weak_text, p.text, p.dark};
    c.background = p.window_fill;
    return c;
}

// The drawing helpers append to shapes and nothing more; the screen changes when render() walks
// the list.
void Canvas::fill(ImVec2 a, ImVec2 b, ui::Rgba c) { shapes.push_back(Shape::make(Shape::Kind::Fill, a, b, c)); }
void Canvas::outline(ImVec2 a, ImVec2 b, ui::Rgba c, float width) {
    Shape s = Shape::make(Shape::Kind::Outline, a, b, c);
    s.width = width;
    shapes.push_back(std::move(s));
}
void Canvas::line(ImVec2 a, ImVec2 b, ui::Rgba c, float width) {
    Shape s = Shape::make(Shape::Kind::Line, a, b, c);
    s.width = width;
    shapes.push_back(std::move(s));
}

namespace {

// More of a text than any window is wide is never measured: a cell may hold a megabyte.
constexpr std::size_t kShownTextBytes = 4096;

// Shortens long text before display() formats it. If a three-byte character fills bytes 4095 to
// 4097, the cut steps back from 4096 to 4095 and leaves the character out whole. The rest of the
// cell is copied because display() works on a complete cell.
std::string shown_text(const workbook::Cell& c, bool date1904) {
    if (c.value.kind != CellValue::Kind::Text || c.value.text.size() <= kShownTextBytes) return c.display(date1904);
    std::size_t cut = kShownTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(c.value.text[cut]) & 0xC0) == 0x80) --cut;
    workbook::Cell head = c;
    head.value.text = std::string_view(c.value.text).substr(0, cut);
    return head.display(date1904);
}

// Non-empty text is known to show without formatting it, which keeps the neighbour scans in cell()
// cheap.
bool shows_any_text(const workbook::Cell& c, bool date1904) {
    if (c.value.kind == CellValue::Kind::Text && !c.value.text.empty()) return true;
    return !c.display(date1904).empty();
}

// Weighted brightness from 0 for black to 1 for white; pure red gives 0.299.
double luma(workbook::style::Rgb c) { return (0.299 * c.red + 0.587 * c.green + 0.114 * c.blue) / 255.0; }
ui::Rgba to_rgba(workbook::style::Rgb c) { return ui::rgb(c.red, c.green, c.blue); }

}  // namespace

// sheet_index_, first_column_, end_column_ and merged_ are set before the cell loop because cell()
// reads them. view_min and view_max are content offsets, while clip_min and clip_max are screen
// positions.
void Canvas::paint(CellRef active, CellRef extent, const ops::Clip* clip, std::size_t sheet_index) {
    sheet_index_ = sheet_index;
    const Geometry geo{columns, rows, origin, view_min};
    // 1. The visible rows and columns.
    const std::uint32_t r0 = rows.index_at(view_min.y);
    // The end is exclusive. The pinned header takes its height off the view, so the last row
    // showing lies at view_max.y less that height. Without rows the range is empty.
    const std::uint32_t r_end = rows.count() == 0 ? 0 : std::min(layout::next(rows.index_at(view_max.y - kColumnHeaderHeight)), rows.count());
    const std::uint32_t c0 = columns.index_at(view_min.x);
    const std::uint32_t c_end =
        columns.count() == 0 ? 0 : std::min(layout::next(columns.index_at(view_max.x - kRowHeaderWidth)), columns.count());
    first_column_ = c0;
    end_column_ = c_end;

    // 2. Grid lines at the right and bottom edge of every visible cell.
    for (std::uint32_t c = c0; c < c_end; ++c) {
        const float x = origin.x + kRowHeaderWidth + columns.end(c);
        line(ImVec2(x, clip_min.y), ImVec2(x, clip_max.y), colors.grid);
    }
    for (std::uint32_t r = r0; r < r_end; ++r) {
        const float y = origin.y + kColumnHeaderHeight + rows.end(r);
        line(ImVec2(clip_min.x, y), ImVec2(clip_max.x, y), colors.grid);
    }

    // 2b. A merged area is one cell: no lines inside it.
    merged_.clear();
    // These corners are inclusive, unlike r_end and c_end, hence the -1 and the guard that keeps 0
    // from wrapping.
    const CellRange view(CellRef{r0, c0}, CellRef{r_end == 0 ? 0 : r_end - 1, c_end == 0 ? 0 : c_end - 1});
    for (const CellRange& m : sheet.merges) {
        if (m.end.row < view.start.row || m.start.row > view.end.row || m.end.column < view.start.column ||
            m.start.column > view.end.column) {
            continue;
        }
        merged_.push_back(m);
        const auto [a, b] = geo.range_rect(m);
        // Stops 1 px short so that the grid lines along the area's right and bottom edges stay.
        fill(a, ImVec2(b.x - 1, b.y - 1), colors.background);
    }

    // 3. Cells.
    // The stored cells in order from the first visible one; a search only to skip cells left or
    // right of the view, so a dense sheet costs one search a frame however big it is.
    for (auto it = sheet.cells.lower_bound(CellRef{r0, c0}); it != sheet.cells.end() && it->first.row < r_end;) {
        // With c0 at 5, a cell stored in column 2 moves the search to column 5 of its own row, and
        // one at or past c_end to column 5 of the next row.
        const CellRef at = it->first;
        if (at.column < c0) {
            it = sheet.cells.lower_bound(CellRef{at.row, c0});
        } else if (at.column >= c_end) {
            // The highest row has no next one: row + 1 would wrap to 0 and start the walk over.
            if (at.row == UINT32_MAX) break;
            it = sheet.cells.lower_bound(CellRef{at.row + 1, c0});
        } else {
            cell(at, it->second);
            ++it;
        }
    }

    // 4. The marching-free outline of a pending cut.
    if (clip && clip->cut && clip->sheet == sheet_index) {
        auto [a, b] = geo.range_rect(clip->range);
        a = ImVec2(a.x + 1, a.y + 1);
        b = ImVec2(b.x - 1, b.y - 1);
        Shape s = Shape::make(Shape::Kind::Dashed, a, b, colors.accent);
        s.width = 1.5f;
        // The first corner is named again at the end because dashes run between consecutive
        // points; without it the left side would stay open.
        s.path = {a, ImVec2(b.x, a.y), b, ImVec2(a.x, b.y), a};
        shapes.push_back(std::move(s));
    }

    // 5. Selection.
    const CellRange selection(active, extent);
    const auto [s_min, s_max] = geo.range_rect(selection);
    if (selection.start != selection.end) {
        const auto [a_min, a_max] = geo.cell_rect(active);
        const ui::Rgba tint = ui::scaled(colors.accent, 0.12f);
        // Four strips tint the selection around the active cell. For B2:D4 with B2 active, the
        // first and third have no area, the second covers rows 3 and 4, and the fourth covers
        // C2:D2.
        fill(s_min, ImVec2(s_max.x, a_min.y), tint);
        fill(ImVec2(s_min.x, a_max.y), s_max, tint);
        fill(ImVec2(s_min.x, a_min.y), ImVec2(a_min.x, a_max.y), tint);
        fill(ImVec2(a_max.x, a_min.y), ImVec2(s_max.x, a_max.y), tint);
        outline(a_min, a_max, colors.accent, 1.0f);
    }
    outline(s_min, s_max, colors.accent, 2.0f);

    // 6-8. Headers pinned to the top and the left, then the corner.
    for (std::uint32_t c = c0; c < c_end; ++c) {
        // Adding view_min to the origin cancels the scrolling, so the header stays at the top of
        // the view while its x follows the columns.
        const float top = origin.y + view_min.y;
        header(ImVec2(origin.x + kRowHeaderWidth + columns.start(c), top),
               ImVec2(origin.x + kRowHeaderWidth + columns.end(c), top + kColumnHeaderHeight), CellRef::column_name(c),
               selection.start.column <= c && c <= selection.end.column);
    }
    for (std::uint32_t r = r0; r < r_end; ++r) {
        const float left = origin.x + view_min.x;
        // Row numbers are shown from 1; the sum is made in 64 bits so that the highest index
        // cannot wrap to 0.
        header(ImVec2(left, origin.y + kColumnHeaderHeight + rows.start(r)),
               ImVec2(left + kRowHeaderWidth, origin.y + kColumnHeaderHeight + rows.end(r)), std::to_string(std::uint64_t(r) + 1),
               selection.start.row <= r && r <= selection.end.row);
    }
    // Comes after both header loops, to cover headers that have scrolled partly under the corner.
    const ImVec2 corner(origin.x + view_min.x, origin.y + view_min.y);
    const ImVec2 corner_end(corner.x + kRowHeaderWidth, corner.y + kColumnHeaderHeight);
    fill(corner, corner_end, colors.header_fill);
    outline(corner, corner_end, colors.grid, 1.0f);
}

// Appends fill, text, borders and the pending mark in that order, each over the ones before it.
void Canvas::cell(CellRef at, const workbook::Cell& c) {
    const Geometry geo{columns, rows, origin, view_min};
    auto [r_min, r_max] = geo.cell_rect(at);
    // A merged area shows its first cell across the whole area, and none of the others.
    for (const CellRange& m : merged_) {
        if (!m.contains(at)) continue;
        // Returning here, before the fill and borders, means a covered cell adds nothing to the
        // merged area.
        if (at != m.start) return;
        std::tie(r_min, r_max) = geo.range_rect(m);
        break;
    }
    const workbook::style::CellFormat& f = book.format_at(sheet_index_, at.row, at.column);
    if (f.fill_color) fill(r_min, r_max, to_rgba(*f.fill_color));

    const float w = r_max.x - r_min.x, h = r_max.y - r_min.y;
    std::string text = shown_text(c, book.date1904);
    // Cells in a column or row of size 0 get no text, which also spares measuring it.
    if (!text.empty() && w > 0 && h > 0) {
        using Kind = CellValue::Kind;
        const Kind kind = c.value.kind;
        const bool number = kind == Kind::Number;
        workbook::style::Align align = workbook::style::Align::Left;
        if (f.horizontal)
            align = *f.horizontal;
        else if (number)
            align = workbook::style::Align::Right;
        else if (kind == Kind::Bool || kind == Kind::Error)
            align = workbook::style::Align::Center;

        // An error's colour beats the cell's own. A filled cell without a font colour takes black
        // or white by the fill's brightness: yellow at 0.886 gets black ink, navy (0, 0, 128) at
        // 0.057 gets white.
        ui::Rgba colour = colors.text;
        if (kind == Kind::Error)
            colour = kErrorColor;
        else if (f.font_color) {
            colour = to_rgba(*f.font_color);
            // Dark ink on the dark background would vanish; unfilled cells take the theme's text.
            if (colors.dark && !f.fill_color && luma(*f.font_color) < 0.25) colour = colors.text;
        } else if (f.fill_color)
            colour = luma(*f.fill_color) < 0.5 ? ui::rgb(255, 255, 255) : ui::rgb(0, 0, 0);

        const TextFont font{f.bold, f.italic, kCellFontSize};
        ImVec2 size = measure(text, font, colour);
        // A number cut short would read as a different number, so it turns into as many # as fit
        // between two 4 px paddings: a 60 px cell and a 7 px # give 52 / 7, thus 7. One # remains
        // when none fits or the division gives NaN, and 4096 bounds the cast.
        if (number && size.x > w - 8) {
            const float hash = measure("#", font, colour).x;
            const float fit = std::floor((w - 8) / hash);
            const std::size_t count = std::isnan(fit) || fit < 1 ? 1 : static_cast<std::size_t>(std::min(fit, 4096.0f));
            text.assign(count, '#');
            size = measure(text, font, colour);
        }
        float x = r_min.x + 4;
        if (align == workbook::style::Align::Center)
            x = (r_min.x + r_max.x) / 2 - size.x / 2;
        else if (align == workbook::style::Align::Right)
            x = r_max.x - 4 - size.x;
        // Centres the text in the lowest 24 px of the cell, or in its whole height if that is
        // less. With the bottom at 100, h 60 and a 14 px text, y is 100 - 19 = 81.
        const float y = r_max.y - (std::min(h, 24.0f) + size.y) / 2;

        // The region is where the text may show, at first the cell itself. The cases below widen
        // it sideways over neighbours without text, within the columns in view; the text's own
        // position stays as it is.
        ImVec2 region_min = r_min, region_max = r_max;
        auto shows_text = [&](std::uint32_t column) {
            const workbook::Cell* n = sheet.cell(at.row, column);
            return n && shows_any_text(*n, book.date1904);
        };
        // The 4 is the left padding. The region runs on to the first neighbour that shows text or
        // to the last column in view, without regard to the text's width, since a region wider
        // than the text does no harm.
        if (!number && align == workbook::style::Align::Left && size.x + 4 > w) {
            const std::uint32_t next = layout::next(at.column);
            if (next < end_column_ && !shows_text(next)) {
                std::uint32_t last = next;
                while (layout::next(last) < end_column_ && !shows_text(layout::next(last))) last = layout::next(last);
                region_max.x = std::fmax(region_max.x, geo.cell_rect({at.row, last}).second.x);
            }
        }
        // Right-aligned text wider than its cell runs to the left over empty neighbours.
        if (!number && align == workbook::style::Align::Right && size.x + 4 > w) {
            std::uint32_t left = at.column;
            // Stops once the region reaches 2 px left of the text, because the clip is set 1 px
            // inside the region. The test against first_column_ also keeps left - 1 from wrapping.
            while (region_min.x > x - 2 && left > first_column_ && !shows_text(left - 1)) {
                --left;
                region_min.x = geo.cell_rect({at.row, left}).first.x;
            }
        }
        // Centred text wider than its cell spills to both sides over empty neighbours.
        if (!number && align == workbook::style::Align::Center && size.x + 4 > w) {
            // A 100 px text on a cell from 200 to 240 starts at 170, so the region grows right
            // until it reaches 272 and left until 168. Each side is scanned separately: a
            // neighbour with text stops just its own side.
            std::uint32_t right = at.column;
            while (region_max.x < x + size.x + 2 && layout::next(right) < end_column_ && !shows_text(layout::next(right))) {
                right = layout::next(right);
                region_max.x = geo.cell_rect({at.row, right}).second.x;
            }
            std::uint32_t left = at.column;
            while (region_min.x > x - 2 && left > first_column_ && !shows_text(left - 1)) {
                --left;
                region_min.x = geo.cell_rect({at.row, left}).first.x;
            }
        }
        Shape s = Shape::make(Shape::Kind::Text, ImVec2(x, y), ImVec2(), colour);
        s.text = std::move(text);
        s.bold = f.bold;
        s.italic = f.italic;
        s.size = kCellFontSize;
        // The 1 px inset keeps text off the grid lines. Region and canvas clip may not overlap at
        // all; the minimum then lies past the maximum and render() skips the shape.
        s.clip_min = ImVec2(std::max(region_min.x + 1, clip_min.x), std::max(r_min.y + 1, clip_min.y));
        s.clip_max = ImVec2(std::min(region_max.x - 1, clip_max.x), std::min(region_max.y - 1, clip_max.y));
        shapes.push_back(std::move(s));
    }

    // Added after fill and text, so that neither of this cell's own covers its borders.
    if (f.borders.top) line(r_min, ImVec2(r_max.x, r_min.y), colors.border);
    if (f.borders.bottom) line(ImVec2(r_min.x, r_max.y), r_max, colors.border);
    if (f.borders.left) line(r_min, ImVec2(r_min.x, r_max.y), colors.border);
    if (f.borders.right) line(ImVec2(r_max.x, r_min.y), r_max, colors.border);
    // A value that could not be recomputed is marked in its corner; the formula bar says why.
    if (!sheet.pending.empty() && sheet.pending.contains(at) && w > 8 && h > 8) {
        fill(ImVec2(r_min.x + 1, r_min.y + 1), ImVec2(r_min.x + 6, r_min.y + 6), kErrorColor);
    }
}

// The highlight tint goes over the plain fill, not in place of it. highlighted also picks the
// strong face, for measuring and for the shape alike; a mismatch would put the label off centre.
void Canvas::header(ImVec2 min, ImVec2 max, std::string_view label, bool highlighted) {
    fill(min, max, colors.header_fill);
    if (highlighted) fill(min, max, ui::scaled(colors.accent, 0.16f));
    outline(min, max, colors.grid, 1.0f);
    const TextFont font{highlighted, false, kHeaderFontSize};
    const ui::Rgba colour = highlighted ? colors.accent : colors.header_text;
    const ImVec2 size = measure(label, font, colour);
    Shape s = Shape::make(Shape::Kind::Text, ImVec2((min.x + max.x) / 2 - size.x / 2, (min.y + max.y) / 2 - size.y / 2), ImVec2(),
                          colour);
    s.text = std::string(label);
    s.bold = highlighted;
    s.size = kHeaderFontSize;
    // A label wider than its header is cut at the header's edges and does not run into the next
    // one.
    s.clip_min = ImVec2(std::max(min.x, clip_min.x), std::max(min.y, clip_min.y));
    s.clip_max = ImVec2(std::min(max.x, clip_max.x), std::min(max.y, clip_max.y));
    shapes.push_back(std::move(s));
}

}  // namespace ovisto::desktop::sheet_editor::grid
