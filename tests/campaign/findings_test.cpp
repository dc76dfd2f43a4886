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

// SIGTERM while a bus call to the supply hangs longer than the clear may
// wait for the bus: the clear does not go out, and the event logged must
// not say that it did (campaign seed 341).
TEST(CampaignFindings, StopFromOutsideDuringAHangTellsWhetherTheSupplyWasCleared) {
  ProgramHarness h;
  h.WriteGpibConfig(
      varn_test::SimBenchConfig() +
      "sim.fault.hang_ms 60000\nsim.fault.hang_at_ms 100000\nsim.fault.hang_on psu\n");
  StartMeasurement(h);
  h.sim().RaiseAt(120000, platform::OutsideEvent::Terminate);
  const RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_EQ(out.exit_code, 1);
  gpib::simbench::Bench* bench = gpib::simbench::Active();
  ASSERT_NE(bench, nullptr);
  ASSERT_EQ(bench->OutputCurrentA(), 1.0);  // the hang outlasts the clear's wait
  const std::string last = LastEvent(h.File("C:\\VARN\\VARN.LOG"));
  EXPECT_EQ(last.find("power supply cleared"), std::string::npos) << last;
  EXPECT_NE(last.find("power supply could not be cleared"), std::string::npos) << last;
}

}  // namespace
}  // namespace campaign
