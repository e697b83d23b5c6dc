/*
 * Edits or shows one plain text held in a single string, drawn with ImGui as a table preview, a
 * read-only line view or an editable page. For editing, tables of line starts in bytes and in
 * characters turn character offsets into places in the string. The text area changes the text
 * through Buffer, which moves the line tables, counts and search hits along with it and marks the
 * touched lines. search() and layout_text() use those marks to redo little more than these lines.
 * Buffer leaves revision alone, so whoever edits through it calls edited() afterwards.
 */
#include "app/editor/plain.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include <imgui_internal.h>

#include "app/ui/host.hpp"
#include "app/ui/text/font_store.hpp"
#include "app/ui/text/text_area.hpp"
#include "app/ui/text/text_system.hpp"
#include "core/document/edit_find.hpp"
#include "core/document/edit_stats.hpp"
#include "core/document/text/delimited.hpp"

namespace ovisto::desktop::editor::plain {

namespace {

namespace txt = ui::text;

// The values go in by position, so their order has to match that of the members of SearchOptions.
document::edit::SearchOptions search_options(const FindOptions& o) {
    return {o.match_case, o.whole_word, o.regex};
}

// Folds only the letters A to Z, so "CSV" equals "csv", while bytes outside that range, such as
// those of accented letters, have to be identical.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

using Counts = document::edit::TextStats;

// The counts are sums over the lines (a line feed ends a word and a paragraph as the text's
// end does), so an edit changes them by its lines' counts before and after.
void add(Counts& to, const Counts& c, bool subtract = false) {
    // The counts are unsigned, so a subtraction must take away something that was added before.
    // recount() keeps to this by subtracting lines that are already part of the total.
    const auto op = [subtract](std::size_t& a, std::size_t b) { a = subtract ? a - b : a + b; };
    op(to.words, c.words);
    op(to.chars, c.chars);
    op(to.chars_no_spaces, c.chars_no_spaces);
    op(to.paragraphs, c.paragraphs);
}

// A factor on the font size. format() gives it to the text engine, while ui_lines() and ui_edit()
// use it to compute heights, so the two uses have to agree or scrolling and rows drift apart.
constexpr float kLineHeight = 1.35f;
constexpr ImU32 kTextColour = IM_COL32(31, 35, 40, 255);

}  // namespace

// Expects the extension without its dot: "TSV" gives a tab, while ".csv" matches nothing and gives
// nullopt.
std::optional<Delimiter> Delimiter::for_extension(std::string_view extension) {
    if (ascii_iequals(extension, "csv")) return Delimiter{Comma};
    if (ascii_iequals(extension, "tsv") || ascii_iequals(extension, "tab")) return Delimiter{Tab};
    return std::nullopt;
}

// Edits `text` for the text area through the line index, so a character offset is found
// in its line, and marks the lines an edit touched for the layout and the search.
class PlainEditor::Buffer : public TextBuffer {
public:
    explicit Buffer(PlainEditor& e) : e_(e) {}
    bool is_mutable() const override { return !e_.read_only_; }
    std::string_view as_str() const override { return e_.text; }
    // Looks up the line first and counts characters inside it, instead of from the start of the
    // text. Without an index it falls back on the base class.
    std::size_t byte_offset(std::size_t chars) const override {
        return e_.indexed() ? e_.byte_at(chars) : TextBuffer::byte_offset(chars);
    }
    // The last entry of the character table counts a newline that is not in the text: for "ab" it
    // is 3, so the length is 2.
    std::size_t char_len() const override { return e_.indexed() ? e_.line_chars_.back() - 1 : TextBuffer::char_len(); }

