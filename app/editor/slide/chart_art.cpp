// Charts drawn from the values their parts cache: a title, a legend, a value axis with its
// gridlines and labels, and the plots (bars, lines, areas, pies, doughnuts, scatters, bubbles,
// radars) laid out as office programs lay out a chart of their default look.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "app/editor/slide/art.hpp"
#include "app/ui/host.hpp"
#include "app/ui/text/text_system.hpp"

namespace ovisto::desktop::slide_editor::art {

namespace {

namespace chart = pres::chart;

constexpr ImU32 kGrid = IM_COL32(0xB3, 0xB3, 0xB3, 255);
constexpr ImU32 kLabel = IM_COL32(0x00, 0x00, 0x00, 255);

ImU32 u32(const pres::Rgb& c, int alpha = 255) { return IM_COL32(c.r, c.g, c.b, alpha); }

// A piece of laid-out text that may be absent. Without a galley it measures 0 by 0 and draw_label
// skips it, so layout code can add up widths and heights without testing for text.
struct Label {
    std::shared_ptr<const text::Galley> galley;
    float width() const { return galley ? galley->max.x - galley->min.x : 0; }
    float height() const { return galley ? galley->max.y : 0; }
};

// Lays out one piece of text in the label colour, `size` being screen points. Below kSmallestText
// it returns an empty Label, so in a tiny chart the labels vanish and take no room.
Label label(std::string_view s, float size, bool strong = false) {
    if (size < kSmallestText) return {};
    text::TextFormat f;
    f.family = strong ? text::kStrong : text::kProportional;
    f.size = size;
    f.color = kLabel;
    text::LayoutJob job;
    job.append(std::string(s), 0, f);
    return {text::TextSystem::current().layout(job)};
}

// Paints the label with its top-left corner at `at`, cut to the clip rectangle that `draw` has at
// that moment.
void draw_label(ImDrawList& draw, const Label& l, ImVec2 at) {
    if (!l.galley) return;
    text::TextSystem::current().paint(draw, *l.galley, at, text::Rect{draw.GetClipRectMin(), draw.GetClipRectMax()},
                                      ui::host().textures);
}

// A tick's value with the decimals its step needs.
std::string tick_text(double v, double step) {
    // Multiplies the step by ten until it is whole, within a relative tolerance for binary
    // rounding, and counts the rounds, at most six. A step of 0.25 goes to 2.5 and then 25, which
    // gives two decimals.
    int decimals = 0;
    for (double s = step; decimals < 6 && std::abs(s - std::round(s)) > 1e-9 * std::max(1.0, std::abs(s)); s *= 10) ++decimals;
    // Ticks come from repeated addition, so the one at zero may hold a tiny remainder, which could
    // print as "-0".
    if (std::abs(v) < step * 1e-9) v = 0;
    // In the general number format: no trailing zeros ("0.5", "1", "1.5").
    std::string t = fmt::format("{:.{}f}", v, decimals);
    // Zeros are stripped only behind a decimal point, so "100" keeps its own and the loop ends at
    // the point at the latest. With a step of 0.25, "0.50" becomes "0.5" and "1.00" becomes "1".
    if (t.find('.') != std::string::npos) {
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
    }
    return t;
}

// Whether the kind is drawn against a value axis. Radar counts as having none although it has its
// own rings and spokes, so paint_chart tests for it separately.
bool axes_of(chart::Kind k) { return k != chart::Kind::Pie && k != chart::Kind::Doughnut && k != chart::Kind::Radar; }

// A series' colour, or its point's where the plot varies them.
pres::Rgb colour_of(const chart::Chart& c, const chart::Plot& plot, std::size_t series, std::size_t point,
                    std::size_t series_base) {
    // The first match wins: the point's own fill, the palette by point for a lone varied series,
    // the series' fill, its line colour for kinds drawn as lines, then the palette by series.
    const chart::Series& s = plot.series[series];
    for (const auto& [idx, fill] : s.point_fills)
        if (idx == point) return fill;
    if (plot.vary_colors && plot.series.size() == 1) return c.automatic(point);
    if (s.fill) return *s.fill;
    if ((plot.kind == chart::Kind::Line || plot.kind == chart::Kind::Scatter || plot.kind == chart::Kind::Radar) && s.line)
        return *s.line;
    // `series_base` counts the series of the plots before this one, so plots sharing a chart don't
    // repeat palette entries: after a bar plot of two series, the first line series takes entry 2.
    return c.automatic(series_base + series);
}

// Fills a slice between two angles in radians, measured clockwise from twelve o'clock, hence sine
// for x and minus cosine for y. An `inner` radius above 0 leaves a hole.
void wedge(ImDrawList& draw, ImVec2 centre, float outer, float inner, float from, float to, ImU32 colour) {
    // A full turn gets 96 segments and smaller slices their share, about 24 for a quarter. At
    // least two keep a very thin slice a polygon with some area.
    const int segments = std::max(2, int(std::ceil((to - from) / (2 * std::numbers::pi_v<float>) * 96)));
    std::vector<ImVec2> points;
    for (int i = 0; i <= segments; ++i) {
        const float t = from + (to - from) * float(i) / float(segments);
        points.emplace_back(centre.x + outer * std::sin(t), centre.y - outer * std::cos(t));
    }
    if (inner <= 0) {
        points.push_back(centre);
    } else {
        // The inner arc is walked backwards so that the outline runs out along one arc and home
        // along the other without crossing itself. The result is concave, which fill_polygon
        // accepts.
        for (int i = segments; i >= 0; --i) {
            const float t = from + (to - from) * float(i) / float(segments);
            points.emplace_back(centre.x + inner * std::sin(t), centre.y - inner * std::cos(t));
        }
    }
    fill_polygon(draw, points, colour);
}

// A square centred on the point, `r` being half its side.
void marker(ImDrawList& draw, ImVec2 p, float r, ImU32 colour) {
    draw.AddRectFilled(ImVec2(p.x - r, p.y - r), ImVec2(p.x + r, p.y + r), colour);
}

}  // namespace

// Works by shrinking one rectangle, lo to hi: the title, the legend and then the axis labels each
// cut their room from it, and the plots fill what is left. The order matters, since each step
// measures against the space the former ones left. The first plot decides the layout: a pie,
// doughnut or radar is drawn alone and returns early, while the other kinds share one value scale,
// and all their plots are drawn over the gridlines in file order.
void paint_chart(ImDrawList& draw, ImVec2 min, ImVec2 max, const pres::chart::Chart& c, double scale) {
    if (c.plots.empty()) return;
    const float pt = float(kEmuPerPoint * scale);  // screen points per point
    if (c.background) draw.AddRectFilled(min, max, u32(*c.background));
    const float w = max.x - min.x, h = max.y - min.y;
    // Comes after the background, so a frame too small for a plot still shows its colour.
    if (w < 4 || h < 4) return;
    const float size = c.text_size * pt;
    // Three per cent of the shorter side, at least 2: a frame of 400 by 200 gets 6.
    const float pad = std::max(2.0f, std::min(w, h) * 0.03f);
    ImVec2 lo{min.x + pad, min.y + pad}, hi{max.x - pad, max.y - pad};

    if (c.title) {
        // The title in bold, a little larger than the labels, as the default look sets it.
        const Label t = label(*c.title, size * 1.2f, true);
        // Centred on the whole frame rather than on the padded plot area, and placed before the
        // legend narrows that area.
        draw_label(draw, t, ImVec2(std::floor((min.x + max.x - t.width()) * 0.5f), lo.y));
        lo.y += t.height() + pad;
    }

    // The legend's entries: series by name, or a lone varied series' points by category.
    const chart::Plot& first = c.plots.front();
    struct Entry {
        std::string name;
        ImU32 colour;
    };
    std::vector<Entry> entries;
    if (c.legend) {
        if (first.vary_colors && first.series.size() == 1 && !axes_of(first.kind)) {
            // A pie names its slices by category; one beyond the category list gets its number
            // counted from 1.
            for (std::size_t i = 0; i < first.series.front().values.size(); ++i)
                entries.push_back({i < c.categories.size() ? c.categories[i] : std::to_string(i + 1),
                                   u32(colour_of(c, first, 0, i, 0))});
        } else {
            // Runs on across the plots, for the default names as well as the colours. The drawing
            // loop at the end counts its `base` the same way, and the two must agree or the
            // legend's colours won't match the plots.
            std::size_t base = 0;
            for (const chart::Plot& p : c.plots) {
                for (std::size_t s = 0; s < p.series.size(); ++s)
                    entries.push_back({p.series[s].name.empty() ? fmt::format("Series {}", base + s + 1) : p.series[s].name,
                                       u32(colour_of(c, p, s, std::size_t(-1), base))});
                base += p.series.size();
            }
        }
    }
    if (!entries.empty()) {
        // All names are measured before any is drawn, since the widest sets the width of a side
        // legend and the tallest the row height.
        std::vector<Label> names;
        float widest = 0, row = 0;
        for (const Entry& e : entries) {
            names.push_back(label(e.name, size));
            widest = std::max(widest, names.back().width());
            row = std::max(row, names.back().height());
        }
        const float key = size * 0.6f, gap = size * 0.3f;
        const bool side = *c.legend == chart::LegendAt::Right || *c.legend == chart::LegendAt::Left;
        if (side) {
            const float lw = key + gap + widest;
            const float x = *c.legend == chart::LegendAt::Right ? hi.x - lw : lo.x;
            // Centres the block of rows in the height left under the title.
            float y = std::floor((lo.y + hi.y - row * float(entries.size())) * 0.5f);
            for (std::size_t i = 0; i < entries.size(); ++i, y += row) {
                draw.AddRectFilled(ImVec2(x, y + (row - key) * 0.5f), ImVec2(x + key, y + (row + key) * 0.5f), entries[i].colour);
                draw_label(draw, names[i], ImVec2(x + key + gap, y));
            }
            // Gives the legend's column and a pad up from the plot's side, so nothing drawn later
            // overlaps it.
            if (*c.legend == chart::LegendAt::Right) hi.x -= lw + pad;
            else lo.x += lw + pad;
        } else {
            float total = 0;
            for (const Label& n : names) total += key + gap + n.width() + size;
            // `total` counts a space of `size` after every entry, the last included. Adding one
            // back centres the visible part only.
            float x = std::floor((lo.x + hi.x - total + size) * 0.5f);
            // Any position other than right, left or bottom puts the row at the top, under the
            // title.
            const float y = *c.legend == chart::LegendAt::Bottom ? hi.y - row : lo.y;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                draw.AddRectFilled(ImVec2(x, y + (row - key) * 0.5f), ImVec2(x + key, y + (row + key) * 0.5f), entries[i].colour);
                draw_label(draw, names[i], ImVec2(x + key + gap, y));
                x += key + gap + names[i].width() + size;
            }
            if (*c.legend == chart::LegendAt::Bottom) hi.y -= row + pad;
            else lo.y += row + pad;
        }
    }
    if (hi.x - lo.x < 4 || hi.y - lo.y < 4) return;

