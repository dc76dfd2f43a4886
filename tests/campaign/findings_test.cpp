// Faults the campaign found, each shown alone in a short whole run (those
// with a hang of the bus are rows of tests/program/hang_test.cpp).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/sim/sim_platform.h"
#include "simbench/simbench.h"
#include "tests/support/program_harness.h"

namespace campaign {
namespace {

using varn_test::ProgramHarness;
using varn_test::RunOutcome;

// A measurement from 1 A to 2 A, started 20 s after the program, on a
// bench whose event log is made new at the start.
void StartMeasurement(ProgramHarness& h) {
  varn_test::WriteSettings(h.drive_c(), varn_test::BenchSettings());
  h.TypeFrom(2000, "\r");  // the new event log's screen
  h.StartMeasurement();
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
  h.TypeFrom(61000, "h");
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
  h.TypeFrom(2000, "\r");  // the new event log's screen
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
    h.TypeFrom(2000, "\r");
    h.TypeFrom(20000, "sjjn1\r2\r1\r j\r\x1bj");  // with the extra temperatures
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

}  // namespace
}  // namespace campaign
