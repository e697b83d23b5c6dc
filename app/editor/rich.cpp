/*
 * Runs the formatted-text editor's commands on a document and keeps its caret, undo history,
 * search and clipboard in step. A place in the document is named by a StoryId plus character
 * offsets, and `with_story` turns that name into paragraphs that can be changed. An edit takes a
 * snapshot before it touches the document, hands it to the history and raises `revision`, which
 * the statistics and search caches compare to tell whether they are stale. In a drawn frame,
 * `story_input` prepares a story for its widget, `commit_story` turns typing into undo steps and
 * `finish_story` reads back caret and selection. Moves of the caret are left as requests that a
 * later `story_input` or `finish_story` picks up.
 */
#include "app/editor/rich.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/ui/color.hpp"
#include "core/base/limits.hpp"
#include "core/document/chars.hpp"
#include "core/document/edit_find.hpp"
#include "core/document/edit_stats.hpp"
#include "core/document/image_info.hpp"

namespace ovisto::desktop::editor::rich {

namespace edit = document::edit;
using document::Block;
using document::Paragraph;
using document::RunStyle;
using Tag = Command::Tag;
using SK = edit::StyleChange::Kind;

// --- commands

Command Command::style(edit::StyleChange change) {
    Command c = of(Tag::ChangeStyle);
    c.change = std::move(change);
    return c;
}
// The direction travels in `flag`: `apply` turns true into a size change of +1 and false into -1.
Command Command::grow(bool grow) {
    Command c = of(Tag::GrowFont);
    c.flag = grow;
    return c;
}
Command Command::set_role(document::Role role) {
    Command c = of(Tag::SetRole);
    c.role = role;
    return c;
}
Command Command::set_list(std::uint8_t kind) {
    Command c = of(Tag::SetList);
    c.code = kind;
    return c;
}
Command Command::shift_level(int step) {
    Command c = of(Tag::ShiftLevel);
    c.step = step;
    return c;
}
Command Command::set_align(document::Align align) {
    Command c = of(Tag::SetAlign);
    c.align = align;
    return c;
}
// An empty value is stored as it is, so `apply` clears the paragraph's own line height instead of
// setting a number. The two spacing commands below work the same way.
Command Command::line_spacing(std::optional<float> factor) {
    Command c = of(Tag::SetLineSpacing);
    c.value = factor;
    return c;
}
Command Command::space_before(std::optional<float> pt) {
    Command c = of(Tag::SetSpaceBefore);
    c.value = pt;
    return c;
}
Command Command::space_after(std::optional<float> pt) {
    Command c = of(Tag::SetSpaceAfter);
    c.value = pt;
    return c;
}
Command Command::indents(float left, float right, float first) {
    Command c = of(Tag::SetIndents);
    c.left = left;
    c.right = right;
    c.first = first;
    return c;
}
Command Command::indent_step(int steps) {
    Command c = of(Tag::IndentStep);
    c.step = steps;
    return c;
}
Command Command::insert_text(std::string text) {
    Command c = of(Tag::InsertText);
    c.text = std::move(text);
    return c;
}
Command Command::insert_below(std::string text) {
    Command c = of(Tag::InsertBelow);
    c.text = std::move(text);
    return c;
}
Command Command::insert_table(std::size_t rows, std::size_t columns) {
    Command c = of(Tag::InsertTable);
    c.rows = rows;
    c.columns = columns;
    return c;
}
// The format name shares the `text` field with the text commands. `apply` moves both strings out
// of the command, so the image bytes are not copied on their way to `insert_image`.
Command Command::insert_image(std::string bytes, std::string format) {
    Command c = of(Tag::InsertImage);
    c.bytes = std::move(bytes);
    c.text = std::move(format);
    return c;
}
Command Command::insert_link(std::string text, std::string address) {
    Command c = of(Tag::InsertLink);
    c.text = std::move(text);
    c.address = std::move(address);
    return c;
}
// The enum is flattened into `code`; `apply` checks the range before it casts the number back.
Command Command::insert_field(document::Field field) {
    Command c = of(Tag::InsertField);
    c.code = static_cast<std::uint8_t>(field);
    return c;
}
Command Command::table(TableOp op) {
    Command c = of(Tag::TableCommand);
    c.code = static_cast<std::uint8_t>(op);
    return c;
}
Command Command::page_setup(const document::PageSetup& page) {
    Command c = of(Tag::SetPageSetup);
    c.page = page;
    return c;
}
Command Command::first_page_header(bool on) {
    Command c = of(Tag::FirstPageHeader);
    c.flag = on;
    return c;
}

namespace {

// Compares field by field, so a field added to StyleChange has to be added here too, or two
// different changes would count as equal.
bool same_change(const edit::StyleChange& a, const edit::StyleChange& b) {
    return a.kind == b.kind && a.style == b.style && a.flag == b.flag && a.size == b.size && a.amount == b.amount &&
           a.rgb == b.rgb && a.symbol == b.symbol && a.vertical == b.vertical;
}

}  // namespace

// Fields that the tag does not use are compared as well. Commands from the same factory with the
// same arguments agree in them, because the factories start from `of` and set only their own
// fields.
bool operator==(const Command& a, const Command& b) {
    return a.tag == b.tag && same_change(a.change, b.change) && a.flag == b.flag && a.step == b.step &&
           a.code == b.code && a.role == b.role && a.align == b.align && a.value == b.value && a.left == b.left &&
           a.right == b.right && a.first == b.first && a.text == b.text && a.address == b.address &&
           a.bytes == b.bytes && a.rows == b.rows && a.columns == b.columns && a.page == b.page;
}

// Gives the size in points for a picture, shrunk to the text width but never enlarged. A picture
// of 1600 x 800 pixels is 1200 x 600 pt; on a page 612 wide with margins of 72 there are 468 pt,
// so the scale is 0.39 and the result 468 x 234. Height alone never causes shrinking.
std::pair<float, float> fit_image(std::uint32_t pixel_width, std::uint32_t pixel_height,
                                  const document::PageSetup& page) {
    // A pixel counts as 1/96 inch and a point is 1/72 inch, hence 72/96 = 0.75.
    const float w = static_cast<float>(pixel_width) * 0.75f;
    const float h = static_cast<float>(pixel_height) * 0.75f;
    // The lower bound keeps the width positive when the margins take up the whole page or more; a
    // negative value would turn the scale negative.
    const float available = std::max(36.0f, page.width - page.margin_left - page.margin_right);
    // A width of zero would divide by zero, so it keeps the scale at 1.
    const float scale = w > 0 ? std::min(1.0f, available / w) : 1.0f;
    return {w * scale, h * scale};
}

// --- editor

RichEditor::RichEditor(document::Document doc, ImGuiID widget_id)
    : document(std::move(doc)), history(edit::kEditorUndoLimit), id(widget_id) {
    // The count is taken before `ensure_editable` runs, because a changed count is the only sign
    // that it added a block. `saved_document` relies on the resulting flag to leave that block out
    // again.
    const std::size_t blocks = document.blocks.size();
    edit::ensure_editable(document.blocks);
    tail_added = document.blocks.size() != blocks;
}

// Works on a copy, so the open document keeps its last paragraph and the caret can stay in it
// while saving.
document::Document RichEditor::saved_document() const {
    document::Document out = document;
    // Without an added tail, a trailing empty paragraph belongs to the document and is saved. The
    // check for no blocks protects the call to `back()` below.
    if (!tail_added || out.blocks.empty()) return out;
    const Paragraph* last = document::as_paragraph(out.blocks.back());
    // Only while it still is what the editor would add again: the caret's place after a
    // closing table or picture.
    const std::span<const document::Block> before(out.blocks.data(), out.blocks.size() - 1);
    if (last && *last == Paragraph{} && edit::needs_editable_tail(before)) out.blocks.pop_back();
    return out;
}

// Counts the words again only when `revision` has moved since the last call. Code that changes the
// document without raising `revision` would leave old numbers here.
Stats RichEditor::stats() {
    if (stats_cache && stats_cache->first == revision) return stats_cache->second;
    const edit::TextStats s = edit::stats(document.plain_text());
    ++stats_computed;
    Stats out{s.words, s.chars, s.chars_no_spaces, s.paragraphs};
    stats_cache = std::pair{revision, out};
    return out;
}

void RichEditor::set_zoom(float factor) {
    // NaN falls to the lower bound rather than poisoning every length drawn.
    zoom_ = std::isnan(factor) ? 0.5f : std::max(0.5f, std::min(factor, 3.0f));
    fit_mode = 0;
}

// A style chosen with nothing selected holds only at the exact spot where it was chosen. Bold
// switched on at offset 7 applies while the caret is collapsed at 7 in the same story; at 8, or
// with a selection, it is ignored though still stored.
bool RichEditor::typing_valid() const {
    return typing_style.style && caret_story && typing_style.story == *caret_story &&
           selection.start == typing_style.offset && selection.end == typing_style.offset;
}

// Returns a reference into the editor's own state. Callers that go on to change `typing_style` or
// `caret_style` need a copy first, as `change_runs` makes.
const RunStyle& RichEditor::style_in_effect() const { return typing_valid() ? *typing_style.style : caret_style; }

CaretInfo RichEditor::caret() const {
    CaretInfo info;
    if (caret_story && selection.end > selection.start) {
        const std::string text = story_text(*caret_story);
        // Selection offsets count characters while `substr` needs bytes, so both ends are
        // converted. In UTF-8 an accented letter may take two bytes, and using the offsets
        // directly could cut it in half.
        const std::size_t a = document::chars::byte_offset(text, selection.start);
        const std::size_t b = document::chars::byte_offset(text, selection.end);
        info.selected = text.substr(a, b - a);
    }
    info.link = style_in_effect().link;
    info.story = caret_story;
    // Pages are counted from 0 inside the editor and from 1 here. Until a frame has worked out the
    // caret's page, the page in view stands in for it.
    info.page = frame.caret_page.value_or(frame.page_in_view) + 1;
    // Before anything is laid out the page count may be 0; reporting at least 1 avoids "page 1 of
    // 0".
    info.pages = std::max<std::size_t>(frame.page_count, 1);
    info.in_table = caret_story && caret_story->is(StoryId::Tag::Cell);
    return info;
}

// Only notes the wish. `story_input` hands the range to the widget the next time it prepares this
// story, and without a caret story nothing is requested.
void RichEditor::request_focus(std::size_t start, std::size_t end) {
    if (caret_story) focus_request = std::pair{*caret_story, edit::Range{start, end}};
}

// --- stories

namespace {

std::optional<edit::FlowSegment> flow_at(std::span<const Block> blocks, std::size_t first) {
    return edit::flow_segment(blocks, first);
}

}  // namespace

// Finds the paragraph list behind a story, or null when its indexes no longer fit the document, as
// can happen after undo or a deleted table. The pointer leads into `document`, so it must not be
// kept across a change to blocks, rows or notes.
const Flow* RichEditor::story_paragraphs(const StoryId& s) const {
    auto& section = document.section;
    switch (s.tag) {
        // Body paragraphs are blocks among tables and breaks, so there is no Flow to point to.
        // Callers handle the body on their own path.
        case StoryId::Tag::Body: return nullptr;
        case StoryId::Tag::Cell: {
            if (s.index >= document.blocks.size()) return nullptr;
            const auto* t = document::as_table(document.blocks[s.index]);
            if (!t || s.row >= t->rows.size() || s.cell >= t->rows[s.row].cells.size()) return nullptr;
            return &t->rows[s.row].cells[s.cell].paragraphs;
        }
        case StoryId::Tag::Header:
        case StoryId::Tag::Footer: {
            const document::HeaderFooter* hf = &section.header_footer;
            // A first-page story exists only while the section has a separate first-page header
            // and footer.
            if (s.first_page) {
                if (!section.first_page) return nullptr;
                hf = &*section.first_page;
            }
            return s.is(StoryId::Tag::Header) ? &hf->header : &hf->footer;
        }
        case StoryId::Tag::Note:
            return s.index < document.notes.size() ? &document.notes[s.index].paragraphs : nullptr;
    }
    return nullptr;
}

// Lends a story's paragraphs to `f` for changing and returns false, without calling `f`, when the
// story cannot be found. Callers take their snapshot before this call and record it only on true,
// so a failed edit leaves no empty undo step.
template <class F>
bool RichEditor::with_story(const StoryId& s, F&& f) {
    // A story must keep at least one paragraph for the caret to stand in, so a flow that `f`
    // empties gets a blank one back.
    auto run = [&](Flow& flow) {
        f(flow);
        if (flow.empty()) flow.emplace_back();
    };
    if (s.is(StoryId::Tag::Body)) return edit::with_flow(document.blocks, s.index, run).has_value();
    const Flow* p = story_paragraphs(s);
    if (!p) return false;
    // The const comes only from `story_paragraphs` being a const method; the document itself is a
    // plain member of this object, so writing through the pointer is allowed.
    run(*const_cast<Flow*>(p));
    return true;
}

// Lists body flows and table cells in document order, then the notes. Headers and footers are not
// in the list, so search and replace, which walk it, do not visit them.
std::vector<StoryId> RichEditor::stories() const {
    std::vector<StoryId> out;
    for (const auto& s : edit::segments(document.blocks)) {
        if (s.kind == edit::FlowSegment::Kind::Flow) {
            out.push_back(StoryId::body(s.first));
        } else if (const auto* t = document::as_table(document.blocks[s.first])) {
            // Cells go row by row, left to right. `story_beside` depends on this order and on the
            // cells of one table standing next to each other.
            for (std::size_t r = 0; r < t->rows.size(); ++r)
                for (std::size_t c = 0; c < t->rows[r].cells.size(); ++c) out.push_back(StoryId::table_cell(s.first, r, c));
        }
    }
    for (std::size_t n = 0; n < document.notes.size(); ++n) out.push_back(StoryId::note(n));
    return out;
}

// Joins the paragraphs with a newline, so each paragraph break counts as one character. Caret
// offsets and search hits are measured in this text. A story that is not there gives an empty
// string.
std::string RichEditor::story_text(const StoryId& s) const {
    if (s.is(StoryId::Tag::Body)) {
        const auto seg = flow_at(document.blocks, s.index);
        if (!seg) return {};
        std::string out;
        for (std::size_t b = seg->first; b < seg->last; ++b) {
            // The break goes before each paragraph but the first, so the text has no trailing
            // newline and its length matches the last caret position.
            if (b > seg->first) out += '\n';
            if (const auto* p = document::as_paragraph(document.blocks[b])) out += p->text();
        }
        return out;
    }
    const Flow* p = story_paragraphs(s);
    return p ? edit::flow_text(*p) : std::string();
}

// Does nothing for a body story, which has no paragraph list to overwrite; `put_body` covers that
// case and passes the others on to this method.
void RichEditor::put_story(const StoryId& s, Flow paragraphs) {
    if (s.is(StoryId::Tag::Body)) return;
    const Flow* p = story_paragraphs(s);
    if (!p) return;
    if (paragraphs.empty()) paragraphs.emplace_back();
    *const_cast<Flow*>(p) = std::move(paragraphs);
}

// Writes back the paragraphs of any kind of story, sending those outside the body to `put_story`.
void RichEditor::put_body(const StoryId& s, Flow paragraphs) {
    if (!s.is(StoryId::Tag::Body)) return put_story(s, std::move(paragraphs));
    if (paragraphs.empty()) paragraphs.emplace_back();
    edit::with_flow(document.blocks, s.index, [&](Flow& flow) { flow = std::move(paragraphs); });
}

// Puts the caret at the start of the first run of paragraphs. A document that opens with a table
// therefore gets its caret after that table, not in its first cell.
void RichEditor::focus_start() {
    for (const auto& s : edit::segments(document.blocks)) {
        if (s.kind != edit::FlowSegment::Kind::Flow) continue;
        caret_story = StoryId::body(s.first);
        selection = {0, 0};
        focus_request = std::pair{*caret_story, edit::Range{0, 0}};
        return;
    }
}

story::StoryInput RichEditor::story_input(const StoryId& s, float width, float zoom) {
    story::StoryInput in;
    in.id = story::widget_id(id, s);
    // The request is cleared as soon as it is handed over, so it sets the selection once and does
    // not pull the caret back on later frames.
    if (focus_request && focus_request->first == s) {
        in.select = focus_request->second;
        focus_request.reset();
    }
    // The same test as `typing_valid`, but against the story being prepared, which need not be the
    // one with the caret.
    if (typing_style.style && typing_style.story == s && selection.start == typing_style.offset &&
        selection.end == typing_style.offset)
        in.typing_style = typing_style.style;
    const ImU32 current = ui::to_u32(ui::Rgba{169, 109, 8, 176});
    const ImU32 other = ui::to_u32(ui::Rgba{100, 82, 8, 102});
    // Goes through the hits of all stories and keeps those of this one, comparing the overall
    // index with `current` so that just one hit gets the stronger colour.
    for (std::size_t i = 0; i < search_state.hits.size(); ++i) {
        const Hit& h = search_state.hits[i];
        if (h.story == s) in.style.marks.push_back({{h.start, h.end}, i == search_state.current ? current : other});
    }
    in.style.note_heights = std::make_shared<const std::vector<float>>();
    in.style.zoom = zoom;
    in.width = width;
    in.is_mutable = editable;
    return in;
}

// Takes in what the widget reported for one story. Focus comes first, since it updates the caret
// and selection that the rest of the editor reads.
void RichEditor::finish_story(const StoryId& s, const story::StoryOutput& out) {
    if (out.has_focus) finish_focused(s, out);
    // The request waits until its story has a layout, because the place to scroll to is read from
    // the laid-out caret.
    if (reveal_request && reveal_request->first == s && out.laid_out) {
        if (ImGui::GetCurrentContext()) {
            const auto r = out.laid_out->caret_rect(reveal_request->second);
            // The caret rectangle is relative to the layout, so the layout's position is added.
            // ImGui wants a position relative to the window, hence the subtraction on the next
            // line; 0.5 puts the caret halfway down the view.
            const float y = (r.min.y + r.max.y) / 2 + out.laid_out_pos.y;
            ImGui::SetScrollFromPosY(y - ImGui::GetWindowPos().y, 0.5f);
        }
        // Cleared even when there is no ImGui context and nothing could scroll, so the request
        // does not linger.
        reveal_request.reset();
    }
    if (speller && out.laid_out && ImGui::GetCurrentContext()) paint_spelling(out);
    if (out.laid_out) frame.menu_anchors.emplace_back(out.text_min, out.text_max);
    if (out.laid_out && stories_out) frame.stories.push_back({s, out.laid_out, out.laid_out_pos, out.text_min, out.text_max});
}

void RichEditor::finish_focused(const StoryId& s, const story::StoryOutput& out) {
    // Must come before the selection is overwritten below: the old selection belongs to the text
    // before this frame's change, which is what `before_flow` gives. With a cut, the paragraphs
    // after the change no longer hold the text to be copied.
    if (copy_requested) {
        copy_requested = false;
        const Flow from = out.before_flow();
        Flow piece = edit::slice(from, selection.start, selection.end);
        std::string text = edit::flow_text(piece);
        // Text and formatted piece are kept together, so `paste` can recognise the text later and
        // bring back the formatting.
        clipboard = std::pair{std::move(text), std::move(piece)};
    }
    // Focus has moved to another story. Forgetting the last kind keeps the history from merging
    // the next edit with one made elsewhere, and a selected picture no longer applies.
    if (!caret_story || !(*caret_story == s)) {
        history.last_kind = edit::kNoChange;
        selected_image.reset();
    }
    // A caret moved by a click or a key ends the run of typing, even when it comes back.
    if (!out.change_kind && typing_run && out.selection &&
        !(*out.selection == edit::Range{typing_run->caret, typing_run->caret}))
        typing_run.reset();
    caret_story = s;
    // An empty layout has no first or last row, so the two row flags then keep their earlier
    // values.
    if (out.selection && out.laid_out && !out.laid_out->rows.empty()) {
        const auto& rows = out.laid_out->rows;
        const auto caret = out.laid_out->caret_rect(out.selection->end);
        // Half a unit of tolerance absorbs rounding between the caret's rectangle and that of its
        // row.
        caret_first_row = caret.max.y <= rows.front().max.y + 0.5f;
        caret_last_row = caret.min.y >= rows.back().min.y - 0.5f;
    }
    if (out.selection) {
        const auto [v, w] = *out.selection;
        selection = {v, w};
        // The painter waits for the pointer to be released, so it formats the finished selection
        // and not each stage of a drag.
        if (painter && v < w && out.pointer_released) {
            // Moved out and reset before use, so one pick of a style paints one selection.
            RunStyle style = std::move(*painter);
            painter.reset();
            // During a frame the story's paragraphs are out of the document and go back when
            // the story is done, over anything written there now: the frame paints at its end.
            if (stories_out)
                deferred_paint = std::move(style);
            else
                change_runs(edit::StyleChange::with_style(style));
        }
        selection = {v, w};
    }
    // A change to the text uses up the style that was waiting to be typed, unless the widget
    // reports that it still holds.
    if (!out.typing_style && out.change_kind) typing_style.style.reset();
    const Flow& paragraphs = out.paragraphs;
    // Read from the widget's paragraphs and not from the document, which may not have them back
    // yet at this point.
    caret_style = edit::range_style(paragraphs, selection);
    const std::size_t p = edit::locate(paragraphs, selection.start).paragraph;
    if (p < paragraphs.size()) {
        const auto& st = paragraphs[p].style;
        paragraph_format = {st.line_height, st.space_before, st.space_after, st.indent_left, st.indent_right,
                            st.indent_first, st.list, st.role, st.align};
    } else {
        paragraph_format = {};
    }
    // The caret's page, from where its cursor was drawn on the page grid.
    if (frame.geometry && out.laid_out) {
        // In web view the text is one long page. Otherwise pages lie in a grid, each cell being
        // the drawn page plus a gap of 24, and dividing the caret's distance from the origin by
        // that size gives column and row.
        const ViewGeometry& g = *frame.geometry;
        if (g.web) {
            frame.caret_page = 0;
        } else {
            const auto r = out.laid_out->caret_rect(selection.end);
            const ImVec2 c((r.min.x + r.max.x) / 2 + out.laid_out_pos.x, (r.min.y + r.max.y) / 2 + out.laid_out_pos.y);
            const float px = g.page.width * kPxPerPt * g.zoom + 24, py = g.page.height * kPxPerPt * g.zoom + 24;
            // A caret left of or above the origin gives a negative quotient, which must not reach
            // the unsigned casts below, so it becomes 0.
            const float col = std::max(0.0f, std::floor((c.x - frame.origin.x) / px));
            const float row = std::max(0.0f, std::floor((c.y - frame.origin.y) / py));
            const std::size_t columns = std::max<std::size_t>(1, g.columns);
            // Pages are numbered across, then down: with two columns, row 1 and column 1 give page
            // 1 * 2 + 1 = 3. A caret in the space to the right of the grid counts for the last
            // column.
            const std::size_t page = static_cast<std::size_t>(row) * columns +
                                     std::min(static_cast<std::size_t>(col), columns - 1);
            // The last row may be only partly filled, so the result is held to the last page; with
            // three pages, the 3 of that example becomes 2.
            frame.caret_page = std::min(page, frame.page_count == 0 ? 0 : frame.page_count - 1);
        }
    }
}

// Takes a story's paragraphs after the widget ran, settles the undo history and returns the
// paragraphs for the caller to put back. Without a change, history and `revision` stay as they
// were.
Flow RichEditor::commit_story(const StoryId& s, story::StoryOutput out) {
    if (!out.changed() || !out.change_kind) return std::move(out.paragraphs);
    const std::uint8_t k = *out.change_kind;
    const auto now = clock();
    // Consecutive keystrokes: the same kind, in the same story, starting where the previous
    // one left the caret (a deletion may end there, as Backspace does), soon enough after it.
    const bool goes_on = k != story::kOther && k == history.last_kind && typing_run && typing_run->story == s &&
                         out.first_touch &&
                         (out.first_touch->start == typing_run->caret || out.first_touch->end == typing_run->caret) &&
                         now - typing_run->at <= kTypingPause;
    // Edits of the kind `kOther` never form a run, so each becomes its own undo step. Other kinds
    // move the run's caret and time forward, which measures the pause from the last keystroke and
    // not from the first.
    if (k == story::kOther) {
        typing_run.reset();
    } else {
        typing_run = TypingRun{s, out.last_caret, now};
    }
    if (!goes_on) {
        // Not the step before's: the history must not merge it by its kind alone.
        history.last_kind = edit::kNoChange;
        // The history needs the state before the keystroke, but this story's content has already
        // changed. The snapshot supplies the rest of the document, and the story's earlier
        // paragraphs are put into it below.
        Snapshot snap = snapshot_state();
        if (s.is(StoryId::Tag::Body)) {
            // The snapshot was just taken of the document, whose segments it therefore shares:
            // only the segment's own blocks are replaced.
            if (const auto seg = flow_at(document.blocks, s.index)) {
                // The saved earlier paragraphs are used if the widget kept them; otherwise
                // `before_flow` supplies them.
                Flow before = out.before ? std::move(*out.before) : out.before_flow();
                if (before.empty()) before.emplace_back();
                const auto flat = snap.blocks.flat();
                std::vector<Shared<Block>> mixed;
                // The segment's old and new paragraph counts may differ: ten blocks with a segment
                // of three that used to be two make 10 - 3 + 2 = 9.
                mixed.reserve(flat.size() - (seg->last - seg->first) + before.size());
                mixed.insert(mixed.end(), flat.begin(), flat.begin() + static_cast<std::ptrdiff_t>(seg->first));
                for (auto& p : before) mixed.push_back(std::make_shared<const Block>(std::move(p)));
                mixed.insert(mixed.end(), flat.begin() + static_cast<std::ptrdiff_t>(seg->last), flat.end());
                // Passing the existing list lets the new one build on it, and the blocks outside
                // the segment are the same shared objects as before.
                snap.blocks = SharedList<Block>::of(mixed, snap.blocks);
            }
        } else if (story_paragraphs(s)) {
            Flow before = out.before ? std::move(*out.before) : out.before_flow();
            if (before.empty()) before.emplace_back();
            if (s.is(StoryId::Tag::Note)) {
                // Items in a snapshot are shared with other snapshots and must not change, so the
                // note is copied, the copy is altered, and only the pointer in this snapshot is
                // replaced. Cells and sections below follow the same rule.
                auto note = std::make_shared<document::Note>(*snap.notes[s.index]);
                note->paragraphs = std::move(before);
                auto flat = snap.notes.flat();
                flat[s.index] = std::move(note);
                snap.notes = SharedList<document::Note>::of(flat, snap.notes);
            } else {
                if (s.is(StoryId::Tag::Cell)) {
                    // The block is known to be a table here, because `story_paragraphs` found the
                    // cell in the same document the snapshot was taken from.
                    auto table = std::get<document::Table>(*snap.blocks[s.index]);
                    table.rows[s.row].cells[s.cell].paragraphs = std::move(before);
                    auto flat = snap.blocks.flat();
                    flat[s.index] = std::make_shared<const Block>(std::move(table));
                    snap.blocks = SharedList<Block>::of(flat, snap.blocks);
                } else {
                    auto section = std::make_shared<document::Section>(*snap.section);
                    // Dereferencing `first_page` is sound because `story_paragraphs` returns null
                    // for a first-page story without one, and this branch would not have been
                    // reached.
                    auto& hf = s.first_page ? *section->first_page : section->header_footer;
                    (s.is(StoryId::Tag::Header) ? hf.header : hf.footer) = std::move(before);
                    snap.section = std::move(section);
                }
            }
        }
        history.record(k, std::move(snap));
    } else {
        // A continued run needs no new snapshot, since the one from its first keystroke already
        // holds the state to go back to. The redo steps still have to go, as they no longer follow
        // from the present text.
        history.last_kind = k;
        history.redo.clear();
    }
    // Raised for every keystroke, even those without an undo step, so cached statistics and search
    // hits are seen to be stale.
    ++revision;
    return std::move(out.paragraphs);
}

// --- snapshots

namespace {

// Tables compare their rows without the source indexes; a snapshot must keep those too.
bool same_block(const Block& a, const Block& b) {
    if (!(a == b)) return false;
    const auto* ta = document::as_table(a);
    if (!ta) return true;
    const auto* tb = document::as_table(b);
    // Equality has already shown that both tables have the same rows and cells, so one pair of
    // indexes serves both.
    for (std::size_t r = 0; r < ta->rows.size(); ++r) {
        if (ta->rows[r].source != tb->rows[r].source) return false;
        for (std::size_t c = 0; c < ta->rows[r].cells.size(); ++c)
            if (ta->rows[r].cells[c].source != tb->rows[r].cells[c].source) return false;
    }
    return true;
}
bool same_item(const Block& a, const Block& b) { return same_block(a, b); }
bool same_item(const document::Note& a, const document::Note& b) { return a == b; }

// Shares the unchanged head and tail of `current` with `kept`; copies the middle.
template <class T>
SharedList<T> share(const std::vector<T>& current, const SharedList<T>& kept) {
    // With kept blocks A B C D and current A X C D, the head matches 1 and the tail 2, so only X
    // is copied and three blocks are shared. The cost in memory of an undo step thus follows the
    // size of the edit and not that of the document.
    const std::size_t n = current.size(), m = kept.size();
    std::size_t p = 0;
    while (p < n && p < m && same_item(*kept[p], current[p])) ++p;
    // The tail may not reach into the head already matched. For kept A A and current A, the head
    // takes 1 and nothing is left for the tail; without the limit the same item would be counted
    // twice.
    std::size_t q = 0;
    while (q < n - p && q < m - p && same_item(*kept[m - 1 - q], current[n - 1 - q])) ++q;
    std::vector<Shared<T>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < p; ++i) out.push_back(kept[i]);
    for (std::size_t i = p; i < n - q; ++i) out.push_back(std::make_shared<const T>(current[i]));
    // The tail is taken by its positions in `kept`, which differ from those in `current` when
    // items were added or removed before it.
    for (std::size_t i = m - q; i < m; ++i) out.push_back(kept[i]);
    return SharedList<T>::of(out, kept);
}

}  // namespace

