/*
 * Turns a story's paragraphs into one galley of placed rows, with list markers, quote bars and,
 * given a pager, page positions. Each paragraph is planned and laid out by itself; the results are
 * joined, and one pass over the joined rows then sets their final places. Object runs and special
 * characters are replaced one for one, so character offsets keep matching the document's, with one
 * more counted for each paragraph break. The plans, the parts and the joined galley are kept
 * together, so an edited paragraph can be swapped in, and the memo overload decides whether to
 * reuse the layout, swap one paragraph or start again.
 */
#include "app/editor/layout.hpp"

#include <algorithm>

#include "core/base/utf8.hpp"
#include "core/document/chars.hpp"
#include "core/document/edit_style.hpp"
#include "core/document/metrics.hpp"

namespace ovisto::desktop::editor::layout {

namespace {

using document::Paragraph;
using document::Role;
using document::Run;
using document::RunStyle;
using Tag = Role::Tag;

constexpr ImU32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return IM_COL32(r, g, b, 255); }
ImU32 rgb(document::Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }

bool is_object_run(const Run& run) { return !run.is_text_run(); }

// Markup that is empty or all white space gives false, as there is no first character to compare
// from.
bool starts_after_space(std::string_view markup, std::string_view prefix) {
    const std::size_t at = markup.find_first_not_of(" \t\r\n");
    return at != std::string_view::npos && markup.substr(at).starts_with(prefix);
}

}  // namespace

// --- data

fonts::Resolved FontCache::resolve(Role role, const RunStyle& style) {
    // The request merges what the role implies with the run's own style, so a bold run in a
    // heading and a plain one share an answer. Keeping answers here means the shared registry is
    // locked once per distinct request, not once per run.
    fonts::FaceRequest request;
    request.font = style.font;
    request.bold = style.bold || role.is(Tag::Title) || role.is(Tag::Heading);
    request.italic = style.italic || role.is(Tag::Quote);
    if (role.is(Tag::Code)) request.generic = fonts::Generic::Mono;
    if (auto it = answers_.find(request); it != answers_.end()) return it->second;
    fonts::Resolved r = fonts::resolve(ui_, request);
    answers_.emplace(request, r);
    return r;
}

ui::text::TextFormat FontCache::format(const document::ParagraphStyle& ps, const Run& run, ImU32 background, float zoom) {
    const RunStyle& st = run.style;
    const fonts::Resolved face = resolve(ps.role, st);
    ui::text::TextFormat f;
    f.family = face.family;
    const bool note = run.note.has_value();
    // A note reference is drawn at 0.65 of the glyph size and aligned to the top of the row
    // further down, which makes it look raised without a superscript style.
    f.size = document::metrics::glyph_size(ps, st) * kPxPerPt * zoom * (note ? 0.65f : 1.0f);
    const bool raised = st.vertical != document::VerticalAlign::Baseline;
    // Only baseline text that is not a note sets a line height; small raised or lowered runs leave
    // the format's default. A 12 pt run at zoom 1 with no line height of its own gets 12 * 1.3333
    // * 1.2 * 1.15, about 22 px.
    if (!note && !raised)
        f.line_height = document::metrics::run_size(ps, st) * kPxPerPt * zoom * 1.2f * ps.line_height.value_or(1.15f);
    const bool inserted = run.revision && run.revision->kind == document::RevisionKind::Insert;
    const bool deleted = run.revision && run.revision->kind == document::RevisionKind::Delete;
    // The first match wins: objects are grey whatever their style, and revision colours hide the
    // run's own colour, which in turn hides the link colour.
    if (run.image || run.native || run.comment) f.color = rgb(138, 147, 160);
    else if (inserted) f.color = rgb(27, 127, 59);
    else if (deleted) f.color = rgb(198, 40, 40);
    else if (st.color) f.color = rgb(*st.color);
    else if (st.link) f.color = rgb(26, 95, 214);
    else f.color = rgb(31, 35, 40);
    // A mark's background covers highlight and code shading. Zero alpha means no mark, which is
    // why callers pass 0 for unmarked text.
    if ((background & IM_COL32_A_MASK) != 0) f.background = background;
    else if (st.highlight) f.background = rgb(*st.highlight);
    else if (ps.role.is(Tag::Code)) f.background = rgb(242, 244, 247);
    else f.background = 0;
    // Slanting is asked of the engine only when the face has no italic of its own; a real italic
    // face would otherwise be slanted twice.
    f.italics = (st.italic || ps.role.is(Tag::Quote)) && face.synthetic_italic;
    // Lines grow with the zoom but stay at least 1 px thick, so they remain visible when zoomed
    // out.
    const float line = std::max(zoom, 1.0f);
    if (st.underline || st.link || inserted) f.underline = line, f.underline_color = f.color;
    if (st.strike || deleted) f.strike = line, f.strike_color = f.color;
    f.valign = st.vertical == document::VerticalAlign::Superscript || note ? ui::text::VAlign::Top : ui::text::VAlign::Bottom;
    return f;
}