    // Returns the number of characters inserted, which is 0 for a read-only or empty insertion. An
    // offset past the end is clamped to the end.
    std::size_t insert_text(std::string_view t, std::size_t at) override {
        if (e_.read_only_ || t.empty()) return 0;
        if (!e_.indexed()) e_.index_lines();
        at = std::min(at, char_len());
        const std::size_t line = e_.line_of_char(at);
        const std::size_t byte = e_.byte_at(at);
        // Has to be taken before the text changes, because recount() subtracts what the edited
        // line contributed before the insertion. It is empty as long as no one has asked for the
        // counts.
        const std::optional<Counts> was = e_.counts_of(line, line);
        e_.text.insert(byte, t);
        const std::size_t n = txt::char_count(t);
        // The lines after move on; every newline inserted starts a line after the edited one.
        auto& bytes = e_.line_bytes_;
        auto& chars = e_.line_chars_;
        // The loop runs through the closing entry too, so the length of the text stays right. The
        // start of the edited line itself does not move.
        for (std::size_t i = line + 1; i < bytes.size(); ++i) bytes[i] += t.size(), chars[i] += n;
        std::vector<std::size_t> new_bytes, new_chars;
        for (std::size_t i = 0, c = 0; i < t.size(); ++i) {
            // Counts characters by skipping UTF-8 continuation bytes. Inserting "x\ny" at offset 1
            // of "ab\ncd" meets the newline at i = 1 with c = 2, so the new line starts at byte 3
            // and character 3. The old starts 0, 3 and closing 6 become 0, 3, 6 and closing 9.
            if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) ++c;
            if (t[i] == '\n') new_bytes.push_back(byte + i + 1), new_chars.push_back(at + c);
        }
        const auto after = std::ptrdiff_t(line + 1);
        bytes.insert(bytes.begin() + after, new_bytes.begin(), new_bytes.end());
        chars.insert(chars.begin() + after, new_chars.begin(), new_chars.end());
        // The edited line loses its layout and the new lines begin without one. The lines below
        // keep theirs, moved to their new indices by the insertion.
        e_.line_layouts_[line].galley.reset();
        e_.line_layouts_.insert(e_.line_layouts_.begin() + after, new_bytes.size(), LineLayout{});
        e_.lines_came(line, new_bytes.size());
        e_.touched(line, 0, new_bytes.size());
        e_.recount(was, line, line + new_bytes.size());
        // The hits move with the text until the next search, so the lines after an edit keep
        // their layouts in the frame of the edit.
        auto moved = [&](document::edit::Range& h) {
            // Inserting two characters at 5 turns a hit [5, 8) into [7, 10) and [3, 8) into [3,
            // 10), while [3, 5) stays, as text typed right after a hit does not join it.
            if (h.start >= at) h.start += n;
            if (h.end > at) h.end += n;
        };
        for (auto& h : e_.hits) moved(h);
        // The hit that was last drawn as current moves too, so layout_text() finds it equal to the
        // current hit and lays out nothing extra on its account.
        if (e_.laid_current_) moved(*e_.laid_current_);
        return n;
    }
    // Removes the characters [a, b). The end is clamped to the text, and an empty or reversed
    // range does nothing.
    void delete_char_range(std::size_t a, std::size_t b) override {
        if (e_.read_only_) return;
        if (!e_.indexed()) e_.index_lines();
        b = std::min(b, char_len());
        if (b <= a) return;
        const std::size_t first = e_.line_of_char(a), last = e_.line_of_char(b);
        // Both byte offsets and the old counts are read before the erase, while the index still
        // describes the text.
        const std::size_t ba = e_.byte_at(a), bb = e_.byte_at(b);
        const std::optional<Counts> was = e_.counts_of(first, last);
        e_.text.erase(ba, bb - ba);
        // The lines from the first to the last become one; the rows the others had go with it.
        auto& bytes = e_.line_bytes_;
        auto& chars = e_.line_chars_;
        for (std::size_t i = last + 1; i < bytes.size(); ++i) bytes[i] -= bb - ba, chars[i] -= b - a;
        const auto from = std::ptrdiff_t(first + 1), to = std::ptrdiff_t(last + 1);
        bytes.erase(bytes.begin() + from, bytes.begin() + to);
        chars.erase(chars.begin() + from, chars.begin() + to);
        e_.line_layouts_[first].galley.reset();
        e_.line_layouts_.erase(e_.line_layouts_.begin() + from, e_.line_layouts_.begin() + to);
        e_.lines_went(first, last - first);
        e_.touched(first, last - first, 0);
        e_.recount(was, first, first);
        // Offsets inside the deleted range collapse onto its start. A hit that lay wholly inside
        // becomes empty and is removed below, and one that was partly cut keeps its remainder
        // until the next search.
        auto moved = [&](std::size_t x) { return x <= a ? x : x >= b ? x - (b - a) : a; };
        for (auto& h : e_.hits) h = {moved(h.start), moved(h.end)};
        if (e_.laid_current_) *e_.laid_current_ = {moved(e_.laid_current_->start), moved(e_.laid_current_->end)};
        std::erase_if(e_.hits, [](const document::edit::Range& h) { return h.empty(); });
        // Keeps current a valid index after hits went away, or 0 when there are none left.
        if (e_.current >= e_.hits.size()) e_.current = e_.hits.empty() ? 0 : e_.hits.size() - 1;
    }

private:
    // The text and its tables belong to the editor and a Buffer holds no state of its own, so it
    // can be made for a single call and must not outlive the editor.
    PlainEditor& e_;
};

// A read-only text gets byte ranges of its lines for ui_lines(). An editable one gets the full
// index that Buffer and layout_text() work on.
PlainEditor::PlainEditor(std::string text_in, document::text::TextEncoding encoding_in,
                         std::vector<std::uint8_t> extra_in, bool read_only, ImGuiID id_in)
    : text(std::move(text_in)), encoding(std::move(encoding_in)), extra(std::move(extra_in)), id(id_in),
      read_only_(read_only) {
    if (read_only_) {
        build_lines();
    } else {
        // Room to type into: the first keystroke in a long text would otherwise copy it whole.
        text.reserve(text.size() + text.size() / 16 + 4096);
        index_lines();
    }
}

// Derived from the editor's own id rather than from the ImGui id stack, so follow_replacements()
// reaches the same text area state outside a frame as ui_edit() does inside one.
ImGuiID PlainEditor::text_id() const { return ImHashStr("text", 0, id); }

