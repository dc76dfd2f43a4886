// The proofs: on logs rehearsed with known cables, noise on, the fit gives
// the cable back, and a rehearsal with the fitted cable predicts the logged
// temperatures.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "cable_fit.h"
#include "fit_cli.h"
#include "fit_log.h"
#include "rehearsal.h"
#include "rehearse_fixtures.h"
#include "replay.h"
#include "varnlog/measurements.h"

namespace varn_rehearse {
namespace {

using fixtures::BenchConfig;
using fixtures::CableParameters;
using fixtures::PlanOfText;
using fixtures::TempDir;

struct Case {
  const char* name;
  CableParameters cable;
  const char* plan;
  int seed;
  // When the read-out reads the row's temperature, after it was due, as a
  // bus trace shows it: at its start, or with extra temperatures after the
  // voltage drops and the scanner's 500 ms on the cable's input.
  double read_after_s;
};

// The bench's default cable on an up-and-down sweep, and a heavier,
// thinner-walled one on an upward sweep with another interval and ambient.
const Case kCases[] = {
    {"default cable, up and down",
     {},
     "upwards yes\ndownwards yes\nminimum_a 1\nmaximum_a 4\nstep_a 1\ninterval_s 30\n"
     "extra_temperatures no\nmaximum_c 150\nshunt_ohm 0.01\nvalues_per_setting 4\n",
     1,
     0},
    {"heavier cable, upwards",
     {0.8, 0.0043, 4.5, 120, 23},
     "upwards yes\ndownwards no\nminimum_a 0.5\nmaximum_a 3\nstep_a 0.5\ninterval_s 45\n"
     "extra_temperatures yes\nmaximum_c 150\nshunt_ohm 0.01\nvalues_per_setting 3\n",
     5,
     12.4 + 0.5},
};

varnlog::Log LogOf(const std::string& bytes) {
  std::istringstream in(bytes);
  return varnlog::ReadLog(in);
}

std::string Rehearsed(const Case& c, int64_t start_delay_ms = 0) {
  RehearsalSetup setup;
  setup.plan = PlanOfText(c.plan);
  setup.cfg_text = BenchConfig(c.cable, c.seed);
  setup.start_delay_ms = start_delay_ms;
  const Rehearsal r = Rehearse(setup);
  EXPECT_EQ(r.outcome, Rehearsal::Outcome::Ended) << r.message;
  EXPECT_EQ(r.exit_code, 0);
  return r.log;
}

void ExpectWithin(const Estimate& e, double truth, double share, const char* name) {
  EXPECT_NEAR(e.value, truth, share * truth) << name;
  EXPECT_GT(e.uncertainty, 0) << name;
}

TEST(Proof, TheFitRecoversTheCableWithinTwoPercent) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The measurement starts 5 s into a check period. Without extra
    // temperatures a row's temperature is read as its read-out begins, with
    // them before the first of them: the fit finds which.
    const varnlog::Log log = LogOf(Rehearsed(c, 5000));
    const varnlog::Measurement* m = varnlog::FindMeasurement(log, std::nullopt);
    ASSERT_NE(m, nullptr);
    FitInput input;
    std::string message;
    ASSERT_TRUE(FitInputOf(*m, &input, &message)) << message;
    CableFit fit;
    ASSERT_TRUE(FitCable(input, &fit, &message)) << message;
    ExpectWithin(fit.cable_ohm_20c, c.cable.cable_ohm_20c, 0.02, "R20");
    ExpectWithin(fit.alpha_per_k, c.cable.alpha_per_k, 0.02, "alpha");
    ExpectWithin(fit.thermal_resistance_k_per_w, c.cable.thermal_resistance_k_per_w, 0.02, "Rth");
    ExpectWithin(fit.heat_capacity_j_per_k, c.cable.heat_capacity_j_per_k, 0.02, "C");
    EXPECT_DOUBLE_EQ(fit.ambient_c, c.cable.ambient_c);
    // Within a second: the log's seconds are counted at the tick's
    // callbacks, up to a second after the clock's.
    EXPECT_NEAR(fit.temperature_after_s, c.read_after_s, 1.0)
        << "where the row's temperature is read";
    // What is left is the multimeter's noise (0.01 K) and the rounding of
    // the seconds.
    EXPECT_LT(fit.rms_c, 0.1);
  }
}