// --- layout

std::optional<char32_t> display_atom(const Run& run) {
    // A single character must stand for the note to keep offsets aligned: indexes 0 to 8 show as 1
    // to 9, and from index 9 on all show as an asterisk.
    if (run.note) return *run.note <= 8 ? char32_t(U'1' + *run.note) : U'*';
    if (run.field) return U'#';
    if (run.comment) return char32_t(0xE166);
    if (!run.native) return char32_t(0x25C6);
    const std::string_view m = run.native->markup;
    // These markers show nothing, yet they still hold a place in the document's character count,
    // so they become a zero-width space rather than no text.
    for (std::string_view p : {"<text:change", "<office:annotation-end", "<w:commentRangeStart", "<w:commentRangeEnd",
                               "<text:bookmark", "<text:reference-mark", "<text:toc-mark", "<text:user-index-mark",
                               "<text:alphabetical-index-mark"})
        if (starts_after_space(m, p)) return char32_t(0x200B);
    // A field shows its result: its start, code, separator and end take no room.
    if (m.starts_with("<w:r><w:fldChar") || m.starts_with("<w:r><w:instrText")) return char32_t(0x200B);
    // A symbol shows its character unless the font alone knows it (a private-use code).
    if (m.starts_with("<w:r><w:sym")) {
        // The symbol's text is used only if it is exactly one character: the decoded length must
        // cover the whole string. Empty text, longer text and private-use codes fall through to
        // the diamond.
        const std::string& t = run.native->text;
        std::size_t len = 0;
        const char32_t c = t.empty() ? 0 : document::chars::decode(t, 0, &len);
        if (c && len == t.size() && (c < U'\uE000' || c > U'\uF8FF')) return c;
    }
    return char32_t(0x25C6);
}

void push_run(ui::text::LayoutJob& job, const Run& run, std::optional<char32_t> atom, std::size_t from, std::size_t to,
              const ui::text::TextFormat& format) {
    if (from >= to) return;
    const std::string& text = run.text.str();
    // The untouched text may be used only when the whole run is wanted and it holds neither a line
    // separator (the three bytes are U+2028 in UTF-8) nor an object character, since both need
    // replacing below.
    if (!atom && from == 0 && to >= run.char_len() && text.find("\xE2\x80\xA8") == std::string::npos &&
        text.find(document::chars::kObject) == std::string::npos) {
        // The common run: its text as it stands.
        job.append(text, 0, format);
        return;
    }
    std::string out;
    std::size_t index = 0;
    // The index counts characters while the position counts bytes. For "añb" with from 1 and to 3,
    // index 1 begins at byte 1 and takes two bytes, index 2 begins at byte 3, and "ñb" is
    // appended.
    for (std::size_t at = 0; at < text.size() && index < to; ++index) {
        std::size_t len = 1;
        const char32_t c = document::chars::decode(text, at, &len);
        at += len;
        if (index < from) continue;
        if (atom) append_utf8(out, *atom);
        else if (c == 0x2028) out += '\n';
        else if (c == document::chars::kObjectChar) append_utf8(out, 0x25C6);
        else append_utf8(out, c);
    }
    job.append(out, 0, format);
}

