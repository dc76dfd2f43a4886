#include "plots.h"

#include <optional>

namespace varn_report {

namespace {

constexpr const char* kTemperatureColour = "#c0392b";
constexpr const char* kCurrentColour = "#1f5fa8";
constexpr const char* kWantedColour = "#7f8c8d";
constexpr const char* kResistanceColour = "#8e44ad";
constexpr const char* kPowerColour = "#d35400";

// The controller's -1 for a derived value it could not compute.
constexpr double kNotDerived = -1.0;

std::optional<double> Value(const DataRow& row, Column c) { return row.values[c]; }

std::optional<double> Derived(const DataRow& row, Column c) {
  const std::optional<double> v = row.values[c];
  if (v && *v == kNotDerived) return std::nullopt;
  return v;
}

double OrGap(std::optional<double> v) { return v ? *v : kGap; }

std::string Subtitle(const Measurement& m, const std::string& source) {
  std::string text = "Measurement " + std::to_string(m.number);
  if (!m.user.empty()) text += " \u00b7 " + m.user;
  const std::string start = StartText(m);
  if (!start.empty()) text += " \u00b7 " + start;
  return text + " \u00b7 " + source;
}

// Both values present: a point; otherwise none.
void AddPoint(Series& s, std::optional<double> x, std::optional<double> y) {
  if (x && y) s.points.push_back({*x, *y});
}

}  // namespace

TimeUnit TimeUnitFor(const Measurement& m) {
  const int64_t last = m.last_row_time_s.value_or(0);
  if (last <= 15 * 60) return {"s", 1};
  if (last <= 10 * 3600) return {"min", 60};
  return {"h", 3600};
}

Plot HeatingCurvePlot(const Measurement& m, const std::string& source) {
  const TimeUnit unit = TimeUnitFor(m);
  Plot plot;
  plot.title = "Heating curve: cable temperature and current";
  plot.subtitle = Subtitle(m, source);
  plot.x_label = std::string("Time since start (") + unit.name + ")";
  plot.y_label = "Cable temperature (\u00b0C)";
  plot.y2_label = "Current (A)";
  Series temperature{"cable temperature", kTemperatureColour, Series::Style::Line, false, {}};
  Series wanted{"wanted current", kWantedColour, Series::Style::DashedLine, true, {}};
  Series dmm{"current by DMM", kCurrentColour, Series::Style::Line, true, {}};
  for (const DataRow& row : m.rows) {
    const double t = static_cast<double>(row.time_s) / unit.seconds;
    temperature.points.push_back({t, OrGap(Value(row, kCableTemp))});
    wanted.points.push_back({t, OrGap(Value(row, kWantedCurrent))});
    dmm.points.push_back({t, OrGap(Derived(row, kCurrentByDmm))});
  }
  plot.series = {temperature, wanted, dmm};
  return plot;
}

Plot ResistancePlot(const Measurement& m, const std::string& source) {
  Plot plot;
  plot.title = "Cable resistance against cable temperature";
  plot.subtitle = Subtitle(m, source);
  plot.x_label = "Cable temperature (\u00b0C)";
  plot.y_label = "Cable resistance (\u03a9)";
  Series resistance{"cable resistance", kResistanceColour, Series::Style::Markers, false, {}};
  for (const DataRow& row : m.rows)
    AddPoint(resistance, Value(row, kCableTemp), Derived(row, kResistance));
  plot.series = {resistance};
  return plot;
}

Plot PowerPlot(const Measurement& m, const std::string& source) {
  Plot plot;
  plot.title = "Cable power against current";
  plot.subtitle = Subtitle(m, source);
  plot.x_label = "Current by DMM (A)";
  plot.y_label = "Cable power (W)";
  Series power{"cable power", kPowerColour, Series::Style::Markers, false, {}};
  for (const DataRow& row : m.rows)
    AddPoint(power, Derived(row, kCurrentByDmm), Value(row, kPower));
  plot.series = {power};
  return plot;
}

}  // namespace varn_report
