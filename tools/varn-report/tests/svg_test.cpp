// The plots: each series read back from the SVG pixels through the axis
// ranges of the plot area, its count and range of points checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <thread>

#include "report_fixtures.h"
#include "varnlog/plots.h"
#include "varnlog/svg_plot.h"

namespace varn_report {
namespace {

using testing::Fixture;
using testing::OutputDir;
using testing::ReadBytes;
using testing::RunTool;

double Attribute(const std::string& element, const std::string& name) {
  std::smatch m;
  const std::regex pattern("\\s" + name + "=\"([^\"]*)\"");
  if (!std::regex_search(element, m, pattern)) ADD_FAILURE() << "no " << name << " in " << element;
  return m.empty() ? std::nan("") : std::stod(m[1]);
}

struct Drawn {
  std::string axis;
  int declared = 0;
  std::vector<Point> values;  // read back in data units
  int pieces = 0;             // polylines and lone dots
};

struct ReadBack {
  std::map<std::string, Drawn> series;
  bool no_data = false;
};

ReadBack Parse(const std::string& svg) {
  std::smatch area;
  EXPECT_TRUE(std::regex_search(svg, area, std::regex("<rect id=\"plot-area\"[^>]*>")));
  const std::string rect = area.empty() ? "" : area.str();
  const double inset = Attribute(rect, "data-inset");
  const double x0 = Attribute(rect, "x") + inset, y0 = Attribute(rect, "y") + inset;
  const double w = Attribute(rect, "width") - 2 * inset;
  const double h = Attribute(rect, "height") - 2 * inset;
  auto x_value = [&](double px) {
    const double low = Attribute(rect, "data-x-low"), high = Attribute(rect, "data-x-high");
    return low + (px - x0) / w * (high - low);
  };
  auto y_value = [&](double py, const std::string& axis) {
    const double low = Attribute(rect, "data-" + axis + "-low");
    const double high = Attribute(rect, "data-" + axis + "-high");
    return low + (y0 + h - py) / h * (high - low);
  };
  ReadBack back;
  back.no_data = svg.find(">no data</text>") != std::string::npos;
  const std::regex group(
      "<g class=\"series\" data-name=\"([^\"]*)\" data-axis=\"(y2?)\" data-points=\"(\\d+)\"[^>]*>"
      "([\\s\\S]*?)</g>");
  for (std::sregex_iterator g(svg.begin(), svg.end(), group), end; g != end; ++g) {
    Drawn& d = back.series[(*g)[1]];
    d.axis = (*g)[2];
    d.declared = std::stoi((*g)[3]);
    const std::string body = (*g)[4];
    const std::regex circle("<circle[^>]*>"), polyline("points=\"([^\"]*)\"");
    for (std::sregex_iterator c(body.begin(), body.end(), circle); c != end; ++c) {
      d.values.push_back(
          {x_value(Attribute(c->str(), "cx")), y_value(Attribute(c->str(), "cy"), d.axis)});
      ++d.pieces;
    }
    for (std::sregex_iterator p(body.begin(), body.end(), polyline); p != end; ++p) {
      std::istringstream points((*p)[1]);
      double px, py;
      char comma;
      while (points >> px >> comma >> py) d.values.push_back({x_value(px), y_value(py, d.axis)});
      ++d.pieces;
    }
  }
  return back;
}

struct Expect {
  const char* name;
  const char* axis;
  size_t points;
  double x_min, x_max, y_min, y_max;
  int pieces = -1;  // -1: not checked
};

void Check(const ReadBack& back, const Expect& e) {
  SCOPED_TRACE(e.name);
  ASSERT_EQ(back.series.count(e.name), 1u);
  const Drawn& d = back.series.at(e.name);
  EXPECT_EQ(d.axis, e.axis);
  EXPECT_EQ(d.values.size(), e.points);
  EXPECT_EQ(static_cast<size_t>(d.declared), e.points);
  if (e.pieces >= 0) {
    EXPECT_EQ(d.pieces, e.pieces);
  }
  if (d.values.empty()) return;
  auto [x_min, x_max] = std::minmax_element(d.values.begin(), d.values.end(),
                                            [](Point a, Point b) { return a.x < b.x; });
  auto [y_min, y_max] = std::minmax_element(d.values.begin(), d.values.end(),
                                            [](Point a, Point b) { return a.y < b.y; });
  const double tx = std::max(1e-3 * (e.x_max - e.x_min), 1e-3);
  const double ty = std::max(1e-3 * (e.y_max - e.y_min), 1e-4);
  EXPECT_NEAR(x_min->x, e.x_min, tx);
  EXPECT_NEAR(x_max->x, e.x_max, tx);
  EXPECT_NEAR(y_min->y, e.y_min, ty);
  EXPECT_NEAR(y_max->y, e.y_max, ty);
}

std::map<std::string, std::string> Plots(const std::string& log, const std::string& base,
                                         std::vector<std::string> extra = {}) {
  const auto dir = OutputDir();
  std::vector<std::string> args{Fixture(log).string(), "-o", dir.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  EXPECT_EQ(RunTool(args).exit_code, 0);
  std::map<std::string, std::string> svgs;
  for (const char* plot : {"heating-curve", "resistance-temperature", "power-current"})
    svgs[plot] = ReadBytes(dir / (base + "-" + plot + ".svg"));
  return svgs;
}

TEST(ReportPlots, SeriesOfAMeasurement) {
  auto svg = Plots("two_measurements.log", "two_measurements-m1", {"-m", "1"});
  const ReadBack heating = Parse(svg["heating-curve"]);
  EXPECT_EQ(heating.series.size(), 3u);
  Check(heating, {"cable temperature", "y", 4, 4, 94, 21.5, 24, 1});
  // From 0 A at the start to the stop at 100 s, with the two changes.
  Check(heating, {"wanted current", "y2", 7, 0, 100, 0, 2, 1});
  Check(heating, {"current by DMM", "y2", 8, 4, 94, 0, 2, 1});
  // The reading at 0 A has no resistance worth drawing: no point.
  Check(Parse(svg["resistance-temperature"]),
        {"cable resistance (1 reading at 0 A left out)", "y", 3, 21.9, 24, 0.5, 0.505});
  // The readings at 34 s and 64 s (0.500 W and 0.501 W at 1 A) fall on one
  // pixel: one marker draws both.
  Check(Parse(svg["power-current"]), {"cable power", "y", 3, 0, 2, 0, 2.02});
}

// The current changes where the log says it did, not along a ramp between
// the readings on either side: changes at 8 s (1 A) and 70 s (2 A), the
// stop at 100 s; readings at 4, 34, 64 and 94 s.
TEST(ReportPlots, CurrentStepsAtTheLoggedChangeTimes) {
  auto svg = Plots("two_measurements.log", "two_measurements-m1", {"-m", "1"});
  const ReadBack heating = Parse(svg["heating-curve"]);
  auto near = [](const std::vector<Point>& actual, const std::vector<Point>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
      EXPECT_NEAR(actual[i].x, expected[i].x, 0.2) << i;
      EXPECT_NEAR(actual[i].y, expected[i].y, 0.01) << i;
    }
  };
  near(heating.series.at("wanted current").values,
       {{0, 0}, {8, 0}, {8, 1}, {70, 1}, {70, 2}, {100, 2}, {100, 0}});
  near(heating.series.at("current by DMM").values,
       {{4, 0}, {8, 0}, {8, 1}, {34, 1}, {64, 1}, {70, 1}, {70, 2}, {94, 2}});
}

// Cells without a number and the -1 of a shunt resistance of 0 draw no
// point, and the legend says how many readings were left out; the
// temperature line breaks at the gaps.
TEST(ReportPlots, GapsAndValuesNotDerived) {
  auto svg = Plots("conversion_errors.log", "conversion_errors-m1");
  const ReadBack heating = Parse(svg["heating-curve"]);
  Check(heating, {"cable temperature", "y", 3, 34, 124, 20.5, 21.5, 2});
  Check(heating, {"wanted current", "y2", 5, 0, 130, 0, 1, 1});
  Check(heating, {"current by DMM (5 readings without it left out)", "y2", 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(heating.no_data);
  const ReadBack resistance = Parse(svg["resistance-temperature"]);
  Check(resistance,
        {"cable resistance (1 reading at 0 A and 4 readings without a resistance left out)", "y", 0,
         0, 0, 0, 0});
  EXPECT_TRUE(resistance.no_data);
  Check(Parse(svg["power-current"]),
        {"cable power (5 readings without a current by DMM left out)", "y", 0, 0, 0, 0, 0});
}

// A run with the shunt at 0 Ω, as the controller logged it: every current
// by DMM and resistance is -1, and the power column holds the negated
// cable voltage, which must not be drawn as a power.
TEST(ReportPlots, AShuntOfZeroOhmLeavesTheDerivedValuesOut) {
  const auto dir = OutputDir();
  const auto run = RunTool(
      {std::string(VARNLOG_FIXTURES) + "/endings/zero_shunt_running.log", "-o", dir.string()});
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err.find("varn-report: measurement 1: 12 readings without a current by DMM (-1: "
                         "is the shunt resistance 0?) left out of the current by DMM and of the "
                         "power plot\n"),
            std::string::npos)
      << run.err;
  const ReadBack power = Parse(ReadBytes(dir / "zero_shunt_running-m1-power-current.svg"));
  EXPECT_TRUE(power.no_data);
  EXPECT_EQ(power.series.count("cable power (12 readings without a current by DMM left out)"), 1u);
  const ReadBack heating = Parse(ReadBytes(dir / "zero_shunt_running-m1-heating-curve.svg"));
  EXPECT_EQ(heating.series.at("cable temperature").values.size(), 12u);
}

TEST(ReportPlots, AxesAreLabelledWithUnits) {
  auto svg = Plots("umlauts.log", "umlauts-m1");
  for (const char* label : {">Time since start (s)<", ">Cable temperature (°C)<", ">Current (A)<"})
    EXPECT_NE(svg["heating-curve"].find(label), std::string::npos) << label;
  for (const char* label : {">Cable temperature (°C)<", ">Cable resistance (Ω)<"})
    EXPECT_NE(svg["resistance-temperature"].find(label), std::string::npos) << label;
  for (const char* label : {">Current by DMM (A)<", ">Cable power (W)<"})
    EXPECT_NE(svg["power-current"].find(label), std::string::npos) << label;
  EXPECT_NE(
      svg["heating-curve"].find("Measurement 1 · Jürgen Weiß · 2024-02-29 07:32 · umlauts.log"),
      std::string::npos);
}

TEST(ReportPlots, TimeAxisUnit) {
  const struct {
    int64_t last_s;
    const char* unit;
  } kCases[] = {{0, "s"}, {900, "s"}, {901, "min"}, {36000, "min"}, {36001, "h"}};
  for (const auto& c : kCases) {
    Measurement m;
    m.last_row_time_s = c.last_s;
    EXPECT_STREQ(TimeUnitFor(m).name, c.unit) << c.last_s;
  }
}

TEST(ReportSvg, TextsAreEscaped) {
  Plot plot;
  plot.title = "a & <b> \"c\"";
  plot.series = {{"x<y", "#000000", Series::Style::Line, false, {{0, 0}, {1, 1}}}};
  const std::string svg = SvgOf(plot);
  EXPECT_NE(svg.find(">a &amp; &lt;b&gt; &quot;c&quot;</text>"), std::string::npos);
  EXPECT_NE(svg.find("data-name=\"x&lt;y\""), std::string::npos);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
}

// Parts a plot shares with others (axes, legend, titles) are drawn once
// per thread and used again: each plot of a run of plots that differ from
// one another in one thing those parts show, drawn after the others and
// again in reverse order, is the document it is when drawn alone (in a
// thread of its own, which has drawn nothing before).
TEST(ReportSvg, APlotAfterOthersIsThePlotDrawnAlone) {
  Plot base;
  base.title = "T";
  base.subtitle = "S";
  base.x_label = "x";
  base.y_label = "y";
  base.y2_label = "y2";
  base.series = {{"a", "#111111", Series::Style::Line, false, {{0, 1}, {10, 2}}}};
  std::vector<std::pair<const char*, Plot>> plots = {{"base", base}};
  auto variant = [&](const char* name, auto change) {
    Plot p = base;
    change(p);
    plots.emplace_back(name, p);
  };
  variant("y range", [](Plot& p) { p.series[0].points = {{0, 1}, {10, 7}}; });
  variant("x range", [](Plot& p) { p.series[0].points = {{0, 1}, {30, 2}}; });
  variant("no points", [](Plot& p) { p.series[0].points.clear(); });
  variant("right axis", [](Plot& p) {
    p.series.push_back({"b", "#222222", Series::Style::Markers, true, {{0, 5}, {10, 6}}});
  });
  variant("right colour", [](Plot& p) {
    p.series.push_back({"b", "#333333", Series::Style::Markers, true, {{0, 5}, {10, 6}}});
  });
  variant("colour", [](Plot& p) { p.series[0].colour = "#444444"; });
  variant("style", [](Plot& p) { p.series[0].style = Series::Style::DashedLine; });
  variant("name", [](Plot& p) { p.series[0].name = "c"; });
  variant("labels", [](Plot& p) { p.y_label = "z"; });
  variant("title", [](Plot& p) { p.title = "U"; });
  variant("subtitle", [](Plot& p) { p.subtitle = "R"; });
  variant("clock", [](Plot& p) { p.x_clock = ClockAxis{60, 3600}; });
  variant("other clock", [](Plot& p) { p.x_clock = ClockAxis{60, 7200}; });
  std::vector<std::string> alone;
  for (const auto& [name, plot] : plots) {
    std::thread([&, &p = plot] { alone.push_back(SvgOf(p)); }).join();
  }
  for (size_t i = 1; i < plots.size(); ++i)
    EXPECT_NE(alone[i], alone[0]) << plots[i].first << " draws as the base does";
  for (size_t i = 0; i < plots.size(); ++i)
    EXPECT_EQ(SvgOf(plots[i].second), alone[i]) << plots[i].first;
  for (size_t i = plots.size(); i-- > 0;)
    EXPECT_EQ(SvgOf(plots[i].second), alone[i]) << plots[i].first << ", again";
}

TEST(ReportSvg, NiceTicks) {
  const struct {
    double min, max;
    double low, high, step;
    int decimals;
  } kCases[] = {
      {0, 3, 0, 3, 0.5, 1},        {19.9, 49.9, 15, 50, 5, 0}, {0.5, 0.5584, 0.5, 0.56, 0.01, 2},
      {0, 3.00003, 0, 3, 0.5, 1},  // a hair past a tick ends there
      {5, 5, 4.4, 5.6, 0.2, 1},    {0, 0, -1, 1, 0.5, 1},      {-3.2, -1.1, -3.5, -1, 0.5, 1},
      {4, 5236, 0, 6000, 1000, 0},
  };
  for (const auto& c : kCases) {
    const Ticks t = NiceTicks(c.min, c.max);
    EXPECT_NEAR(t.low, c.low, 1e-9) << c.min << " " << c.max;
    EXPECT_NEAR(t.high, c.high, 1e-9) << c.min << " " << c.max;
    EXPECT_NEAR(t.step, c.step, 1e-12) << c.min << " " << c.max;
    EXPECT_EQ(t.decimals, c.decimals) << c.min << " " << c.max;
  }
  EXPECT_EQ(TickLabel(-1e-12, 1), "0.0");
  EXPECT_EQ(TickLabel(2.5, 1), "2.5");
  EXPECT_EQ(TickLabel(15, 0), "15");
}

// The time axis's tick labels as the time of day: at whole minutes, hours
// or days, each where its time lies on the axis; without the option the
// numbers stay.
TEST(ReportSvg, AClockAxisLabelsTheTimeOfDay) {
  const struct {
    const char* name;
    double seconds_per_unit, clock_at_zero_s, x_max;
    std::vector<std::string> labels;
  } kCases[] = {
      {"ten hours", 3600, 13 * 3600 + 20 * 60, 10, {"14:00", "16:00", "18:00", "20:00", "22:00"}},
      {"over midnight", 60, 22.5 * 3600, 300, {"23:00", "00:00", "01:00", "02:00", "03:00"}},
      {"twenty minutes", 1, 9 * 3600 + 5 * 60 + 30, 1200, {"09:10", "09:15", "09:20", "09:25"}},
      {"three days",
       3600,
       8 * 3600,
       72,
       {"12:00", "00:00", "12:00", "00:00", "12:00", "00:00", "12:00"}},
  };
  const std::regex label(
      "<text x=\"([0-9.]+)\" y=\"550.00\" text-anchor=\"middle\">([^<]*)</text>");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Plot plot;
    plot.series = {{"s", "#000000", Series::Style::Line, false, {{0, 1}, {c.x_max, 2}}}};
    plot.x_clock = ClockAxis{c.seconds_per_unit, c.clock_at_zero_s};
    const std::string svg = SvgOf(plot);
    std::smatch area;
    ASSERT_TRUE(std::regex_search(svg, area, std::regex("<rect id=\"plot-area\"[^>]*>")));
    const std::string rect = area.str();
    EXPECT_EQ(Attribute(rect, "data-x-clock-at-zero"), c.clock_at_zero_s);
    const double inset = Attribute(rect, "data-inset");
    const double x0 = Attribute(rect, "x") + inset, w = Attribute(rect, "width") - 2 * inset;
    const double low = Attribute(rect, "data-x-low"), high = Attribute(rect, "data-x-high");
    std::vector<std::string> labels;
    for (std::sregex_iterator m(svg.begin(), svg.end(), label), end; m != end; ++m) {
      labels.push_back((*m)[2]);
      // where the label stands, read back as a time of day
      const double x = low + (std::stod((*m)[1]) - x0) / w * (high - low);
      EXPECT_EQ(ClockLabel(c.clock_at_zero_s + x * c.seconds_per_unit + 1), (*m)[2].str());
    }
    EXPECT_EQ(labels, c.labels);
    plot.x_clock.reset();
    EXPECT_EQ(SvgOf(plot).find("data-x-clock"), std::string::npos);
    EXPECT_EQ(SvgOf(plot).find(">" + c.labels.front() + "<"), std::string::npos);
  }
  EXPECT_EQ(ClockLabel(0), "00:00");
  EXPECT_EQ(ClockLabel(86400 + 9 * 3600 + 5 * 60 + 59), "09:05");
  EXPECT_EQ(ClockLabel(-60), "23:59");
}

}  // namespace
}  // namespace varn_report
