// The sweeps of the wanted current, the hold time of a setting and the
// instant of the next change.
#include "measurement/current_stepping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/module_reset.h"
#include "core/real6.h"
#include "core/state.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/program_harness.h"

namespace {

class Stepping : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAllModules();
    platform::sim::Options options;
    options.drive_c = varn_test::MakeDriveC();
    sim_ = std::make_unique<platform::sim::SimPlatform>(options);
  }
  void TearDown() override {
    const std::string root = sim_->DriveC();
    sim_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  // Arms a sweep as the start sequence does and collects every setting
  // until the range is exhausted (at most 1000, so a sweep that never ends
  // shows as a failure, not a hang).
  std::vector<double> Sweep(double min, double max, double step, bool up, bool down) {
    State.MinimumCurrent = RoundToReal6(min);
    State.MaximumCurrent = RoundToReal6(max);
    State.StepSize = RoundToReal6(step);
    State.Upwards = up;
    State.Downwards = down;
    State.FirstValue = true;
    State.CurrentlyWantedCurrent = 0;
    std::vector<double> settings;
    while (settings.size() < 1000 && CalculateNewCurrent())
      settings.push_back(State.CurrentlyWantedCurrent);
    return settings;
  }

  platform::sim::SimPlatform& sim() { return *sim_; }

 private:
  std::unique_ptr<platform::sim::SimPlatform> sim_;
};

struct SweepCase {
  const char* name;
  double min, max, step;
  bool up, down;
  std::vector<double> settings;
};

TEST_F(Stepping, SweepsOfWholeSteps) {
  const SweepCase cases[] = {
      {"both ways", 1, 3, 1, true, true, {1, 2, 3, 2, 1}},
      {"upwards in halves", 0, 2, 0.5, true, false, {0, 0.5, 1, 1.5, 2}},
      {"downwards only", 1, 3, 1, false, true, {3, 2, 1}},
      // the last downward value lies below the minimum by a step and is applied
      {"downwards from a range of one point", 2, 2, 0.5, false, true, {2, 1.5}},
      // the maximum is set once, however the sweep reaches it
      {"upwards on a range of one point", 2, 2, 0.5, true, false, {2}},
      {"both ways on a range of one point", 2, 2, 0.5, true, true, {2, 1.5}},
  };
  for (const SweepCase& c : cases) {
    EXPECT_EQ(Sweep(c.min, c.max, c.step, c.up, c.down), c.settings) << c.name;
    EXPECT_EQ(State.CurrentlyWantedCurrent, 0) << c.name;
    EXPECT_FALSE(CalculateNewCurrent()) << c.name << ": finished stays finished";
    EXPECT_EQ(State.CurrentlyWantedCurrent, 0) << c.name;
  }
}

// 0.1 A is no binary fraction: ten added steps miss 1 A by a little. The
// sweep still ends at exactly 1 A and never goes above it; downwards it
// ends at exactly 0 A, not at a residue that would be refused by the
// supply's read-back, nor one step below.
TEST_F(Stepping, TenthsOfAnAmpereEndExactlyAtTheBounds) {
  std::vector<double> up = Sweep(0, 1, 0.1, true, false);
  ASSERT_EQ(up.size(), 11u);
  EXPECT_EQ(up.back(), RoundToReal6(1));
  // every setting is the one the supply reads back for its two decimals
  for (size_t i = 0; i < up.size(); ++i) EXPECT_EQ(up[i], RoundToReal6(i / 10.0L)) << i;

  std::vector<double> both = Sweep(0, 1, 0.1, true, true);
  ASSERT_EQ(both.size(), 21u);
  EXPECT_EQ(both[10], RoundToReal6(1));
  EXPECT_EQ(both.back(), 0.0);
  EXPECT_EQ(std::count(both.begin(), both.end(), RoundToReal6(1)), 1) << "the maximum is set once";

  for (size_t i = 0; i < both.size(); ++i)
    EXPECT_EQ(both[i], RoundToReal6((i <= 10 ? i : 20 - i) / 10.0L)) << i;

  std::vector<double> down = Sweep(0.3, 1.2, 0.1, false, true);
  ASSERT_EQ(down.size(), 10u);
  EXPECT_EQ(down.back(), RoundToReal6(0.3));

  // Steps finer than the tolerance are not moved back onto a hundredth.
  std::vector<double> fine = Sweep(0, 1e-6, 5e-8, true, false);
  ASSERT_GE(fine.size(), 19u);  // the last step may fall within the tolerance of the end
  ASSERT_LE(fine.size(), 21u);
  EXPECT_EQ(fine[1], RoundToReal6(5e-8));
  EXPECT_EQ(fine.back(), RoundToReal6(1e-6));
}

