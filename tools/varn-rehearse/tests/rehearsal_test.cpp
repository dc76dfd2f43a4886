// Plans rehearsed through the whole controller on the simulated bench, and
// the same plan run by the controller as an operator would type it.
#include "rehearsal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "rehearsal_report.h"
#include "rehearse_cli.h"
#include "rehearse_fixtures.h"
#include "tests/support/program_harness.h"
#include "varnlog/log_events.h"
#include "varnlog/measurements.h"

namespace varn_rehearse {
namespace {

using fixtures::BenchConfig;
using fixtures::CableParameters;
using fixtures::PlanOfText;
using fixtures::TempDir;

constexpr const char* kSweep =
    "upwards yes\ndownwards yes\nminimum_a 1\nmaximum_a 3\nstep_a 1\ninterval_s 30\n"
    "extra_temperatures no\nmaximum_c 80\nshunt_ohm 0.01\nvalues_per_setting 4\n";

// Over 60 °C at 4 A.
constexpr const char* kTooHot =
    "upwards yes\ndownwards no\nminimum_a 1\nmaximum_a 5\nstep_a 1\ninterval_s 30\n"
    "extra_temperatures no\nmaximum_c 60\nshunt_ohm 0.01\nvalues_per_setting 4\n"
    "environment_c 20\n";

constexpr const char* kOverTemperature =
    "Cable Temperature exeeded MaxTemp - Program aborted. Please check measurement setup.";

int Cli(const std::vector<std::string>& args, std::string* out, std::string* err) {
  std::ostringstream o, e;
  const int code = RunRehearse(args, o, e);
  *out = o.str();
  *err = e.str();
  return code;
}

TEST(Rehearsal, HoldsEachSettingAsTheControllerDoesAndEndsTheRun) {
  RehearsalSetup setup;
  setup.plan = PlanOfText(kSweep);
  setup.cfg_text = ExampleConfig();
  const Rehearsal r = Rehearse(setup);
  ASSERT_EQ(r.outcome, Rehearsal::Outcome::Ended) << r.message;
  EXPECT_EQ(r.exit_code, 0);
  const Prediction p = Predict(r);
  ASSERT_EQ(p.settings.size(), 5u);
  const double currents[] = {1, 2, 3, 2, 1};
  // Each setting is held for the dwell of the one before it (0 A first):
  // current / 3 A x 800 s + 400 s + 4.6 x 30 s, and a change that falls
  // due during a read-out (13 s on this bench) waits for its end.
  double before_a = 0;
  for (size_t i = 0; i < p.settings.size(); ++i) {
    EXPECT_DOUBLE_EQ(p.settings[i].current_a, currents[i]);
    const double dwell = before_a / 3 * 800 + 400 + 4.6 * 30;
    EXPECT_GE(p.settings[i].hold_s, dwell - 14) << "setting " << i + 1;
    EXPECT_LE(p.settings[i].hold_s, dwell + 14) << "setting " << i + 1;
    before_a = currents[i];
  }
  EXPECT_TRUE(p.finished);
  EXPECT_FALSE(p.stop);
  EXPECT_EQ(p.duration_s, p.settings.back().from_s + p.settings.back().hold_s);
  // The cable heats at each step up and cools at each step down, and its
  // hottest instant is the end of the 3 A setting.
  EXPECT_GT(p.settings[1].end_c, p.settings[0].end_c);
  EXPECT_GT(p.settings[2].end_c, p.settings[1].end_c);
  EXPECT_LT(p.settings[3].end_c, p.settings[2].end_c);
  EXPECT_NEAR(p.highest_c, p.settings[2].end_c, 0.1);
  EXPECT_LT(p.highest_c, 80);
  // The controller's own log, ended by the operator's quit.
  EXPECT_NE(r.log.find(" - Stoped because: finished measurement\r\n"), std::string::npos);
  EXPECT_NE(r.log.find(" - Programm verlassen\r\n"), std::string::npos);
}

TEST(Rehearsal, CommandLinePrintsTheTableAndKeepsTheLogAndTheCurve) {
  TempDir dir;
  const std::string plan = dir.Put("sweep.plan", kSweep);
  std::string out, err;
  EXPECT_EQ(Cli({plan, "--log", dir.Path("r.log"), "--svg", dir.Path("r.svg")}, &out, &err), 0)
      << err;
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("setting  current/A    from/s    hold/s  cable at end/°C  margin/K\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("The watchdog does not stop the run.\n"), std::string::npos) << out;
  const std::string log = dir.Get("r.log");
  EXPECT_EQ(log.rfind("Varnotherm", 0), 0u);
  EXPECT_NE(log.find(" - Setting new current to   3.00 A\r\n"), std::string::npos);
  const std::string svg = dir.Get("r.svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos) << svg.substr(0, 80);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  EXPECT_NE(svg.find("data-name=\"cable temperature\""), std::string::npos);
  EXPECT_NE(svg.find("data-name=\"maximum 80 °C\""), std::string::npos);
}

// The controller's own rules, with its own words, and exit code 2.
TEST(Rehearsal, TheControllerRefusesABadPlan) {
  TempDir dir;
  const struct {
    const char* plan;
    const char* message;
  } cases[] = {
      {"minimum_a 0\nmaximum_a 1\nstep_a 0.3\nmaximum_c 80\ninterval_s 30\n",
       "varn-rehearse: the controller refuses the plan: your values do not fit together\n"},
      {"minimum_a 0\nmaximum_a 1.5\nstep_a 0.5\nmaximum_c 80\ninterval_s 29\n",
       "varn-rehearse: the controller refuses the plan: Measure intervall must be greater then "
       "30s!\n"},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(Cli({dir.Put("bad.plan", c.plan)}, &out, &err), 2) << c.plan;
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(out, "");
  }
  std::string out, err;
  EXPECT_EQ(Cli({dir.Put("ok.plan",
                         "minimum_a 0\nmaximum_a 1.5\nstep_a 0.5\nmaximum_c 80\n"
                         "interval_s 30\nextra_temperatures no\n")},
                &out, &err),
            0)
      << err;
}

// A rehearsal never reaches a real bus, and bad arguments get a message.
TEST(Rehearsal, RefusesAnotherBackendAndBadArguments) {
  TempDir dir;
  const std::string plan = dir.Put("sweep.plan", kSweep);
  const std::string real = dir.Put("GPIB.CFG",
                                   "GPIB.CFG 1\nbackend linux-gpib\nboard GPIB0 index 0\n"
                                   "device power board GPIB0 pad 5\n");
  const std::string usage =
      "usage: varn-rehearse PLAN [--cfg GPIB.CFG] [--log OUT] [--svg OUT]\n"
      "       varn-rehearse --replay LOG [--measurement N] [--cfg GPIB.CFG]\n";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{plan, "--cfg", real},
       "varn-rehearse: " + real +
           ": GPIB.CFG names the backend linux-gpib: a rehearsal runs only on the simulated "
           "bench (backend simbench)\n"},
      {{dir.Path("missing.plan")}, "varn-rehearse: cannot read " + dir.Path("missing.plan") + "\n"},
      {{}, "varn-rehearse: give a PLAN or --replay LOG\n" + usage},
      {{plan, "--colour"}, "varn-rehearse: unknown option --colour\n" + usage},
      {{plan, "--svg"}, "varn-rehearse: --svg needs a value\n" + usage},
      {{"--replay", plan, "--svg", "x.svg"},
       "varn-rehearse: --log and --svg go with a PLAN\n" + usage},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(Cli(c.args, &out, &err), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, c.message);
  }
}

