/*
 * Draws the form controls: labelled text fields, wide and outlined buttons, links, dividers and a
 * segmented choice. Geometry comes from small functions that compute boxes and lines from a frame
 * and paint nothing; the drawing functions place ImGui items on those boxes and paint the looks
 * themselves. text_field edits the caller's string directly, with edit_callback resizing it and
 * cutting it to the limit while ImGui holds the buffer. The selected segment and the reveal flag
 * live with the caller, so a returned choice must be passed in again in the next frame.
 */
#include "app/widgets/form.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui_internal.h>

#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::widgets::form {

namespace {

constexpr char32_t kWarningGlyph = 0xE4E2;
constexpr char32_t kEyeGlyph = 0xE220;
constexpr char32_t kEyeSlashGlyph = 0xE224;
constexpr char32_t kNotchGlyph = 0xEB44;

ImVec4 clear() { return ImVec4(0, 0, 0, 0); }

// Reads the state set by an enclosing BeginDisabled. The controls use it to drop clicks and hover
// inside a disabled region.
bool region_disabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

// Text of `font` at `size`, centred on `centre`.
void centred_text(ImDrawList* draw, ImFont* font, float size, ImVec2 centre, ui::Rgba colour,
                  std::string_view text) {
    // An empty view may hold a null pointer, and ImGui takes a null end as a request to look for
    // the terminator.
    if (text.empty()) return;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end);
    draw->AddText(font, size, ImVec2(centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f), ui::to_u32(colour),
                  begin, end);
}

// Keeps a std::string as the editor's buffer and holds the character limit.
struct EditBuffer {
    // Borrowed from the caller's FieldSpec; the buffer itself lives just for one InputTextWithHint
    // call.
    std::string* text;
    // Counted in UTF-8 characters, not bytes; without a value the length is unlimited.
    std::optional<std::size_t> limit;
};

// Answers two events. On a resize the string takes the new length and ImGui is given its storage
// again, since resize may have moved it. On an edit the text is cut to the limit through ImGui's
// own DeleteChars, which keeps the editor's length and state in step.
int edit_callback(ImGuiInputTextCallbackData* data) {
    auto* buffer = static_cast<EditBuffer*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        buffer->text->resize(std::size_t(data->BufTextLen));
        data->Buf = buffer->text->data();
        return 0;
    }
    if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit && buffer->limit) {
        // Typing and pasting alike: whatever passes the limit is cut off.
        std::string current(data->Buf, std::size_t(data->BufTextLen));
        // The cut is worked out on a copy, and its size is the byte offset at which deletion
        // starts. With a limit of 3, "abcde" gives keep = 3 and two bytes are deleted.
        if (clip_to_chars(current, *buffer->limit)) {
            const int keep = int(current.size());
            data->DeleteChars(keep, data->BufTextLen - keep);
            // The cursor and both selection ends must not point past the shortened text.
            data->CursorPos = std::min(data->CursorPos, keep);
            data->SelectionStart = std::min(data->SelectionStart, keep);
            data->SelectionEnd = std::min(data->SelectionEnd, keep);
        }
    }
    return 0;
}

// Measures from the cursor without moving it, so the caller still has to reserve the space. The
// width is at least 1, as zero-sized items are not accepted by ImGui.
Box cursor_box(float height) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    return {at, ImVec2(at.x + width, at.y + height)};
}