// Cuts each run where the mark background changes and appends the pieces in order. The offset is
// the paragraph's start in the story, because marks are given in story offsets.
ui::text::LayoutJob paragraph_job(FontCache& cache, const Paragraph& p, std::size_t offset, const FlowStyle& style,
                                  float width) {
    ui::text::LayoutJob job;
    job.wrap_width = width;
    job.justify = p.style.align == document::Align::Justify;
    std::size_t pos = offset;
    for (const Run& run : p.runs) {
        const std::size_t len = run.char_len();
        std::vector<const std::pair<document::edit::Range, ImU32>*> marks;
        // Ranges are half open. A run covering 10 to 15 skips a mark of 15 to 18, as 15 < 15
        // fails.
        for (const auto& m : style.marks)
            if (m.first.start < pos + len && pos < m.first.end) marks.push_back(&m);
        const std::optional<char32_t> atom = is_object_run(run) ? display_atom(run) : std::nullopt;
        if (marks.empty()) {
            push_run(job, run, atom, 0, len, cache.format(p.style, run, 0, style.zoom));
        } else {
            auto background = [&](std::size_t k) {
                ImU32 bg = 0;
                // There is no early exit: the last mark covering the character sets the colour,
                // which is how later marks win.
                for (const auto* m : marks)
                    if (m->first.start <= pos + k && pos + k < m->first.end) bg = m->second;
                return bg;
            };
            // Characters with equal background go out together, one section per stretch. A
            // ten-character run at offset 0 with a mark on 3 to 6 gives the pieces 0 to 3, 3 to 6
            // and 6 to 10.
            for (std::size_t k = 0; k < len;) {
                const ImU32 bg = background(k);
                std::size_t e = k + 1;
                while (e < len && background(e) == bg) ++e;
                push_run(job, run, atom, k, e, cache.format(p.style, run, bg, style.zoom));
                k = e;
            }
        }
        pos += len;
    }
    // An empty paragraph still gets one empty section, so its row takes its height from the
    // paragraph's format and the call to front() below has a section to work on.
    if (job.sections.empty()) {
        const Run plain = p.runs.empty() ? Run{} : p.runs.front();
        job.append("", 0, cache.format(p.style, plain, 0, style.zoom));
    }
    // Only a positive indent becomes leading space here. A negative one is applied by
    // position_rows, which shifts the first row left; list paragraphs get neither.
    const float first = p.style.indent_first * kPxPerPt * style.zoom;
    if (!p.style.list && first > 0) job.sections.front().leading_space = first;
    return job;
}

// Sections are recorded by the page their own pages begin on. If section 0 ends on page 2 and
// section 1 needs a new page, the pager moves to page 3 and records (3, 1); if section 1 is
// continuous, (3, 1) is recorded too but rows keep filling page 2.
void end_section(Pager& pg, std::size_t ended) {
    const std::size_t next = ended + 1;
    if (pg.geometry.web || !pg.section_new_page || next >= pg.section_new_page->size()) return;
    if ((*pg.section_new_page)[next]) {
        ++pg.page;
        pg.used = 0;
        pg.notes_height = 0;
        pg.section_pages.emplace_back(pg.page, next);
    } else {
        pg.section_pages.emplace_back(pg.page + 1, next);
    }
}

