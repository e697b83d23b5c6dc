// app/widgets: pieces several screens host; includes the context and everything below it.
// The building blocks that give every screen the same look: the page frame in which a
// screen's content scrolls, the page heading, section titles, hints, plain labels and the
// tool button that paints an icon glyph. Immediate mode: each call lays out and paints in
// the current window and returns what the user did in this frame; nothing is kept.
#pragma once

#include <string_view>
#include <type_traits>

#include <imgui.h>

#include "app/ui/color.hpp"

namespace ovisto::desktop::widgets {

// #2563EB in the light style, #609CFA in the dark one.
ui::Rgba accent(bool dark);
// The accent's premultiplied channels times f, plus 0.5, truncated and clamped.
ui::Rgba accent_at(bool dark, float f);
// Whether the current style is the dark one.
bool dark_style();

// The width of a page's content and its left margin inside `available` points.
struct PageColumns {
    float margin = 0;
    float width = 0;
};
PageColumns page_columns(float available);
inline constexpr float kPageMaxWidth = 920.0f;

// A vertical scroll area over the remaining region with the content centred in a column of
// at most 920 points, 24 points of space above and below it. Returns the content's value.
void begin_page(std::string_view id);
void end_page();
template <class F>
auto page(std::string_view id, F&& content) {
    begin_page(id);
    if constexpr (std::is_void_v<decltype(content())>) {
        content();
        end_page();
    } else {
        auto value = content();
        end_page();
        return value;
    }
}

// The icon at size 26 in the accent colour, the title in the heading style and, when not
// empty, the subtitle in the weak colour; 12 points below.
void heading(std::string_view icon, std::string_view title, std::string_view subtitle);
// 6 points of space, then the text in the strong family at size 16.
void section_title(std::string_view text);
// A label at its natural width and left-aligned.
bool plain_label(std::string_view text);
// A wrapped label in the small style and the weak colour.
void hint(std::string_view text);
// A text in the accent colour, in the current font, that acts like a button: underlined and
// with the pointing hand while hovered.
bool link(std::string_view text, std::string_view id);

// A button of exactly `size` painting `glyph` centred; `active` gives it the accent look.
bool sized_tool_button(std::string_view id, std::string_view glyph, std::string_view tooltip, ImVec2 size,
                       float glyph_size, bool active);

}  // namespace ovisto::desktop::widgets
