/*
 * Builds the screens' shared pieces directly on Dear ImGui, keeping state in its stacks, storage
 * and draw lists or in the host. Modal and Card are scope objects: the constructor opens the
 * block, the caller submits content while the object lives, and the destructor closes it, so they
 * must end in the reverse order of their start. Pieces that depend on time, the tooltip delay and
 * the waiting animation, ask the host's repaint for the next frame they need instead of drawing
 * continuously. The spinner takes its angle from wait_step.
 */
#include "app/ui/widgets.hpp"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "app/ui/controls.hpp"
#include "app/ui/host.hpp"

namespace ovisto::desktop::ui {

namespace {

// ImGui calls this when the edited text no longer fits. Resizing may move the string's storage, so
// Buf must be pointed at the new data before ImGui goes on writing.
int grow_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

}  // namespace

bool input_string(const char* label, const char* hint, std::string& text, ImGuiInputTextFlags flags) {
    const ControlOutline outline;
    // The buffer size counts the terminator, which std::string stores beyond its capacity, hence
    // the + 1. The string itself travels as user data for grow_string to resize.
    return ImGui::InputTextWithHint(label, hint, text.data(), text.capacity() + 1,
                                    flags | ImGuiInputTextFlags_CallbackResize, grow_string, &text);
}

// Passing the end pointer lets a view without a terminator be drawn.
void text(std::string_view s) { ImGui::TextUnformatted(s.data(), s.data() + s.size()); }

void text_colored(std::string_view s, Rgba colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
    text(s);
    ImGui::PopStyleColor();
}

void text_wrapped(std::string_view s) {
    // A wrap position of 0 means the right edge of the window's content or column.
    ImGui::PushTextWrapPos(0.0f);
    text(s);
    ImGui::PopTextWrapPos();
}

void text_weak(std::string_view s) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    text(s);
    ImGui::PopStyleColor();
}

// Measures again after each cut, with the ellipsis included. If nothing fits, the ellipsis is
// returned alone, even when it is wider than `width`.
std::string fit_text(std::string_view s, float width) {
    auto wide = [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; };
    if (wide(s) <= width) return std::string(s);
    const std::string dots = "\u2026";
    std::string out(s);
    while (!out.empty() && wide(out + dots) > width) {
        out.pop_back();
        // Back to the start of the UTF-8 sequence the cut went into.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    }
    return out + dots;
}

// Must follow the item directly, since it reads ImGui's last-item rectangle. It is stored as left,
// top, right, bottom in screen coordinates; a known name is overwritten, and a key string is built
// only for a new one.
void remember_place(std::string_view name) {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const std::array<float, 4> rect{min.x, min.y, max.x, max.y};
    auto& places = host().places;
    if (auto it = places.find(name); it != places.end())
        it->second = rect;
    else
        places.emplace(std::string(name), rect);
}

void hover_text(std::string_view s) {
    if (!ImGui::IsItemHovered()) return;
    // After the usual delay, and below the control (above it near the bottom), never over
    // its neighbours in the same row.
    constexpr float kDelay = 0.5f;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const float hovered_for = g.HoveredIdTimer;
    // A still mouse causes no frames, so the one that will show the tip has to be requested. After
    // 0.25 s of hovering that is 250 + 1 ms ahead; the extra millisecond makes up for the
    // truncation to int. Items without an id leave HoveredId at 0 and show their tip at once.
    if (g.HoveredId != 0 && hovered_for < kDelay) {
        host().repaint->request_after(
            std::chrono::milliseconds(int((kDelay - hovered_for) * 1000.0f) + 1));
        return;
    }
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float bottom = viewport->WorkPos.y + viewport->WorkSize.y;
    const bool above = max.y + 60.0f > bottom;
    // Long texts (error messages) wrap instead of running off the screen; a control near the
    // window's right edge has its tip moved left so the whole tip stays inside.
    const float wrap = ImGui::GetFontSize() * 28.0f;
    const std::string shown(s);
    // Measured with the same wrap width that is pushed below, because the position must be set
    // before the tooltip's own size is known.
    const float width = ImGui::CalcTextSize(shown.c_str(), nullptr, false, wrap).x +
                        ImGui::GetStyle().WindowPadding.x * 2.0f + 2.0f;
    const float right = viewport->WorkPos.x + viewport->WorkSize.x;
    // The left edge wins if the tip is wider than the work area. With right = 800, a width of 300
    // and a control at x = 700, the tip starts at 500.
    const float x = std::max(viewport->WorkPos.x, std::min(min.x, right - width));
    // The vertical pivot of 1 anchors the tip's bottom edge 6 pixels above the control; 0 anchors
    // its top edge below.
    ImGui::SetNextWindowPos(ImVec2(x, above ? min.y - 6.0f : max.y + 6.0f), ImGuiCond_Always,
                            ImVec2(0.0f, above ? 1.0f : 0.0f));
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(wrap);
    text(s);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// ImGui hashes an id from "###" onwards, so the text before it can change without the widget
// losing its state.
std::string label_id(std::string_view label, std::string_view id) {
    std::string out(label);
    out += "###";
    out += id;
    return out;
}

// Keeps three values per name in the current window's storage: the last frame seen, when the wait
// began and the step last shown. Callers sharing a name within one id scope share one wait.
int wait_step(const char* name) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    ImGui::PushID(name);
    const ImGuiID seen_key = ImGui::GetID("seen"), since_key = ImGui::GetID("since"), step_key = ImGui::GetID("step");
    ImGui::PopID();
    const int frame = ImGui::GetFrameCount();
    const float now = float(ImGui::GetTime());
    // A gap of at least one frame restarts the wait. The default of -2 makes the first call count
    // as such a gap, even in frame 0, and several calls in one frame do not.
    if (storage->GetInt(seen_key, -2) < frame - 1) storage->SetFloat(since_key, now);
    storage->SetInt(seen_key, frame);
    // Returns the stored step, so the indicator freezes where it was instead of jumping back to 0.
    if (now - storage->GetFloat(since_key, now) >= float(kLivelySeconds)) return storage->GetInt(step_key, 0);
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
        Repaint::Clock::now().time_since_epoch());
    // Steps are counted from the clock's epoch, not from the start of the wait. At 1250 ms the
    // step is 2 and the next frame is requested 250 ms later, at 1500.
    const std::int64_t step = since_epoch / kWaitStep;
    host().repaint->request_after((step + 1) * kWaitStep - since_epoch);
    const int shown = int(step % 8);
    storage->SetInt(step_key, shown);
    return shown;
}

