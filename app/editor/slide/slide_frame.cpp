// The slide editor's frame: the panels in their fixed order, the keyboard shortcuts, the
// notice, the failure and loading views, the notes, the assistant, the toolbar and the
// thumbnail list.
#include <algorithm>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/slide/chrome.hpp"
#include "app/editor/slide/slide_editor.hpp"
#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/layout.hpp"
#include "app/widgets/assist_panel.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/job_view.hpp"

namespace ovisto::desktop::slide_editor {

namespace {

constexpr float kNumberColumn = 22.0f;


const ImVec2 kTool{34, 34};
constexpr float kGlyph = 18.0f;
// Adds up to 93: the panel's padding of 6 above and below, two rows of 34 and 13 between them for
// the dividing line. The panel neither scrolls nor grows, so a taller row in `toolbar` or
// `format_bar` needs this sum changed too, or it is cut off.
constexpr float kToolbarHeight = 6 + 34 + 13 + 34 + 6;
constexpr float kNoticeHeight = 44.0f;
constexpr float kNotesHeight = 112.0f;
constexpr float kAssistWidth = 400.0f;

// Hashes the text with the editor's own id as the seed, so two editors drawn in one window do not
// share child regions.
ImGuiID sub_id(ImGuiID base, const char* text) { return ImHashStr(text, 0, base); }

// A child region with the panels' margins and fill; false when it is clipped away.
bool begin_panel(ImGuiID id, ImVec2 at, ImVec2 size, ui::Rgba fill, ImVec2 padding) {
    // The caller must call EndChild whatever this returns, as ImGui requires for child regions.
    // The padding and fill are read when the child begins, so both are popped at once and the
    // panel's contents keep the normal style.
    ImGui::SetCursorScreenPos(at);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::to_vec4(fill));
    // ImGui takes a child size of zero or less as "fill the space left", so a panel squeezed to
    // nothing is held at 1 point. A child without a border ignores the window padding unless
    // AlwaysUseWindowPadding is set.
    const bool open = ImGui::BeginChild(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)), false,
                                        ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                                            ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    return open;
}

void separator_cell() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Reserves a cell of 9 by 24 and draws the line down its middle, at 4.5. The caller adds
    // SameLine to stay on the row.
    ImGui::Dummy(ImVec2(9, 24));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 4.5f, at.y), ImVec2(at.x + 4.5f, at.y + 24),
                                        ui::to_u32(theme::current().border));
}

// A multi-line field over a std::string.
int grow_string(ImGuiInputTextCallbackData* data) {
    // ImGui sends this event when the text no longer fits the buffer. Resizing may move the
    // string's storage, so `Buf` has to be pointed at the new place before ImGui writes on.
    // `BufTextLen` leaves out the terminator, which std::string keeps by itself.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(std::size_t(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

}  // namespace

// --- the frame

