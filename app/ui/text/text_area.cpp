/*
 * Turns one frame of keyboard and mouse input into edits, caret moves and drawing for a text
 * field, counting positions in characters while the text is UTF-8. A frame goes through `show`:
 * lay out, place the caret by pointer, handle keys, then paint; an edit is followed by a new
 * layout so that later keys and the painting see matching rows. The caret, the drag and the
 * history are kept per widget id inside the current text engine, and the edit functions find them
 * again by that id. Copy, cut and paste are just reported by `show`; the owner passes the response
 * to `apply_clipboard` afterwards.
 */
#include "app/ui/text/text_area.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_map>

#include <imgui_internal.h>

#include "app/ui/host.hpp"
#include "app/ui/text/text_system.hpp"
#include "core/base/utf8.hpp"
#include "core/document/edit_stats.hpp"

namespace ovisto::desktop::ui::text {

// --- characters and bytes

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Letters, digits, the apostrophe letters of Uzbek and Karakalpak, and the underscore make words.
bool word_char(char32_t c) {
    // The two letters are accepted before the range tests, so a word spelled with either one is
    // stepped over whole. Curly quotes and dashes from the 0x2000 block do break words.
    if (c == U'_' || c == U'\u02BB' || c == U'\u02BC') return true;
    // `isalnum` is defined for `unsigned char` values and EOF, so larger code points must not
    // reach it.
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
    return !is_white_space(c) && !(c >= 0x2000 && c <= 0x206F) && c != 0xA0 && c != 0xAB && c != 0xBB;
}

}  // namespace

// Walks lead byte by lead byte and takes the continuation bytes along. In "aʻb" (1, 2 and 1 bytes)
// character 2 is at byte 3. A count past the end gives the size of the text.
std::size_t byte_of_char(std::string_view text, std::size_t chars) {
    std::size_t i = 0;
    while (chars > 0 && i < text.size()) {
        ++i;
        while (i < text.size() && continuation(text[i])) ++i;
        --chars;
    }
    return i;
}

// Counts the lead bytes before the offset, so an offset inside a character counts that character
// too: in "aʻb" byte 2 gives 2, the same as byte 3.
std::size_t char_of_byte(std::string_view text, std::size_t bytes) {
    std::size_t n = 0;
    const std::size_t end = std::min(bytes, text.size());
    for (std::size_t i = 0; i < end; ++i)
        if (!continuation(text[i])) ++n;
    return n;
}

std::size_t char_count(std::string_view text) { return char_of_byte(text, text.size()); }

std::string_view char_slice(std::string_view text, std::size_t start, std::size_t end) {
    const std::size_t a = byte_of_char(text, start);
    // The second search starts at `a`, so the prefix is not walked twice. A reversed range becomes
    // a length of 0 and gives an empty view.
    const std::size_t b = a + byte_of_char(text.substr(a), end > start ? end - start : 0);
    return text.substr(a, b - a);
}

// An index past the end appends. The result is in characters, not bytes, and is 0 when the buffer
// is read-only.
std::size_t StringBuffer::insert_text(std::string_view text, std::size_t char_index) {
    if (!editable_) return 0;
    text_.insert(byte_of_char(text_, char_index), text);
    return char_count(text);
}

void StringBuffer::delete_char_range(std::size_t start, std::size_t end) {
    if (!editable_ || end <= start) return;
    // Both ends are turned into bytes before the erase, as the offsets refer to the old text. An
    // `end` past the text deletes up to its end.
    const std::size_t a = byte_of_char(text_, start);
    const std::size_t b = a + byte_of_char(std::string_view(text_).substr(a), end - start);
    text_.erase(a, b - a);
}

Layouter plain_layouter(TextFormat format, bool wrap) {
    // The format is captured by value, so the layouter may outlive the caller's copy. A job is
    // built on each call, but an equal job gets its galley from the layout cache.
    return [format = std::move(format), wrap](const editor::TextBuffer& buffer, float width) {
        LayoutJob job;
        job.append(buffer.as_str(), 0, format);
        if (wrap) job.wrap_width = width;
        return TextSystem::current().layout(job);
    };
}

