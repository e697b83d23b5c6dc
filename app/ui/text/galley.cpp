/*
 * Turns a layout job into rows of placed characters and answers position questions about the
 * result. `layout` decodes each section into items with a face and an advance, kerns them if
 * asked, and feeds words, spaces and newlines in text order to a row builder, which decides the
 * wraps and fixes each row's height and baseline. The finished rows can then be moved, joined, or
 * grouped into blocks. Lookups by offset or point search sorted sums when the text is indexed or
 * blocked, and otherwise walk the rows. A newline has no slot but counts as one character, and the
 * offset arithmetic rests on that.
 */
#include "app/ui/text/galley.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "app/ui/text/font_store.hpp"
#include "core/document/chars.hpp"

namespace ovisto::desktop::ui::text {

namespace {

// One decoded character on its way into a row. Newline items carry no pick and no advance; they
// only end rows.
struct Item {
    char32_t c = 0;
    std::uint32_t section = 0;
    Pick pick;
    float lead = 0;  // the section's leading space, on its first character
    float advance = 0;
    bool space = false;
    bool newline = false;
};

// The advances of items [from, end) of one section as their faces kern them: each stretch
// of characters drawn by one face is shaped as a whole; a tab, a line break or a stretch the
// face cannot shape glyph for character keeps its advances.
void kern(std::vector<Item>& items, std::size_t from, float size) {
    // One buffer serves all stretches; it is cleared for each.
    std::u32string chars;
    for (std::size_t at = from; at < items.size();) {
        // Runs to the end of `items`, so it has to be called before the next section's characters
        // are added.
        const LoadedFace* face = items[at].pick.face;
        std::size_t end = at;
        while (end < items.size() && items[end].pick.face == face && !items[end].newline && items[end].c != U'\t') ++end;
        // A single character has no neighbour to kern with, so stretches under two are left alone.
        if (end - at >= 2 && face && face->reader && face->reader->units_per_em() > 0) {
            chars.clear();
            for (std::size_t k = at; k < end; ++k) chars.push_back(items[k].c);
            if (const auto advances = face->reader->kerned_advances(chars)) {
                // Advances come in font units: 1024 units in a face of 2048 per em, at size 14,
                // give 7 px.
                const float em = static_cast<float>(face->reader->units_per_em());
                // A negative advance is cut to zero, so x never runs backwards within a row.
                for (std::size_t k = at; k < end; ++k)
                    items[k].advance = std::max(0.0f, static_cast<float>((*advances)[k - at]) / em * size);
            }
        }
        // On a tab or newline `end` equals `at`; without the `at + 1` the loop would stay there
        // forever.
        at = std::max(end, at + 1);
    }
}

// An explicit line height wins and ignores `line_scale`. Otherwise ascent 0.8 plus descent 0.2 at
// size 14 and scale 1.5 gives 21 px; without a face one em is assumed.
float box_height(const TextFormat& f, const LoadedFace* face) {
    if (f.line_height) return *f.line_height;
    const float em = face ? face->ascent + face->descent : 1.0f;
    return em * f.size * f.line_scale;
}

// Builds rows from left to right. Calls have to come in text order, with `end` once at the close.
// Spaces after a word wait in `pending_`, because only what follows tells whether they separate
// two words or hang at a break.
class RowBuilder {
public:
    // A negative wrap width becomes 0. Each row still takes at least one character of a word,
    // since a wrap needs content before it.
    RowBuilder(const FontStore& store, const LayoutJob& job, Galley& out)
        : store_(store), job_(job), out_(out), limit_(std::max(job.wrap_width, 0.0f)) {}

    // Spaces before the first word of a row are placed at once and count towards its content
    // width; later ones are held back.
    void space(const Item& it) {
        if (!has_content_) {
            place(it);  // kept where it is: one slot per character
            return;
        }
        pending_.push_back(it);
        pending_width_ += it.lead + it.advance;
    }

