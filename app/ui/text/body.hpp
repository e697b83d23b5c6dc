// The two interfaces the editors meet at: the text buffer a text area edits (a story's
// buffer writes straight into the document), and the body the office editor screen hosts,
// the rich or the plain editor. Positions are character offsets, never bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace ovisto::desktop::i18n {
class I18n;
}

namespace ovisto::desktop::editor {

// What a text area edits. A read-only buffer refuses every change.
class TextBuffer {
public:
    virtual ~TextBuffer() = default;
    virtual bool is_mutable() const = 0;
    virtual std::string_view as_str() const = 0;
    // Inserts at a character index; returns the number of characters inserted.
    virtual std::size_t insert_text(std::string_view text, std::size_t char_index) = 0;
    // Removes characters [start, end).
    virtual void delete_char_range(std::size_t start, std::size_t end) = 0;
    // The byte offset of a character offset (the end past the last character) and the
    // character count; a buffer that keeps an index of its lines answers without counting.
    virtual std::size_t byte_offset(std::size_t chars) const {
        const std::string_view t = as_str();
        std::size_t i = 0;
        for (; chars > 0 && i < t.size(); --chars)
            for (++i; i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80;) ++i;
        return i;
    }
    virtual std::size_t char_len() const {
        std::size_t n = 0;
        for (const char c : as_str()) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        return n;
    }
    // The caret's next stop from a character offset, forward or back: the next character, unless
    // the text holds stretches the caret passes over whole (a field), whose far edge it is.
    virtual std::size_t caret_step(std::size_t chars, bool forward) const {
        return forward ? chars + 1 : (chars > 0 ? chars - 1 : 0);
    }
    // An offset inside such a stretch moved to its start (`toward` < 0), its end (> 0) or the
    // nearer edge (0).
    virtual std::size_t caret_snap(std::size_t chars, int toward) const {
        (void)toward;
        return chars;
    }
    // The characters [start, end).
    std::string_view chars(std::size_t start, std::size_t end) const {
        const std::size_t a = byte_offset(start), b = byte_offset(end > start ? end : start);
        return as_str().substr(a, b - a);
    }
};

// Match case, whole word, regular expression.
struct FindOptions {
    bool match_case = false;
    bool whole_word = false;
    bool regex = false;
    bool operator==(const FindOptions&) const = default;
};

// As counted over the plain text: words, characters, characters without white space,
// paragraphs.
struct Stats {
    std::size_t words = 0;
    std::size_t chars = 0;
    std::size_t chars_no_spaces = 0;
    std::size_t paragraphs = 0;
    bool operator==(const Stats&) const = default;
};

// One text body of the office editor screen, called from the UI thread.
class EditorBody {
public:
    virtual ~EditorBody() = default;
    // Draws the body for one frame in the current UI region.
    virtual void ui(const i18n::I18n& i18n) = 0;
    virtual bool is_dirty() const = 0;
    virtual void mark_saved() = 0;
    virtual Stats stats() = 0;
    virtual float zoom() const = 0;
    // Clamped to 0.5..3.0.
    virtual void set_zoom(float factor) = 0;
    // (current hit index, number of hits)
    virtual std::pair<std::size_t, std::size_t> search(std::string_view query, const FindOptions& options) = 0;
    virtual void step_search(bool forward) = 0;
    virtual void reveal_current() = 0;
    virtual void replace_current(std::string_view replacement) = 0;
    // Number of replacements made.
    virtual std::size_t replace_all(std::string_view replacement) = 0;
    virtual void clear_search() = 0;
    virtual std::string plain_text() const = 0;
    virtual bool read_only() const = 0;
};

}  // namespace ovisto::desktop::editor