// --- state

namespace {

using States = std::unordered_map<ImGuiID, TextAreaState>;

// Looked up through the current ImGui context, so equal ids in two contexts do not share a caret
// or a history.
States& states() { return *TextSystem::current().memory<States>("text_area.states"); }

void clamp(CursorRange& c, std::size_t n) {
    c.primary = std::min(c.primary, n);
    c.secondary = std::min(c.secondary, n);
}

// The start of the row holding the caret and its character count without the newline.
struct RowSpan {
    std::size_t row = 0, start = 0, count = 0;
    bool wrapped = false;
};

RowSpan row_of(const Galley& g, std::size_t offset) {
    RowSpan span;
    if (g.row_count() == 0) return span;
    const auto [ri, si] = g.locate(offset);
    span.row = ri;
    // `locate` gives the row and the index within it; taking that index off the offset leaves the
    // offset of the row's first character.
    span.start = offset - si;
    const Row r = g.row(ri);
    span.count = r.slots().size();
    // The last row is not wrapped even though it has no newline, so End may go behind a trailing
    // space there.
    span.wrapped = !r.ends_with_newline && ri + 1 < g.row_count();
    return span;
}

// For "abc " wrapped before "def", the row starts at 0 with 4 characters and the end is 3. Offset
// 4 would already belong to the next row. After a newline or on the last row the full count is
// used.
std::size_t row_end(const Galley& g, const RowSpan& s) {
    if (!s.wrapped || s.count == 0) return s.start + s.count;
    // At a wrap the hanging space stays on this row, so End stops before it.
    const char32_t last = g.row(s.row).slots().back().chr;
    return s.start + s.count - (is_white_space(last) ? 1 : 0);
}

// Next or previous word boundary over the characters of `text`.
std::size_t word_step(std::string_view text, std::size_t offset, bool forward) {
    // Skips separators first and then the word, so forward stops at a word's end and backward at
    // its start. In "foo  bar" offset 3 goes forward to 8, and offset 5 goes back to 0. The whole
    // text is decoded on each call.
    const std::u32string cps = code_points(text);
    std::size_t i = std::min(offset, cps.size());
    if (forward) {
        while (i < cps.size() && !word_char(cps[i])) ++i;
        while (i < cps.size() && word_char(cps[i])) ++i;
    } else {
        while (i > 0 && !word_char(cps[i - 1])) --i;
        while (i > 0 && word_char(cps[i - 1])) --i;
    }
    return i;
}

void push_undo(TextAreaState& st, TextEdit edit) {
    // Redo steps hold offsets into the text as it was before this edit, so they cannot be applied
    // any more.
    st.redo.clear();
    if (!st.undo.empty() && edit.typing && st.undo.back().typing) {
        TextEdit& last = st.undo.back();
        // Typing on at the end of what was just typed, or Backspace eating back from it.
        if (edit.removed.empty() && last.at + char_count(last.inserted) == edit.at) {
            // "a" typed at 5 and "b" at 6 meet the test 5 + 1 == 6 and become one step "ab" at 5.
            // `removed` and `before` stay as they were, so undo also brings back a selection that
            // the first character replaced.
            last.inserted += edit.inserted;
            last.after = edit.after;
            return;
        }
    }
    st.undo.push_back(std::move(edit));
    // Drops the oldest step, which keeps the memory of a long session bounded.
    if (st.undo.size() > kUndoSteps) st.undo.erase(st.undo.begin());
}

bool edit_buffer(editor::TextBuffer& buffer, std::size_t at, std::size_t remove, std::string_view insert) {
    if (!buffer.is_mutable()) return false;
    // Deleting comes first, so `at` is still the right place for the insertion, and both calls use
    // the same offset.
    if (remove > 0) buffer.delete_char_range(at, at + remove);
    if (!insert.empty()) buffer.insert_text(insert, at);
    return remove > 0 || !insert.empty();
}

// Deletes [a, b) as one history step.
bool delete_range(ImGuiID id, editor::TextBuffer& buffer, std::size_t a, std::size_t b, bool keep_undo) {
    if (a >= b || !buffer.is_mutable()) return false;
    TextAreaState& st = TextArea::state(id);
    // The removed text is copied into a string before the buffer changes, since it is needed for
    // undo and a view into the buffer would not survive the deletion.
    TextEdit edit{a, std::string(buffer.chars(a, b)), {}, st.cursor, {a, a}, false};
    edit_buffer(buffer, a, b - a, {});
    st.cursor = {a, a};
    if (keep_undo) push_undo(st, std::move(edit));
    return true;
}

}  // namespace

