// A multi-line text field that wraps at its own width. Dear ImGui's field only breaks lines
// at '\n', so the field is given a display copy with soft breaks inserted at the wrap points;
// edits, the cursor and copies are mapped back, and the bound text never holds a soft break.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace ovisto::desktop::ui {

// The width of one code point at the field's font and size.
using Advance = std::function<float(char32_t)>;

// Byte offsets of `text` before which a line break goes so that no line is wider than
// `width`. Lines break after the spaces that end a word; a word is split only when it alone
// is wider than a line. Hard breaks ('\n') stay as they are.
std::vector<std::size_t> wrap_points(std::string_view text, float width, const Advance& advance);

// `text` with a '\n' inserted before each of the sorted `points`.
std::string with_breaks(std::string_view text, const std::vector<std::size_t>& points);

class WrapField {
public:
    // Draws the field bound to `text` (read-only when `read_only`), `size` as for
    // InputTextMultiline. True when the user changed the text in this frame.
    bool show(const char* id, std::string& text, ImVec2 size, bool read_only);

    // What the field shows (tests).
    const std::string& display() const { return display_; }

private:
    // The wrapped form of a logical text: what the field shows and where its soft breaks are.
    struct Wrapped {
        std::string display;
        std::vector<std::size_t> soft;  // offsets of the soft '\n' in display
        std::string logical;
        float width = -1.0f;
    };

    static int callback(ImGuiInputTextCallbackData* data);
    // The CallbackAlways step: maps an edit back to the logical text and rewraps it.
    void on_input(ImGuiInputTextCallbackData* data);
    Wrapped wrap(std::string_view logical, float width) const;
    void take(Wrapped&& wrapped);

    // display_ is the buffer Dear ImGui is handed: while InputTextMultiline runs, only its own
    // resize step may replace it. A rewrap inside the call goes to pending_ and is taken after.
    std::string display_;
    std::vector<std::size_t> soft_;  // offsets of the soft '\n' in display_
    std::string logical_;            // the text display_ was built from
    float width_ = -1.0f;
    float wanted_width_ = 0.0f;
    int cursor_ = 0;  // last frame's, in display bytes
    std::optional<Wrapped> pending_;
    std::string activation_text_;  // the logical text when the field was activated (Escape restores it)
};

}  // namespace ovisto::desktop::ui
