// The whole program against the simulated bench: the start-up conversation
// as the bench received it, and a missing GPIB.CFG at start-up.
#include <gtest/gtest.h>

#include "simbench/simbench.h"
#include "tests/support/program_harness.h"

namespace {

using gpib::simbench::Op;
using varn_test::ProgramHarness;
using varn_test::RunOutcome;

TEST(ProgramOnTheBench, StartUpConversationAndRelease) {
  ProgramHarness h;
  varn_test::WriteSettings(h.drive_c(), varn_test::BenchSettings());
  h.WriteGpibConfig(varn_test::SimBenchConfig());
  h.sim().Type("\r\r\r\r\rx");
  RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_EQ(out.exit_code, 0);
  // The bench outlives the run until the library is reset.
  gpib::simbench::Bench* bench = gpib::simbench::Active();
  ASSERT_NE(bench, nullptr);
  std::vector<std::string> calls;
  for (const auto& r : bench->received()) {
    std::string op[] = {"init", "cac", "clear", "write", "read", "local", "standby"};
    calls.push_back(op[static_cast<int>(r.op)] + " " + r.device +
                    (r.op == Op::Write || r.op == Op::Read ? " " + r.text : ""));
  }
  const std::vector<std::string> start = {
      "init GPIB0",
      "cac GPIB0",
      "clear power",
      "write power Current 0",
      "write power Voltage 18.0",
      "write power Voltage?",
      "read power 18.000\n",
      "clear prema1",
      "write prema1 VDR3A0T5L1Q0S1",
      "write prema1 ID?",
      "read prema1 PREMA DVM6001/SC\n",
      "write prema1 mo",
      "write prema1 TCR1T3S0",
  };
  ASSERT_GE(calls.size(), start.size() + 1);
  for (size_t i = 0; i < start.size(); ++i) EXPECT_EQ(calls[i], start[i]) << i;
  EXPECT_EQ(calls[start.size()].substr(0, 12), "read prema1 ");
  EXPECT_EQ(calls[start.size()].substr(12 + 12), "TC\n");  // a settled temperature
  // At the end: the supply cleared, the multimeter to local, the board to standby.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 3], "clear power");
  EXPECT_EQ(calls[calls.size() - 2], "local prema1");
  EXPECT_EQ(calls[calls.size() - 1], "standby GPIB0");
  EXPECT_EQ(bench->OutputCurrentA(), 0.0);
  for (const auto& r : bench->received()) EXPECT_EQ(r.result.sta & gpib::ERR, 0) << r.text;
}

TEST(ProgramOnTheBench, WithoutGpibCfgTheStartFails) {
  ProgramHarness h;
  h.options().record_transcript = true;
  varn_test::WriteSettings(h.drive_c(), varn_test::BenchSettings());
  h.sim().Type("\r\r\r\r\r\r\r\r\r\r");
  h.Run();
  EXPECT_NE(h.sim().Transcript().find("Cannot find GPIB.CFG file.\n"), std::string::npos);
  EXPECT_EQ(gpib::simbench::Active(), nullptr);
}

}  // namespace
