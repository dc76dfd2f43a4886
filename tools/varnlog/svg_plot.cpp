#include "svg_plot.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "varnlog/markup.h"

namespace varn_report {

namespace {

constexpr double kWidth = 960;
constexpr double kHeight = 600;
constexpr double kLeft = 96;
constexpr double kRightWithAxis = 96;
constexpr double kRightPlain = 40;
constexpr double kTop = 96;
constexpr double kBottom = 72;
constexpr double kTickLength = 6;
constexpr double kInset = 12;
constexpr double kLegendCharWidth = 8;  // about one character at 14 px
constexpr const char* kInk = "#222222";
constexpr const char* kGrid = "#dddddd";

struct Range {
  double min = INFINITY;
  double max = -INFINITY;
  bool Empty() const { return min > max; }
  void Take(double v) {
    min = std::min(min, v);
    max = std::max(max, v);
  }
};

bool Drawn(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

struct Mark {
  double value;
  std::string label;
};

struct Frame {
  double x0, y0, w, h;
  Ticks x, y, y2;
  bool has_y2;
  bool x_empty = true;        // no point drawn
  std::vector<Mark> x_marks;  // where the time axis has its ticks, and their labels (MarkAxis)
  // The axis ends lie an inset inside the frame, so that a line at the
  // end of its range is not hidden by the frame.
  double X(double v) const {
    return x0 + kInset + (v - x.low) / (x.high - x.low) * (w - 2 * kInset);
  }
  double Y(double v, bool right) const {
    const Ticks& t = right ? y2 : y;
    return y0 + h - kInset - (v - t.low) / (t.high - t.low) * (h - 2 * kInset);
  }
};

std::string Num(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

std::string Escaped(const std::string& text) { return varnlog::MarkupEscaped(text); }

std::string Text(double x, double y, const std::string& text, const std::string& attributes) {
  return "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" " + attributes + ">" + Escaped(text) +
         "</text>\n";
}

std::string Line(double x1, double y1, double x2, double y2, const std::string& attributes) {
  return "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" +
         Num(y2) + "\" " + attributes + "/>\n";
}

int TickCount(const Ticks& t) { return static_cast<int>(std::lround((t.high - t.low) / t.step)); }

double TickValue(const Ticks& t, int i) {
  const double v = t.low + i * t.step;
  return std::fabs(v) < t.step * 1e-9 ? 0 : v;
}

std::vector<Mark> NumberMarks(const Ticks& t) {
  std::vector<Mark> marks;
  for (int i = 0; i <= TickCount(t); ++i)
    marks.push_back({TickValue(t, i), TickLabel(TickValue(t, i), t.decimals)});
  return marks;
}

// About six ticks at whole minutes, hours or days of the clock.
std::vector<Mark> ClockMarks(const Ticks& t, const ClockAxis& clock) {
  constexpr double kMinutes[] = {1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720, 1440};
  const double per = clock.seconds_per_unit > 0 ? clock.seconds_per_unit : 1;
  const double from = clock.clock_at_zero_s + t.low * per;
  const double to = clock.clock_at_zero_s + t.high * per;
  double step = 86400;
  for (const double minutes : kMinutes) {
    if ((to - from) / (minutes * 60) <= 7) {
      step = minutes * 60;
      break;
    }
  }
  while ((to - from) / step > 7) step *= 2;  // runs of many weeks
  std::vector<Mark> marks;
  for (double c = std::ceil(from / step) * step; c <= to; c += step)
    marks.push_back({(c - clock.clock_at_zero_s) / per, ClockLabel(c)});
  return marks;
}

Frame FrameFor(const Plot& plot) {
  Range x, y, y2;
  bool has_y2 = false;
  for (const Series& s : plot.series) {
    has_y2 = has_y2 || s.right_axis;
    for (const Point& p : s.points) {
      if (!Drawn(p)) continue;
      x.Take(p.x);
      (s.right_axis ? y2 : y).Take(p.y);
    }
  }
  Frame f;
  f.has_y2 = has_y2;
  f.x0 = kLeft;
  f.y0 = kTop;
  f.w = kWidth - kLeft - (has_y2 ? kRightWithAxis : kRightPlain);
  f.h = kHeight - kTop - kBottom;
  f.x = x.Empty() ? Ticks{} : NiceTicks(x.min, x.max);
  f.y = y.Empty() ? Ticks{} : NiceTicks(y.min, y.max);
  f.y2 = y2.Empty() ? Ticks{} : NiceTicks(y2.min, y2.max);
  f.x_empty = x.Empty();
  return f;
}

// The time axis's ticks and labels, for the parts of the plot that draw them.
void MarkAxis(Frame& f, const Plot& plot) {
  f.x_marks = plot.x_clock && !f.x_empty ? ClockMarks(f.x, *plot.x_clock) : NumberMarks(f.x);
}

std::string AxisColour(const Plot& plot, bool right, bool has_y2) {
  if (!has_y2) return kInk;
  // The solid series names its axis; a dashed one is a guide beside it.
  for (const Series& s : plot.series)
    if (s.right_axis == right && s.style != Series::Style::DashedLine) return s.colour;
  return kInk;
}

std::string PlotArea(const Frame& f, const Plot& plot) {
  std::string svg = "<rect id=\"plot-area\" x=\"" + Num(f.x0) + "\" y=\"" + Num(f.y0) +
                    "\" width=\"" + Num(f.w) + "\" height=\"" + Num(f.h) +
                    "\" fill=\"#ffffff\" stroke=\"" + kInk + "\" stroke-width=\"1\" data-inset=\"" +
                    Num(kInset) + "\"";
  auto range = [&](const char* name, const Ticks& t) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, " data-%s-low=\"%.17g\" data-%s-high=\"%.17g\"", name,
                  t.low, name, t.high);
    svg += buffer;
  };
  range("x", f.x);
  range("y", f.y);
  if (f.has_y2) range("y2", f.y2);
  if (plot.x_clock) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer,
                  " data-x-clock-at-zero=\"%.17g\" data-x-seconds-per-unit=\"%.17g\"",
                  plot.x_clock->clock_at_zero_s, plot.x_clock->seconds_per_unit);
    svg += buffer;
  }
  return svg + "/>\n";
}