    // Takes an unbroken run of characters. With a limit of 100, the pen at 60, a pending space of
    // 5 and a word of 40, the sum 105 passes the limit: the space hangs on the old row and the
    // word opens the next.
    void word(const std::vector<Item>& items) {
        float w = 0;
        for (const Item& it : items) w += it.lead + it.advance;
        // Measures the word against a whole line, not the room left: a word that would fit on a
        // line of its own is never split.
        if (w <= limit_) {
            // `has_content_` prevents a wrap that would leave behind a row without a word.
            if (has_content_ && x_ + pending_width_ + w > limit_) wrap();
            place_pending();
            for (const Item& it : items) place(it), has_content_ = true;
        } else {
            // A word wider than the line starts on the current row and breaks between characters:
            // ten-pixel characters under a limit of 25 go two to a row. Pending spaces matter only
            // for the first character, as placing or wrapping empties them.
            for (const Item& it : items) {
                const float cw = it.lead + it.advance;
                if (has_content_ && x_ + pending_width_ + cw > limit_) wrap();
                place_pending();
                place(it);
                has_content_ = true;
            }
        }
    }

    // The newline itself becomes the row's flag. The section is used only if the row is empty, to
    // give it a height.
    void newline(std::uint32_t section) {
        hang_pending();
        finish(true, false, section);
    }

    // Emits the last row. Empty text still gets one row, and "a\n" gets a second, empty one, so
    // the caret has a place after the newline.
    void end(std::uint32_t section) {
        hang_pending();
        if (!slots_.empty() || out_.rows.empty() || out_.rows.back().ends_with_newline) finish(false, false, section);
    }

private:
    // The leading space moves the pen before the slot's x is taken, so x is the left edge of the
    // character itself.
    void place(const Item& it) {
        x_ += it.lead;
        Slot s;
        s.chr = it.c;
        s.x = x_;
        s.advance = it.advance;
        s.section = it.section;
        s.face = it.pick.face;
        s.glyph = it.pick.glyph.id;
        slots_.push_back(s);
        x_ += it.advance;
        // `content_` follows words and the spaces before the first word. A space after a word
        // leaves it behind until the next word is placed, which is how hanging spaces stay out of
        // the width.
        if (!it.space) content_ = x_;
        else if (!has_content_) content_ = x_;
    }
    void place_pending() {
        for (const Item& it : pending_) place(it);
        pending_.clear();
        pending_width_ = 0;
    }
    // Spaces at a break hang past the end: they take no part in the row's width.
    void hang_pending() {
        const float keep = content_;
        // Hanging spaces still become slots, keeping one slot per character for the offsets.
        place_pending();
        content_ = keep;
    }
    void wrap() {
        hang_pending();
        finish(false, true, slots_.empty() ? 0 : slots_.back().section);
    }

