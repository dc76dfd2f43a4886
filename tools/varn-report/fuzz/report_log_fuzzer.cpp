// The log reader and everything written from it: any bytes give
// measurements, CSV text and SVG documents, never a crash.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "csv_files.h"
#include "listing.h"
#include "varnlog/plots.h"
#include "varnlog/report_log.h"
#include "varnlog/svg_plot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const varn_report::Log log = varn_report::ReadLog(in, {varn_report::KeepRows::Which::All, 0});
  varn_report::ListingText(log, "fuzz.log");
  for (const varn_report::Measurement& m : log.measurements) {
    varn_report::DataCsv(m);
    varn_report::EventsCsv(m);
    varn_report::SvgOf(varn_report::HeatingCurvePlot(m, "fuzz.log"));
    varn_report::SvgOf(varn_report::ResistancePlot(m, "fuzz.log"));
    varn_report::SvgOf(varn_report::PowerPlot(m, "fuzz.log"));
  }
  // The report's own way: the rows handed over as they are read.
  std::istringstream again(std::string(reinterpret_cast<const char*>(data), size));
  varn_report::PlotFeed feed;
  const varn_report::Log streamed =
      varn_report::ReadLog(again, {varn_report::KeepRows::Which::Last, 0},
                           [&](const varn_report::Measurement& m, const varn_report::DataRow& row) {
                             feed.Add(m, row);
                             varn_report::DataCsvLine(row);
                           });
  varn_report::SvgOf(feed.HeatingCurve(streamed.measurements.back(), "fuzz.log"));
  varn_report::SvgOf(feed.Resistance(streamed.measurements.back(), "fuzz.log"));
  varn_report::SvgOf(feed.Power(streamed.measurements.back(), "fuzz.log"));
  return 0;
}