std::string Grid(const Frame& f) {
  std::string svg = "<g stroke=\"" + std::string(kGrid) + "\" stroke-width=\"1\">\n";
  for (const Mark& m : f.x_marks) {
    const double px = f.X(m.value);
    svg += Line(px, f.y0, px, f.y0 + f.h, "");
  }
  for (int i = 0; i <= TickCount(f.y); ++i) {
    const double py = f.Y(TickValue(f.y, i), false);
    svg += Line(f.x0, py, f.x0 + f.w, py, "");
  }
  return svg + "</g>\n";
}

std::string TickMarks(const Frame& f) {
  std::string svg = "<g stroke=\"" + std::string(kInk) + "\" stroke-width=\"1\">\n";
  for (const Mark& m : f.x_marks) {
    const double px = f.X(m.value);
    svg += Line(px, f.y0 + f.h, px, f.y0 + f.h + kTickLength, "");
  }
  for (int i = 0; i <= TickCount(f.y); ++i) {
    const double py = f.Y(TickValue(f.y, i), false);
    svg += Line(f.x0 - kTickLength, py, f.x0, py, "");
  }
  if (f.has_y2) {
    for (int i = 0; i <= TickCount(f.y2); ++i) {
      const double py = f.Y(TickValue(f.y2, i), true);
      svg += Line(f.x0 + f.w, py, f.x0 + f.w + kTickLength, py, "");
    }
  }
  return svg + "</g>\n";
}

std::string TickLabels(const Frame& f, const Plot& plot) {
  std::string svg = "<g font-size=\"14\" fill=\"" + std::string(kInk) + "\">\n";
  for (const Mark& m : f.x_marks)
    svg += Text(f.X(m.value), f.y0 + f.h + kTickLength + 16, m.label, "text-anchor=\"middle\"");
  const std::string left = "text-anchor=\"end\" fill=\"" + AxisColour(plot, false, f.has_y2) + "\"";
  for (int i = 0; i <= TickCount(f.y); ++i) {
    const double v = TickValue(f.y, i);
    svg += Text(f.x0 - kTickLength - 4, f.Y(v, false) + 5, TickLabel(v, f.y.decimals), left);
  }
  if (f.has_y2) {
    const std::string right = "text-anchor=\"start\" fill=\"" + AxisColour(plot, true, true) + "\"";
    for (int i = 0; i <= TickCount(f.y2); ++i) {
      const double v = TickValue(f.y2, i);
      svg +=
          Text(f.x0 + f.w + kTickLength + 4, f.Y(v, true) + 5, TickLabel(v, f.y2.decimals), right);
    }
  }
  return svg + "</g>\n";
}

