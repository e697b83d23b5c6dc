/*
 * Lays a document out into pages of positioned drawing items. run() walks the blocks in order;
 * paragraphs and tables are typeset into lines, place() finds room for each line or table row
 * together with its footnotes, and emit() turns lines into items. They share a cursor, page_ and
 * y_, where y_ counts from the top of the body, not of the page, while notes_height_ is what
 * footnotes take from the body's lower end. Footnotes, headers and footers are drawn after the
 * body, once the page count and the section of each page are known. page_refs_stale() then tells
 * whether the page numbers shown disagree with where the bookmarks landed.
 */
#include "core/document/pdf_export/layout.hpp"

#include <algorithm>
#include <cmath>

#include "core/document/package/date_field.hpp"

namespace ovisto::document::pdf_export {

namespace {

using Tag = Role::Tag;

bool strong(Role r) { return r.is(Tag::Title) || r.is(Tag::Heading); }
// The paragraph's own value wins over the inherited one, and the role decides only when neither is
// set: 12 for a title or heading, 0 for other text.
float space_before(const Paragraph& p) {
    return p.style.space_before.value_or(p.inherited.space_before.value_or(strong(p.style.role) ? 12.0f : 0.0f));
}
float space_after(const Paragraph& p) {
    return p.style.space_after.value_or(p.inherited.space_after.value_or(strong(p.style.role) ? 4.0f : 6.0f));
}
// Paragraphs of one style that ask for no spacing between themselves.
bool contextual(const Paragraph* before, const Paragraph& p) {
    // Both paragraphs must ask for it, and the style must be set: two paragraphs without a style
    // do not count as being of one style.
    return before && p.inherited.contextual && before->inherited.contextual && p.inherited.style &&
           before->inherited.style == p.inherited.style;
}

// Empty text counts as white space too, so emit() makes no text item for it.
bool only_white_space(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t len = 1;
        if (!is_white_space(chars::decode(text, at, &len))) return false;
        at += len;
    }
    return true;
}

constexpr Rgb kBlack{0, 0, 0};

}  // namespace

// Returns whether the paragraph is numbered and its number, with one counter per list level.
// Cutting the counters to the paragraph's level drops the deeper ones, so nested lists start
// again: levels 0, 1, 1, 0, 1 give 1, 1, 2, 2, 1. A bullet also drops the deeper counters but
// keeps its own level's count; a paragraph outside lists clears them all.
std::pair<bool, std::size_t> count_list(const Paragraph& p, std::vector<std::size_t>& counters) {
    if (!p.style.list) {
        counters.clear();
        return {false, 0};
    }
    const std::size_t level = p.style.list->level;
    counters.resize(level + 1, 0);
    if (p.style.list->kind != ListKind::Numbered) return {false, 0};
    return {true, ++counters[level]};
}

// Draws one typeset line with its top left corner at (x, y) in page coordinates. Items are
// appended from back to front: the block's background or bar, then for each run its highlight,
// lines and link before its text.
void emit(const FaceSet& faces, Page& items, const Line& line, float x, float y) {
    const float xs = x + line.x_offset;
    if (line.role.is(Tag::Quote)) {
        items.emplace_back(LineItem{xs - 12, y, xs - 12, y + line.height, 2, {192, 198, 207}});
    } else if (line.role.is(Tag::Code)) {
        items.emplace_back(FillRect{xs - 4, y, xs + line.available + 4, y + line.height, {242, 244, 247}});
    }
    const float baseline = y + line.baseline;
    std::vector<Piece> runs;
    // Neighbouring pieces with the same look and direction that touch within 0.01 become one run,
    // so that underlines, highlights and links come out as one item instead of one per piece. A
    // piece at 10 with width 5 takes in one at 15, and the sum of the widths is the run's.
    for (const Piece& p : line.pieces) {
        if (!runs.empty() && runs.back().look == p.look && runs.back().right_to_left == p.right_to_left &&
            std::abs(runs.back().x + runs.back().width - p.x) <= 0.01f) {
            // Right-to-left text is read from its right end.
            if (p.right_to_left) runs.back().text.insert(0, p.text);
            else runs.back().text += p.text;
            runs.back().width += p.width;
        } else {
            runs.push_back(p);
        }
    }
    for (const Piece& r : runs) {
        const Look& l = r.look;
        const float left = xs + r.x, right = left + r.width;
        // y grows down the page: a positive shift lowers the run, the ascent is subtracted to
        // reach its top and the descent added to reach its bottom.
        const float b = baseline + l.shift;
        const Loaded& f = faces[l.face];
        const float top = b - f.ascent * l.size, bottom = b + f.descent * l.size;
        if (l.highlight) items.emplace_back(FillRect{left, top, right, bottom, *l.highlight});
        const float t = 0.05f * l.size;
        if (l.underline) items.emplace_back(LineItem{left, b + 0.12f * l.size, right, b + 0.12f * l.size, t, l.color});
        if (l.strike) items.emplace_back(LineItem{left, b - 0.3f * l.size, right, b - 0.3f * l.size, t, l.color});
        if (l.link) items.emplace_back(LinkItem{left, top, right, bottom, *l.link});
        // White space still gets its highlight, underline and link above; only the text item is
        // left out.
        if (!only_white_space(r.text)) items.emplace_back(TextItem{r.text, l, left, b, r.right_to_left});
    }
    // Images stand on the baseline, their height reaching up from it.
    for (const LineImage& i : line.images)
        items.emplace_back(ImageItem{xs + i.x, baseline - i.height, xs + i.x + i.width, baseline, i.image});
}