// Carries the selection over to the text after a replacement. The offsets are mapped in ascending
// order and then put back in the direction the selection had, so its moving end stays the moving
// end.
void PlainEditor::follow_replacements(std::span<const document::edit::Replaced> replaced) {
    ui::text::CursorRange& c = ui::text::TextArea::state(text_id()).cursor;
    const document::edit::Range r = document::edit::follow_replacements({c.start(), c.end()}, replaced);
    c = c.primary < c.secondary ? ui::text::CursorRange{r.start, r.end} : ui::text::CursorRange{r.end, r.start};
}

// For use after text was assigned directly, not through Buffer. It rebuilds everything derived
// from the text, and raising outside_edits_ makes ui_edit() drop the undo history, whose offsets
// belong to the former text.
void PlainEditor::text_changed() {
    counts_.reset();
    if (read_only_)
        build_lines();
    else
        index_lines();
    ++outside_edits_;
    edited();
}

// Stores each line as a byte range without its newline. "a\n" gives [0, 1) and [2, 2), and an
// empty text gives one empty line, so there is at least one line after this.
void PlainEditor::build_lines() {
    lines.clear();
    std::size_t start = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
        lines.emplace_back(start, at);
        start = at + 1;
    }
    lines.emplace_back(start, text.size());
}

// Works on the ranges from build_lines(). A byte that is itself a newline belongs to the line it
// ends.
std::size_t PlainEditor::line_of_byte(std::size_t byte) const {
    if (lines.empty()) return 0;
    // The last line starting at or before the byte.
    auto it = std::upper_bound(lines.begin(), lines.end(), byte,
                               [](std::size_t b, const auto& line) { return b < line.first; });
    return it == lines.begin() ? 0 : static_cast<std::size_t>(it - lines.begin()) - 1;
}

// Builds both tables of line starts from scratch and forgets everything that was kept per line.
// For "é\nb", where é takes two bytes, the byte table becomes 0, 3 and closing 5, the character
// table 0, 2 and closing 4.
void PlainEditor::index_lines() {
    line_bytes_.assign(1, 0);
    line_chars_.assign(1, 0);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
        if (text[i] == '\n') line_bytes_.push_back(i + 1), line_chars_.push_back(chars);
    }
    // As if a newline followed the last line: line i is [start i, start i+1 - 1).
    line_bytes_.push_back(text.size() + 1);
    line_chars_.push_back(chars + 1);
    // One layout per line, hence one less than the starts. Buffer has to keep these three vectors
    // in step.
    line_layouts_.assign(line_bytes_.size() - 1, LineLayout{});
    // Room for new lines: the first Enter in a long text would otherwise copy every line's entry.
    for (auto* v : {&line_bytes_, &line_chars_}) v->reserve(v->size() + v->size() / 16 + 64);
    line_layouts_.reserve(line_layouts_.size() + line_layouts_.size() / 16 + 64);
    blocks_.clear();
    kept_.reset();
    layout_dirty_ = Lines{0, line_layouts_.size() - 1};
    search_dirty_.reset();
    // The largest value stands for "not searched", so search() takes its full path next time
    // instead of patching hits that may not fit this text.
    search_revision = std::numeric_limits<std::uint64_t>::max();
    counts_.reset();
}

// Counts the lines first to last, both included, leaving out the newline after the last. It
// returns nothing until stats() has made a total, so typing costs no counting before that.
std::optional<document::edit::TextStats> PlainEditor::counts_of(std::size_t first, std::size_t last) const {
    if (!counts_) return std::nullopt;
    const std::size_t a = line_bytes_[first], b = line_bytes_[last + 1] - 1;
    return document::edit::stats(std::string_view(text).substr(a, b - a));
}

// Takes off the old counts of the edited lines and adds those of the lines that replaced them. If
// "ab" becomes "a b", one word goes and two come, and the rest of the text is not read.
void PlainEditor::recount(const std::optional<document::edit::TextStats>& was, std::size_t first, std::size_t last) {
    if (!counts_ || !was) return;
    add(*counts_, *was, true);
    add(*counts_, *counts_of(first, last));
}

// The closing entry is left out of the search, so the end of the text belongs to the last line.
// The first start is 0, which means the bisection lands past it and the subtraction cannot go
// below zero.
std::size_t PlainEditor::line_of_char(std::size_t chars) const {
    const auto it = std::upper_bound(line_chars_.begin(), line_chars_.end() - 1, chars);
    return std::min(std::size_t(it - line_chars_.begin()) - 1, line_layouts_.size() - 1);
}

// Decodes characters within one line only. An offset at or past the end gives the size of the
// text.
std::size_t PlainEditor::byte_at(std::size_t chars) const {
    if (chars + 1 >= line_chars_.back()) return text.size();
    const std::size_t line = line_of_char(chars);
    const std::size_t start = line_bytes_[line];
    const std::string_view in(std::string_view(text).substr(start, line_bytes_[line + 1] - 1 - start));
    return start + txt::byte_of_char(in, chars - line_chars_[line]);
}

void PlainEditor::touched(std::size_t line, std::size_t removed, std::size_t added) {
    auto map = [&](std::size_t x) { return x <= line ? x : x <= line + removed ? line : x - removed + added; };
    // Layout and search clear their marks at different times, so each has its own range.
    for (std::optional<Lines>* d : {&layout_dirty_, &search_dirty_}) {
        if (*d)
            **d = {std::min(map((*d)->first), line), std::max(map((*d)->last), line + added)};
        else
            *d = Lines{line, line + added};
    }
}

