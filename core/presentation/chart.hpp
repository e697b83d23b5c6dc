// A chart part as the slide shows it when nothing can draw the chart itself: the values its
// series cache ("numCache", "strCache"), the kind of each plot, the colours, the title and
// the legend, read once so the renderer can draw bars, lines, areas and pies from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/presentation/color.hpp"

namespace ovisto::presentation::chart {

enum class Kind : std::uint8_t { Bar, Line, Area, Pie, Doughnut, Scatter, Bubble, Radar };
enum class Grouping : std::uint8_t { Clustered, Stacked, Percent };

struct Series {
    std::string name;
    // By point index; none where the cache holds no number.
    std::vector<std::optional<double>> values;
    std::vector<double> xs;     // a scatter's or bubble's x values, by point index
    std::vector<double> sizes;  // a bubble's sizes
    std::optional<Rgb> fill;    // its own fill, else the style's colour for its place
    std::optional<Rgb> line;    // its own line's colour
    bool no_fill = false, no_line = false;
    // Points coloured apart ("dPt"): index and fill.
    std::vector<std::pair<std::size_t, Rgb>> point_fills;
    bool markers = true;  // a line's or scatter's markers shown
};

// One chart-type element of the plot area ("barChart", "lineChart", ...).
struct Plot {
    Kind kind = Kind::Bar;
    bool horizontal = false;  // bars along the category axis left to right ("barDir" "bar")
    Grouping grouping = Grouping::Clustered;
    bool vary_colors = false;  // each point its own colour (pies)
    bool lines = true;         // a scatter's points joined
    std::uint32_t gap = 150;   // between categories, per cent of a bar
    std::int32_t overlap = 0;  // of a category's bars, per cent
    std::uint32_t hole = 0;    // a doughnut's hole, per cent
    std::vector<Series> series;
};

enum class LegendAt : std::uint8_t { Right, Left, Top, Bottom };

struct Chart {
    std::vector<Plot> plots;
    std::vector<std::string> categories;
    std::optional<std::string> title;  // its text; "" for the automatic title of a lone series
    std::optional<LegendAt> legend;
    bool gridlines = false;         // the value axis's major gridlines
    bool value_labels = true;       // the value axis's tick labels shown
    bool category_labels = true;    // the category axis's
    bool value_reversed = false;    // the value axis runs "maxMin"
    std::optional<double> value_min, value_max;  // the value axis's stated bounds
    std::optional<Rgb> background;  // the chart space's own fill
    float text_size = 10;           // points, of labels and the legend ("txPr"), the title 1.2 times it
    // The colours automatic series take in turn (the style's accents).
    std::vector<Rgb> accents;

    // The colour of series (or point, for plots of varied colours) `n` left to the style.
    Rgb automatic(std::size_t n) const;
    std::size_t points() const;  // the most points of any series
};

// A chart part's XML read with the slide's palette (the theme's accents). Fails only when the
// part is no chart; a chart of kinds not drawn here reads with no plots. Points past
// limits::kChartMaxPoints over all series are left out, whatever count the cache states.
Result<Chart> read(std::string_view bytes, const Palette& palette);

// Round bounds and step of a value axis covering [low, high] in at most about `ticks` steps, as
// office programs choose them (steps of 1, 2 or 5 times a power of ten); a range of one value
// widens to take in 0 (0 alone: 0 to 1).
struct Scale {
    double low = 0, high = 1, step = 1;
    bool operator==(const Scale&) const = default;
};
Scale nice_scale(double low, double high, int ticks = 8);

}  // namespace ovisto::presentation::chart