// Captures the document for undo, sharing what has not changed since the last snapshot or restore.
// It has to be called before an edit, as it reads the document as it stands.
Snapshot RichEditor::snapshot_state() {
    Snapshot snap;
    snap.blocks = share(document.blocks, shared_.blocks);
    snap.notes = share(document.notes, shared_.notes);
    snap.section = shared_.section && *shared_.section == document.section
                       ? shared_.section
                       : std::make_shared<const document::Section>(document.section);
    // Only the pictures' sizes are recorded, not their data. Restoring never removes a picture
    // from the document's list, so the indexes held by image runs stay good across undo and redo.
    snap.image_sizes.reserve(document.images.size());
    for (const auto& image : document.images) snap.image_sizes.emplace_back(image.width, image.height);
    // The next snapshot is compared with this one, so a series of small edits keeps sharing almost
    // everything.
    shared_.blocks = snap.blocks;
    shared_.notes = snap.notes;
    shared_.section = snap.section;
    return snap;
}

void RichEditor::restore(const Snapshot& snap) {
    document.blocks.clear();
    document.blocks.reserve(snap.blocks.size());
    for (std::size_t i = 0; i < snap.blocks.size(); ++i) document.blocks.push_back(*snap.blocks[i]);
    document.section = *snap.section;
    document.notes.clear();
    for (std::size_t i = 0; i < snap.notes.size(); ++i) document.notes.push_back(*snap.notes[i]);
    // Pictures inserted after the snapshot have no recorded size; they stay in the list and keep
    // the size they have.
    const std::size_t k = std::min(document.images.size(), snap.image_sizes.size());
    for (std::size_t i = 0; i < k; ++i) {
        document.images[i].width = snap.image_sizes[i].first;
        document.images[i].height = snap.image_sizes[i].second;
    }
    // The document now equals this snapshot, which makes it the best base for sharing with the
    // next one.
    shared_.blocks = snap.blocks;
    shared_.notes = snap.notes;
    shared_.section = snap.section;
}

