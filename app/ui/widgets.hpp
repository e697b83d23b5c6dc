// Small drawing pieces the screens share: text from views, spinners, modals closed
// by Escape or an outside click, soft shadows and dashed lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/ui/color.hpp"

namespace ovisto::desktop::ui {

// Text without a format string (catalogue texts may hold '%').
void text(std::string_view s);
void text_colored(std::string_view s, Rgba colour);
void text_wrapped(std::string_view s);
// The theme's muted text colour.
void text_weak(std::string_view s);
// A tooltip for the last item while hovered.
void hover_text(std::string_view s);
// `s` as it fits in `width` in the current font: whole, else cut at a character with "…".
std::string fit_text(std::string_view s, float width);
// Keeps the last item's rectangle in the host's `places` under `name`.
void remember_place(std::string_view name);

// A one-line outlined field with a hint, editing `text` in place (the string grows as the user types).
bool input_string(const char* label, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0);

// "Label###id": a translated label with an id that survives language changes.
std::string label_id(std::string_view label, std::string_view id);

// How a waiting animation moves. Every step is a whole frame drawn (some 20 ms of a core
// without a GPU), and a wait may last minutes (a service that takes the request and never
// answers): the first seconds of a wait move a few steps a second, so a short one looks alive;
// then the indicator holds still, as the browser sign-in's does, and the wait costs nothing.
inline constexpr std::chrono::milliseconds kWaitStep{500};
inline constexpr double kLivelySeconds = 2.0;

// The step (0-7) the waiting animation `name` of the current id scope shows. While it moves,
// a frame is asked for where the next step begins on the steady clock, so every animation on
// the screen moves in the same frame; once it has been drawn in every frame for
// kLivelySeconds of the toolkit's time it keeps its step and asks for nothing. A frame
// without it starts the next wait afresh.
int wait_step(const char* name = "##wait");

// An arc turning by an eighth at each wait step; radius 0 takes the current font's size.
void spinner(float radius = 0.0f, float thickness = 2.5f);

// Shadow under a rectangle, drawn as layers of falling alpha.
void soft_shadow(ImDrawList* list, ImVec2 min, ImVec2 max, float rounding, ImVec2 offset, float blur,
                 float spread, Rgba colour);
void dashed_line(ImDrawList* list, ImVec2 a, ImVec2 b, Rgba colour, float thickness = 1.0f, float dash = 6.0f,
                 float gap = 4.0f);

// A modal window. `open` it by calling `ImGui::OpenPopup(id)` or by passing
// `open_now`. `begin` returns true while it shows; `closed_by_gesture` tells
// whether Escape or a click outside closed it this frame (only the topmost modal reacts).
class Modal {
public:
    Modal(const char* id, std::string_view title, bool open_now,
          ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize);
    ~Modal();
    bool visible() const { return visible_; }
    bool closed_by_gesture() const { return gesture_; }
    Modal(const Modal&) = delete;
    Modal& operator=(const Modal&) = delete;

private:
    bool visible_ = false;
    bool gesture_ = false;
};

}  // namespace ovisto::desktop::ui

namespace ovisto::desktop::ui {

// The prominent button: accent fill, white or dark text, whichever reads better.
bool primary_button(std::string_view label, std::string_view id, bool enabled = true);

// A framed block whose background is drawn after its content is measured.
class Card {
public:
    Card(float padding, float rounding, Rgba fill, Rgba border, float border_width = 1.0f);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

private:
    float padding_, rounding_, border_width_;
    Rgba fill_, border_;
    ImVec2 start_;
    float width_;
};

}  // namespace ovisto::desktop::ui
