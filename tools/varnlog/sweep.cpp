#include "varnlog/sweep.h"

#include <cmath>

#include "varnlog/numbers.h"

namespace varnlog {

namespace {

// A logged value v stands for any value in [v - kHalf, v + kHalf).
constexpr double kHalf = 0.005;
// More steps than a sweep of a year's holds (at least 400 s each) has.
constexpr double kMostSteps = 100000;

}  // namespace

std::optional<Sweep> SweepOf(const Settings& settings) {
  const std::optional<double> minimum = LogNumber(settings.minimum_a);
  const std::optional<double> maximum = LogNumber(settings.maximum_a);
  const std::optional<double> step = LogNumber(settings.step_a);
  if (!(settings.upwards || settings.downwards) || !minimum || !maximum || !step)
    return std::nullopt;
  // Each hold goes with the setting's share of the maximum: unknown for a
  // maximum logged as 0.00.
  if (std::fabs(*maximum) < kHalf) return std::nullopt;
  return Sweep{settings.upwards, settings.downwards, *minimum, *maximum, *step};
}

std::optional<int> SettingCount(const Sweep& s) {
  const double span = s.maximum_a - s.minimum_a;
  // The controller takes only a whole number of steps; which whole
  // numbers the logged values leave open:
  if (span < 2 * kHalf || s.step_a <= kHalf) return std::nullopt;
  const double lowest = (span - 2 * kHalf) / (s.step_a + kHalf);
  const double highest = (span + 2 * kHalf) / (s.step_a - kHalf);
  const double steps = std::ceil(lowest);
  // Exactly one whole number of steps fits, or the log cannot tell.
  if (steps != std::floor(highest) || steps < 1 || steps > kMostSteps) return std::nullopt;
  const int n = static_cast<int>(steps);
  return s.upwards && s.downwards ? 2 * n + 1 : n + 1;
}

std::vector<double> SettingsOf(const Sweep& s, int count) {
  std::vector<double> settings;
  const int up = s.upwards ? (s.downwards ? count / 2 + 1 : count) : 0;
  for (int i = 0; i < up; ++i) settings.push_back(s.minimum_a + i * s.step_a);
  for (int i = s.upwards ? 1 : 0; static_cast<int>(settings.size()) < count; ++i)
    settings.push_back(s.maximum_a - i * s.step_a);
  return settings;
}

int64_t HoldSeconds(double previous_a, double maximum_a, double base_s) {
  const double dwell = previous_a / maximum_a * 800 + base_s;
  return static_cast<int64_t>(std::nearbyint(dwell));  // the default rounding: a half to even
}

double BaseFromHold(int64_t hold_s, double previous_a, double maximum_a) {
  return static_cast<double>(hold_s) - previous_a / maximum_a * 800;
}

int64_t SecondsToEnd(const std::vector<double>& settings, int step, double maximum_a,
                     double base_s) {
  int64_t seconds = 0;
  for (int j = step; j <= static_cast<int>(settings.size()); ++j)
    seconds += HoldSeconds(j >= 2 ? settings[static_cast<size_t>(j - 2)] : 0, maximum_a, base_s);
  return seconds;
}

}  // namespace varnlog
