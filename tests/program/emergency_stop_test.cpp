// Ctrl-C is the emergency stop at any moment: idle, in a dialog, on an
// error screen, inside a read-out's settling wait. It is taken at the next
// wait point as a stop from outside: the supply cleared, the event logged,
// exit code 1, within a second of the key.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/state.h"
#include "gpib/gpib.h"
#include "simbench/simbench.h"
#include "tests/support/bench_run.h"

namespace {

using gpib::simbench::Op;
using gpib::simbench::Received;
using namespace varn_test;

constexpr char kCtrlC[] = "\x03";

// The first write of a command to the multimeter at or after an instant.
int64_t FirstWrite(const std::vector<Received>& got, const std::string& command, int64_t from_ms) {
  for (const Received& r : got)
    if (r.op == Op::Write && r.device == "prema1" && r.text == command && r.at_ms >= from_ms)
      return r.at_ms;
  return -1;
}

// When the first read-out of a measurement started at 20 s waits for the
// cable drop to settle ("T5S1", then 5.1 s): from a run without the key.
int64_t CableSettlingMs() {
  static const int64_t at_ms = [] {
    ProgramHarness probe;
    probe.UseBench();
    probe.StartMeasurement();
    probe.options().time_limit_ms = 120000;
    probe.Run();
    return FirstWrite(probe.bench().received(), "T5S1", 20000);
  }();
  return at_ms;
}

struct Case {
  const char* name;
  // Types what leads up to the moment; returns the instant of Ctrl-C.
  std::function<int64_t(ProgramHarness&)> lead_up;
  bool instruments = true;  // set up by then: the supply has its clear
};

const Case kCases[] = {
    {"Idle", [](ProgramHarness&) { return int64_t{5000}; }},
    // The start's first question stands, waiting for its answer.
    {"InADialog",
     [](ProgramHarness& h) {
       h.TypeFrom(20000, "s");
       return int64_t{23000};
     }},
    {"InsideAReadOutsSettlingWait",
     [](ProgramHarness& h) {
       h.StartMeasurement();
       return CableSettlingMs() + 2000;
     }},
    // Started under another name: the non-fatal screen of the start waits
    // for its key, before the instruments are set up.
    {"OnAnErrorScreen",
     [](ProgramHarness& h) {
       h.options().started_path = "C:\\TEMP\\VARN.EXE";
       return int64_t{3000};
     },
     false},
};

class CtrlC : public ::testing::TestWithParam<Case> {};

TEST_P(CtrlC, StopsTheProgramAsFromOutside) {
  CableSettlingMs();  // the probe runs before this run's machine is made
  ProgramHarness h;
  h.UseBench();
  h.options().stop_when_keys_exhausted = false;
  h.options().time_limit_ms = 600000;
  const int64_t key_ms = GetParam().lead_up(h);
  ASSERT_GT(key_ms, 0);
  h.sim().TypeAt(key_ms, kCtrlC);
  const RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << h.sim().Screen();
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_GE(out.at_ms, key_ms);
  EXPECT_LE(out.at_ms - key_ms, 1000) << "the stop follows the key within a second";
  if (!GetParam().instruments) {
    EXPECT_EQ(h.sim().KeyWaitScreensWith("non-fatal error!").size(), 1u);
    EXPECT_EQ(LastLine(h.Log()), "Program stopped from outside - no instruments in use");
    EXPECT_EQ(gpib::simbench::Active(), nullptr) << "the bus was never touched";
    return;
  }
  EXPECT_EQ(LastLine(h.Log()), "Program stopped from outside - power supply cleared");
  bool cleared = false;
  for (const Received& r : h.bench().received())
    if (r.op == Op::Clear && r.device == "power" && r.at_ms >= key_ms &&
        (r.result.sta & gpib::ERR) == 0)
      cleared = true;
  EXPECT_TRUE(cleared);
  EXPECT_EQ(h.bench().OutputCurrentA(), 0);
  EXPECT_FALSE(h.CleanExitInFile());
}

INSTANTIATE_TEST_SUITE_P(Program, CtrlC, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

// During the read-out the supply was driving its current: the key came
// while the cable drop settled, and nothing more of the read-out was sent.
TEST(CtrlCDuringAReadOut, SendsNothingMoreOfTheReadOut) {
  const int64_t key_ms = CableSettlingMs() + 2000;
  ProgramHarness h;
  h.UseBench();
  h.options().time_limit_ms = 600000;
  h.StartMeasurement();
  h.sim().TypeAt(key_ms, kCtrlC);
  h.Run();
  EXPECT_EQ(FirstWrite(h.bench().received(), "VDT1A0R1S0", key_ms), -1)
      << "the shunt drop is not started after the stop";
  EXPECT_TRUE(HasEvent(h.Log(), "Programmstart"));
  EXPECT_FALSE(HasEvent(h.Log(), "Programm verlassen"));
}

}  // namespace