// Margins that nearly fill or exceed the page still leave a body 36 high: a height of 100 with
// margins of 40 and 40 would leave 20, and becomes 36.
Layout::Layout(Typesetter typesetter, const PageSetup& setup, BookmarkPages pages)
    : ts_(std::move(typesetter)),
      setup_(setup),
      body_height_(std::max(setup.height - setup.margin_top - setup.margin_bottom, 36.0f)),
      pages_of_(std::move(pages)) {}

// A copy of the paragraph in which references to known bookmarks show the page from `pages`; a
// reference to an unknown bookmark keeps its cached text.
Paragraph with_pages(const Paragraph& p, const BookmarkPages& pages) {
    Paragraph out = p;
    // From the last, so that a replaced number leaves the positions before it as they were.
    for (auto ref = p.inherited.page_refs.rbegin(); ref != p.inherited.page_refs.rend(); ++ref) {
        const auto found = pages.find(ref->bookmark);
        if (found == pages.end()) continue;
        const std::string number = std::to_string(found->second);
        bool done = false;
        std::optional<std::size_t> boundary;  // the run that starts where the reference is
        std::size_t start = 0, i = 0;
        // Positions count characters, not bytes. A reference on the border of two runs is tried in
        // both: with runs "See " and "12" and "12" cached at 4, the rest of the first run is empty
        // and does not match, so the second run is tried and its text replaced. With nothing
        // cached, the first text run that reaches the position takes the number.
        for (; i < out.runs.size() && !done && start <= ref->at; ++i) {
            Run& run = out.runs[i];
            const std::size_t len = run.char_len();
            if (start == ref->at && !boundary) boundary = i;
            if (ref->at <= start + len && run.is_text_run()) {
                const std::size_t from = chars::byte_offset(run.text.view(), ref->at - start);
                if (run.text.view().substr(from).starts_with(ref->cached)) {
                    std::string text = run.text.str();
                    text.replace(from, ref->cached.size(), number);
                    run.text = std::move(text);
                    done = true;
                }
            }
            start += len;
        }
        // Cached text that is not found at its position leaves the paragraph as it was, rather
        // than putting a second number beside the old one.
        if (done || !ref->cached.empty()) continue;
        // A reference with no number of its own, between objects: a run of the number there.
        if (!boundary && start == ref->at) boundary = i;
        // A position within a non-text run or past the end of the paragraph has no border between
        // runs to insert at, so the reference is passed over.
        if (!boundary) continue;
        // The number takes the look of the run before it, or the default style at the start of the
        // paragraph.
        const RunStyle style = *boundary > 0 ? out.runs[*boundary - 1].style : RunStyle{};
        out.runs.insert(out.runs.begin() + static_cast<std::ptrdiff_t>(*boundary), Run::from_text(number, style));
    }
    return out;
}