std::optional<Command> SlideEditor::shortcuts() {
    // Works in three steps: Ctrl shortcuts, which also work while text is being edited, then
    // Escape, then the keys that act on the selected item. The first match returns, so a frame
    // gets one command at most from here.
    const ImGuiIO& io = ImGui::GetIO();
    // Takes a Ctrl+letter press once: a key already in `consumed_keys` is refused, and one
    // accepted here is added, so whoever looks at the set later in the frame leaves it alone.
    // Holding the key down does not repeat it.
    auto letter = [&](int code) {
        if (!io.KeyCtrl || ui::host().consumed_keys.contains(code) || !ImGui::IsKeyPressed(code, false)) return false;
        ui::host().consumed_keys.insert(code);
        return true;
    };
    // Shift is tested before `letter` because `letter` uses the key up. The other way round, a
    // plain Ctrl+S would be consumed by this line and the Save line below would not see it.
    if (io.KeyShift && letter('S')) return Command::of(Command::Kind::SaveAs);
    if (!io.KeyShift && letter('S')) return Command::of(Command::Kind::Save);
    if (letter('P')) return Command::of(Command::Kind::Print);
    // One press goes back one level: with text open it ends the editing and keeps `selected`, and
    // the next press clears `selected`. No command is needed, as the deck itself does not change.
    if (ui::key_pressed(ImGuiKey_Escape)) {
        if (editing) {
            editing.reset();
            text_selection.reset();
        } else {
            selected.reset();
        }
        return std::nullopt;
    }
    // Delete, Backspace and the arrows belong to a text field or a held control first. Without
    // these tests, Backspace typed in the notes would delete the item selected on the canvas.
    const bool free = !editing && !ImGui::GetIO().WantTextInput && GImGui->ActiveId == 0 && selected.has_value();
    if (!free) return std::nullopt;
    if (ui::key_pressed(ImGuiKey_Delete) || ui::key_pressed(ImGuiKey_Backspace))
        return Command::of(Command::Kind::DeleteItem);
    // At 12700 EMU a point, a plain step of 45720 is 3.6 points and a Shift step of 457200 is 36.
    // Slide y grows downwards, so Up is the negative step.
    const std::int64_t s = io.KeyShift ? kNudgeLarge : kNudge;
    if (ui::key_pressed(ImGuiKey_LeftArrow, true)) return Command::nudge(-s, 0);
    if (ui::key_pressed(ImGuiKey_RightArrow, true)) return Command::nudge(s, 0);
    if (ui::key_pressed(ImGuiKey_UpArrow, true)) return Command::nudge(0, -s);
    if (ui::key_pressed(ImGuiKey_DownArrow, true)) return Command::nudge(0, s);
    return std::nullopt;
}

