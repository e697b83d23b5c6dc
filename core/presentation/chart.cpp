/*
 * Reads a chart part's XML into a Chart built from the cached values, and picks round bounds for a
 * value axis. `read` goes through the tree in a fixed order: style and accents, text size,
 * background, legend, the plots with their series, then the axes, whose choice depends on the
 * first plot's direction, and last the title, which may fall back on a series name. One Budget is
 * passed along the way and limits the cached points kept. The small helpers answer absent or
 * malformed markup with none or a default, so a flawed detail does not fail the whole chart.
 */
#include "core/presentation/chart.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/base/limits.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::presentation::chart {

namespace {

// The whole text must be one finite number: " +5 " gives 5, while "12%", "#N/A" and "inf" give
// none. The plus sign is stripped first because from_chars does not accept one.
std::optional<double> number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Takes an optional so that attribute lookups can be passed straight in. Signs, spaces, trailing
// characters and values past 64 bits all give none.
std::optional<std::uint64_t> whole(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return v;
}

// A null element, a missing child and a missing attribute all come out as none, so callers can
// chain lookups without checks.
std::optional<std::string_view> val(const xml::Element* e, std::string_view name) {
    const xml::Element* c = e ? e->child(name) : nullptr;
    return c ? c->attr("val") : std::nullopt;
}

// An absent child takes the caller's default, but a child present without "val" counts as true.
bool on(const xml::Element* e, std::string_view name, bool otherwise) {
    const xml::Element* c = e ? e->child(name) : nullptr;
    if (!c) return otherwise;
    const auto v = c->attr("val");
    return !v || *v == "1" || *v == "true";
}

// The points of a cache ("numCache", "strCache", "numLit", "strLit") by index, as text; a
// point past the series' cap or the chart's budget is left out.
struct Budget {
    // Names, titles, categories, x values and bubble sizes taken from a cache draw on this too, so
    // what is read early leaves less for later series.
    std::size_t left = limits::kChartMaxPoints;
};

// Positions in the result are point indexes, not the order of the elements; the count the cache
// states is not consulted.
std::vector<std::optional<std::string>> cached(const xml::Element* holder, Budget& budget) {
    std::vector<std::optional<std::string>> out;
    if (!holder) return out;
    const xml::Element* cache = nullptr;
    // The first reference that holds a cache wins; literal points are looked at when no reference
    // has one.
    for (std::string_view ref : {"numRef", "strRef", "multiLvlStrRef"}) {
        if (const xml::Element* r = holder->child(ref)) {
            for (std::string_view name : {"numCache", "strCache", "multiLvlStrCache"})
                if ((cache = r->child(name))) break;
        }
        if (cache) break;
    }
    if (!cache) cache = holder->child("numLit") ? holder->child("numLit") : holder->child("strLit");
    if (!cache) return out;
    // A multi-level category cache: its first level names the points.
    if (cache->is("multiLvlStrCache")) cache = cache->child("lvl");
    // Tested again because a multi-level cache may have no level.
    if (!cache) return out;
    for (const xml::Element& pt : cache->elements()) {
        if (!pt.is("pt")) continue;
        const std::optional<std::uint64_t> idx = whole(pt.attr("idx"));
        // The index is checked before the resize below, so a huge one in the markup cannot force a
        // huge allocation.
        if (!idx || *idx >= limits::kChartMaxSeriesPoints || budget.left == 0) continue;
        const xml::Element* v = pt.child("v");
        if (!v) continue;
        // Indexes 0 and 3 alone give four entries with 1 and 2 left as none. A repeated index
        // overwrites the earlier text and still uses up budget.
        if (out.size() <= *idx) out.resize(std::size_t(*idx) + 1);
        out[std::size_t(*idx)] = v->text();
        --budget.left;
    }
    return out;
}

// Text that is no number becomes none rather than being dropped, so later values keep their index.
std::vector<std::optional<double>> numbers(const xml::Element* holder, Budget& budget) {
    std::vector<std::optional<double>> out;
    for (const std::optional<std::string>& t : cached(holder, budget)) out.push_back(t ? number(*t) : std::nullopt);
    return out;
}

// The text of a "tx" or "title": its rich text's runs, else its cache's first point.
std::string text_of(const xml::Element* tx, Budget& budget) {
    if (!tx) return {};
    if (const xml::Element* rich = tx->find("rich")) {
        std::string out;
        // Paragraphs are joined by one space and the runs within one by nothing: "Sales" and
        // "2020" in two paragraphs read "Sales 2020".
        bool first = true;
        for (const xml::Element& p : rich->elements()) {
            if (!p.is("p")) continue;
            if (!first) out += ' ';
            first = false;
            std::vector<const xml::Element*> runs;
            p.collect("t", runs);
            for (const xml::Element* t : runs) out += t->text();
        }
        return out;
    }
    // A series name may be given literally, with no reference or cache around it.
    if (const xml::Element* v = tx->child("v")) return v->text();
    for (const std::optional<std::string>& t : cached(tx, budget))
        if (t) return *t;
    return {};
}

// A "spPr"'s fill and line.
void paint_of(const xml::Element* sp, const Palette& palette, std::optional<Rgb>& fill, std::optional<Rgb>& line,
              bool& no_fill, bool& no_line) {
    // The outputs are written only where the markup says something, so the caller's initial values
    // stand for what is absent.
    if (!sp) return;
    for (const xml::Element& c : sp->elements()) {
        if (c.is("solidFill")) {
            // The colour is the first child element; the loop stops after it.
            for (const xml::Element& k : c.elements()) {
                fill = palette.color(k);
                break;
            }
        } else if (c.is("gradFill")) {
            // A gradient by its first stop, as the slide's fills are.
            if (const xml::Element* gs = c.find("gs")) {
                for (const xml::Element& k : gs->elements()) {
                    fill = palette.color(k);
                    break;
                }
            }
        } else if (c.is("noFill")) {
            no_fill = true;
        }
    }
    // Only a solid line gives a colour; a line without its own fill leaves both line outputs as
    // they were.
    if (const xml::Element* ln = sp->child("ln")) {
        if (ln->child("noFill")) no_line = true;
        if (const xml::Element* solid = ln->child("solidFill")) {
            for (const xml::Element& k : solid->elements()) {
                line = palette.color(k);
                break;
            }
        }
    }
}

// The 3-D forms are read as their flat kinds and stock charts as lines. An element not in the
// table, such as an axis, gives none and `read` passes over it.
std::optional<Kind> kind_of(const xml::Element& e) {
    static constexpr std::pair<std::string_view, Kind> kKinds[] = {
        {"barChart", Kind::Bar},         {"bar3DChart", Kind::Bar},      {"lineChart", Kind::Line},
        {"line3DChart", Kind::Line},     {"stockChart", Kind::Line},     {"areaChart", Kind::Area},
        {"area3DChart", Kind::Area},     {"pieChart", Kind::Pie},        {"pie3DChart", Kind::Pie},
        {"ofPieChart", Kind::Pie},       {"doughnutChart", Kind::Doughnut}, {"scatterChart", Kind::Scatter},
        {"bubbleChart", Kind::Bubble},   {"radarChart", Kind::Radar}};
    for (const auto& [name, kind] : kKinds)
        if (e.is(name)) return kind;
    return std::nullopt;
}

// `t` runs from 0 (all `a`) to 1 (all `b`) and must stay in that range, or a channel could leave 0
// to 255 and wrap. Mixing 0x80 towards black by 0.35 gives 83.
Rgb mix(Rgb a, Rgb b, double t) {
    auto m = [&](std::uint8_t x, std::uint8_t y) { return std::uint8_t(std::lround(x + (double(y) - x) * t)); };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

// The colours automatic series take for a chart style: every accent in turn (the styles of
// the second column, 2 the default), greys (the first) or shades of one accent (the others).
std::vector<Rgb> accents_for(std::uint64_t style, const Palette& palette) {
    std::vector<Rgb> accents;
    // Accents the palette lacks are skipped, so there may be fewer than six and users must wrap by
    // the actual size.
    for (int i = 1; i <= 6; ++i)
        if (auto c = palette.get("accent" + std::to_string(i))) accents.push_back(*c);
    // Guarantees a non-empty list, which the modulo below relies on.
    if (accents.empty()) accents = {{0x44, 0x72, 0xC4}, {0xED, 0x7D, 0x31}, {0xA5, 0xA5, 0xA5},
                                    {0xFF, 0xC0, 0x00}, {0x5B, 0x9B, 0xD5}, {0x70, 0xAD, 0x47}};
    // Styles 1 to 48 form rows of eight: style 10 gives column 1, all accents; style 3 gives
    // column 2, shades of the first accent. Numbers outside that range are treated as column 1.
    const std::uint64_t column = style >= 1 && style <= 48 ? (style - 1) % 8 : 1;
    if (column == 1) return accents;
    const Rgb base = column == 0 ? Rgb{0x80, 0x80, 0x80} : accents[std::size_t(column - 2) % accents.size()];
    std::vector<Rgb> out;
    // Negative steps go towards black and positive ones towards white; alternating them keeps
    // neighbouring series apart.
    for (double t : {0.0, -0.35, 0.35, -0.6, 0.6, -0.8})
        out.push_back(t < 0 ? mix(base, {0, 0, 0}, -t) : mix(base, {255, 255, 255}, t));
    return out;
}

}  // namespace

// With six accents, series 0 to 5 take them as they are, 6 to 11 are 25% darker and 12 to 17 are
// 50% darker; the darkening stops at 60% so colours do not reach black. A Chart with no accents
// set gets one fixed blue.
Rgb Chart::automatic(std::size_t n) const {
    if (accents.empty()) return {0x44, 0x72, 0xC4};
    const Rgb base = accents[n % accents.size()];
    // Past the accents, each round darker, as office programs vary them.
    const std::size_t round = n / accents.size();
    return round == 0 ? base : mix(base, {0, 0, 0}, std::min(0.6, 0.25 * double(round)));
}

// Categories count as well, so labels beyond the last value still get a place.
std::size_t Chart::points() const {
    std::size_t most = categories.size();
    for (const Plot& p : plots)
        for (const Series& s : p.series) most = std::max(most, s.values.size());
    return most;
}

// Once the chart element is found nothing below returns an error; a missing plot area leaves a
// Chart without plots and with default axis settings.
Result<Chart> read(std::string_view bytes, const Palette& palette) {
    Result<xml::Element> root = xml::parse(bytes);
    if (!root) return std::unexpected(root.error());
    if (!root->is("chartSpace")) return std::unexpected(CoreError::convert("chart: the part is no chart space"));
    const xml::Element* chart = root->child("chart");
    if (!chart) return std::unexpected(CoreError::convert("chart: the chart space holds no chart"));
    Chart out;
    Budget budget;
    std::uint64_t style = 2;
    if (auto s = whole(val(&*root, "style"))) style = *s;
    // A style in the Fallback branch replaces one set directly on the chart space; the other
    // branches are not read.
    if (const xml::Element* alt = root->child("AlternateContent")) {
        if (const xml::Element* fb = alt->child("Fallback"))
            if (auto s = whole(val(fb, "style"))) style = *s;
    }
    out.accents = accents_for(style, palette);
    if (const xml::Element* tx = root->child("txPr")) {
        // The size is in hundredths of a point, so 1800 becomes 18. Values outside 1 to 4000
        // points leave the default.
        if (const xml::Element* def = tx->find("defRPr"))
            if (auto sz = whole(def->attr("sz")); sz && *sz >= 100 && *sz <= 400000) out.text_size = float(*sz) / 100.0f;
    }
    {
        // The chart space's line is read because `paint_of` reports it, then dropped; only the
        // fill is kept.
        std::optional<Rgb> line;
        bool no_fill = false, no_line = false;
        paint_of(root->child("spPr"), palette, out.background, line, no_fill, no_line);
        if (no_fill) out.background.reset();
    }
    if (const xml::Element* legend = chart->child("legend")) {
        // A legend without a position, or with one not listed here, goes to the right.
        const std::string_view at = val(legend, "legendPos").value_or("r");
        out.legend = at == "l" ? LegendAt::Left : at == "t" ? LegendAt::Top : at == "b" ? LegendAt::Bottom : LegendAt::Right;
    }
    const xml::Element* area = chart->child("plotArea");
    std::size_t series_count = 0;
    if (area) {
        for (const xml::Element& e : area->elements()) {
            const std::optional<Kind> kind = kind_of(e);
            if (!kind) continue;
            Plot plot;
            plot.kind = *kind;
            plot.horizontal = val(&e, "barDir") == "bar";
            // Any other grouping, "standard" included, is kept as Clustered.
            const std::string_view grouping = val(&e, "grouping").value_or("clustered");
            plot.grouping = grouping == "stacked" ? Grouping::Stacked
                            : grouping == "percentStacked" ? Grouping::Percent
                                                           : Grouping::Clustered;
            plot.vary_colors = on(&e, "varyColors", false);
            if (auto g = whole(val(&e, "gapWidth"))) plot.gap = std::uint32_t(std::min<std::uint64_t>(*g, 500));
            // The value may carry a per cent sign: "-27%" gives -27 and "150" is clamped to 100.
            // Text that does not parse leaves 0.
            if (auto o = val(&e, "overlap")) {
                std::int32_t v = 0;
                std::string_view t = *o;
                if (t.ends_with('%')) t.remove_suffix(1);
                if (std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc()) plot.overlap = std::clamp(v, -100, 100);
            }
            if (auto h = whole(val(&e, "holeSize"))) plot.hole = std::uint32_t(std::min<std::uint64_t>(*h, 90));
            else if (*kind == Kind::Doughnut) plot.hole = 50;
            // The plot's own switch is the default for its series; a series whose marker symbol is
            // "none" turns it off for itself below.
            const bool plot_markers = on(&e, "marker", true);
            if (auto style = val(&e, "scatterStyle")) plot.lines = *style != "marker" && *style != "none";
            for (const xml::Element& ser : e.elements()) {
                if (!ser.is("ser")) continue;
                Series s;
                s.name = text_of(ser.child("tx"), budget);
                const bool xy = *kind == Kind::Scatter || *kind == Kind::Bubble;
                // Scatter and bubble series keep their values under "yVal", the other kinds under
                // "val".
                s.values = numbers(ser.child(xy ? "yVal" : "val"), budget);
                if (xy) {
                    const std::vector<std::optional<std::string>> xs = cached(ser.child("xVal"), budget);
                    // Running over the values gives exactly one x for each of them; surplus x
                    // points are ignored.
                    for (std::size_t i = 0; i < s.values.size(); ++i) {
                        // Text x values count the points 1, 2, 3, as office programs do.
                        std::optional<double> x = i < xs.size() && xs[i] ? number(*xs[i]) : std::nullopt;
                        s.xs.push_back(x.value_or(double(i + 1)));
                    }
                    // Sizes follow the length of their own cache, so there may be fewer or more of
                    // them than values; a gap counts as 0.
                    for (const std::optional<double>& z : numbers(ser.child("bubbleSize"), budget)) s.sizes.push_back(z.value_or(0));
                } else if (out.categories.empty()) {
                    // The first series that yields categories names them for the whole chart.
                    // Later ones are not read, which also spares the budget.
                    for (const std::optional<std::string>& c : cached(ser.child("cat"), budget)) out.categories.push_back(c.value_or(""));
                }
                paint_of(ser.child("spPr"), palette, s.fill, s.line, s.no_fill, s.no_line);
                s.markers = plot_markers;
                if (const xml::Element* marker = ser.child("marker"))
                    if (val(marker, "symbol") == "none") s.markers = false;
                for (const xml::Element& pt : ser.elements()) {
                    if (!pt.is("dPt")) continue;
                    const std::optional<std::uint64_t> idx = whole(val(&pt, "idx"));
                    std::optional<Rgb> fill, line;
                    bool no_fill = false, no_line = false;
                    paint_of(pt.child("spPr"), palette, fill, line, no_fill, no_line);
                    // A point is recorded only when it has a fill colour of its own; its line and
                    // a "noFill" are not kept.
                    if (idx && fill && *idx < limits::kChartMaxSeriesPoints) s.point_fills.emplace_back(std::size_t(*idx), *fill);
                }
                plot.series.push_back(std::move(s));
                ++series_count;
            }
            out.plots.push_back(std::move(plot));
        }
        // The value axis: a bar, line or area plot's only one; a scatter's the vertical one.
        const xml::Element* value_axis = nullptr;
        const xml::Element* category_axis = nullptr;
        for (const xml::Element& e : area->elements()) {
            if (e.is("valAx")) {
                const std::string_view at = val(&e, "axPos").value_or("l");
                const bool vertical = at == "l" || at == "r";
                const bool horizontal_bars = !out.plots.empty() && out.plots.front().horizontal;
                // Upright plots measure along a vertical axis and horizontal bars along a
                // horizontal one, so the plots must be read before this loop. For a scatter with
                // axes at "b" and "l", the "l" axis becomes the value axis and the "b" axis the
                // category axis.
                if (!value_axis && vertical != horizontal_bars) value_axis = &e;
                else if (!category_axis) category_axis = &e;
            } else if ((e.is("catAx") || e.is("dateAx") || e.is("serAx")) && !category_axis) {
                category_axis = &e;
            }
        }
        if (value_axis) {
            out.gridlines = value_axis->child("majorGridlines") != nullptr;
            // Labels show unless the axis is deleted or its label position is "none"; an absent
            // position keeps them.
            out.value_labels = !on(value_axis, "delete", false) && val(value_axis, "tickLblPos") != "none";
            if (const xml::Element* scaling = value_axis->child("scaling")) {
                out.value_reversed = val(scaling, "orientation") == "maxMin";
                // A bound that is no finite number stays unset.
                if (auto v = val(scaling, "min")) out.value_min = number(*v);
                if (auto v = val(scaling, "max")) out.value_max = number(*v);
            }
        }
        if (category_axis)
            out.category_labels = !on(category_axis, "delete", false) && val(category_axis, "tickLblPos") != "none";
    }
    if (const xml::Element* title = chart->child("title")) {
        out.title = text_of(title->child("tx"), budget);
        if (out.title->empty() && series_count == 1) out.title = out.plots.front().series.front().name;
    } else if (!on(chart, "autoTitleDeleted", false) && series_count == 1) {
        // A lone series names the chart unless the title was taken away.
        out.title = out.plots.front().series.front().name;
    }
    // An empty text counts as no title, so a title that is set has something to show.
    if (out.title && out.title->empty()) out.title.reset();
    return out;
}

// For 0 to 87 with 8 ticks the raw step is 10.875, the power 10 and the chosen step 20, giving 0
// to 100. Bounds in the wrong order are swapped, and a non-finite one gives the default scale of 0
// to 1.
Scale nice_scale(double low, double high, int ticks) {
    if (!std::isfinite(low) || !std::isfinite(high)) return {};
    if (low > high) std::swap(low, high);
    if (low == high) {
        // A single value of 3 widens to 0 to 4.5, which rounds to 0 to 5 in steps of 1. Without
        // widening, the step would be 0 and its logarithm infinite.
        const double pad = std::abs(low) * 0.5;
        if (low == 0) high = 1;
        else if (low > 0) low = 0, high += pad;
        else low -= pad, high = 0;
    }
    const double raw = (high - low) / double(std::max(1, ticks));
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    // Takes the smallest round multiple that is not below the raw step; ten times the power closes
    // the list, as the raw step lies below it.
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * power;
        if (step >= raw) break;
    }
    Scale s;
    s.step = step;
    // The small tolerance absorbs division error: 0.3 / 0.1 comes out just under 3, and a plain
    // floor would add a needless step below.
    s.low = std::floor(low / step + 1e-9) * step;
    s.high = std::ceil(high / step - 1e-9) * step;
    if (s.high <= s.low) s.high = s.low + step;
    return s;
}

}  // namespace ovisto::presentation::chart