// Settings with more than two decimals are not moved onto hundredths.
TEST_F(Stepping, OnlySumsNearAWholeHundredthAreMoved) {
  std::vector<double> settings = Sweep(0, 0.01, 0.0025, true, false);
  ASSERT_EQ(settings.size(), 5u);
  EXPECT_EQ(settings[1], RoundToReal6(0.0025));
  EXPECT_NEAR(settings[2], 0.005, 1e-12);
  EXPECT_EQ(settings[4], RoundToReal6(0.01));
}

// A range that is not a whole number of steps ends the upward sweep at the
// maximum instead of passing it.
TEST_F(Stepping, AnUpwardStepPastTheMaximumSetsTheMaximum) {
  EXPECT_EQ(Sweep(0, 1, 0.4, true, false),
            (std::vector<double>{0, RoundToReal6(0.4), RoundToReal6(0.8), 1}));
  // a maximum below the minimum: the first step passes it
  EXPECT_EQ(Sweep(3, 1, 1, true, false), (std::vector<double>{3, 1}));
}

TEST_F(Stepping, FirstValueWithoutADirectionIsAWrongCall) {
  sim().Type("\r");
  std::vector<double> settings = Sweep(1, 4, 1, false, false);
  EXPECT_EQ(settings, std::vector<double>{4});
  EXPECT_EQ(sim().KeyWaitScreensWith("Wrong call of CalculateNewCurrent").size(), 1u);
  EXPECT_EQ(State.CurrentlyWantedCurrent, 0);
}

struct DwellCase {
  double current, maximum;
  int32_t amount, interval;
  double dwell;
};

TEST_F(Stepping, DwellTimes) {
  const DwellCase cases[] = {
      {2, 4, 4, 60, 1076}, {0, 5, 4, 30, 538}, {5, 5, 4, 30, 1338},
      {1, 2, 4, 30, 938},  {0, 1, 0, 0, 400},  {0.5, 2, 10, 45, 1077},
  };
  for (const DwellCase& c : cases) {
    State.CurrentlyWantedCurrent = c.current;
    State.MaximumCurrent = c.maximum;
    Info.AmountOfValues = c.amount;
    Info.MeasureInterval = c.interval;
    EXPECT_DOUBLE_EQ(ComputeDwellTime(), c.dwell) << c.current << " of " << c.maximum;
  }
}

TEST_F(Stepping, RoundHalfEvenOnWholeSeconds) {
  const struct {
    long double seconds;
    int32_t whole;
  } cases[] = {
      {562.5L, 562},
      {563.5L, 564},
      {562.4999L, 562},
      {562.5001L, 563},
      {0.5L, 0},
      {1.5L, 2},
      {-0.5L, 0},
      {-1.5L, -2},
      {-2.7L, -3},
      {1076, 1076},
      {2147483648.0L, -2147483647 - 1},  // beyond 32 bits: the low 32 bits
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoundHalfEven(c.seconds), c.whole) << static_cast<double>(c.seconds);
}

TEST_F(Stepping, ScheduleAddsTheRoundedDwellToTheClock) {
  Info.AmountOfValues = 4;
  Info.MeasureInterval = 30;
  State.MaximumCurrent = 5;
  State.CurrentlyWantedCurrent = 0;
  State.MeasurementTime = 100;
  ScheduleNextCurrent();
  EXPECT_EQ(State.NextChangeTime, 638);

  // dwell 400.5 s and 401.5 s: the halves go to the even second
  Info.AmountOfValues = 0;
  Info.MeasureInterval = 0;
  State.MaximumCurrent = 1600;
  State.CurrentlyWantedCurrent = 1;
  State.MeasurementTime = 0;
  ScheduleNextCurrent();
  EXPECT_EQ(State.NextChangeTime, 400);
  State.CurrentlyWantedCurrent = 3;
  ScheduleNextCurrent();
  EXPECT_EQ(State.NextChangeTime, 402);

  // the signed 32-bit addition wraps instead of overflowing
  State.MeasurementTime = 2147483647;
  State.CurrentlyWantedCurrent = 0;
  ScheduleNextCurrent();
  EXPECT_EQ(State.NextChangeTime, -2147483647 - 1 + 399);
}

}  // namespace