void SlideEditor::show(AppCtx& ctx) {
    // Both are borrowed and set again each frame before anything paints. The runner is null when
    // the context has no job system.
    images.runner = ctx.jobs ? &*ctx.jobs : nullptr;
    images.uploads = ui::host().textures;
    // Comes before the tests of `load_job` and `deck`, so a load that has finished is shown in
    // this same frame.
    poll_jobs(ctx);
    // Keeps the widget ids of several editors apart. Each early return below has to pop it, or the
    // id stack is left unbalanced.
    ImGui::PushID(int(id));
    if (load_job) {
        loading_view(ctx);
        ImGui::PopID();
        return;
    }
    if (!deck) {
        failure_view();
        ImGui::PopID();
        return;
    }
    // Only collected here and carried out at the end. The toolbar gets the same variable, so a
    // button clicked in this frame replaces a shortcut's command.
    std::optional<Command> command = shortcuts();
    const theme::Palette& p = theme::current();
    // A running save disables the toolbar, thumbnails, notes and canvas, but not the assistant
    // panel.
    const bool busy = saving();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImDrawList* outer = ImGui::GetWindowDrawList();
    const ImU32 line = ui::to_u32(p.border);
    float top = origin.y;
    const float right = origin.x + avail.x, bottom = origin.y + avail.y;

    if (begin_panel(sub_id(id, "toolbar"), ImVec2(origin.x, top), ImVec2(avail.x, kToolbarHeight), p.panel_fill,
                    ImVec2(8, 6))) {
        ImGui::BeginDisabled(busy);
        toolbar(ctx, command);
        ImGui::EndDisabled();
    }
    ImGui::EndChild();
    top += kToolbarHeight;
    outer->AddLine(ImVec2(origin.x, top), ImVec2(right, top), line);

    // The notice takes its height only when it has text; the panels below start from `top` and
    // move down with it.
    if (!notice_text(ctx.i18n).empty()) {
        if (begin_panel(sub_id(id, "notice"), ImVec2(origin.x, top), ImVec2(avail.x, kNoticeHeight), p.panel_fill,
                        ImVec2(8, 6)))
            notice(ctx);
        ImGui::EndChild();
        top += kNoticeHeight;
        outer->AddLine(ImVec2(origin.x, top), ImVec2(right, top), line);
    }

    const float middle_h = std::max(bottom - top, 1.0f);
    if (begin_panel(sub_id(id, "thumbnails"), ImVec2(origin.x, top), ImVec2(kThumbnailPanelWidth, middle_h),
                    p.panel_fill, ImVec2(8, 6))) {
        ImGui::BeginDisabled(busy);
        thumbnails(ctx);
        ImGui::EndDisabled();
    }
    ImGui::EndChild();
    const float left = origin.x + kThumbnailPanelWidth;
    outer->AddLine(ImVec2(left, top), ImVec2(left, bottom), line);

    // The canvas and assistant end here even when the notes are not drawn.
    const float notes_top = bottom - kNotesHeight;
    // `notes_panel` indexes `views[current]` without a check of its own, so a deck with no slides
    // must not reach it.
    if (current < deck->views.size()) {
        if (begin_panel(sub_id(id, "notes"), ImVec2(left + 1, notes_top), ImVec2(right - left - 1, kNotesHeight),
                        p.panel_fill, ImVec2(8, 6))) {
            ImGui::BeginDisabled(busy);
            notes_panel(ctx);
            ImGui::EndDisabled();
        }
        ImGui::EndChild();
        outer->AddLine(ImVec2(left, notes_top), ImVec2(right, notes_top), line);
    }

    float canvas_right = right;
    if (assist) {
        // Wants 400, but takes at most 60 percent of the width beside the thumbnails and at least
        // 96: 1000 gives 400, 500 gives 300, 100 gives 96. The inner max keeps the upper bound
        // from falling below the lower one, which std::clamp does not allow.
        const float w = std::clamp(kAssistWidth, 96.0f, std::max(96.0f, (right - left) * 0.6f));
        canvas_right = right - w;
        if (begin_panel(sub_id(id, "assist"), ImVec2(canvas_right, top), ImVec2(w, notes_top - top), p.window_fill,
                        ImVec2(14, 14)))
            assist_panel(ctx);
        ImGui::EndChild();
        outer->AddLine(ImVec2(canvas_right, top), ImVec2(canvas_right, notes_top), line);
    }

    // Comes after the assistant because it gets the width that panel leaves, through
    // `canvas_right`.
    if (begin_panel(sub_id(id, "canvas"), ImVec2(left + 1, top), ImVec2(canvas_right - left - 1, notes_top - top),
                    p.dark ? p.extreme_bg : p.faint_bg, ImVec2(0, 0))) {
        ImGui::BeginDisabled(busy);
        canvas(ctx);
        ImGui::EndDisabled();
    }
    ImGui::EndChild();

    // The panels were placed by absolute position, so the cursor goes back and one item of the
    // full size tells the parent window how much room the editor took.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(avail);
    // Runs after the panels, so a command that adds or removes slides cannot change `views` while
    // one of them is reading it.
    if (command) dispatch(*command, ctx);
    ImGui::PopID();
}

void SlideEditor::failure_view() {
    ImGui::Dummy(ImVec2(0, 48));
    chrome::Card card(18, 10);
    {
        ui::FontScope icon(ui::Family::Proportional, 26);
        chrome::colored(ui::utf8(0xE4E2), 220, 38, 38);
    }
    chrome::wrapped(open_error.value_or(std::string()));
}

void SlideEditor::loading_view(AppCtx& ctx) {
    ImGui::Dummy(ImVec2(0, 48));
    chrome::wrapped(ctx.i18n.tf("slides_editor.opening", {{"name", files::file_name(loading)}}));
    // Needs `load_job` to be set; `show` calls this view only then.
    widgets::job_view::progress_labeled(ctx.i18n, *load_job, std::nullopt);
}

void SlideEditor::notice(AppCtx& ctx) {
    chrome::colored(ui::utf8(0xE2CE), 217, 119, 6);
    ImGui::SameLine();
    chrome::wrapped(notice_text(ctx.i18n));
}