// --- apply

void RichEditor::after_history() {
    // Undo raises the number too and never sets it back. Returning to an earlier value could make
    // a cache from another state look current.
    ++revision;
    typing_style.style.reset();
    if (!caret_story) return;
    const std::size_t len = document::chars::count(story_text(*caret_story));
    // The restored text may be shorter: a caret at 40 in a text of 25 characters moves to 25. If
    // the caret's story is gone, its text is empty and the caret goes to 0.
    const std::size_t at = std::min(len, selection.start);
    selection = {at, at};
    focus_request = std::pair{*caret_story, edit::Range{at, at}};
}

// With a selection, changes the text as one undo step. With only a caret, stores the style for the
// next typing and leaves document, history and `revision` alone.
void RichEditor::change_runs(const edit::StyleChange& change) {
    if (!caret_story) return;
    if (selection.start < selection.end) {
        Snapshot snap = snapshot_state();
        const auto sel = selection;
        if (!with_story(*caret_story, [&](Flow& f) { edit::apply(f, sel.start, sel.end, change); })) return;
        record(std::move(snap));
        ++revision;
    } else {
        // This has to be a copy, because the reference may point into `typing_style`, which is
        // overwritten two lines down. Starting from the style in effect lets bold and then italic
        // add up before anything is typed.
        RunStyle base = style_in_effect();
        change.apply(base);
        typing_style = {*caret_story, selection.start, std::move(base)};
    }
    request_focus(selection.start, selection.end);
}

