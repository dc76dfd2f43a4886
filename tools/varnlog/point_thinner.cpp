#include "point_thinner.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace varn_report {

namespace {

// Beyond this many grid steps from 0 the grid is widened first, so that a
// point's step is a whole number a double holds exactly.
constexpr double kMostSteps = 4503599627370496.0;  // 2^52

bool Drawn(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

int64_t Step(double v, double width) { return static_cast<int64_t>(std::floor(v / width)); }

void Sorted(std::vector<KeptPoint>& kept) {
  std::sort(kept.begin(), kept.end(),
            [](const KeptPoint& a, const KeptPoint& b) { return a.order < b.order; });
  kept.erase(std::unique(kept.begin(), kept.end(),
                         [](const KeptPoint& a, const KeptPoint& b) { return a.order == b.order; }),
             kept.end());
}

}  // namespace

void LineThinner::Add(Point p) {
  if (!Drawn(p)) {
    gap_ = any_;
    return;
  }
  while (std::fabs(p.x) / width_ >= kMostSteps) Widen();
  const KeptPoint kept{p, next_order_++};
  const int64_t slice = Step(p.x, width_);
  if (!previous_known_ || slice != previous_slice_) {
    auto [at, made] = slices_.try_emplace(slice, Slice{kept, kept, kept, kept, false});
    previous_ = at;
    previous_known_ = true;
    if (made) at->second.gap_before = gap_;
  }
  Slice& s = previous_->second;
  if (kept.order != s.first.order) {
    if (p.y < s.low.p.y) s.low = kept;
    if (p.y > s.high.p.y) s.high = kept;
    s.last = kept;
  }
  if (!any_ || p.x < leftmost_.p.x) leftmost_ = kept;
  if (!any_ || p.x > rightmost_.p.x) rightmost_ = kept;
  any_ = true;
  gap_ = false;
  previous_slice_ = slice;
  while (slices_.size() > kSlices) Widen();
}

// Two neighbouring slices become one: the first and last of both by their
// order, the lowest and highest of both; a break before the first stays.
void LineThinner::Widen() {
  width_ *= 2;
  std::map<int64_t, Slice> wider;
  for (const auto& [slice, s] : slices_) {
    auto [at, made] = wider.try_emplace(slice >> 1, s);
    if (made) continue;
    Slice& w = at->second;
    if (s.first.order < w.first.order) {
      w.first = s.first;
      w.gap_before = s.gap_before;
    }
    if (s.last.order > w.last.order) w.last = s.last;
    if (s.low.p.y < w.low.p.y) w.low = s.low;
    if (s.high.p.y > w.high.p.y) w.high = s.high;
  }
  slices_.swap(wider);
  previous_slice_ >>= 1;
  previous_ = slices_.find(previous_slice_);
  previous_known_ = previous_ != slices_.end();
}

std::vector<Point> LineThinner::Points() const {
  std::vector<KeptPoint> kept;
  std::vector<uint64_t> breaks;  // the order of each point a break comes before
  for (const auto& [slice, s] : slices_) {
    kept.insert(kept.end(), {s.first, s.low, s.high, s.last});
    if (s.gap_before) breaks.push_back(s.first.order);
  }
  if (!slices_.empty()) kept.insert(kept.end(), {leftmost_, rightmost_});
  Sorted(kept);
  std::sort(breaks.begin(), breaks.end());
  std::vector<Point> points;
  for (const KeptPoint& k : kept) {
    if (std::binary_search(breaks.begin(), breaks.end(), k.order)) points.push_back({kGap, kGap});
    points.push_back(k.p);
  }
  return points;
}

void MarkerThinner::Add(Point p) {
  if (!Drawn(p)) return;
  while (std::fabs(p.x) / width_x_ >= kMostSteps || std::fabs(p.y) / width_y_ >= kMostSteps) {
    if (std::fabs(p.x) / width_x_ >= kMostSteps) width_x_ *= 2;
    if (std::fabs(p.y) / width_y_ >= kMostSteps) width_y_ *= 2;
    Widen();
  }
  const KeptPoint kept{p, next_order_++};
  if (!any_) std::fill(std::begin(extremes_), std::end(extremes_), kept);
  if (p.x < extremes_[0].p.x) extremes_[0] = kept;
  if (p.x > extremes_[1].p.x) extremes_[1] = kept;
  if (p.y < extremes_[2].p.y) extremes_[2] = kept;
  if (p.y > extremes_[3].p.y) extremes_[3] = kept;
  any_ = true;
  // Finer than the drawing needs over the points' spread is of no use: the
  // grid keeps at most kSpreadSteps across it on x, half as many on y.
  bool wider = false;
  for (; (extremes_[1].p.x - extremes_[0].p.x) / width_x_ > kSpreadSteps; wider = true)
    width_x_ *= 2;
  for (; (extremes_[3].p.y - extremes_[2].p.y) / width_y_ > kSpreadSteps / 2; wider = true)
    width_y_ *= 2;
  if (wider) Widen();
  const std::pair<int64_t, int64_t> cell{Step(p.x, width_x_), Step(p.y, width_y_)};
  // Readings that follow one another mostly stay in one cell.
  if (cell != last_cell_ && cells_.try_emplace(cell, kept).second) Spread(cell);
  last_cell_ = cell;
  if (cells_.size() <= kCells) return;
  // The axis the cells spread most along is widened, until half the cells
  // are left: room for what comes before the next widening.
  while (cells_.size() > kCells / 2) {
    if (x_high_ - x_low_ >= y_high_ - y_low_)
      width_x_ *= 2;
    else
      width_y_ *= 2;
    Widen();
  }
}

void MarkerThinner::Spread(const std::pair<int64_t, int64_t>& cell) {
  x_low_ = std::min(x_low_, cell.first);
  x_high_ = std::max(x_high_, cell.first);
  y_low_ = std::min(y_low_, cell.second);
  y_high_ = std::max(y_high_, cell.second);
}

// The cells again at the present widths, each keeping the point that came first.
void MarkerThinner::Widen() {
  Cells wider;
  wider.reserve(cells_.size());
  last_cell_ = {INT64_MIN, INT64_MIN};
  x_low_ = y_low_ = INT64_MAX;
  x_high_ = y_high_ = INT64_MIN;
  for (const auto& [cell, k] : cells_) {
    const std::pair<int64_t, int64_t> at_width{Step(k.p.x, width_x_), Step(k.p.y, width_y_)};
    auto [at, made] = wider.try_emplace(at_width, k);
    if (made) Spread(at_width);
    if (!made && k.order < at->second.order) at->second = k;
  }
  cells_.swap(wider);
}

std::vector<Point> MarkerThinner::Points() const {
  std::vector<KeptPoint> kept;
  for (const auto& [cell, k] : cells_) kept.push_back(k);
  if (any_) kept.insert(kept.end(), std::begin(extremes_), std::end(extremes_));
  Sorted(kept);
  std::vector<Point> points;
  for (const KeptPoint& k : kept) points.push_back(k.p);
  return points;
}

}  // namespace varn_report