// Reserves the whole frame with one Dummy and then lays the segments over it as items of their
// own, which do not advance the cursor. Returns the pressed index, also when that segment is
// already selected; a selected index beyond the options simply highlights none.
std::optional<std::size_t> segmented_impl(std::string_view id, const std::vector<std::string_view>& options,
                                          std::size_t selected) {
    const std::string name(id);
    ImGui::PushID(name.c_str());
    const Box frame = cursor_box(kSegmentedHeight);
    ImGui::Dummy(ImVec2(frame.width(), frame.height()));
    const theme::Palette& p = theme::current();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(frame.min, frame.max, ui::to_u32(p.inactive_fill), 10.0f);
    std::optional<std::size_t> clicked;
    const std::vector<Box> boxes = segment_boxes(frame, options.size());
    ImFont* strong = ui::font(ui::Family::Strong, 13.0f);
    ImFont* plain = ui::font(ui::Family::Proportional, 13.0f);
    const bool disabled = region_disabled();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        const ImRect rect(b.min, b.max);
        // The ids are built from the control's id, "segment" and the index, so options with equal
        // texts stay distinct.
        ImGui::PushID("segment");
        ImGui::PushID(int(i));
        const ImGuiID sid = ImGui::GetID("##option");
        ImGui::PopID();
        ImGui::PopID();
        bool hovered = false, held = false;
        bool pressed = false;
        // ItemAdd returns false for a segment that is clipped away, which then cannot be hovered
        // or pressed but is still passed to the draw list.
        if (ImGui::ItemAdd(rect, sid)) pressed = ImGui::ButtonBehavior(rect, sid, &hovered, &held);
        if (disabled) hovered = pressed = false;
        const bool is_selected = i == selected;
        if (is_selected) {
            draw->AddRectFilled(b.min, b.max, ui::to_u32(p.window_fill), 8.0f);
            // Half a point inwards keeps the one-point stroke within the box.
            draw->AddRect(ImVec2(b.min.x + 0.5f, b.min.y + 0.5f), ImVec2(b.max.x - 0.5f, b.max.y - 0.5f),
                          ui::to_u32(p.border), 8.0f, 0, 1.0f);
        }
        const ui::Rgba colour = is_selected || hovered ? p.text : p.weak_text;
        centred_text(draw, is_selected ? strong : plain, 13.0f,
                     ImVec2((b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f), colour, options[i]);
        if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (pressed) clicked = i;
    }
    ImGui::PopID();
    return clicked;
}

}  // namespace

// In a frame from 0 to 300 the text runs from 12 to 288, or to 256 with the reveal button, which
// then occupies 262 to 294. A change here has to be matched in reveal_button, or the two areas may
// overlap.
Box edit_area(const Box& frame, bool reveal) {
    return {ImVec2(frame.min.x + 12.0f, frame.min.y), ImVec2(frame.max.x - (reveal ? 44.0f : 12.0f), frame.max.y)};
}

Box reveal_button(const Box& frame) {
    return {ImVec2(frame.max.x - 38.0f, frame.min.y), ImVec2(frame.max.x - 6.0f, frame.max.y)};
}

// Focus wins over hover. The style is a parameter, so the result does not depend on the current
// theme.
Outline field_outline(bool focused, bool hovered, bool dark) {
    const theme::Palette& p = theme::palette(dark);
    if (focused) return {2.0f, accent(dark)};
    if (hovered) return {1.0f, p.hovered_stroke};
    return {1.0f, p.control_stroke};
}

// A frame 306 wide with three options gives segments of 100 starting at 3, 103 and 203, which
// leaves 3 points free at both ends. The vertical offsets 3 and 33 are fixed, so a different
// kSegmentedHeight calls for a change here too. With no options the divisor is still 1 and the
// result is empty.
std::vector<Box> segment_boxes(const Box& frame, std::size_t count) {
    std::vector<Box> boxes;
    const float segment = (frame.width() - 6.0f) / float(std::max<std::size_t>(count, 1));
    for (std::size_t i = 0; i < count; ++i) {
        const float left = frame.min.x + 3.0f + float(i) * segment;
        boxes.push_back({ImVec2(left, frame.min.y + 3.0f), ImVec2(left + segment, frame.min.y + 33.0f)});
    }
    return boxes;
}

// The lines stop 12 points short of the caption. In a frame from 0 to 400 a caption of 100 ends
// the left line at 138 and starts the right one at 262; a caption width of 0 still leaves a gap of
// 24.
DividerLines divider_lines(const Box& frame, float caption_width) {
    const ImVec2 centre((frame.min.x + frame.max.x) * 0.5f, (frame.min.y + frame.max.y) * 0.5f);
    const float half = caption_width * 0.5f + 12.0f;
    return {ImVec2(frame.min.x, centre.y), ImVec2(centre.x - half, centre.y), ImVec2(centre.x + half, centre.y),
            ImVec2(frame.max.x, centre.y)};
}

// Counts lead bytes and cuts just before the first character over the limit, so a multi-byte
// character is not split. In "añb", which takes four bytes, a limit of 2 cuts at byte 3 and leaves
// "añ". A text of exactly the limit is unchanged and gives false.
bool clip_to_chars(std::string& text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // a continuation byte
        if (chars == limit) {
            text.resize(i);
            return true;
        }
        ++chars;
    }
    return false;
}

// Sets the cursor from the label's own rectangle, so the field has to be the next thing drawn.
void field_label(std::string_view text) {
    {
        ui::FontScope size(ui::Family::Proportional, 13.0f);
        ui::text_colored(text, theme::current().text);
    }
    // The next widget starts exactly 6 points below the label, whatever the item spacing.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, ImGui::GetItemRectMax().y + 6.0f));
}

