// The slide canvas: the current slide drawn large, selection with the move band and eight
// handles, drags that move and resize, and the in-place text editor over a text shape or
// a table cell. Decisions are made on a copy of the slide view taken at the start of the
// frame, so edits made within the frame never shift the indices it works with.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/slide/slide_editor.hpp"
#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/text/text_area.hpp"
#include "app/editor/slide/chrome.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::slide_editor {

namespace {

// Smallest width of the in-place editor's area in screen points, so a shape drawn thinner than
// this still leaves room to type.
constexpr float kEditorMinWidth = 48.0f;
constexpr float kEditorMinHeight = 36.0f;
constexpr float kEditingMinimumSize = 13.0f;

// An invisible widget that lets later widgets over it take the pointer.
bool overlapping_button(const char* id, ImVec2 at, ImVec2 size) {
    ImGui::SetCursorScreenPos(at);
    // ImGui asserts on an invisible button with a zero side, so a flat frame still gets one point
    // each way.
    const bool pressed = ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)),
                                                ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
    return pressed;
}

}  // namespace

// Widgets go down from back to front: slide, move band, text editor, handles. Each may take the
// pointer from the ones before it, so the order decides what a press reaches. What was pressed is
// collected in `pending` and turned into a drag once the widgets are done.
void SlideEditor::canvas(AppCtx& ctx) {
    if (!deck || current >= deck->views.size()) return;
    const pres::Slide slide = deck->views[current];
    // An edit made since the last frame can have removed the item. The selection is dropped here
    // because it is used as an index into `slide.items` further down.
    if (selected && *selected >= slide.items.size()) selected.reset();
    const theme::Palette& p = theme::current();
    const ImVec2 wmin = ImGui::GetWindowPos();
    const ImVec2 wmax{wmin.x + ImGui::GetWindowWidth(), wmin.y + ImGui::GetWindowHeight()};
    const frame_edit::SlideLayout layout = frame_edit::layout_slide(wmin, wmax, deck->size);
    const double s = layout.scale;
    last_canvas = layout;
    ImDrawList* draw = ImGui::GetWindowDrawList();

    overlapping_button("slide", layout.min, ImVec2(layout.width(), layout.height()));
    // Activation and release are asked of the last submitted item, so both must be read before the
    // next widget is added.
    const bool slide_pressed = ImGui::IsItemActivated();
    const bool slide_released = ImGui::IsItemDeactivated();
    chrome::shadow(draw, layout.min, layout.max, 2, ImVec2(0, 3), 14, p.dark ? 110 : 38);

    art::Overlay overlay;
    overlay.editing = editing;
    overlay.title_hint = std::string(ctx.i18n.t("slides_editor.title_hint"));
    overlay.body_hint = std::string(ctx.i18n.t("slides_editor.body_hint"));
    overlay.other_hint = std::string(ctx.i18n.t("slides_editor.text_hint"));
    draw->PushClipRect(layout.min, layout.max, true);
    art::SlideArt{*deck, images, id}.paint(*draw, layout.min, layout.max, slide, &overlay);
    draw->PopClipRect();

    const ImGuiIO& io = ImGui::GetIO();
    // ImGui gives an invalid position when there is no mouse. The pointer is then absent: no drag
    // starts and a running one ends.
    const std::optional<ImVec2> pointer =
        ImGui::IsMousePosValid(&io.MousePos) ? std::optional<ImVec2>(io.MousePos) : std::nullopt;
    // Set by the band, a handle or a press on the slide; the last one to write it wins.
    std::optional<frame_edit::Handle> pending;
    bool band_click = false;

    // Points into the local copy, so it stays valid through the edits below. It keeps naming the
    // item selected at the start of the frame even when press_at picks another.
    const pres::edit::SlideItem* sel =
        selected && slide.items[*selected].frame ? &slide.items[*selected] : nullptr;
    std::pair<ImVec2, ImVec2> sel_rect;
    if (sel) {
        sel_rect = frame_edit::frame_rect(*sel->frame, layout.min, s);
        const float r = frame_edit::kBandReach;
        // The id carries the slide and the item, so a button held on one item's band does not
        // count as held on another's.
        ImGui::PushID(fmt::format("band/{}/{}", current, *selected).c_str());
        // The band covers the whole frame and 7 points beyond each side: a frame from x = 50 to
        // 150 gets a button starting at 43 and 114 wide.
        overlapping_button("band", ImVec2(sel_rect.first.x - r, sel_rect.first.y - r),
                           ImVec2(sel_rect.second.x - sel_rect.first.x + 2 * r, sel_rect.second.y - sel_rect.first.y + 2 * r));
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
        if (ImGui::IsItemActivated()) pending = frame_edit::Handle::move();
        // The band senses drags only: a press and release in place is a click on the slide.
        if (ImGui::IsItemDeactivated() && !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left)) band_click = true;
        ImGui::PopID();
    }

    // Submitted between the band and the handles: text under the pointer wins over moving, and a
    // handle wins over text.
    if (editing) show_editor(ctx, slide, layout);

    if (sel) {
        const ImU32 accent = ui::to_u32(widgets::accent(p.dark));
        draw->PushClipRect(layout.min, layout.max, true);
        draw->AddRect(ImVec2(sel_rect.first.x - 1, sel_rect.first.y - 1), ImVec2(sel_rect.second.x + 1, sel_rect.second.y + 1),
                      accent, 0, 0, 2.0f);
        draw->PopClipRect();
        // The foreground list is not clipped to the slide or the window, so a handle on the
        // slide's edge is drawn whole.
        ImDrawList* top = ImGui::GetForegroundDrawList();
        for (std::size_t n = 0; n < frame_edit::kHandles.size(); ++n) {
            const auto [h, v] = frame_edit::kHandles[n];
            const ImVec2 c = frame_edit::handle_point(sel_rect.first, sel_rect.second, h, v);
            const float half = frame_edit::kHandleSize / 2;
            ImGui::PushID(fmt::format("handle/{}/{}/{}", current, *selected, n).c_str());
            overlapping_button("h", ImVec2(c.x - half, c.y - half), ImVec2(frame_edit::kHandleSize, frame_edit::kHandleSize));
            // The active check keeps the resize cursor while a fast drag has left the handle
            // behind.
            if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(frame_edit::handle_cursor(n));
            if (ImGui::IsItemActivated()) pending = frame_edit::Handle::resize(h, v);
            ImGui::PopID();
            top->AddRectFilled(ImVec2(c.x - half, c.y - half), ImVec2(c.x + half, c.y + half), IM_COL32_WHITE, 2);
            top->AddRect(ImVec2(c.x - half + 0.5f, c.y - half + 0.5f), ImVec2(c.x + half - 0.5f, c.y + half - 0.5f),
                         accent, 2, 0, 1.0f);
        }
    }

    // press_at may select a new item, and the move is prepared in the same frame, so pressing and
    // dragging an unselected item works in one gesture.
    if (slide_pressed && pointer) {
        const auto [x, y] = frame_edit::to_emu(*pointer, layout.min, s);
        press_at(x, y, *pointer, layout.min, layout.max);
        if (selected) pending = frame_edit::Handle::move();
    }

    if (pending && selected && *selected < slide.items.size() && slide.items[*selected].frame && pointer) {
        const pres::edit::SlideItem& item = slide.items[*selected];
        // The start frame and start point are kept and each later frame is worked out from them,
        // so rounding does not add up over a long drag.
        drag = frame_edit::Drag{*item.frame, current, *selected, *pointer, *pending,
                                item.kind == pres::edit::ItemKind::Object && item.object == pres::ObjectKind::Picture};
        // A new gesture may show one error again; see report_once.
        gesture_reported = false;
    }

    if (drag) {
        // Ending a drag undoes nothing, since each step was already written to the deck.
        if (drag->slide != current || !ImGui::IsMouseDown(ImGuiMouseButton_Left) || !pointer) {
            drag.reset();
        } else {
            // Dividing by the scale turns points into EMU: at 0.0005 points per EMU, 10 points to
            // the right make dx 20000.
            const std::int64_t dx = pres::saturate(double(pointer->x - drag->start.x) / s);
            const std::int64_t dy = pres::saturate(double(pointer->y - drag->start.y) / s);
            const bool keep = io.KeyShift || drag->keep_aspect;
            const pres::Frame moved = drag->handle.apply(drag->start_frame, dx, dy, keep);
            // A pointer at rest yields the frame the item already has, and no edit is made for it.
            if (drag->item < slide.items.size() && slide.items[drag->item].frame != moved) edit_frame(drag->item, moved, ctx);
        }
    }

    // The threshold looks at the farthest distance since the press, so a drag that returns to its
    // start is still no click. press_at only selects; click_at also opens the text.
    if ((slide_released || band_click) && pointer && !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left)) {
        const auto [x, y] = frame_edit::to_emu(*pointer, layout.min, s);
        click_at(x, y, *pointer, layout.min, layout.max);
    }
}