// The new revision is what makes search() and preview_rows() work again instead of returning what
// they have.
void PlainEditor::edited() {
    modified = true;
    ++revision;
}

// Counts the whole text on the first call after a reset. From then on Buffer keeps the total up to
// date through recount().
Stats PlainEditor::stats() {
    if (!counts_) {
        counts_ = document::edit::stats(text);
        ++stats_counted_;
    }
    return {counts_->words, counts_->chars, counts_->chars_no_spaces, counts_->paragraphs};
}

void PlainEditor::set_zoom(float factor) {
    // A NaN would pass through clamp unchanged and end up in the font size, so the old zoom is
    // kept.
    if (!std::isfinite(factor)) return;
    zoom_ = std::clamp(factor, 0.5f, 3.0f);
}

// --- search

std::pair<std::size_t, std::size_t> PlainEditor::search(std::string_view q, const FindOptions& o) {
    if (!(q == query && o == options && search_revision == revision)) {
        const bool again = q == query && o == options && search_revision != std::numeric_limits<std::uint64_t>::max();
        // A literal query never spans a newline, and a line's ends are word boundaries: after an
        // edit only the lines it touched are searched again, the other hits moved with the text.
        if (again && search_dirty_ && !o.regex && q.find('\n') == std::string_view::npos && indexed()) {
            const Lines d = *search_dirty_;
            // Here `to` is the start of the line after the marked ones, while b1 stops before
            // their last newline. find_with() counts from the start of the piece it is given, so
            // its hits are moved on by `from`.
            const std::size_t from = line_chars_[d.first], to = line_chars_[d.last + 1];
            const std::size_t b0 = line_bytes_[d.first], b1 = line_bytes_[d.last + 1] - 1;
            std::vector<document::edit::Range> found =
                document::edit::find_with(std::string_view(text).substr(b0, b1 - b0), q, search_options(o));
            for (auto& h : found) h.start += from, h.end += from;
            // Relies on the hits being in order and not overlapping: the two bisections bracket
            // the old hits in the marked lines, and the new ones take exactly their place.
            const auto first = std::partition_point(hits.begin(), hits.end(),
                                                    [&](const document::edit::Range& h) { return h.end <= from; });
            const auto last = std::partition_point(first, hits.end(),
                                                   [&](const document::edit::Range& h) { return h.start < to; });
            if (!std::equal(first, last, found.begin(), found.end())) {
                const auto at = hits.erase(first, last);
                hits.insert(at, found.begin(), found.end());
                // Their lines show other hits now.
                layout_dirty_ = layout_dirty_ ? Lines{std::min(layout_dirty_->first, d.first),
                                                      std::max(layout_dirty_->last, d.last)}
                                              : d;
            }
        } else {
            std::vector<document::edit::Range> found = document::edit::find_with(text, q, search_options(o));
            // After typing the hits usually moved with the text already: then the layout stays.
            if (found != hits) ++hits_version_;
            hits = std::move(found);
        }
        search_dirty_.reset();
        query = std::string(q);
        options = o;
        search_revision = revision;
    }
    // Keeps the position in the list when the number of hits changes, and moves it back to the
    // last hit when the list got shorter.
    current = hits.empty() ? 0 : std::min(current, hits.size() - 1);
    return {current, hits.size()};
}

void PlainEditor::step_search(bool forward) {
    if (hits.empty()) return;
    const std::size_t n = hits.size();
    // Wraps around at both ends. Adding n before subtracting 1 keeps the unsigned value from going
    // below zero: with three hits, going back from 0 gives 2.
    current = forward ? (current + 1) % n : (current + n - 1) % n;
    reveal = hits[current].start;
}

void PlainEditor::reveal_current() {
    if (current < hits.size())
        reveal = hits[current].start;
    else
        reveal.reset();
}

void PlainEditor::clear_search() {
    hits.clear();
    query.clear();
    options = {};
    // Makes the next search() run in full even for an empty query on an unchanged text, and the
    // raised hits_version_ takes the highlights off in the next layout.
    search_revision = std::numeric_limits<std::uint64_t>::max();
    ++hits_version_;
}

void PlainEditor::replace_current(std::string_view replacement) {
    if (read_only_ || current >= hits.size()) return;
    // A copy, because deleting the hit's text below empties this very entry and removes it from
    // the list.
    const document::edit::Range hit = hits[current];
    // Expanded before the deletion, while the matched text is still there to read.
    const std::string with = document::edit::expand_replacement(text, hit, query, replacement, search_options(options));
    Buffer buffer(*this);
    buffer.delete_char_range(hit.start, hit.end);
    buffer.insert_text(with, hit.start);
    const document::edit::Replaced replaced{hit, txt::char_count(with)};
    follow_replacements(std::span(&replaced, 1));
    // Has to come before search(), which would otherwise find query, options and revision
    // unchanged and keep the moved hits.
    edited();
    ++outside_edits_;
    // search() takes a view and assigns to query, so it is given a copy that does not point into
    // that member.
    const std::string q = query;
    search(q, options);
    reveal_current();
}