// The paragraph with its date fields showing `now`, or none when it has no such field, so that
// callers can go on with the original and no copy is made.
std::optional<Paragraph> with_dates(const Paragraph& p, std::chrono::system_clock::time_point now) {
    std::optional<Paragraph> out;
    for (std::size_t i = 0; i < p.runs.size(); ++i) {
        const Run& run = p.runs[i];
        if (!run.wrapper || !run.is_text_run()) continue;
        const std::optional<std::string> instruction = package::field_instruction(run.wrapper);
        const std::optional<package::DateField> field = instruction ? package::date_field(*instruction) : std::nullopt;
        if (!field) continue;
        // From here on `i` counts the runs of `p`, while `out` is shorter by the runs already
        // erased. If a field of three runs among six has shrunk to one, `out` has four, and run 5
        // of `p` is run 3 of `out`.
        if (!out) out = p;
        // The field's result may stand in several runs: the first shows the date, the rest go.
        const std::size_t at = i - (p.runs.size() - out->runs.size());
        // Text runs in a row with the same wrapper are one field's result.
        std::size_t end = i + 1;
        while (end < p.runs.size() && p.runs[end].wrapper == run.wrapper && p.runs[end].is_text_run()) ++end;
        out->runs[at].text = package::date_text(*field, now);
        out->runs.erase(out->runs.begin() + static_cast<std::ptrdiff_t>(at + 1),
                        out->runs.begin() + static_cast<std::ptrdiff_t>(at + (end - i)));
        // The loop's own step then leads to the first run after the field.
        i = end - 1;
    }
    return out;
}

// Compares the text shown for each reference with the page its bookmark reached: "4" shown and
// page 5 reached is stale. Bookmarks that never landed are ignored, as no layout could give them a
// number.
bool Layout::page_refs_stale() const {
    return std::any_of(shown_refs_.begin(), shown_refs_.end(), [&](const auto& shown) {
        const auto found = landed_.find(shown.first);
        return found != landed_.end() && std::to_string(found->second) != shown.second;
    });
}

float Layout::content_width() const { return std::max(setup_.width - setup_.margin_left - setup_.margin_right, 36.0f); }

// Grows the list on demand, so pages_ may be shorter than page_ + 1 until run() evens it out.
// Growing it invalidates references returned earlier; table() keeps one only while asking for
// pages that already exist.
Page& Layout::page_items(std::size_t page) {
    if (pages_.size() <= page) pages_.resize(page + 1);
    return pages_[page];
}

// The last section's settings are in doc.section, not in the list, and so are those of a document
// with one section or none.
const Section& Layout::section(std::size_t index) const {
    const Document& doc = ts_.document();
    if (index + 1 >= doc.sections.size()) return doc.section;
    return doc.sections[index].section;
}

// Moves on from section `ended`. The call does nothing after the last section or when a later
// section has already been reached, so section_ never goes back.
void Layout::next_section(std::size_t ended) {
    const Document& doc = ts_.document();
    if (ended + 1 >= doc.sections.size() || ended + 1 <= section_) return;
    // The page so far stays the ended section's.
    if (page_section_.size() <= page_) page_section_.resize(page_ + 1, section_);
    section_ = ended + 1;
    // A section that goes on within the page changes section_ alone; the page keeps its recorded
    // section and the geometry in setup_.
    if (!doc.sections[section_].new_page) return;
    new_page();
    setup_ = section(section_).page;
    body_height_ = std::max(setup_.height - setup_.margin_top - setup_.margin_bottom, 36.0f);
    page_section_.back() = section_;
}

// Ends the current page, even an empty one, and starts the next with the footnote lines that found
// no room before.
void Layout::new_page() {
    if (page_section_.size() <= page_) page_section_.resize(page_ + 1, section_);
    ++page_;
    page_section_.resize(page_ + 1, section_);
    y_ = 0;
    notes_height_ = 0;
    // pending_ must be empty before attach() runs, because attach() sends every line straight to
    // pending_ while one waits there.
    std::vector<Line> waiting = std::move(pending_);
    pending_.clear();
    attach(std::move(waiting));
}