std::string AxisTitles(const Frame& f, const Plot& plot) {
  std::string svg = "<g font-size=\"16\" text-anchor=\"middle\">\n";
  svg += Text(f.x0 + f.w / 2, kHeight - 20, plot.x_label, "fill=\"" + std::string(kInk) + "\"");
  const double mid = f.y0 + f.h / 2;
  svg += Text(26, mid, plot.y_label,
              "fill=\"" + AxisColour(plot, false, f.has_y2) + "\" transform=\"rotate(-90 26 " +
                  Num(mid) + ")\"");
  if (f.has_y2) {
    const double x = kWidth - 26;
    svg += Text(x, mid, plot.y2_label,
                "fill=\"" + AxisColour(plot, true, true) + "\" transform=\"rotate(90 " + Num(x) +
                    " " + Num(mid) + ")\"");
  }
  return svg + "</g>\n";
}

std::string Stroke(const Series& s) {
  std::string a = "fill=\"none\" stroke=\"" + s.colour + "\" stroke-width=\"2\"";
  if (s.style == Series::Style::DashedLine) a += " stroke-dasharray=\"7 5\"";
  return a + " stroke-linejoin=\"round\"";
}

std::string Circle(double cx, double cy, double r, const std::string& attributes) {
  return "<circle cx=\"" + Num(cx) + "\" cy=\"" + Num(cy) + "\" r=\"" + Num(r) + "\"" + attributes +
         "/>\n";
}

// What the eye sees of a series at the plot's pixels, in SVG pixels: a
// line keeps, per pixel column, its first, lowest, highest and last point
// (in the order given) and breaks where the points given break between two
// columns; markers keep the first of the points in each cell of
// kMarkerCell x kMarkerCell pixels, which its marker covers. So a drawing
// stays the same size however many readings a measurement has.
constexpr double kMarkerCell = 3;

struct Column {
  size_t first = 0, low = 0, high = 0, last = 0;  // indices into the pixel points
  bool gap_before = false;
};

std::vector<Point> DrawnLine(const Frame& f, const Series& s) {
  std::vector<Point> pixels;
  std::map<int64_t, Column> columns;
  bool gap = false;
  int64_t previous_column = 0;
  for (const Point& p : s.points) {
    if (!Drawn(p)) {
      gap = !pixels.empty();
      continue;
    }
    const Point px{f.X(p.x), f.Y(p.y, s.right_axis)};
    const int64_t column = static_cast<int64_t>(std::floor(px.x));
    const size_t at = pixels.size();
    pixels.push_back(px);
    auto [entry, made] = columns.try_emplace(column, Column{at, at, at, at, false});
    Column& c = entry->second;
    if (made) {
      c.gap_before = gap && column != previous_column;
    } else {
      if (px.y > pixels[c.low].y) c.low = at;  // pixel y grows downwards
      if (px.y < pixels[c.high].y) c.high = at;
      c.last = at;
    }
    gap = false;
    previous_column = column;
  }
  std::vector<Point> drawn;
  for (const auto& [column, c] : columns) {
    if (c.gap_before) drawn.push_back({kGap, kGap});
    size_t kept[] = {c.first, c.low, c.high, c.last};
    std::sort(std::begin(kept), std::end(kept));
    for (size_t i = 0; i < 4; ++i)
      if (i == 0 || kept[i] != kept[i - 1]) drawn.push_back(pixels[kept[i]]);
  }
  return drawn;
}

std::vector<Point> DrawnMarkers(const Frame& f, const Series& s) {
  std::vector<Point> drawn;
  std::set<std::pair<int64_t, int64_t>> cells;
  for (const Point& p : s.points) {
    if (!Drawn(p)) continue;
    const Point px{f.X(p.x), f.Y(p.y, s.right_axis)};
    const std::pair<int64_t, int64_t> cell{static_cast<int64_t>(std::floor(px.x / kMarkerCell)),
                                           static_cast<int64_t>(std::floor(px.y / kMarkerCell))};
    if (cells.insert(cell).second) drawn.push_back(px);
  }
  return drawn;
}

// One polyline per run of drawn points; a point alone between two gaps
// would draw nothing as a line and becomes a dot.
std::string Polylines(const std::vector<Point>& pixels, const Series& s) {
  std::string svg;
  std::vector<Point> run;
  auto flush = [&] {
    if (run.size() == 1) svg += Circle(run[0].x, run[0].y, 2.5, " fill=\"" + s.colour + "\"");
    if (run.size() > 1) {
      svg += "<polyline ";
      svg += Stroke(s);
      svg += " points=\"";
      for (size_t i = 0; i < run.size(); ++i) {
        if (i > 0) svg += ' ';
        svg += Num(run[i].x);
        svg += ',';
        svg += Num(run[i].y);
      }
      svg += "\"/>\n";
    }
    run.clear();
  };
  for (const Point& p : pixels) {
    if (Drawn(p)) {
      run.push_back(p);
    } else {
      flush();
    }
  }
  flush();
  return svg;
}