    // At least 1, because the category band and the radar's angles divide by it.
    const std::size_t points = std::max<std::size_t>(1, c.points());

    if (!axes_of(first.kind) && first.kind != chart::Kind::Radar) {
        // A pie of the first series, as large as the plot's shorter side.
        const chart::Series* s = first.series.empty() ? nullptr : &first.series.front();
        if (!s) return;
        double total = 0;
        // Negative values count by their magnitude, here and in the sweep below, so the slices
        // still add up to a full turn. Missing ones count as 0 and get no slice.
        for (const auto& v : s->values) total += v ? std::abs(*v) : 0;
        if (!(total > 0)) return;
        const ImVec2 centre{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f};
        const float r = std::min(hi.x - lo.x, hi.y - lo.y) * 0.5f;
        float at = 0;
        for (std::size_t i = 0; i < s->values.size(); ++i) {
            const double v = s->values[i] ? std::abs(*s->values[i]) : 0;
            // The share of a full turn: with values 1 and 3 the first slice sweeps a quarter, π/2,
            // and the second starts where it ends.
            const float sweep = float(v / total * 2 * std::numbers::pi);
            if (sweep > 0) {
                // `hole` is a percentage of the outer radius: 50 with a radius of 80 leaves an
                // inner radius of 40.
                wedge(draw, centre, r, r * float(first.hole) / 100.0f, at, at + sweep, u32(colour_of(c, first, 0, i, 0)));
                // Slices are parted by thin white lines, as office programs draw them.
                draw.AddLine(centre, ImVec2(centre.x + r * std::sin(at), centre.y - r * std::cos(at)), IM_COL32_WHITE, 1.0f);
            }
            at += sweep;
        }
        return;
    }