// The new state is the opposite of the style in effect, so the whole selection gets one value even
// if its parts differed. Kinds not named here fall to strike.
void RichEditor::toggle(SK kind) {
    const RunStyle& s = style_in_effect();
    switch (kind) {
        case SK::Bold: return change_runs(edit::StyleChange::bold(!s.bold));
        case SK::Italic: return change_runs(edit::StyleChange::italic(!s.italic));
        case SK::Underline: return change_runs(edit::StyleChange::underline(!s.underline));
        default: return change_runs(edit::StyleChange::strike(!s.strike));
    }
}

// The entry point for commands. History and the format painter are dealt with first; the others
// pass the `editable` check and are sent to the method that does the work.
void RichEditor::apply(Command c) {
    // Whatever the command does, the typing after it is a step of its own.
    typing_run.reset();
    switch (c.tag) {
        case Tag::Undo:
        case Tag::Redo: {
            // The present state goes to the history in exchange for the older one, so that the
            // opposite command can bring it back.
            Snapshot current = snapshot_state();
            auto back = c.tag == Tag::Undo ? history.undo_step(std::move(current)) : history.redo_step(std::move(current));
            if (!back) return;
            restore(*back);
            after_history();
            return;
        }
        // Works as a switch: the first use picks up the style in effect, a second drops it. The
        // picked style is spent in `finish_focused`.
        case Tag::FormatPainter:
            if (painter)
                painter.reset();
            else
                painter = style_in_effect();
            return;
        default: break;
    }
    if (!editable) return;
    // Shared path of the paragraph commands: runs `set` on the style of each paragraph the
    // selection touches and records one undo step for all. The selection is requested again
    // afterwards, so that several commands can follow on the same text.
    auto paragraphs = [&](auto&& set) {
        if (!caret_story) return;
        Snapshot snap = snapshot_state();
        const auto sel = selection;
        const bool named = with_story(*caret_story, [&](Flow& f) {
            const edit::Range r = edit::paragraphs_in(f, sel);
            for (std::size_t i = r.start; i < r.end && i < f.size(); ++i) set(f[i].style);
        });
        if (!named) return;
        record(std::move(snap));
        ++revision;
        request_focus(sel.start, sel.end);
    };
    switch (c.tag) {
        case Tag::ToggleBold: return toggle(SK::Bold);
        case Tag::ToggleItalic: return toggle(SK::Italic);
        case Tag::ToggleUnderline: return toggle(SK::Underline);
        case Tag::ToggleStrike: return toggle(SK::Strike);
        case Tag::ChangeStyle: return change_runs(c.change);
        case Tag::GrowFont: return change_runs(edit::StyleChange::grow(c.flag ? 1.0f : -1.0f));
        case Tag::RemoveLink: return change_runs(edit::StyleChange::link(std::nullopt));
        case Tag::SetRole: return paragraphs([&](document::ParagraphStyle& s) { s.role = c.role; });
        case Tag::SetList:
            return paragraphs([&](document::ParagraphStyle& s) {
                // A list always starts at level 0, also when a paragraph deeper in a list changes
                // its kind. Codes other than none and numbered give bullets.
                if (c.code == Command::kNoList)
                    s.list.reset();
                else
                    s.list = document::ListItem{c.code == Command::kNumbered ? document::ListKind::Numbered
                                                                             : document::ListKind::Bullet,
                                                0};
            });
        case Tag::SetAlign: return paragraphs([&](document::ParagraphStyle& s) { s.align = c.align; });
        case Tag::SetLineSpacing: return paragraphs([&](document::ParagraphStyle& s) { s.line_height = c.value; });
        case Tag::SetSpaceBefore: return paragraphs([&](document::ParagraphStyle& s) { s.space_before = c.value; });
        case Tag::SetSpaceAfter: return paragraphs([&](document::ParagraphStyle& s) { s.space_after = c.value; });
        case Tag::SetIndents:
            return paragraphs([&](document::ParagraphStyle& s) {
                s.indent_left = c.left;
                s.indent_right = c.right;
                s.indent_first = c.first;
            });
        case Tag::IndentStep:
            // One step is 36 pt, half an inch. Stepping back stops at the margin: 18 pt and one
            // step back gives 0, not -18.
            return paragraphs([&](document::ParagraphStyle& s) {
                s.indent_left = std::max(0.0f, s.indent_left + static_cast<float>(c.step) * 36.0f);
            });
        case Tag::ShiftLevel: return shift_level(c.step);
        case Tag::InsertText: return insert_text(c.text);
        case Tag::InsertBelow: {
            // Collapsing the selection to its end keeps the selected text; `insert_text` would
            // otherwise replace it. The leading newline then starts a paragraph of its own.
            selection.start = selection.end;
            return insert_text("\n" + c.text);
        }
        case Tag::InsertTable:
            // The requested size is capped before the grid is built, so a huge request cannot
            // allocate a huge table.
            return insert_block(
                document::Table::grid(std::min(c.rows, kMaxInsertRows), std::min(c.columns, kMaxInsertColumns)));
        case Tag::InsertImage: return insert_image(std::move(c.bytes), std::move(c.text));
        case Tag::InsertLink: return insert_link(c.text, c.address);
        case Tag::PageBreak: return insert_block(document::PageBreak{});
        case Tag::HorizontalLine: return insert_block(document::Rule{});
        case Tag::InsertField:
            // Guards the cast back to the enum: other numbers are dropped and no field is
            // inserted.
            if (c.code > 1) return;
            return insert_atom(document::Run::field_run(static_cast<document::Field>(c.code)));
        case Tag::InsertFootnote: return insert_footnote();
        case Tag::TableCommand:
            // `table_command` handles nine operations, numbered 0 to 8; anything above is ignored
            // before the cast.
            if (c.code > 8) return;
            return table_command(static_cast<TableOp>(c.code));
        case Tag::SetPageSetup: {
            // The snapshot must precede the assignment, or undo would bring back the new page
            // setup.
            Snapshot snap = snapshot_state();
            record(std::move(snap));
            document.section.page = c.page;
            ++revision;
            return;
        }
        case Tag::FirstPageHeader: {
            Snapshot snap = snapshot_state();
            record(std::move(snap));
            if (c.flag) {
                // Switching it on again must not wipe a first-page header that already has
                // content.
                if (!document.section.first_page) document.section.first_page = document::HeaderFooter{};
            } else {
                document.section.first_page.reset();
                // The caret cannot stay in a story that is gone.
                if (caret_story && caret_story->first_page &&
                    (caret_story->is(StoryId::Tag::Header) || caret_story->is(StoryId::Tag::Footer)))
                    caret_story.reset();
            }
            ++revision;
            return;
        }
        case Tag::EditHeaderFooter: {
            // The command is a toggle. Leaving header editing sends the caret back to the start of
            // the body.
            if (header_footer_page) {
                header_footer_page.reset();
                focus_start();
                return;
            }
            const std::size_t page = frame.caret_page.value_or(frame.page_in_view);
            header_footer_page = page;
            // The separate first-page header is edited only from page 0 and only if the section
            // has one; other pages share the common header.
            caret_story = StoryId::header(page == 0 && document.section.first_page.has_value());
            selection = {0, 0};
            focus_request = std::pair{*caret_story, edit::Range{0, 0}};
            return;
        }
        default: return;
    }
}