    // Closes the row under construction. Justification comes first because it changes the content
    // width; heights then need one pass over all slots to find the baseline and a second to place
    // each slot on it.
    void finish(bool newline, bool wrapped, std::uint32_t empty_section) {
        Row row;
        std::vector<Slot>& slots = slots_;
        row.ends_with_newline = newline;
        // Justified rows that wrapped share the slack among their gaps between words.
        if (wrapped && job_.justify) {
            // Per slot, the number of gaps wholly to its left. For "ab cd ef" the letters get 0, 1
            // and 2, and a space keeps the number of the word before it. With a slack of 12, "cd"
            // moves by 6 and "ef" by 12.
            std::vector<std::size_t> gap_of(slots.size(), 0);
            std::size_t gaps = 0;
            bool seen_word = false, in_gap = false;
            // Spaces past the last word hang, so they must not count as a gap.
            std::size_t last_content = 0;
            for (std::size_t i = 0; i < slots.size(); ++i)
                if (!is_white_space(slots[i].chr)) last_content = i;
            for (std::size_t i = 0; i < slots.size(); ++i) {
                const bool sp = is_white_space(slots[i].chr);
                // Leading spaces are no gap either, and a run of several spaces counts once
                // through `in_gap`.
                if (sp && seen_word && i < last_content) {
                    if (!in_gap) ++gaps, in_gap = true;
                } else if (!sp) {
                    seen_word = true;
                    in_gap = false;
                }
                gap_of[i] = gaps - (in_gap && sp ? 1 : 0);
            }
            const float slack = limit_ - content_;
            // A row of one word has no gap to widen and stays at its natural width.
            if (gaps > 0 && slack > 0) {
                const float extra = slack / static_cast<float>(gaps);
                for (std::size_t i = 0; i < slots.size(); ++i) slots[i].x += extra * static_cast<float>(gap_of[i]);
                content_ = limit_;
            }
        }
        float h = 0;
        // An empty row has no slot to measure, so it takes the height of its section's first face.
        if (slots.empty()) {
            const TextFormat& f = format(empty_section);
            const auto& faces = store_.faces(f.family);
            h = box_height(f, faces.empty() ? nullptr : faces.front().get());
        }
        // Bottom-aligned glyphs share one baseline: the row holds the tallest part above it
        // and the deepest below it; top-aligned ones (raised text) hang from the row's top.
        auto above = [](const TextFormat& f, const LoadedFace* face, float bh) {
            const float asc = face ? face->ascent : 0.8f, desc = face ? face->descent : 0.2f;
            // Centres the font's own height in the box and returns the baseline's distance from
            // the box top: size 10 with ascent 0.8 and descent 0.2 in a box of 20 gives 5 + 8 =
            // 13.
            return (bh - (asc + desc) * f.size) * 0.5f + asc * f.size;
        };
        // The extremes can come from different slots. Parts of 13 above and 7 below, next to 16
        // above and 4 below, make a row of 16 + 7 = 23, not 20.
        float up = 0, down = 0;
        for (const Slot& s : slots) {
            const TextFormat& f = job_.sections[s.section].format;
            const float bh = box_height(f, s.face);
            if (f.valign == VAlign::Top) {
                h = std::max(h, bh);
            } else {
                const float a = above(f, s.face, bh);
                up = std::max(up, a);
                down = std::max(down, bh - a);
            }
        }
        h = std::max(h, up + down);
        // Needs the final `h` and `down`. In a row of 23 with 7 below, the baseline is 16, so a
        // box with 13 above it starts at 3. Top-aligned boxes always start at 0.
        for (Slot& s : slots) {
            const TextFormat& f = job_.sections[s.section].format;
            const float bh = box_height(f, s.face);
            const float a = above(f, s.face, bh);
            const float baseline = f.valign == VAlign::Top ? a : h - down;
            s.top = baseline - a;
            s.height = bh;
            s.baseline = baseline;
        }
        row.min = {0, y_};
        row.max = {content_, y_ + h};
        row.content_width = content_;
        row.size = {content_, h};
        // One exact allocation per row; the working buffer keeps its room for the next.
        row.glyphs = std::make_shared<const std::vector<Slot>>(slots_.begin(), slots_.end());
        slots_.clear();
        y_ += h;
        out_.rows.push_back(std::move(row));
        // The pen restarts while `y_` runs on. `pending_` is already empty here, because each
        // caller hangs it first.
        x_ = 0;
        content_ = 0;
        has_content_ = false;
    }