std::size_t PlainEditor::replace_all(std::string_view replacement) {
    if (read_only_ || hits.empty()) return 0;
    const std::size_t count = hits.size();
    // One pass: replacing from the last hit back leaves the text before every hit as it is,
    // and an expansion reads only its own hit's text, so each hit is expanded from the text as
    // it is now and the new text is built front to back.
    const std::string_view all(text);
    std::string out;
    out.reserve(text.size());
    std::size_t byte = 0, chars = 0;
    std::vector<document::edit::Replaced> replaced;
    replaced.reserve(hits.size());
    for (const document::edit::Range& h : hits) {
        // A hit that starts before the end of the last one replaced is passed over, since its text
        // is already consumed.
        if (h.start < chars) continue;
        // Counts on from the previous hit, so the text is walked once. In "aXbX" with the hits [1,
        // 2) and [3, 4), the second round starts at byte 2 and character 2, skips one character
        // and finds a = 3 and b = 4.
        const std::size_t a = byte + txt::byte_of_char(all.substr(byte), h.start - chars);
        const std::size_t b = a + txt::byte_of_char(all.substr(a), h.end - h.start);
        out.append(all.substr(byte, a - byte));
        const std::string with = document::edit::expand_replacement(all.substr(a, b - a), {0, h.end - h.start}, query,
                                                                    replacement, search_options(options));
        // Pairs the hit's range in the old text with the new length, which is what
        // follow_replacements() needs to shift the selection.
        replaced.push_back({h, txt::char_count(with)});
        out += with;
        byte = b;
        chars = h.end;
    }
    out.append(all.substr(byte));
    // `all` points into the old text, so nothing may read it from here on.
    text = std::move(out);
    follow_replacements(replaced);
    index_lines();
    hits.clear();
    current = 0;
    ++hits_version_;
    edited();
    ++outside_edits_;
    return count;
}

// --- frame

txt::TextFormat PlainEditor::format() const {
    txt::TextFormat f;
    f.family = monospace ? txt::kMonospace : txt::kProportional;
    f.size = font_size();
    f.color = kTextColour;
    f.line_height = font_size() * kLineHeight;
    return f;
}

// Parses again only when the revision has moved, so ui_table() can ask for the rows in every
// frame. Without a delimiter the preview is empty.
const std::vector<std::vector<std::string>>& PlainEditor::preview_rows() {
    if (!preview_revision_ || *preview_revision_ != revision) {
        preview_ = delimiter ? document::delimited::rows(text, delimiter->character(), kPreviewRows)
                             : std::vector<std::vector<std::string>>{};
        preview_revision_ = revision;
    }
    return preview_;
}

void PlainEditor::ui() {
    ImGui::PushID(static_cast<int>(id));
    if (table_view && delimiter)
        ui_table();
    else if (read_only_ && !lines.empty())
        ui_lines();
    else
        ui_edit();
    ImGui::PopID();
}

void PlainEditor::ui_table() {
    const auto& rows = preview_rows();
    // Starts at one because ImGui does not accept a table without columns, which an empty preview
    // would ask for.
    std::size_t columns = 1;
    for (const auto& r : rows) columns = std::max(columns, r.size());
    columns = std::min<std::size_t>(columns, 64);  // the toolkit's table limit
    if (ImGui::BeginChild("table", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar)) {
        if (ImGui::BeginTable("grid", static_cast<int>(columns),
                              ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_SizingFixedFit)) {
            ImGuiListClipper clipper;
            clipper.Begin(static_cast<int>(rows.size()));
            while (clipper.Step()) {
                for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                    ImGui::TableNextRow();
                    const auto& row = rows[static_cast<std::size_t>(i)];
                    for (std::size_t c = 0; c < row.size() && c < columns; ++c) {
                        ImGui::TableSetColumnIndex(static_cast<int>(c));
                        ImGui::TextUnformatted(row[c].data(), row[c].data() + row[c].size());
                    }
                }
            }
            ImGui::EndTable();
        }
    }
    // ImGui wants EndChild() whatever BeginChild() returned, whereas EndTable() belongs only to a
    // table that was begun.
    ImGui::EndChild();
}