    if (first.kind == chart::Kind::Radar) {
        double top = 0;
        for (const chart::Series& s : first.series)
            for (const auto& v : s.values)
                if (v) top = std::max(top, *v);
        const chart::Scale sc = chart::nice_scale(0, top > 0 ? top : 1, 5);
        const ImVec2 centre{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f};
        // The outer ring stays at 85 per cent of the half side, which leaves a margin around the
        // web.
        const float r = std::min(hi.x - lo.x, hi.y - lo.y) * 0.5f * 0.85f;
        // Places value `v` on spoke `i`, the first spoke pointing up and the rest following
        // clockwise. With four points, spoke 1 points right. The scale's low end is the centre and
        // its high end the outer ring.
        auto at = [&](std::size_t i, double v) {
            const float t = float(2 * std::numbers::pi * double(i) / double(points));
            const float d = float((v - sc.low) / (sc.high - sc.low)) * r;
            return ImVec2(centre.x + d * std::sin(t), centre.y - d * std::cos(t));
        };
        // Starts one step out, since the ring at the low end would be just the centre point. The
        // small allowance on the limit keeps the last ring when repeated addition lands slightly
        // above it.
        for (double v = sc.low + sc.step; v <= sc.high + sc.step * 1e-6; v += sc.step) {
            std::vector<ImVec2> ring;
            for (std::size_t i = 0; i < points; ++i) ring.push_back(at(i, v));
            draw.AddPolyline(ring.data(), int(ring.size()), kGrid, ImDrawFlags_Closed, 1.0f);
        }
        for (std::size_t i = 0; i < points; ++i) draw.AddLine(centre, at(i, sc.high), kGrid, 1.0f);
        for (std::size_t s = 0; s < first.series.size(); ++s) {
            std::vector<ImVec2> line;
            // A missing value is drawn as 0, so the polygon keeps a corner on that spoke.
            for (std::size_t i = 0; i < first.series[s].values.size(); ++i) line.push_back(at(i, first.series[s].values[i].value_or(0)));
            const ImU32 col = u32(colour_of(c, first, s, std::size_t(-1), 0));
            if (line.size() >= 2) draw.AddPolyline(line.data(), int(line.size()), col, ImDrawFlags_Closed, std::max(1.0f, 2.25f * pt));
        }
        return;
    }