// Places the editor, then the reveal button, then the outline within one frame box, and finally
// reserves that box as a single item. The last item is therefore the Dummy: callers have to read
// focus and hover from the response, not from ImGui.
FieldResponse text_field(std::string_view id, const FieldSpec& spec) {
    const std::string name(id);
    ImGui::PushID(name.c_str());
    const bool dark = dark_style();
    const theme::Palette& p = theme::current();
    const Box frame = cursor_box(kFieldHeight);
    const Box edit = edit_area(frame, spec.reveal != nullptr);
    FieldResponse response;
    response.min = frame.min;
    response.max = frame.max;

    // The callback reacts to edits, so a text that arrives too long from the caller is cut here.
    // This cut happens before the comparison below and is not reported as changed.
    if (spec.char_limit) clip_to_chars(spec.text, *spec.char_limit);
    {
        // Optional, so that the font is pushed on request yet stays in force until the end of the
        // block.
        std::optional<ui::FontScope> mono;
        if (spec.monospace) mono.emplace(ui::Family::Monospace, 18.0f);
        const float line = ImGui::GetFontSize();
        ImGui::SetCursorScreenPos(edit.min);
        // Half of the height left over by the text line goes above it and half below, which
        // centres the text; the line height must be read after the font is pushed.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, std::max(0.0f, (kFieldHeight - line) * 0.5f)));
        // ImGui's own frame and border are switched off, because the outline is painted further
        // down over the full box.
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, clear());
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, clear());
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, clear());
        ImGui::SetNextItemWidth(std::max(edit.width(), 1.0f));
        ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit |
                                    ImGuiInputTextFlags_EnterReturnsTrue;
        // A null reveal means an ordinary field: no masking and no button.
        if (spec.reveal != nullptr && !*spec.reveal) flags |= ImGuiInputTextFlags_Password;
        EditBuffer buffer{&spec.text, spec.char_limit};
        const std::string hint(spec.hint);
        // With EnterReturnsTrue the return value reports the Enter key instead of a change, so
        // changes are found by comparing with this copy.
        const std::string before = spec.text;
        // The size passed counts the terminator, for which std::string keeps room beyond its
        // capacity. A longer text goes through the resize event.
        response.submitted = ImGui::InputTextWithHint("##edit", hint.c_str(), spec.text.data(),
                                                      spec.text.capacity() + 1, flags, edit_callback, &buffer);
        response.changed = spec.text != before;
        // Has to be read before the reveal button becomes the last item.
        response.focused = ImGui::IsItemActive();
        response.hovered = ImGui::IsItemHovered();
        ImGui::PopStyleColor(3);
        ImGui::PopStyleVar(2);
    }

    if (spec.reveal != nullptr) {
        const Box b = reveal_button(frame);
        ImGui::SetCursorScreenPos(b.min);
        if (ImGui::InvisibleButton("##reveal", ImVec2(b.width(), b.height())) && !region_disabled())
            *spec.reveal = !*spec.reveal;
        // Chosen after the toggle, so the icon changes at once, while the masking follows in the
        // next frame.
        const std::string glyph = ui::utf8(*spec.reveal ? kEyeSlashGlyph : kEyeGlyph);
        centred_text(ImGui::GetWindowDrawList(), ui::font(ui::Family::Proportional, 18.0f), 18.0f,
                     ImVec2((b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f), p.weak_text, glyph);
    }

    const Outline outline = field_outline(response.focused, response.hovered, dark);
    // A stroke is centred on its path; moving it in by half its width keeps both the 1 and the 2
    // point outline inside the frame.
    const float inset = outline.width * 0.5f;
    ImGui::GetWindowDrawList()->AddRect(ImVec2(frame.min.x + inset, frame.min.y + inset),
                                        ImVec2(frame.max.x - inset, frame.max.y - inset),
                                        ui::to_u32(outline.colour), 8.0f, 0, outline.width);
    // Going back to the corner makes the field take up exactly its frame in the layout, wherever
    // the inner items left the cursor.
    ImGui::SetCursorScreenPos(frame.min);
    ImGui::Dummy(ImVec2(frame.width(), frame.height()));
    ImGui::PopID();
    return response;
}

