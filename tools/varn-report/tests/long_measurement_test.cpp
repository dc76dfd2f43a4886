// Long measurements: the report keeps every row in its CSV, and its plots
// draw at the plot's resolution what the rows show, whatever their number.
// (How fast and in how much memory a year of rows goes: the benchmark
// BM_ReportOfAYearOfRows.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "csv_files.h"
#include "long_log.h"
#include "report_fixtures.h"
#include "varnlog/plots.h"
#include "varnlog/point_thinner.h"
#include "varnlog/svg_plot.h"

namespace varn_report {
namespace {

using testing::OutputDir;
using testing::ReadBytes;
using testing::RunTool;

constexpr size_t kTwoMegabytes = 2 * 1024 * 1024;

// The pixels of one series' polylines and dots, in the order drawn, with a
// gap point between two pieces.
std::vector<Point> DrawnPixels(const std::string& svg, const std::string& series) {
  const size_t group = svg.find("data-name=\"" + series);
  EXPECT_NE(group, std::string::npos) << series;
  if (group == std::string::npos) return {};
  const std::string body = svg.substr(group, svg.find("</g>", group) - group);
  // Read by hand: std::regex recurses per character and a polyline is long.
  std::vector<Point> pixels;
  auto value = [&](size_t at, const char* name) {
    const size_t start = body.find(name, at) + std::strlen(name);
    return std::stod(body.substr(start, body.find('"', start) - start));
  };
  for (size_t at = body.find('<', 1); at != std::string::npos; at = body.find('<', at + 1)) {
    if (body.compare(at, 9, "<polyline") == 0) {
      if (!pixels.empty()) pixels.push_back({kGap, kGap});
      const size_t start = body.find("points=\"", at) + 8;
      std::istringstream points(body.substr(start, body.find('"', start) - start));
      double x, y;
      char comma;
      while (points >> x >> comma >> y) pixels.push_back({x, y});
    } else if (body.compare(at, 7, "<circle") == 0) {
      if (!pixels.empty()) pixels.push_back({kGap, kGap});
      pixels.push_back({value(at, "cx=\""), value(at, "cy=\"")});
    }
  }
  return pixels;
}

struct Extent {
  double low = INFINITY, high = -INFINITY;
};

// Per pixel column the lowest and highest pixel row of the points.
std::map<int, Extent> ColumnExtents(const std::vector<Point>& pixels) {
  std::map<int, Extent> columns;
  for (const Point& p : pixels) {
    if (!std::isfinite(p.x)) continue;
    Extent& e = columns[static_cast<int>(std::floor(p.x))];
    e.low = std::min(e.low, p.y);
    e.high = std::max(e.high, p.y);
  }
  return columns;
}

// The plot's own mapping, read from its plot area, for points in data units.
std::vector<Point> ToPixels(const std::string& svg, const std::vector<Point>& points) {
  auto attribute = [&](const std::string& name) {
    std::smatch m;
    std::regex_search(svg, m, std::regex("id=\"plot-area\"[^>]*\\s" + name + "=\"([^\"]*)\""));
    return std::stod(m[1]);
  };
  const double inset = attribute("data-inset");
  const double x0 = attribute("x") + inset, y0 = attribute("y") + inset;
  const double w = attribute("width") - 2 * inset, h = attribute("height") - 2 * inset;
  const double xl = attribute("data-x-low"), xh = attribute("data-x-high");
  const double yl = attribute("data-y-low"), yh = attribute("data-y-high");
  std::vector<Point> pixels;
  for (const Point& p : points)
    pixels.push_back({x0 + (p.x - xl) / (xh - xl) * w, y0 + h - (p.y - yl) / (yh - yl) * h});
  return pixels;
}

// Every pixel column of the raw points has its lowest and highest point
// drawn, in it or (where the thinning on the way cut a column's points at
// its edge) in the column beside it; and nothing is drawn beyond them.
void ExpectSameExtents(const std::vector<Point>& raw_pixels, const std::vector<Point>& drawn,
                       double tolerance_px) {
  const std::map<int, Extent> raw = ColumnExtents(raw_pixels);
  const std::map<int, Extent> shown = ColumnExtents(drawn);
  auto near = [](const std::map<int, Extent>& columns, int c) {
    Extent e;
    for (int n = c - 1; n <= c + 1; ++n)
      if (auto at = columns.find(n); at != columns.end()) {
        e.low = std::min(e.low, at->second.low);
        e.high = std::max(e.high, at->second.high);
      }
    return e;
  };
  int wrong = 0;
  for (const auto& [column, e] : raw) {
    const Extent drawn_near = near(shown, column);
    if (drawn_near.low > e.low + tolerance_px || drawn_near.high < e.high - tolerance_px) ++wrong;
  }
  for (const auto& [column, e] : shown) {
    const Extent raw_near = near(raw, column);
    if (e.low < raw_near.low - tolerance_px || e.high > raw_near.high + tolerance_px) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << raw.size() << " columns";
}

TEST(LongMeasurement, TheCsvKeepsEveryRowAndThePlotsDrawWhatTheRowsShow) {
  constexpr int64_t kRows = 200000;
  const auto dir = OutputDir();
  {
    std::ofstream log(dir / "VARN.LOG", std::ios::binary);
    testing::WriteLongLog(log, kRows);
  }
  const auto run = RunTool({(dir / "VARN.LOG").string(), "-o", (dir / "out").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("measurement 2: 200000 data rows"), std::string::npos) << run.out;

  // The same log read whole into memory: the CSV is the same to the byte.
  std::ifstream in(dir / "VARN.LOG", std::ios::binary);
  const Log log = ReadLog(in, {KeepRows::Which::Last, 0});
  const Measurement& m = log.measurements.back();
  ASSERT_EQ(m.rows.size(), static_cast<size_t>(kRows));
  const std::string csv = ReadBytes(dir / "out" / "VARN-m2-data.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), kRows + 1);
  EXPECT_TRUE(csv == DataCsv(m)) << "the streamed CSV differs from the one made in memory";

  for (const char* plot : {"heating-curve", "resistance-temperature", "power-current"}) {
    const auto size =
        std::filesystem::file_size(dir / "out" / ("VARN-m2-" + std::string(plot) + ".svg"));
    EXPECT_LT(size, kTwoMegabytes) << plot;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), {}), 5)
      << "only the five files are left";

  const std::string heating = ReadBytes(dir / "out" / "VARN-m2-heating-curve.svg");
  std::vector<Point> temperatures;
  const TimeUnit unit = TimeUnitFor(m);
  for (const DataRow& row : m.rows)
    temperatures.push_back(
        {static_cast<double>(row.time_s) / unit.seconds, *row.values[kCableTemp]});
  ExpectSameExtents(ToPixels(heating, temperatures), DrawnPixels(heating, "cable temperature"),
                    0.02);
}

// Without any thinning on the way, the drawing keeps per pixel column
// exactly the first, lowest, highest and last point, and a break of the
// line between columns.
TEST(SvgThinning, ALineKeepsTheFirstLowestHighestAndLastPointOfEveryColumn) {
  Plot plot;
  Series noisy{"noisy", "#000000", Series::Style::Line, false, {}};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-1, 1);
  for (int i = 0; i < 300000; ++i) {
    const double t = i / 1000.0;
    // Nothing from 100 to 150: the line breaks there.
    noisy.points.push_back({t, t >= 100 && t < 150 ? kGap : std::sin(t / 20) * 10 + noise(random)});
  }
  plot.series = {noisy};
  const std::string svg = SvgOf(plot);
  EXPECT_LT(svg.size(), 200000u);
  const std::vector<Point> drawn = DrawnPixels(svg, "noisy");
  const std::vector<Point> raw = ToPixels(svg, noisy.points);
  ExpectSameExtents(raw, drawn, 0.01);
  EXPECT_EQ(std::count_if(drawn.begin(), drawn.end(), [](Point p) { return std::isnan(p.x); }), 1);
  // The ends of the line are the first and the last point.
  EXPECT_NEAR(drawn.front().x, raw.front().x, 0.01);
  EXPECT_NEAR(drawn.front().y, raw.front().y, 0.01);
  EXPECT_NEAR(drawn.back().y, raw.back().y, 0.01);
}

// Markers that fill the whole plot: one per 3 x 3 pixels, each point of the
// cloud within its cell's marker.
TEST(SvgThinning, MarkersFillingThePlotStayUnderTwoMegabytes) {
  Plot plot;
  Series cloud{"cloud", "#000000", Series::Style::Markers, false, {}};
  std::mt19937 random(3);
  std::uniform_real_distribution<double> any(0, 1);
  MarkerThinner kept;
  for (int i = 0; i < 300000; ++i) {
    const Point p{any(random), any(random)};
    cloud.points.push_back(p);
    kept.Add(p);
  }
  plot.series = {cloud};
  const std::string svg = SvgOf(plot);
  EXPECT_LT(svg.size(), kTwoMegabytes);
  EXPECT_GT(DrawnPixels(svg, "cloud").size(), 30000u);  // the plot is covered
  // On the way, the thinner keeps no more than its grid holds.
  EXPECT_LE(kept.Points().size(), MarkerThinner::kCells + 4);
}

// The line thinner keeps its slices whatever comes: a line that goes back
// and forth, extreme values, gaps; the lowest and highest and both ends stay.
TEST(PointThinner, ALineOfAnyLengthKeepsItsExtremesInBoundedMemory) {
  LineThinner line;
  double low = INFINITY, high = -INFINITY;
  for (int i = 0; i < 2000000; ++i) {
    const double x = i % 3 == 0 ? -i * 1e3 : i;
    const double y = std::sin(i * 0.001) * (i % 1000 == 0 ? 1e9 : 1.0);
    line.Add(i % 5000 == 0 ? Point{x, kGap} : Point{x, y});
    if (i % 5000 != 0) {
      low = std::min(low, y);
      high = std::max(high, y);
    }
  }
  line.Add({1e300, 0});
  const std::vector<Point> points = line.Points();
  EXPECT_LE(points.size(), 5 * LineThinner::kSlices + 2);
  double kept_low = INFINITY, kept_high = -INFINITY, kept_right = -INFINITY;
  for (const Point& p : points) {
    if (std::isnan(p.y)) continue;
    kept_low = std::min(kept_low, p.y);
    kept_high = std::max(kept_high, p.y);
    kept_right = std::max(kept_right, p.x);
  }
  EXPECT_EQ(kept_low, low);
  EXPECT_EQ(kept_high, high);
  EXPECT_EQ(kept_right, 1e300);
}

}  // namespace
}  // namespace varn_report