void SlideEditor::notes_panel(AppCtx& ctx) {
    chrome::weak(ui::utf8(0xE348) + "  " + std::string(ctx.i18n.t("slides_editor.notes")));
    // The field edits a copy made anew each frame; the deck changes only through `edit_notes` at
    // the end.
    std::string text = deck->views[current].notes;
    ImGui::PushID("notes");
    // Gives each slide's notes a field id of their own, so ImGui does not carry the text being
    // typed on one slide over to the next.
    ImGui::PushID(int(current));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float rows = ImGui::GetTextLineHeight() * 3 + ImGui::GetStyle().FramePadding.y * 2;
    // Leaves room for some typing before `grow_string` is needed. It must come before `data()` and
    // `capacity()` are read, as it may move the storage; the 1 added to the capacity below is the
    // terminator's place.
    text.reserve(text.size() + 64);
    // Escape leaves the field keeping what was typed; the toolkit's own Escape would put the
    // text back as it was when the field was entered, and so undo notes already in the deck.
    if (const ImGuiID field = ImGui::GetID("##notes"); ImGui::GetActiveID() == field && ui::key_pressed(ImGuiKey_Escape))
        ImGui::ClearActiveID();
    // A deck that is only shown keeps its notes to be read.
    const ImGuiInputTextFlags read_only = deck->view_only() ? ImGuiInputTextFlags_ReadOnly : 0;
    const bool changed = ui::outlined([&] {
        return ImGui::InputTextMultiline("##notes", text.data(), text.capacity() + 1,
                                         ImVec2(ImGui::GetContentRegionAvail().x, rows),
                                         ImGuiInputTextFlags_CallbackResize | read_only, grow_string, &text);
    });
    // Entering the field starts a new gesture, so a failed edit may be reported again.
    if (ImGui::IsItemActivated()) gesture_reported = false;
    notes_rect = {ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                  ImGui::GetItemRectMax().y};
    if (text.empty() && !ImGui::IsItemActive()) {
        const ImGuiStyle& st = ImGui::GetStyle();
        const std::string hint(ctx.i18n.t("slides_editor.notes_hint"));
        ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + st.FramePadding.x, at.y + st.FramePadding.y),
                                            ui::to_u32(theme::current().weak_text), hint.c_str());
    }
    ImGui::PopID();
    ImGui::PopID();
    // The field returns true in each frame that alters the text, so notes reach the deck as they
    // are typed and not when the field is left.
    if (changed) edit_notes(text, ctx);
}

void SlideEditor::assist_panel(AppCtx& ctx) {
    const std::string source = assist_source();
    // The surrounding panel is made without scrolling, so this inner child does it for a long
    // conversation.
    ImGui::BeginChild("assist_scroll");
    std::optional<widgets::assist_panel::AssistApply> apply = assist->show(ctx, source);
    ImGui::EndChild();
    if (apply)
        apply_assist(apply->kind == widgets::assist_panel::AssistApply::Kind::Replace, apply->text, ctx);
}

// --- toolbar