void PlainEditor::ui_lines() {
    const float size = font_size();
    const float row_h = size * kLineHeight + ImGui::GetStyle().ItemSpacing.y;
    if (ImGui::BeginChild("lines", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar)) {
        // The line of the current hit: its character offset to a byte offset, then the line.
        std::optional<std::size_t> hit_line;
        if (current < hits.size()) {
            const std::size_t byte = txt::byte_of_char(text, hits[current].start);
            hit_line = line_of_byte(byte);
        }
        // Here reveal serves only as a request: the place to scroll to comes from the current hit,
        // and without one the request is dropped.
        if (reveal) {
            reveal.reset();
            // Row pitch, spacing included, so the line lands at the top however far down it is.
            if (hit_line) ImGui::SetScrollY(static_cast<float>(*hit_line) * row_h);
        }
        txt::TextSystem& engine = txt::TextSystem::current();
        const txt::TextFormat f = format();
        ImDrawList& draw = *ImGui::GetWindowDrawList();
        const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(lines.size()), row_h);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const auto [a, b] = lines[static_cast<std::size_t>(i)];
                // A very long line is cut to a fixed number of bytes to bound the layout work. If
                // the cut falls inside a UTF-8 sequence, the loop steps back to its lead byte, so
                // the character is left out whole.
                std::size_t end = std::min(b, a + kLineViewLineBytes);
                while (end > a && end < b && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
                txt::LayoutJob job;
                job.append(std::string_view(text).substr(a, end - a), 0, f);
                const auto galley = engine.layout(job);
                const ImVec2 at = ImGui::GetCursorScreenPos();
                if (hit_line && *hit_line == static_cast<std::size_t>(i))
                    draw.AddRectFilled(at, ImVec2(at.x + std::max(galley->max.x, 4.0f), at.y + size * kLineHeight),
                                       kCurrentHit);
                engine.paint(draw, *galley, at, txt::Rect{clip.Min, clip.Max}, ui::host().textures);
                ImGui::Dummy(ImVec2(galley->max.x, size * kLineHeight));
            }
        }
    }
    ImGui::EndChild();
}

// The hits of a line as sections of it; `hit` is the first hit that may reach the line and
// is moved on past those that end in it.
std::vector<PlainEditor::Mark> PlainEditor::marks_of(std::size_t line, std::size_t& hit) const {
    std::vector<Mark> out;
    const std::size_t from = line_chars_[line], to = line_chars_[line + 1] - 1;
    while (hit < hits.size() && hits[hit].end <= from) ++hit;
    for (std::size_t k = hit; k < hits.size() && hits[k].start < to; ++k) {
        const std::size_t a = std::max(hits[k].start, from), b = std::min(hits[k].end, to);
        if (b > a) out.push_back({a - from, b - from, k == current});
        if (hits[k].end > to) break;  // goes on in the next line
        hit = k + 1;
    }
    return out;
}

// Splits the line into plain and highlighted sections. The marks must be in order and not overlap,
// because each offset is counted on from the end of the mark before.
std::shared_ptr<const txt::Galley> PlainEditor::layout_line(std::size_t line, const std::vector<Mark>& marks,
                                                            float width) {
    const txt::TextFormat normal = format();
    txt::TextFormat other = normal, now = normal;
    other.background = kOtherHit;
    now.background = kCurrentHit;
    const std::size_t start = line_bytes_[line];
    const std::string_view text_of_line = std::string_view(text).substr(start, line_bytes_[line + 1] - 1 - start);
    txt::LayoutJob job;
    if (wrap) job.wrap_width = width;
    std::size_t done = 0, done_byte = 0;
    for (const Mark& m : marks) {
        const std::size_t ab = done_byte + txt::byte_of_char(text_of_line.substr(done_byte), m.start - done);
        const std::size_t bb = ab + txt::byte_of_char(text_of_line.substr(ab), m.end - m.start);
        if (ab > done_byte) job.append(text_of_line.substr(done_byte, ab - done_byte), 0, normal);
        job.append(text_of_line.substr(ab, bb - ab), 0, m.current ? now : other);
        done = m.end;
        done_byte = bb;
    }
    // An empty line still gets a section, so that the job carries a format for it.
    if (done_byte < text_of_line.size() || marks.empty())
        job.append(text_of_line.substr(done_byte), 0, normal);
    return txt::TextSystem::current().layout_uncached(job);
}

// A walk over the blocks, not the lines: there are a few hundred in the longest text.
std::size_t PlainEditor::block_of_line(std::size_t line) const {
    std::size_t first = 0;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        // The last block takes lines beyond the sum of the blocks as well, so the result is a
        // valid index whenever there are blocks.
        if (line < first + blocks_[b].lines || b + 1 == blocks_.size()) return b;
        first += blocks_[b].lines;
    }
    return 0;
}

// The block with the edited line grows by the new ones, which keeps the blocks' line counts adding
// up to the number of lines. Dropping its rows makes layout_text() join them again.
void PlainEditor::lines_came(std::size_t line, std::size_t added) {
    if (blocks_.empty()) return;
    Block& b = blocks_[block_of_line(line)];
    b.lines += added;
    b.rows.reset();
}

void PlainEditor::lines_went(std::size_t line, std::size_t removed) {
    if (blocks_.empty()) return;
    // Lines (line, line + removed] joined the line: each block gives up those it held.
    const std::size_t from = line + 1, to = line + 1 + removed;
    std::size_t at = 0;
    for (Block& b : blocks_) {
        const std::size_t end = at + b.lines;
        const std::size_t gone = std::min(to, end) > std::max(from, at) ? std::min(to, end) - std::max(from, at) : 0;
        if (gone > 0 || (line >= at && line < end)) b.rows.reset();
        b.lines -= gone;
        at = end;
    }
    std::erase_if(blocks_, [](const Block& b) { return b.lines == 0; });
}