void position_rows(ui::text::Galley& g, std::span<const Paragraph> paragraphs, std::span<const Placement> placements,
                   const FlowStyle& style, std::optional<Pager>& pager, float width) {
    const float z = style.zoom;
    const std::size_t n = std::min(paragraphs.size(), placements.size());
    float y = 0;
    auto note_height = [&](std::size_t note) {
        return style.note_heights && note < style.note_heights->size() ? (*style.note_heights)[note] : 0.0f;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Placement& pl = placements[i];
        const document::ParagraphStyle& ps = paragraphs[i].style;
        // The width left for alignment is kept at 1 px or more, as in plan_paragraph, so large
        // indents cannot make it negative.
        const float a = std::max(1.0f, width - pl.x - ps.indent_right * kPxPerPt * z);
        const float f = ps.list ? 0.0f : ps.indent_first * kPxPerPt * z;
        if (pager) {
            // Space before a paragraph is dropped at the top of a page and capped at the body
            // height. Without a pager, only the story's first paragraph drops it.
            if (pager->used > 0) pager->used = std::min(pager->used + pl.before, pager->body_height);
        } else if (i > 0) {
            y += pl.before;
        }
        std::size_t s = 0;
        for (std::size_t k = 0; k < pl.row_count && pl.first_row + k < g.rows.size(); ++k) {
            ui::text::Row& r = g.rows[pl.first_row + k];
            // Character counts matter only to note anchors; most paragraphs have none, and the
            // count is a look into the row's characters.
            const std::size_t count = pl.notes.empty() ? 0 : r.char_count();
            std::vector<std::size_t> notes;
            float h = 0;
            for (const auto& [at, note] : pl.notes) {
                // The variable s is the paragraph offset of the row's first character, so a note
                // belongs to the row whose half-open range holds its anchor. Its height then
                // counts towards that row's need for room.
                if (at >= s && at < s + count) {
                    notes.push_back(note);
                    h += note_height(note);
                }
            }
            const float rw = r.size.x;
            float align = 0;
            if (ps.align == document::Align::Center) align = std::max(0.0f, (a - rw) * 0.5f);
            else if (ps.align == document::Align::End) align = std::max(0.0f, a - rw);
            const float x = pl.x + r.layout_x + align + (k == 0 && f < 0 ? f : 0.0f);
            const float rh = r.size.y;
            ImVec2 to;
            if (!pager) {
                to = {x, y};
                y += rh;
            } else {
                Pager& pg = *pager;
                // A page breaks only if something is already on it; a row taller than the whole
                // body is therefore placed at the top of a page instead of being pushed on
                // forever.
                if (pg.used > 0) {
                    // Room is what rows and kept footnotes leave. With a body of 600, 540 used and
                    // 40 kept for notes, 20 px remain, so a 22 px row starts the next page.
                    const float room = std::max(0.0f, pg.body_height - pg.notes_height - pg.used);
                    if (room < rh + h || room < rh) {
                        ++pg.page;
                        pg.notes_height = 0;
                        pg.used = 0;
                    }
                }
                const float top = pg.used;
                pg.used += rh;
                ImVec2 page_origin{0, 0}, text_offset{48 * z, 48 * z};
                if (!pg.geometry.web) {
                    const document::PageSetup& ps_page = pg.geometry.page;
                    const ImVec2 pitch{ps_page.width * kPxPerPt * z + 24, ps_page.height * kPxPerPt * z + 24};
                    const std::size_t c = std::max<std::size_t>(1, pg.geometry.columns);
                    // Pages fill the grid row by row: with 2 columns, page 5 is in column 1 of row
                    // 2, counting from 0. The 24 px gap in the pitch does not scale with the zoom.
                    page_origin = {pitch.x * float(pg.page % c), pitch.y * float(pg.page / c)};
                    text_offset = {ps_page.margin_left * kPxPerPt * z, ps_page.margin_top * kPxPerPt * z};
                }
                // Page positions are in grid coordinates; subtracting the origin turns them into
                // coordinates of the story's text area.
                to = {x + page_origin.x + text_offset.x - pg.origin.x, top + page_origin.y + text_offset.y - pg.origin.y};
                for (std::size_t note : notes) pg.note_pages.emplace_back(pg.page, note);
                // Added only after the row is placed, so the notes anchored in it shrink the room
                // for the rows that follow on the same page.
                pg.notes_height += h;
            }
            r.move_to(to);
            s += count;
        }
        if (pager) {
            // Capping at the body height leaves no room rather than a negative amount, so the next
            // row simply opens a new page.
            if (pager->used > 0) pager->used = std::min(pager->used + pl.after, pager->body_height);
            if (const auto& ended = paragraphs[i].inherited.section_end) end_section(*pager, *ended);
        } else if (i + 1 < n) {
            y += pl.after;
        }
    }
    g.update_bounds();
}

