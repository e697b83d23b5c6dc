/*
 * Builds and applies character formatting changes, reports the formatting at a position or over a
 * selection, and numbers and indents list paragraphs. A factory fills in a change's kind and the
 * one value that kind needs, and applying it reads that value alone. Positions run through the
 * whole flow, with one position for the break after each paragraph; the functions here turn them
 * into a paragraph and an offset. Applying a change over a range cuts runs at its ends, restyles
 * the runs between and then normalizes the paragraph.
 */
#include "core/document/edit_style.hpp"

#include <algorithm>
#include <cmath>

namespace ovisto::document::edit {

// --- style changes

StyleChange StyleChange::flagged(Kind kind, bool on) {
    StyleChange c;
    c.kind = kind;
    c.flag = on;
    return c;
}

StyleChange StyleChange::with_style(const RunStyle& style) {
    StyleChange c;
    c.kind = Kind::Style;
    c.style = style;
    return c;
}

StyleChange StyleChange::set_size(std::optional<float> size) {
    StyleChange c;
    c.kind = Kind::Size;
    c.size = size;
    return c;
}

StyleChange StyleChange::grow(float amount) {
    StyleChange c;
    c.kind = Kind::Grow;
    c.amount = amount;
    return c;
}

StyleChange StyleChange::color(std::optional<Rgb> rgb) {
    StyleChange c;
    c.kind = Kind::Color;
    c.rgb = rgb;
    return c;
}

StyleChange StyleChange::font(std::optional<Symbol> font) {
    StyleChange c;
    c.kind = Kind::Font;
    c.symbol = font;
    return c;
}

StyleChange StyleChange::highlight(std::optional<Rgb> rgb) {
    StyleChange c;
    c.kind = Kind::Highlight;
    c.rgb = rgb;
    return c;
}

StyleChange StyleChange::set_vertical(VerticalAlign vertical) {
    StyleChange c;
    c.kind = Kind::Vertical;
    c.vertical = vertical;
    return c;
}

StyleChange StyleChange::link(std::optional<Symbol> target) {
    StyleChange c;
    c.kind = Kind::Link;
    c.symbol = target;
    return c;
}

void StyleChange::apply(RunStyle& s) const {
    switch (kind) {
        case Kind::Style: {
            // The link is saved before the whole style is overwritten and put back after, so
            // restyling linked text does not unlink it.
            auto link = s.link;
            s = style;
            s.link = link;
            break;
        }
        case Kind::Bold:
            s.bold = flag;
            break;
        case Kind::Italic:
            s.italic = flag;
            break;
        case Kind::Underline:
            s.underline = flag;
            break;
        case Kind::Strike:
            s.strike = flag;
            break;
        case Kind::Size:
            s.size = size;
            break;
        case Kind::Grow: {
            // A size that is not a number (from a damaged file) counts as absent.
            float base = s.size && !std::isnan(*s.size) ? *s.size : 11.0f;
            // Growing 11 by -20 stops at 1, and growing 1637 by 5 stops at 1638. The result is
            // stored even when the run had no size, so the run has an explicit size from then on.
            float grown = std::fmin(std::fmax(base + amount, kMinFontSize), kMaxFontSize);
            s.size = grown;
            break;
        }
        case Kind::Color:
            s.color = rgb;
            break;
        case Kind::Font:
            s.font = symbol;
            break;
        case Kind::Highlight:
            s.highlight = rgb;
            break;
        case Kind::Vertical:
            // The toggle looks at each run by itself: over a range where some runs already have
            // this position, those return to the baseline while the others take it.
            s.vertical = s.vertical == vertical ? VerticalAlign::Baseline : vertical;
            break;
        case Kind::Link:
            s.link = symbol;
            break;
        case Kind::Clear: {
            auto link = s.link;
            s = RunStyle{};
            s.link = link;
            break;
        }
    }
}

// --- ranges

void apply(Flow& flow, std::size_t start, std::size_t end, const StyleChange& change) {
    if (start >= end || flow.empty()) return;
    std::size_t g = 0;
    for (auto& p : flow) {
        if (g >= end) break;
        std::size_t n = p.char_len();
        // The range is clipped to this paragraph. With paragraphs of 5 and 4 characters and the
        // range 3 to 8, the first gives offsets 3 to 5 and the second, which begins at 6, gives 0
        // to 2.
        std::size_t lo = std::max(start, g);
        std::size_t hi = std::min(end, g + n);
        if (lo < hi) {
            // The lower end is cut first: a later cut further right leaves index i valid, while
            // the opposite order could shift j.
            std::size_t i = boundary(p, lo - g);
            std::size_t j = boundary(p, hi - g);
            for (std::size_t k = i; k < j; ++k) change.apply(p.runs[k].style);
            // Normalizing waits until the loop is done, because it may change the number of runs
            // that i and j count.
            normalize(p);
        }
        // The extra 1 is the paragraph break, which holds a position but belongs to no run.
        g += n + 1;
    }
}

RunStyle style_at(std::span<const Paragraph> flow, std::size_t position) {
    if (flow.empty()) return {};
    Location at = locate(flow, position);
    return detail::style_in(flow[at.paragraph], at.offset);
}

// The last text run that begins before the offset, else the first text run.
RunStyle detail::style_in(const Paragraph& p, std::size_t offset) {
    const Run* last_before = nullptr;
    const Run* first_text = nullptr;
    std::size_t before = 0;
    for (const auto& run : p.runs) {
        // A run that begins exactly at the offset is not considered, so text typed between two
        // runs follows the left one. With "ab" bold and "cd" plain, offset 2 gives bold and offset
        // 3 gives plain; offset 0 has no run before it and falls through to the first text run.
        if (before >= offset) break;
        if (run.is_text_run()) last_before = &run;
        before += run.char_len();
    }
    if (last_before) return last_before->style;
    for (const auto& run : p.runs) {
        if (run.is_text_run()) {
            first_text = &run;
            break;
        }
    }
    // An empty paragraph's text takes its mark's formatting.
    if (!first_text) return p.inherited.mark.value_or(RunStyle{});
    return first_text->style;
}

RunStyle range_style(std::span<const Paragraph> flow, Range selection) {
    std::vector<const RunStyle*> styles;
    std::size_t g = 0;
    for (const auto& p : flow) {
        if (g > selection.end) break;
        std::size_t at = g;
        for (const auto& run : p.runs) {
            std::size_t len = run.char_len();
            // Both comparisons are strict, so a run that merely touches an end of the selection
            // does not influence the result.
            if (run.is_text_run() && at < selection.end && selection.start < at + len)
                styles.push_back(&run.style);
            at += len;
        }
        g = at + 1;
    }
    // Reached by a caret at the edge of a run or in an empty paragraph, and by a selection holding
    // no text run.
    if (styles.empty()) return style_at(flow, selection.start);
    RunStyle out = *styles.front();
    // The first run's style is the starting point and each run can only take away from it: a flag
    // once cleared or a value once emptied stays so. Sizes 11, 12 and 11 therefore show no size.
    for (const RunStyle* s : styles) {
        out.bold = out.bold && s->bold;
        out.italic = out.italic && s->italic;
        out.underline = out.underline && s->underline;
        out.strike = out.strike && s->strike;
        if (out.size != s->size) out.size.reset();
        if (out.font != s->font) out.font.reset();
        if (out.link != s->link) out.link.reset();
        if (out.color != s->color) out.color.reset();
        if (out.highlight != s->highlight) out.highlight.reset();
    }
    return out;
}

Range paragraphs_in(std::span<const Paragraph> flow, Range selection) {
    if (flow.empty()) return {};
    std::size_t first = locate(flow, selection.start).paragraph;
    // A selection whose end lies before its start counts as a caret at the start. The returned
    // range excludes its end, so a caret in the first paragraph gives 0 to 1.
    std::size_t last = locate(flow, std::max(selection.start, selection.end)).paragraph;
    return {first, last + 1};
}

std::vector<std::optional<std::size_t>> list_numbers(std::span<const Paragraph> paragraphs) {
    std::vector<std::optional<std::size_t>> out;
    out.reserve(paragraphs.size());
    std::vector<std::size_t> counters;
    for (const auto& p : paragraphs) {
        // A paragraph outside any list drops the counters of all levels, so the next numbered item
        // starts again at 1.
        if (!p.style.list) {
            counters.clear();
            out.emplace_back();
            continue;
        }
        std::size_t level = p.style.list->level;
        // Resizing forgets deeper levels and adds zeroes for new ones, so a sublist restarts under
        // each new parent. Numbered items at levels 0, 1, 1, 0, 1 get 1, 1, 2, 2, 1. A bulleted
        // item leaves its own level's counter alone, and numbering continues after it.
        counters.resize(level + 1, 0);
        if (p.style.list->kind == ListKind::Numbered) {
            out.emplace_back(++counters[level]);
        } else {
            out.emplace_back();
        }
    }
    return out;
}

bool shift_list_level(Flow& flow, Range selection, int step) {
    if (flow.empty()) return false;
    Range touched = paragraphs_in(flow, selection);
    bool changed = false;
    for (std::size_t i = touched.start; i < touched.end && i < flow.size(); ++i) {
        auto& list = flow[i].style.list;
        if (!list) continue;
        // The sum is made in a wide signed type, so a negative step from level 0 goes below zero
        // and is clamped instead of wrapping around.
        long long level = static_cast<long long>(list->level) + step;
        level = std::min<long long>(std::max<long long>(level, 0), kMaxListLevel);
        // An item already at the limit does not count as moved: stepping only level 8 items deeper
        // returns false.
        if (level != list->level) {
            list->level = static_cast<std::uint8_t>(level);
            changed = true;
        }
    }
    return changed;
}

}  // namespace ovisto::document::edit