// The rows of lines [first, first + count), each line's rows below the one before.
std::shared_ptr<const txt::RowBlock> PlainEditor::make_block(std::size_t first, std::size_t count) const {
    auto block = std::make_shared<txt::RowBlock>();
    const std::size_t n = line_layouts_.size();
    double top = 0;
    std::size_t chars = 0;
    for (std::size_t i = first; i < first + count; ++i) {
        const txt::Galley& part = *line_layouts_[i].galley;
        for (std::size_t k = 0; k < part.rows.size(); ++k) {
            txt::Row r = part.rows[k];
            // The last row of a line ends with a newline, except in the last line of the text,
            // which has none after it.
            if (k + 1 == part.rows.size() && i + 1 < n) r.ends_with_newline = true;
            block->min_x = std::min(block->min_x, r.min.x);
            block->max_x = std::max(block->max_x, r.max.x);
            block->tops.push_back(top);
            block->starts.push_back(chars);
            chars += r.char_count();
            block->rows.push_back(std::move(r));
        }
        if (!part.rows.empty()) top += double(part.rows.back().max.y);
        for (const auto& f : part.faces)
            if (std::find(block->faces.begin(), block->faces.end(), f) == block->faces.end()) block->faces.push_back(f);
    }
    // One entry more than there are rows, so the end of the last row can be read like the start of
    // a next one.
    block->starts.push_back(chars);
    block->height = top;
    return block;
}

// Lays the text out line by line, each line its own job through the engine's cache, and
// keeps the joined rows: an edit lays out only the lines it touched.
std::shared_ptr<const txt::Galley> PlainEditor::layout_text(float wrap_width) {
    txt::TextSystem& engine = txt::TextSystem::current();
    if (!indexed()) index_lines();
    // Everything outside the text and the hits that affects the layout. A change in one of these
    // values lays every line out again.
    const Shape shape{engine.store().version(), wrap_width, font_size(), monospace, wrap};
    const std::optional<document::edit::Range> now =
        current < hits.size() ? std::optional(hits[current]) : std::nullopt;
    const bool everything = !kept_ || shape_ != shape || blocks_.empty();
    // A changed list of hits compares the marks of every line, but check() lays out only those
    // whose marks really differ.
    const bool all_marks = everything || hits_version_ != laid_hits_;
    if (!everything && !all_marks && !layout_dirty_ && laid_current_ == now) return edit_galley_;

    const std::size_t n = line_layouts_.size();
    if (everything)
        for (LineLayout& l : line_layouts_) l.galley.reset();
    shape_ = shape;
    // The lines to look at: every line when the hits changed, else the edited ones and those
    // of the current hit as it was and as it is.
    std::vector<std::size_t> changed;
    auto check = [&](std::size_t line, std::size_t& hit) {
        std::vector<Mark> marks = marks_of(line, hit);
        LineLayout& l = line_layouts_[line];
        if (l.galley && marks == l.marks) return;
        l.galley = layout_line(line, marks, wrap_width);
        l.marks = std::move(marks);
        changed.push_back(line);
    };
    auto first_hit = [&](std::size_t line) {
        const std::size_t from = line_chars_[line];
        return std::size_t(std::partition_point(hits.begin(), hits.end(),
                                                [&](const document::edit::Range& h) { return h.end <= from; }) -
                           hits.begin());
    };
    auto check_lines = [&](std::size_t a, std::size_t b) {
        std::size_t hit = first_hit(a);
        for (std::size_t i = a; i <= b && i < n; ++i) check(i, hit);
    };
    if (all_marks) {
        check_lines(0, n - 1);
    } else {
        if (layout_dirty_) check_lines(layout_dirty_->first, layout_dirty_->last);
        // Stepping from one hit to another changes two highlights, so both places are looked at:
        // the one drawn last time and the one to draw now.
        for (const auto& r : {laid_current_, now})
            if (r) check_lines(line_of_char(r->start), line_of_char(r->end));
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    }
    layout_dirty_.reset();
    laid_hits_ = hits_version_;
    laid_current_ = now;

    // The blocks of the lines laid out again are made again; a block grown past twice its
    // size is cut up.
    const std::size_t size = std::max<std::size_t>(1, block_lines);
    if (everything) {
        blocks_.clear();
        for (std::size_t a = 0; a < n; a += size) blocks_.push_back({std::min(size, n - a), nullptr});
    } else {
        std::sort(changed.begin(), changed.end());
        std::size_t b = 0, at = 0;
        // The lines are in ascending order, so one walk over the blocks finds the block of each of
        // them.
        for (std::size_t line : changed) {
            while (b + 1 < blocks_.size() && line >= at + blocks_[b].lines) at += blocks_[b++].lines;
            blocks_[b].rows.reset();
        }
    }
    std::vector<Block> blocks;
    blocks.reserve(blocks_.size() + 1);
    std::size_t line = 0;
    for (Block& b : blocks_) {
        const std::size_t lines = b.lines;
        if (b.rows) {
            blocks.push_back(std::move(b));
        } else {
            // With a size of 100, a block of 250 lines becomes 100, 100 and 50, while one of 200
            // stays whole. The slack keeps a few new lines from cutting a block each time.
            const std::size_t cut = b.lines > 2 * size ? size : b.lines;
            for (std::size_t a = 0; a < b.lines; a += cut) {
                const std::size_t m = std::min(cut, b.lines - a);
                blocks.push_back({m, make_block(line + a, m)});
            }
        }
        line += lines;
    }
    blocks_ = std::move(blocks);
    std::vector<std::shared_ptr<const txt::RowBlock>> parts;
    parts.reserve(blocks_.size());
    for (const Block& b : blocks_) parts.push_back(b.rows);
    // A new galley is made around the blocks, most of which can be shared with the one before, so
    // a holder of the earlier galley still sees its rows as they were.
    auto joined = std::make_shared<txt::Galley>();
    joined->set_blocks(std::move(parts));
    kept_ = std::move(joined);
    edit_galley_ = kept_;
    return edit_galley_;
}

