// The main loop's schedule in a real run on the simulated bench: the order
// of a read-out and a change due in one pass, and the catching up after
// the loop stood still in a dialog.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_harness.h"

namespace {

using varn_test::ProgramHarness;
using varn_test::RunOutcome;

struct LogLine {
  int seconds;
  bool data_row;
  std::string rest;  // after "T;" of an event, after "T;;" of a row
};

std::vector<LogLine> ParseLog(const std::string& log) {
  std::vector<LogLine> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t semi = line.find(';');
    if (semi == std::string::npos || semi == 0) continue;
    const std::string t = line.substr(0, semi);
    if (t.find_first_not_of("-0123456789") != std::string::npos) continue;
    const bool row = line.size() > semi + 1 && line[semi + 1] == ';';
    lines.push_back({std::stoi(t), row, line.substr(semi + (row ? 2 : 1))});
  }
  return lines;
}

// The loop stands still for 200 s in a dialog opened 2 s into the
// measurement: afterwards the overdue read-out comes first (with the
// current set so far), then the overdue change, once; the missed
// read-outs follow one per pass until the schedule is ahead again.
TEST(MainLoop, OverdueReadOutComesBeforeTheChangeAndMissedOnesCatchUp) {
  ProgramHarness h;
  varn_test::WriteSettings(h.drive_c(), varn_test::BenchSettings());
  h.WriteGpibConfig(varn_test::SimBenchConfig());
  // The new event log's screen, then s, no extra temperatures, upwards only, 1 A to 2 A in 1 A
  // steps, the preview's page and its question, no personal file, T0 kept.
  h.TypeFrom(2000, "\r");
  int64_t at = h.TypeFrom(20000, "snjn1\r2\r1\r j\r\x1bj");
  at = h.TypeFrom(at + 1500, "u");  // the user name question stands for 200 s
  h.TypeFrom(at + 200000, "j");
  h.sim().SetTimeLimitMs(at + 600000);
  RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::TimeLimit) << out.at_ms << "\n"
                                             << h.sim().KeyWaitScreens().back();

  std::vector<LogLine> lines = ParseLog(h.File("C:\\VARN\\VARN.LOG"));
  std::vector<LogLine> rows;
  int change_events = 0;
  size_t first_row = 0, change = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].data_row) {
      if (rows.empty()) first_row = i;
      rows.push_back(lines[i]);
    } else if (lines[i].rest.find("Setting new current to") != std::string::npos) {
      ++change_events;
      change = i;
    }
  }
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(change_events, 1);
  EXPECT_LT(first_row, change);
  EXPECT_GE(rows[0].seconds, 200);
  // The first row still carries the current set so far; the next ones the new one.
  EXPECT_NE(rows[0].rest.find("; 0.00;"), std::string::npos) << rows[0].rest;
  EXPECT_NE(rows[1].rest.find("; 1.00;"), std::string::npos) << rows[1].rest;
  // Catching up: back to back, one read-out (about 12.4 s) after the other,
  // until the read-outs are 30 s apart again.
  EXPECT_LT(rows[2].seconds - rows[1].seconds, 15);
  EXPECT_NEAR(rows.back().seconds - rows[rows.size() - 2].seconds, 30, 1);
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i].seconds, rows[i - 1].seconds);
}

}  // namespace

namespace {

// The terminal is lost during a measurement: the measurement goes on to
// its end without a screen (its closing boxes close by themselves, nobody
// can answer them), and then the idle program stops like a stop from
// outside, with the supply cleared.
TEST(MainLoop, AMeasurementWithoutTerminalRunsToItsEndAndThenTheProgramStops) {
  ProgramHarness h;
  varn_test::WriteSettings(h.drive_c(), varn_test::BenchSettings());
  h.WriteGpibConfig(varn_test::SimBenchConfig());
  h.TypeFrom(2000, "\r");
  h.TypeFrom(20000, "snjn1\r2\r1\r j\r\x1bj");
  h.sim().RaiseAt(100000, platform::OutsideEvent::TerminalLost);
  RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_EQ(out.exit_code, 1);
  const std::string log = h.File("C:\\VARN\\VARN.LOG");
  const size_t lost = log.find("Terminal lost - measurement goes on without a screen");
  const size_t finished = log.find("Stoped because: finished measurement");
  const size_t stopped = log.find("Terminal lost - program stopped, power supply cleared");
  ASSERT_NE(lost, std::string::npos);
  ASSERT_NE(finished, std::string::npos);
  ASSERT_NE(stopped, std::string::npos);
  EXPECT_LT(lost, finished);
  EXPECT_LT(finished, stopped);
  EXPECT_GT(out.at_ms, 1400000);  // the whole sweep, not cut short
}

}  // namespace