// References into an `unordered_map` stay valid when other ids are added, so `show` can hold one
// while the edit functions look the same id up again. `forget` ends the life of such a reference.
TextAreaState& TextArea::state(ImGuiID id) { return states()[id]; }

void TextArea::forget(ImGuiID id) { states().erase(id); }

void TextArea::select(ImGuiID id, CursorRange range) {
    TextAreaState& st = state(id);
    // The range is stored unchecked; the next `show` cuts it to the length of the text.
    st.cursor = range;
    st.desired_x.reset();
    st.focus_request = true;
}

bool TextArea::replace_selection(ImGuiID id, editor::TextBuffer& buffer, std::string_view text, bool keep_undo,
                                 bool typing) {
    if (!buffer.is_mutable()) return false;
    TextAreaState& st = state(id);
    // The owner may have shortened the text since the range was stored, so it is cut to the
    // present length before characters are read through it.
    clamp(st.cursor, buffer.char_len());
    const std::size_t a = st.cursor.start(), b = st.cursor.end();
    // `after` is left empty here and filled once the caret's new place is known. An empty text
    // with no selection changes nothing and leaves no history step.
    TextEdit edit{a, std::string(buffer.chars(a, b)), std::string(text), st.cursor, {}, typing};
    if (!edit_buffer(buffer, a, b - a, text)) return false;
    const std::size_t caret = a + char_count(text);
    st.cursor = {caret, caret};
    st.desired_x.reset();
    edit.after = st.cursor;
    if (keep_undo) push_undo(st, std::move(edit));
    return true;
}

bool TextArea::apply_clipboard(ImGuiID id, editor::TextBuffer& buffer, const TextAreaResponse& response,
                               bool keep_undo) {
    // Copy and cut use the range the response reported, while paste replaces the selection now
    // held in the state.
    const CursorRange c = response.cursor;
    switch (response.clipboard) {
        case Clipboard::None: return false;
        case Clipboard::Copy:
        case Clipboard::Cut: {
            if (c.empty()) return false;
            const std::string copied(buffer.chars(c.start(), c.end()));
            // The text goes to the clipboard before it is deleted, so a cut does not lose it. Copy
            // then returns false, because the buffer is unchanged.
            ImGui::SetClipboardText(copied.c_str());
            if (response.clipboard == Clipboard::Copy) return false;
            return delete_range(id, buffer, c.start(), c.end(), keep_undo);
        }
        case Clipboard::Paste: {
            const char* pasted = ImGui::GetClipboardText();
            if (pasted == nullptr || *pasted == 0) return false;
            // Line ends of other programs become ours.
            std::string text;
            // "a\r\nb\rc" becomes "a\nb\nc": a pair counts as one line end. Looking at `p[1]`
            // stays in bounds because the string ends in a zero byte.
            for (const char* p = pasted; *p != 0; ++p) {
                if (*p == '\r') {
                    text += '\n';
                    if (p[1] == '\n') ++p;
                } else {
                    text += *p;
                }
            }
            return replace_selection(id, buffer, lossy_utf8(text), keep_undo);
        }
    }
    return false;
}