void SlideEditor::toolbar(AppCtx& ctx, std::optional<Command>& command) {
    const std::vector<pres::Layout> layouts = deck ? deck->layouts() : std::vector<pres::Layout>{};
    // Where the first row is, whatever stands above it in the window.
    const float row_top = ImGui::GetCursorScreenPos().y;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 2));
    // The id comes only from the part after `###`, the catalogue key, so a button stays the same
    // widget when its translated text changes. The rectangle is read straight after the button
    // because ImGui keeps it for the last item only.
    auto button = [&](char32_t glyph, const char* key, Command::Kind kind) {
        ImGui::BeginDisabled(!enabled(kind));
        if (widgets::sized_tool_button(std::string("###") + key, ui::utf8(glyph), ctx.i18n.t(key), kTool, kGlyph,
                                       false))
            command = Command::of(kind);
        tool_rects[key] = {ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                           ImGui::GetItemRectMax().y};
        ImGui::EndDisabled();
        ImGui::SameLine();
    };
    button(0xE248, "slides_editor.save", Command::Kind::Save);
    button(0xEAF4, "slides_editor.save_as", Command::Kind::SaveAs);
    separator_cell();
    ImGui::SameLine();
    const std::string add = chrome::label_id(ui::utf8(0xE3D4) + "  " + std::string(ctx.i18n.t("slides_editor.add_slide")),
                                         "add_slide");
    ImGui::BeginDisabled(!enabled(Command::Kind::AddSlide));
    if (ImGui::Button(add.c_str(), ImVec2(0, kTool.y))) ImGui::OpenPopup("add_slide_menu");
    tool_rects["slides_editor.add_slide"] = {ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                                             ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y};
    ImGui::EndDisabled();
    // Under its button: at the pointer, where the toolkit puts it, it covered the button.
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y));
    // The entry exists only in frames where the menu is open.
    tool_rects.erase("add_slide_menu");
    if (ImGui::BeginPopup("add_slide_menu")) {
        // Keyboard navigation is off, so the toolkit would leave the menu open on Escape.
        if (ui::consume_key(ImGuiKey_Escape)) ImGui::CloseCurrentPopup();
        const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        tool_rects["add_slide_menu"] = {at.x, at.y, at.x + size.x, at.y + size.y};
        chrome::weak(ctx.i18n.t("slides_editor.layout"));
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            ImGui::PushID(int(i));
            // A layout without a name is listed by its part name. The index into `layouts` is what
            // the command carries.
            const std::string name = layouts[i].name.empty() ? layouts[i].part : layouts[i].name;
            if (ImGui::Selectable(name.c_str())) {
                command = Command::add_slide(i);
                ImGui::CloseCurrentPopup();
            }
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    button(0xE1CA, "slides_editor.duplicate", Command::Kind::Duplicate);
    button(0xE4A6, "slides_editor.delete", Command::Kind::Delete);
    button(0xE08E, "slides_editor.move_up", Command::Kind::MoveUp);
    button(0xE03E, "slides_editor.move_down", Command::Kind::MoveDown);
    separator_cell();
    ImGui::SameLine();
    button(0xE702, "slides_editor.export_pdf", Command::Kind::ExportPdf);
    button(0xE3DC, "slides_editor.print", Command::Kind::Print);
    if (save_job || export_job) {
        chrome::spinner();
        ImGui::SameLine();
    }
    ImGui::NewLine();
    ImGui::PopStyleVar();
    {
        // The right end of the first row, drawn over it.
        const ImVec2 row_end{ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x, row_top};
        const std::string position = position_text(ctx.i18n);
        const std::string title = title_text(ctx.i18n);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const theme::Palette& p = theme::current();
        // Placed from right to left, `x` moving by each width and a gap of 12. With the row ending
        // at 1000, a position 80 wide starts at 920, a title 200 wide at 708 and the assistant
        // button at 662.
        float x = row_end.x;
        ImFont* weak = ui::font(ui::Family::Proportional, 14.5f);
        ImFont* strong = ui::font(ui::Family::Strong, 16.0f);
        const ImVec2 pos_size = weak->CalcTextSizeA(14.5f, FLT_MAX, 0, position.c_str());
        x -= pos_size.x;
        draw->AddText(weak, 14.5f, ImVec2(x, row_end.y + (kTool.y - pos_size.y) / 2), ui::to_u32(p.weak_text),
                      position.c_str());
        const ImVec2 title_size = strong->CalcTextSizeA(16.0f, FLT_MAX, 0, title.c_str());
        x -= 12 + title_size.x;
        draw->AddText(strong, 16.0f, ImVec2(x, row_end.y + (kTool.y - title_size.y) / 2), ui::to_u32(p.text),
                      title.c_str());
        x -= 12 + kTool.x;
        // The assistant button is placed by absolute position, so the cursor is put back
        // afterwards; otherwise the dividing line and format bar would follow on from the button.
        const ImVec2 back = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(x, row_end.y));
        if (widgets::sized_tool_button("###slides_assist", ui::utf8(0xE6A2), ctx.i18n.t("assist.title"), kTool, kGlyph,
                                       assist != nullptr)) {
            // Closing destroys the panel object, and opening makes a new one. `show` tests
            // `assist` after the toolbar, so the change is visible in the same frame.
            if (assist)
                assist.reset();
            else
                assist = std::make_unique<widgets::assist_panel::AssistPanel>(assist::EditorKind::Slides);
        }
        ImGui::SetCursorScreenPos(back);
    }
    const ImVec2 sep = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(sep.x, sep.y + 3), ImVec2(sep.x + ImGui::GetContentRegionAvail().x, sep.y + 3),
                                        ui::to_u32(theme::current().border));
    ImGui::Dummy(ImVec2(0, 7));
    format_bar(ctx, format_state(), command);
}

