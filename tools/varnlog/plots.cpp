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

std::optional<double> Value(const DataRow& row, Column c) {
  return row.values[static_cast<size_t>(c)];
}

std::optional<double> Derived(const DataRow& row, Column c) {
  const std::optional<double> v = row.values[static_cast<size_t>(c)];
  if (v && *v == kNotDerived) return std::nullopt;
  return v;
}

bool NotDerived(const DataRow& row, Column c) {
  return row.values[static_cast<size_t>(c)] && *row.values[static_cast<size_t>(c)] == kNotDerived;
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

// The wanted current from the last point of its steps to the value at
// time_s: a step at that time (0 A from the start, each change at its time).
void StepTo(std::vector<Point>& steps, int64_t time_s, double to) {
  const Point last = steps.back();
  const double t = static_cast<double>(time_s);
  if (t > last.x) steps.push_back({t, last.y});
  if (to != last.y) steps.push_back({std::max(t, last.x), to});
}

std::vector<Point> InUnit(std::vector<Point> points, const TimeUnit& unit) {
  for (Point& p : points) p.x /= unit.seconds;
  return points;
}

}  // namespace

void PlotFeed::TakeEvents(const Measurement& m) {
  if (!any_row_) started_ = m.number == 0;
  any_row_ = true;
  for (; events_seen_ < m.events.size(); ++events_seen_) {
    const Event& e = m.events[events_seen_];
    if (!started_) {
      started_ = MeaningOf(e.text).kind == EventKind::MeasurementStart;
      continue;
    }
    if (ChangedCurrent(e.text)) changes_.push_back(e.time_s);
  }
}

void PlotFeed::Add(const Measurement& m, const DataRow& row) {
  TakeEvents(m);
  const double t = static_cast<double>(row.time_s);
  if (NotDerived(row, kCurrentByDmm)) ++left_.without_dmm_current;
  if (AtZeroCurrent(row))
    ++left_.at_zero_current;
  else if (NotDerived(row, kResistance))
    ++left_.without_resistance;

  const std::optional<double> temperature = Value(row, kCableTemp);
  temperature_.Add({t, OrGap(temperature)});
  // The current by DMM between readings: a line, except where the log
  // gives a change between them: there the reading before holds up to the
  // change and the one after begins at it.
  const std::optional<double> dmm = Derived(row, kCurrentByDmm);
  std::optional<int64_t> change;
  while (next_change_ < changes_.size() && changes_[next_change_] <= row.time_s)
    change = changes_[next_change_++];
  if (change && previous_dmm_ && dmm) {
    dmm_current_.Add({static_cast<double>(*change), *previous_dmm_});
    dmm_current_.Add({static_cast<double>(*change), *dmm});
  }
  dmm_current_.Add({t, OrGap(dmm)});
  previous_dmm_ = dmm;

  if (const std::optional<double> wanted = Value(row, kWantedCurrent)) {
    std::vector<Point> steps{last_wanted_};
    StepTo(steps, row.time_s, *wanted);
    for (size_t i = 1; i < steps.size(); ++i) wanted_by_rows_.Add(steps[i]);
    last_wanted_ = steps.back();
  }
  const std::optional<double> resistance = Derived(row, kResistance);
  if (!AtZeroCurrent(row) && temperature && resistance)
    resistance_.Add({*temperature, *resistance});
  const std::optional<double> power = Value(row, kPower);
  if (dmm && power) power_.Add({*dmm, *power});
}

