/*
 * Turns a shape's geometry element into line figures scaled to its frame. A custom geometry is
 * walked command by command: coordinates resolve through a table of named values, and a builder
 * flattens curves into points and divides them by the path's own width and height. A preset name
 * instead selects a ready-made figure whose proportions may depend on the frame's aspect ratio. A
 * command, coordinate or point count that cannot be handled empties the whole result, so callers
 * never get part of an outline.
 */
#include "core/presentation/outline.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

#include "core/base/limits.hpp"
#include "core/presentation/lookups.hpp"

namespace ovisto::presentation {

namespace {

using Point = std::pair<double, double>;

// A coordinate of a path: a number, or a guide of "val" or one the shape's size gives.
class Guides {
public:
    // The built-in names go in first, so a "val" guide of the same name replaces the built-in.
    // Guides with other formulas are skipped without an error; the outline fails later, and only
    // if a point or arc uses one.
    Guides(const xml::Element* list, double w, double h) {
        values_ = {{"l", 0},         {"t", 0},         {"r", w},         {"b", h},         {"w", w},
                   {"h", h},         {"hc", w / 2},    {"vc", h / 2},    {"wd2", w / 2},   {"hd2", h / 2},
                   {"wd4", w / 4},   {"hd4", h / 4},   {"wd8", w / 8},   {"hd8", h / 8},   {"ss", std::min(w, h)},
                   {"ls", std::max(w, h)}};
        if (!list) return;
        for (const xml::Element& gd : list->elements()) {
            if (!gd.is("gd")) continue;
            auto name = gd.attr("name");
            auto fmla = gd.attr("fmla");
            if (!name || !fmla || !fmla->starts_with("val ")) continue;
            // Resolved against the table as filled so far, so a guide may name a built-in or a
            // guide listed before it, but not one listed after.
            if (auto v = value(fmla->substr(4))) values_.insert_or_assign(std::string(*name), *v);
        }
    }

    // Names are tried before numbers, and the result is in the units of the path's space, not yet
    // a fraction.
    std::optional<double> value(std::string_view text) const {
        if (text.empty()) return std::nullopt;
        if (auto it = values_.find(text); it != values_.end()) return it->second;
        char* end = nullptr;
        // strtod needs a terminated string, which a view does not promise.
        const std::string owned(text);
        const double v = std::strtod(owned.c_str(), &end);
        // The whole text must be consumed, so "12x" is refused rather than read as 12; infinities
        // and NaN are refused too.
        if (end != owned.c_str() + owned.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    }

private:
    std::map<std::string, double, std::less<>> values_;
};

constexpr double kAngleUnit = 60000.0;  // DrawingML angles are 60000ths of a degree

// Collects the figures of all the paths of one shape. `points` counts across them all, while `w`
// and `h` are set anew for each path. `at` stays in path units, because curves and arcs continue
// from it.
struct Builder {
    std::vector<Figure> figures;
    std::size_t points = 0;
    bool failed = false;
    double w = 1, h = 1;  // the path's space
    Point at{0, 0};

