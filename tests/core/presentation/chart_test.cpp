// Charts read from their parts' cached values: every chart of the shared decks as a plain
// reader of the same XML (Python's ElementTree) finds its plots and series, small parts for
// what the cache leaves to the reader (titles, colours, grouping, bounds of what a part may
// make us hold), and the value axis's round steps.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "core/base/zip.hpp"
#include "core/presentation/chart.hpp"
#include "core/presentation/presentation.hpp"
#include "tests/support/corpora.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovisto;
using namespace ovisto::presentation;

// Runs a shell command and returns what it wrote to standard output, or an empty string if popen
// fails. pclose runs as the pointer's deleter, so the exit status is dropped and a failing command
// shows only through its text.
std::string capture(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
    if (!p) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
    return out;
}

// Per chart part of a deck: "part kind:series=v,v,...;..." lines, ElementTree's reading.
const char* kReader = R"PY(
import re, sys, zipfile, xml.etree.ElementTree as ET
C = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"
kinds = {"barChart": "bar", "bar3DChart": "bar", "lineChart": "line", "line3DChart": "line", "stockChart": "line",
         "areaChart": "area", "area3DChart": "area", "pieChart": "pie", "pie3DChart": "pie", "ofPieChart": "pie",
         "doughnutChart": "doughnut", "scatterChart": "scatter", "bubbleChart": "bubble", "radarChart": "radar"}
z = zipfile.ZipFile(sys.argv[1])
for name in sorted(n for n in z.namelist() if re.fullmatch(r"ppt/charts/chart\d+\.xml", n)):
    area = ET.fromstring(z.read(name)).find(C + "chart/" + C + "plotArea")
    out = []
    for plot in area:
        kind = kinds.get(plot.tag[len(C):])
        if not kind:
            continue
        series = []
        for ser in plot.findall(C + "ser"):
            holder = ser.find(C + ("yVal" if kind in ("scatter", "bubble") else "val"))
            pts = {}
            for pt in holder.iter(C + "pt") if holder is not None else []:
                pts[int(pt.get("idx"))] = pt.find(C + "v").text
            n = max(pts) + 1 if pts else 0
            series.append(",".join("%g" % float(pts[i]) if i in pts else "-" for i in range(n)))
        out.append(kind + ":" + ";".join(series))
    print(name, " ".join(out))
)PY";

// Gives the names that kReader's `kinds` table prints, so both readings can be compared as text.
// "?" is none of those names, so a kind without a case here cannot match by chance.
std::string kind_name(chart::Kind k) {
    switch (k) {
        case chart::Kind::Bar: return "bar";
        case chart::Kind::Line: return "line";
        case chart::Kind::Area: return "area";
        case chart::Kind::Pie: return "pie";
        case chart::Kind::Doughnut: return "doughnut";
        case chart::Kind::Scatter: return "scatter";
        case chart::Kind::Bubble: return "bubble";
        case chart::Kind::Radar: return "radar";
    }
    return "?";
}

std::string ours(const chart::Chart& c) {
    std::string out;
    for (const chart::Plot& p : c.plots) {
        if (!out.empty()) out += ' ';
        out += kind_name(p.kind) + ":";
        for (std::size_t s = 0; s < p.series.size(); ++s) {
            if (s) out += ';';
            for (std::size_t i = 0; i < p.series[s].values.size(); ++i) {
                if (i) out += ',';
                out += p.series[s].values[i] ? fmt::format("{:g}", *p.series[s].values[i]) : "-";
            }
        }
    }
    return out;
}

TEST(ChartRead, EveryChartOfTheSharedDecksHoldsTheSeriesAPlainReaderFinds) {
    const fs::path dir = test::shared_corpus("pptx");
    ASSERT_TRUE(fs::is_directory(dir)) << "the shared decks are missing: " << dir;
    // The process id keeps test processes running at the same time from sharing one script file.
    const fs::path script = fs::temp_directory_path() / fmt::format("ovisto-chart-reader-{}.py", ::getpid());
    {
        FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(kReader, f);
        // Closing flushes the script, which must be complete before the first python3 run below
        // reads it.
        std::fclose(f);
    }
    std::size_t charts = 0, drawn = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".pptx") continue;
        // Standard error is joined in so that a script that fails leaves a traceback here. Its
        // lines name no chart part and stop the test, where empty output would pass for a deck
        // without charts.
        const std::string theirs = capture(fmt::format("/usr/bin/python3 '{}' '{}' 2>&1", script.string(), e.path().string()));
        if (theirs.empty()) continue;
        auto deck = Presentation::open(e.path());
        ASSERT_TRUE(deck) << e.path();
        std::size_t at = 0;
        while (at < theirs.size()) {
            // For a last line without a newline, find gives npos and min cuts it to the text's
            // end; `at` then lands past the end and the loop stops.
            const std::size_t end = std::min(theirs.find('\n', at), theirs.size());
            const std::string line = theirs.substr(at, end - at);
            at = end + 1;
            // print puts a space after the part name even when no plot follows, so a chart of
            // unlisted kinds still has one and compares as an empty string.
            const std::size_t space = line.find(' ');
            ASSERT_NE(space, std::string::npos) << e.path() << ": " << line;
            const std::string part = line.substr(0, space);
            const std::optional<std::string> bytes = deck->part_bytes(part);
            ASSERT_TRUE(bytes) << part;
            auto read = chart::read(*bytes, deck->palette(0));
            ASSERT_TRUE(read) << e.path().filename() << " " << part << ": " << read.error().display();
            EXPECT_EQ(ours(*read), line.substr(space + 1)) << e.path().filename() << " " << part;
            ++charts;
            drawn += !read->plots.empty();
        }
    }
    fs::remove(script);
    // python-pptx's chart decks: dozens of charts of every common kind.
    EXPECT_GE(charts, 60u);
    // Two empty readings compare equal, so charts with at least one plot are counted apart from
    // charts compared.
    EXPECT_GE(drawn, 60u);
}