    // The value range over every plot, stacked plots by their sums; bars and areas from 0.
    const bool xy = first.kind == chart::Kind::Scatter || first.kind == chart::Kind::Bubble;
    // Starting from reversed infinities makes a range that no value touched recognisable
    // afterwards, as its low end is still above its high end.
    double vlo = INFINITY, vhi = -INFINITY, xlo = INFINITY, xhi = -INFINITY;
    bool from_zero = false, percent = false;
    for (const chart::Plot& p : c.plots) {
        if (p.kind == chart::Kind::Bar || p.kind == chart::Kind::Area) from_zero = true;
        if (p.grouping == chart::Grouping::Percent) percent = true;
        if (p.grouping != chart::Grouping::Clustered && p.kind != chart::Kind::Scatter && p.kind != chart::Kind::Bubble) {
            for (std::size_t i = 0; i < points; ++i) {
                // Positive and negative values stack away from zero in opposite directions, so
                // they are summed apart: 3, -2 and 4 reach from -2 to 7. As both sums start at 0,
                // the range of a stacked plot includes zero.
                double pos = 0, neg = 0;
                for (const chart::Series& s : p.series)
                    if (i < s.values.size() && s.values[i]) (*s.values[i] >= 0 ? pos : neg) += *s.values[i];
                vlo = std::min(vlo, neg), vhi = std::max(vhi, pos);
            }
        } else {
            for (const chart::Series& s : p.series) {
                for (const auto& v : s.values)
                    if (v) vlo = std::min(vlo, *v), vhi = std::max(vhi, *v);
                for (double x : s.xs) xlo = std::min(xlo, x), xhi = std::max(xhi, x);
            }
        }
    }
    // With no values at all the axis runs from 0 to 1, so the chart still gets its frame and
    // labels.
    if (!(vlo <= vhi)) vlo = 0, vhi = 1;
    // Percent plots are drawn as shares, so the raw sums only tell whether anything is negative:
    // the range is 0 to 1, or -1 to 1 if so.
    if (percent) vlo = std::min(0.0, vlo < 0 ? -1.0 : 0.0), vhi = 1;
    // Other charts start at zero too unless their values lie close together near the top: 50 to
    // 100 starts at 0, as 50 is under five sixths of 100, while 90 to 100 keeps its narrow range.
    if (from_zero || (vlo >= 0 && vlo < vhi * 5 / 6)) vlo = std::min(vlo, 0.0), vhi = std::max(vhi, 0.0);
    // As many steps as the axis has room for labels a line and a half apart, at most six: a
    // small chart gets a coarser axis, as office programs draw it.
    const bool horizontal = first.horizontal && first.kind == chart::Kind::Bar;
    // An upright axis loses about a line and a half to the category labels, whose real height is
    // measured only later.
    const float along = horizontal ? hi.x - lo.x : hi.y - lo.y - size * 1.5f;
    // With 10-point labels, a length of 40 holds two steps; 120 would hold eight and is held to
    // six.
    const int steps = std::clamp(int(along / std::max(1.0f, size * 1.5f)), 2, 6);
    chart::Scale sc = chart::nice_scale(c.value_min.value_or(vlo), c.value_max.value_or(vhi), steps);
    // Limits set in the chart replace the rounded ones exactly. The step stays, and ticks are
    // counted from the low end.
    if (c.value_min) sc.low = *c.value_min;
    if (c.value_max) sc.high = *c.value_max;
    // Gives up on an empty or reversed range, a step that isn't positive, or more than 200 steps.
    // The tick loop relies on this to end soon, and value_at to divide by a range above zero.
    if (!(sc.high > sc.low) || !(sc.step > 0) || (sc.high - sc.low) / sc.step > 200) return;
    chart::Scale xs{};
    if (xy) {
        if (!(xlo <= xhi)) xlo = 0, xhi = 1;
        xs = chart::nice_scale(xlo, xhi, std::clamp(int((hi.x - lo.x) / std::max(1.0f, size * 3.0f)), 2, 6));
        if ((xs.high - xs.low) / xs.step > 200) return;
    }