void spinner(float radius, float thickness) {
    if (radius <= 0.0f) radius = ImGui::GetFontSize() * 0.5f;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 size(radius * 2.0f, std::max(radius * 2.0f, ImGui::GetTextLineHeight()));
    // Reserves the layout space; the arc is then drawn over it by hand. The height is at least a
    // text line, so the spinner centres beside text.
    ImGui::Dummy(size);
    const ImVec2 centre(pos.x + radius, pos.y + size.y * 0.5f);
    constexpr float kPi = 3.14159265f;
    // Frames within one step draw the same arc, so a frame drawn for anything else in the
    // step shows nothing new.
    const float start = float(wait_step()) * kPi / 4.0f;
    const float sweep = kPi * 1.5f;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PathClear();
    constexpr int segments = 24;
    // 24 segments need 25 points, hence the inclusive bound. They span 270 degrees, and the gap
    // makes the turning visible.
    for (int i = 0; i <= segments; ++i) {
        const float a = start + sweep * float(i) / float(segments);
        list->PathLineTo(ImVec2(centre.x + std::cos(a) * (radius - thickness),
                                centre.y + std::sin(a) * (radius - thickness)));
    }
    list->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, thickness);
}

// Paints from the largest, faintest layer inwards, so the overlap darkens towards the rectangle.
// With a blur of 8 there are 4 layers, growing by spread + 4, 3, 2 and 1 pixels, with 0.1, 0.2,
// 0.3 and 0.4 of the colour's alpha.
void soft_shadow(ImDrawList* list, ImVec2 min, ImVec2 max, float rounding, ImVec2 offset, float blur,
                 float spread, Rgba colour) {
    const ImVec4 straight = to_vec4(colour);
    const int layers = std::max(1, int(blur / 2.0f));
    for (int i = layers; i >= 1; --i) {
        const float grow = spread + blur * float(i) / float(layers) * 0.5f;
        const float alpha = straight.w / float(layers) * 1.6f * (1.0f - float(i - 1) / float(layers));
        list->AddRectFilled(
            ImVec2(min.x + offset.x - grow, min.y + offset.y - grow),
            ImVec2(max.x + offset.x + grow, max.y + offset.y + grow),
            ImGui::ColorConvertFloat4ToU32(ImVec4(straight.x, straight.y, straight.z, std::min(1.0f, alpha))),
            rounding + grow);
    }
}

void dashed_line(ImDrawList* list, ImVec2 a, ImVec2 b, Rgba colour, float thickness, float dash, float gap) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length <= 0.0f || dash <= 0.0f) return;
    const float ux = dx / length, uy = dy / length;
    const ImU32 c = to_u32(colour);
    // The last dash is cut at `b`. A length of 25 with dash 6 and gap 4 draws 0–6, 10–16 and
    // 20–25.
    for (float at = 0.0f; at < length; at += dash + gap) {
        const float end = std::min(length, at + dash);
        list->AddLine(ImVec2(a.x + ux * at, a.y + uy * at), ImVec2(a.x + ux * end, a.y + uy * end), c,
                      thickness);
    }
}