bool TextArea::undo(ImGuiID id, editor::TextBuffer& buffer) {
    TextAreaState& st = state(id);
    if (st.undo.empty() || !buffer.is_mutable()) return false;
    TextEdit e = std::move(st.undo.back());
    st.undo.pop_back();
    // Swaps the two texts back: if "cat" at 3 was replaced by "x", one character is deleted at 3
    // and "cat" is inserted there.
    edit_buffer(buffer, e.at, char_count(e.inserted), e.removed);
    st.cursor = e.before;
    // Steps move between the two stacks directly. Going through `push_undo` would clear the redo
    // list that is being built.
    st.redo.push_back(std::move(e));
    return true;
}

bool TextArea::redo(ImGuiID id, editor::TextBuffer& buffer) {
    TextAreaState& st = state(id);
    if (st.redo.empty() || !buffer.is_mutable()) return false;
    TextEdit e = std::move(st.redo.back());
    st.redo.pop_back();
    edit_buffer(buffer, e.at, char_count(e.removed), e.inserted);
    // `after` holds the caret as the edit left it, including characters merged into the step
    // later, so the next typed character lands behind the restored text.
    st.cursor = e.after;
    st.undo.push_back(std::move(e));
    return true;
}

// --- the frame

TextAreaResponse TextArea::show(ImGuiID id, editor::TextBuffer& buffer, const Layouter& layouter,
                                const TextAreaOptions& options) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGuiIO& io = ImGui::GetIO();
    TextAreaState& st = state(id);
    TextAreaResponse out;

    const float width = options.width > 0 ? options.width : std::max(1.0f, ImGui::GetContentRegionAvail().x);
    std::shared_ptr<const Galley> galley = layouter(buffer, width);
    std::size_t total = galley->char_count();
    // The text may have changed between frames, so the stored range is cut before anything below
    // uses it as an offset.
    clamp(st.cursor, total);

    const ImVec2 origin = window->DC.CursorPos;
    // An empty text still gets the height of one line, so there is something to click on.
    const float height = std::max({galley->max.y, options.min_height, g.FontSize});
    const ImRect bb(origin, ImVec2(origin.x + width, origin.y + height));
    ImGui::ItemSize(bb);
    // ImGui reports false for an item it clips away. Input and painting are skipped then, and a
    // pending focus request stays set until the area is in view.
    if (!ImGui::ItemAdd(bb, id)) {
        out.cursor = st.cursor;
        out.galley = galley;
        out.origin = origin;
        return out;
    }
    // Other items stay clickable while the area holds the keyboard.
    if (g.ActiveId == id) {
        ImGui::KeepAliveID(id);
        ImGui::SetItemAllowOverlap();
    }
    const bool hovered = ImGui::ItemHoverable(bb, id);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);

    // Captures the galley by reference, so a call after a new layout hits the new rows.
    auto offset_at_mouse = [&] {
        return galley->offset_at(ImVec2(io.MousePos.x - origin.x, io.MousePos.y - origin.y));
    };

    if (st.focus_request) {
        st.focus_request = false;
        ImGui::SetActiveID(id, window);
        ImGui::FocusWindow(window);
    }
    bool moved_by_keys = false;

    // Pointer: a click places the caret (Shift extends), a double click takes the word,
    // dragging extends from where the press began.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        ImGui::SetActiveID(id, window);
        ImGui::FocusWindow(window);
        const std::size_t at = buffer.caret_snap(offset_at_mouse(), 0);
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            const auto word = document::edit::word_at(buffer.as_str(), at);
            // The caret goes to the word's end and the anchor to its start. Dragging is off, or
            // holding the button of the second click would pull the caret back to the mouse.
            st.cursor = word.empty() ? CursorRange{at, at} : CursorRange{word.end, word.start};
            st.dragging = false;
        } else {
            st.cursor.primary = at;
            // With Shift the anchor stays where it was, so the click stretches the existing
            // selection to `at`.
            if (!io.KeyShift) st.cursor.secondary = at;
            st.dragging = true;
        }
        st.desired_x.reset();
    } else if (!hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && g.ActiveId == id) {
        // A press elsewhere gives up the keyboard. This happens before `focused` is read, so keys
        // of the same frame are no longer taken.
        ImGui::ClearActiveID();
    }
    if (st.dragging) {
        // Hovering is not required here, so a drag may leave the area and still extend the
        // selection. It ends with the button or with the focus.
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left) && g.ActiveId == id)
            st.cursor.primary = buffer.caret_snap(offset_at_mouse(), 0);
        else
            st.dragging = false;
    }

    // Read after the pointer code, so an area focused by this frame's click or by `select` already
    // takes this frame's keys.
    const bool focused = g.ActiveId == id;
    out.focused = focused;
    const bool editable = buffer.is_mutable();
    bool changed = false;

    auto relayout = [&] {
        // Let go first: a layouter that keeps its text may then change it in place.
        galley.reset();
        galley = layouter(buffer, width);
        total = galley->char_count();
        clamp(st.cursor, total);
    };
    auto move_to = [&](std::size_t to, bool extend) {
        // Shift leaves `secondary` in place as the anchor; without it both ends meet and the
        // selection is gone.
        st.cursor.primary = std::min(to, total);
        if (!extend) st.cursor.secondary = st.cursor.primary;
        moved_by_keys = true;
    };

    if (focused) {
        g.WantTextInputNextFrame = 1;
        const bool ctrl = io.KeyCtrl, shift = io.KeyShift;
        // Left and right without Shift collapse a selection to its side first.
        if (consume_key(ImGuiKey_LeftArrow, true)) {
            if (!shift && !st.cursor.empty() && !ctrl)
                move_to(st.cursor.start(), false);
            else
                move_to(ctrl ? buffer.caret_snap(word_step(buffer.as_str(), st.cursor.primary, false), -1)
                             : buffer.caret_step(st.cursor.primary, false),
                        shift);
            st.desired_x.reset();
        }
        if (consume_key(ImGuiKey_RightArrow, true)) {
            if (!shift && !st.cursor.empty() && !ctrl)
                move_to(st.cursor.end(), false);
            else
                move_to(ctrl ? buffer.caret_snap(word_step(buffer.as_str(), st.cursor.primary, true), 1)
                             : buffer.caret_step(st.cursor.primary, true),
                        shift);
            st.desired_x.reset();
        }
        // Vertical moves keep the column they started from.
        auto vertical = [&](long rows) {
            if (galley->row_count() == 0) return;
            const RowSpan span = row_of(*galley, st.cursor.primary);
            // From x = 120, Down onto a row 40 wide puts the caret at that row's end, but 120 is
            // kept, so the next Down aims at 120 again. Horizontal moves reset it.
            const float x = st.desired_x.value_or(galley->caret_rect(st.cursor.primary).min.x);
            const long target = static_cast<long>(span.row) + rows;
            std::size_t to = 0;
            // Up from the first row goes to the start of the text and Down from the last row to
            // its end.
            if (target < 0) {
                to = 0;
            } else if (target >= static_cast<long>(galley->row_count())) {
                to = total;
            } else {
                const Row r = galley->row(static_cast<std::size_t>(target));
                // The middle of the target row is used as y, so the hit cannot fall on a neighbour
                // through rounding at an edge.
                to = buffer.caret_snap(galley->offset_at(ImVec2(x, (r.min.y + r.max.y) * 0.5f)), 0);
            }
            move_to(to, shift);
            st.desired_x = x;
        };
        if (consume_key(ImGuiKey_UpArrow, true)) vertical(-1);
        if (consume_key(ImGuiKey_DownArrow, true)) vertical(1);
        // Both keys are asked for before the test; a short-circuit `||` would leave the second one
        // unread when the first was pressed.
        const bool page_up = consume_key(ImGuiKey_PageUp, true);
        const bool page_down = consume_key(ImGuiKey_PageDown, true);
        if (page_up || page_down) {
            const float row_h = galley->row_count() == 0 ? g.FontSize : std::max(1.0f, galley->row(0).height());
            const float visible = window->InnerClipRect.GetHeight();
            // With 300 pixels visible and rows of 18, a page is 16 rows. The lower limits keep a
            // tiny window moving by one row and prevent a division by zero.
            const long rows = std::max(1L, static_cast<long>(std::floor(visible / row_h)));
            vertical(page_up ? -rows : rows);
        }
        if (consume_key(ImGuiKey_Home, true)) {
            move_to(ctrl ? 0 : buffer.caret_snap(row_of(*galley, st.cursor.primary).start, -1), shift);
            st.desired_x.reset();
        }
        if (consume_key(ImGuiKey_End, true)) {
            // Home and End work on the row as displayed, not on the whole paragraph; with Ctrl
            // they go to the ends of the text.
            move_to(ctrl ? total : buffer.caret_snap(row_end(*galley, row_of(*galley, st.cursor.primary)), 1), shift);
            st.desired_x.reset();
        }
        if (ctrl && consume_key(ImGuiKey_A)) {
            st.cursor = {total, 0};
            st.desired_x.reset();
        }
        // The buffer is left alone here. The owner acts on the request after `show`, which allows
        // richer handling than plain text. Copy also works in a read-only buffer.
        if (ctrl && consume_key(ImGuiKey_C)) out.clipboard = Clipboard::Copy;
        if (ctrl && editable && consume_key(ImGuiKey_X)) out.clipboard = Clipboard::Cut;
        if (ctrl && editable && consume_key(ImGuiKey_V)) out.clipboard = Clipboard::Paste;
        // These conditions come before `consume_key`, so an area without a history leaves Ctrl+Z
        // and Ctrl+Y unasked for.
        if (options.undo && editable && ctrl) {
            const bool z = consume_key(ImGuiKey_Z, true);
            const bool y = consume_key(ImGuiKey_Y, true);
            if ((z && !shift && undo(id, buffer)) || (((z && shift) || y) && redo(id, buffer))) {
                changed = true;
                relayout();
                moved_by_keys = true;
            }
        }
        if (editable) {
            if (consume_key(ImGuiKey_Backspace, true)) {
                std::size_t a = st.cursor.start(), b = st.cursor.end();
                // With no selection the range is grown by one caret step or, with Ctrl, by one
                // word. At the start of the text it stays empty and `delete_range` returns false.
                if (a == b)
                    a = ctrl ? buffer.caret_snap(word_step(buffer.as_str(), b, false), -1) : buffer.caret_step(b, false);
                if (delete_range(id, buffer, a, b, options.undo)) changed = true, relayout();
                moved_by_keys = true;
            }
            if (consume_key(ImGuiKey_Delete, true)) {
                std::size_t a = st.cursor.start(), b = st.cursor.end();
                if (a == b)
                    b = std::min(ctrl ? buffer.caret_snap(word_step(buffer.as_str(), a, true), 1) : buffer.caret_step(a, true),
                                 total);
                if (delete_range(id, buffer, a, b, options.undo)) changed = true, relayout();
                moved_by_keys = true;
            }
            const bool enter = consume_key(ImGuiKey_Enter, true);
            const bool pad_enter = consume_key(ImGuiKey_KeyPadEnter, true);
            if (enter || pad_enter) {
                // Not marked as typing, so a line break is a history step of its own and the
                // characters after it start another. Tab below is marked and merges.
                if (replace_selection(id, buffer, "\n", options.undo)) changed = true, relayout();
                moved_by_keys = true;
            }
            if (!ctrl && consume_key(ImGuiKey_Tab, true)) {
                if (replace_selection(id, buffer, "\t", options.undo, true)) changed = true, relayout();
                moved_by_keys = true;
            }
            // Committed characters of this frame; with Ctrl (and not AltGr) they are shortcuts.
            // Each goes in as the keystroke it was: a slow frame that collected several keys
            // must not look like one pasted text to the buffer, which tells typing from pastes
            // by the length of an insertion.
            bool typed = false, typed_changed = false;
            if (!(ctrl && !io.KeyAlt)) {
                for (ImWchar c : io.InputQueueCharacters) {
                    // Enter, Tab and Backspace are handled as keys above, so their control
                    // characters are dropped here. A lone surrogate has no valid UTF-8 form.
                    if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) continue;
                    std::string one;
                    append_utf8(one, static_cast<char32_t>(c));
                    // Each call moves the stored caret behind its character, so "abc" arrives in
                    // order and can still merge into one undo step. One new layout after the loop
                    // is enough, since `replace_selection` measures the buffer itself.
                    if (replace_selection(id, buffer, one, options.undo, true)) typed_changed = true;
                    typed = true;
                }
            }
            if (typed) {
                if (typed_changed) changed = true, relayout();
                moved_by_keys = true;
            }
        }
        // Emptied even for a read-only buffer, so that no widget later in the frame receives
        // characters meant for this area.
        io.InputQueueCharacters.resize(0);
    }
    // Otherwise a button still held would move the caret back to the mouse on the next frame.
    if (moved_by_keys) st.dragging = false;

    // Painting: the selection under the text, then the text, then the caret.
    ImDrawList& draw = *window->DrawList;
    const ImRect clip = window->ClipRect;
    const CursorRange c = st.cursor;
    if (!c.empty() && galley->row_count() > 0) {
        // An indexed text starts at the first row in view.
        const std::size_t first = galley->rows_between(clip.Min.y - origin.y, clip.Max.y - origin.y).first;
        const bool skip = galley->indexed() && first < galley->row_count();
        // An indexed galley can tell the offset of a row directly. Without an index the offset has
        // to be summed up from row 0.
        std::size_t start = skip ? galley->start(first) : 0;
        for (std::size_t ri = skip ? first : 0; ri < galley->row_count(); ++ri) {
            const Row r = galley->row(ri);
            const std::size_t n = r.char_count();
            if (r.min.y + origin.y > clip.Max.y) break;
            // Cuts the selection to this row. For "ab\n" starting at 10, a selection from 11 to 20
            // gives 11 to 13: it begins at the x of "b" and, having no slot at index 3, ends
            // behind the last one.
            const std::size_t a = std::max(c.start(), start), b = std::min(c.end(), start + n);
            if (a < b && r.max.y + origin.y >= clip.Min.y) {
                const auto& slots = r.slots();
                const float x0 = a - start < slots.size() ? slots[a - start].x : r.size.x;
                float x1 = b - start < slots.size() ? slots[b - start].x
                                                    : (slots.empty() ? 0 : slots.back().x + slots.back().advance);
                // A selected newline shows as a small space.
                if (b == start + n && r.ends_with_newline) x1 += g.FontSize * 0.3f;
                draw.AddRectFilled(ImVec2(origin.x + r.min.x + x0, origin.y + r.min.y),
                                   ImVec2(origin.x + r.min.x + x1, origin.y + r.max.y), options.selection);
            }
            // Rows above the view are counted too, or the offsets of the rows below would be
            // wrong.
            start += n;
        }
    }
    TextSystem::current().paint(draw, *galley, origin, Rect{clip.Min, clip.Max}, host().textures);
    if (focused) {
        Rect caret = galley->caret_rect(c.primary);
        // Without rows there is no caret position to ask for, so a caret one font size high is
        // drawn at the origin.
        if (galley->row_count() == 0) caret = Rect{{0, 0}, {0, g.FontSize}};
        const ImVec2 a(std::round(origin.x + caret.min.x), origin.y + caret.min.y);
        const ImVec2 b(a.x, origin.y + caret.max.y);
        draw.AddLine(a, b, options.caret, 1.5f);
        // Scrolling follows keys and edits alone. Doing it on every frame would pull the view back
        // when the user scrolls away from the caret.
        if (moved_by_keys) {
            ImGui::ScrollToRect(window, ImRect(ImVec2(a.x - 2, a.y), ImVec2(b.x + 2, b.y)),
                                ImGuiScrollFlags_KeepVisibleEdgeY | ImGuiScrollFlags_KeepVisibleEdgeX);
        }
    }

    out.changed = changed;
    out.cursor = st.cursor;
    out.galley = galley;
    out.origin = origin;
    return out;
}

}  // namespace ovisto::desktop::ui::text