    // Room for the labels: the values' on the left (at the bottom for horizontal bars), the
    // categories' the other way.
    std::vector<std::pair<double, Label>> ticks;
    float value_room = 0;
    for (double v = sc.low; v <= sc.high + sc.step * 1e-6; v += sc.step) {
        // Percent ticks stay shares in `ticks`, as value_at needs them, and only their text is
        // multiplied: 0.4 reads "40". With labels off the tick is still kept, because the
        // gridlines are drawn from it.
        ticks.emplace_back(v, c.value_labels ? label(tick_text(percent ? v * 100 : v, percent ? sc.step * 100 : sc.step), size) : Label{});
        value_room = std::max(value_room, horizontal ? ticks.back().second.height() : ticks.back().second.width());
    }
    std::vector<Label> cats;
    float cat_room = 0;
    if (c.category_labels) {
        if (xy) {
            // For scatters and bubbles `cats` holds the labels of the x scale's ticks, in order
            // from its low end; the drawing loop below recovers each tick's position from its
            // index.
            for (double v = xs.low; v <= xs.high + xs.step * 1e-6; v += xs.step) cats.push_back(label(tick_text(v, xs.step), size));
        } else {
            for (std::size_t i = 0; i < points; ++i)
                cats.push_back(label(i < c.categories.size() ? c.categories[i] : std::to_string(i + 1), size));
        }
        for (const Label& l : cats) cat_room = std::max(cat_room, horizontal ? l.width() : l.height());
    }
    // The padding is added only where labels take room, so a chart without them uses the full
    // area. From here lo and hi are final, and value_at and x_at capture them.
    if (horizontal) {
        lo.x += cat_room + (cat_room > 0 ? pad : 0);
        hi.y -= value_room + (value_room > 0 ? pad * 0.5f : 0);
    } else {
        lo.x += value_room + (value_room > 0 ? pad : 0);
        hi.y -= cat_room + (cat_room > 0 ? pad * 0.5f : 0);
    }
    if (hi.x - lo.x < 4 || hi.y - lo.y < 4) return;