// --- inserts

void RichEditor::insert_text(std::string_view text) {
    if (!caret_story) return;
    // Copied before the edit, so the inserted text takes on a style chosen at the caret. Empty
    // text is valid and simply deletes the selection, which `cut_selection` uses.
    const RunStyle style = style_in_effect();
    Snapshot snap = snapshot_state();
    std::size_t end = 0;
    const auto sel = selection;
    if (!with_story(*caret_story, [&](Flow& f) { end = edit::replace(f, sel.start, sel.end, text, style); })) return;
    record(std::move(snap));
    ++revision;
    typing_style.style.reset();
    selection = {end, end};
    request_focus(end, end);
}

void RichEditor::copy_selection() {
    if (!caret_story || selection.start >= selection.end) return;
    const std::string text = caret().selected;
    const Flow* flow = nullptr;
    std::optional<Flow> body;
    if (caret_story->is(StoryId::Tag::Body)) {
        // Body paragraphs can only be reached through `with_story`, so they are copied out; other
        // stories are read in place.
        Flow copy;
        (void)with_story(*caret_story, [&](Flow& f) { copy = f; });
        body = std::move(copy);
        flow = &*body;
    } else {
        flow = story_paragraphs(*caret_story);
    }
    // The editor's own copy keeps its formatting when it is pasted back.
    if (flow) clipboard = std::pair{text, edit::slice(*flow, selection.start, selection.end)};
    // The system clipboard gets the same plain text as the editor's own copy. `paste` compares the
    // two to see whether another program has replaced the contents since.
    ImGui::SetClipboardText(text.c_str());
}

