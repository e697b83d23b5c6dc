// Stories: the rich editor cuts a document into independently edited runs of paragraphs
// (a body segment, a table cell, a header or footer, a note). A story is named by a
// StoryId, edited through a StoryBuffer that writes straight into its paragraphs, and
// handed back to the editor as a StoryOutput once a frame is done with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/ui/text/body.hpp"
#include "app/editor/layout.hpp"
#include "core/document/edit.hpp"
#include "core/document/model.hpp"

namespace ovisto::desktop::editor::story {

// Which story; each variant reads only its own fields (see operator==).
struct StoryId {
    enum class Tag : std::uint8_t { Body = 0, Cell = 1, Header = 2, Footer = 3, Note = 4 };
    Tag tag = Tag::Body;
    bool first_page = false;
    std::size_t index = 0;  // Body: first block of the flow; Cell: the table's block; Note: note index
    std::size_t row = 0;
    std::size_t cell = 0;

    static StoryId body(std::size_t first_block) { return {Tag::Body, false, first_block, 0, 0}; }
    static StoryId table_cell(std::size_t block, std::size_t row, std::size_t cell) {
        return {Tag::Cell, false, block, row, cell};
    }
    static StoryId header(bool first_page) { return {Tag::Header, first_page, 0, 0, 0}; }
    static StoryId footer(bool first_page) { return {Tag::Footer, first_page, 0, 0, 0}; }
    static StoryId note(std::size_t index) { return {Tag::Note, false, index, 0, 0}; }

    bool is(Tag t) const { return tag == t; }
    // Equal ids give equal hashes in every run: the text area's widget id is built on it.
    std::uint64_t hash() const;
    friend bool operator==(const StoryId& a, const StoryId& b);
};

// Change kinds of the undo history: a run of typing, a run of deleting, anything else.
inline constexpr std::uint8_t kTyping = 0;
inline constexpr std::uint8_t kDeleting = 1;
inline constexpr std::uint8_t kOther = 2;

// Whether a character counts as white space for the typing kind.
bool is_white_space(char32_t c);

// The paragraphs a story's text area edits this frame.
struct StoryModel {
    document::edit::Flow paragraphs;
    std::optional<document::edit::Flow> before;      // copied before the first change of the frame
    std::optional<document::RunStyle> typing_style;  // taken by the next insertion
    std::optional<std::uint8_t> change_kind;
    // Where the frame's first change touched the text (an insertion's offset twice, a
    // deletion's range) and where its last one left the caret: a run of typing goes on only
    // where the previous keystroke ended.
    std::optional<document::edit::Range> first_touch;
    std::size_t last_caret = 0;
    // While the frame's changes have altered one paragraph alone: that paragraph as it was. A
    // keystroke in a long story copies it and not the story; `before` is made from it when a
    // later change touches another paragraph.
    std::optional<std::pair<std::size_t, document::Paragraph>> before_one;

    // Keeps the paragraphs as they are ahead of a change; `touched`, when given, is the one
    // paragraph the change alters.
    void keep_before(std::optional<std::size_t> touched = std::nullopt);
    std::size_t changes = 0;  // changes made through keep_before this frame

};

// The text-area buffer of one story: every change goes into the model's paragraphs and
// `text` is kept equal to their joined text.
class StoryBuffer final : public TextBuffer {
public:
    StoryBuffer(std::shared_ptr<StoryModel> model, bool is_mutable);
    // Over `kept`, the model's paragraphs' joined text as an earlier buffer left it.
    StoryBuffer(std::shared_ptr<StoryModel> model, bool is_mutable, layout::CountedText kept);
    // The text and what was counted of it, for a later buffer over the same paragraphs.
    layout::CountedText release() &&;

    bool is_mutable() const override { return mutable_; }
    std::string_view as_str() const override { return text_; }
    // Counted eight bytes at a time once per change of the text, with the byte offset of every
    // kMarkEvery-th character kept: a long story's keystroke asks for both many times.
    std::size_t byte_offset(std::size_t chars) const override;
    std::size_t char_len() const override;
    std::size_t insert_text(std::string_view text, std::size_t char_index) override;
    void delete_char_range(std::size_t start, std::size_t end) override;
    // A field is one stop: the caret never rests among its pieces.
    std::size_t caret_step(std::size_t chars, bool forward) const override;
    std::size_t caret_snap(std::size_t chars, int toward) const override;