// Puts footnote lines at the foot of the current page while they fit. Once one has to wait, all
// later ones wait behind it, which keeps their order across pages.
void Layout::attach(std::vector<Line> lines) {
    if (page_notes_.size() <= page_) page_notes_.resize(page_ + 1);
    for (Line& line : lines) {
        std::vector<Line>& here = page_notes_[page_];
        if (!pending_.empty()) {
            pending_.push_back(std::move(line));
        } else if (here.empty()) {
            // The first line is taken whatever its height, so each new page uses up at least one
            // waiting line and the loop in run() that empties pending_ comes to an end. The extra
            // 8 leaves room for the rule above the notes.
            notes_height_ += line.height + 8;
            here.push_back(std::move(line));
        } else if (line.height <= std::max(body_height_ - notes_height_ - y_, 0.0f)) {
            notes_height_ += line.height;
            here.push_back(std::move(line));
        } else {
            pending_.push_back(std::move(line));
        }
    }
}

// Reserves `height` for a line or table row and returns its page and its top in page coordinates.
// Its footnotes are typeset first, so that the text moves to the next page when the two do not fit
// together: a line of 12 with a first note of 10 needs 12 + 10 + 8 = 30.
std::pair<std::size_t, float> Layout::place(const std::vector<std::size_t>& notes, float height) {
    TypesetContext ctx;
    ctx.default_size = 9.0f;
    ctx.image_limit = body_height_;
    std::vector<Line> note_lines;
    float n = 0;
    for (std::size_t i : notes) {
        for (Line& l : ts_.note_lines(i, ctx, content_width())) {
            n += l.height;
            note_lines.push_back(std::move(l));
        }
    }
    float needed = height;
    if (!note_lines.empty()) {
        const bool first = page_notes_.size() <= page_ || page_notes_[page_].empty();
        needed = n + height + (first ? 8.0f : 0.0f);
    }
    // At the top of a page nothing breaks: content higher than the body is placed there, as
    // another page would give it no more room.
    if (y_ > 0 && needed > std::max(body_height_ - notes_height_ - y_, 0.0f)) new_page();
    const std::pair<std::size_t, float> at{page_, y_ + setup_.margin_top};
    // The height is added before the notes are attached, since attach() measures the room left
    // below y_.
    y_ += height;
    attach(std::move(note_lines));
    return at;
}

void Layout::paragraph(const Paragraph& p, std::vector<std::size_t>& counters) {
    const auto [numbered, number] = count_list(p, counters);
    TypesetContext ctx;
    ctx.image_limit = body_height_;
    std::optional<Paragraph> numbered_pages;
    // What each reference shows is kept for page_refs_stale(). One call of with_pages() settles
    // all the paragraph's references, so it is made for the first known bookmark only.
    for (const Inherited::PageRef& ref : p.inherited.page_refs) {
        const auto found = pages_of_.find(ref.bookmark);
        shown_refs_.emplace_back(ref.bookmark, found == pages_of_.end() ? ref.cached : std::to_string(found->second));
        if (found != pages_of_.end() && !numbered_pages) numbered_pages = with_pages(p, pages_of_);
    }
    const Paragraph& paged = numbered_pages ? *numbered_pages : p;
    // Dates come after page numbers because the references' positions count characters of the
    // original text, which a new date could shift.
    const std::optional<Paragraph> dated = with_dates(paged, now_);
    const std::vector<Line> lines = ts_.paragraph_lines(dated ? *dated : paged, numbered, number, ctx, content_width());

    // The previous paragraph's space after is already in y_, so a joined pair takes it back: 106
    // with a space of 6 returns to 100. Otherwise the space before is added, except at the top of
    // a page. Stopping at body_height_ keeps spacing from running past the body.
    const bool joined = contextual(previous_, p);
    if (joined) y_ = std::max(y_ - space_after(*previous_), 0.0f);
    else if (y_ > 0) y_ = std::min(y_ + space_before(p), body_height_);
    // A bookmark is on the page of the paragraph's first line.
    auto landed = [&](std::size_t page) {
        // Pages are counted from 1, and emplace keeps the first place of a name that occurs twice.
        for (const std::string& name : p.inherited.bookmarks) landed_.emplace(name, page + 1);
    };
    if (lines.empty()) landed(page_);
    for (const Line& line : lines) {
        const auto [page, top] = place(line.notes, line.height);
        // The page is known only after place(), which may have moved the line to a new one.
        if (&line == &lines.front()) landed(page);
        emit(ts_.faces(), page_items(page), line, setup_.margin_left, top);
        if (line.page_after) new_page();
    }
    if (y_ > 0) y_ = std::min(y_ + space_after(p), body_height_);
    previous_ = &p;
    if (p.inherited.section_end) next_section(*p.inherited.section_end);
}

