// Faults the campaign found, each shown alone in a short whole run.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "gpib/simbench.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/program_harness.h"

namespace campaign {
namespace {

using varn_test::ProgramHarness;
using varn_test::RunOutcome;

// Keys one second apart from at_ms on; returns the instant after the last.
int64_t TypeFrom(ProgramHarness& h, int64_t at_ms, const std::string& keys) {
  for (char key : keys) {
    h.sim().TypeAt(at_ms, std::string(1, key));
    at_ms += 1000;
  }
  return at_ms;
}

std::string LastEvent(const std::string& log) {
  std::istringstream in(log);
  std::string line, last;
  while (std::getline(in, line))
    if (line.find(" - ") != std::string::npos) last = line;
  return last;
}

// A measurement from 1 A to 2 A, started 20 s after the program.
void StartMeasurement(ProgramHarness& h) {
  varn_test::WriteSettings(h.drive_c(), varn_test::BenchSettings());
  TypeFrom(h, 2000, "\r");  // the new event log's screen
  TypeFrom(h, 20000, "snjn1\r2\r1\r j\r\x1bj");
}

// SIGTERM while a bus call hangs (campaign seed 341: the stop claimed a
// clear that the hanging call had kept from going out). The hang begins
// before the signal and ends within the time the end waits for a bus that
// a call keeps: the clear goes out when the bus is free, and the event
// says so.
TEST(CampaignFindings, StopFromOutsideDuringAHangClearsTheSupplyOnceTheBusIsFree) {
  ProgramHarness h;
  h.WriteGpibConfig(
      varn_test::SimBenchConfig() +
      "sim.fault.hang_ms 60000\nsim.fault.hang_at_ms 100000\nsim.fault.hang_on any\n");
  StartMeasurement(h);
  h.sim().RaiseAt(130000, platform::OutsideEvent::Terminate);
  const RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << out.at_ms << " ms:\n" << h.sim().Screen();
  EXPECT_EQ(out.exit_code, 1);
  gpib::simbench::Bench* bench = gpib::simbench::Active();
  ASSERT_NE(bench, nullptr);
  // The hung call (the first after 100 s, within a check period) is never
  // recorded: the program ends on top of it.
  int64_t cleared_at_ms = -1, calls_after_hang = 0;
  for (const gpib::simbench::Received& r : bench->received()) {
    if (r.at_ms < 100000) continue;
    ++calls_after_hang;
    if (r.op == gpib::simbench::Op::Clear && r.device == "power" && (r.result.sta & gpib::ERR) == 0)
      cleared_at_ms = r.at_ms;
  }
  EXPECT_EQ(calls_after_hang, 1) << "the clear, and nothing else, after the hang began";
  EXPECT_GE(cleared_at_ms, 160000) << "the clear once the bus was free";
  EXPECT_LT(cleared_at_ms, 100000 + 14000 + 60000 + 1000);
  EXPECT_EQ(bench->OutputCurrentA(), 0);
  const std::string last = LastEvent(h.File("C:\\VARN\\VARN.LOG"));
  EXPECT_EQ(last.substr(last.find(" - ") + 3),
            "Program stopped from outside - power supply cleared\r");
}

// The terminal lost during a run, with a key pressed just after: the run
// goes on without a screen, read-out after read-out, until the stop from
// outside. (The simulated machine's idle wait returned at once while a
// key lay in its buffer that KeyPressed no longer reported, so virtual
// time stood still: campaign seed 68.)
TEST(CampaignFindings, AKeyAfterTheTerminalIsLostDoesNotStopTheMeasurement) {
  ProgramHarness h;
  h.WriteGpibConfig(varn_test::SimBenchConfig());
  StartMeasurement(h);
  h.sim().RaiseAt(60000, platform::OutsideEvent::TerminalLost);
  TypeFrom(h, 61000, "h");
  h.sim().RaiseAt(400000, platform::OutsideEvent::Terminate);
  const RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_GE(out.at_ms, 400000);
  const std::string log = h.File("C:\\VARN\\VARN.LOG");
  EXPECT_NE(log.find("Terminal lost - measurement goes on without a screen"), std::string::npos);
  // Read-outs every 30 s from second 4 of the measurement (started at 33 s).
  int rows = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find(";;") != std::string::npos) ++rows;
  EXPECT_GE(rows, 11);
  EXPECT_EQ(gpib::simbench::Active()->OutputCurrentA(), 0);
}

// SIGTERM while the event log cannot be written: the supply is cleared,
// but the event's "Schwerer Fehler" screen waits for a key, so the stop
// from outside does not end the program until someone comes (and a
// second SIGTERM meanwhile is not served: it waits for the first handler).
// Sound: a stop from outside ends at once; its event is written if it can
// be. StopFromOutside (core/program.cpp) logs through fWriteEvent, which
// reports through the interactive ReportError (core/event_log.cpp).
TEST(CampaignFindings, AStopFromOutsideWhoseEventCannotBeWrittenEndsAtOnce) {
  ProgramHarness h;
  varn_test::WriteSettings(h.drive_c(), varn_test::BenchSettings());
  h.WriteGpibConfig(varn_test::SimBenchConfig());
  TypeFrom(h, 2000, "\r");  // the new event log's screen
  h.sim().SetFileFault([&h](platform::sim::FileOp op, const std::string& path) {
    return op == platform::sim::FileOp::Write && h.sim().NowMs() >= 10000 &&
           path.find("VARN.LOG") != std::string::npos;
  });
  h.sim().RaiseAt(12000, platform::OutsideEvent::Terminate);
  const RunOutcome out = h.Run();
  EXPECT_EQ(out.kind, RunOutcome::Exited) << "still waiting at " << out.at_ms << " ms:\n"
                                          << h.sim().Screen();
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(gpib::simbench::Active()->OutputCurrentA(), 0);
}

// The times of the log never go back. A lost terminal during a run is
// logged at the wait point where the program hears of it; within a
// read-out with the extra temperatures that is after the reading's time
// was taken (the voltage drops) and before its row is written, so the row
// that follows the event carries an earlier time (campaign seed 440 and
// 22 more of 6000, all with a lost terminal). Sound: the event waits for
// the main loop, like every other event of a run. OnOutsideEvent
// (core/program.cpp) writes it from the wait point.
TEST(CampaignFindings, ALostTerminalDuringAReadOutKeepsTheLogInOrder) {
  for (int64_t lost_ms = 48000; lost_ms <= 62000; lost_ms += 2000) {
    ProgramHarness h;
    varn_test::WriteSettings(h.drive_c(), varn_test::BenchSettings());
    h.WriteGpibConfig(varn_test::SimBenchConfig());
    TypeFrom(h, 2000, "\r");
    TypeFrom(h, 20000, "sjjn1\r2\r1\r j\r\x1bj");  // with the extra temperatures
    h.sim().RaiseAt(lost_ms, platform::OutsideEvent::TerminalLost);
    h.sim().RaiseAt(200000, platform::OutsideEvent::Terminate);
    h.Run();
    std::istringstream log(h.File("C:\\VARN\\VARN.LOG"));
    int last = 0;
    for (std::string line; std::getline(log, line);) {
      const size_t semicolon = line.find(';');
      if (semicolon == 0 || semicolon == std::string::npos ||
          line.find_first_not_of("0123456789") != semicolon)
        continue;
      const int t = std::stoi(line.substr(0, semicolon));
      EXPECT_GE(t, last) << "terminal lost at " << lost_ms << " ms: " << line.substr(0, 60);
      last = t;
    }
  }
}

// The operator quits during a run and the device clear of the release,
// the only thing that switches the current off on that way out, times out
// on the bus: the program ends with code 0 and "Programm erfolgreich
// beendet" while the supply still drives the current, unguarded, and
// nothing says so (campaign seed 2649: a supply refusing "Current 0.00"
// and a hang on that clear). The release now sends a lost clear once
// more, and the shutdown reports one that still cannot go out.
TEST(CampaignFindings, QuitDuringARunWhileTheReleaseClearTimesOutStillClearsTheSupply) {
  ProgramHarness h;
  // The first call to the supply from 115.5 s on hangs for 5 s.
  h.WriteGpibConfig(varn_test::SimBenchConfig() +
                    "sim.fault.hang_ms 5000\nsim.fault.hang_at_ms 115500\nsim.fault.hang_on psu\n");
  StartMeasurement(h);
  TypeFrom(h, 115000, "xj");  // between two read-outs: quit, yes
  const RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_EQ(out.exit_code, 0);
  gpib::simbench::Bench* bench = gpib::simbench::Active();
  ASSERT_NE(bench, nullptr);
  const auto& calls = bench->received();
  size_t clears = 0, failed = 0;
  for (const gpib::simbench::Received& r : calls) {
    if (r.op != gpib::simbench::Op::Clear || r.device != "power" || r.at_ms < 115000) continue;
    ++clears;
    if (r.result.sta & gpib::ERR) ++failed;
  }
  ASSERT_GE(clears, 1u);
  ASSERT_GE(failed, 1u);  // the release's clear is the call that hangs
  const std::string log = h.File("C:\\VARN\\VARN.LOG");
  const bool said = log.find("could not be cleared") != std::string::npos;
  EXPECT_TRUE(bench->OutputCurrentA() == 0 || said)
      << bench->OutputCurrentA() << " A after a clean exit, the log ends with: " << LastEvent(log);
}

}  // namespace
}  // namespace campaign