    // Where a value lies along the value axis, in screen units.
    auto value_at = [&](double v) {
        double t = (v - sc.low) / (sc.high - sc.low);
        if (c.value_reversed) t = 1 - t;
        return horizontal ? float(lo.x + t * (hi.x - lo.x)) : float(hi.y - t * (hi.y - lo.y));
    };
    auto x_at = [&](double x) { return float(lo.x + (x - xs.low) / (xs.high - xs.low) * (hi.x - lo.x)); };

    // Gridlines and the value labels.
    for (const auto& [v, l] : ticks) {
        const float at = value_at(v);
        if (horizontal) {
            if (c.gridlines) draw.AddLine(ImVec2(at, lo.y), ImVec2(at, hi.y), kGrid, 1.0f);
            draw_label(draw, l, ImVec2(std::floor(at - l.width() * 0.5f), hi.y + pad * 0.5f));
        } else {
            if (c.gridlines) draw.AddLine(ImVec2(lo.x, at), ImVec2(hi.x, at), kGrid, 1.0f);
            draw_label(draw, l, ImVec2(lo.x - pad * 0.5f - l.width(), std::floor(at - l.height() * 0.5f)));
        }
    }
    // The category axis where the values are 0 (or at the range's end), its labels beside the plot.
    const float zero = value_at(std::clamp(0.0, sc.low, sc.high));
    if (horizontal)
        draw.AddLine(ImVec2(zero, lo.y), ImVec2(zero, hi.y), kGrid, 1.0f);
    else
        draw.AddLine(ImVec2(lo.x, zero), ImVec2(hi.x, zero), kGrid, 1.0f);
    if (!xy) draw.AddLine(horizontal ? ImVec2(lo.x, hi.y) : ImVec2(lo.x, lo.y), ImVec2(lo.x, hi.y), kGrid, 1.0f);
    // One category's share of the axis: five categories over 300 points get 60 each.
    const float band = (horizontal ? hi.y - lo.y : hi.x - lo.x) / float(points);
    for (std::size_t i = 0; i < cats.size(); ++i) {
        const Label& l = cats[i];
        if (xy) {
            const float x = x_at(xs.low + xs.step * double(i));
            draw_label(draw, l, ImVec2(std::floor(x - l.width() * 0.5f), hi.y + pad * 0.5f));
        } else if (horizontal) {
            // The first category at the bottom, as office programs stack horizontal bars.
            const float y = hi.y - band * (float(i) + 0.5f);
            draw_label(draw, l, ImVec2(lo.x - pad - l.width(), std::floor(y - l.height() * 0.5f)));
        } else {
            const float x = lo.x + band * (float(i) + 0.5f);
            draw_label(draw, l, ImVec2(std::floor(x - l.width() * 0.5f), hi.y + pad * 0.5f));
        }
    }