// The columns' widths: the stored ones as they are while they fit (a source's table is as wide
// as it says, and its rows may leave grid columns empty before their first cell), else spread
// over the width.
std::vector<float> table_widths(const Table& t, float total) {
    std::size_t n = 0;
    for (const Row& row : t.rows) n = std::max(n, row.before + row.width());
    float sum = 0;
    for (float w : t.widths) sum += w;
    // The stored widths serve only if they cover every grid column the rows use. Too wide a table
    // shrinks in proportion: 300 and 300 in a width of 450 become 225 each.
    if (n > 0 && t.widths.size() >= n && sum > 0) {
        std::vector<float> out = t.widths;
        if (sum > total)
            for (float& w : out) w = w / sum * total;
        return out;
    }
    return t.column_widths(total);
}

// Whether the row below has a cell merged into the one at grid column `column`.
bool merged_below(const Table& t, std::size_t row, std::size_t column) {
    if (row + 1 >= t.rows.size()) return false;
    const Row& next = t.rows[row + 1];
    // The cell below must start exactly at the column. With one column left empty and spans of 2
    // and 1, cells start at 1 and 3, so column 2 finds none and the answer is no.
    for (std::size_t c = 0, at = next.before; c < next.cells.size(); at += next.cells[c].effective_span(), ++c)
        if (at == column) return next.cells[c].merge == Cell::Merge::Below;
    return false;
}

namespace {

// Where content of this height sits in a box of that height, from the box's top.
float aligned(Cell::VAlign valign, float box, float content) {
    // Content higher than its box has no spare room and starts at the top. A box of 50 with
    // content of 20 gives 15 when centred and 30 at the bottom.
    const float spare = std::max(box - content, 0.0f);
    return valign == Cell::VAlign::Center ? spare / 2 : valign == Cell::VAlign::Bottom ? spare : 0;
}

}  // namespace