// A busy button cannot be clicked even when enabled, and it shows an icon before its text.
bool primary_wide(std::string_view id, std::string_view text, bool enabled, bool busy, float text_size) {
    const std::string caption = busy ? ui::icon_caption(kNotchGlyph, text) : std::string(text);
    const bool active = enabled && !busy;
    ui::FontScope strong(ui::Family::Strong, text_size);
    ImGui::PushStyleColor(ImGuiCol_Button, ui::to_vec4(kWideFill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_vec4(ui::hex(0x3B76F0)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::to_vec4(ui::hex(0x1D4ED8)));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
    // The button fills the width: the "wide" form of every full-width button.
    ImGui::BeginDisabled(!active);
    const bool clicked = ImGui::Button(ui::label_id(caption, id).c_str(),
                                       ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), kWideHeight));
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    // Requests a repaint in each frame drawn while busy, without waiting for input.
    if (busy) ui::host().repaint->request();
    return clicked && active;
}

// The width goes straight to ImGui::Button, where 0 means the natural width and a negative value
// is measured from the right edge.
bool outline_button(std::string_view id, std::string_view text, float width) {
    const theme::Palette& p = theme::current();
    ui::FontScope size(ui::Family::Proportional, 14.5f);
    ImGui::PushStyleColor(ImGuiCol_Button, clear());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_vec4(p.hovered_fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::to_vec4(p.hovered_fill));
    ImGui::PushStyleColor(ImGuiCol_Border, ui::to_vec4(p.border));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(p.text));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    const bool clicked = ImGui::Button(ui::label_id(text, id).c_str(), ImVec2(width, kOutlineHeight));
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(5);
    return clicked && !region_disabled();
}

bool small_link(std::string_view id, std::string_view text) {
    const std::string name(id);
    ImFont* font = ui::font(ui::Family::Proportional, 12.5f);
    const std::string label(text);
    // Measured with the font and size that paint it, not the current font, so the clickable area
    // matches the text.
    const ImVec2 extent = font->CalcTextSizeA(12.5f, FLT_MAX, 0.0f, label.c_str());
    const bool clicked = ImGui::InvisibleButton(name.c_str(), ImVec2(std::max(extent.x, 1.0f), extent.y));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::GetWindowDrawList()->AddText(font, 12.5f, ImGui::GetItemRectMin(), ui::to_u32(accent(dark_style())),
                                        label.c_str());
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return clicked && !region_disabled();
}

void error_text(std::string_view message) {
    ui::FontScope size(ui::Family::Proportional, 12.5f);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(kErrorColour));
    // Icon and message are one string, so they wrap together as one paragraph.
    ui::text_wrapped(ui::icon_caption(kWarningGlyph, message));
    ImGui::PopStyleColor();
}

void divider(std::string_view caption) {
    ImFont* font = ui::font(ui::Family::Proportional, 12.5f);
    const std::string text(caption);
    const ImVec2 extent = font->CalcTextSizeA(12.5f, FLT_MAX, 0.0f, text.c_str());
    // Keeps the row at least 12.5 high, whatever height is measured for the caption.
    const float height = std::max(extent.y, 12.5f);
    const Box frame = cursor_box(height);
    ImGui::Dummy(ImVec2(frame.width(), frame.height()));
    const DividerLines lines = divider_lines(frame, text.empty() ? 0.0f : extent.x);
    const theme::Palette& p = theme::current();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddLine(lines.left_from, lines.left_to, ui::to_u32(p.border), 1.0f);
    draw->AddLine(lines.right_from, lines.right_to, ui::to_u32(p.border), 1.0f);
    centred_text(draw, font, 12.5f, ImVec2((frame.min.x + frame.max.x) * 0.5f, (frame.min.y + frame.max.y) * 0.5f),
                 p.weak_text, text);
}

// The three overloads bring their options into one vector of views. The views are used during the
// call and not kept, so temporary strings are fine as options.
std::optional<std::size_t> segmented(std::string_view id, std::span<const std::string_view> options,
                                     std::size_t selected) {
    return segmented_impl(id, std::vector<std::string_view>(options.begin(), options.end()), selected);
}

std::optional<std::size_t> segmented(std::string_view id, std::span<const std::string> options,
                                     std::size_t selected) {
    return segmented_impl(id, std::vector<std::string_view>(options.begin(), options.end()), selected);
}

std::optional<std::size_t> segmented(std::string_view id, std::initializer_list<std::string_view> options,
                                     std::size_t selected) {
    return segmented_impl(id, std::vector<std::string_view>(options), selected);
}

}  // namespace ovisto::desktop::widgets::form