Modal::Modal(const char* id, std::string_view title, bool open_now, ImGuiWindowFlags flags) {
    // "Title###id": the popup's id ignores the title, so a language switch keeps it open.
    const std::string name = label_id(title, id);
    // Opening is skipped while the popup is already open, so `open_now` may stay true over several
    // frames. If it is still true after a gesture closed the modal, the next construction opens it
    // again.
    if (open_now && !ImGui::IsPopupOpen(name.c_str())) ImGui::OpenPopup(name.c_str());
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Centres the window only when it appears, leaving it where the user drags it afterwards.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    visible_ = ImGui::BeginPopupModal(name.c_str(), nullptr, flags);
    if (!visible_) return;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const bool topmost = ImGui::GetTopMostPopupModal() == window;
    if (topmost) {
        // A click counts as outside only when no item is active.
        const bool outside = ImGui::IsMouseClicked(0) && !window->Rect().Contains(ImGui::GetIO().MousePos) &&
                             !ImGui::IsAnyItemActive();
        if (consume_key(ImGuiKey_Escape) || outside) {
            gesture_ = true;
            // The popup closes, but visible_ stays true: this frame's content is still submitted
            // and the destructor still has to call EndPopup.
            ImGui::CloseCurrentPopup();
        }
    }
}

Modal::~Modal() {
    // EndPopup may only be called when BeginPopupModal returned true.
    if (visible_) ImGui::EndPopup();
}

}  // namespace ovisto::desktop::ui

namespace ovisto::desktop::ui {

bool primary_button(std::string_view label, std::string_view id, bool enabled) {
    // The accent is read from the check mark's style colour, so the button follows the theme;
    // hover and press darken it to 90% and 80%.
    const ImVec4 accent = ImGui::GetStyleColorVec4(ImGuiCol_CheckMark);
    ImGui::PushStyleColor(ImGuiCol_Button, accent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                          ImVec4(accent.x * 0.9f, accent.y * 0.9f, accent.z * 0.9f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive,
                          ImVec4(accent.x * 0.8f, accent.y * 0.8f, accent.z * 0.8f, 1.0f));
    // White on a light accent (the dark theme's) would not reach 4.5:1.
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(text_on(from_vec4(accent))));
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(label_id(label, id).c_str());
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    return clicked && enabled;
}

Card::Card(float padding, float rounding, Rgba fill, Rgba border, float border_width)
    : padding_(padding), rounding_(rounding), border_width_(border_width), fill_(fill), border_(border) {
    start_ = ImGui::GetCursorScreenPos();
    width_ = ImGui::GetContentRegionAvail().x;
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The content goes to channel 1, leaving channel 0 for a background whose height is not yet
    // known. ImGui does not support nested splits of one draw list, so a card cannot hold another
    // card in the same window.
    list->ChannelsSplit(2);
    list->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(start_.x + padding_, start_.y + padding_));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width_ - 2 * padding_);
    // The content takes the card's full inner width.
    ImGui::Dummy(ImVec2(std::max(0.0f, width_ - 2 * padding_), 0.0f));
    // Keep right-aligned content inside the card.
    ImGui::GetCurrentWindow()->WorkRect.Max.x = start_.x + width_ - padding_;
    ImGui::GetCurrentWindow()->ContentRegionRect.Max.x = start_.x + width_ - padding_;
}

Card::~Card() {
    // Undoes the constructor's steps. The group must end first, as its item rectangle gives the
    // height of the content.
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    const ImVec2 content_max = ImGui::GetItemRectMax();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Gives the window back the right edge the card had narrowed, for whatever follows.
    window->WorkRect.Max.x = start_.x + width_;
    window->ContentRegionRect.Max.x = start_.x + width_;
    const ImVec2 max(start_.x + width_, content_max.y + padding_);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->ChannelsSetCurrent(0);
    list->AddRectFilled(start_, max, to_u32(fill_), rounding_);
    if (border_width_ > 0) list->AddRect(start_, max, to_u32(border_), rounding_, 0, border_width_);
    // Merging puts channel 0 before channel 1, so the fill and border end up behind the content.
    list->ChannelsMerge();
    // Submits the whole card as one item, so the layout continues below its padding. A card
    // starting at y = 100 with content down to 140 and a padding of 16 ends at 156 and takes 56
    // pixels.
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy(ImVec2(width_, max.y - start_.y));
}

}  // namespace ovisto::desktop::ui
