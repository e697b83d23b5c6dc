#include "core/document/pdf_export/layout.hpp"

#include <algorithm>
#include <cmath>

namespace ovisto::document::pdf_export {

namespace {

using Tag = Role::Tag;

bool strong(Role r) { return r.is(Tag::Title) || r.is(Tag::Heading); }
float space_before(const Paragraph& p) { return p.style.space_before.value_or(strong(p.style.role) ? 12.0f : 0.0f); }
float space_after(const Paragraph& p) { return p.style.space_after.value_or(strong(p.style.role) ? 4.0f : 6.0f); }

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

void emit(const FaceSet& faces, Page& items, const Line& line, float x, float y) {
    const float xs = x + line.x_offset;
    if (line.role.is(Tag::Quote)) {
        items.emplace_back(LineItem{xs - 12, y, xs - 12, y + line.height, 2, {192, 198, 207}});
    } else if (line.role.is(Tag::Code)) {
        items.emplace_back(FillRect{xs - 4, y, xs + line.available + 4, y + line.height, {242, 244, 247}});
    }
    const float baseline = y + line.baseline;
    std::vector<Piece> runs;
    for (const Piece& p : line.pieces) {
        if (!runs.empty() && runs.back().look == p.look && std::abs(runs.back().x + runs.back().width - p.x) <= 0.01f) {
            runs.back().text += p.text;
            runs.back().width += p.width;
        } else {
            runs.push_back(p);
        }
    }
    for (const Piece& r : runs) {
        const Look& l = r.look;
        const float left = xs + r.x, right = left + r.width;
        const float b = baseline + l.shift;
        const Loaded& f = faces[l.face];
        const float top = b - f.ascent * l.size, bottom = b + f.descent * l.size;
        if (l.highlight) items.emplace_back(FillRect{left, top, right, bottom, *l.highlight});
        const float t = 0.05f * l.size;
        if (l.underline) items.emplace_back(LineItem{left, b + 0.12f * l.size, right, b + 0.12f * l.size, t, l.color});
        if (l.strike) items.emplace_back(LineItem{left, b - 0.3f * l.size, right, b - 0.3f * l.size, t, l.color});
        if (l.link) items.emplace_back(LinkItem{left, top, right, bottom, *l.link});
        if (!only_white_space(r.text)) items.emplace_back(TextItem{r.text, l, left, b});
    }
    for (const LineImage& i : line.images)
        items.emplace_back(ImageItem{xs + i.x, baseline - i.height, xs + i.x + i.width, baseline, i.image});
}

Layout::Layout(Typesetter typesetter, const PageSetup& setup)
    : ts_(std::move(typesetter)),
      setup_(setup),
      body_height_(std::max(setup.height - setup.margin_top - setup.margin_bottom, 36.0f)) {}

float Layout::content_width() const { return std::max(setup_.width - setup_.margin_left - setup_.margin_right, 36.0f); }

Page& Layout::page_items(std::size_t page) {
    if (pages_.size() <= page) pages_.resize(page + 1);
    return pages_[page];
}

void Layout::new_page() {
    ++page_;
    y_ = 0;
    notes_height_ = 0;
    std::vector<Line> waiting = std::move(pending_);
    pending_.clear();
    attach(std::move(waiting));
}

void Layout::attach(std::vector<Line> lines) {
    if (page_notes_.size() <= page_) page_notes_.resize(page_ + 1);
    for (Line& line : lines) {
        std::vector<Line>& here = page_notes_[page_];
        if (!pending_.empty()) {
            pending_.push_back(std::move(line));
        } else if (here.empty()) {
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
    if (y_ > 0 && needed > std::max(body_height_ - notes_height_ - y_, 0.0f)) new_page();
    const std::pair<std::size_t, float> at{page_, y_ + setup_.margin_top};
    y_ += height;
    attach(std::move(note_lines));
    return at;
}

void Layout::paragraph(const Paragraph& p, std::vector<std::size_t>& counters) {
    const auto [numbered, number] = count_list(p, counters);
    TypesetContext ctx;
    ctx.image_limit = body_height_;
    const std::vector<Line> lines = ts_.paragraph_lines(p, numbered, number, ctx, content_width());
    if (y_ > 0) y_ = std::min(y_ + space_before(p), body_height_);
    for (const Line& line : lines) {
        const auto [page, top] = place(line.notes, line.height);
        emit(ts_.faces(), page_items(page), line, setup_.margin_left, top);
    }
    if (y_ > 0) y_ = std::min(y_ + space_after(p), body_height_);
}

void Layout::table(const Table& t) {
    const float total = content_width();
    const std::vector<float> widths = t.column_widths(total);
    const std::size_t columns = widths.size();
    TypesetContext ctx;
    ctx.image_limit = body_height_;
    for (const Row& row : t.rows) {
        struct Placed {
            float x, width;
            Stacked stacked;
        };
        std::vector<Placed> cells;
        std::size_t col = 0;
        float tallest = 0;
        for (const Cell& cell : row.cells) {
            const std::size_t first = std::min(col, columns);
            const std::size_t last = std::min(col + cell.effective_span(), columns);
            float x = 0, w = 0;
            for (std::size_t c = 0; c < first; ++c) x += widths[c];
            for (std::size_t c = first; c < last; ++c) w += widths[c];
            col += cell.effective_span();
            Stacked s = stack(cell.paragraphs, ctx, w - 8);
            tallest = std::max(tallest, s.height);
            cells.push_back({x, w, std::move(s)});
        }
        const float height = tallest + 8;
        std::vector<std::size_t> notes;
        for (const Placed& c : cells)
            for (const auto& [offset, line] : c.stacked.lines) notes.insert(notes.end(), line.notes.begin(), line.notes.end());
        const auto [page, top] = place(notes, height);
        Page& items = page_items(page);
        for (const Placed& c : cells) {
            const float left = setup_.margin_left + c.x;
            for (const auto& [offset, line] : c.stacked.lines) emit(ts_.faces(), items, line, left + 4, top + 4 + offset);
            items.emplace_back(StrokeRect{left, top, left + c.width, top + height, 0.5f, kBlack});
        }
    }
    if (y_ > 0) y_ = std::min(y_ + 6, body_height_);
}

Layout::Stacked Layout::stack(const std::vector<Paragraph>& paragraphs, const TypesetContext& ctx, float width) {
    Stacked out;
    std::vector<std::size_t> counters;
    float y = 0;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const Paragraph& p = paragraphs[i];
        if (i > 0) y += space_before(p);
        const auto [numbered, number] = count_list(p, counters);
        for (Line& line : ts_.paragraph_lines(p, numbered, number, ctx, width)) {
            const float h = line.height;
            out.lines.emplace_back(y, std::move(line));
            y += h;
        }
        if (i + 1 < paragraphs.size()) y += space_after(p);
    }
    out.height = y;
    return out;
}

std::pair<std::vector<Page>, FaceSet> Layout::run() && {
    const Document& doc = ts_.document();
    std::vector<std::size_t> counters;
    for (const Block& block : doc.blocks) {
        if (const auto* p = std::get_if<Paragraph>(&block)) {
            paragraph(*p, counters);
        } else if (const auto* t = std::get_if<Table>(&block)) {
            table(*t);
        } else if (std::holds_alternative<PageBreak>(block)) {
            new_page();
        } else if (std::holds_alternative<Rule>(block)) {
            const auto [page, top] = place({}, 12.75f);
            page_items(page).emplace_back(LineItem{setup_.margin_left, top + 6.375f, setup_.margin_left + content_width(),
                                                   top + 6.375f, 0.75f, {154, 160, 168}});
        } else if (const auto* n = std::get_if<Native>(&block)) {
            paragraph(Paragraph::plain(n->text), counters);
        }
    }
    while (!pending_.empty()) new_page();
    const std::size_t count = std::max(pages_.size(), page_ + 1);
    pages_.resize(count);
    page_notes_.resize(count);
    const float width = content_width();
    for (std::size_t p = 0; p < count; ++p) {
        Page& items = pages_[p];
        const std::vector<Line>& notes = page_notes_[p];
        if (!notes.empty()) {
            float total = 0;
            for (const Line& l : notes) total += l.height;
            float y = setup_.margin_top + body_height_ - total;
            items.emplace_back(LineItem{setup_.margin_left, y - 4, setup_.margin_left + width / 3, y - 4, 0.5f, kBlack});
            for (const Line& l : notes) {
                emit(ts_.faces(), items, l, setup_.margin_left, y);
                y += l.height;
            }
        }
        const Section& section = doc.section;
        const HeaderFooter& hf = (p == 0 && section.first_page) ? *section.first_page : section.header_footer;
        TypesetContext ctx;
        ctx.fields = PageFields{static_cast<std::uint32_t>(p + 1), static_cast<std::uint32_t>(count)};
        ctx.image_limit = body_height_;
        const Stacked header = stack(hf.header, ctx, width);
        for (const auto& [offset, line] : header.lines)
            emit(ts_.faces(), items, line, setup_.margin_left, setup_.header_distance + offset);
        const Stacked footer = stack(hf.footer, ctx, width);
        const float footer_top = setup_.height - setup_.footer_distance - footer.height;
        for (const auto& [offset, line] : footer.lines) emit(ts_.faces(), items, line, setup_.margin_left, footer_top + offset);
    }
    return {std::move(pages_), ts_.take_faces()};
}

}  // namespace ovisto::document::pdf_export