// Deletes by inserting nothing over the selection, which makes the cut a single undo step.
void RichEditor::cut_selection() {
    if (!editable || selection.start >= selection.end) return;
    copy_selection();
    insert_text("");
}

// Pastes with formatting if the held text is what this editor last copied, and as plain text in
// the style in effect otherwise.
void RichEditor::paste(std::string_view held) {
    if (!editable || !caret_story || held.empty()) return;
    // Line endings are unified before the comparison, since text that went through the system
    // clipboard may come back with other newlines than it left with.
    const std::string text = story::unify_newlines(held);
    if (!clipboard || clipboard->first != text) return insert_text(text);
    Snapshot snap = snapshot_state();
    const auto sel = selection;
    std::size_t end = 0;
    if (!with_story(*caret_story, [&](Flow& f) {
            edit::delete_range(f, sel.start, sel.end);
            end = edit::insert_fragment(f, sel.start, clipboard->second);
        }))
        return;
    record(std::move(snap));
    ++revision;
    typing_style.style.reset();
    selection = {end, end};
    request_focus(end, end);
}

// Replaces a range in the story it is given, wherever the caret is, and reports whether it did.
// The new caret place is only requested; the caret fields are left for the widget's next report.
bool RichEditor::replace_word(const StoryId& s, edit::Range range, std::string_view text) {
    if (!editable) return false;
    Snapshot snap = snapshot_state();
    std::size_t end = 0;
    const bool named = with_story(s, [&](Flow& f) {
        // The word's first character gives the replacement its style.
        const RunStyle style = edit::style_at(f, range.start + 1);
        end = edit::replace(f, range.start, range.end, text, style);
    });
    if (!named) return false;
    record(std::move(snap));
    ++revision;
    focus_request = std::pair{s, edit::Range{end, end}};
    return true;
}

void RichEditor::insert_link(std::string_view text, std::string_view address) {
    const auto first = address.find_first_not_of(" \t\r\n\f\v");
    // An address of nothing but white space is ignored, so no link without a target is made.
    if (first == std::string_view::npos) return;
    const auto last = address.find_last_not_of(" \t\r\n\f\v");
    const std::string_view trimmed = address.substr(first, last - first + 1);
    const document::Symbol link = document::Symbol::intern(trimmed);
    // With a selection and no text given, the link is laid over the text that is there, keeping
    // its runs and their other formatting.
    if (text.empty() && selection.start < selection.end) return change_runs(edit::StyleChange::link(link));
    // With neither text nor selection, the trimmed address itself becomes the visible text.
    if (text.empty()) text = trimmed;
    if (!caret_story) return;
    RunStyle style = style_in_effect();
    style.link = link;
    Snapshot snap = snapshot_state();
    std::size_t end = 0;
    const auto sel = selection;
    if (!with_story(*caret_story, [&](Flow& f) { end = edit::replace(f, sel.start, sel.end, text, style); })) return;
    record(std::move(snap));
    ++revision;
    typing_style.style.reset();
    selection = {end, end};
    request_focus(end, end);
}

// Puts a single run such as a field in place of the selection. Deletion and insertion share one
// snapshot, so one undo reverses both.
void RichEditor::insert_atom(document::Run run) {
    if (!caret_story) return;
    Snapshot snap = snapshot_state();
    std::size_t end = 0;
    const auto sel = selection;
    if (!with_story(*caret_story, [&](Flow& f) {
            edit::delete_range(f, sel.start, sel.end);
            end = edit::insert_atom(f, sel.start, std::move(run));
        }))
        return;
    record(std::move(snap));
    ++revision;
    selection = {end, end};
    request_focus(end, end);
}

void RichEditor::insert_footnote() {
    // Notes cannot be nested: the command does nothing while the caret is inside one.
    if (!caret_story || caret_story->is(StoryId::Tag::Note)) return;
    Snapshot snap = snapshot_state();
    const std::size_t n = document.notes.size();
    // The mark goes after the selection, so the selected text is not replaced.
    const std::size_t at = selection.end;
    // The note exists before its mark is inserted, because the mark refers to it by index. If the
    // story turns out to be missing, the note is taken away again, leaving no note without a mark.
    document.notes.emplace_back();
    document.notes.back().paragraphs.emplace_back();
    if (!with_story(*caret_story, [&](Flow& f) { edit::insert_atom(f, at, document::Run::note_run(n)); })) {
        document.notes.pop_back();
        return;
    }
    record(std::move(snap));
    ++revision;
    revealed_note = n;
    caret_story = StoryId::note(n);
    selection = {0, 0};
    request_focus(0, 0);
}

