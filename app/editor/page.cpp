/*
 * Turns a ViewGeometry into pixel positions for pages and blocks. The grid functions build on the
 * pitch from metrics, a page plus its gap, to place a page, list those in a clip rectangle or find
 * the one under a point. fit_block and current_place share a Pager: the first may move it to a new
 * page, so it has to run before the second reads the position. page_sections gives page_bands the
 * section of each page, from which it picks the header and footer to show.
 */
#include "app/editor/page.hpp"

#include <algorithm>
#include <cmath>

namespace ovisto::desktop::editor::page {

// The shapes come back to front: the paper has to be painted over the shadow, which sits 2 px
// lower, and the border over the paper.
std::vector<Shape> page_shapes(ImVec2 min, ImVec2 max, ImU32 border) {
    std::vector<Shape> out;
    out.push_back({Shape::Kind::Shadow, ImVec2(min.x, min.y + 2), ImVec2(max.x, max.y + 2),
                   IM_COL32(0, 0, 0, 28), 0, 0, 12.0f});
    out.push_back({Shape::Kind::Paper, min, max, IM_COL32(255, 255, 255, 255), 0, 0, 0});
    out.push_back({Shape::Kind::Border, min, max, 0, border, 1.0f, 0});
    return out;
}

std::vector<Segment> corner_marks(const std::pair<ImVec2, ImVec2> (&corners)[4], float length) {
    std::vector<Segment> out;
    out.reserve(8);
    for (const auto& [p, d] : corners) {
        out.push_back({p, ImVec2(p.x + d.x * length, p.y)});
        out.push_back({p, ImVec2(p.x, p.y + d.y * length)});
    }
    return out;
}

// The zoom scales the page and its margins but not the gap in the pitch. The floor of 1 px keeps
// the text area positive when the margins take up the whole page.
Metrics metrics(const ViewGeometry& g, float web_height) {
    Metrics m;
    const float z = g.zoom;
    if (g.web) {
        m.width = g.web_width;
        m.height = web_height + 96 * z;
        m.left = m.right = m.top = 48 * z;
        m.bottom = 0;
        m.text_width = std::max(g.web_width - 96 * z, 1.0f);
        m.text_height = kUnbounded;
        m.pitch = ImVec2(m.width + kPageGap, m.height + kPageGap);
        return m;
    }
    const float k = kPxPerPt * z;
    m.width = g.page.width * k;
    m.height = g.page.height * k;
    m.left = g.page.margin_left * k;
    m.top = g.page.margin_top * k;
    m.right = g.page.margin_right * k;
    m.bottom = g.page.margin_bottom * k;
    m.text_width = std::max(m.width - m.left - m.right, 1.0f);
    m.text_height = std::max(m.height - m.top - m.bottom, 1.0f);
    m.pitch = ImVec2(m.width + kPageGap, m.height + kPageGap);
    return m;
}

ImVec2 page_corner(const ViewGeometry& g, ImVec2 origin, std::size_t p) {
    const Metrics m = metrics(g);
    // A column count of 0 is treated as 1, since it divides below. With 2 columns, page 5 lands in
    // column 1 of row 2.
    const std::size_t c = std::max<std::size_t>(g.columns, 1);
    return ImVec2(origin.x + m.pitch.x * static_cast<float>(p % c), origin.y + m.pitch.y * static_cast<float>(p / c));
}

std::vector<std::size_t> visible_pages(const ViewGeometry& g, ImVec2 origin, std::size_t count, ImVec2 clip_min,
                                       ImVec2 clip_max) {
    std::vector<std::size_t> out;
    const Metrics m = metrics(g);
    const std::size_t c = std::max<std::size_t>(g.columns, 1);
    if (count == 0 || m.pitch.y <= 0) return out;
    // Only the rows the clip rectangle reaches are looked at, so a long document costs the same.
    const float top = (clip_min.y - origin.y - m.height) / m.pitch.y;
    // This may start one row early, which the overlap test below drops. With pages 1000 high, a
    // pitch of 1024 and a clip 2100 below the origin, 1100 / 1024 gives row 1, although that row
    // ends at 2024.
    const std::size_t first_row = top > 0 ? static_cast<std::size_t>(std::floor(top)) : 0;
    // Rounds up, so 5 pages in 2 columns make 3 rows, the last one partly filled.
    const std::size_t rows = (count + c - 1) / c;
    for (std::size_t row = first_row; row < rows; ++row) {
        const float y = origin.y + m.pitch.y * static_cast<float>(row);
        if (y > clip_max.y) break;
        for (std::size_t col = 0; col < c; ++col) {
            const std::size_t p = row * c + col;
            if (p >= count) break;
            const float x = origin.x + m.pitch.x * static_cast<float>(col);
            if (x <= clip_max.x && x + m.width >= clip_min.x && y <= clip_max.y && y + m.height >= clip_min.y)
                out.push_back(p);
        }
    }
    return out;
}

// A point in a gap belongs to the page before it, and one above or left of the grid to the first
// row or column. With 5 pages in 2 columns, the free place at row 2, column 1 gives 5, capped to
// page 4.
std::size_t page_at(const ViewGeometry& g, ImVec2 origin, std::size_t count, ImVec2 point) {
    if (g.web || count == 0) return 0;
    const Metrics m = metrics(g);
    const std::size_t c = std::max<std::size_t>(g.columns, 1);
    const float fx = std::floor((point.x - origin.x) / m.pitch.x);
    const float fy = std::floor((point.y - origin.y) / m.pitch.y);
    const std::size_t col = fx > 0 ? static_cast<std::size_t>(fx) : 0;
    const std::size_t row = fy > 0 ? static_cast<std::size_t>(fy) : 0;
    return std::min(row * c + std::min(col, c - 1), count - 1);
}

Fit fit(std::uint8_t mode, bool web, float available, float page_width_pt, float zoom) {
    Fit out{zoom, 1};
    if (web) return out;
    const float t = page_width_pt * kPxPerPt;
    const float web_width = std::max(available - 48, 1.0f);
    auto columns_at = [&](float z) -> std::size_t {
        // Two pages with three gaps fill the width exactly; rounding must not lose the second.
        const float n = std::floor((available - 24) / (t * z + 24) * (1 + 1e-5f));
        // A quotient that is not finite cannot be converted to an integer, so it counts as no
        // columns.
        return n > 0 && std::isfinite(n) ? static_cast<std::size_t>(n) : 0;
    };
    if (mode == 1 && t > 0) {
        // 48 px of the width stay free: 1048 px for a page 800 px wide at zoom 1 gives a zoom of
        // 1.25.
        out.zoom = std::clamp(web_width / t, 0.5f, 3.0f);
    } else if (mode == 2 && t > 0) {
        // The current zoom stays when two pages already fit. Otherwise two pages and three gaps of
        // 24 px fill the width: 1672 px and pages of 800 px give 1600 / 1600, a zoom of 1. Where
        // the clamp at 0.5 still leaves no room for two, one column remains.
        std::size_t c = columns_at(zoom);
        if (c <= 1) {
            out.zoom = std::clamp((available - 72) / (2 * t), 0.5f, 3.0f);
            c = columns_at(out.zoom);
        }
        out.columns = std::max<std::size_t>(c, 1);
    }
    return out;
}

// Centres the pages the widest row really has, so one page in a grid of three columns sits in the
// middle. The inset does not drop below one gap.
float left_inset(const ViewGeometry& g, float available, std::size_t last_page_count) {
    const Metrics m = metrics(g);
    const float row = g.web ? g.web_width
                            : m.pitch.x * static_cast<float>(std::min(std::max<std::size_t>(last_page_count, 1),
                                                                      std::max<std::size_t>(g.columns, 1))) -
                                  kPageGap;
    return std::max((available - row) * 0.5f, kPageGap);
}

ImVec2 content_size(const ViewGeometry& g, std::size_t page_count, float web_height) {
    if (g.web) return ImVec2(g.web_width, web_height + 96 * g.zoom);
    const Metrics m = metrics(g);
    const std::size_t c = std::min(std::max<std::size_t>(g.columns, 1), std::max<std::size_t>(page_count, 1));
    const std::size_t rows = (std::max<std::size_t>(page_count, 1) + c - 1) / c;
    // The last column and row have no gap after them, so one is taken off on each axis.
    return ImVec2(m.pitch.x * static_cast<float>(c) - kPageGap, m.pitch.y * static_cast<float>(rows) - kPageGap);
}

void fit_block(layout::Pager& st, float h) {
    // With a body of 900, notes of 100 and 700 used, 100 px are left: a block of 120 moves to the
    // next page, which starts with no notes counted.
    if (st.used > 0 && std::max(st.body_height - st.notes_height - st.used, 0.0f) < h) {
        ++st.page;
        st.used = 0;
        st.notes_height = 0;
    }
}

ImVec2 current_place(const ViewGeometry& g, ImVec2 origin, const layout::Pager& st) {
    const float z = g.zoom;
    if (g.web) return ImVec2(origin.x + 48 * z, origin.y + 48 * z + st.used);
    const Metrics m = metrics(g);
    const ImVec2 corner = page_corner(g, origin, st.page);
    return ImVec2(corner.x + m.left, corner.y + m.top + st.used);
}

std::vector<std::size_t> page_sections(std::size_t count, const std::vector<std::pair<std::size_t, std::size_t>>& starts) {
    std::vector<std::size_t> out(count, 0);
    // Each start fills through to the last page and later entries overwrite earlier ones. Starts
    // {2, 1} and {5, 2} over 7 pages give 0 0 1 1 1 2 2; of two starts on one page, the later
    // entry wins.
    for (const auto& [page, section] : starts)
        for (std::size_t p = page; p < count; ++p) out[p] = section;
    return out;
}

PageBands page_bands(const document::Document& doc, const std::vector<std::size_t>& sections, std::size_t page) {
    using document::HeaderFooter;
    using document::Section;
    const std::size_t n = doc.sections.size();
    // The last section is read from doc.section, not from the list: with three sections, 0 and 1
    // come from the list and 2 from doc.section. An empty list also leads there.
    const auto section = [&](std::size_t s) -> const Section& { return s + 1 >= n ? doc.section : doc.sections[s].section; };
    const std::size_t last = n > 1 ? n - 1 : 0;
    std::size_t s = page < sections.size() ? std::min(sections[page], last) : last;
    PageBands out;
    out.first = page == 0 || (page < sections.size() && sections[page - 1] != sections[page]);
    const bool even = (page + 1) % 2 == 0;
    const auto pair_of = [&](const Section& x) {
        // The first-page pair is tested before the even one, so a section starting on an even page
        // shows its first-page pair if it has one.
        if (out.first && x.first_page) return PageBands::Pair::First;
        if (even && x.even_page) return PageBands::Pair::Even;
        return PageBands::Pair::Default;
    };
    const auto part = [](const Section& x, PageBands::Pair p) -> const HeaderFooter* {
        if (p == PageBands::Pair::First) return x.first_page ? &*x.first_page : nullptr;
        if (p == PageBands::Pair::Even) return x.even_page ? &*x.even_page : nullptr;
        return &x.header_footer;
    };
    const auto bare = [](const Section& x) {
        // A first-page pair keeps a section from being bare even when that pair is empty, while an
        // empty even-page pair does not.
        return x.header_footer.empty() && !x.first_page && (!x.even_page || x.even_page->empty());
    };
    if (s == last) {
        const Section& own = doc.section;
        const Section* before = n > 1 ? &doc.sections[n - 2].section : nullptr;
        // What the last section shows once the parts it leaves empty come from the one before.
        const bool linked_bare = bare(own) && (!before || (before->header_footer.empty()));
        if (!linked_bare) {
            out.pair = pair_of(own);
            // pair_of names a pair that this same section has, so part cannot return null here.
            // The section before may lack that pair, which is why theirs is checked below.
            const HeaderFooter& mine = *part(own, out.pair);
            const HeaderFooter* theirs = before ? part(*before, out.pair) : nullptr;
            out.header_own = !mine.header.empty() || !theirs || theirs->header.empty();
            out.footer_own = !mine.footer.empty() || !theirs || theirs->footer.empty();
            out.header = out.header_own ? &mine.header : &theirs->header;
            out.footer = out.footer_own ? &mine.footer : &theirs->footer;
            return out;
        }
    }
    const Section* own = &section(s);
    while (s > 0 && bare(*own)) own = &section(--s);
    // The pair is chosen again for the section the walk stopped at, because the page's own section
    // may have pairs that this one lacks.
    out.pair = pair_of(*own);
    const HeaderFooter& hf = *part(*own, out.pair);
    out.header = &hf.header;
    out.footer = &hf.footer;
    out.header_own = out.footer_own = own == &doc.section;
    return out;
}

}  // namespace ovisto::desktop::editor::page