    std::size_t base = 0;
    for (const chart::Plot& p : c.plots) {
        const std::size_t n = p.series.size();
        const bool stacked = p.grouping != chart::Grouping::Clustered;
        // A stacked point's share of its category's total, for plots stacked to 100 per cent.
        auto sum_at = [&](std::size_t i) {
            double t = 0;
            for (const chart::Series& s : p.series)
                if (i < s.values.size() && s.values[i]) t += std::abs(*s.values[i]);
            return t > 0 ? t : 1.0;
        };
        // The value to plot, as a share when the plot is stacked to 100 per cent. A missing entry
        // gives none, which lets each kind of plot decide what a gap looks like.
        auto value = [&](std::size_t s, std::size_t i) -> std::optional<double> {
            if (i >= p.series[s].values.size() || !p.series[s].values[i]) return std::nullopt;
            const double v = *p.series[s].values[i];
            return p.grouping == chart::Grouping::Percent ? v / sum_at(i) : v;
        };
        // The level under series s at point i when stacked.
        auto under = [&](std::size_t s, std::size_t i, bool positive) {
            double t = 0;
            for (std::size_t k = 0; k < s; ++k)
                if (auto v = value(k, i); v && (*v >= 0) == positive) t += *v;
            return t;
        };
        const float thick = std::max(1.0f, 2.25f * pt);
        switch (p.kind) {
            case chart::Kind::Bar: {
                // The width of a category's cluster in bars, less what neighbours overlap, with
                // overlap and gap in per cent of a bar. Three bars overlapping by 50 take 2 bar
                // widths; a gap of 100 adds 1, so a band of 60 gives bars of 20, a step of 10 from
                // bar to bar and a lead of 10 at each end.
                const double slots = stacked ? 1.0 : double(n) - double(n > 0 ? n - 1 : 0) * double(p.overlap) / 100.0;
                const float bar = float(double(band) / (std::max(slots, 0.01) + double(p.gap) / 100.0));
                const float step = float(double(bar) * (1.0 - double(p.overlap) / 100.0));
                const float lead = (band - (stacked ? bar : bar + step * float(n > 0 ? n - 1 : 0))) * 0.5f;
                for (std::size_t s = 0; s < n; ++s) {
                    // Not drawn, yet still counted by `under`, so an unfilled series in a stack
                    // lifts the ones above it and leaves an empty space.
                    if (p.series[s].no_fill) continue;
                    for (std::size_t i = 0; i < points; ++i) {
                        const std::optional<double> v = value(s, i);
                        if (!v) continue;
                        const double from = stacked ? under(s, i, *v >= 0) : 0.0;
                        // Both ends are held to the scale, so with fixed axis limits a bar is cut
                        // at the plot's edge instead of running over the labels.
                        const float a = value_at(std::clamp(from, sc.low, sc.high));
                        const float b = value_at(std::clamp(from + *v, sc.low, sc.high));
                        const float off = float(i) * band + lead + (stacked ? 0 : step * float(s));
                        const ImU32 col = u32(colour_of(c, p, s, i, base));
                        if (horizontal) {
                            // Counted up from the bottom edge, so the bars match the order of the
                            // category labels.
                            const float y0 = hi.y - off - bar;
                            draw.AddRectFilled(ImVec2(std::min(a, b), y0), ImVec2(std::max(a, b), y0 + bar), col);
                        } else {
                            const float x0 = lo.x + off;
                            draw.AddRectFilled(ImVec2(x0, std::min(a, b)), ImVec2(x0 + bar, std::max(a, b)), col);
                        }
                    }
                }
                break;
            }
            case chart::Kind::Line:
            case chart::Kind::Area: {
                // Areas from the first series up, so later ones lie over; lines the same.
                for (std::size_t s = 0; s < n; ++s) {
                    std::vector<ImVec2> line;
                    std::vector<ImVec2> floor;
                    for (std::size_t i = 0; i < points; ++i) {
                        std::optional<double> v = value(s, i);
                        // An area drops to 0 at a missing value, whereas a line skips it and joins
                        // the points on either side directly.
                        if (!v && p.kind == chart::Kind::Area) v = 0.0;
                        if (!v) continue;
                        const double from = stacked ? under(s, i, *v >= 0) : 0.0;
                        // Areas reach the plot's edges; lines stand in the middle of their categories.
                        const float x = p.kind == chart::Kind::Area && points > 1
                                            ? lo.x + (hi.x - lo.x) * float(i) / float(points - 1)
                                            : lo.x + band * (float(i) + 0.5f);
                        line.emplace_back(x, value_at(std::clamp(from + *v, sc.low, sc.high)));
                        floor.emplace_back(x, value_at(std::clamp(from, sc.low, sc.high)));
                    }
                    const ImU32 col = u32(colour_of(c, p, s, std::size_t(-1), base));
                    if (p.kind == chart::Kind::Area) {
                        if (p.series[s].no_fill || line.size() < 2) continue;
                        std::vector<ImVec2> poly = line;
                        // The top edge from left to right, then the lower edge from right to left,
                        // closes the area's outline. When stacked, that lower edge follows the
                        // series beneath.
                        poly.insert(poly.end(), floor.rbegin(), floor.rend());
                        fill_polygon(draw, poly, col);
                    } else {
                        // A single point makes no line, but its marker is still drawn.
                        if (!p.series[s].no_line && line.size() >= 2) draw.AddPolyline(line.data(), int(line.size()), col, 0, thick);
                        if (p.series[s].markers)
                            for (const ImVec2& q : line) marker(draw, q, std::max(1.5f, 2.5f * pt), col);
                    }
                }
                break;
            }
            case chart::Kind::Scatter:
            case chart::Kind::Bubble: {
                double biggest = 0;
                for (const chart::Series& s : p.series)
                    for (double z : s.sizes) biggest = std::max(biggest, std::abs(z));
                // The largest radius: an eighth of the plot's shorter side, so its diameter is a
                // quarter.
                const float most = std::min(hi.x - lo.x, hi.y - lo.y) * 0.25f * 0.5f;
                for (std::size_t s = 0; s < n; ++s) {
                    const chart::Series& ser = p.series[s];
                    const ImU32 col = u32(colour_of(c, p, s, std::size_t(-1), base));
                    std::vector<ImVec2> line;
                    // Values and x positions are paired by index as far as both lists reach, and a
                    // point without a value is left out.
                    for (std::size_t i = 0; i < ser.values.size() && i < ser.xs.size(); ++i)
                        if (ser.values[i]) line.emplace_back(x_at(ser.xs[i]), value_at(*ser.values[i]));
                    if (p.kind == chart::Kind::Bubble) {
                        for (std::size_t i = 0; i < line.size() && i < ser.sizes.size(); ++i) {
                            // Bubbles by their area, the largest a quarter of the plot across.
                            const float r = biggest > 0 ? most * float(std::sqrt(std::abs(ser.sizes[i]) / biggest)) : most;
                            draw.AddCircleFilled(line[i], r, col, std::clamp(int(r), 12, 96));
                        }
                        continue;
                    }
                    if (p.lines && !ser.no_line && line.size() >= 2) draw.AddPolyline(line.data(), int(line.size()), col, 0, thick);
                    if (ser.markers)
                        for (const ImVec2& q : line) marker(draw, q, std::max(1.5f, 2.5f * pt), col);
                }
                break;
            }
            // A pie, doughnut or radar plot that comes after a first plot with axes isn't drawn,
            // though its series still count towards `base`.
            default:
                break;
        }
        base += n;
    }
}

}  // namespace ovisto::desktop::slide_editor::art