// Resolves `editing` against the given slide, places the text area where the text is drawn and
// sends changes to edit_text. `slide` must be the frame's copy, because `paragraphs` points into
// it while the deck changes.
void SlideEditor::show_editor(AppCtx& ctx, const pres::Slide& slide, const frame_edit::SlideLayout& layout) {
    const double s = layout.scale;
    const std::vector<pres::TextParagraph>* paragraphs = nullptr;
    std::pair<ImVec2, ImVec2> rect;
    ImU32 colour = art::kText;
    float size = art::kTableTextSize;
    pres::TextAlign align = pres::TextAlign::Left;
    pres::TextAnchor anchor = pres::TextAnchor::Top;
    if (const auto* c = std::get_if<TextTarget::Cell>(&editing->value)) {
        if (c->table < slide.tables.size()) {
            const pres::SlideTable& table = slide.tables[c->table];
            if (auto grid = art::Grid::make(table, layout.min, layout.max, deck->size.first))
                if (auto cell = grid->cell(table, c->row, c->column)) {
                    // The row and column serve as indices only after the grid has returned a
                    // rectangle for them.
                    rect = *cell;
                    paragraphs = &table.rows[c->row].cells[c->column].paragraphs;
                    anchor = table.rows[c->row].cells[c->column].anchor;
                }
        }
    } else {
        const auto& sh = std::get<TextTarget::Shape>(editing->value);
        if (sh.index < slide.shapes.size() && slide.shapes[sh.index].frame) {
            const pres::TextShape& shape = slide.shapes[sh.index];
            rect = frame_edit::frame_rect(*shape.frame, layout.min, s);
            paragraphs = &shape.paragraphs;
            colour = shape.color ? art::to_u32(*shape.color) : art::kText;
            size = art::default_size(shape);
            align = shape.align;
            anchor = shape.anchor;
        }
    }
    // The table cell or shape is gone or has no frame, so editing ends before the paragraphs are
    // dereferenced.
    if (!paragraphs) {
        editing.reset();
        return;
    }
    const art::Styler styler = art::Styler::make(*paragraphs, colour, size, s, kEditingMinimumSize);
    std::string text = art::paragraphs_text(*paragraphs);
    // Only the right and bottom edges move out: a frame 30 points wide at x = 100 gets its right
    // edge at 148.
    const ImVec2 max{std::max(rect.second.x, rect.first.x + kEditorMinWidth),
                     std::max(rect.second.y, rect.first.y + kEditorMinHeight)};
    const float ix = float(art::kInsetX * s), iy = float(art::kInsetY * s);
    const float L = rect.first.x + ix, R = max.x - ix, T = rect.first.y + iy, B = max.y - iy;
    const float width = std::max(R - L, 1.0f);
    // The height of the laid out text, capped at the room between T and B. With T = 100, B = 200
    // and a height of 40, y becomes 100, 130 or 160 for top, middle and bottom.
    const float h = std::min(art::lay_out(styler, text, align, width)->max.y, B - T);
    float y = T;
    if (anchor == pres::TextAnchor::Bottom)
        y = B - h;
    else if (anchor == pres::TextAnchor::Middle)
        y = (T + B) / 2 - h / 2;
    y = std::max(y, T);
    // A one-time request: left set, it would pull the focus back each frame.
    const bool focus = focus_text;
    focus_text = false;

    // Slide and target are part of the id, so each text has its own field state, and the editor's
    // id as seed keeps two editors apart.
    const ImGuiID field = ImHashStr(fmt::format("text/{}/{}", current, pres::edit::debug_text(*editing)).c_str(), 0, id);
    if (focus) ui::text::TextArea::state(field).focus_request = true;
    ImGui::SetCursorScreenPos(ImVec2(L, y));
    ui::text::StringBuffer buffer(text);
    ui::text::TextAreaOptions options;
    options.width = width;
    options.min_height = styler.trailing.size;
    options.caret = colour;
    const auto layouter = [&styler, align](const editor::TextBuffer& b, float wrap) {
        return art::lay_out(styler, b.as_str(), align, wrap);
    };
    const ui::text::TextAreaResponse r = ui::text::TextArea::show(field, buffer, layouter, options);
    if (r.changed) edit_text(*editing, text, ctx);
    // A bare caret is stored as no range; assist_source then takes the whole text.
    if (r.cursor.start() < r.cursor.end())
        text_selection = std::pair{r.cursor.start(), r.cursor.end()};
    else
        text_selection.reset();
}

}  // namespace ovisto::desktop::slide_editor