namespace {

// What one paragraph contributes before its rows exist: its job, its placement and its
// decorations (their rows still paragraph indexes).
struct Plan {
    ui::text::LayoutJob job;
    Placement placement;
    std::vector<Decoration> decorations;
};

// Builds what depends on this paragraph alone, apart from its list number and story offset. First
// row and row count stay 0 here, as they are known only once the job has been laid out.
Plan plan_paragraph(FontCache& cache, const Paragraph& p, std::size_t i, std::size_t o, std::optional<std::size_t> number,
                    const FlowStyle& style, float width) {
    const float z = style.zoom;
    const document::ParagraphStyle& ps = p.style;
    const float indent = document::metrics::left_indent(ps) * kPxPerPt * z;
    const float right = ps.indent_right * kPxPerPt * z;
    const float w = std::max(1.0f, width - indent - right);
    Plan plan;
    plan.job = paragraph_job(cache, p, o, style, w);
    if (ps.list) {
        const RunStyle st = p.runs.empty() ? RunStyle{} : p.runs.front().style;
        Marker m;
        m.text = document::metrics::list_marker(ps.list->kind, ps.list->level, number);
        // The marker takes the font and size of the paragraph's first run, or of a default style
        // when there are no runs.
        m.font = {cache.resolve(ps.role, st).family, document::metrics::glyph_size(ps, st) * kPxPerPt * z};
        m.row = i;
        m.x = indent - 8 * z;
        plan.decorations.emplace_back(std::move(m));
    }
    if (ps.role.is(Tag::Quote)) plan.decorations.emplace_back(QuoteBar{i, i + 1, indent - 16 * z});
    Placement& pl = plan.placement;
    std::size_t at = 0;
    // Note anchors are character offsets from the paragraph's start, the same count position_rows
    // keeps as it walks the rows.
    for (const Run& run : p.runs) {
        if (run.note) pl.notes.emplace_back(at, *run.note);
        at += run.char_len();
    }
    const bool strong = ps.role.is(Tag::Title) || ps.role.is(Tag::Heading);
    // As the PDF export spaces them: the paragraph's own, else its source style's and defaults'.
    pl.before = ps.space_before.value_or(p.inherited.space_before.value_or(strong ? 12.0f : 0.0f)) * kPxPerPt * z;
    // An ordinary paragraph with no spacing set gets 6 pt after it, 8 px at zoom 1; a title or
    // heading gets 12 pt before and 4 pt after.
    pl.after = ps.space_after.value_or(p.inherited.space_after.value_or(strong ? 4.0f : 6.0f)) * kPxPerPt * z;
    pl.x = indent;
    return plan;
}

}  // namespace

struct KeptFlow::Plans {
    std::vector<Plan> plans;
    std::vector<Placement> placements;  // apart, so rows are placed without copying them
};

// These are defaulted here because destroying or moving the unique_ptr to Plans needs the complete
// type, which the header only declares.
KeptFlow::KeptFlow() = default;
KeptFlow::~KeptFlow() = default;
KeptFlow::KeptFlow(KeptFlow&&) noexcept = default;
KeptFlow& KeptFlow::operator=(KeptFlow&&) noexcept = default;

// Works on copies, so the plans keep their paragraph indexes and this can run again after each
// edit. Placements must already hold their final first rows and row counts.
void KeptFlow::decorate() {
    layout.decorations.clear();
    for (std::size_t i = 0; i < plans_->plans.size(); ++i) {
        const Placement& pl = plans_->placements[i];
        for (Decoration d : plans_->plans[i].decorations) {
            if (auto* m = std::get_if<Marker>(&d)) m->row = pl.first_row;
            else if (auto* q = std::get_if<QuoteBar>(&d)) q->first = pl.first_row, q->end = pl.first_row + pl.row_count;
            layout.decorations.push_back(std::move(d));
        }
    }
}

// Joins the paragraphs' layouts and puts their rows in place.
void KeptFlow::assemble(std::span<const Paragraph> paragraphs, const FlowStyle& style, std::optional<Pager> pager,
                        float width) {
    std::vector<Placement>& placements = plans_->placements;
    std::size_t row = 0;
    // Rows are numbered through the whole story: parts with 2, 3 and 1 rows start at rows 0, 2 and
    // 5.
    for (std::size_t i = 0; i < placements.size(); ++i) {
        placements[i].first_row = row;
        placements[i].row_count = parts[i]->rows.size();
        row += placements[i].row_count;
    }
    decorate();
    galley_ = std::make_shared<ui::text::Galley>(ui::text::Galley::concat(parts));
    position_rows(*galley_, paragraphs, placements, style, pager, width);
    // Stored only after position_rows has advanced it, so the layout reports the last page reached
    // and the pages of notes and sections.
    layout.pager = std::move(pager);
    layout.laid_out = galley_;
}