// The stop a rehearsal predicts is the stop of the controller itself,
// started by an operator who types the same answers, on the same bench.
TEST(Rehearsal, PredictsTheSecondOfTheOverTemperatureStop) {
  const std::string cfg = BenchConfig(CableParameters{});
  RehearsalSetup setup;
  setup.plan = PlanOfText(kTooHot);
  setup.cfg_text = cfg;
  const Rehearsal r = Rehearse(setup);
  ASSERT_EQ(r.outcome, Rehearsal::Outcome::Ended) << r.message;
  EXPECT_EQ(r.exit_code, 1);
  const Prediction p = Predict(r);
  ASSERT_TRUE(p.stop);
  EXPECT_EQ(p.stop->text, kOverTemperature);
  ASSERT_TRUE(p.reaches_maximum_at_s);
  // The watchdog reads the cable every 13.8 s.
  EXPECT_GE(p.stop->measurement_s, *p.reaches_maximum_at_s - 1);
  EXPECT_LE(p.stop->measurement_s, *p.reaches_maximum_at_s + 15);
  EXPECT_DOUBLE_EQ(p.settings.back().current_a, 4);

  varn_test::ProgramHarness h;
  h.UseBench();
  h.WriteGpibConfig(cfg);
  InfoRecord record = varn_test::BenchSettings();
  record.MaxCableTemperature = 60;
  varn_test::WriteSettings(h.drive_c(), record);
  // s, no extra temperatures, upwards, not downwards, 1 to 5 A in 1 A,
  // the preview's page, confirm, no personal file, 20 deg C, confirm.
  for (const char* key :
       {"s", "n", "j", "n", "1", "\r", "5", "\r", "1", "\r", " ", "j", "\r", "2", "0", "\r", "j"})
    h.sim().Type(key);
  h.Run();
  const std::string log = h.Log();
  ASSERT_TRUE(varn_test::HasEvent(log, kOverTemperature)) << log;
  EXPECT_EQ(varn_test::EventSeconds(log, kOverTemperature), p.stop->measurement_s);
  EXPECT_EQ(h.SupplyClears(), 2);  // the set-up's and the stop's
}

