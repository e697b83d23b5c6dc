// A multi-line editable text area over a `TextBuffer`, laid out and hit-tested by the text
// engine. No frame, margin or background: the owner draws those. Positions are character
// offsets. State (the cursor range and, when the owner asks, a short undo history) lives per
// widget id in the context's text engine, so it survives while the area is unfocused.
// Copy, cut and paste are handed to the owner as events of the frame; `apply_clipboard`
// is the plain-text handling.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/ui/text/body.hpp"
#include "app/ui/text/galley.hpp"

namespace ovisto::desktop::ui::text {

// `primary` is where the caret is, `secondary` the other end of the selection.
struct CursorRange {
    std::size_t primary = 0;
    std::size_t secondary = 0;
    std::size_t start() const { return primary < secondary ? primary : secondary; }
    std::size_t end() const { return primary < secondary ? secondary : primary; }
    bool empty() const { return primary == secondary; }
    bool operator==(const CursorRange&) const = default;
};

// Lays the buffer's text out for a wrap width; may be called again in the same frame after
// an edit.
using Layouter = std::function<std::shared_ptr<const Galley>(const editor::TextBuffer&, float wrap_width)>;

// The default layouter: the whole text in one format.
Layouter plain_layouter(TextFormat format, bool wrap = true);

struct TextAreaOptions {
    float width = 0;       // 0: the available width
    float min_height = 0;  // the area is at least this high
    bool undo = false;     // keep a short undo history (Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z)
    ImU32 selection = IM_COL32(64, 132, 214, 90);
    ImU32 caret = IM_COL32(31, 35, 40, 255);
};

enum class Clipboard { None, Copy, Cut, Paste };

struct TextAreaResponse {
    bool changed = false;  // the buffer was edited this frame
    bool focused = false;
    Clipboard clipboard = Clipboard::None;  // asked for this frame; the range is `cursor`'s
    CursorRange cursor;
    std::shared_ptr<const Galley> galley;  // as laid out at the end of the frame
    ImVec2 origin{0, 0};                   // screen position of the galley's origin
};

// One edit as the history keeps it: at `at`, `removed` made way for `inserted`.
struct TextEdit {
    std::size_t at = 0;
    std::string removed;
    std::string inserted;
    CursorRange before, after;
    bool typing = false;  // typed characters merge into one step
};

struct TextAreaState {
    CursorRange cursor;
    std::optional<float> desired_x;  // kept across vertical moves
    bool focus_request = false;
    bool dragging = false;
    std::vector<TextEdit> undo, redo;
};

inline constexpr std::size_t kUndoSteps = 100;

class TextArea {
public:
    // Draws the area for one frame at the cursor position of the current window.
    static TextAreaResponse show(ImGuiID id, editor::TextBuffer& buffer, const Layouter& layouter,
                                 const TextAreaOptions& options = {});

    // Sets the range from outside and focuses the area on its next frame.
    static void select(ImGuiID id, CursorRange range);
    // The state of an area; made on first use.
    static TextAreaState& state(ImGuiID id);
    static void forget(ImGuiID id);

    // Replaces the selection (or inserts at the caret) with `text`, keeping the history when
    // the area keeps one; the caret ends after the new text. False for a read-only buffer.
    static bool replace_selection(ImGuiID id, editor::TextBuffer& buffer, std::string_view text,
                                  bool keep_undo, bool typing = false);
    // The plain-text clipboard: copy and cut put the selection on the system clipboard, cut
    // and paste edit the buffer. True when the buffer changed.
    static bool apply_clipboard(ImGuiID id, editor::TextBuffer& buffer, const TextAreaResponse& response,
                                bool keep_undo);
    static bool undo(ImGuiID id, editor::TextBuffer& buffer);
    static bool redo(ImGuiID id, editor::TextBuffer& buffer);
};

// Character offsets and byte offsets of UTF-8 text.
std::size_t byte_of_char(std::string_view text, std::size_t chars);
std::size_t char_of_byte(std::string_view text, std::size_t bytes);
std::size_t char_count(std::string_view text);
// The characters [start, end) of `text`.
std::string_view char_slice(std::string_view text, std::size_t start, std::size_t end);

// A buffer over a string the owner keeps.
class StringBuffer : public editor::TextBuffer {
public:
    explicit StringBuffer(std::string& text, bool editable = true) : text_(text), editable_(editable) {}
    bool is_mutable() const override { return editable_; }
    std::string_view as_str() const override { return text_; }
    std::size_t insert_text(std::string_view text, std::size_t char_index) override;
    void delete_char_range(std::size_t start, std::size_t end) override;

private:
    std::string& text_;
    bool editable_;
};

}  // namespace ovisto::desktop::ui::text