KeptFlow keep_flow(ui::text::TextSystem& ui, std::span<const Paragraph> paragraphs, const FlowStyle& style,
                   std::optional<Pager> pager, float width) {
    const std::vector<std::optional<std::size_t>> numbers = document::edit::list_numbers(paragraphs);
    FontCache cache(ui);
    KeptFlow kept;
    kept.plans_ = std::make_unique<KeptFlow::Plans>();
    std::size_t o = 0;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        kept.plans_->plans.push_back(plan_paragraph(cache, paragraphs[i], i, o, numbers[i], style, width));
        kept.plans_->placements.push_back(kept.plans_->plans.back().placement);
        // The extra one is the paragraph break between two paragraphs in story offsets.
        o += paragraphs[i].char_len() + 1;
    }
    for (const Plan& p : kept.plans_->plans) kept.parts.push_back(ui.layout(p.job));
    kept.assemble(paragraphs, style, std::move(pager), width);
    return kept;
}

// The joined rows are changed in place: the edited paragraph's rows replaced, every row moved.
// A laid-out text someone else still holds is copied first, so what they hold never changes.
void relayout_paragraph(KeptFlow& kept, ui::text::TextSystem& ui, std::span<const Paragraph> paragraphs,
                        std::size_t index, const FlowStyle& style, std::optional<Pager> pager, float width) {
    // The kept plans can be patched only when they match the paragraphs one for one; a fresh or
    // moved-from flow, another count or an index past the end starts again from the whole story.
    if (!kept.plans_ || !kept.galley_ || kept.plans_->plans.size() != paragraphs.size() || index >= paragraphs.size()) {
        kept = keep_flow(ui, paragraphs, style, std::move(pager), width);
        return;
    }
    std::size_t o = 0;
    for (std::size_t i = 0; i < index; ++i) o += paragraphs[i].char_len() + 1;
    std::optional<std::size_t> number;
    if (paragraphs[index].style.list) number = document::edit::list_numbers(paragraphs.first(index + 1))[index];
    FontCache cache(ui);
    Plan& plan = kept.plans_->plans[index] = plan_paragraph(cache, paragraphs[index], index, o, number, style, width);
    kept.parts[index] = ui.layout(plan.job);
    const ui::text::Galley& part = *kept.parts[index];

    // Held by `galley_` and `layout.laid_out` alone: free to change.
    if (kept.galley_.use_count() > 2) kept.galley_ = std::make_shared<ui::text::Galley>(*kept.galley_);
    ui::text::Galley& g = *kept.galley_;
    std::vector<Placement>& placements = kept.plans_->placements;
    // Taken before the new plan overwrites it, since the plan's placement has no rows yet and the
    // old range says which rows to cut out.
    const Placement old = placements[index];
    placements[index] = plan.placement;
    placements[index].first_row = old.first_row;
    placements[index].row_count = part.rows.size();
    const auto at = g.rows.begin() + std::ptrdiff_t(old.first_row);
    g.rows.erase(at, at + std::ptrdiff_t(old.row_count));
    g.rows.insert(g.rows.begin() + std::ptrdiff_t(old.first_row), part.rows.begin(), part.rows.end());
    // The part was laid out alone and cannot know that another paragraph follows, so the break
    // after its last row is marked here.
    if (index + 1 < paragraphs.size() && !part.rows.empty()) g.rows[old.first_row + part.rows.size() - 1].ends_with_newline = true;
    // Signed, because a paragraph may lose rows: going from 3 rows to 2 gives -1, and a later
    // paragraph starting at row 7 then starts at 6.
    const std::ptrdiff_t delta = std::ptrdiff_t(part.rows.size()) - std::ptrdiff_t(old.row_count);
    for (std::size_t i = index + 1; i < placements.size(); ++i)
        placements[i].first_row = std::size_t(std::ptrdiff_t(placements[i].first_row) + delta);
    // Faces the new rows brought in are added once each; those of the replaced rows stay, as other
    // rows may still use them.
    for (const auto& f : part.faces)
        if (std::find(g.faces.begin(), g.faces.end(), f) == g.faces.end()) g.faces.push_back(f);
    kept.decorate();
    // Every row is placed again, not just the new ones, because a change in height moves all that
    // follows and can shift page breaks. The pager must therefore be in its starting state.
    position_rows(g, paragraphs, placements, style, pager, width);
    kept.layout.pager = std::move(pager);
    // Needed when the galley was copied above: the layout would otherwise still show the old one.
    kept.layout.laid_out = kept.galley_;
}

