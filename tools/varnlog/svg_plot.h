// A line or scatter plot as an SVG document: a title, a legend, a plot
// area with grid lines, tick labels and axis titles, and a second value
// axis on the right when a series asks for one.
//
// For a reader that checks the drawing: the plot area is the rect with
// id "plot-area" and carries its axis ranges (data-x-low, data-x-high,
// data-y-low, data-y-high, data-y2-low, data-y2-high), which span the
// rect shrunk by data-inset pixels on every side; each series is a
// <g class="series"> with data-name, data-axis ("y" or "y2") and
// data-points (the points drawn), holding polylines or circles in SVG
// pixels. A series is drawn at the plot's resolution: a line keeps per
// pixel column its first, lowest, highest and last point, markers one
// point per cell of 3 x 3 pixels; so the document stays small at any
// number of points.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace varn_report {

struct Point {
  double x = 0;
  double y = 0;
};

// A point with a NaN coordinate is not drawn and breaks a line in two.
constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

struct Series {
  enum class Style { Line, DashedLine, Markers };
  std::string name;
  std::string colour;
  Style style = Style::Line;
  bool right_axis = false;
  std::vector<Point> points;
};

// A time axis labelled with the time of day ("14:00") at whole minutes,
// hours or days instead of with numbers: x counts seconds_per_unit
// seconds a unit, and x = 0 was clock_at_zero_s seconds after a midnight.
// The axis range stays as without it; the plot area carries
// data-x-clock-at-zero and data-x-seconds-per-unit.
struct ClockAxis {
  double seconds_per_unit = 1;
  double clock_at_zero_s = 0;
};

struct Plot {
  std::string title;
  std::string subtitle;
  std::string x_label;   // with its unit: "Time (min)"
  std::string y_label;   // left axis
  std::string y2_label;  // right axis, for series with right_axis
  std::optional<ClockAxis> x_clock;
  std::vector<Series> series;
};

// Axis ends and steps of 1, 2 or 5 times a power of ten, about six steps
// over [min, max]; decimals enough to tell the tick labels apart.
struct Ticks {
  double low = 0;
  double high = 1;
  double step = 0.2;
  int decimals = 1;
};
Ticks NiceTicks(double min, double max);
std::string TickLabel(double value, int decimals);
// "hh:mm" of a time of day in seconds after a midnight (days dropped).
std::string ClockLabel(double seconds);

std::string SvgOf(const Plot& plot);

}  // namespace varn_report