// A chart space around a plot area's children, a title or legend and colours given before it.
std::string part(const std::string& plot, const std::string& chart_before = "", const std::string& space_before = "") {
    // `chart_before` lands inside c:chart ahead of the plot area, for autoTitleDeleted or a
    // legend; `space_before` lands ahead of c:chart, for the style.
    return R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">)" +
           space_before + "<c:chart>" + chart_before + "<c:plotArea>" + plot + "</c:plotArea></c:chart></c:chartSpace>";
}

// Builds one c:ser. `points` is raw c:pt markup for the number cache, so a caller chooses indexes
// and gaps freely; `extra` goes between name and values and carries the fills. Nothing is escaped.
std::string series(const std::string& name, const std::string& points, const std::string& extra = "") {
    return R"(<c:ser><c:tx><c:strRef><c:strCache><c:pt idx="0"><c:v>)" + name + "</c:v></c:pt></c:strCache></c:strRef></c:tx>" + extra +
           "<c:val><c:numRef><c:numCache>" + points + "</c:numCache></c:numRef></c:val></c:ser>";
}

// Three accents with distinct values, so a colour in a result tells which accent it came from.
Palette theme() {
    Palette p;
    p.colors = {{"accent1", Rgb{0x10, 0x20, 0x30}}, {"accent2", Rgb{0x40, 0x50, 0x60}}, {"accent3", Rgb{0x70, 0x80, 0x90}}};
    return p;
}

TEST(ChartRead, WhatTheCacheLeavesToTheReader) {
    const std::string pts = R"(<c:pt idx="0"><c:v>1</c:v></c:pt><c:pt idx="2"><c:v>2.5</c:v></c:pt>)";
    {
        // A lone series names the chart; the gap in its points stays a gap; bars by rows.
        auto c = chart::read(part(R"(<c:barChart><c:barDir val="bar"/><c:grouping val="percentStacked"/>)" + series("Sales", pts) + "</c:barChart>"), theme());
        ASSERT_TRUE(c);
        EXPECT_EQ(c->title, "Sales");
        ASSERT_EQ(c->plots.size(), 1u);
        EXPECT_TRUE(c->plots[0].horizontal);
        EXPECT_EQ(c->plots[0].grouping, chart::Grouping::Percent);
        EXPECT_EQ(c->plots[0].series[0].values, (std::vector<std::optional<double>>{1.0, std::nullopt, 2.5}));
        // automatic counts from zero: with no style given, index 1 is the second accent.
        EXPECT_EQ(c->automatic(1), (Rgb{0x40, 0x50, 0x60}));
    }
    {
        // A title taken away stays away; two series name nothing; the legend's place.
        auto one = chart::read(part("<c:lineChart>" + series("A", pts) + "</c:lineChart>", R"(<c:autoTitleDeleted val="1"/>)"), theme());
        // No autoTitleDeleted here, unlike in `one`, so the missing title comes from there being
        // two series.
        auto two = chart::read(part("<c:lineChart>" + series("A", pts) + series("B", pts) + R"(</c:lineChart>)",
                                    R"(<c:legend><c:legendPos val="b"/></c:legend>)"), theme());
        ASSERT_TRUE(one && two);
        EXPECT_FALSE(one->title);
        EXPECT_FALSE(two->title);
        EXPECT_EQ(two->legend, chart::LegendAt::Bottom);
    }
    {
        // A series' own fill and a point's; a style of one accent's shades.
        const std::string fill = R"(<c:spPr><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></c:spPr>)"
                                 R"(<c:dPt><c:idx val="2"/><c:spPr><a:solidFill><a:schemeClr val="accent3"/></a:solidFill></c:spPr></c:dPt>)";
        auto c = chart::read(part("<c:pieChart>" + series("P", pts, fill) + "</c:pieChart>", "", R"(<c:style val="4"/>)"), theme());
        ASSERT_TRUE(c);
        EXPECT_EQ(c->plots[0].series[0].fill, (Rgb{255, 0, 0}));
        ASSERT_EQ(c->plots[0].series[0].point_fills.size(), 1u);
        // A point's fill is kept with the point's idx, not its position among the points: idx 2 is
        // the second point in `pts`. The scheme colour is already resolved through theme().
        EXPECT_EQ(c->plots[0].series[0].point_fills[0], (std::pair<std::size_t, Rgb>{2, Rgb{0x70, 0x80, 0x90}}));
        // Style 4: the shades of the second accent, the first of them the accent itself.
        EXPECT_EQ(c->automatic(0), (Rgb{0x40, 0x50, 0x60}));
    }
    // Not a chart at all; a chart of a kind not drawn here reads with no plots.
    EXPECT_FALSE(chart::read("<a:theme/>", theme()));
    // Markup broken off inside a tag must give an error, not an empty chart.
    EXPECT_FALSE(chart::read("<c:chartSpace", theme()));
    auto surface = chart::read(part("<c:surfaceChart>" + series("S", pts) + "</c:surfaceChart>"), theme());
    ASSERT_TRUE(surface);
    EXPECT_TRUE(surface->plots.empty());
}

