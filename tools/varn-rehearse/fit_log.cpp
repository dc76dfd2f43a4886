#include "fit_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "varnlog/log_events.h"
#include "varnlog/numbers.h"

namespace varn_rehearse {
namespace {

using varnlog::Column;

constexpr int kFirstReadS = 4;  // the first read-out of a measurement is due at second 4

std::optional<double> Value(const varnlog::DataRow& row, Column column) {
  return row.values[static_cast<size_t>(column)];
}

// The settings and the 0 A at the end, from the events.
std::vector<CurrentStep> StepsOf(const varnlog::Measurement& m) {
  std::vector<CurrentStep> steps;
  for (const varnlog::Event& e : m.events) {
    const varnlog::EventMeaning meaning = varnlog::MeaningOf(e.text);
    if (meaning.kind == varnlog::EventKind::CurrentChange) {
      steps.push_back({static_cast<double>(e.time_s), varnlog::ChangedCurrent(e.text).value_or(0)});
    } else if (!meaning.ending.empty() && !steps.empty()) {
      steps.push_back({static_cast<double>(e.time_s), 0});
      break;
    }
  }
  return steps;
}

// Each setting's current as the multimeter measured it through the shunt,
// where its rows have one; the wanted current otherwise.
void MeasuredCurrents(const varnlog::Measurement& m, std::vector<CurrentStep>& steps) {
  for (size_t k = 0; k < steps.size(); ++k) {
    if (steps[k].current_a == 0) continue;
    const double end = k + 1 < steps.size() ? steps[k + 1].from_s : 1e300;
    double sum = 0;
    int count = 0;
    for (const varnlog::DataRow& row : m.rows) {
      const auto dmm = Value(row, varnlog::kCurrentByDmm);
      const double t = static_cast<double>(row.time_s);
      if (t <= steps[k].from_s || t >= end || !dmm || *dmm <= 0) continue;
      sum += *dmm;
      ++count;
    }
    if (count > 0) steps[k].current_a = sum / count;
  }
}

std::string Amperes(double a) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f A", a);
  return text;
}

std::string Name(const varnlog::Measurement& m) {
  return "measurement " + std::to_string(m.number);
}

}  // namespace

int IntervalOf(const varnlog::Measurement& m) {
  // A row's time is when its voltages were read, a second either way of
  // its schedule: the median spacing is the interval.
  std::vector<int64_t> spacings;
  for (size_t i = 1; i < m.rows.size(); ++i)
    if (m.rows[i].time_s > m.rows[i - 1].time_s)
      spacings.push_back(m.rows[i].time_s - m.rows[i - 1].time_s);
  if (spacings.empty()) return 0;
  std::nth_element(spacings.begin(), spacings.begin() + static_cast<long>(spacings.size() / 2),
                   spacings.end());
  return static_cast<int>(spacings[spacings.size() / 2]);
}

namespace {

// The current settings other than 0 A; at least two tell the parameters apart.
bool HasTwoSettings(const varnlog::Measurement& m, const std::set<double>& settings,
                    std::string* message) {
  if (settings.size() >= 2) return true;
  *message = Name(m) + " has " +
             (settings.empty() ? std::string("no current setting")
                               : "one current setting only (" + Amperes(*settings.begin()) + ")") +
             ": the cable's parameters need at least two settings to be told apart";
  return false;
}

// The cable readings of the rows; returns how many carry a resistance at a
// current, and says whether the shunt was 0 ohm.
size_t TakeReadings(const varnlog::Measurement& m, double highest, FitInput* input,
                    bool* shunt_zero) {
  const int interval = std::max(IntervalOf(m), 1);
  size_t with_resistance = 0;
  input->readings.clear();
  for (const varnlog::DataRow& row : m.rows) {
    const auto cable = Value(row, varnlog::kCableTemp);
    if (!cable) continue;
    Reading r;
    r.time_s = static_cast<double>(row.time_s);
    const int64_t due = row.time_s < kFirstReadS ? 0 : (row.time_s - kFirstReadS) / interval;
    r.read_from_s = static_cast<double>(kFirstReadS + due * interval);
    r.cable_c = *cable;
    const auto dmm = Value(row, varnlog::kCurrentByDmm);
    const auto ohm = Value(row, varnlog::kResistance);
    if (dmm && *dmm == -1) *shunt_zero = true;
    // Near 0 A the resistance is the noise of a small current.
    if (dmm && ohm && *ohm > 0 && *dmm > 0.05 * highest) {
      r.resistance_ohm = *ohm;
      ++with_resistance;
    }
    input->readings.push_back(r);
  }
  return with_resistance;
}

}  // namespace