    void add(Point p) {
        if (figures.empty()) figures.emplace_back();
        // Past the limit the point is dropped and `failed` set; the curve loops keep calling, and
        // custom checks the flag after each command.
        if (++points > limits::kShapeOutlineMaxPoints) {
            failed = true;
            return;
        }
        // In a path 200 wide, x = 50 becomes 0.25. A side of zero gives 0 instead of a division by
        // zero.
        figures.back().points.emplace_back(float(w ? p.first / w : 0), float(h ? p.second / h : 0));
        at = p;
    }
    void move(Point p, bool filled, bool stroked) {
        // Starts a new figure unless the last one is still empty, so each move leaves the earlier
        // figures' points and flags alone.
        if (figures.empty() || !figures.back().points.empty()) figures.emplace_back();
        figures.back().filled = filled;
        figures.back().stroked = stroked;
        add(p);
    }
    void cubic(Point c1, Point c2, Point to) {
        // Copied because add moves `at` with every point, while the whole curve must be weighed
        // from its first one.
        const Point from = at;
        constexpr int kSteps = 16;
        for (int i = 1; i <= kSteps; ++i) {
            const double t = double(i) / kSteps, u = 1 - t;
            const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
            add({a * from.first + b * c1.first + c * c2.first + d * to.first,
                 a * from.second + b * c1.second + c * c2.second + d * to.second});
        }
    }
    void quad(Point c, Point to) {
        const Point from = at;
        constexpr int kSteps = 12;
        // Starts at 1 since the current point is already in the figure; at the last step t is 1,
        // which lands on `to` itself.
        for (int i = 1; i <= kSteps; ++i) {
            const double t = double(i) / kSteps, u = 1 - t;
            add({u * u * from.first + 2 * u * t * c.first + t * t * to.first,
                 u * u * from.second + 2 * u * t * c.second + t * t * to.second});
        }
    }
    // An arc of the ellipse of radii (rx, ry) through the current point at angle `start`,
    // swept by `sweep` (degrees, clockwise on the screen).
    void arc(double rx, double ry, double start, double sweep) {
        const double a0 = start * std::numbers::pi / 180, da = sweep * std::numbers::pi / 180;
        // Steps back from the current point to the centre: at (100, 50) with rx 50 and start 0,
        // the centre is (50, 50).
        const Point centre{at.first - rx * std::cos(a0), at.second - ry * std::sin(a0)};
        // One line per 10 degrees or part of it, from 1 to 72: a sweep of 90 gives 9 lines, one of
        // 95 gives 10.
        const int steps = std::clamp(int(std::ceil(std::abs(sweep) / 10)), 1, 72);
        for (int i = 1; i <= steps; ++i) {
            const double a = a0 + da * double(i) / steps;
            add({centre.first + rx * std::cos(a), centre.second + ry * std::sin(a)});
        }
    }
};

std::optional<Point> point_of(const xml::Element* pt, const Guides& g) {
    if (!pt) return std::nullopt;
    auto x = g.value(pt->attr("x").value_or(""));
    auto y = g.value(pt->attr("y").value_or(""));
    if (!x || !y) return std::nullopt;
    return Point{*x, *y};
}

// One builder serves all the paths, so the point limit holds for the shape as a whole.
std::vector<Figure> custom(const xml::Element& geometry, std::int64_t cx, std::int64_t cy) {
    const xml::Element* paths = geometry.child("pathLst");
    if (!paths) return {};
    Builder b;
    for (const xml::Element& path : paths->elements()) {
        if (!path.is("path")) continue;
        const double pw = double(emu(path, "w")), ph = double(emu(path, "h"));
        b.w = pw > 0 ? pw : double(cx);
        b.h = ph > 0 ? ph : double(cy);
        // Built per path, because "r", "b", "hc" and the other size names follow that path's
        // space.
        const Guides g(geometry.child("gdLst"), b.w, b.h);
        // A missing attribute compares unequal, so a path is filled and stroked unless it says
        // otherwise.
        const bool filled = path.attr("fill") != "none";
        const auto stroke = path.attr("stroke");
        const bool stroked = stroke != "0" && stroke != "false";
        // Whether a figure is being drawn. It starts false for each path, so a path cannot extend
        // the last figure of the one before.
        bool open = false;
        for (const xml::Element& step : path.elements()) {
            std::vector<Point> pts;
            for (const xml::Element& pt : step.elements()) {
                if (!pt.is("pt")) continue;
                auto p = point_of(&pt, g);
                if (!p) return {};
                pts.push_back(*p);
            }
            if (step.is("moveTo") && pts.size() == 1) {
                b.move(pts[0], filled, stroked);
                open = true;
            } else if (!open && (step.is("lnTo") || step.is("cubicBezTo") || step.is("quadBezTo") || step.is("arcTo"))) {
                // A path that draws before it moves starts at its origin.
                b.move({0, 0}, filled, stroked);
                open = true;
            }
            // The move itself was made above; this branch checks its point count and keeps it out
            // of the final else.
            if (step.is("moveTo")) {
                if (pts.size() != 1) return {};
            } else if (step.is("lnTo") && pts.size() == 1) {
                b.add(pts[0]);
            } else if (step.is("cubicBezTo") && pts.size() == 3) {
                b.cubic(pts[0], pts[1], pts[2]);
            } else if (step.is("quadBezTo") && pts.size() == 2) {
                b.quad(pts[0], pts[1]);
            } else if (step.is("arcTo")) {
                auto rx = g.value(step.attr("wR").value_or(""));
                auto ry = g.value(step.attr("hR").value_or(""));
                auto st = g.value(step.attr("stAng").value_or(""));
                auto sw = g.value(step.attr("swAng").value_or(""));
                if (!rx || !ry || !st || !sw) return {};
                // Guides give angles in file units: 5400000 / 60000 is 90 degrees.
                b.arc(*rx, *ry, *st / kAngleUnit, *sw / kAngleUnit);
            } else if (step.is("close")) {
                // Closing sets a flag and adds no point; the joining line is implied.
                if (open && !b.figures.empty()) b.figures.back().closed = true;
                open = false;
            } else {
                // Reached by an unknown command and also by a known one with the wrong number of
                // points, such as a cubicBezTo with two.
                return {};
            }
            if (b.failed) return {};
        }
    }
    // A move followed straight by another move leaves a single point, which draws no line.
    std::erase_if(b.figures, [](const Figure& f) { return f.points.size() < 2; });
    return b.figures;
}

Figure polygon(std::initializer_list<std::pair<double, double>> points) {
    Figure f;
    f.closed = true;
    for (const auto& [x, y] : points) f.points.emplace_back(float(x), float(y));
    return f;
}

// The figures of the common presets at their default adjustments: `a` is the adjustment's
// length across (as a fraction of the width), `b` down, both taken from the shorter side.
std::vector<Figure> preset(std::string_view name, std::int64_t cx, std::int64_t cy) {
    // At least 1, so that the divisions below hold for a frame with no width or height.
    const double w = double(std::max<std::int64_t>(cx, 1)), h = double(std::max<std::int64_t>(cy, 1));
    const double ss = std::min(w, h);
    // Turns a share of the shorter side into a fraction of the width: in a 400 × 100 frame, 0.25
    // is 25 units, so across gives 0.0625 and down gives 0.25.
    auto across = [&](double f) { return std::min(1.0, f * ss / w); };
    auto down = [&](double f) { return std::min(1.0, f * ss / h); };
    if (name == "triangle") return {polygon({{0.5, 0}, {1, 1}, {0, 1}})};
    if (name == "rtTriangle") return {polygon({{0, 0}, {1, 1}, {0, 1}})};
    if (name == "diamond" || name == "flowChartDecision") return {polygon({{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}})};
    if (name == "flowChartProcess") return {polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}})};
    if (name == "parallelogram") {
        const double a = across(0.25);
        return {polygon({{a, 0}, {1, 0}, {1 - a, 1}, {0, 1}})};
    }
    if (name == "trapezoid") {
        const double a = across(0.25);
        return {polygon({{0, 1}, {a, 0}, {1 - a, 0}, {1, 1}})};
    }
    if (name == "homePlate") {
        const double a = across(0.5);
        return {polygon({{0, 0}, {1 - a, 0}, {1, 0.5}, {1 - a, 1}, {0, 1}})};
    }
    if (name == "chevron") {
        // The same length sets both the point on the right and the notch on the left, keeping the
        // two slants parallel.
        const double a = across(0.5);
        return {polygon({{0, 0}, {1 - a, 0}, {1, 0.5}, {1 - a, 1}, {0, 1}, {a, 0.5}})};
    }
    if (name == "hexagon") {
        const double a = across(0.25);
        return {polygon({{a, 0}, {1 - a, 0}, {1, 0.5}, {1 - a, 1}, {a, 1}, {0, 0.5}})};
    }
    if (name == "octagon") {
        // Both are the same length in frame units, so the corners are cut evenly even when the
        // frame is not square.
        const double a = across(0.29289), b = down(0.29289);
        return {polygon({{a, 0}, {1 - a, 0}, {1, b}, {1, 1 - b}, {1 - a, 1}, {a, 1}, {0, 1 - b}, {0, b}})};
    }
    if (name == "pentagon") {
        return {polygon({{0.5, 0}, {1, 0.3819}, {0.8090, 1}, {0.1910, 1}, {0, 0.3819}})};
    }
    if (name == "plus") {
        const double a = across(0.25), b = down(0.25);
        return {polygon({{a, 0}, {1 - a, 0}, {1 - a, b}, {1, b}, {1, 1 - b}, {1 - a, 1 - b}, {1 - a, 1}, {a, 1},
                         {a, 1 - b}, {0, 1 - b}, {0, b}, {a, b}})};
    }
    if (name == "leftArrow") {
        const double a = across(0.5);
        return {polygon({{1, 0.25}, {a, 0.25}, {a, 0}, {0, 0.5}, {a, 1}, {a, 0.75}, {1, 0.75}})};
    }
    if (name == "upArrow") {
        // This arrow points along the height, so its head is measured with down, not across.
        const double b = down(0.5);
        return {polygon({{0.25, 1}, {0.25, b}, {0, b}, {0.5, 0}, {1, b}, {0.75, b}, {0.75, 1}})};
    }
    if (name == "downArrow") {
        const double b = down(0.5);
        return {polygon({{0.25, 0}, {0.25, 1 - b}, {0, 1 - b}, {0.5, 1}, {1, 1 - b}, {0.75, 1 - b}, {0.75, 0}})};
    }
    if (name == "star5") {
        Figure f;
        f.closed = true;
        // Ten points 36 degrees apart, outer on even steps and inner on odd. With y growing
        // downwards, -90 degrees is the top, where the star begins.
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 ? 0.19098 : 0.5;
            const double a = -std::numbers::pi / 2 + double(i) * std::numbers::pi / 5;
            f.points.emplace_back(float(0.5 + r * std::cos(a)), float(0.5 + r * std::sin(a) * 1.0515));
        }
        return {f};
    }
    if (name == "line" || name == "straightConnector1") {
        Figure f;
        // An open line encloses no area; `closed` keeps its default of false for the same reason.
        f.filled = false;
        f.points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
        return {f};
    }
    // Elbow connectors at their default bend, half way across.
    if (name == "bentConnector2" || name == "bentConnector3") {
        Figure f;
        f.filled = false;
        f.points = name == "bentConnector2" ? std::vector<std::pair<float, float>>{{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}}
                                            : std::vector<std::pair<float, float>>{{0.0f, 0.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}, {1.0f, 1.0f}};
        return {f};
    }
    // An unlisted name gives the same empty result as a custom path that failed, so a caller
    // cannot tell the two apart.
    return {};
}

}  // namespace

std::vector<Figure> outline_of(const xml::Element& sp_pr, std::int64_t cx, std::int64_t cy) {
    // Custom geometry wins when both are present, and if it yields no figures the preset is not
    // tried instead.
    if (const xml::Element* geometry = sp_pr.child("custGeom")) return custom(*geometry, cx, cy);
    if (const xml::Element* prst = sp_pr.child("prstGeom")) return preset(prst->attr("prst").value_or(""), cx, cy);
    return {};
}

}  // namespace ovisto::presentation
