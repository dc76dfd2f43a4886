#include "plots.h"

#include <algorithm>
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

bool NotDerived(const DataRow& row, Column c) {
  return row.values[c] && *row.values[c] == kNotDerived;
}

bool AtZeroCurrent(const DataRow& row) {
  const std::optional<double> wanted = Value(row, kWantedCurrent);
  return wanted && *wanted == 0;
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

std::string Readings(size_t n) { return std::to_string(n) + (n == 1 ? " reading" : " readings"); }

// "name (3 readings without a current by DMM left out)"
std::string WithNote(const std::string& name, const std::vector<std::string>& parts) {
  if (parts.empty()) return name;
  std::string note;
  for (size_t i = 0; i < parts.size(); ++i)
    note += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return name + " (" + note + " left out)";
}

// The events of the measurement itself: those of its start sequence
// before the start event carry the times of the measurement before.
std::vector<const Event*> OwnEvents(const Measurement& m) {
  std::vector<const Event*> own;
  bool started = m.number == 0;
  for (const Event& e : m.events) {
    if (started) own.push_back(&e);
    if (!started && MeaningOf(e.text).kind == EventKind::MeasurementStart) started = true;
  }
  return own;
}

std::vector<int64_t> ChangeTimes(const Measurement& m) {
  std::vector<int64_t> times;
  for (const Event* e : OwnEvents(m))
    if (ChangedCurrent(e->text)) times.push_back(e->time_s);
  return times;
}

// The current by DMM between readings: a line, except where the log
// gives a change between them: there the reading before holds up to the
// change and the one after begins at it.
Series DmmCurrent(const Measurement& m, const TimeUnit& unit) {
  Series dmm{"current by DMM", kCurrentColour, Series::Style::Line, true, {}};
  const std::vector<int64_t> changes = ChangeTimes(m);
  size_t next_change = 0;
  std::optional<double> previous;
  for (const DataRow& row : m.rows) {
    const std::optional<double> v = Derived(row, kCurrentByDmm);
    std::optional<int64_t> change;
    while (next_change < changes.size() && changes[next_change] <= row.time_s)
      change = changes[next_change++];
    if (change && previous && v) {
      const double t = static_cast<double>(*change) / unit.seconds;
      dmm.points.push_back({t, *previous});
      dmm.points.push_back({t, *v});
    }
    dmm.points.push_back({static_cast<double>(row.time_s) / unit.seconds, OrGap(v)});
    previous = v;
  }
  return dmm;
}

}  // namespace

std::vector<Point> WantedCurrentSteps(const Measurement& m) {
  std::vector<Point> steps{{0, 0}};
  auto step_to = [&](int64_t time_s, double to) {
    const Point last = steps.back();
    const double t = static_cast<double>(time_s);
    if (t > last.x) steps.push_back({t, last.y});
    if (to != last.y) steps.push_back({std::max(t, last.x), to});
  };
  bool changes = false;
  bool ended = false;
  for (const Event* e : OwnEvents(m)) {
    if (const std::optional<double> to = ChangedCurrent(e->text)) {
      step_to(e->time_s, *to);
      changes = true;
      continue;
    }
    const EventMeaning meaning = MeaningOf(e->text);
    // A program start logs no time of the end before it.
    if (meaning.ending.empty() || meaning.kind == EventKind::ProgramStart) continue;
    step_to(e->time_s, 0);
    ended = true;
    break;
  }
  // Without its changes (rows before the first start) the rows tell the
  // current they were read at.
  if (!changes)
    for (const DataRow& row : m.rows)
      if (const std::optional<double> wanted = Value(row, kWantedCurrent))
        step_to(row.time_s, *wanted);
  if (!ended && m.last_row_time_s) step_to(*m.last_row_time_s, steps.back().y);
  return steps;
}

TimeUnit TimeUnitFor(const Measurement& m) {
  const int64_t last = m.last_row_time_s.value_or(0);
  if (last <= 15 * 60) return {"s", 1};
  if (last <= 10 * 3600) return {"min", 60};
  return {"h", 3600};
}

LeftOut LeftOutOf(const Measurement& m) {
  LeftOut left;
  for (const DataRow& row : m.rows) {
    if (NotDerived(row, kCurrentByDmm)) ++left.without_dmm_current;
    if (AtZeroCurrent(row))
      ++left.at_zero_current;
    else if (NotDerived(row, kResistance))
      ++left.without_resistance;
  }
  return left;
}

std::vector<std::string> LeftOutNotes(const Measurement& m) {
  const LeftOut left = LeftOutOf(m);
  std::vector<std::string> notes;
  if (left.without_dmm_current > 0)
    notes.push_back(Readings(left.without_dmm_current) +
                    " without a current by DMM (-1: is the shunt resistance 0?) left out of "
                    "the current by DMM and of the power plot");
  if (left.without_resistance > 0)
    notes.push_back(Readings(left.without_resistance) +
                    " without a resistance (-1) left out of the resistance plot");
  return notes;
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
  for (const DataRow& row : m.rows)
    temperature.points.push_back(
        {static_cast<double>(row.time_s) / unit.seconds, OrGap(Value(row, kCableTemp))});
  for (const Point& p : WantedCurrentSteps(m)) wanted.points.push_back({p.x / unit.seconds, p.y});
  Series dmm = DmmCurrent(m, unit);
  const LeftOut left = LeftOutOf(m);
  std::vector<std::string> dmm_note;
  if (left.without_dmm_current > 0)
    dmm_note.push_back(Readings(left.without_dmm_current) + " without it");
  dmm.name = WithNote(dmm.name, dmm_note);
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
    if (!AtZeroCurrent(row))
      AddPoint(resistance, Value(row, kCableTemp), Derived(row, kResistance));
  const LeftOut left = LeftOutOf(m);
  std::vector<std::string> parts;
  if (left.at_zero_current > 0) parts.push_back(Readings(left.at_zero_current) + " at 0 A");
  if (left.without_resistance > 0)
    parts.push_back(Readings(left.without_resistance) + " without a resistance");
  resistance.name = WithNote(resistance.name, parts);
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
  const LeftOut left = LeftOutOf(m);
  std::vector<std::string> parts;
  if (left.without_dmm_current > 0)
    parts.push_back(Readings(left.without_dmm_current) + " without a current by DMM");
  power.name = WithNote(power.name, parts);
  plot.series = {power};
  return plot;
}

}  // namespace varn_report