// Works in three passes: typeset every cell and measure the rows, grow the last rows of merged
// columns, then place and draw row by row. A row is placed whole and never split between pages.
void Layout::table(const Table& t) {
    const float total = content_width();
    const std::vector<float> widths = table_widths(t, total);
    const std::size_t columns = widths.size();
    float table_width = 0;
    for (float w : widths) table_width += w;
    // A negative indent may reach into the left margin, but no further than the page's edge.
    const float shift = t.align == Align::Center ? (total - table_width) / 2
                        : t.align == Align::End  ? total - table_width
                                                 : std::max(t.indent, -setup_.margin_left);
    TypesetContext ctx;
    ctx.image_limit = body_height_;
    struct Placed {
        float x, width;
        Stacked stacked;
        bool open_top, open_bottom;
        Cell::VAlign valign;
        std::size_t last_row;  // the last row a merged column covers (this row otherwise)
    };
    // Every cell typeset first: a column merged down the rows takes the height of all its rows,
    // and only the last of them grows when its content needs more.
    std::vector<std::vector<Placed>> placed(t.rows.size());
    std::vector<float> heights(t.rows.size(), 0);
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const Row& row = t.rows[r];
        std::size_t col = row.before;
        for (const Cell& cell : row.cells) {
            // Cells that reach beyond the known columns are cut off at the last one, so widths is
            // not read past its end.
            const std::size_t first = std::min(col, columns);
            const std::size_t last = std::min(col + cell.effective_span(), columns);
            float x = 0, w = 0;
            for (std::size_t c = 0; c < first; ++c) x += widths[c];
            for (std::size_t c = first; c < last; ++c) w += widths[c];
            std::size_t last_row = r;
            while (merged_below(t, last_row, col)) ++last_row;
            col += cell.effective_span();
            // The 8 is a padding of 4 on either side; the row heights get the same 8 for top and
            // bottom when rows are placed.
            Stacked s = stack(cell.paragraphs, ctx, w - 8);
            if (last_row == r) heights[r] = std::max(heights[r], s.height);
            placed[r].push_back({x, w, std::move(s), cell.merge == Cell::Merge::Below, last_row > r, cell.valign, last_row});
        }
    }
    for (std::size_t r = 0; r < t.rows.size(); ++r)
        for (const Placed& c : placed[r]) {
            if (c.last_row == r || c.open_top) continue;
            float covered = 0;
            // The rows above the last count with their padding. Content of 50 over a first row of
            // 12 has 20 covered, so the last row becomes at least 30 high.
            for (std::size_t k = r; k < c.last_row; ++k) covered += heights[k] + 8;
            heights[c.last_row] = std::max(heights[c.last_row], c.stacked.height - covered);
        }
    // The content of a merged column waits for its last row, to be centred over all of them when
    // they share a page.
    struct Waiting {
        // Points into `placed`, which must not change from here on.
        const Placed* cell;
        std::size_t page;
        float top;
    };
    std::vector<Waiting> waiting;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const float height = heights[r] + 8;
        // The footnotes of all the row's cells are placed with it; those of a merged column go
        // with its first row.
        std::vector<std::size_t> notes;
        for (const Placed& c : placed[r])
            for (const auto& [offset, line] : c.stacked.lines) notes.insert(notes.end(), line.notes.begin(), line.notes.end());
        const auto [page, top] = place(notes, height);
        Page& items = page_items(page);
        auto draw = [&](const Placed& c, Page& on, float box_top, float box_height) {
            const float left = setup_.margin_left + shift + c.x;
            const float y = box_top + 4 + aligned(c.valign, box_height - 8, c.stacked.height);
            for (const auto& [offset, line] : c.stacked.lines) emit(ts_.faces(), on, line, left + 4, y + offset);
        };
        for (const Placed& c : placed[r]) {
            if (c.last_row > r && !c.open_top) waiting.push_back({&c, page, top});
            else draw(c, items, top, height);
            const float left = setup_.margin_left + shift + c.x;
            if (!c.open_top && !c.open_bottom) {
                items.emplace_back(StrokeRect{left, top, left + c.width, top + height, 0.5f, kBlack});
                continue;
            }
            // A cell merged with the one above or below: no border between them.
            const float right = left + c.width, bottom = top + height;
            items.emplace_back(LineItem{left, top, left, bottom, 0.5f, kBlack});
            items.emplace_back(LineItem{right, top, right, bottom, 0.5f, kBlack});
            if (!c.open_top) items.emplace_back(LineItem{left, top, right, top, 0.5f, kBlack});
            if (!c.open_bottom) items.emplace_back(LineItem{left, bottom, right, bottom, 0.5f, kBlack});
        }
        for (auto it = waiting.begin(); it != waiting.end();) {
            // On one page the box runs from the first row's top to this row's bottom. The box
            // height of 0 used across pages leaves aligned() no spare room, which keeps the
            // content at the top.
            if (it->cell->last_row != r) {
                ++it;
                continue;
            }
            // Across a page break the content stays at the top of its first row.
            if (it->page == page) draw(*it->cell, items, it->top, top + height - it->top);
            else draw(*it->cell, page_items(it->page), it->top, 0);
            it = waiting.erase(it);
        }
    }
    if (y_ > 0) y_ = std::min(y_ + 6, body_height_);
}