Plot PlotFeed::HeatingCurve(const Measurement& m, const std::string& source) const {
  const TimeUnit unit = TimeUnitFor(m);
  Plot plot;
  plot.title = "Heating curve: cable temperature and current";
  plot.subtitle = Subtitle(m, source);
  plot.x_label = std::string("Time since start (") + unit.name + ")";
  plot.y_label = "Cable temperature (\u00b0C)";
  plot.y2_label = "Current (A)";
  Series temperature{"cable temperature", kTemperatureColour, Series::Style::Line, false,
                     InUnit(temperature_.Points(), unit)};
  // The wanted current as steps: 0 A from the start, each logged change at
  // its time, back to 0 A at a logged end.
  std::vector<Point> steps{{0, 0}};
  bool changes = false;
  std::optional<int64_t> end_s;
  for (const Event* e : OwnEvents(m)) {
    if (const std::optional<double> to = ChangedCurrent(e->text)) {
      StepTo(steps, e->time_s, *to);
      changes = true;
      continue;
    }
    const EventMeaning meaning = MeaningOf(e->text);
    // A program start logs no time of the end before it.
    if (meaning.ending.empty() || meaning.kind == EventKind::ProgramStart) continue;
    end_s = e->time_s;
    break;
  }
  // Without its changes (rows before the first start) the rows tell the
  // current they were read at.
  if (!changes) {
    steps = wanted_by_rows_.Points();
    steps.insert(steps.begin(), Point{0, 0});
  }
  if (end_s)
    StepTo(steps, *end_s, 0);
  else if (m.last_row_time_s)
    StepTo(steps, *m.last_row_time_s, steps.back().y);
  Series wanted{"wanted current", kWantedColour, Series::Style::DashedLine, true,
                InUnit(steps, unit)};
  Series dmm{"current by DMM", kCurrentColour, Series::Style::Line, true,
             InUnit(dmm_current_.Points(), unit)};
  std::vector<std::string> dmm_note;
  if (left_.without_dmm_current > 0)
    dmm_note.push_back(Readings(left_.without_dmm_current) + " without it");
  dmm.name = WithNote(dmm.name, dmm_note);
  plot.series = {temperature, wanted, dmm};
  return plot;
}

Plot PlotFeed::Resistance(const Measurement& m, const std::string& source) const {
  Plot plot;
  plot.title = "Cable resistance against cable temperature";
  plot.subtitle = Subtitle(m, source);
  plot.x_label = "Cable temperature (\u00b0C)";
  plot.y_label = "Cable resistance (\u03a9)";
  Series resistance{"cable resistance", kResistanceColour, Series::Style::Markers, false,
                    resistance_.Points()};
  std::vector<std::string> parts;
  if (left_.at_zero_current > 0) parts.push_back(Readings(left_.at_zero_current) + " at 0 A");
  if (left_.without_resistance > 0)
    parts.push_back(Readings(left_.without_resistance) + " without a resistance");
  resistance.name = WithNote(resistance.name, parts);
  plot.series = {resistance};
  return plot;
}

Plot PlotFeed::Power(const Measurement& m, const std::string& source) const {
  Plot plot;
  plot.title = "Cable power against current";
  plot.subtitle = Subtitle(m, source);
  plot.x_label = "Current by DMM (A)";
  plot.y_label = "Cable power (W)";
  Series power{"cable power", kPowerColour, Series::Style::Markers, false, power_.Points()};
  std::vector<std::string> parts;
  if (left_.without_dmm_current > 0)
    parts.push_back(Readings(left_.without_dmm_current) + " without a current by DMM");
  power.name = WithNote(power.name, parts);
  plot.series = {power};
  return plot;
}

namespace {

PlotFeed FeedOf(const Measurement& m) {
  PlotFeed feed;
  for (const DataRow& row : m.rows) feed.Add(m, row);
  return feed;
}

}  // namespace

Plot HeatingCurvePlot(const Measurement& m, const std::string& source) {
  return FeedOf(m).HeatingCurve(m, source);
}
Plot ResistancePlot(const Measurement& m, const std::string& source) {
  return FeedOf(m).Resistance(m, source);
}
Plot PowerPlot(const Measurement& m, const std::string& source) {
  return FeedOf(m).Power(m, source);
}
LeftOut LeftOutOf(const Measurement& m) { return FeedOf(m).left_out(); }

TimeUnit TimeUnitFor(const Measurement& m) {
  const int64_t last = m.last_row_time_s.value_or(0);
  if (last <= 15 * 60) return {"s", 1};
  if (last <= 10 * 3600) return {"min", 60};
  return {"h", 3600};
}

std::vector<std::string> LeftOutNotes(const LeftOut& left) {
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

}  // namespace varn_report