TEST(ChartRead, PointIndexesAndCountsFromThePartSizeNothingUnchecked) {
    // An index far past any real chart, then more points than the chart may hold in all.
    std::string pts = fmt::format(R"(<c:ptCount val="4000000000"/><c:pt idx="{}"><c:v>1</c:v></c:pt>)", 4'000'000'000ull);
    // Values are placed by idx, so keeping this point would take over four billion slots. The
    // point is dropped, and ptCount reserves nothing either.
    auto far = chart::read(part("<c:barChart>" + series("F", pts) + "</c:barChart>"), theme());
    ASSERT_TRUE(far);
    EXPECT_TRUE(far->plots[0].series[0].values.empty());
    std::string many;
    // The <= adds one series beyond what fits. With limits of 10 a series and 40 a chart, s would
    // run from 0 to 4 and give 50 points.
    for (std::size_t s = 0; s * limits::kChartMaxSeriesPoints <= limits::kChartMaxPoints; ++s) {
        std::string p;
        // Indexes stop just below the series limit, so each series is acceptable alone and only
        // the chart's total is exceeded.
        for (std::size_t i = 0; i < limits::kChartMaxSeriesPoints; ++i) p += fmt::format(R"(<c:pt idx="{}"><c:v>{}</c:v></c:pt>)", i, i);
        many += series("S", p);
    }
    auto big = chart::read(part("<c:lineChart>" + many + "</c:lineChart>"), theme());
    ASSERT_TRUE(big);
    std::size_t held = 0;
    for (const chart::Series& s : big->plots[0].series)
        for (const auto& v : s.values) held += v.has_value();
    EXPECT_LE(held, limits::kChartMaxPoints);
    // The lower bound catches a reader that meets the limit by dropping nearly everything.
    EXPECT_GT(held, limits::kChartMaxPoints / 2);
}

// Both ends of a scale are multiples of its step: -5 to 4.4 becomes -6 to 6 by 2. Ends already on
// a step stay, as with -3 to -1 by 0.5. Zero is not always taken in: 0.7 to 2.6 starts at 0.5.
// Equal values still get a range with some length: 12 to 12 gives 0 to 20, and 0 to 0 gives 0 to
// 1.
TEST(ChartScale, RoundStepsCoverTheValues) {
    struct Case {
        double low, high;
        // Rows list this as low, high, step.
        chart::Scale want;
    } cases[] = {
        {0, 4.5, {0, 5, 1}},       {-5, 4.4, {-6, 6, 2}},     {0, 32, {0, 35, 5}},
        {0.7, 2.6, {0.5, 3, 0.5}}, {12, 12, {0, 20, 5}},      {0, 0, {0, 1, 0.2}},
        {-3, -1, {-3, -1, 0.5}},   {0, 1e6, {0, 1e6, 2e5}},
    };
    for (const Case& c : cases) {
        const chart::Scale s = chart::nice_scale(c.low, c.high);
        EXPECT_NEAR(s.low, c.want.low, 1e-9) << c.low << ".." << c.high;
        EXPECT_NEAR(s.high, c.want.high, 1e-9) << c.low << ".." << c.high;
        // Steps such as 0.2 have no exact double, hence the tolerance.
        EXPECT_NEAR(s.step, c.want.step, 1e-9) << c.low << ".." << c.high;
    }
}

}  // namespace
