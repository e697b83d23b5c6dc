/*
 * Runs one frame of editing for a single story. show_story puts the paragraphs into a StoryModel
 * shared by a StoryBuffer and a layouter, gives both to the text area, and moves what is left in
 * the model into a StoryOutput. An insertion or deletion through the buffer first lets the model
 * keep the old paragraphs, then edits them, and last splices the same change into the joined text.
 * Positions are counted in characters of that joined text, where a paragraph break is one
 * character, and marks at regular distances turn them into byte offsets without a walk from the
 * start. A FlowMemo, when the caller gives one, carries the text and its counts from frame to
 * frame.
 */
#include "app/editor/story.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include <imgui_internal.h>

#include "app/ui/host.hpp"
#include "app/ui/text/text_area.hpp"
#include "app/ui/text/text_system.hpp"
#include "core/document/chars.hpp"
#include "core/document/edit_style.hpp"

namespace ovisto::desktop::editor::story {

namespace edit = document::edit;

namespace {

// FNV-1a over the fields the variant reads: fixed, so widget ids survive restarts too.
struct Fnv {
    std::uint64_t h = 14695981039346656037ull;
    // Each value goes in as eight bytes, lowest first, whatever the width of the field or the byte
    // order of the machine, so the same fields give the same hash everywhere.
    void add(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (i * 8)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
};

// The scalar values of one UTF-8 text, none when it is not exactly one.
std::optional<char32_t> single_char(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto c = static_cast<unsigned char>(text[0]);
    // The lead byte alone tells the length, and a text of any other length is refused. For "é",
    // the bytes C3 A9, C3 >> 5 is 6, so n is 2 and the value becomes (3 << 6) | 0x29 = 0xE9. A
    // continuation byte in front gives n = 0 and no character.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || n != text.size()) return std::nullopt;
    char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t i = 1; i < n; ++i) v = (v << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return v;
}

// (byte offset in the flow text, position) of a character position clamped to the end, found
// through the paragraphs and runs, whose character counts are known, without scanning the text.
std::pair<std::size_t, std::size_t> byte_at(std::span<const document::Paragraph> flow, std::size_t position) {
    std::size_t bytes = 0, chars = 0;
    for (const auto& p : flow) {
        const std::size_t len = p.char_len();
        // A position equal to the length is the end of this paragraph, ahead of its break. With
        // paragraphs "ab" and "cd", position 2 stays in the first, while position 4 goes on as
        // position 1 of the second and gives {4, 4}.
        if (position <= len) {
            // Taken before the run loop, which counts position down.
            const std::size_t at = chars + position;
            for (const auto& r : p.runs) {
                const std::size_t n = r.char_len();
                if (position <= n) return {bytes + document::chars::byte_offset(r.text.str(), position), at};
                position -= n;
                bytes += r.text.str().size();
            }
            return {bytes, at};
        }
        // The one more is the line break that joins two paragraphs: one character here, and one
        // byte in the sum below.
        position -= len + 1;
        chars += len + 1;
        for (const auto& r : p.runs) bytes += r.text.str().size();
        bytes += 1;
    }
    if (flow.empty()) return {0, 0};
    // The loop counted a break after the last paragraph too, which the joined text does not have.
    // For "ab" and "cd" a position of 9 leaves both sums at 6, and the end is {5, 5}.
    return {bytes - 1, chars - 1};
}

}  // namespace

// The tag goes in first, so a body and a note with the same index feed different bytes. The fields
// chosen for each tag must stay the ones operator== compares: hashing one that it ignores would
// give equal ids different widget ids.
std::uint64_t StoryId::hash() const {
    Fnv f;
    f.add(static_cast<std::uint64_t>(tag));
    switch (tag) {
        case Tag::Body:
        case Tag::Note: f.add(index); break;
        case Tag::Cell:
            f.add(index);
            f.add(row);
            f.add(cell);
            break;
        case Tag::Header:
        case Tag::Footer: f.add(first_page ? 1 : 0); break;
    }
    return f.h;
}

bool operator==(const StoryId& a, const StoryId& b) {
    if (a.tag != b.tag) return false;
    switch (a.tag) {
        case StoryId::Tag::Body:
        case StoryId::Tag::Note: return a.index == b.index;
        case StoryId::Tag::Cell: return a.index == b.index && a.row == b.row && a.cell == b.cell;
        case StoryId::Tag::Header:
        case StoryId::Tag::Footer: return a.first_page == b.first_page;
    }
    return false;
}

ImGuiID widget_id(ImGuiID editor, const StoryId& story) {
    const std::uint64_t h = story.hash();
    // The hash is folded so that its upper half counts in the 32-bit id as well. The multiplier is
    // odd, so with wrapping 32-bit arithmetic two different editor ids never give the same
    // product, and one story shown in two editors gets two widget ids.
    return static_cast<ImGuiID>(h ^ (h >> 32)) ^ (editor * 0x9E3779B1u);
}

bool is_white_space(char32_t c) {
    // The no-break space 0xA0 counts too, so insert_text records it as kOther and not as kTyping.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// The characters that start in a word of eight bytes: those that are not 10xxxxxx.
std::size_t starts_in(std::string_view t, std::size_t i) {
    // The caller must make sure that i + 8 is within the text. memcpy reads the word at any
    // alignment.
    std::uint64_t w = 0;
    std::memcpy(&w, t.data() + i, sizeof w);
    // A continuation byte has bit 7 set and bit 6 clear. Shifting by one brings each byte's bit 6
    // under its bit 7, and the mask drops the bits that crossed into a neighbour. That leaves a 1
    // in each continuation byte, and the multiplication adds them up in the top byte. The eight
    // bytes of "aéaaaaa" hold one such byte, so the result is 7.
    const std::uint64_t continuing = (w & ~(w << 1) & 0x8080808080808080ull) >> 7;
    return 8 - static_cast<std::size_t>((continuing * 0x0101010101010101ull) >> 56);
}

bool starts_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::size_t StoryBuffer::starts(std::string_view t) {
    std::size_t n = 0;
    for (char c : t) n += starts_char(c) ? 1 : 0;
    return n;
}

// Throughout the walk n is the number of characters that start before byte i, so a start byte met
// at i begins character n. Passing npos as upto never satisfies the early return and so counts the
// whole text.
void StoryBuffer::count(std::size_t upto) const {
    const std::string_view t = text_;
    std::size_t n = 0, i = 0;
    if (marks_.size() <= 1) {
        marks_.assign(1, 0);
        // A stray continuation byte first is a character to the offsets (the walk from the
        // start steps over it) but not to the length, as the plain byte walks have it.
        if (!t.empty() && !starts_char(t[0])) n = 1, i = 1;
    } else {
        // Go on from the last mark kept: character (size - 1) * kMarkEvery starts there.
        n = (marks_.size() - 1) * kMarkEvery;
        i = marks_.back();
    }
    for (;;) {
        const std::size_t next = marks_.size() * kMarkEvery;
        // Eight bytes are skipped only when the count stays below the next mark, so no mark can
        // fall inside them. In plain ASCII n runs 0, 8, up to 248; 248 + 8 is not below 256, so
        // the next eight bytes are walked singly and byte 256 becomes mark 1. The last few bytes
        // of the text are walked singly as well.
        if (i + 8 <= t.size() && n + starts_in(t, i) < next) {
            n += starts_in(t, i);
            i += 8;
            continue;
        }
        if (i >= t.size()) break;
        if (starts_char(t[i])) {
            if (n == next) {
                marks_.push_back(i);
                // Leaving here keeps marks_done_ false and length_ unset: the end has not been
                // seen, and a later call goes on from the mark just added.
                if (marks_.size() > upto) return;
            }
            ++n;
        }
        ++i;
    }
    marks_done_ = true;
    length_ = !t.empty() && !starts_char(t[0]) ? n - 1 : n;
}

std::size_t StoryBuffer::char_len() const {
    if (!length_) count(std::string_view::npos);
    return *length_;
}

std::size_t StoryBuffer::byte_offset(std::size_t chars) const {
    // The marks are extended only as far as this position needs, so a caret near the start of a
    // long text does not cause a full count.
    if (!marks_done_ && marks_.size() <= chars / kMarkEvery) count(chars / kMarkEvery);
    // The line after next subtracts one from the number of marks, which would wrap around if there
    // were none.
    if (marks_.empty()) count(0);
    const std::string_view t = text_;
    // Position 600 starts from mark 2, which is character 512, and walks the remaining 88. A
    // position past the end uses the last mark, and the walk stops at the size of the text.
    const std::size_t k = std::min(chars / kMarkEvery, marks_.size() - 1);
    std::size_t i = marks_[k];
    chars -= k * kMarkEvery;
    for (; chars > 0 && i < t.size(); --chars)
        for (++i; i < t.size() && !starts_char(t[i]);) ++i;
    return i;
}

// To be called once text_ already holds the change. Calling it with at = 0 is also how the callers
// discard every count after text_ was built anew.
void StoryBuffer::spliced(std::size_t at, std::size_t removed, std::string_view inserted) {
    // The marks ahead of the change stay where they are; later ones are counted again when
    // asked for. A change at the very start may turn the first byte stray or not: all anew.
    if (at == 0) {
        length_.reset();
        marks_.clear();
        marks_done_ = false;
        return;
    }
    // An uncounted length stays uncounted, and char_len counts it when asked.
    if (length_) *length_ = *length_ + starts(inserted) - removed;
    // A mark exactly at the change goes too: after a deletion that runs to the end of the text, no
    // character starts there any more. Mark 0 stays, since at is above zero here.
    const auto kept = std::lower_bound(marks_.begin(), marks_.end(), at);
    marks_.erase(kept, marks_.end());
    marks_done_ = false;
}

// Members are initialised in the order the class declares them, text_ ahead of model_, so the
// paragraphs are read before the pointer is moved away. Declaring model_ first would make this
// read through a null pointer.
StoryBuffer::StoryBuffer(std::shared_ptr<StoryModel> model, bool is_mutable)
    : text_(edit::flow_text(model->paragraphs)), model_(std::move(model)), mutable_(is_mutable) {}

// Nothing here compares kept.text with the paragraphs. The caller must have made sure that they
// agree, as show_story does by comparing the memo's paragraphs first.
StoryBuffer::StoryBuffer(std::shared_ptr<StoryModel> model, bool is_mutable, layout::CountedText kept)
    : text_(std::move(kept.text)),
      length_(kept.length),
      marks_(std::move(kept.marks)),
      marks_done_(kept.marks_done),
      model_(std::move(model)),
      mutable_(is_mutable) {}

// Moves the text and marks out, so the buffer must not be read or edited afterwards.
layout::CountedText StoryBuffer::release() && {
    return {std::move(text_), length_, std::move(marks_), marks_done_};
}

// Must run while the paragraphs still hold their old state. At most one of before and before_one
// is set: the first change to a single paragraph copies just that one, and a change elsewhere or
// of unknown extent turns it into a full copy.
void StoryModel::keep_before(std::optional<std::size_t> touched) {
    // Counted ahead of the early returns, so changes that need no new copy count too; show_story
    // compares this number to learn whether a layout came after the last change.
    ++changes;
    if (before) return;
    if (before_one) {
        // The copy already holds the paragraph from before the frame's first change, so it must
        // not be replaced by a newer state.
        if (touched && *touched == before_one->first) return;
        // Only that paragraph has changed so far: the others are as they were.
        before = paragraphs;
        (*before)[before_one->first] = std::move(before_one->second);
        before_one.reset();
        return;
    }
    if (touched && *touched < paragraphs.size()) {
        before_one.emplace(*touched, paragraphs[*touched]);
        return;
    }
    before = paragraphs;
}

edit::Flow StoryOutput::before_flow() const {
    if (before) return *before;
    // With only one paragraph kept, the old flow is built by putting it back into a copy; without
    // any change this is a plain copy.
    edit::Flow out = paragraphs;
    if (before_one && before_one->first < out.size()) out[before_one->first] = before_one->second;
    return out;
}

// Has to be called before the paragraphs are edited, because keep_before copies them as they
// stand.
void StoryBuffer::note_change(std::uint8_t kind, edit::Range touched, std::size_t caret,
                              std::optional<std::size_t> paragraph) {
    StoryModel& m = *model_;
    m.keep_before(paragraph);
    // A frame with different kinds ends as kOther and stays there: typing followed by deleting
    // gives kOther, and a further keystroke of typing no longer matches it.
    m.change_kind = (!m.change_kind || *m.change_kind == kind) ? kind : kOther;
    if (!m.first_touch) m.first_touch = touched;
    m.last_caret = caret;
}

std::size_t StoryBuffer::insert_text(std::string_view text, std::size_t at) {
    if (text.empty() || !mutable_) return 0;
    const auto one = single_char(text);
    // Only a single character that is not white space is typing; a space, a line break or several
    // characters at once are kOther.
    const std::uint8_t kind = one ? (is_white_space(*one) ? kOther : kTyping) : kOther;
    StoryModel& m = *model_;
    // Both the byte offset and the clamped position must be taken before the insertion, as they
    // refer to the paragraphs that text_ still matches.
    const auto [from, clamped] = byte_at(m.paragraphs, at);
    at = clamped;
    // Text without a line break goes into the one paragraph at the caret.
    std::optional<std::size_t> paragraph;
    if (!m.paragraphs.empty() && text.find_first_of("\r\n") == std::string_view::npos)
        paragraph = edit::locate(m.paragraphs, at).paragraph;
    note_change(kind, {at, at}, at, paragraph);
    document::RunStyle style;
    if (m.typing_style) {
        // The pending style serves one insertion and is then gone. Later insertions take the style
        // found at their position.
        style = std::move(*m.typing_style);
        m.typing_style.reset();
    } else {
        style = edit::style_at(m.paragraphs, at);
    }
    const std::size_t end = edit::insert(m.paragraphs, at, text, style);
    m.last_caret = end;
    // Splice the text instead of joining every paragraph again; the insert drops carriage
    // returns, so the spliced text must have exactly the characters inserted.
    const std::string cleaned = edit::clean(text);
    // The character count must match how far the caret moved: "a\r\nb" put in at 5 is cleaned to
    // "a\nb", and the splice is used only if the end is 8. Otherwise the text is joined again and
    // all counts are dropped.
    if (from <= text_.size() && document::chars::count(cleaned) == end - at) {
        text_.insert(from, cleaned);
        spliced(from, 0, cleaned);
    } else {
        text_ = edit::flow_text(m.paragraphs);
        spliced(0, 0, {});
    }
    // The number of characters really inserted, which can be less than the text given held.
    return end - at;
}

void StoryBuffer::delete_char_range(std::size_t start, std::size_t end) {
    if (!mutable_) return;
    const auto [b, last] = byte_at(model_->paragraphs, end);
    // The end is already clamped, so this covers empty and reversed ranges and a start at or past
    // the end of the text. It comes before note_change, so such a call records no change.
    if (start >= last) return;
    // No paragraph is named, so keep_before holds the whole flow, as a deletion may join
    // paragraphs.
    note_change(kDeleting, {start, last}, start);
    end = last;
    // Must be looked up before delete_range, like b, since text_ still has the old content when
    // the bytes are erased.
    const std::size_t a = byte_at(model_->paragraphs, start).first;
    // The pieces of a field the range held only in part stay: then the text is read anew.
    const std::size_t kept = edit::delete_range(model_->paragraphs, start, end);
    if (kept == 0 && a <= b && b <= text_.size()) {
        // Counted before the erase, while the removed bytes are still there to be read.
        const std::size_t removed = starts(std::string_view(text_).substr(a, b - a));
        text_.erase(a, b - a);
        spliced(a, removed, {});
    } else {
        text_ = edit::flow_text(model_->paragraphs);
        spliced(0, 0, {});
    }
}

std::size_t StoryBuffer::caret_step(std::size_t chars, bool forward) const {
    return edit::caret_step(model_->paragraphs, chars, forward);
}

std::size_t StoryBuffer::caret_snap(std::size_t chars, int toward) const {
    return edit::caret_snap(model_->paragraphs, chars, toward);
}

// Fields that only a drawn frame can fill, such as the pager, the pointer and the layout, keep
// their defaults.
StoryOutput StoryOutput::from_model(StoryModel model, std::optional<edit::Range> selection, bool has_focus) {
    StoryOutput out;
    out.selection = selection;
    out.paragraphs = std::move(model.paragraphs);
    out.before = std::move(model.before);
    out.before_one = std::move(model.before_one);
    out.typing_style = std::move(model.typing_style);
    out.change_kind = model.change_kind;
    out.first_touch = model.first_touch;
    out.last_caret = model.last_caret;
    out.has_focus = has_focus;
    return out;
}

// --- the text area

std::string unify_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a carriage return directly before a line feed is dropped; a lone one stays, so
        // "a\r\nb\rc" becomes "a\nb\rc".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

void select(ImGuiID id, std::size_t start, std::size_t end) {
    ui::text::TextArea::select(id, ui::text::CursorRange{end, start});
}

std::vector<ui::text::Rect> char_rects(const ui::text::Galley& laid_out, std::size_t start, std::size_t end,
                                       ImVec2 offset) {
    std::vector<ui::text::Rect> out;
    if (start >= end) return out;
    // The character position at which the current row starts.
    std::size_t s = 0;
    for (const ui::text::Row& row : laid_out.rows) {
        if (s > end) break;
        const auto& slots = row.slots();
        const std::size_t n = slots.size();
        // With rows of five slots that count six characters each, the range 3 to 8 gives slots 3
        // to 5 of the first row and, as the second starts at 6, slots 0 to 2 of that one. A row
        // without slots in the range gets no rectangle.
        const std::size_t a = std::max(start, s), b = std::min(end, s + n);
        if (a < b) {
            // An index one past the last slot stands for the right edge of the row.
            auto x_of = [&](std::size_t k) { return k < n ? slots[k].x : row.size.x; };
            const float x0 = x_of(a - s), x1 = x_of(b - s);
            out.push_back({ImVec2(row.min.x + x0 + offset.x, row.min.y + offset.y),
                           ImVec2(row.min.x + x1 + offset.x, row.max.y + offset.y)});
        }
        // Moves on by the row's character count and not by its slots, so a character that has no
        // slot still advances the position.
        s += row.char_count();
    }
    return out;
}

namespace {

void paint_decorations(const std::vector<layout::Decoration>& decorations, const ui::text::Galley& galley, ImVec2 p,
                       float zoom) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList& draw = *window->DrawList;
    const ImRect clip = window->ClipRect;
    ui::text::TextSystem& engine = ui::text::TextSystem::current();
    for (const auto& d : decorations) {
        if (const auto* bar = std::get_if<layout::QuoteBar>(&d)) {
            const float x = p.x + bar->x;
            if (x < clip.Min.x || x > clip.Max.x) continue;
            for (std::size_t r = bar->first; r < bar->end && r < galley.rows.size(); ++r) {
                const auto& row = galley.rows[r];
                if (row.max.y + p.y < clip.Min.y || row.min.y + p.y > clip.Max.y) continue;
                draw.AddLine(ImVec2(x, p.y + row.min.y), ImVec2(x, p.y + row.max.y), IM_COL32(192, 198, 207, 255),
                             3 * std::max(zoom, 1.0f));
            }
        } else if (const auto* m = std::get_if<layout::Marker>(&d)) {
            if (m->row >= galley.rows.size()) continue;
            const auto& row = galley.rows[m->row];
            if (row.max.y + p.y < clip.Min.y || row.min.y + p.y > clip.Max.y || row.max.x + p.x < clip.Min.x ||
                row.min.x + p.x > clip.Max.x)
                continue;
            ui::text::LayoutJob job;
            ui::text::TextFormat format;
            format.family = m->font.family;
            format.size = m->font.size;
            job.append(m->text, 0, format);
            const auto marker = engine.layout(job);
            const float w = marker->max.x - marker->min.x;
            // The marker's width is taken off its x, so markers are aligned at their right edge:
            // with x = 30 and a width of 12 it starts at 18.
            engine.paint(draw, *marker, ImVec2(p.x + m->x - w, p.y + row.min.y), ui::text::Rect{clip.Min, clip.Max},
                         ui::host().textures);
        }
    }
}

}  // namespace

StoryOutput show_story(edit::Flow paragraphs, StoryInput input, const RichCopy* rich) {
    auto model = std::make_shared<StoryModel>();
    model->paragraphs = std::move(paragraphs);
    model->typing_style = input.typing_style;
    // The paragraphs are those the memo laid out last: its text serves, and the first layout
    // of this frame knows which paragraph the frame's changes touched without comparing.
    layout::FlowMemo* const memo = input.memo.get();
    // Compared before the frame changes anything. It also requires that the memo holds a text, so
    // the move out of kept_text below never meets an empty optional.
    const bool as_laid = memo && memo->valid && memo->text && memo->paragraphs == model->paragraphs;
    std::optional<layout::CountedText> kept_text;
    if (memo) kept_text = std::exchange(memo->text, std::nullopt);
    StoryBuffer buffer = as_laid ? StoryBuffer(model, input.is_mutable, std::move(*kept_text))
                                 : StoryBuffer(model, input.is_mutable);
    auto decorations = std::make_shared<std::vector<layout::Decoration>>();
    auto pager_cell = std::make_shared<std::optional<layout::Pager>>(input.pager);
    bool laid = false;
    std::optional<std::size_t> laid_changes;  // the model's change count at the last layout
    ui::text::TextSystem& engine = ui::text::TextSystem::current();
    // Captures locals such as as_laid, input and engine by reference, so it must not be kept
    // beyond this call. It may run several times in a frame; each run replaces the decorations and
    // the pager, and those of the last run are used.
    const ui::text::Layouter layouter = [&, model, decorations, pager_cell](const TextBuffer&, float width) {
        layout::MemoHint hint;
        // Every state of the paragraphs this frame, the memo's among them, is the first one
        // with at most paragraph `before_one` changed.
        if (as_laid && !model->before) {
            hint.known = true;
            if (model->before_one) hint.changed = model->before_one->first;
        }
        layout::FlowLayout out =
            memo ? layout::layout_flow(engine, model->paragraphs, input.style, input.pager, width, *memo, hint)
                 : layout::layout_flow(engine, model->paragraphs, input.style, input.pager, width);
        *decorations = std::move(out.decorations);
        *pager_cell = std::move(out.pager);
        laid = true;
        laid_changes = model->changes;
        return out.laid_out;
    };
    // Comes before the text area is shown, so that the selection counts in this frame.
    if (input.select) select(input.id, input.select->start, input.select->end);

    StoryOutput out;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Read before the text area or ItemSize moves the window's cursor on.
    const ImVec2 origin = window->DC.CursorPos;
    std::shared_ptr<const ui::text::Galley> galley;
    std::optional<ui::text::CursorRange> cursor;
    bool focused = false;
    if (input.interactive) {
        ui::text::TextAreaOptions options;
        options.width = input.width;
        ui::text::TextAreaResponse r = ui::text::TextArea::show(input.id, buffer, layouter, options);
        galley = r.galley;
        focused = r.focused;
        cursor = r.cursor;
        const ImRect bb(origin, ImVec2(origin.x + input.width, origin.y + (galley ? galley->max.y : 0)));
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        // The flag lets the story count as hovered while another item is active, for instance
        // during a drag.
        const bool over = bb.Contains(mouse) && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        out.secondary_clicked = over && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
        out.pointer = mouse;
        out.pointer_released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
        if (r.clipboard == ui::text::Clipboard::Paste && rich && buffer.is_mutable()) {
            // ImGui gives a null pointer when the clipboard has no text; it is treated as an empty
            // paste.
            const char* held = ImGui::GetClipboardText();
            const std::string pasted = unify_newlines(held ? held : "");
            if (!pasted.empty() && pasted == rich->text) {
                // The copy came from this editor: its paragraphs keep their formatting.
                StoryModel& m = *model;
                // Called without a paragraph because the fragment may add or join several, so the
                // whole flow is kept.
                m.keep_before();
                m.change_kind = kOther;
                const std::size_t a = std::min(r.cursor.start(), edit::flow_len(m.paragraphs));
                const std::size_t b = std::min(r.cursor.end(), edit::flow_len(m.paragraphs));
                edit::delete_range(m.paragraphs, a, b);
                const std::size_t end = edit::insert_fragment(m.paragraphs, a, rich->paragraphs);
                // A story keeps at least one paragraph for the caret to stand in.
                if (m.paragraphs.empty()) m.paragraphs.emplace_back();
                // The text area's state has to be set for the next frame, while the local cursor
                // below supplies this frame's selection.
                ui::text::TextArea::state(input.id).cursor = {end, end};
                cursor = ui::text::CursorRange{end, end};
                galley = layouter(buffer, input.width);
                out.rich_pasted = true;
            }
        }
        if (r.clipboard != ui::text::Clipboard::None && !out.rich_pasted) {
            // A copy or cut with nothing selected is not reported as copied.
            out.copied = (r.clipboard == ui::text::Clipboard::Copy || r.clipboard == ui::text::Clipboard::Cut) &&
                         !r.cursor.empty();
            if (ui::text::TextArea::apply_clipboard(input.id, buffer, r, false)) {
                // The paragraphs may have changed after the text area laid them out, so the galley
                // and the cursor are fetched again.
                galley = layouter(buffer, input.width);
                cursor = ui::text::TextArea::state(input.id).cursor;
            }
        }
    } else {
        // Drawn only: the pointer and the keys pass through to what lies beneath.
        galley = layouter(buffer, input.width);
        const float height = std::max(galley->max.y, ImGui::GetFontSize());
        // Takes up room in the window without registering an item, which is why nothing here can
        // be hovered or clicked.
        ImGui::ItemSize(ImRect(origin, ImVec2(origin.x + input.width, origin.y + height)));
        const ImRect clip = window->ClipRect;
        engine.paint(*window->DrawList, *galley, origin, ui::text::Rect{clip.Min, clip.Max}, ui::host().textures);
        const auto& st = ui::text::TextArea::state(input.id);
        cursor = st.cursor;
    }
    if (!laid) *pager_cell = input.pager;
    if (galley) paint_decorations(*decorations, *galley, origin, input.style.zoom);
    // Laid out after its last change, the memo's paragraphs are the buffer's: so is its text.
    if (memo && memo->valid && laid_changes && *laid_changes == model->changes) memo->text = std::move(buffer).release();

    out.has_focus = focused;
    if (cursor) out.selection = edit::Range{cursor->start(), cursor->end()};
    // The model is emptied from here on, so the layouter must not be called below this line.
    out.paragraphs = std::move(model->paragraphs);
    out.before = std::move(model->before);
    out.before_one = std::move(model->before_one);
    out.typing_style = std::move(model->typing_style);
    out.change_kind = model->change_kind;
    out.first_touch = model->first_touch;
    out.last_caret = model->last_caret;
    out.pager = std::move(*pager_cell);
    out.laid_out = galley;
    out.laid_out_pos = origin;
    out.text_min = origin;
    // At least one font height, so that an empty story still has a rectangle with some area.
    out.text_max = ImVec2(origin.x + input.width,
                          origin.y + std::max(galley ? galley->max.y : 0.0f, ImGui::GetFontSize()));
    return out;
}

}  // namespace ovisto::desktop::editor::story
