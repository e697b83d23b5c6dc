// The widgets of the program's forms: a field label, a framed single-line text field (a
// secret one with a show/hide button), a full-width primary button with a busy state, an
// outlined secondary button, a small link, an error line, a divider with a caption and a
// segmented control. Immediate mode, no state of their own: the caller owns every value
// they edit. A field is built as `field_label`, `text_field`, then 10 points of space.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/ui/color.hpp"

namespace ovisto::desktop::widgets::form {

// The error colour of forms, the same in both styles.
inline constexpr ui::Rgba kErrorColour = ui::hex(0xDC2626);
// The fill of `primary_wide`, the same in both styles.
inline constexpr ui::Rgba kWideFill = ui::hex(0x2563EB);

inline constexpr float kFieldHeight = 40.0f;
inline constexpr float kWideHeight = 40.0f;
inline constexpr float kOutlineHeight = 40.0f;
inline constexpr float kSegmentedHeight = 36.0f;

// One text field.
struct FieldSpec {
    // The most characters (Unicode scalar values) the field accepts; none: no limit.
    std::optional<std::size_t> char_limit;
    std::string& text;
    // Shown while the field is empty.
    std::string_view hint;
    // Set: the field holds a secret and gets a show/hide button; true while shown in clear.
    bool* reveal = nullptr;
    // The text in the monospace family.
    bool monospace = false;
};

// What the editor of a text field did in this frame.
struct FieldResponse {
    bool changed = false;    // the text was edited
    bool focused = false;    // the editor has the keyboard focus
    bool hovered = false;    // the pointer is over the editor
    bool submitted = false;  // Enter was pressed in the editor
    ImVec2 min{}, max{};     // the field's frame (40 high, the available width)
};

// A rectangle of the form's geometry, in screen points.
struct Box {
    ImVec2 min{}, max{};
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    bool operator==(const Box&) const = default;
};

// The editing area inside a field's frame: 12 points from the left, and 44 from the right
// with a show/hide button, else 12.
Box edit_area(const Box& frame, bool reveal);
// The show/hide button: 32 × 40 from the frame's right − 38 to right − 6.
Box reveal_button(const Box& frame);

// The outline of a field: focus wins over hover.
struct Outline {
    float width = 1.0f;
    ui::Rgba colour;
    bool operator==(const Outline&) const = default;
};
Outline field_outline(bool focused, bool hovered, bool dark);

// The rectangles of `count` segments in a control of `frame`: (width − 6) / max(count, 1)
// wide, 3 points in from the left and top, 30 high.
std::vector<Box> segment_boxes(const Box& frame, std::size_t count);

// The two lines of a divider whose caption is `caption_width` wide: from the left edge to
// the centre − (caption_width / 2 + 12), and from the centre + that to the right edge.
struct DividerLines {
    ImVec2 left_from{}, left_to{}, right_from{}, right_to{};
};
DividerLines divider_lines(const Box& frame, float caption_width);

// Cuts `text` to its first `limit` characters (whole UTF-8 sequences); true when it cut.
bool clip_to_chars(std::string& text, std::size_t limit);

// The text at size 13 in the strong colour; the next widget starts 6 points below it.
void field_label(std::string_view text);

// A framed single-line editor over `spec.text`, as wide as the region and 40 high.
FieldResponse text_field(std::string_view id, const FieldSpec& spec);

// A button across the whole width, 40 high, filled with #2563EB, its text white in the strong
// family at `text_size`. Busy: a spinning-notch glyph before the text, no click, and a repaint
// is asked for. True when clicked in this frame.
bool primary_wide(std::string_view id, std::string_view text, bool enabled, bool busy, float text_size = 15.0f);

// A transparent button with the separator outline, exactly `width` × 40. True when clicked.
bool outline_button(std::string_view id, std::string_view text, float width);

// The text as a clickable label at size 12.5 in the accent colour. True when clicked.
bool small_link(std::string_view id, std::string_view text);

// The warning glyph, two spaces and the message, wrapped, at size 12.5 in the error colour.
void error_text(std::string_view message);

// A line across the width with the caption in its middle (a 24-point gap when it is empty).
void divider(std::string_view caption);

// A row of options, each a segment; the selected one is raised. The index clicked in this
// frame (the selected one included), or none.
std::optional<std::size_t> segmented(std::string_view id, std::span<const std::string_view> options,
                                     std::size_t selected);
std::optional<std::size_t> segmented(std::string_view id, std::span<const std::string> options,
                                     std::size_t selected);
std::optional<std::size_t> segmented(std::string_view id, std::initializer_list<std::string_view> options,
                                     std::size_t selected);

}  // namespace ovisto::desktop::widgets::form