FlowLayout layout_flow(ui::text::TextSystem& ui, std::span<const Paragraph> paragraphs, const FlowStyle& style,
                       std::optional<Pager> pager, float width) {
    // The flow dies here, but the returned layout shares ownership of the galley, so its rows live
    // on.
    return keep_flow(ui, paragraphs, style, std::move(pager), width).layout;
}

namespace {

// A missing list and an empty one count as equal. The size test comes before the comparison, so a
// null pointer is not dereferenced.
bool same_heights(const std::shared_ptr<const std::vector<float>>& a, const std::shared_ptr<const std::vector<float>>& b) {
    if (a == b) return true;
    const std::size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
    if (na != nb) return false;
    return na == 0 || *a == *b;
}

bool same_style(const FlowStyle& a, const FlowStyle& b) {
    return a.zoom == b.zoom && a.marks == b.marks && same_heights(a.note_heights, b.note_heights);
}

bool same_pager(const std::optional<Pager>& a, const std::optional<Pager>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    const auto same_starts = [](const auto& x, const auto& y) {
        if (x == y) return true;
        const std::size_t nx = x ? x->size() : 0, ny = y ? y->size() : 0;
        return nx == ny && (nx == 0 || *x == *y);
    };
    return a->note_pages == b->note_pages && a->geometry == b->geometry && a->page == b->page &&
           a->body_height == b->body_height && a->used == b->used && a->notes_height == b->notes_height &&
           a->origin.x == b->origin.x && a->origin.y == b->origin.y &&
           same_starts(a->section_new_page, b->section_new_page) && a->section_pages == b->section_pages;
}

}  // namespace

FlowLayout layout_flow(ui::text::TextSystem& ui, std::span<const Paragraph> paragraphs, const FlowStyle& style,
                       std::optional<Pager> pager, float width, FlowMemo& memo, MemoHint hint) {
    // Marks in the new style rule out reuse outright, and marks left in the memo's style fail the
    // comparison, so the frame after a search is cleared is laid out whole as well.
    const bool same_frame = memo.valid && style.marks.empty() && memo.width == width && same_style(memo.style, style) &&
                            same_pager(memo.pager, pager) && memo.paragraphs.size() == paragraphs.size();
    if (same_frame) {
        std::optional<std::size_t> changed;
        bool several = false;
        // A known hint is taken at its word and the comparison below is skipped, so a caller that
        // misses a change gets the old layout back.
        if (hint.known) changed = hint.changed;
        for (std::size_t i = 0; i < paragraphs.size() && !several && !hint.known; ++i) {
            if (paragraphs[i] == memo.paragraphs[i]) continue;
            // A second difference ends the search, since two changed paragraphs already call for a
            // whole layout.
            if (changed) several = true;
            changed = i;
        }
        if (!changed) return memo.kept.layout;
        if (!several && *changed < paragraphs.size()) {
            relayout_paragraph(memo.kept, ui, paragraphs, *changed, style, pager, width);
            // Only this copy needs refreshing; style, pager and width have just been found equal
            // to the memo's.
            memo.paragraphs[*changed] = paragraphs[*changed];
            ++memo.partial;
            return memo.kept.layout;
        }
    }
    // The pager is passed as a copy, so the memo stores its starting state, which the next frame's
    // pager is compared with; the advanced one is in the kept layout.
    memo.kept = keep_flow(ui, paragraphs, style, pager, width);
    memo.paragraphs.assign(paragraphs.begin(), paragraphs.end());
    memo.style = style;
    memo.pager = std::move(pager);
    memo.width = width;
    memo.valid = true;
    ++memo.whole;
    return memo.kept.layout;
}

}  // namespace ovisto::desktop::editor::layout
