// RTF to the document model, the content half: finishing paragraphs (role, list, spacing,
// indents), tables from row and cell definitions, stories (notes, headers, footers,
// annotations) read into a flow of their own, pictures, RTFD attachments and kept objects.
#include <algorithm>
#include <cmath>
#include <set>

#include "core/base/ascii.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/utf8.hpp"
#include "core/document/chars.hpp"
#include "core/document/html/html.hpp"
#include "core/document/image_info.hpp"
#include "core/document/metrics.hpp"
#include "core/document/page_read.hpp"
#include "core/document/rtf/rtf_parser.hpp"

namespace ovisto::document::rtf {

namespace {

// The result is a view into the argument's characters, so it must not outlive them. Text of
// nothing but blanks gives an empty view.
std::string_view trim_ws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The style's name decides first, compared in lower case with outer blanks removed; its outline
// level counts only when the name matches none of the known ones. "heading 2 char" is not a number
// after the prefix, so it too falls through to the outline.
std::optional<Role> role_of_name(std::string_view raw, std::optional<std::int32_t> outline) {
    const std::string name = ascii_lower(trim_ws(raw));
    if (name.starts_with("heading ")) {
        const std::string_view num = trim_ws(std::string_view(name).substr(8));
        int n = 0;
        bool ok = !num.empty() && num.size() <= 3;
        for (char c : num) {
            if (c < '0' || c > '9') ok = false;
            else n = n * 10 + (c - '0');
        }
        // The model's headings stop at level 3 here, so the number is squeezed into 1 to 3:
        // "heading 7" gives level 3 and "heading 0" gives level 1. A number above 255 is not taken
        // as a heading name.
        if (ok && n <= 255) return Role::heading(static_cast<std::uint8_t>(std::max(std::min(n, 3), 1)));
    }
    if (name == "title") return Role::title();
    if (name == "quote" || name == "intense quote" || name == "block text") return Role::quote();
    if (name == "code" || name == "html preformatted" || name == "source code") return Role::code();
    // Outline levels count from 0, heading levels from 1: outline 1 gives heading 2, and outlines
    // 2 to 8 all give heading 3.
    if (outline && *outline >= 0 && *outline <= 8) return Role::heading(static_cast<std::uint8_t>(std::min(*outline + 1, 3)));
    return std::nullopt;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters that are not hex digits are skipped, even between the two digits of a byte, so line
// breaks in the data do no harm. The first digit waits in `high` until its partner comes, and a
// last digit without one is dropped: "4a 4" gives the single byte 0x4A.
std::string decode_hex(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    int high = -1;
    for (char c : text) {
        const int v = hex_digit(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// Stories hold paragraphs and no blocks, so a table is flattened row by row, cell by cell, and a
// block that is neither paragraph nor table, such as a rule, is left out. The paragraphs are moved
// out, which leaves `blocks` fit only to be discarded.
std::vector<Paragraph> story_paragraphs(std::vector<Block>& blocks) {
    std::vector<Paragraph> out;
    for (Block& b : blocks) {
        if (auto* p = as_paragraph(b)) {
            out.push_back(std::move(*p));
        } else if (auto* t = as_table(b)) {
            for (Row& r : t->rows)
                for (Cell& c : r.cells)
                    for (Paragraph& p : c.paragraphs) out.push_back(std::move(p));
        }
    }
    return out;
}

}  // namespace

bool within_pixel_cap(std::string_view data) {
    // In a PNG the width is the big-endian number at byte 16 and the height the one at byte 20,
    // hence the minimum of 24 bytes. Both are read into 64 bits, where the product of two 32-bit
    // numbers cannot overflow and slip under the cap.
    if (data.size() >= 24 && data.starts_with("\x89PNG\r\n\x1a\n")) {
        auto be32 = [&](std::size_t at) {
            std::uint64_t v = 0;
            for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(data[at + k]);
            return v;
        };
        return be32(16) * be32(20) <= limits::kImageMaxDeclaredPixels;
    }
    auto size = image_pixel_size(data);
    return !size || std::uint64_t{size->width} * size->height <= limits::kImageMaxDeclaredPixels;
}

// --- tables

void TableBuilder::end_cell(std::vector<Paragraph> paragraphs) {
    // Definitions are used up in order, one for each ended cell. A merged one opens no cell: it
    // widens the cell before it and moves that cell's right edge to its own, and the paragraphs
    // passed in are not kept. A merged definition that comes first in a row has nothing to widen
    // and is handled as an ordinary cell.
    if (next_definition_ < definitions_.size()) {
        const CellDef def = definitions_[next_definition_++];
        if (def.merged && !cells_.empty()) {
            cells_.back().span += 1;
            boundaries_.back() = def.boundary;
            return;
        }
        Cell c;
        c.paragraphs = std::move(paragraphs);
        cells_.push_back(std::move(c));
        boundaries_.push_back(def.boundary);
        return;
    }
    // A cell beyond the row's definitions has no known right edge. The empty boundary keeps
    // `boundaries_` in step with `cells_` and makes take() give up on a column grid for the whole
    // table. The index still advances, so it remains the count of cells ended in this row.
    ++next_definition_;
    Cell c;
    c.paragraphs = std::move(paragraphs);
    cells_.push_back(std::move(c));
    boundaries_.push_back(std::nullopt);
}

// The definitions stay in place and only the index goes back to the start, so a following row that
// brings none of its own reuses them. Rows and their boundaries are appended together, because
// take() looks up both with the same indexes. A row without cells adds nothing.
void TableBuilder::end_row() {
    next_definition_ = 0;
    if (cells_.empty()) return;
    Row r;
    r.cells = std::move(cells_);
    rows_.push_back(std::move(r));
    row_boundaries_.push_back(std::move(boundaries_));
    cells_.clear();
    boundaries_.clear();
}

// Closes whatever is still open, hands over the table and resets the builder for the next one.
// Paragraphs of a cell that was never ended become a last cell without a boundary, and an
// unfinished row is ended. With no rows the result is empty and the reset is not reached, so
// definitions already collected survive the call.
std::optional<Table> TableBuilder::take() {
    if (!cell_.empty()) {
        Cell c;
        c.paragraphs = std::move(cell_);
        cell_.clear();
        cells_.push_back(std::move(c));
        boundaries_.push_back(std::nullopt);
    }
    end_row();
    if (rows_.empty()) return std::nullopt;
    Table t;
    t.rows = std::move(rows_);
    // Column widths need the right edge of every cell. If one is missing, `widths` stays empty and
    // the cells keep the spans that end_cell counted from merged definitions.
    bool grid = true;
    for (const auto& row : row_boundaries_)
        for (const auto& b : row)
            if (!b) grid = false;
    if (grid) {
        std::set<std::int32_t> lines{0};
        for (const auto& row : row_boundaries_)
            for (const auto& b : row) lines.insert(*b);
        const std::vector<std::int32_t> g(lines.begin(), lines.end());
        for (std::size_t i = 1; i < g.size(); ++i)
            t.widths.push_back(static_cast<float>(static_cast<double>(g[i]) - g[i - 1]) / 20.0f);
        for (std::size_t ri = 0; ri < t.rows.size(); ++ri) {
            std::int32_t prev = 0;
            for (std::size_t ci = 0; ci < t.rows[ri].cells.size(); ++ci) {
                const std::int32_t b = *row_boundaries_[ri][ci];
                // grid lines g with prev < g <= b
                const auto lo = std::upper_bound(g.begin(), g.end(), prev);
                const auto hi = std::upper_bound(g.begin(), g.end(), b);
                const std::ptrdiff_t span = hi > lo ? hi - lo : 0;
                // An edge that does not lie beyond the previous one covers no line, yet a cell
                // must span at least one column. `prev` never moves back, so such an edge does not
                // make the next cell count columns twice.
                t.rows[ri].cells[ci].span = static_cast<std::size_t>(std::max<std::ptrdiff_t>(span, 1));
                prev = std::max(prev, b);
            }
        }
    }
    rows_.clear();
    row_boundaries_.clear();
    cells_.clear();
    boundaries_.clear();
    definitions_.clear();
    next_definition_ = 0;
    pending_merge_ = false;
    return t;
}

// --- paragraphs

Paragraph Parser::finish_paragraph() {
    // Builds a paragraph from the flow's current state and takes its runs, leaving the flow
    // without any. The state itself carries on to the next paragraph, except for the list marker
    // and its label, which are reset below. Since `ps` refers to the live state, those resets must
    // come after its last use.
    const ParagraphState& ps = flow_.state;
    Paragraph p;
    const bool list = ps.marker || ps.list_item;
    std::uint8_t level = 0;
    if (list) {
        if (ps.level) {
            level = *ps.level;
        } else {
            // Without an explicit level the depth comes from the left indent, one level for each
            // 720 twips: 720 or less is level 0, 1440 is level 1, and the depth stops at 8.
            const std::int32_t steps = std::max(ps.left / 720, 1) - 1;
            level = static_cast<std::uint8_t>(std::min(steps, 8));
        }
        // The list table says what the item is; the list text only what an older reader shows.
        std::optional<std::pair<ListKind, std::string>> listed;
        // table_label also advances the list's counters, so it has to run exactly once for each
        // finished list paragraph; a second call would skip a number.
        if (ps.list_override) listed = table_label(*ps.list_override, level);
        const ListKind kind = listed                ? listed->first
                              : ps.numbering        ? *ps.numbering
                              : ps.marker           ? *ps.marker
                                                    : ListKind::Bullet;
        p.style.list = ListItem{kind, level};
        // The number as the source shows it, for the formats and the export that number lists
        // their own way.
        const std::optional<std::string>& label = listed && !listed->second.empty() ? listed->second : ps.label;
        if (kind == ListKind::Numbered && label) {
            p.inherited.label = *label;
            p.inherited.label_for = p.style.list;
        }
    }
    std::optional<Role> role;
    if (ps.style) {
        auto it = styles_.find(*ps.style);
        if (it != styles_.end()) role = role_of_name(it->second.name, it->second.outline);
    }
    // The paragraph's own outline level counts only when its style gave no role, so a style named
    // "quote" stays a quote whatever the outline says.
    if (!role && ps.outline && *ps.outline >= 0 && *ps.outline <= 8)
        role = Role::heading(static_cast<std::uint8_t>(std::min(*ps.outline + 1, 3)));
    p.style.role = role.value_or(Role::body());
    if (ps.space_before) p.style.space_before = static_cast<float>(*ps.space_before) / 20.0f;
    if (ps.space_after) p.style.space_after = static_cast<float>(*ps.space_after) / 20.0f;
    // A line value is a multiple of single spacing only when `multiple` is set, with 240 as one
    // line: 360 gives a line height of 1.5. Other values are left out of the style.
    if (ps.line && ps.multiple && *ps.line > 0) p.style.line_height = static_cast<float>(*ps.line) / 240.0f;
    p.style.indent_right = static_cast<float>(ps.right) / 20.0f;
    if (list) {
        // A list item's indents are stored relative to the usual place of its level, which is 720
        // twips for each level plus 720, with a first line hanging by 360. At level 1, left 1440
        // and first -360 both become 0, while left 1800 becomes 18 points. Working in double
        // avoids 32-bit overflow with extreme indents.
        p.style.indent_left = static_cast<float>(static_cast<double>(ps.left) - level * 720.0 - 720.0) / 20.0f;
        p.style.indent_first = static_cast<float>(static_cast<double>(ps.first) + 360.0) / 20.0f;
    } else {
        p.style.indent_left = static_cast<float>(ps.left) / 20.0f;
        p.style.indent_first = static_cast<float>(ps.first) / 20.0f;
    }
    p.style.align = ps.align;
    // Text that names no face is set in the document's default one.
    if (default_font_) {
        auto it = fonts_.find(*default_font_);
        if (it != fonts_.end()) p.inherited.font = it->second;
    }
    flow_.state.marker.reset();
    flow_.state.label.reset();
    drop_placeholder_ = false;
    std::vector<Run> runs = std::move(flow_.runs);
    flow_.runs.clear();
    const Role r = p.style.role;
    static const Symbol courier = Symbol::intern("Courier New");
    // What the role already implies is taken off the runs, so that they hold only what differs
    // from it: bold and 24, 18 or 14 points in headings, bold and 28 points in a title, italics in
    // a quote, Courier New in code. A heading 1 run of 20 points keeps its size.
    for (Run& run : runs) {
        RunStyle& s = run.style;
        switch (r.tag) {
            case Role::Tag::Title:
                s.bold = false;
                if (s.size && *s.size == 28.0f) s.size.reset();
                break;
            case Role::Tag::Heading: {
                s.bold = false;
                const float implied = r.level == 1 ? 24.0f : r.level == 2 ? 18.0f : 14.0f;
                if (s.size && *s.size == implied) s.size.reset();
                break;
            }
            case Role::Tag::Quote: s.italic = false; break;
            case Role::Tag::Code:
                if (s.font == courier) s.font.reset();
                break;
            case Role::Tag::Body: break;
        }
        if (run.is_text_run() && !run.wrapper)
            html::push_revised(p.runs, run.text.str(), run.style, run.revision);
        else
            p.runs.push_back(std::move(run));
    }
    return p;
}

namespace {

// Code 23 is a bullet and 255 is no number. table_label returns early for an item of such a level,
// but a deeper level's text may still refer to it, and then it contributes no number format.
metrics::NumberFormat nfc_format(std::int32_t nfc) {
    using F = metrics::NumberFormat;
    switch (nfc) {
        case 1: return F::UpperRoman;
        case 2: return F::LowerRoman;
        case 3: return F::UpperLetter;
        case 4: return F::LowerLetter;
        case 22: return F::DecimalZero;
        case 23:
        case 255: return F::None;
        default: return F::Decimal;
    }
}

}  // namespace

// Word's way: the items of overrides of one list count on together, an override that starts a
// level anew counts on its own, and an item starts the levels below it anew.
std::optional<std::pair<ListKind, std::string>> Parser::table_label(std::int32_t override, std::uint8_t level) {
    const auto o = overrides_.find(override);
    if (o == overrides_.end()) return std::nullopt;
    const auto l = lists_.find(o->second.list);
    // A level the list does not define gives no result, and finish_paragraph falls back to what
    // the paragraph itself says.
    if (l == lists_.end() || level >= l->second.count) return std::nullopt;
    const ListOverride& over = o->second;
    const ListDef& list = l->second;
    // A level redefined by the override wins over the same level of the list.
    auto def = [&](std::size_t k) -> const ListLevelDef& {
        if (auto it = over.levels.find(static_cast<std::uint8_t>(k)); it != over.levels.end()) return it->second;
        return list.levels[k];
    };
    // The flag in the key keeps list numbers and override numbers apart, as the two may coincide.
    // Overrides 3 and 4 of list 10 without starts share the key (false, 10) and count on together;
    // override 5 with a start counts alone under (true, 5).
    const bool own = !over.starts.empty();
    const auto key = std::make_pair(own, own ? override : over.list);
    auto found = list_counts_.find(key);
    if (found == list_counts_.end()) {
        found = list_counts_.try_emplace(key).first;
        // The start is stored less one because the first item adds one before it is shown: a start
        // of 5 is kept as 4 and the item reads 5. The 64-bit type holds even the smallest 32-bit
        // start less one.
        for (const auto& [k, start] : over.starts)
            if (k < found->second.size()) found->second[k] = std::int64_t{start} - 1;
    }
    auto& counts = found->second;
    // After items 1, 1.1 and 1.2, item 2 clears the second level, so the next one there is 2.1.
    // This comes before the bullet test, so a bullet item restarts the deeper levels as well,
    // though it does not count itself.
    for (std::size_t k = level + 1; k < counts.size(); ++k) counts[k].reset();
    const ListLevelDef& mine = def(level);
    if (mine.nfc == 23 || mine.nfc == 255) return std::make_pair(ListKind::Bullet, std::string());
    counts[level] = counts[level] ? *counts[level] + 1 : std::int64_t{mine.start};
    std::string label;
    // Values below 9 in the level's text stand for the number of that level, and anything else is
    // literal. With counts 2 and 3, the text {0, '.', 1, '.'} at level 1 gives "2.3.". A level
    // that has not counted yet shows its start.
    for (const char32_t c : mine.text) {
        if (c >= 9) {
            append_utf8(label, c);
            continue;
        }
        const ListLevelDef& of = def(c);
        const std::int64_t n = c <= level && counts[c] ? *counts[c] : of.start;
        // A "legal" level writes the numbers of the levels above it in decimal: under a Roman II,
        // its first item reads 2.1 and not II.1. Its own number keeps its own format.
        const metrics::NumberFormat f = mine.legal && c < level ? metrics::NumberFormat::Decimal : nfc_format(of.nfc);
        // The clamp comes before the cast, since a negative count would turn into a huge unsigned
        // number.
        label += metrics::number_text(f, static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, 1'000'000)));
    }
    return std::make_pair(ListKind::Numbered, std::string(trim_ws(label)));
}

// Inside a table the paragraph joins the open cell, and end_cell closes that cell later. Elsewhere
// an empty paragraph with a border becomes a horizontal rule, while one without a border is kept
// as an empty paragraph.
void Parser::end_paragraph() {
    const bool in_table = flow_.state.in_table;
    const bool border = flow_.state.border;
    Paragraph p = finish_paragraph();
    if (in_table) {
        flow_.table.cell_paragraphs().push_back(std::move(p));
    } else if (border && p.runs.empty()) {
        push_block(Rule{});
    } else {
        push_block(std::move(p));
    }
}

// A block outside the table ends it. The table is pushed first, or it would land after the text
// that follows it.
void Parser::push_block(Block block) {
    if (auto t = flow_.table.take()) flow_.blocks.push_back(std::move(*t));
    flow_.blocks.push_back(std::move(block));
}

// The run takes the style in force at this point, replacing any it came with, and bears no
// revision.
void Parser::push_atomic(Run run) {
    run.style = run_style();
    run.revision.reset();
    flow_.runs.push_back(std::move(run));
}

// The run refers to the image by its index in `images_`, so the image must be added first. That
// list is shared by the body and the stories and is not swapped when a story begins, so the
// indexes stay valid across both.
void Parser::push_image(Image image) {
    if (!flows()) return;
    images_.push_back(std::move(image));
    flow_.runs.push_back(Run::image_run(images_.size() - 1));
}

void Parser::end_cell() {
    // The runs still waiting become the cell's last paragraph, even when there are none, so an
    // empty cell still holds one paragraph. The list is emptied through the reference before the
    // cell is handed on, or the next cell would begin with this one's text.
    Paragraph p = finish_paragraph();
    auto& cell = flow_.table.cell_paragraphs();
    cell.push_back(std::move(p));
    std::vector<Paragraph> paragraphs = std::move(cell);
    cell.clear();
    flow_.table.end_cell(std::move(paragraphs));
}

// A nested cell does not become a table of its own: its text is added as a paragraph to the outer
// cell, which stays open.
void Parser::nest_cell() {
    Paragraph p = finish_paragraph();
    flow_.table.cell_paragraphs().push_back(std::move(p));
}

// --- stories

void Parser::enter_story(StoryKind kind) {
    own(Destination::Story, static_cast<std::uint8_t>(kind));
    // The surrounding flow, with its runs, state and open table, waits on a stack while the story
    // fills a fresh one. Stories may therefore nest, and finish_story must be called once for each
    // to bring the outer flow back.
    stories_.push_back(std::move(flow_));
    flow_ = Flow{};
}

void Parser::finish_story(StoryKind kind) {
    if (stories_.empty()) return;
    // Pending runs are closed as a last paragraph, and a story with no content at all is given one
    // too. A story that already has blocks or a table and no pending runs gets no extra empty
    // paragraph.
    if (!flow_.runs.empty() || (flow_.blocks.empty() && flow_.table.empty())) end_paragraph();
    if (auto t = flow_.table.take()) flow_.blocks.push_back(std::move(*t));
    std::vector<Paragraph> paragraphs = story_paragraphs(flow_.blocks);
    // The outer flow must be back before the switch, since the note and annotation cases add their
    // mark to the runs of the surrounding text.
    flow_ = std::move(stories_.back());
    stories_.pop_back();
    switch (kind) {
        case StoryKind::Header: header_ = std::move(paragraphs); break;
        case StoryKind::Footer: footer_ = std::move(paragraphs); break;
        case StoryKind::FirstHeader:
            first_header_ = std::move(paragraphs);
            have_first_ = true;
            break;
        case StoryKind::FirstFooter:
            first_footer_ = std::move(paragraphs);
            have_first_ = true;
            break;
        case StoryKind::Footnote: {
            Note note;
            note.paragraphs = std::move(paragraphs);
            notes_.push_back(std::move(note));
            Run run = Run::note_run(notes_.size() - 1);
            run.style = run_style();
            // The note's mark takes the style of the surrounding text but not its raised or
            // lowered position.
            run.style.vertical = VerticalAlign::Baseline;
            flow_.runs.push_back(std::move(run));
            break;
        }
        case StoryKind::Annotation: {
            Comment c;
            // Without a reference the id is the comment's index, "0" for the first. Author,
            // reference and date are cleared below so that they do not pass to the next
            // annotation.
            c.id = !comment_reference_.empty() ? comment_reference_ : std::to_string(comments_.size());
            c.author = comment_author_;
            for (std::size_t i = 0; i < paragraphs.size(); ++i) {
                if (i) c.text += '\n';
                for (const Run& r : paragraphs[i].runs) c.text += r.text.str();
            }
            c.date = comment_date_;
            comments_.push_back(std::move(c));
            Run run;
            run.text = chars::kObject;
            run.comment = comments_.size() - 1;
            push_atomic(std::move(run));
            comment_author_.clear();
            comment_reference_.clear();
            comment_date_.reset();
            break;
        }
    }
}

// --- pictures, attachments, objects

void Parser::finish_picture() {
    const Picture::Format format = picture_.format;
    const bool metafile = format == Picture::Format::Emf || format == Picture::Format::Wmf;
    if (format != Picture::Format::Png && format != Picture::Format::Jpeg && !metafile) return;
    // Goals are in twips and scales in percent: a goal of 2880 at 50 percent gives 72 points. A
    // missing or non-positive scale counts as 100, and without a positive goal there is no size.
    auto size = [](std::optional<std::int32_t> goal, std::optional<std::int32_t> scale) -> std::optional<float> {
        if (!goal || *goal <= 0) return std::nullopt;
        const double s = scale && *scale > 0 ? *scale : 100;
        return static_cast<float>(*goal / 20.0 * s / 100.0);
    };
    // A metafile's own extent is in hundredths of a millimetre; it has no pixels to measure.
    auto extent = [](std::optional<std::int32_t> hundredths, std::optional<std::int32_t> scale) -> std::optional<float> {
        if (!hundredths || *hundredths <= 0) return std::nullopt;
        const double s = scale && *scale > 0 ? *scale : 100;
        return static_cast<float>(*hundredths / 2540.0 * 72.0 * s / 100.0);
    };
    auto width = size(picture_.goal_width, picture_.scale_x);
    auto height = size(picture_.goal_height, picture_.scale_y);
    // The goal size wins, and a metafile's own extent only fills in a missing side: 2540
    // hundredths of a millimetre are one inch, so 72 points. For PNG and JPEG a missing side is
    // left as Image::from_data set it.
    if (metafile) {
        if (!width) width = extent(picture_.width, picture_.scale_x);
        if (!height) height = extent(picture_.height, picture_.scale_y);
    }
    // Binary data takes precedence over hex digits. The picture state is reset only after the
    // sizes and bytes have been taken from it, and before the returns below, so none of it reaches
    // the next picture.
    std::string data = !picture_.binary.empty() ? std::move(picture_.binary) : decode_hex(picture_.hex);
    picture_ = Picture{};
    if (data.empty()) return;
    std::string_view ext;
    switch (format) {
        case Picture::Format::Png: ext = "png"; break;
        case Picture::Format::Jpeg: ext = "jpeg"; break;
        case Picture::Format::Emf: ext = "emf"; break;
        default: ext = "wmf"; break;
    }
    if (metafile ? !is_metafile(data) : !within_pixel_cap(data)) return;
    Image image = Image::from_data(SharedBytes(std::move(data)), std::string(ext));
    if (width) image.width = *width;
    if (height) image.height = *height;
    push_image(std::move(image));
}

void Parser::finish_attachment() {
    // Set before any check, so it holds even when the attachment is turned down; finish_paragraph
    // clears it.
    drop_placeholder_ = true;
    const std::string name(trim_ws(attachment_name_));
    attachment_name_.clear();
    // The name must be one entry of the bundle itself: no path, no "." or "..", and no
    // symbolic link that leads out of the bundle.
    if (!bundle_ || name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        return;
    namespace fs = std::filesystem;
    std::error_code ec;
    // Both paths are resolved before they are compared, so a bundle that is itself reached through
    // a link still matches its entries. A missing file makes the second call report an error and
    // adds no image.
    const fs::path root = fs::canonical(*bundle_, ec);
    if (ec) return;
    const fs::path target = fs::canonical(root / name, ec);
    if (ec || target.parent_path() != root || !fs::is_regular_file(target, ec)) return;
    auto bytes = read_file(target, limits::kTextFileMaxBytes);
    if (!bytes || !within_pixel_cap(*bytes)) return;
    // The extension is what follows the last dot, in lower case: "Photo.JPG" gives "jpg", and a
    // name without a dot gives an empty one.
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : ascii_lower(std::string_view(name).substr(dot + 1));
    Image image = Image::from_data(SharedBytes(std::move(*bytes)), ext);
    if (attachment_width_ && *attachment_width_ > 0) image.width = static_cast<float>(*attachment_width_) / 20.0f;
    if (attachment_height_ && *attachment_height_ > 0) image.height = static_cast<float>(*attachment_height_) / 20.0f;
    push_image(std::move(image));
}

void Parser::finish_object(std::size_t start, std::size_t end) {
    // The range is half-open, as the lexer's offsets are: from the opening brace to just after the
    // closing one. The source text is kept as the run's native content, with bytes that are not
    // valid UTF-8 replaced.
    if (!flows() || start >= end || end > input_.size()) return;
    Run run;
    run.text = chars::kObject;
    run.native = Native{DocFormat::Rtf, lossy_utf8(input_.substr(start, end - start)), std::string()};
    flow_.runs.push_back(std::move(run));
}

// --- the document

Document Parser::assemble() {
    // Moves the collected parts out of the parser, so it can be called only once, after the
    // reading is done. It closes nothing itself: pending runs or an open table must already have
    // become blocks.
    Document d;
    d.blocks = std::move(flow_.blocks);
    d.images = std::move(images_);
    d.notes = std::move(notes_);
    d.comments = std::move(comments_);
    d.section.header_footer.header = std::move(header_);
    d.section.header_footer.footer = std::move(footer_);
    // A title page without first-page stories gets an empty header and footer, which differs from
    // having no first-page setting. First-page stories without a title page are not used.
    if (title_page_ && have_first_) d.section.first_page = HeaderFooter{std::move(first_header_), std::move(first_footer_)};
    else if (title_page_) d.section.first_page = HeaderFooter{};
    float w = page_width_, h = page_height_;
    // The sides are swapped only when the page is taller than wide, so sizes already given in
    // landscape are not turned back.
    if (landscape_ && h > w) std::swap(w, h);
    if (paper_given_) {
        const float lo = std::min(w, h), hi = std::max(w, h);
        // A4 as the model's default page has it, so that an A4 page reads back equal to it.
        const PageSetup a4;
        // Each pair has the short side first and is compared with the sorted sides, so one entry
        // serves both orientations. A page of 793 by 611 points is within 2 points of 792 by 612
        // on both sides and becomes exactly that, still in landscape.
        const float kSizes[][2] = {{a4.width, a4.height}, {612.0f, 792.0f}, {419.52756f, a4.width}, {612.0f, 1008.0f}};
        for (const auto& s : kSizes) {
            if (std::abs(lo - s[0]) <= 2.0f && std::abs(hi - s[1]) <= 2.0f) {
                if (w > h) {
                    w = s[1];
                    h = s[0];
                } else {
                    w = s[0];
                    h = s[1];
                }
                break;
            }
        }
    }
    // Sizes and margins clamp to a page of a few metres.
    auto& page = d.section.page;
    const PageSetup defaults;
    page.width = page::side_read(w, defaults.width);
    page.height = page::side_read(h, defaults.height);
    page.margin_top = page::margin_read(margin_top_, defaults.margin_top);
    page.margin_right = page::margin_read(margin_right_, defaults.margin_right);
    page.margin_bottom = page::margin_read(margin_bottom_, defaults.margin_bottom);
    page.margin_left = page::margin_read(margin_left_, defaults.margin_left);
    page.header_distance = page::margin_read(header_distance_, defaults.header_distance);
    page.footer_distance = page::margin_read(footer_distance_, defaults.footer_distance);
    return d;
}

}  // namespace ovisto::document::rtf
