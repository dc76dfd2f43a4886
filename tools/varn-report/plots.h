// The three plots of one measurement.
#pragma once

#include <string>

#include "report_log.h"
#include "svg_plot.h"

namespace varn_report {

// Cable temperature (left axis) and current (right axis: by DMM, and the
// wanted current dashed) against time.
Plot HeatingCurvePlot(const Measurement& m, const std::string& source);
// Cable resistance against cable temperature.
Plot ResistancePlot(const Measurement& m, const std::string& source);
// Cable power against the current by DMM.
Plot PowerPlot(const Measurement& m, const std::string& source);

// The time axis unit for a measurement: seconds for up to 15 minutes,
// minutes for up to 10 hours, hours beyond.
struct TimeUnit {
  const char* name;
  double seconds;
};
TimeUnit TimeUnitFor(const Measurement& m);

}  // namespace varn_report
