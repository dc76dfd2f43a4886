// The three plots of one measurement.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "point_thinner.h"
#include "report_log.h"
#include "svg_plot.h"

namespace varn_report {

// Readings a plot leaves out because a value it needs is not there: the
// controller's -1 for a current by DMM (shunt resistance 0) or a
// resistance it could not derive, and readings at 0 A.
struct LeftOut {
  size_t without_dmm_current = 0;
  size_t without_resistance = 0;  // -1 at a current other than 0 A
  size_t at_zero_current = 0;
};

// The three plots of one measurement, fed its data rows one at a time in
// the order of the log, with memory bounded by the drawing's resolution
// (point_thinner.h), however many rows there are.
class PlotFeed {
 public:
  // m: the measurement the row belongs to, with its events up to the row.
  void Add(const Measurement& m, const DataRow& row);
  // m: the whole measurement (its events and last row time); its rows need
  // not be kept.
  // Cable temperature (left axis) and current (right axis: by DMM, and the
  // wanted current dashed) against time. The current changes as steps at
  // the times the log gives for its changes, and falls to 0 at the end.
  Plot HeatingCurve(const Measurement& m, const std::string& source) const;
  // Cable resistance against cable temperature, without the readings at
  // 0 A (their resistance comes from the noise of a current near 0).
  Plot Resistance(const Measurement& m, const std::string& source) const;
  // Cable power against the current by DMM.
  Plot Power(const Measurement& m, const std::string& source) const;
  const LeftOut& left_out() const { return left_; }

 private:
  void TakeEvents(const Measurement& m);

  LineThinner temperature_;     // x in seconds
  LineThinner dmm_current_;     // x in seconds
  LineThinner wanted_by_rows_;  // the rows' wanted current as steps, for a log without changes
  Point last_wanted_{0, 0};
  MarkerThinner resistance_;
  MarkerThinner power_;
  LeftOut left_;
  // The measurement's own events (after its start event) as far as seen.
  bool started_ = false;
  bool any_row_ = false;
  size_t events_seen_ = 0;
  std::vector<int64_t> changes_;  // current changes not yet passed by a row
  size_t next_change_ = 0;
  std::optional<double> previous_dmm_;
};

// The plots of a measurement whose rows are kept in memory.
Plot HeatingCurvePlot(const Measurement& m, const std::string& source);
Plot ResistancePlot(const Measurement& m, const std::string& source);
Plot PowerPlot(const Measurement& m, const std::string& source);

LeftOut LeftOutOf(const Measurement& m);

// The readings without a value they need, in words, one line each; none
// when all were there. (Readings at 0 A are a matter of course; the
// resistance plot's legend counts them.)
std::vector<std::string> LeftOutNotes(const LeftOut& left);

// The time axis unit for a measurement: seconds for up to 15 minutes,
// minutes for up to 10 hours, hours beyond.
struct TimeUnit {
  const char* name;
  double seconds;
};
TimeUnit TimeUnitFor(const Measurement& m);

}  // namespace varn_report
