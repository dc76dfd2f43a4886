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

#include "platform/clock.h"
#include "platform/process.h"
#include "simbench/simbench.h"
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

// The supply's clears from an instant on, with whether each went out.
struct Clears {
  std::vector<int64_t> at_ms;
  int sent = 0;
};
Clears SupplyClearsFrom(int64_t from_ms) {
  Clears c;
  for (const auto& r : gpib::simbench::Active()->received()) {
    if (r.op != Op::Clear || r.device != "power" || r.at_ms < from_ms) continue;
    c.at_ms.push_back(r.at_ms);
    if ((r.result.sta & gpib::ERR) == 0) ++c.sent;
  }
  return c;
}

// The cable gets far more heat than the current gives it from an instant
// on; ticks reach this through the program's tick hook while it runs.
platform::TickHandler tick_under_the_heat = nullptr;
int64_t heat_from_ms = 0;
void HeatTheCable() {
  gpib::simbench::Bench* bench = gpib::simbench::Active();
  if (bench != nullptr && platform::MonotonicMs() >= heat_from_ms)
    bench->faults().extra_heating_w = 400;
  tick_under_the_heat();
}

// A quit during a run whose clear the bus loses twice (each attempt hangs
// 5 s): the box that says so waits for a key while 1 A may still flow. The
// watchdog still guards it: the cable that overheats meanwhile stops the
// program as it would at any time, and the supply gets its clear.
TEST(SafeEnd, TheBoxOfAQuitWhoseClearIsLostWaitsWithTheWatchdogGuarding) {
  ProgramHarness h;
  h.UseBench(
      "sim.fault.hang_on psu\nsim.fault.hang_at_ms 115500\nsim.fault.hang_ms 5000\n"
      "sim.fault.hang_calls 2\n");
  h.options().time_limit_ms = 3600000;
  h.StartMeasurement();
  h.TypeFrom(115000, "xj");  // between two read-outs: quit, yes
  heat_from_ms = 140000;     // the box stands from about 126 s; nobody answers it
  tick_under_the_heat = h.sim().GetTickHandler();
  platform::SetTickHandler(&HeatTheCable);
  h.sim().TypeAt(1800000, " ");  // the fatal screen's key
  const RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << h.sim().Screen();
  const Clears clears = SupplyClearsFrom(115500);
  ASSERT_GE(clears.at_ms.size(), 3u);
  EXPECT_EQ(clears.sent, 1) << "two lost at the quit, the safety stop's went out";
  EXPECT_EQ(h.sim().KeyWaitScreensWith("Power supply could not be cleared!").size(), 1u);
  EXPECT_EQ(out.exit_code, 1) << "the watchdog ended it, not the quit";
  const std::string log = h.Log();
  const size_t lost = log.find("Power supply could not be cleared at exit!");
  const size_t stop = log.find("Cable Temperature exeeded MaxTemp - Program aborted.");
  ASSERT_NE(lost, std::string::npos);
  ASSERT_NE(stop, std::string::npos);
  EXPECT_LT(lost, stop);
  EXPECT_EQ(LastLine(log), "Power supply cleared");
  EXPECT_EQ(log.find("Programm verlassen"), std::string::npos);
  EXPECT_EQ(gpib::simbench::Active()->OutputCurrentA(), 0);
}

// One count of attempts for the whole way out: the fatal screen tries
// five times on a free bus, the end five more than the screen had made
// when someone answered it (the supply is absent: every clear fails at
// once, 4 s apart).
struct Share {
  const char* name;
  int64_t key_after_first_ms;  // the key, counted from the screen's first attempt
  size_t screen_attempts;
};

void PrintTo(const Share& s, std::ostream* out) { *out << s.name; }

class OneCount : public ::testing::TestWithParam<Share> {};

TEST_P(OneCount, TheEndMakesFiveMoreThanTheScreenHadMade) {
  const Share& share = GetParam();
  // Where the screen's first attempt comes, from a run nobody answers early.
  static const int64_t first_ms = [] {
    ProgramHarness probe;
    probe.UseBench("sim.fault.absent psu\n");
    probe.sim().TypeAt(200000, " ");
    probe.Run();
    return SupplyClearsFrom(0).at_ms.at(1);
  }();
  ProgramHarness h;
  h.UseBench("sim.fault.absent psu\n");
  h.sim().TypeAt(first_ms + share.key_after_first_ms, " ");
  const RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << h.sim().Screen();
  EXPECT_EQ(out.exit_code, 1);
  const Clears clears = SupplyClearsFrom(first_ms);
  const int64_t key_ms = first_ms + share.key_after_first_ms;
  size_t before_key = 0;
  for (int64_t at : clears.at_ms) before_key += at < key_ms;
  EXPECT_EQ(before_key, share.screen_attempts);
  EXPECT_EQ(clears.at_ms.size(), share.screen_attempts + 5);
  EXPECT_EQ(LastLine(h.Log()), "Power supply could not be cleared at exit!");
}

INSTANTIATE_TEST_SUITE_P(SafeEnd, OneCount,
                         ::testing::Values(Share{"AnsweredAfterTheFirst", 2000, 1},
                                           Share{"AnsweredAfterTheSecond", 6000, 2},
                                           Share{"AnsweredAfterTheFifth", 60000, 5}),
                         [](const ::testing::TestParamInfo<Share>& s) {
                           return std::string(s.param.name);
                         });

// A supply call that keeps the bus for two hours during a run: the fatal
// screen of the hang stop tries as long as it stands; once someone answers
// it the end waits for the bus 5 minutes more, then gives up and says so.
TEST(SafeEnd, WhileACallKeepsTheBusTheEndWaitsFiveMinutes) {
  ProgramHarness h;
  h.UseBench("sim.fault.hang_on psu\nsim.fault.hang_at_ms 120000\nsim.fault.hang_ms 7200000\n");
  h.options().time_limit_ms = 7200000;
  h.StartMeasurement();
  h.sim().TypeAt(900000, " ");
  const RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << h.sim().Screen();
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_GE(out.at_ms, 900000 + 300000);
  EXPECT_LT(out.at_ms, 900000 + 300000 + 5000) << "the clear's bound after the 5 minutes";
  EXPECT_EQ(LastLine(h.Log()), "Power supply could not be cleared at exit!");
}

// After the box of a quit whose clear is lost the watchdog is off and the
// current may still flow: a drive that fails then shows its errors, but no
// screen waits for a key, and the quit ends as it would.
TEST(SafeEnd, AfterTheBoxOfALostClearNoScreenWaits) {
  ProgramHarness h;
  h.UseBench(
      "sim.fault.hang_on psu\nsim.fault.hang_at_ms 10000\nsim.fault.hang_ms 5000\n"
      "sim.fault.hang_calls 2\n");
  h.options().stop_when_keys_exhausted = false;  // nobody comes after the box
  h.options().record_transcript = true;
  h.sim().TypeAt(20000, "x");
  h.sim().TypeAt(60000, " ");  // the box
  platform::sim::SimPlatform& sim = h.sim();
  sim.SetFileFault([&sim](platform::sim::FileOp op, const std::string&) {
    return op == platform::sim::FileOp::Write && sim.NowMs() > 60000;
  });
  const RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << h.sim().Screen();
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(sim.KeyWaitScreensWith("Power supply could not be cleared!").size(), 1u);
  EXPECT_EQ(sim.KeyWaitScreensWith("non-fatal error!").size(), 0u);
  EXPECT_NE(sim.Transcript().find("non-fatal error!"), std::string::npos)
      << "the failed write was shown";
}

}  // namespace