std::string Markers(const std::vector<Point>& pixels) {
  std::string svg;
  for (const Point& p : pixels) svg += Circle(p.x, p.y, 3.5, "");
  return svg;
}

std::string SeriesGroup(const Frame& f, const Series& s) {
  const bool markers = s.style == Series::Style::Markers;
  const std::vector<Point> pixels = markers ? DrawnMarkers(f, s) : DrawnLine(f, s);
  const auto count = std::count_if(pixels.begin(), pixels.end(), Drawn);
  std::string svg = "<g class=\"series\" data-name=\"" + Escaped(s.name) + "\" data-axis=\"" +
                    (s.right_axis ? "y2" : "y") + "\" data-points=\"" + std::to_string(count) +
                    "\"";
  if (markers) {
    svg += " fill=\"" + s.colour + "\" fill-opacity=\"0.85\">\n" + Markers(pixels);
  } else {
    svg += ">\n" + Polylines(pixels, s);
  }
  return svg + "</g>\n";
}

std::string Legend(const Plot& plot) {
  std::string svg = "<g font-size=\"14\" fill=\"" + std::string(kInk) + "\">\n";
  double x = kLeft;
  const double y = kTop - 16;
  for (const Series& s : plot.series) {
    if (s.style == Series::Style::Markers) {
      svg += Circle(x + 12, y - 5, 4, " fill=\"" + s.colour + "\"");
    } else {
      svg += Line(x, y - 5, x + 26, y - 5, Stroke(s));
    }
    svg += Text(x + 34, y, s.name, "");
    x += 34 + kLegendCharWidth * static_cast<double>(s.name.size()) + 28;
  }
  return svg + "</g>\n";
}

std::string NoData(const Frame& f, const Plot& plot) {
  for (const Series& s : plot.series)
    if (std::any_of(s.points.begin(), s.points.end(), Drawn)) return "";
  return Text(f.x0 + f.w / 2, f.y0 + f.h / 2, "no data",
              "font-size=\"20\" text-anchor=\"middle\" fill=\"#888888\"");
}

}  // namespace

Ticks NiceTicks(double min, double max) {
  if (!std::isfinite(min) || !std::isfinite(max) || min > max) return Ticks{};
  if (max - min <= std::max(std::fabs(min), std::fabs(max)) * 1e-12) {
    const double pad = min == 0 ? 1 : std::fabs(min) * 0.1;
    min -= pad;
    max += pad;
  }
  const double raw = (max - min) / 6;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  const double factor = norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10;
  Ticks t;
  t.step = factor * magnitude;
  // A value within a thousandth of a step past a tick ends the axis there.
  t.low = std::floor(min / t.step + 1e-3) * t.step;
  t.high = std::ceil(max / t.step - 1e-3) * t.step;
  t.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(t.step) + 1e-9)));
  return t;
}

std::string TickLabel(double value, int decimals) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*f", std::min(decimals, 12), value);
  std::string text = buffer;
  if (text.find_first_not_of("-0.") == std::string::npos) text.erase(0, text[0] == '-' ? 1 : 0);
  return text;
}

std::string ClockLabel(double seconds) {
  const auto minutes = static_cast<int64_t>(std::floor(seconds / 60 + 1e-6));
  const int64_t of_day = ((minutes % 1440) + 1440) % 1440;
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", static_cast<int>(of_day / 60),
                static_cast<int>(of_day % 60));
  return buffer;
}