bool FitInputOf(const varnlog::Measurement& m, FitInput* input, std::string* message) {
  if (m.rows.size() < 10)
    return *message =
               Name(m) + " has " + std::to_string(m.rows.size()) + " data rows: too few to fit",
           false;
  const auto ambient = varnlog::LogNumber(m.settings.environment_c);
  if (!ambient) return *message = Name(m) + " logs no environment temperature", false;
  input->ambient_c = *ambient;
  std::vector<CurrentStep> steps = StepsOf(m);
  std::set<double> settings;
  for (const CurrentStep& s : steps)
    if (s.current_a != 0) settings.insert(s.current_a);
  if (!HasTwoSettings(m, settings, message)) return false;
  MeasuredCurrents(m, steps);
  input->steps = steps;
  bool shunt_zero = false;
  if (TakeReadings(m, *settings.rbegin(), input, &shunt_zero) < 2) {
    return *message = Name(m) +
                      (shunt_zero ? " has no cable resistance: the shunt resistance was 0 ohm"
                                    " (the calculated current is -1)"
                                  : " has no cable resistance at a current") +
                      ", so R20 and alpha cannot be determined",
           false;
  }
  return true;
}

namespace {

// The shunt from the rows: shunt voltage over the calculated current.
void ShuntOf(const varnlog::Measurement& m, Plan* plan) {
  std::vector<double> shunts;
  for (const varnlog::DataRow& row : m.rows) {
    const auto dmm = Value(row, varnlog::kCurrentByDmm);
    const auto volts = Value(row, varnlog::kShuntVoltage);
    if (dmm && volts && *dmm > 0 && *volts > 0) shunts.push_back(*volts / *dmm);
  }
  if (shunts.empty()) return;
  std::nth_element(shunts.begin(), shunts.begin() + static_cast<long>(shunts.size() / 2),
                   shunts.end());
  plan->shunt_ohm = shunts[shunts.size() / 2];
}

// The maximum the log last set before the measurement, else far away.
double MaximumBefore(const varnlog::Log& log, const varnlog::Measurement& m) {
  double maximum_c = 1000;
  const std::string kMaximum = "New maximum cable surface temperature: ";
  for (const varnlog::Measurement& earlier : log.measurements) {
    if (earlier.number > m.number) break;
    for (const varnlog::Event& e : earlier.events) {
      if (e.text.rfind(kMaximum, 0) != 0) continue;
      if (earlier.number == m.number && !m.rows.empty() &&
          e.line_number > m.rows.front().line_number)
        continue;
      const std::string rest = e.text.substr(kMaximum.size());
      if (const auto v = varnlog::LogNumber(rest.substr(0, rest.find(" deg C"))); v && *v > 0)
        maximum_c = *v;
    }
  }
  return maximum_c;
}

}  // namespace

bool PlanOf(const varnlog::Log& log, const varnlog::Measurement& m, Plan* plan,
            std::string* message) {
  const varnlog::Settings& s = m.settings;
  if (!s.upwards && !s.downwards) return *message = Name(m) + " logs no direction", false;
  if (s.maximum_a.empty() || s.step_a.empty())
    return *message = Name(m) + " logs no current range", false;
  plan->upwards = s.upwards;
  plan->downwards = s.downwards;
  plan->minimum_a = s.minimum_a;
  plan->maximum_a = s.maximum_a;
  plan->step_a = s.step_a;
  plan->extra_temperatures = m.extra_temperatures;
  if (!s.environment_c.empty()) plan->environment_c = s.environment_c;
  plan->interval_s = IntervalOf(m);
  if (plan->interval_s <= 0) return *message = Name(m) + " has too few data rows", false;
  // The first setting is held for the dwell of 0 A: 400 s + (values + 0.6) x interval.
  const std::vector<CurrentStep> steps = StepsOf(m);
  if (steps.size() >= 2) {
    const double hold = steps[1].from_s - steps[0].from_s;
    const long values = std::lround((hold - 400) / plan->interval_s - 0.6);
    plan->values_per_setting = static_cast<int>(std::clamp(values, 1L, 20L));
  }
  ShuntOf(m, plan);
  plan->maximum_c = MaximumBefore(log, m);
  return true;
}

}  // namespace varn_rehearse
