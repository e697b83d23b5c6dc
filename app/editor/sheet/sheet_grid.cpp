// The grid region of the sheet editor: the keyboard (undo, save, shortcuts, clipboard,
// navigation, starting edits), the scrolling grid, the pointer (selection, header-edge
// resizing, double-click to edit) and the in-cell editor.
#include "app/editor/sheet/sheet_editor.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/context/context.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"

namespace ovisto::desktop::sheet_editor {

using workbook::CellRange;
using workbook::CellRef;

namespace {

// Letters and function keys by the window's key codes (GLFW's: ASCII for letters).
constexpr int kF2 = 291;

bool named(ImGuiKey key) {
    const int index = ImGui::GetKeyIndex(key);
    return index >= 0 && ImGui::IsKeyPressed(index);
}

// A Ctrl shortcut of a letter, taken out of the frame so later widgets do not act on it.
bool consume_ctrl(char letter, bool shift) {
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.KeyCtrl || io.KeyShift != shift) return false;
    ui::Host& host = ui::host();
    if (host.consumed_keys.contains(letter)) return false;
    if (!ImGui::IsKeyPressed(letter)) return false;
    host.consumed_keys.insert(letter);
    return true;
}

std::uint32_t up(std::uint32_t v) { return v == 0 ? 0 : v - 1; }
std::uint32_t down(std::uint32_t v) { return v == UINT32_MAX ? v : v + 1; }

std::string typed_text() {
    const ImGuiIO& io = ImGui::GetIO();
    std::string out;
    if (io.KeyCtrl) return out;
    for (ImWchar w : io.InputQueueCharacters) {
        const char32_t c = w;
        if (c < 0x20 || c == 0x7F) continue;
        out += ui::utf8(c);
    }
    return out;
}

}  // namespace

void SheetEditor::frame_keys(AppCtx& ctx) {
    // Undo, redo and save are always taken; save acts at once.
    const bool undo = consume_ctrl('Z', false);
    const bool redo = consume_ctrl('Z', true) || consume_ctrl('Y', false);
    if (consume_ctrl('S', false)) save(ctx);

    const ImGuiIO& io = ImGui::GetIO();
    if (editing || io.WantTextInput || busy()) return;
    if (undo || redo) travel(redo, ctx);

    if (book && active_sheet()) {
        const workbook::style::CellFormat f = book->format_at(sheet, active.row, active.column);
        const bool bold = consume_ctrl('B', false), italic = consume_ctrl('I', false);
        if (bold) {
            workbook::FormatChange c;
            c.type = workbook::FormatChange::Type::Bold;
            c.on = !f.bold;
            format(c, ctx);
        }
        if (italic) {
            workbook::FormatChange c;
            c.type = workbook::FormatChange::Type::Italic;
            c.on = !f.italic;
            format(c, ctx);
        }
    }
    if (consume_ctrl('D', false)) fill_down(ctx);
    if (consume_ctrl('A', false)) select_all();

    // The platform's copy, cut and paste arrive as Ctrl+C, Ctrl+X and Ctrl+V here.
    const bool copying = consume_ctrl('C', false), cutting = consume_ctrl('X', false), pasting = consume_ctrl('V', false);
    if (copying || cutting)
        if (auto text = copy(cutting)) ImGui::SetClipboardText(text->c_str());
    if (pasting)
        if (const char* text = ImGui::GetClipboardText()) paste(text, ctx);

    const bool shifted = io.KeyShift;
    bool moved = false;
    auto step = [&](bool pressed, auto move) {
        if (!pressed) return;
        CellRef& corner = shifted ? extent : active;
        move(corner);
        if (!shifted) extent = active;
        moved = true;
    };
    step(named(ImGuiKey_UpArrow), [](CellRef& c) { c.row = up(c.row); });
    step(named(ImGuiKey_DownArrow), [](CellRef& c) { c.row = down(c.row); });
    step(named(ImGuiKey_LeftArrow), [](CellRef& c) { c.column = up(c.column); });
    step(named(ImGuiKey_RightArrow), [](CellRef& c) { c.column = down(c.column); });
    // Ctrl+Home and Ctrl+End: the first cell and the last cell of the used range; Home: the
    // row's first cell; PageUp and PageDown: a screenful of rows.
    const bool ctrl = io.KeyCtrl;
    step(ctrl && named(ImGuiKey_Home), [](CellRef& c) { c = CellRef{0, 0}; });
    step(!ctrl && named(ImGuiKey_Home), [](CellRef& c) { c.column = 0; });
    if (const workbook::Sheet* s = active_sheet()) {
        const auto [rows, columns] = s->used_range();
        step(ctrl && named(ImGuiKey_End), [&](CellRef& c) { c = CellRef{up(rows), up(columns)}; });
    }
    // A page is the rows the view showed whole; the view moves with the selection.
    if (active_sheet() && (named(ImGuiKey_PageDown) || named(ImGuiKey_PageUp))) {
        const layout::Axis& rows = axes().second;
        const bool forward = named(ImGuiKey_PageDown);
        const std::uint32_t page = grid::page_rows(rows, grid_scroll.y, grid_view.y);
        const std::uint32_t top = rows.index_at(grid_scroll.y);
        step(true, [&](CellRef& c) {
            c.row = forward ? static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(c.row) + page, workbook::kSheetRows - 1))
                            : (c.row > page ? c.row - page : 0);
        });
        const std::uint32_t to = forward ? static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(top) + page, rows.count()))
                                         : (top > page ? top - page : 0);
        page_scroll = rows.start(to);
    }
    if (named(ImGuiKey_Tab)) {
        active.column = shifted ? up(active.column) : down(active.column);
        extent = active;
        moved = true;
    }
    if (moved) reveal = true;
    if (named(ImGuiKey_Enter) || named(ImGuiKey_KeyPadEnter) || ImGui::IsKeyPressed(kF2)) {
        begin_edit(std::nullopt);
        return;
    }
    if (named(ImGuiKey_Delete) || named(ImGuiKey_Backspace)) clear(ctx);
    if (std::string typed = typed_text(); !typed.empty()) {
        begin_edit(std::move(typed));
        // Taken: the cell editor drawn later in this frame must not add them again.
        ImGui::GetIO().InputQueueCharacters.resize(0);
    }
}