    const std::shared_ptr<StoryModel>& model() const { return model_; }

private:
    void note_change(std::uint8_t kind, document::edit::Range touched, std::size_t caret,
                     std::optional<std::size_t> paragraph = std::nullopt);
    std::string text_;
    static constexpr std::size_t kMarkEvery = 256;
    static std::size_t starts(std::string_view t);  // the bytes that start a character
    // Counts on from the last mark until mark `upto` exists, or to the end (then the length).
    void count(std::size_t upto) const;
    // The text changed at byte `at`: `removed` characters went, `inserted` came.
    void spliced(std::size_t at, std::size_t removed, std::string_view inserted);
    mutable std::optional<std::size_t> length_;  // characters of text_, once counted
    mutable std::vector<std::size_t> marks_;     // byte offset of character k * kMarkEvery
    mutable bool marks_done_ = false;            // marks_ reach the end of text_
    std::shared_ptr<StoryModel> model_;
    bool mutable_ = true;
};

// The text area's widget id: the editor's id combined with the story, so a story keeps its
// cursor and toolkit state from frame to frame.
ImGuiID widget_id(ImGuiID editor, const StoryId& story);

// What a story's text area is shown with this frame.
struct StoryInput {
    layout::FlowStyle style;  // search marks, note heights (the page view fills them for the body), zoom
    std::optional<layout::Pager> pager;
    std::optional<document::RunStyle> typing_style;
    ImGuiID id = 0;
    float width = 0;  // px
    bool is_mutable = true;
    bool interactive = true;
    // A selection the text area takes this frame, with the keyboard focus (a consumed focus request).
    std::optional<document::edit::Range> select;
    // The story's layout kept from the frame before, when its owner keeps one.
    std::shared_ptr<layout::FlowMemo> memo;
};

// What the editor reads back from a story's text area after a frame.
struct StoryOutput {
    std::optional<document::edit::Range> selection;  // ordered; none without a cursor
    document::edit::Flow paragraphs;
    std::optional<document::edit::Flow> before;
    std::optional<document::RunStyle> typing_style;
    std::optional<layout::Pager> pager;  // after laying the story out; the input's when it was not
    bool has_focus = false;
    bool pointer_released = false;  // the primary button went up this frame
    std::optional<std::uint8_t> change_kind;
    std::optional<document::edit::Range> first_touch;  // the model's
    std::size_t last_caret = 0;
    std::optional<std::pair<std::size_t, document::Paragraph>> before_one;  // the model's
    // Where the text was laid out and drawn (absent when the story was not shown).
    std::shared_ptr<const ui::text::Galley> laid_out;
    ImVec2 laid_out_pos{0, 0};
    ImVec2 text_min{0, 0}, text_max{0, 0};  // the text area's rectangle
    bool secondary_clicked = false;          // a context click this frame, at `pointer`
    ImVec2 pointer{0, 0};
    bool copied = false;  // a copy or cut with a selection went to the system clipboard this frame
    bool rich_pasted = false;

    // The output of a frame that ran the model through a buffer.
    static StoryOutput from_model(StoryModel model, std::optional<document::edit::Range> selection, bool has_focus);
    // The frame changed the paragraphs (`before` or `before_one` holds what they were).
    bool changed() const { return before || before_one; }
    // The paragraphs as they were ahead of the frame's changes; `paragraphs` when none.
    document::edit::Flow before_flow() const;
};

// The editor's own last copy: pasting exactly this text inserts these paragraphs instead.
struct RichCopy {
    std::string_view text;
    std::span<const document::Paragraph> paragraphs;
};

// Shows one story as a frameless text area at the cursor of the current window, laid out by
// the flow layout over the paragraphs it edits. A non-interactive story is drawn but ignores
// the pointer and the keyboard. With `rich`, a paste of exactly its text (line endings made
// "\n") inserts its paragraphs; any other paste inserts plain text.
StoryOutput show_story(document::edit::Flow paragraphs, StoryInput input, const RichCopy* rich = nullptr);
// Puts a range into a story's text area from outside: the caret at `end`, with the focus.
void select(ImGuiID id, std::size_t start, std::size_t end);
// Rectangles covering characters [start, end) of a laid-out text, one per row touched,
// moved by `offset`.
std::vector<ui::text::Rect> char_rects(const ui::text::Galley& laid_out, std::size_t start, std::size_t end,
                                       ImVec2 offset);
// "\r\n" made "\n", as the rich clipboard compares texts.
std::string unify_newlines(std::string_view text);

}  // namespace ovisto::desktop::editor::story