namespace {

// What the plot area, the grid, the ticks, their labels and the axis
// titles follow from: the frame's axes and the plot's axis texts, never
// its points. Equal keys draw the same text.
struct AxesKey {
  Ticks x, y, y2;
  bool has_y2 = false, x_empty = true;  // with x and x_clock: the time axis's marks
  std::optional<ClockAxis> x_clock;
  std::string x_label, y_label, y2_label, left_colour, right_colour;
  bool operator==(const AxesKey& o) const {
    // Bit for bit: -0 and 0 are equal numbers but print differently.
    const auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
    const auto same = [&](const Ticks& a, const Ticks& b) {
      return bits(a.low) == bits(b.low) && bits(a.high) == bits(b.high) &&
             bits(a.step) == bits(b.step) && a.decimals == b.decimals;
    };
    const auto same_clock = [&](const std::optional<ClockAxis>& a,
                                const std::optional<ClockAxis>& b) {
      return a.has_value() == b.has_value() &&
             (!a || (bits(a->seconds_per_unit) == bits(b->seconds_per_unit) &&
                     bits(a->clock_at_zero_s) == bits(b->clock_at_zero_s)));
    };
    return same(x, o.x) && same(y, o.y) && same(y2, o.y2) && has_y2 == o.has_y2 &&
           x_empty == o.x_empty && same_clock(x_clock, o.x_clock) && x_label == o.x_label &&
           y_label == o.y_label && y2_label == o.y2_label && left_colour == o.left_colour &&
           right_colour == o.right_colour;
  }
};

AxesKey KeyOf(const Frame& f, const Plot& plot) {
  return AxesKey{f.x,
                 f.y,
                 f.y2,
                 f.has_y2,
                 f.x_empty,
                 plot.x_clock,
                 plot.x_label,
                 plot.y_label,
                 plot.y2_label,
                 AxisColour(plot, false, f.has_y2),
                 AxisColour(plot, true, true)};
}

// A report draws the same parts again and again (three plots a
// measurement, the monitor's every few seconds, empty plots alike): the
// texts of the last few keys are kept, per thread, and used again.
template <typename Key>
class Kept {
 public:
  template <typename Make>
  const std::string& Get(Key key, const Make& make) {
    for (const auto& [k, text] : entries_)
      if (k == key) return text;
    std::string text = make();
    if (entries_.size() < kKept) {
      entries_.emplace_back(std::move(key), std::move(text));
      return entries_.back().second;
    }
    auto& entry = entries_[next_];
    next_ = (next_ + 1) % kKept;
    entry = {std::move(key), std::move(text)};
    return entry.second;
  }

 private:
  static constexpr size_t kKept = 6;
  std::vector<std::pair<Key, std::string>> entries_;
  size_t next_ = 0;
};

const std::string& AxesOf(const Frame& f, const Plot& plot) {
  thread_local Kept<AxesKey> kept;
  return kept.Get(KeyOf(f, plot), [&] {
    Frame marked = f;
    MarkAxis(marked, plot);
    return PlotArea(marked, plot) + Grid(marked) + TickMarks(marked) + TickLabels(marked, plot) +
           AxisTitles(marked, plot);
  });
}

// The legend follows from the series' names, colours and styles alone.
const std::string& LegendOf(const Plot& plot) {
  struct Entry {
    std::string name, colour;
    Series::Style style;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> series;
  series.reserve(plot.series.size());
  for (const Series& s : plot.series) series.push_back({s.name, s.colour, s.style});
  thread_local Kept<std::vector<Entry>> kept;
  return kept.Get(std::move(series), [&] { return Legend(plot); });
}

const std::string& TitlesOf(const Plot& plot) {
  thread_local Kept<std::pair<std::string, std::string>> kept;
  return kept.Get({plot.title, plot.subtitle}, [&] {
    return Text(kWidth / 2, 32, plot.title,
                "font-size=\"20\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"" +
                    std::string(kInk) + "\"") +
           Text(kWidth / 2, 54, plot.subtitle,
                "font-size=\"14\" text-anchor=\"middle\" fill=\"#555555\"");
  });
}

// The frame of a plot without points stands where it always does: its
// note is the same every time, for either width.
const std::string& NoDataOf(const Frame& f, const Plot& plot) {
  static const std::string none;
  for (const Series& s : plot.series)
    if (std::any_of(s.points.begin(), s.points.end(), Drawn)) return none;
  thread_local Kept<double> kept;
  return kept.Get(f.w, [&] { return NoData(f, plot); });
}

}  // namespace

std::string SvgOf(const Plot& plot) {
  const Frame f = FrameFor(plot);
  static const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "width=\"" +
      Num(kWidth) + "\" height=\"" + Num(kHeight) + "\" viewBox=\"0 0 " + Num(kWidth) + " " +
      Num(kHeight) +
      "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  const std::string& titles = TitlesOf(plot);
  const std::string& axes = AxesOf(f, plot);
  const std::string& legend = LegendOf(plot);
  std::string svg;
  svg.reserve(head.size() + titles.size() + axes.size() + legend.size() + 1024);
  svg += head;
  svg += titles;
  svg += axes;
  for (const Series& s : plot.series) svg += SeriesGroup(f, s);
  svg += NoDataOf(f, plot);
  svg += legend;
  svg += "</svg>\n";
  return svg;
}

}  // namespace varn_report