// Typesets paragraphs one below the other from 0 without page breaks, for table cells, headers and
// footers. Lines of tables found in `tables` go to `shifted`, as they need an x of their own. List
// numbers start anew with each call.
Layout::Stacked Layout::stack(const std::vector<Paragraph>& paragraphs, const TypesetContext& ctx, float width,
                              const std::vector<StoryTable>* tables) {
    Stacked out;
    std::vector<std::size_t> counters;
    float y = 0;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const Paragraph& p = paragraphs[i];
        // A kept object that holds a table read as a table: its rows, each as high as its
        // tallest cell.
        // The model holds no borders, and a header's table is most often a layout without them.
        const StoryTable* found = nullptr;
        // An object is matched to its table by its stored text, and the first table with that text
        // is taken. Without `tables`, objects go to the typesetter like any other paragraph.
        if (tables && p.runs.size() == 1 && p.runs[0].native)
            for (const StoryTable& st : *tables)
                if (st.text == p.runs[0].native->text) {
                    found = &st;
                    break;
                }
        if (found) {
            const Table& t = found->table;
            const std::vector<float> widths = table_widths(t, width);
            float table_width = 0;
            for (float w : widths) table_width += w;
            const float shift = t.align == Align::Center ? (width - table_width) / 2
                                : t.align == Align::End  ? width - table_width
                                                         : std::max(t.indent, 0.0f);
            for (const Row& row : t.rows) {
                float height = 0;
                std::size_t col = row.before;
                for (const Cell& cell : row.cells) {
                    const std::size_t first = std::min(col, widths.size());
                    const std::size_t last = std::min(col + cell.effective_span(), widths.size());
                    col += cell.effective_span();
                    float x = shift, w = 0;
                    for (std::size_t c = 0; c < first; ++c) x += widths[c];
                    for (std::size_t c = first; c < last; ++c) w += widths[c];
                    Stacked s = stack(cell.paragraphs, ctx, std::max(w - 8, 1.0f));
                    for (auto& [offset, line] : s.lines) out.shifted.push_back({x + 4, y + 4 + offset, std::move(line)});
                    for (auto& inner : s.shifted) out.shifted.push_back({x + inner.x, y + inner.y, std::move(inner.line)});
                    height = std::max(height, s.height);
                }
                y += height + 8;
            }
            // Skipping the rest leaves the counters alone, so a numbered list goes on after the
            // table.
            continue;
        }
        // Spacing lies only between paragraphs: the space before the first and after the last do
        // not count towards the height, so a cell fits its text closely.
        if (i > 0 && !contextual(&paragraphs[i - 1], p)) y += space_before(p) + space_after(paragraphs[i - 1]);
        const auto [numbered, number] = count_list(p, counters);
        const std::optional<Paragraph> dated = with_dates(p, now_);
        for (Line& line : ts_.paragraph_lines(dated ? *dated : p, numbered, number, ctx, width)) {
            // The height is read before the line is moved away.
            const float h = line.height;
            out.lines.emplace_back(y, std::move(line));
            y += h;
        }
    }
    out.height = y;
    return out;
}

