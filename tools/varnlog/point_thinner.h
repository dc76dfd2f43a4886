// The points of one plot series gathered with memory bounded by the
// drawing's resolution, however many readings come: a measurement of a
// year has a million. The drawing (SvgOf) thins to its pixels in the end;
// these keep enough on the way, on a grid at least four times finer than
// the pixels wherever the points lie.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "svg_plot.h"

namespace varn_report {

// A point kept, with its place in the order the points came.
struct KeptPoint {
  Point p;
  uint64_t order = 0;
};

// A line: per slice of x the first, lowest, highest and last point, and
// where the line breaks (a point with a NaN coordinate) between slices.
// The slices double in width whenever more than kSlices hold points.
class LineThinner {
 public:
  static constexpr size_t kSlices = 8192;
  void Add(Point p);
  // The points kept, in the order they came, with a gap point where the
  // line breaks.
  std::vector<Point> Points() const;

 private:
  struct Slice {
    KeptPoint first, low, high, last;
    bool gap_before = false;
  };
  void Widen();

  std::map<int64_t, Slice> slices_;
  double width_ = 1.0 / (1 << 20);
  uint64_t next_order_ = 0;
  bool gap_ = false;
  bool any_ = false;
  int64_t previous_slice_ = 0;
  std::map<int64_t, Slice>::iterator previous_;  // the slice of the last point
  bool previous_known_ = false;
  KeptPoint leftmost_, rightmost_;  // the ends of the x axis
};

// Markers: the first point in each cell of a grid over x and y. The cells
// double in width as the points spread, at most kSpreadSteps across them on
// x and half as many on y (the drawing has about 270 x 140 cells of its
// own), and along the axis they spread most on whenever more than kCells
// hold points.
class MarkerThinner {
 public:
  static constexpr size_t kCells = 1 << 17;
  static constexpr double kSpreadSteps = 2048;
  void Add(Point p);
  std::vector<Point> Points() const;  // in the order they came

 private:
  void Widen();
  void Spread(const std::pair<int64_t, int64_t>& cell);

  struct CellHash {
    size_t operator()(const std::pair<int64_t, int64_t>& cell) const {
      return std::hash<int64_t>()(cell.first * 1000003 ^ cell.second);
    }
  };
  using Cells = std::unordered_map<std::pair<int64_t, int64_t>, KeptPoint, CellHash>;
  Cells cells_;
  std::pair<int64_t, int64_t> last_cell_{INT64_MIN, INT64_MIN};  // the cell of the last point
  double width_x_ = 1.0 / (1 << 20);
  double width_y_ = 1.0 / (1 << 20);
  uint64_t next_order_ = 0;
  bool any_ = false;
  // The least and greatest cell along each axis.
  int64_t x_low_ = INT64_MAX, x_high_ = INT64_MIN, y_low_ = INT64_MAX, y_high_ = INT64_MIN;
  KeptPoint extremes_[4];  // least and greatest x, least and greatest y: the axes' ends
};

}  // namespace varn_report
