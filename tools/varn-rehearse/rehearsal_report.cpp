/*
 * Turns a rehearsal into a prediction, a printed verdict and an SVG curve. Predict takes the
 * settings, their times and the ending from the controller's log, but the temperatures from the
 * bench's samples and changes, so the two sources are joined by the measurement second.
 * PrintPrediction and CurveSvg take the prediction together with the rehearsal it was made from,
 * since the bench data, the maximum and the samples stay in the latter; the two must belong to
 * each other.
 */
#include "rehearsal_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "varnlog/log_events.h"
#include "varnlog/measurements.h"
#include "varnlog/svg_plot.h"

namespace varn_rehearse {
namespace {

// The format must consume exactly one double; a result longer than 63 characters is cut.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The cable's temperature at a measurement second: the supply's change
// that came at that second, else the bench's sample of that instant.
double CableAt(const Rehearsal& r, int32_t measurement_s) {
  for (const CurrentChange& c : r.changes)
    if (c.measurement_s == measurement_s) return c.cable_c;
  // Without samples there is no temperature to give, and the result is 0.
  if (r.samples.empty()) return 0;
  // A binary search, so the samples must be in time order, as the rehearsal records them. It finds
  // the first sample at or after the second; a time beyond the last sample takes the last one.
  const auto at =
      std::lower_bound(r.samples.begin(), r.samples.end(), static_cast<double>(measurement_s),
                       [](const Sample& s, double t) { return s.time_s < t; });
  return at == r.samples.end() ? r.samples.back().cable_c : at->cable_c;
}

void Highest(const Rehearsal& r, Prediction& p) {
  for (const Sample& s : r.samples) {
    if (s.cable_c > p.highest_c || p.highest_at_s == 0) {
      p.highest_c = s.cable_c;
      p.highest_at_s = s.time_s;
    }
    // Set once, at the first sample that is at or above the maximum; reaching it exactly counts,
    // and later samples do not move it.
    if (!p.reaches_maximum_at_s && s.cable_c >= r.maximum_c) p.reaches_maximum_at_s = s.time_s;
  }
}

}  // namespace

// Walks the events of the log's last measurement up to its first ending, then fills in what needs
// the following event. A log without a measurement gives a prediction whose started is false, and
// its other fields mean nothing.
Prediction Predict(const Rehearsal& r) {
  Prediction p;
  std::istringstream in(r.log);
  const varnlog::Log log = varnlog::ReadLog(in, {varnlog::KeepRows::Which::Last});
  const varnlog::Measurement* m = varnlog::FindMeasurement(log, std::nullopt);
  if (m == nullptr || m->number == 0) return p;
  p.started = true;
  for (const varnlog::Event& e : m->events) {
    const varnlog::EventMeaning meaning = varnlog::MeaningOf(e.text);
    const auto second = static_cast<int32_t>(e.time_s);
    if (meaning.kind == varnlog::EventKind::CurrentChange) {
      // A hold time is known only when the next setting comes: changes at seconds 0 and 120 give
      // the first one 120 s.
      if (!p.settings.empty()) p.settings.back().hold_s = second - p.settings.back().from_s;
      p.settings.push_back({varnlog::ChangedCurrent(e.text).value_or(0), second, 0, 0});
      continue;
    }
    // Events that do not end a measurement are passed over. The first one that does leaves the
    // loop, so nothing logged after it can alter the duration or the verdict.
    if (meaning.ending.empty()) continue;
    p.duration_s = second;
    p.finished = meaning.kind == varnlog::EventKind::Finished;
    if (!p.finished) p.ending = e.text;
    if (meaning.kind == varnlog::EventKind::SafetyStop) p.stop = WatchdogStop{second, e.text};
    break;
  }
  for (size_t i = 0; i < p.settings.size(); ++i) {
    SettingPrediction& s = p.settings[i];
    // The last setting has no successor, so it is held until the ending: from second 240 with an
    // ending at 400 it gets 160 s.
    if (i + 1 == p.settings.size()) s.hold_s = p.duration_s - s.from_s;
    // This is the second at which the next setting came, where CableAt prefers the temperature
    // stored with the change itself.
    s.end_c = CableAt(r, s.from_s + s.hold_s);
  }
  Highest(r, p);
  return p;
}

void PrintPrediction(std::ostream& out, const Prediction& p, const Rehearsal& r,
                     const std::string& plan_name, const std::string& cfg_name) {
  const gpib::simbench::Options& b = r.bench;
  out << "Rehearsal of " << plan_name << " on the simulated bench of " << cfg_name << "\n"
      << "  cable " << Format("%g", b.cable_ohm_20c) << " ohm at 20 °C, alpha "
      << Format("%g", b.alpha_per_k) << " /K, " << Format("%g", b.thermal_resistance_k_per_w)
      << " K/W, " << Format("%g", b.heat_capacity_j_per_k) << " J/K, ambient "
      << Format("%g", b.ambient_c) << " °C; maximum " << Format("%g", r.maximum_c) << " °C\n\n";
  out << "setting  current/A    from/s    hold/s  cable at end/°C  margin/K\n";
  for (size_t i = 0; i < p.settings.size(); ++i) {
    const SettingPrediction& s = p.settings[i];
    char line[128];
    // The margin turns negative when the cable is above the maximum at the end of the setting.
    std::snprintf(line, sizeof line, "%7zu %10.2f %9d %9d %16.1f %9.1f\n", i + 1, s.current_a,
                  s.from_s, s.hold_s, s.end_c, r.maximum_c - s.end_c);
    out << line;
  }
  out << "\nDuration: " << p.duration_s << " s (" << Format("%.2f", p.duration_s / 3600.0) << " h)"
      << (p.finished ? ", the measurement finishes after its last setting.\n" : ".\n");
  // The sign chooses the wording and the size is printed without it: a maximum of 80 and a highest
  // value of 82.5 read "2.5 K above".
  const double margin = r.maximum_c - p.highest_c;
  out << "Highest cable temperature: " << Format("%.1f", p.highest_c) << " °C at second "
      << Format("%.0f", p.highest_at_s) << ", " << Format("%.1f", std::abs(margin))
      << (margin >= 0 ? " K below" : " K above") << " the maximum.\n";
  // A run without a stop returns from here, so the text below may use the stop freely. An ending
  // that is neither a finish nor a watchdog stop is quoted in the log's words.
  if (!p.stop) {
    out << "The watchdog does not stop the run.\n";
    if (!p.finished)
      out << "The run ends at measurement second " << p.duration_s << ":\n  \"" << p.ending
          << "\"\n";
    return;
  }
  out << "The watchdog stops the run at measurement second " << p.stop->measurement_s << ":\n  \""
      << p.stop->text << "\"\n";
  if (p.reaches_maximum_at_s)
    out << "The cable reaches the maximum at second " << Format("%.0f", *p.reaches_maximum_at_s)
        << "; the watchdog reads it every 13.8 s, so a run started at another instant stops"
           " up to 14 s after that.\n";
}

std::string CurveSvg(const Prediction& p, const Rehearsal& r, const std::string& plan_name) {
  using varn_report::Point;
  using varn_report::Series;
  // At least one second, so that the time axis has a width even when there are no samples.
  const double end_s = r.samples.empty() ? 1 : std::max(1.0, r.samples.back().time_s);
  // Exactly ten hours is still drawn in minutes, as 600; only a longer run changes to hours.
  const bool hours = end_s > 10 * 3600;
  const double unit = hours ? 3600 : 60;
  varn_report::Plot plot;
  plot.title = "Rehearsed heating curve";
  plot.subtitle = plan_name + (p.stop ? ": the watchdog stops the run at second " +
                                            std::to_string(p.stop->measurement_s)
                                      : ": the run finishes");
  plot.x_label = hours ? "Time (h)" : "Time (min)";
  plot.y_label = "Cable temperature (°C)";
  plot.y2_label = "Current (A)";
  Series cable{"cable temperature", "#c0392b", Series::Style::Line, false, {}};
  Series current{"current", "#2471a3", Series::Style::Line, true, {}};
  // At most about 2000 points: a curve of a week stays a small file.
  const size_t every = std::max<size_t>(1, r.samples.size() / 2000);
  double last_a = 0;
  for (size_t i = 0; i < r.samples.size(); ++i) {
    const Sample& s = r.samples[i];
    // Two points at the same time draw a vertical step instead of a slope: from 10 A to 20 A at
    // second 60 gives (1, 10) and (1, 20). Every sample is tested here, so thinning the
    // temperature curve loses no step.
    if (s.current_a != last_a) {
      current.points.push_back({s.time_s / unit, last_a});
      current.points.push_back({s.time_s / unit, s.current_a});
      last_a = s.current_a;
    }
    // With 10000 samples every fifth is kept. The last one is always added, so the curve reaches
    // the end of the axis.
    if (i % every == 0 || i + 1 == r.samples.size())
      cable.points.push_back({s.time_s / unit, s.cable_c});
  }
  current.points.insert(current.points.begin(), Point{0, 0});
  // The current has points only where it changes, so its last value must be carried on to the end.
  current.points.push_back({end_s / unit, last_a});
  Series maximum{"maximum " + Format("%g", r.maximum_c) + " °C",
                 "#7f8c8d",
                 Series::Style::DashedLine,
                 false,
                 {{0, r.maximum_c}, {end_s / unit, r.maximum_c}}};
  plot.series = {cable, maximum, current};
  return varn_report::SvgOf(plot);
}

}  // namespace varn_rehearse