TEST(Rehearsal, CommandLineSaysWhenTheWatchdogStopsTheRun) {
  TempDir dir;
  std::string out, err;
  EXPECT_EQ(Cli({dir.Put("hot.plan", kTooHot), "--cfg", dir.Put("GPIB.CFG", BenchConfig({}))}, &out,
                &err),
            1)
      << err;
  EXPECT_NE(out.find("The watchdog stops the run at measurement second "), std::string::npos)
      << out;
  EXPECT_NE(out.find(std::string("  \"") + kOverTemperature + "\"\n"), std::string::npos) << out;
}

// Faults of the bench play as they would on the bench: a supply that does
// not answer fails the set-up, a bus that hangs stops the run.
TEST(Rehearsal, PlaysTheBenchsFaults) {
  TempDir dir;
  const std::string plan = dir.Put("sweep.plan", kSweep);
  std::string out, err;
  EXPECT_EQ(Cli({plan, "--cfg", dir.Put("absent.cfg", BenchConfig({}) + "sim.fault.absent psu\n")},
                &out, &err),
            3);
  EXPECT_EQ(err,
            "varn-rehearse: the controller ended before the measurement began: GPIB "
            "Initialisation Failed! (IBWRT failed while writing Current 0, IBERR=2 ENOL "
            "<No Listener>)\n");
  EXPECT_EQ(
      Cli({plan, "--cfg",
           dir.Put("hang.cfg", BenchConfig({}) + "sim.fault.hang_ms 150000\nsim.fault.hang_at_ms "
                                                 "600000\nsim.fault.hang_on psu\n")},
          &out, &err),
      1)
      << err;
  EXPECT_NE(out.find("The watchdog stops the run at measurement second "), std::string::npos)
      << out;
  EXPECT_NE(out.find("\"Program hangs, probably caused by GPIB BUS Error\"\n"), std::string::npos)
      << out;
}

// A log replayed against the bench it was made on: every row again, and
// a log without a measurement is told so.
TEST(Rehearsal, ReplaysALoggedMeasurementRowByRow) {
  TempDir dir;
  std::string out, err;
  ASSERT_EQ(Cli({dir.Put("sweep.plan", kSweep), "--log", dir.Path("VARN.LOG")}, &out, &err), 0)
      << err;
  EXPECT_EQ(Cli({"--replay", dir.Path("VARN.LOG"), "--measurement", "1"}, &out, &err), 0) << err;
  EXPECT_NE(out.find(" second  logged/°C  predicted/°C  difference/K\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nLargest difference: 0.00 K at second "), std::string::npos) << out;
  EXPECT_EQ(out.find("leaves its plan's schedule"), std::string::npos) << out;

  const std::string idle = dir.Put("IDLE.LOG", "0;08:00 - Programmstart\r\n");
  EXPECT_EQ(Cli({"--replay", idle}, &out, &err), 2);
  EXPECT_EQ(err, "varn-rehearse: " + idle + " has no measurement\n");
  EXPECT_EQ(Cli({"--replay", dir.Path("VARN.LOG"), "--measurement", "7"}, &out, &err), 2);
  EXPECT_EQ(err, "varn-rehearse: " + dir.Path("VARN.LOG") + " has no measurement 7\n");
}

}  // namespace
}  // namespace varn_rehearse