// Blocks go only between body paragraphs; in a cell, note, header or footer the command has no
// effect.
void RichEditor::insert_block(Block block) {
    if (!caret_story || !caret_story->is(StoryId::Tag::Body)) return;
    const std::size_t first = caret_story->index;
    if (!flow_at(document.blocks, first)) return;
    Snapshot snap = snapshot_state();
    std::size_t before = 0;
    const std::size_t at = selection.end;
    edit::with_flow(document.blocks, first, [&](Flow& f) {
        // `split_at` divides the paragraph at the caret and tells how many paragraphs come before
        // the cut. In a flow that starts at block 3, with the caret in the middle of its second
        // paragraph, that is 2, and the new block goes to index 5.
        before = edit::split_at(f, at);
        if (f.empty()) f.emplace_back();
    });
    record(std::move(snap));
    document.blocks.insert(document.blocks.begin() + static_cast<std::ptrdiff_t>(first + before), std::move(block));
    // A table or break at the very end would leave no paragraph after it to type in, so one is
    // added where needed.
    edit::ensure_editable(document.blocks);
    ++revision;
    const std::size_t next = first + before + 1;
    if (next < document.blocks.size() && document::as_paragraph(document.blocks[next])) {
        caret_story = StoryId::body(next);
        selection = {0, 0};
        request_focus(0, 0);
    }
}

void RichEditor::insert_image(std::string bytes, std::string format) {
    const auto size = document::image_pixel_size(bytes);
    if (!size || size->width == 0) {
        notice = kImageUnreadable;
        return;
    }
    // Widening to 64 bits comes before the product: 70000 x 70000 is 4.9 billion, which does not
    // fit in 32 bits and would wrap to a small, acceptable-looking number.
    if (static_cast<std::uint64_t>(size->width) * size->height > limits::kImageMaxDeclaredPixels) {
        notice = kImageTooLarge;
        return;
    }
    // Repeats the conditions of `insert_block` ahead of time, so that no picture is added to the
    // document when it could not be placed.
    if (!caret_story || !caret_story->is(StoryId::Tag::Body) || !flow_at(document.blocks, caret_story->index)) return;
    const auto [w, h] = fit_image(size->width, size->height, document.section.page);
    document::Image image;
    image.data = document::SharedBytes(std::move(bytes));
    image.format = std::move(format);
    image.width = w;
    image.height = h;
    const std::size_t index = document.images.size();
    document.images.push_back(std::move(image));
    Paragraph p;
    p.runs.push_back(document::Run::image_run(index));
    // `insert_block` returns nothing, so a changed `revision` is the sign that the picture went in
    // and may be selected.
    const std::uint64_t was = revision;
    insert_block(std::move(p));
    if (revision != was) selected_image = index;
}

// Runs one table operation on the caret's cell, then places the caret in a cell that still exists.
void RichEditor::table_command(TableOp op) {
    if (!caret_story || !caret_story->is(StoryId::Tag::Cell)) return;
    const StoryId at = *caret_story;
    if (at.index >= document.blocks.size() || !document::as_table(document.blocks[at.index])) return;
    Snapshot snap = snapshot_state();
    auto& table = *document::as_table(document.blocks[at.index]);
    const std::size_t row = at.row, cell = at.cell;
    // Cells may span several columns, so a cell's position in its row can differ from its grid
    // column. Column operations need the grid column; the caret goes by cell.
    const std::size_t column = row < table.rows.size() ? table.rows[row].column_of(cell) : cell;
    std::size_t r = row, c = cell;
    bool changed = true;
    switch (op) {
        case TableOp::RowAbove:
            table.insert_row(row);
            // The new row pushes the caret's row down by one, so the caret follows it. ColumnLeft
            // does the same sideways.
            r = row + 1;
            break;
        case TableOp::RowBelow: table.insert_row(row + 1); break;
        case TableOp::ColumnLeft:
            table.insert_column(column);
            c = cell + 1;
            break;
        case TableOp::ColumnRight: table.insert_column(column + 1); break;
        case TableOp::DeleteRow:
            changed = table.delete_row(row);
            r = row == 0 ? 0 : row - 1;
            c = 0;
            break;
        case TableOp::DeleteColumn:
            changed = table.delete_column(column);
            c = cell == 0 ? 0 : cell - 1;
            break;
        case TableOp::MergeRight: changed = table.merge_right(row, cell); break;
        case TableOp::SplitCell: changed = table.split(row, cell); break;
        case TableOp::DeleteTable:
            // Erasing the block ends the life of `table`, so this case finishes on its own and
            // returns without reaching the code below.
            document.blocks.erase(document.blocks.begin() + static_cast<std::ptrdiff_t>(at.index));
            edit::ensure_editable(document.blocks);
            caret_story.reset();
            record(std::move(snap));
            ++revision;
            return;
    }
    // The operation was refused, for instance a merge with no cell to the right. The document is
    // as it was, so the snapshot is dropped.
    if (!changed) return;
    record(std::move(snap));
    ++revision;
    // Keep the caret inside the table that is left.
    if (r >= table.rows.size()) r = table.rows.empty() ? 0 : table.rows.size() - 1;
    // Rows may have different numbers of cells, so the cell is checked against the row finally
    // chosen; with two cells there, an index of 3 becomes 1.
    if (!table.rows.empty() && c >= table.rows[r].cells.size()) c = table.rows[r].cells.empty() ? 0 : table.rows[r].cells.size() - 1;
    caret_story = StoryId::table_cell(at.index, r, c);
    selection = {0, 0};
    request_focus(0, 0);
}

void RichEditor::shift_level(int step) {
    if (!caret_story) return;
    Snapshot snap = snapshot_state();
    bool moved = false;
    const auto sel = selection;
    with_story(*caret_story, [&](Flow& f) { moved = edit::shift_list_level(f, sel, step); });
    // Recorded only if a level really moved, so a press at the limit leaves no undo step that does
    // nothing. Focus is requested either way.
    if (moved) {
        record(std::move(snap));
        ++revision;
    }
    request_focus(sel.start, sel.end);
}

std::vector<StoryId> RichEditor::body_stories() const {
    std::vector<StoryId> out = stories();
    std::erase_if(out, [](const StoryId& s) { return !s.is(StoryId::Tag::Body) && !s.is(StoryId::Tag::Cell); });
    return out;
}

// Finds the story the caret enters when it leaves `from`, or nothing at either end of the
// document. Notes are not part of the walk.
std::optional<StoryId> RichEditor::story_beside(const StoryId& from, bool forward, bool vertical) const {
    const std::vector<StoryId> order = body_stories();
    const auto it = std::find(order.begin(), order.end(), from);
    if (it == order.end()) return std::nullopt;
    if (!vertical || !from.is(StoryId::Tag::Cell)) {
        if (forward) return it + 1 == order.end() ? std::nullopt : std::optional<StoryId>(*(it + 1));
        return it == order.begin() ? std::nullopt : std::optional<StoryId>(*(it - 1));
    }
    // Up and down a column, then out of the table above or below it.
    const auto* table = from.index < document.blocks.size() ? document::as_table(document.blocks[from.index]) : nullptr;
    if (!table) return std::nullopt;
    // Vertical movement tries the neighbouring row of the same table first and leaves the table
    // only from its top or bottom row, or if the neighbouring row has no cells.
    const bool inside = forward ? from.row + 1 < table->rows.size() : from.row > 0;
    if (inside) {
        const std::size_t row = forward ? from.row + 1 : from.row - 1;
        const std::size_t cells = table->rows[row].cells.size();
        // A shorter row takes the caret in its last cell: from cell 3 into a row of two cells
        // leads to cell 1.
        if (cells > 0) return StoryId::table_cell(from.index, row, std::min(from.cell, cells - 1));
    }
    const auto same_table = [&](const StoryId& s) { return s.is(StoryId::Tag::Cell) && s.index == from.index; };
    if (forward) {
        // The cells of a table are consecutive in the list, so the first entry that is not one of
        // them is the story below.
        const auto after = std::find_if_not(it, order.end(), same_table);
        return after == order.end() ? std::nullopt : std::optional<StoryId>(*after);
    }
    // The search always finds something, since `from` itself matches; the entry before the table's
    // first cell is the story above.
    const auto first = std::find_if(order.begin(), order.end(), same_table);
    return first == order.begin() ? std::nullopt : std::optional<StoryId>(*(first - 1));
}