void SheetEditor::grid_region(AppCtx& ctx) {
    frame_keys(ctx);
    const workbook::Sheet* s = active_sheet();
    if (!s) return;
    const auto& [columns, rows] = axes();

    ImGui::BeginChild("grid", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    grid_origin = origin;
    const ImVec2 content(columns.total + grid::kRowHeaderWidth, rows.total + grid::kColumnHeaderHeight);
    ImGui::InvisibleButton("cells", ImVec2(std::max(content.x, 1.0f), std::max(content.y, 1.0f)));
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    const bool hovered = ImGui::IsItemHovered();
    // The in-cell editor is drawn over the cells later and must get the pointer there.
    ImGui::SetItemAllowOverlap();
    const ImVec2 scroll(ImGui::GetScrollX(), ImGui::GetScrollY());
    const ImVec2 window_pos = ImGui::GetWindowPos();
    const ImVec2 window_size = ImGui::GetWindowSize();
    const ImVec2 view_min = scroll;
    const ImVec2 view_max(scroll.x + window_size.x, scroll.y + window_size.y);
    // The view without its scroll bars: a cell brought into view must not end under them.
    const ImRect inner = ImGui::GetCurrentWindow()->InnerRect;
    grid_scroll = scroll;
    grid_view = ImVec2(std::max(0.0f, inner.GetWidth()), std::max(0.0f, inner.GetHeight()));

    grid::Canvas canvas{columns, rows, origin, view_min, view_max, window_pos,
                        ImVec2(window_pos.x + window_size.x, window_pos.y + window_size.y), *book, *s,
                        grid::Colors::from_theme(), grid::text_measure(), {}};
    canvas.paint(active, extent, clip ? &*clip : nullptr, sheet);
    grid::render(ImGui::GetWindowDrawList(), canvas.shapes);

    const grid::Geometry geo{columns, rows, origin, scroll};
    merge_rects.clear();
    for (const workbook::CellRange& m : canvas.merged_) {
        const auto [a, b] = geo.range_rect(m);
        merge_rects.push_back({a.x, a.y, b.x, b.y});
    }
    if (reveal) {
        ImVec2 from = scroll;
        if (page_scroll) from.y = *page_scroll;
        const ImVec2 to = grid::reveal(columns, rows, extent, from, grid_view);
        ImGui::SetScrollX(to.x);
        ImGui::SetScrollY(to.y);
        reveal = false;
    }
    page_scroll.reset();

    // Pointer.
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    if (hovered) {
        if (drag && drag->kind == grid::Drag::Kind::ResizeColumn) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        else if (drag && drag->kind == grid::Drag::Kind::ResizeRow) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        else if (!drag) {
            const grid::Hit h = geo.hit(mouse);
            if (h.kind == grid::Hit::Kind::ColumnEdge) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
            if (h.kind == grid::Hit::Kind::RowEdge) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        }
    }
    const CellRef last = last_cell();
    if (clicked) {
        const grid::Hit h = geo.hit(mouse);
        const bool edge = h.kind == grid::Hit::Kind::ColumnEdge || h.kind == grid::Hit::Kind::RowEdge;
        if (edge || commit(ctx)) {
            const bool shifted = io.KeyShift;
            switch (h.kind) {
                case grid::Hit::Kind::Cell:
                    if (shifted) extent = h.cell;
                    else active = extent = h.cell;
                    drag = grid::Drag{grid::Drag::Kind::Cells, 0, 0};
                    break;
                case grid::Hit::Kind::Column: {
                    const std::uint32_t a = shifted ? active.column : h.index;
                    active = {0, a};
                    extent = {last.row, h.index};
                    drag = grid::Drag{grid::Drag::Kind::Columns, a, 0};
                    break;
                }
                case grid::Hit::Kind::Row: {
                    const std::uint32_t a = shifted ? active.row : h.index;
                    active = {a, 0};
                    extent = {h.index, last.column};
                    drag = grid::Drag{grid::Drag::Kind::Rows, a, 0};
                    break;
                }
                case grid::Hit::Kind::Corner:
                    select_all();
                    break;
                case grid::Hit::Kind::ColumnEdge:
                    drag = grid::Drag{grid::Drag::Kind::ResizeColumn, h.index, columns.size(h.index)};
                    break;
                case grid::Hit::Kind::RowEdge:
                    drag = grid::Drag{grid::Drag::Kind::ResizeRow, h.index, rows.size(h.index)};
                    break;
            }
        }
    }
    if (drag && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        const CellRange before = selection();
        const float x = mouse.x - origin.x - grid::kRowHeaderWidth, y = mouse.y - origin.y - grid::kColumnHeaderHeight;
        switch (drag->kind) {
            case grid::Drag::Kind::Cells: extent = geo.cell_at(mouse); break;
            case grid::Drag::Kind::Columns:
                active = {0, drag->index};
                extent = {last.row, columns.index_at(x)};
                break;
            case grid::Drag::Kind::Rows:
                active = {drag->index, 0};
                extent = {rows.index_at(y), last.column};
                break;
            case grid::Drag::Kind::ResizeColumn: drag->size = std::max(x - columns.start(drag->index), 12.0f); break;
            case grid::Drag::Kind::ResizeRow: drag->size = std::max(y - rows.start(drag->index), 8.0f); break;
        }
        if (!(selection() == before)) ui::host().repaint->request();
    } else if (drag) {
        const grid::Drag done = *drag;
        drag.reset();
        if (done.kind == grid::Drag::Kind::ResizeColumn || done.kind == grid::Drag::Kind::ResizeRow) finish_resize(done, ctx);
    }
    if (clicked && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && geo.hit(mouse).kind == grid::Hit::Kind::Cell)
        begin_edit(std::nullopt);

    cell_editor(ctx, geo, view_min, view_max);
    ImGui::EndChild();
}

void SheetEditor::cell_editor(AppCtx& ctx, const grid::Geometry& geo, ImVec2 view_min, ImVec2 view_max) {
    if (!in_cell || !editing) return;
    const auto [a, b] = geo.cell_rect(active);
    // Only while the cell shows between the pinned headers; otherwise the edit waits.
    const ImVec2 area_min(geo.origin.x + view_min.x + grid::kRowHeaderWidth, geo.origin.y + view_min.y + grid::kColumnHeaderHeight);
    const ImVec2 area_max(geo.origin.x + view_max.x, geo.origin.y + view_max.y);
    if (b.x <= area_min.x || b.y <= area_min.y || a.x >= area_max.x || a.y >= area_max.y) return;
    ImGui::SetCursorScreenPos(a);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 2));
    ImGui::SetNextItemWidth(b.x - a.x);
    const ImGuiID field = ImGui::GetID("##cell-edit");
    // The Enter or Tab that started this edit in the frame's keys must not also end it.
    const bool waiting = focus_editor;
    if (focus_editor) {
        // Until the field has the keyboard, what is typed goes to the end of the edit here:
        // the field would take it only once active, and a field given the keyboard starts
        // with all its text selected, so the next key would replace what was typed first.
        ImGuiIO& io = ImGui::GetIO();
        if (ImGui::GetActiveID() != field) {
            *editing += typed_text();
            io.InputQueueCharacters.resize(0);
        }
        ImGui::SetKeyboardFocusHere();
    }
    std::string text = *editing;
    const bool changed = ui::input_string("##cell-edit", "", text);
    ImGui::PopStyleVar();
    if (changed) editing = text;
    if (focus_editor && ImGui::IsItemActive()) {
        // The caret at the end of the text, nothing selected, as typing into a cell expects.
        if (ImGuiInputTextState* st = ImGui::GetInputTextState(field)) {
            st->Stb.cursor = st->CurLenW;
            st->ClearSelection();
        }
        focus_editor = false;
    }
    const bool lost = ImGui::IsItemDeactivated();
    if (named(ImGuiKey_Escape)) {
        editing.reset();
        in_cell = false;
        return;
    }
    const bool enter = !waiting && (named(ImGuiKey_Enter) || named(ImGuiKey_KeyPadEnter));
    const bool tab = !waiting && named(ImGuiKey_Tab);
    if (enter || tab || lost) {
        if (!commit(ctx)) return;
        const bool shifted = ImGui::GetIO().KeyShift;
        const CellRef before = active;
        if (enter)
            active.row = shifted ? up(active.row) : down(active.row);
        else if (tab)
            active.column = shifted ? up(active.column) : down(active.column);
        extent = active;
        if (!(active == before)) reveal = true;
    }
}

}  // namespace ovisto::desktop::sheet_editor