void PlainEditor::ui_edit() {
    const float size = font_size();
    // When the lines alone are taller than the view the scroll bar is certain: shown from the
    // first frame, it does not narrow the page (and lay every line out again) in the second.
    if (!indexed()) index_lines();
    const float lines_height = float(line_layouts_.size()) * size * kLineHeight;
    const ImGuiWindowFlags flags =
        lines_height > ImGui::GetContentRegionAvail().y ? ImGuiWindowFlags_AlwaysVerticalScrollbar : 0;
    if (ImGui::BeginChild("scroll", ImVec2(0, 0), false, flags)) {
        const float margin = std::min(127.0f, std::trunc(37.333336f * zoom_));
        const float avail_h = ImGui::GetContentRegionAvail().y;
        // ImGui adds the item spacing after the dummy, so the gap above the page comes to 16.
        ImGui::Dummy(ImVec2(0, 16 - ImGui::GetStyle().ItemSpacing.y));
        const ImVec2 page_min = ImGui::GetCursorScreenPos();
        const float page_w = std::max(2 * margin + 20, ImGui::GetContentRegionAvail().x);
        ImDrawList& draw = *ImGui::GetWindowDrawList();
        // The page's background depends on the height of the text area, which is known only after
        // it is shown. The text therefore goes to channel 1 first, and the page is drawn later
        // into channel 0, which ends up behind it.
        draw.ChannelsSplit(2);
        draw.ChannelsSetCurrent(1);
        ImGui::SetCursorScreenPos(ImVec2(page_min.x + margin, page_min.y + margin));
        Buffer buffer(*this);
        ui::text::TextAreaOptions opts;
        opts.width = page_w - 2 * margin;
        // Makes the page with its two margins reach down to the end of the view even for a short
        // text, so a click below the last line still lands in the area.
        opts.min_height = std::max(size, avail_h - 16 - 2 * margin);
        opts.undo = true;
        const ImGuiID area = text_id();
        // The area's history knows nothing of replacements: its offsets would be wrong.
        if (outside_edits_ != outside_edits_seen_) {
            outside_edits_seen_ = outside_edits_;
            ui::text::TextArea::state(area).undo.clear();
            ui::text::TextArea::state(area).redo.clear();
        }
        const auto layouter = [this](const TextBuffer&, float width) { return layout_text(width); };
        ui::text::TextAreaResponse r = ui::text::TextArea::show(area, buffer, layouter, opts);
        bool changed = r.changed;
        // Cutting and pasting happen after the area was shown and change the text as well, so they
        // count towards `changed`.
        if (r.clipboard != ui::text::Clipboard::None && ui::text::TextArea::apply_clipboard(area, buffer, r, true))
            changed = true;
        if (changed) edited();
        // Reads the rectangle of the last item, so no other item may be submitted between the text
        // area and this line.
        const ImVec2 area_max = ImGui::GetItemRectMax();
        const ImVec2 page_max(page_min.x + page_w, area_max.y + margin);
        ImGui::SetCursorScreenPos(ImVec2(page_min.x, page_max.y));
        ImGui::Dummy(ImVec2(page_w, 16));
        draw.ChannelsSetCurrent(0);
        draw.AddRectFilled(page_min, page_max, IM_COL32(255, 255, 255, 255));
        draw.AddRect(page_min, page_max, IM_COL32(208, 215, 222, 255));
        draw.ChannelsMerge();
        if (reveal) {
            const std::size_t at = *reveal;
            reveal.reset();
            // After an edit in this frame the offset refers to the new text, so the caret is
            // looked up in a layout made from it.
            const std::shared_ptr<const txt::Galley> g = changed ? layout_text(opts.width) : r.galley;
            const txt::Rect c = g->caret_rect(at);
            const ImVec2 o = r.origin;
            ImGui::ScrollToRect(ImGui::GetCurrentWindow(),
                                ImRect(ImVec2(o.x + c.min.x, o.y + c.min.y), ImVec2(o.x + c.max.x + 1, o.y + c.max.y)),
                                ImGuiScrollFlags_KeepVisibleCenterY | ImGuiScrollFlags_KeepVisibleEdgeX);
        }
        edit_galley_ = changed ? layout_text(opts.width) : r.galley;
    }
    ImGui::EndChild();
}

}  // namespace ovisto::desktop::editor::plain