// Places the caret from code: focus and scrolling are both requested, and the typing run ends so
// that the next letter begins a new undo step.
void RichEditor::put_caret(const StoryId& story, std::size_t offset) {
    caret_story = story;
    selection = {offset, offset};
    focus_request = std::pair{story, edit::Range{offset, offset}};
    reveal_request = std::pair{story, offset};
    typing_run.reset();
}

void RichEditor::move_cell(bool forward) {
    if (!caret_story || !caret_story->is(StoryId::Tag::Cell)) return;
    const StoryId at = *caret_story;
    if (at.index >= document.blocks.size()) return;
    const auto* table = document::as_table(document.blocks[at.index]);
    if (!table) return;
    // Listing the cells row by row lets the step to the next or previous one cross row ends
    // without special cases.
    std::vector<std::pair<std::size_t, std::size_t>> cells;
    for (std::size_t r = 0; r < table->rows.size(); ++r)
        for (std::size_t c = 0; c < table->rows[r].cells.size(); ++c) cells.emplace_back(r, c);
    const auto it = std::find(cells.begin(), cells.end(), std::pair{at.row, at.cell});
    if (it == cells.end()) return;
    std::pair<std::size_t, std::size_t> target = *it;
    if (forward) {
        if (it + 1 != cells.end()) {
            target = *(it + 1);
        } else {
            // Moving on from the last cell asks for a new row through `apply`, which makes it an
            // undo step of its own. The table may have been altered by that, so the target is
            // worked out from `at` and not from the pointer or the iterator.
            apply(Command::table(TableOp::RowBelow));
            target = {at.row + 1, 0};
        }
    } else if (it != cells.begin()) {
        target = *(it - 1);
    }
    caret_story = StoryId::table_cell(at.index, target.first, target.second);
    // The whole content of the cell is selected on arrival, so typing replaces it.
    const std::size_t len = document::chars::count(story_text(*caret_story));
    selection = {0, len};
    request_focus(0, len);
}

// --- search

namespace {

edit::SearchOptions options_of(const FindOptions& o) { return {o.match_case, o.whole_word, o.regex}; }

}  // namespace

// Searches story by story, so a match never spans two cells or two notes. Hits come out in the
// order of `stories()`, which is the order `step_search` goes through.
std::vector<Hit> RichEditor::find_all() const {
    std::vector<Hit> hits;
    if (search_state.query.empty()) return hits;
    const auto options = options_of(search_state.options);
    for (const auto& s : stories())
        for (const auto& r : edit::find_with(story_text(s), search_state.query, options)) hits.push_back({s, r.start, r.end});
    return hits;
}

// Can be called every frame: with the same query, options and `revision` it returns the stored
// result without searching.
std::pair<std::size_t, std::size_t> RichEditor::search(std::string_view query, const FindOptions& options) {
    Search& s = search_state;
    if (s.query == query && s.options == options && s.revision == revision)
        return {s.current, s.hits.size()};
    s.query = std::string(query);
    s.options = options;
    s.hits = find_all();
    s.revision = revision;
    // Keeps the place in the list where possible. If the current hit was index 4 and only three
    // remain, it becomes index 2.
    s.current = s.hits.empty() ? 0 : std::min(s.current, s.hits.size() - 1);
    return {s.current, s.hits.size()};
}

void RichEditor::step_search(bool forward) {
    Search& s = search_state;
    const std::size_t n = s.hits.size();
    if (n == 0) return;
    // Wraps at both ends. Adding n before taking 1 away keeps the unsigned number from going below
    // zero: with three hits, stepping back from 0 gives (0 + 2) % 3 = 2.
    s.current = forward ? (s.current + 1) % n : (s.current + n - 1) % n;
    reveal_current();
}

// Asks only for scrolling; caret and focus stay where they are, so the user can go on typing in
// the search box. A hit in a note also marks that note to be shown.
void RichEditor::reveal_current() {
    const Search& s = search_state;
    if (s.current >= s.hits.size()) return;
    const Hit& hit = s.hits[s.current];
    if (hit.story.is(StoryId::Tag::Note)) revealed_note = hit.story.index;
    reveal_request = std::pair{hit.story, hit.start};
}

void RichEditor::clear_search() { search_state = Search{}; }

void RichEditor::replace_current(std::string_view replacement) {
    Search& s = search_state;
    if (!editable || s.current >= s.hits.size()) return;
    // Hits of an older revision may no longer be where they were.
    if (s.revision != revision) {
        // Copies are passed because `search` writes to the very fields they come from.
        const std::string q = s.query;
        const FindOptions o = s.options;
        search(q, o);
        if (s.current >= s.hits.size()) return;
    }
    // Copied because the search at the end rebuilds the list of hits.
    const Hit hit = s.hits[s.current];
    const std::string text = story_text(hit.story);
    const auto options = options_of(s.options);
    // The replacement is expanded against the whole story text before anything changes, while the
    // hit's offsets still fit it.
    const std::string expanded =
        edit::expand_replacement(text, {hit.start, hit.end}, s.query, replacement, options);
    Snapshot snap = snapshot_state();
    std::size_t end = 0;
    if (!with_story(hit.story, [&](Flow& f) {
            const RunStyle style = edit::style_at(f, hit.start + 1);
            end = edit::replace(f, hit.start, hit.end, expanded, style);
        }))
        return;
    record(std::move(snap));
    ++revision;
    // The caret moves only if it was already in this story; replacing elsewhere does not take it
    // away from the user's place.
    if (caret_story && *caret_story == hit.story) selection = {end, end};
    const std::string q = s.query;
    const FindOptions o = s.options;
    // Searching again removes the replaced hit, so the same index now stands for the one after it
    // and repeated replacing moves on. If the new text matches the query too, the index stays on
    // it.
    search(q, o);
    reveal_current();
}

std::size_t RichEditor::replace_all(std::string_view replacement) {
    if (!editable || search_state.query.empty()) return 0;
    // A single snapshot ahead of the loop makes the replacement in all stories one undo step. If
    // nothing is replaced, it is dropped and 0 is returned.
    Snapshot snap = snapshot_state();
    const auto options = options_of(search_state.options);
    std::size_t total = 0;
    std::vector<edit::Replaced> in_caret_story;
    for (const auto& s : stories()) {
        // Positions of the replacements are collected only for the caret's story, as only its
        // selection has to be moved along.
        std::vector<edit::Replaced>* replaced = caret_story && s == *caret_story ? &in_caret_story : nullptr;
        with_story(s, [&](Flow& f) { total += edit::replace_all_with(f, search_state.query, replacement, options, replaced); });
    }
    if (total > 0) {
        record(std::move(snap));
        ++revision;
        // The selection keeps covering its own text, not the offsets it had.
        if (!in_caret_story.empty()) {
            const edit::Range followed = edit::follow_replacements(selection, in_caret_story);
            request_focus(followed.start, followed.end);
            selection = followed;
        }
    }
    return total;
}

// Scrolls to the first run that carries the comment. Table cells are passed over, and if no run
// matches, nothing happens.
void RichEditor::reveal_comment(std::size_t comment) {
    for (const auto& s : stories()) {
        if (s.is(StoryId::Tag::Cell)) continue;
        std::vector<const Paragraph*> paragraphs;
        if (s.is(StoryId::Tag::Body)) {
            const auto seg = flow_at(document.blocks, s.index);
            if (!seg) continue;
            for (std::size_t b = seg->first; b < seg->last; ++b)
                if (const auto* p = document::as_paragraph(document.blocks[b])) paragraphs.push_back(p);
        } else if (const Flow* f = story_paragraphs(s)) {
            for (const auto& p : *f) paragraphs.push_back(&p);
        }
        // Counts as `story_text` does: the characters of the runs plus one for each paragraph
        // break. If the first paragraph has five characters and the comment is on the first run of
        // the second, the offset is 6.
        std::size_t offset = 0;
        for (const Paragraph* p : paragraphs) {
            for (const auto& run : p->runs) {
                if (run.comment == comment) {
                    reveal_request = std::pair{s, offset};
                    return;
                }
                offset += run.char_len();
            }
            offset += 1;
        }
    }
}

}  // namespace ovisto::desktop::editor::rich
