// Following a sweep from its logged range, against the controller's own
// stepping and schedule: the count of settings, the settings, the holds and
// the second at which the measurement ends.
#include "varnlog/sweep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/real6.h"
#include "core/state.h"
#include "measurement/current_stepping.h"

namespace varnlog {
namespace {

// The controller's fixed form of the range events: two decimals, five wide.
std::string Logged(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%5.2f", value);
  return text;
}

struct Case {
  const char* name;
  double min, max, step;
  bool up, down;
  int32_t amount, interval;
  std::optional<int> count;  // what the log tells
};

struct ControllerRun {
  std::vector<double> settings;
  std::vector<int64_t> changes;  // the second of each change, and then the end
};

// The main loop's order at a change: schedule from the setting in force,
// then step; the first change at second 8.
ControllerRun Controller(const Case& c) {
  State = MeasurementState{};
  State.MinimumCurrent = RoundToReal6(c.min);
  State.MaximumCurrent = RoundToReal6(c.max);
  State.StepSize = RoundToReal6(c.step);
  State.Upwards = c.up;
  State.Downwards = c.down;
  State.FirstValue = true;
  Info.AmountOfValues = c.amount;
  Info.MeasureInterval = c.interval;
  State.NextChangeTime = 8;
  ControllerRun run;
  for (int i = 0; i < 1000; ++i) {
    State.MeasurementTime = State.NextChangeTime;
    run.changes.push_back(State.MeasurementTime);
    ScheduleNextCurrent();
    if (!CalculateNewCurrent()) break;
    run.settings.push_back(State.CurrentlyWantedCurrent);
  }
  return run;
}

Sweep FromLog(const Case& c) {
  Settings logged;
  ReadSetting(c.up ? "Will measure upwards" : "", logged);
  ReadSetting(c.down ? "Will measure downwards" : "", logged);
  ReadSetting("minimum current to be set: " + Logged(c.min) +
                  " A      maximum current to be set: " + Logged(c.max) + " A",
              logged);
  ReadSetting("Step size current: " + Logged(c.step) + " A", logged);
  const std::optional<Sweep> sweep = SweepOf(logged);
  EXPECT_TRUE(sweep) << c.name;
  return sweep.value_or(Sweep{});
}

TEST(Sweep, FollowsTheControllersSchedule) {
  const Case cases[] = {
      {"both ways", 1, 3, 1, true, true, 4, 30, 5},
      {"upwards in halves", 0, 2, 0.5, true, false, 4, 60, 5},
      {"downwards only", 1, 3, 1, false, true, 1, 30, 3},
      {"tenths both ways", 0, 1, 0.1, true, true, 20, 45, 21},
      {"quarters upwards", 0.5, 4, 0.25, true, false, 3, 30, 15},
      {"a negative minimum", -2, 2, 0.5, true, true, 4, 30, 17},
      {"large steps downwards", 0, 10, 2.5, false, true, 10, 120, 5},
      // 4.99 to 5.01 A in 0.045 to 0.055 A steps: 90 to 111 steps
      {"twentieths over 5 A", 0, 5, 0.05, true, false, 4, 30, std::nullopt},
      // a step of 0.005 A is logged as 0.01 A
      {"a step below the log's resolution", 0, 0.02, 0.005, true, false, 4, 30, std::nullopt},
      {"one point", 2, 2, 0.5, true, true, 4, 30, std::nullopt},
  };
  for (const Case& c : cases) {
    const ControllerRun run = Controller(c);
    const Sweep sweep = FromLog(c);
    EXPECT_EQ(SettingCount(sweep), c.count) << c.name;
    if (!c.count) {
      EXPECT_NE(run.settings.size(), 0u) << c.name;
      continue;
    }
    ASSERT_EQ(run.settings.size(), static_cast<size_t>(*c.count)) << c.name;
    const std::vector<double> settings = SettingsOf(sweep, *c.count);
    ASSERT_EQ(settings.size(), run.settings.size()) << c.name;
    for (size_t i = 0; i < settings.size(); ++i)
      EXPECT_NEAR(settings[i], run.settings[i], 1e-9) << c.name << " setting " << i + 1;
    const double base = 400 + (c.amount + 0.6) * c.interval;
    // The base the log shows: the hold of the first setting (after 0 A).
    EXPECT_EQ(BaseFromHold(run.changes[1] - run.changes[0], 0, sweep.maximum_a),
              HoldSeconds(0, sweep.maximum_a, base))
        << c.name;
    for (size_t k = 1; k <= settings.size(); ++k) {
      const int step = static_cast<int>(k);
      EXPECT_EQ(run.changes[k] - run.changes[k - 1],
                HoldSeconds(k >= 2 ? settings[k - 2] : 0, sweep.maximum_a, base))
          << c.name << " hold of setting " << k;
      EXPECT_EQ(run.changes[k - 1] + SecondsToEnd(settings, step, sweep.maximum_a, base),
                run.changes.back())
          << c.name << " end after setting " << k;
    }
  }
}

TEST(Sweep, NeedsADirectionAndNumbers) {
  Settings s{true, false, "0.00", "2.00", "0.50", "", ""};
  EXPECT_TRUE(SweepOf(s));
  Settings none = s;
  none.upwards = false;
  EXPECT_FALSE(SweepOf(none));
  Settings no_step = s;
  no_step.step_a = "";
  EXPECT_FALSE(SweepOf(no_step));
  Settings odd = s;
  odd.maximum_a = "2.00x";
  EXPECT_FALSE(SweepOf(odd));
  Settings zero = s;
  zero.minimum_a = "-2.00";
  zero.maximum_a = "0.00";
  EXPECT_FALSE(SweepOf(zero));
}

// A half second rounds to the even neighbour, as the controller's schedule.
TEST(Sweep, HoldsRoundAHalfToEven) {
  EXPECT_EQ(HoldSeconds(0, 5, 562.5), 562);
  EXPECT_EQ(HoldSeconds(0, 5, 563.5), 564);
  EXPECT_EQ(HoldSeconds(5, 5, 538), 1338);
  EXPECT_EQ(HoldSeconds(2, 4, 676), 1076);
}

}  // namespace
}  // namespace varnlog