    // A job without sections still gets its one empty row, measured with the default format.
    const TextFormat& format(std::uint32_t section) const {
        static const TextFormat fallback;
        return section < job_.sections.size() ? job_.sections[section].format : fallback;
    }
    // The store, the job and the output are only referenced and have to outlive the builder.
    const FontStore& store_;
    const LayoutJob& job_;
    Galley& out_;
    float limit_;
    std::vector<Slot> slots_;
    // The pen, the right edge of the content without hanging spaces, and the top of the next row.
    float x_ = 0, content_ = 0, y_ = 0;
    bool has_content_ = false;
    std::vector<Item> pending_;
    float pending_width_ = 0;
};

// Folds bytes in one at a time, xor then multiply, wrapping modulo 2^64; the order of the calls
// affects the result.
std::uint64_t mix(std::uint64_t h, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}
// Hashes the object's raw bytes, so it suits plain values without padding or pointers. A string
// has to go through `mix` with its characters, as the family name does.
template <class T>
std::uint64_t mix_value(std::uint64_t h, const T& v) {
    return mix(h, &v, sizeof v);
}

}  // namespace

// Appending "cd" to "ab" makes a section for bytes 2 to 4. The format is copied before the list
// grows, so it may be one of this job's own sections. Empty text still adds a section, which can
// give an empty last row its height.
void LayoutJob::append(std::string_view more, float leading_space, const TextFormat& format) {
    LayoutSection s;
    s.leading_space = leading_space;
    s.start = text.size();
    text.append(more);
    s.end = text.size();
    s.format = format;
    sections.push_back(std::move(s));
}

std::uint64_t LayoutJob::hash() const {
    // The text through the library's word-at-a-time hash: the editors look every paragraph
    // of a long document up each frame, and a byte-at-a-time pass over its text was most of
    // what a frame spent.
    std::uint64_t h = 1469598103934665603ull;
    // `std::hash` promises equal results only within one run of the program, so the job's hash is
    // no key to store on disk.
    h = mix_value(h, std::hash<std::string_view>{}(text));
    for (const LayoutSection& s : sections) {
        h = mix_value(h, s.leading_space);
        h = mix_value(h, s.start);
        h = mix_value(h, s.end);
        const TextFormat& f = s.format;
        h = mix(h, f.family.data(), f.family.size());
        h = mix_value(h, f.size);
        h = mix_value(h, f.color);
        h = mix_value(h, f.background);
        h = mix_value(h, f.underline);
        h = mix_value(h, f.strike);
        h = mix_value(h, f.valign);
        // -1 stands for an unset line height, keeping it apart from an explicit 0.
        h = mix_value(h, f.line_height.value_or(-1.0f));
        h = mix_value(h, f.line_scale);
        h = mix_value(h, f.italics);
        h = mix_value(h, f.kerning);
    }
    h = mix_value(h, wrap_width);
    h = mix_value(h, justify);
    return mix_value(h, break_on_newline);
}

const std::vector<Slot>& Row::slots() const {
    static const std::vector<Slot> none;
    return glyphs ? *glyphs : none;
}

// `k` has to be below the slot count; it is not checked. Only a missing job or section falls back
// to the default format.
const TextFormat& Row::format(std::size_t k) const {
    static const TextFormat fallback;
    const std::uint32_t s = slots()[k].section;
    return job && s < job->sections.size() ? job->sections[s].format : fallback;
}

// Slots are relative to the row's corner, so moving the rectangle is enough and the shared
// characters stay untouched.
void Row::translate(ImVec2 d) { min.x += d.x, min.y += d.y, max.x += d.x, max.y += d.y; }

namespace {

// The first index in [0, n) for which `below` no longer holds (it holds for a prefix).
template <class Below>
std::size_t first_not(std::size_t n, Below&& below) {
    // Halves the range [lo, hi) until it is empty; gives n when `below` holds throughout.
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (below(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// With `block_rows` {0, 3, 3, 7}, row 2 is in block 0 and row 3 in block 2: the upper bound steps
// over the empty block 1. `row` has to be below the total, or the result is one past the last
// block.
std::size_t block_of(const Galley& g, std::size_t row) {
    return std::size_t(std::upper_bound(g.block_rows.begin() + 1, g.block_rows.end(), row) - g.block_rows.begin()) - 1;
}

}  // namespace

// Gives a copy, which shares its characters. For a blocked text the tops are added in double and
// rounded to float once, so far down a long text no error builds up.
Row Galley::row(std::size_t i) const {
    if (!blocked()) return rows[i];
    const std::size_t b = block_of(*this, i);
    const RowBlock& blk = *blocks[b];
    const std::size_t k = i - block_rows[b];
    Row r = blk.rows[k];
    const double top = block_tops[b] + blk.tops[k];
    r.min.y = float(top + double(r.min.y));
    r.max.y = float(top + double(r.max.y));
    return r;
}

std::size_t Galley::start(std::size_t i) const {
    if (!blocked()) return starts[i];
    // The total has to be answered before `block_of`, which would name a block past the last.
    if (i >= block_rows.back()) return block_chars.back();
    const std::size_t b = block_of(*this, i);
    return block_chars[b] + blocks[b]->starts[i - block_rows[b]];
}

// Clears the plain rows and their index, then builds running sums with one entry more than there
// are blocks: blocks of 3 and 4 rows give {0, 3, 7}. Each block's `starts` must hold at least its
// closing count.
void Galley::set_blocks(std::vector<std::shared_ptr<const RowBlock>> parts) {
    blocks = std::move(parts);
    rows.clear();
    starts.clear();
    faces.clear();
    block_rows.assign(1, 0);
    block_chars.assign(1, 0);
    block_tops.assign(1, 0.0);
    for (const auto& b : blocks) {
        block_rows.push_back(block_rows.back() + b->rows.size());
        block_chars.push_back(block_chars.back() + b->starts.back());
        block_tops.push_back(block_tops.back() + b->height);
        for (const auto& f : b->faces)
            if (std::find(faces.begin(), faces.end(), f) == faces.end()) faces.push_back(f);
    }
    update_bounds();
}

std::size_t Galley::char_count() const {
    if (indexed()) return start(row_count());
    std::size_t n = 0;
    for (const Row& r : rows) n += r.char_count();
    return n;
}

// Rows "ab" with a newline and "c" give {0, 3, 4}. Has to run again after rows are added, removed
// or change their character count.
void Galley::index() {
    starts.resize(rows.size() + 1);
    std::size_t n = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        starts[i] = n;
        n += rows[i].char_count();
    }
    starts[rows.size()] = n;
}

// Both searches need the rows sorted by height. Rows that merely touch the band are included; a
// band lying in a gap gives an empty range at the row below it.
std::pair<std::size_t, std::size_t> Galley::rows_between(float top, float bottom) const {
    if (!indexed()) return {0, rows.size()};
    if (blocked()) {
        const std::size_t n = row_count();
        const std::size_t first = first_not(n, [&](std::size_t i) { return row(i).max.y < top; });
        const std::size_t end = first + first_not(n - first, [&](std::size_t i) { return row(first + i).min.y <= bottom; });
        return {first, end};
    }
    const auto first = std::partition_point(rows.begin(), rows.end(), [&](const Row& r) { return r.max.y < top; });
    const auto end = std::partition_point(first, rows.end(), [&](const Row& r) { return r.min.y <= bottom; });
    return {std::size_t(first - rows.begin()), std::size_t(end - rows.begin())};
}

// For "ab", newline, "cd" the starts are 0, 3 and 5: offset 2 is row 0, slot 2, just before the
// newline, offset 3 is row 1, slot 0, and 5 or more is the end of the last row.
std::pair<std::size_t, std::size_t> Galley::locate(std::size_t offset) const {
    if (blocked()) {
        const std::size_t n = row_count();
        if (offset >= start(n)) return {n - 1, row(n - 1).slots().size()};
        // Row 0 starts at 0, so the predicate holds at least once and the subtraction cannot wrap
        // below zero.
        const std::size_t i = first_not(n, [&](std::size_t k) { return start(k) <= offset; }) - 1;
        return {i, offset - start(i)};
    }
    if (indexed()) {
        // The last row starting at or before the offset: at a wrap that is the next row, and
        // after a newline the offset before it stays on its row (its start + count passes it).
        if (offset >= starts.back()) return {rows.size() - 1, rows.back().slots().size()};
        // The closing total is left out of the search, since it starts no row.
        const auto it = std::upper_bound(starts.begin(), starts.end() - 1, offset);
        const std::size_t i = std::size_t(it - starts.begin()) - 1;
        return {i, offset - starts[i]};
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const std::size_t n = r.slots().size();
        const bool last = i + 1 == rows.size();
        // At a wrap the offset after the row's last slot is the next row's first.
        if (offset < start + n || (offset == start + n && (r.ends_with_newline || last))) return {i, offset - start};
        // Adds the newline as well, so the next row's start counts it.
        start += r.char_count();
    }
    if (rows.empty()) return {0, 0};
    return {rows.size() - 1, rows.back().slots().size()};
}

Rect Galley::caret_rect(std::size_t offset) const {
    if (row_count() == 0) return {};
    const auto [ri, si] = locate(offset);
    const Row r = row(ri);
    float x = r.min.x;
    const std::vector<Slot>& slots = r.slots();
    // At the row's end the caret stands after the last slot. With hanging spaces that can lie
    // right of the row's rectangle.
    if (si < slots.size()) x = r.min.x + slots[si].x;
    else if (!slots.empty()) x = r.min.x + slots.back().x + slots.back().advance;
    return {{x, r.min.y}, {x, r.max.y}};
}

std::size_t Galley::offset_at(ImVec2 p) const {
    if (row_count() == 0) return 0;
    // The nearest row: first by height, then across, so rows of pages side by side and the
    // gaps between paragraphs both find their row.
    auto gap = [](float v, float lo, float hi) { return v < lo ? lo - v : v > hi ? v - hi : 0.0f; };
    std::size_t ri = 0;
    float best_dy = 0, best_dx = 0;
    // Stacked rows: only the rows about the point's height can be nearest.
    const std::size_t n = row_count();
    std::size_t from = 0, to = n;
    if (indexed()) {
        // A point between rows matches none, so the range is widened by a row on each side: an
        // empty result at row 3 makes rows 2 to 4 the candidates.
        const auto [a, b] = rows_between(p.y, p.y);
        from = a > 0 ? a - 1 : 0;
        to = std::min(n, std::max(b, a + 1) + 1);
        if (from >= n) from = n - 1;
    }
    for (std::size_t i = from; i < to; ++i) {
        const Row r = row(i);
        const float dy = gap(p.y, r.min.y, r.max.y), dx = gap(p.x, r.min.x, r.max.x);
        // Height decides first and horizontal distance only breaks ties; on a full tie the earlier
        // row stays.
        if (i == from || dy < best_dy || (dy == best_dy && dx < best_dx)) ri = i, best_dy = dy, best_dx = dx;
    }
    std::size_t start = 0;
    if (indexed())
        start = this->start(ri);
    else
        for (std::size_t i = 0; i < ri; ++i) start += rows[i].char_count();
    const Row r = row(ri);
    const std::vector<Slot>& slots = r.slots();
    // A slot is split at its centre: with x 10 and advance 8, a point up to 14 from the row's left
    // edge lands before the character, one further right after it.
    for (std::size_t k = 0; k < slots.size(); ++k)
        if (p.x <= r.min.x + slots[k].x + slots[k].advance * 0.5f) return start + k;
    // Past the end of a wrapped row the caret stays before its last character's successor.
    if (!r.ends_with_newline && ri + 1 < n && !slots.empty()) return start + slots.size() - 1;
    return start + slots.size();
}

void Galley::update_bounds() {
    if (blocked()) {
        // Starting from zero keeps the origin inside the bounds, even if all rows lie to its
        // right.
        min = max = {0, 0};
        for (const auto& b : blocks) min.x = std::min(min.x, b->min_x), max.x = std::max(max.x, b->max_x);
        max.y = std::max(0.0f, float(block_tops.back()));
        return;
    }
    if (rows.empty()) {
        min = max = {0, 0};
        return;
    }
    min = {0, 0};
    max = {0, 0};
    for (const Row& r : rows) {
        min.x = std::min(min.x, r.min.x), min.y = std::min(min.y, r.min.y);
        max.x = std::max(max.x, r.max.x), max.y = std::max(max.y, r.max.y);
    }
}

// Stacks the parts by reading their `rows` directly, so a part kept in blocks contributes none.
// The result has no job of its own and no index until `index` is called.
Galley Galley::concat(const std::vector<std::shared_ptr<const Galley>>& parts) {
    Galley out;
    std::size_t rows = 0;
    for (const auto& p : parts) rows += p->rows.size();
    out.rows.reserve(rows);
    float y = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const Galley& g = *parts[p];
        const std::size_t first = out.rows.size();
        for (const Row& r : g.rows) {
            Row copy = r;
            copy.translate({0, y});
            out.rows.push_back(std::move(copy));
        }
        // Joining "ab" and "cd" counts 3 + 2 = 5 characters, as in "ab\ncd". A part without rows
        // adds no newline.
        if (p + 1 < parts.size() && out.rows.size() > first) out.rows.back().ends_with_newline = true;
        y = out.rows.empty() ? 0 : out.rows.back().max.y;
        // A story uses a handful of faces: a linear look beats sorting thousands of copies.
        for (const auto& f : g.faces)
            if (std::find(out.faces.begin(), out.faces.end(), f) == out.faces.end()) out.faces.push_back(f);
    }
    out.update_bounds();
    return out;
}

Galley layout(const FontStore& store, const LayoutJob& job) {
    Galley out;
    // Rows and result share this one copy, so formats stay readable after the caller's job is
    // gone.
    out.job = std::make_shared<LayoutJob>(job);
    // The section of every byte; bytes outside every section are not laid out.
    std::vector<Item> items;
    items.reserve(job.text.size());
    std::vector<const LoadedFace*> used;
    for (std::uint32_t si = 0; si < job.sections.size(); ++si) {
        const LayoutSection& sec = job.sections[si];
        // Ranges are clamped to the text, so a section reaching past its end is shortened and one
        // starting there gives no items.
        const std::size_t end = std::min(sec.end, job.text.size());
        const std::size_t first_of_section = items.size();
        bool first = true;
        for (std::size_t at = std::min(sec.start, end); at < end;) {
            std::size_t len = 1;
            const char32_t c = document::chars::decode(job.text, at, &len);
            at += len;
            Item it;
            it.c = c;
            it.section = si;
            // If the section opens with a newline its leading space is lost, as newline items are
            // never placed.
            it.lead = first ? sec.leading_space : 0.0f;
            first = false;
            it.newline = c == U'\n' && job.break_on_newline;
            it.space = !it.newline && is_white_space(c);
            if (!it.newline) {
                it.pick = store.pick(sec.format.family, c);
                if (c == U'\t') {
                    const Pick sp = store.pick(sec.format.family, U' ');
                    // A tab has a fixed width of four spaces and aligns to no stops: with a space
                    // of 0.25 em at size 14 it is 14 px.
                    it.advance = 4.0f * sp.glyph.advance * sec.format.size;
                } else {
                    it.advance = it.pick.glyph.advance * sec.format.size;
                }
                if (it.pick.face && std::find(used.begin(), used.end(), it.pick.face) == used.end())
                    used.push_back(it.pick.face);
            }
            items.push_back(it);
        }
        // Kerning has to precede the row builder, as the advances decide the wraps. Characters of
        // different sections are not kerned against each other.
        if (sec.format.kerning) kern(items, first_of_section, sec.format.size);
    }
    RowBuilder b(store, job, out);
    std::uint32_t section = 0;
    std::vector<Item> word;
    // A word gathers across section borders, so a change of format inside it opens no place to
    // wrap.
    auto flush = [&] {
        if (!word.empty()) b.word(word);
        word.clear();
    };
    for (const Item& it : items) {
        section = it.section;
        if (it.newline) {
            flush();
            b.newline(it.section);
        } else if (it.space) {
            flush();
            b.space(it);
        } else {
            word.push_back(it);
        }
    }
    flush();
    // An empty last row takes the format of the last section, even one without text, rather than
    // that of the newline before it.
    if (!job.sections.empty() && (items.empty() || items.back().newline))
        section = static_cast<std::uint32_t>(job.sections.size() - 1);
    b.end(section);
    // The laid-out text keeps its faces alive.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (const LoadedFace* f : used)
        if (auto sp = store.shared(f->name)) out.faces.push_back(std::move(sp));
    for (Row& r : out.rows) r.job = out.job;
    out.update_bounds();
    return out;
}

}  // namespace ovisto::desktop::ui::text
