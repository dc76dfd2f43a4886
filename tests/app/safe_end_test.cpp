// Every way the program ends, run whole on the simulated bench: exactly one
// device clear reaches the supply when it may carry current (none when it
// was never set up), with the exit code and the last line of the log that
// the ending gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gpib/simbench.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tests/support/bench_drive.h"
#include "tests/support/program_harness.h"

namespace {

using gpib::simbench::Op;
using varn_test::LastLine;
using varn_test::ProgramHarness;
using varn_test::RunOutcome;

struct Ending {
  const char* name;
  std::vector<std::string> arguments;
  std::string extra_config;
  // Keys, signals and faults; runs before the program starts.
  std::function<void(ProgramHarness&)> script;
  int exit_code;
  int clears_after_set_up;  // clears that reached the supply after its set-up
  // "": the run added no line to the log; null: a crash, which logs
  // nothing of its own (no file is written from a signal handler).
  const char* last_line;
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

// A crash signal at 100 s: the platform runs the program's crash handler
// (as its signal handler does after restoring the terminal), and the
// process ends by the signal.
platform::TickHandler platform_tick = nullptr;
void CrashAtItsTime() {
  if (platform::MonotonicMs() >= 100000) {
    platform::RunCrashHandler();
    throw platform::sim::ProgramExit{128 + 11};
  }
  platform_tick();
}

const std::vector<Ending>& Endings() {
  static const std::vector<Ending> endings = {
      {"NormalQuitDuringAMeasurement",
       {},
       "",
       [](ProgramHarness& h) { h.TypeFrom(h.StartMeasurement() + 60000, "xj"); },
       0,
       1,
       "Programm verlassen"},
      {"FatalErrorAtSetUp",
       {},
       "sim.fault.wrong_identity 1\n",
       [](ProgramHarness& h) { h.sim().TypeAt(60000, " "); },
       1,
       1,
       "Programmstart"},
      {"NoBusConfiguration",
       {},
       "",
       [](ProgramHarness& h) {
         std::filesystem::remove(h.drive_c() + "/GPIB.CFG");
         std::filesystem::remove(h.drive_c() + "/VARN/GPIB.CFG");
         h.sim().TypeAt(60000, " ");
       },
       1,
       0,
       "Programmstart"},
      {"XOnANonFatalScreenBeforeSetUp",
       {},
       "",
       [](ProgramHarness& h) {
         h.options().started_path = "D:\\OTHER.EXE";
         h.sim().TypeAt(2000, "x");
       },
       2,
       0,
       ""},
      {"OverTemperature",
       {},
       "sim.fault.extra_heating_w 20\n",
       [](ProgramHarness& h) {
         h.StartMeasurement();
         h.sim().TypeAt(1800000, " ");
       },
       1,
       1,
       "Cable Temperature exeeded MaxTemp - Program aborted. Please check measurement setup."},
      {"HangOfTheBus",
       {},
       "sim.fault.hang_ms 130000\nsim.fault.hang_at_ms 120000\n",
       [](ProgramHarness& h) {
         h.StartMeasurement();
         h.sim().TypeAt(1800000, " ");
       },
       1,
       1,
       "Power supply cleared"},
      {"StopFromOutside",
       {},
       "",
       [](ProgramHarness& h) {
         h.StartMeasurement();
         h.sim().RaiseAt(100000, platform::OutsideEvent::Terminate);
       },
       1,
       1,
       "Program stopped from outside - power supply cleared"},
      {"TerminalLostWhileIdle",
       {},
       "",
       [](ProgramHarness& h) { h.sim().RaiseAt(60000, platform::OutsideEvent::TerminalLost); },
       1,
       1,
       "Terminal lost - program stopped, power supply cleared"},
      {"CrashSignal",
       {},
       "",
       [](ProgramHarness& h) {
         h.StartMeasurement();
         platform_tick = h.sim().GetTickHandler();
         platform::SetTickHandler(&CrashAtItsTime);
       },
       128 + 11,
       1,
       nullptr},
      {"StopFromOutsideWithoutInstruments",
       {"cold"},
       "",
       [](ProgramHarness& h) { h.sim().RaiseAt(60000, platform::OutsideEvent::Terminate); },
       1,
       0,
       "Program stopped from outside - no instruments in use"},
  };
  return endings;
}

class EveryEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(EveryEnding, ClearsTheSupplyOnceAndLogsItsLine) {
  const Ending& e = GetParam();
  ProgramHarness h(e.arguments);
  h.UseBench(e.extra_config);
  h.options().time_limit_ms = 3600000;
  e.script(h);
  const std::string log_before = h.Log();
  const RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << h.sim().Screen();
  EXPECT_EQ(out.exit_code, e.exit_code);
  const std::string log = h.Log();
  if (e.last_line == nullptr)
    EXPECT_NE(log, log_before);
  else if (*e.last_line == '\0')
    EXPECT_EQ(log, log_before);
  else
    EXPECT_EQ(LastLine(log), e.last_line);
  const int clears = h.SupplyClears();
  if (gpib::simbench::Bench* bench = gpib::simbench::Active()) {
    EXPECT_EQ(bench->OutputCurrentA(), 0) << "the bench is left without current";
  }
  // The set-up's own clear comes first where the supply was set up.
  EXPECT_EQ(clears - (e.clears_after_set_up > 0 || e.exit_code == 0 ? 1 : 0),
            e.clears_after_set_up);
}

INSTANTIATE_TEST_SUITE_P(App, EveryEnding, ::testing::ValuesIn(Endings()),
                         [](const ::testing::TestParamInfo<Ending>& ending) {
                           return std::string(ending.param.name);
                         });

// A supply that is not on the bus fails every clear at once: the attempts
// are spaced by the clear's bound (4 s with timeouts of 3 s), five while
// the fatal screen stands and five more at the end, and the log says that
// it could not be cleared.
TEST(SafeEnd, ClearsOfAnAbsentSupplyAreSpacedAndCounted) {
  ProgramHarness h;
  h.UseBench("sim.fault.absent psu\n");
  h.sim().TypeAt(200000, " ");
  const RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << h.sim().Screen();
  EXPECT_EQ(out.exit_code, 1);
  std::vector<int64_t> attempts;
  for (const auto& r : gpib::simbench::Active()->received())
    if (r.op == Op::Clear && r.device == "power") attempts.push_back(r.at_ms);
  ASSERT_EQ(attempts.size(), 11u) << "the set-up's clear, then five and five";
  for (size_t i = 2; i < attempts.size(); ++i) {
    if (i == 6) continue;  // the key between the screen's five and the end's
    EXPECT_GE(attempts[i] - attempts[i - 1], 4000) << i;
  }
  EXPECT_EQ(LastLine(h.Log()), "Power supply could not be cleared at exit!");
}

// A fatal screen that nobody can read any more: the terminal goes while it
// stands, and the end it waits for comes at once.
TEST(SafeEnd, AFatalScreenEndsWhenTheTerminalGoes) {
  ProgramHarness h;
  h.UseBench("sim.fault.wrong_identity 1\n");
  h.sim().RaiseAt(60000, platform::OutsideEvent::TerminalLost);
  h.sim().TypeAt(3600000, " ");  // nobody comes: only the lost terminal can end it
  const RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << h.sim().Screen();
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_LT(out.at_ms, 61000);
  EXPECT_EQ(gpib::simbench::Active()->OutputCurrentA(), 0);
}

}  // namespace
