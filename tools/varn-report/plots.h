// The three plots of one measurement.
#pragma once

#include <string>
#include <vector>

#include "report_log.h"
#include "svg_plot.h"

namespace varn_report {

// Cable temperature (left axis) and current (right axis: by DMM, and the
// wanted current dashed) against time. The current changes as steps at
// the times the log gives for its changes, and falls to 0 at the end.
Plot HeatingCurvePlot(const Measurement& m, const std::string& source);
// Cable resistance against cable temperature, without the readings at
// 0 A (their resistance comes from the noise of a current near 0).
Plot ResistancePlot(const Measurement& m, const std::string& source);
// Cable power against the current by DMM.
Plot PowerPlot(const Measurement& m, const std::string& source);

// Readings a plot leaves out because a value it needs is not there: the
// controller's -1 for a current by DMM (shunt resistance 0) or a
// resistance it could not derive, and readings at 0 A.
struct LeftOut {
  size_t without_dmm_current = 0;
  size_t without_resistance = 0;  // -1 at a current other than 0 A
  size_t at_zero_current = 0;
};
LeftOut LeftOutOf(const Measurement& m);

// The readings without a value they need, in words, one line each; none
// when all were there. (Readings at 0 A are a matter of course; the
// resistance plot's legend counts them.)
std::vector<std::string> LeftOutNotes(const Measurement& m);

// The time axis unit for a measurement: seconds for up to 15 minutes,
// minutes for up to 10 hours, hours beyond.
struct TimeUnit {
  const char* name;
  double seconds;
};
TimeUnit TimeUnitFor(const Measurement& m);

// The wanted current as steps: 0 A from the start, each logged change at
// its time, back to 0 A at a logged end; points in seconds and amperes.
std::vector<Point> WantedCurrentSteps(const Measurement& m);

}  // namespace varn_report