// Callable only on an expiring Layout, since the pages are moved out of it.
std::pair<std::vector<Page>, FaceSet> Layout::run() && {
    const Document& doc = ts_.document();
    // With several sections the body starts with the first one's page setup, which replaces the
    // one given to the constructor.
    if (doc.sections.size() > 1) {
        setup_ = section(0).page;
        body_height_ = std::max(setup_.height - setup_.margin_top - setup_.margin_bottom, 36.0f);
    }
    std::vector<std::size_t> counters;
    for (const Block& block : doc.blocks) {
        if (const auto* p = std::get_if<Paragraph>(&block)) {
            paragraph(*p, counters);
        } else if (const auto* t = std::get_if<Table>(&block)) {
            table(*t);
            // Forgetting the paragraph before the table keeps the next one from taking back
            // spacing that lies above the table.
            previous_ = nullptr;
        } else if (std::holds_alternative<PageBreak>(block)) {
            new_page();
            previous_ = nullptr;
        } else if (std::holds_alternative<Rule>(block)) {
            // The rule takes a strip 12.75 high and is drawn through its middle, at 6.375.
            const auto [page, top] = place({}, 12.75f);
            page_items(page).emplace_back(LineItem{setup_.margin_left, top + 6.375f, setup_.margin_left + content_width(),
                                                   top + 6.375f, 0.75f, {154, 160, 168}});
        } else if (const auto* n = std::get_if<Native>(&block)) {
            paragraph(Paragraph::plain(n->text), counters);
            // previous_ points to the temporary paragraph, which is gone after the call, so it has
            // to be cleared before anything reads it.
            previous_ = nullptr;
        }
    }
    // Endnotes follow the text on a page of their own.
    if (!doc.endnotes.empty()) {
        // A document with nothing before its endnotes starts them on the first page instead of
        // leaving a blank one.
        if (y_ > 0 || page_ > 0 || !pages_.empty()) new_page();
        TypesetContext ctx;
        ctx.default_size = 9.0f;
        ctx.image_limit = body_height_;
        for (std::size_t i = 0; i < doc.endnotes.size(); ++i) {
            if (y_ > 0) y_ = std::min(y_ + 4, body_height_);
            for (const Line& line : ts_.note_lines(doc.endnotes[i], endnote_mark(i), ctx, content_width())) {
                const auto [page, top] = place({}, line.height);
                emit(ts_.faces(), page_items(page), line, setup_.margin_left, top);
            }
        }
    }
    while (!pending_.empty()) new_page();
    // pages_ grows only when something is drawn, so page_ also counts blank pages at the end and
    // pages that hold nothing but footnotes. The result is at least one page.
    const std::size_t count = std::max(pages_.size(), page_ + 1);
    pages_.resize(count);
    page_notes_.resize(count);
    page_section_.resize(count, section_);
    page_setups_.clear();
    // The last section's settings come before the body is read, so its headers and footers
    // were not linked to the section before: what it leaves empty shows that section's.
    std::optional<Section> last;
    if (doc.sections.size() > 1) {
        last = doc.section;
        const Section& before = doc.sections[doc.sections.size() - 2].section;
        auto link = [](HeaderFooter& own, const HeaderFooter& previous) {
            if (own.header.empty()) own.header = previous.header;
            if (own.footer.empty()) own.footer = previous.footer;
        };
        link(last->header_footer, before.header_footer);
        // The earlier section's tables are added so that stack() can find those of a header taken
        // over from it. The section's own come first and win when two have the same text.
        last->story_tables.insert(last->story_tables.end(), before.story_tables.begin(), before.story_tables.end());
        if (last->first_page && before.first_page) link(*last->first_page, *before.first_page);
        if (last->even_page && before.even_page) link(*last->even_page, *before.even_page);
    }
    for (std::size_t p = 0; p < count; ++p) {
        // A section without headers or footers of its own shows its predecessor's.
        std::size_t s = page_section_[p];
        const Section* own = s + 1 >= doc.sections.size() && last ? &*last : &section(s);
        // Goes back until a section has something to show or the first is reached. Only headers
        // and footers are borrowed; the page's size and margins stay those of its own section.
        while (s > 0 && own->header_footer.empty() && !own->first_page && (!own->even_page || own->even_page->empty()))
            own = &section(--s);
        const Section& sec = *own;
        const PageSetup& setup = section(page_section_[p]).page;
        page_setups_.push_back(setup);
        const float width = std::max(setup.width - setup.margin_left - setup.margin_right, 36.0f);
        const float body_height = std::max(setup.height - setup.margin_top - setup.margin_bottom, 36.0f);
        const bool first = p == 0 || page_section_[p - 1] != page_section_[p];
        Page& items = pages_[p];
        const std::vector<Line>& notes = page_notes_[p];
        if (!notes.empty()) {
            float total = 0;
            for (const Line& l : notes) total += l.height;
            // Notes end at the bottom of the body, so their start follows from their total height.
            // The short rule stands 4 above them, within the 8 that attach() reserved.
            float y = setup.margin_top + body_height - total;
            items.emplace_back(LineItem{setup.margin_left, y - 4, setup.margin_left + width / 3, y - 4, 0.5f, kBlack});
            for (const Line& l : notes) {
                emit(ts_.faces(), items, l, setup.margin_left, y);
                y += l.height;
            }
        }
        // Pages count from 1, so index 1 is the even page 2. Where a section starts on an even
        // page, its first-page header and footer win over the even ones.
        const bool even = (p + 1) % 2 == 0;
        const HeaderFooter& hf = (first && sec.first_page) ? *sec.first_page
                                 : (even && sec.even_page) ? *sec.even_page
                                                           : sec.header_footer;
        TypesetContext ctx;
        ctx.fields = PageFields{static_cast<std::uint32_t>(p + 1), static_cast<std::uint32_t>(count)};
        ctx.image_limit = body_height;
        auto band = [&](const Stacked& band, float top) {
            for (const auto& [offset, line] : band.lines) emit(ts_.faces(), items, line, setup.margin_left, top + offset);
            for (const auto& s : band.shifted) emit(ts_.faces(), items, s.line, setup.margin_left + s.x, top + s.y);
        };
        band(stack(hf.header, ctx, width, &sec.story_tables), setup.header_distance);
        // The footer is typeset before it is placed because it grows upwards: on a page 800 high,
        // with a distance of 36 and a footer of 20, it starts at 744.
        const Stacked footer = stack(hf.footer, ctx, width, &sec.story_tables);
        band(footer, setup.height - setup.footer_distance - footer.height);
    }
    // Text items name their faces by index, so the pages can be read only together with the face
    // set returned beside them.
    return {std::move(pages_), ts_.take_faces()};
}

}  // namespace ovisto::document::pdf_export