// --- thumbnails

void SlideEditor::thumbnails(AppCtx& ctx) {
    (void)ctx;
    const theme::Palette& p = theme::current();
    ImGui::BeginChild("thumbs", ImVec2(0, 0), false);
    // The number's column on the left, the selection ring and shadow on the right: the
    // thumbnail gets what is left beside the scroll bar.
    const ImVec2 size = art::thumbnail_size(deck->size, ImGui::GetContentRegionAvail().x - kNumberColumn - 6);
    const std::size_t count = deck->views.size();
    // The clipper works out which rows are in view from this height, so it has to match the step
    // to the next row at the end of the loop.
    const float row = 6 + size.y;
    // Acted on after the list is done: changing `current` halfway could draw the selection ring on
    // two rows or on none.
    std::optional<std::size_t> clicked;
    // Only the rows in view are laid out and painted; the rest is empty space of their height.
    painted_thumbnails = 0;
    // ImGui adds its item spacing after this, which makes the gap above the first row 6 in all.
    ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
    ImGuiListClipper clipper;
    clipper.Begin(int(count), row);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const pres::Slide& slide = deck->views[std::size_t(i)];
            ImGui::PushID(i);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::BeginGroup();
            chrome::weak(std::to_string(i + 1));
            if (slide.hidden) chrome::weak(ui::utf8(0xE224));
            ImGui::EndGroup();
            ImGui::SetCursorScreenPos(ImVec2(at.x + kNumberColumn, at.y));
            const ImVec2 min = ImGui::GetCursorScreenPos();
            if (ImGui::InvisibleButton("thumb", size)) clicked = std::size_t(i);
            const ImVec2 max{min.x + size.x, min.y + size.y};
            ImDrawList* draw = ImGui::GetWindowDrawList();
            chrome::shadow(draw, ImVec2(min.x, min.y + 1), ImVec2(max.x, max.y + 1), 2, ImVec2(0, 0), 4, p.dark ? 110 : 38);
            // Keeps the slide's art within 4 points of its thumbnail and, being intersected with
            // the current clip, inside the list.
            draw->PushClipRect(ImVec2(min.x - 4, min.y - 4), ImVec2(max.x + 4, max.y + 4), true);
            art::SlideArt{*deck, images, id}.paint(*draw, min, max, slide, nullptr);
            draw->PopClipRect();
            ++painted_thumbnails;
            if (std::size_t(i) == current)
                draw->AddRect(ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2),
                              p.dark ? IM_COL32(96, 156, 250, 255) : IM_COL32(37, 99, 235, 255), 0, 0, 2.0f);
            // Sets the next row's place outright, so neither item spacing nor a tall number column
            // can make the row differ from `row`.
            ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + row));
            ImGui::PopID();
        }
    }
    clipper.End();
    ImGui::EndChild();
    if (clicked) pick_slide(*clicked);
}

}  // namespace ovisto::desktop::slide_editor
