// The sweep of the wanted current as the log lets one follow it: how many
// settings it has, the hold of each, and when it ends. The start sequence
// logs the directions and the range with two decimals ("minimum current to
// be set:  1.00 A ...", "Step size current:  0.50 A"); the log holds
// neither the measuring interval nor the readings per setting, so the
// part of the hold that is the same for every setting (the base) is
// learned from a hold the log shows: the seconds between two changes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "varnlog/measurements.h"

namespace varnlog {

struct Sweep {
  bool upwards = false;
  bool downwards = false;
  double minimum_a = 0;  // as logged
  double maximum_a = 0;
  double step_a = 0;
};

// None when a direction or a value is missing or no number, or the
// maximum is logged as 0.00.
std::optional<Sweep> SweepOf(const Settings& settings);

// How many settings the sweep has. The logged values are rounded to
// 0.01 A: none when values that round to them give different counts
// (a step of 0.05 A over 5 A may be 90 to 111 steps), or when the
// maximum may lie below the minimum.
std::optional<int> SettingCount(const Sweep& sweep);

// The settings in order, from the logged values: count of them.
std::vector<double> SettingsOf(const Sweep& sweep, int count);

// The controller holds a setting for the dwell of the setting before it
// (0 A before the first): current / maximum x 800 s + base, rounded to
// whole seconds, a half to the even neighbour. The base is 400 s plus
// (readings per setting + 0.6) measuring intervals.
int64_t HoldSeconds(double previous_a, double maximum_a, double base_s);

// The base that a hold of hold_s seconds after previous_a tells.
double BaseFromHold(int64_t hold_s, double previous_a, double maximum_a);

// Seconds from the change to setting number step (1 for the first) until
// the sweep ends (the change that finds no setting left).
int64_t SecondsToEnd(const std::vector<double>& settings, int step, double maximum_a,
                     double base_s);

}  // namespace varnlog