// The fitted cable, as varn-fit --cfg prints it, in a GPIB.CFG of another
// seed: the replay of the log predicts every logged cable temperature.
TEST(Proof, ARehearsalWithTheFittedCablePredictsEveryLoggedTemperature) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string log_bytes = Rehearsed(c, 9000);
    const std::string log_path = dir.Put("VARN.LOG", log_bytes);
    std::ostringstream out, err;
    ASSERT_EQ(RunFit({log_path, "--cfg"}, out, err), 0) << err.str();
    std::string cfg = BenchConfig({}, c.seed + 1);
    std::istringstream lines(out.str());
    std::string line;
    int fitted_lines = 0;
    for (std::string l; std::getline(lines, l);) {
      if (l.rfind("sim.", 0) != 0) {
        EXPECT_EQ(l.rfind("# ", 0), 0u) << "not a GPIB.CFG comment: " << l;
        continue;
      }
      ++fitted_lines;
      // The fitted line replaces the bench's own.
      const std::string key = l.substr(0, l.find(' ') + 1);
      const size_t at = cfg.find(key);
      if (at != std::string::npos) cfg.erase(at, cfg.find('\n', at) - at + 1);
      cfg += l + "\n";
    }
    EXPECT_EQ(fitted_lines, 5);
    const varnlog::Log log = LogOf(log_bytes);
    ReplayResult result;
    std::string message;
    ASSERT_TRUE(Replay(log, *varnlog::FindMeasurement(log, std::nullopt), cfg, &result, &message))
        << message;
    EXPECT_GT(result.rows.size(), 100u);
    EXPECT_FALSE(result.leaves_schedule_s);
    for (const RowComparison& row : result.rows)
      EXPECT_NEAR(row.predicted_c, row.logged_c, 0.5) << "second " << row.time_s;
    EXPECT_LT(std::abs(result.largest_k), 0.5);
  }
}

// A cable that has aged since the log (its thermal resistance 3 % up):
// the replay still compares every row, on the log's schedule, and shows
// the cable hotter than logged where it is hot. Its early rows, at the low
// settings, agree far better than the rest; a start whose schedule parts
// from the log's after them must not win on their agreement.
TEST(Proof, AReplayOnAnAgedCableComparesEveryRowAndShowsItHotter) {
  const Case& c = kCases[0];
  CableParameters aged = c.cable;
  aged.thermal_resistance_k_per_w *= 1.03;
  const varnlog::Log log = LogOf(Rehearsed(c, 9000));
  const varnlog::Measurement* m = varnlog::FindMeasurement(log, std::nullopt);
  ASSERT_NE(m, nullptr);
  ReplayResult result;
  std::string message;
  ASSERT_TRUE(Replay(log, *m, BenchConfig(aged, c.seed + 1), &result, &message)) << message;
  EXPECT_EQ(result.rows.size(), m->rows.size());
  EXPECT_FALSE(result.leaves_schedule_s);
  EXPECT_GT(result.largest_k, 1.0);
}

TEST(Proof, TheFitRefusesAMeasurementThatCannotDetermineTheCable) {
  const struct {
    const char* plan;
    const char* message;
  } cases[] = {
      {"upwards yes\ndownwards no\nminimum_a 0\nmaximum_a 2\nstep_a 2\ninterval_s 30\n"
       "extra_temperatures no\nmaximum_c 150\nshunt_ohm 0.01\n",
       "varn-fit: measurement 1 has one current setting only (2.00 A): the cable's parameters "
       "need at least two settings to be told apart\n"},
      {"upwards yes\ndownwards no\nminimum_a 1\nmaximum_a 2\nstep_a 1\ninterval_s 30\n"
       "extra_temperatures no\nmaximum_c 150\nshunt_ohm 0\n",
       "varn-fit: measurement 1 has no cable resistance: the shunt resistance was 0 ohm (the "
       "calculated current is -1), so R20 and alpha cannot be determined\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    RehearsalSetup setup;
    setup.plan = PlanOfText(c.plan);
    setup.cfg_text = BenchConfig({});
    const std::string log = dir.Put("VARN.LOG", Rehearse(setup).log);
    std::ostringstream out, err;
    EXPECT_EQ(RunFit({log}, out, err), 2);
    EXPECT_EQ(err.str(), c.message);
    EXPECT_EQ(out.str(), "");
  }
  std::ostringstream out, err;
  EXPECT_EQ(RunFit({"/nonexistent/VARN.LOG"}, out, err), 2);
  EXPECT_EQ(err.str(), "varn-fit: cannot read /nonexistent/VARN.LOG\n");
}

}  // namespace
}  // namespace varn_rehearse
