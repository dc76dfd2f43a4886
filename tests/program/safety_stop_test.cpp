// A safety stop with nobody at the bench and a drive C: that takes no more
// lines (full, read-only): the stop's own event cannot be written, and the
// supply is cleared all the same, at once, without a key. What could not be
// written is told on the fatal screen after the clear, whose last line says
// what became of the clear.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state.h"
#include "simbench/simbench.h"
#include "tests/support/bench_run.h"

namespace {

using gpib::simbench::Op;
using gpib::simbench::Received;
using platform::sim::FileOp;
using namespace varn_test;

enum class Drive { Full, ReadOnly };
enum class Stop { OverTemperature, NoTemperature };

struct Case {
  const char* name;
  Drive drive;
  Stop stop;
};

// The first device clear of the supply that went out at or after an instant.
int64_t ClearAtOrAfter(gpib::simbench::Bench& bench, int64_t at_ms) {
  for (const Received& r : bench.received())
    if (r.op == Op::Clear && r.device == "power" && r.at_ms >= at_ms &&
        (r.result.sta & gpib::ERR) == 0)
      return r.at_ms;
  return -1;
}

class SafetyStopOnABadDrive : public ::testing::TestWithParam<Case> {};

TEST_P(SafetyStopOnABadDrive, ClearsTheSupplyWithoutAKey) {
  const Case& c = GetParam();
  const bool hot = c.stop == Stop::OverTemperature;
  BenchRun run(hot ? "sim.fault.extra_heating_w 20\n" : "", 30);
  run.options().stop_when_keys_exhausted = false;  // nobody comes
  run.options().time_limit_ms = 2000000;
  run.TypeStart(hot ? "1\r2\r1\r" : "5\r6\r1\r", "jn", 1);
  if (!hot) TickWatch::silent_from_ms = 120000;
  // The drive fails from the moment the stop begins (its alarm sounds first).
  const int alarm_hz = hot ? 2500 : 5000;
  platform::sim::SimPlatform& sim = run.sim();
  const FileOp failing = c.drive == Drive::Full ? FileOp::Write : FileOp::Open;
  sim.SetFileFault([&sim, failing, alarm_hz](FileOp op, const std::string&) {
    return op == failing && sim.CurrentTone() == alarm_hz;
  });
  const RunOutcome out = run.Run();
  ASSERT_EQ(out.kind, RunOutcome::TimeLimit) << "the fatal screen stands\n" << sim.Screen();

  ASSERT_FALSE(sim.tones().empty());
  const int64_t stop_ms = sim.tones().back().at_ms;
  EXPECT_EQ(sim.tones().back().hz, alarm_hz);
  const int64_t cleared_ms = ClearAtOrAfter(run.bench(), stop_ms);
  ASSERT_GE(cleared_ms, 0) << "the supply was never cleared";
  EXPECT_LE(cleared_ms - stop_ms, 1000) << "cleared at once, not at a key";
  EXPECT_EQ(run.bench().OutputCurrentA(), 0);
  // (The log made anew at the start asks its question before the run.)
  for (const std::string& screen : sim.KeyWaitScreensWith("Schwerer Fehler"))
    if (screen.find("non-fatal error!") != std::string::npos)
      ADD_FAILURE() << "a screen asked for a key:\n" << TrimmedRows(screen);

  const std::vector<std::string> screens = sim.KeyWaitScreensWith("fatal error! Programm aborted!");
  ASSERT_EQ(screens.size(), 1u);
  std::string rows = TrimmedRows(screens[0]);
  while (rows.ends_with("\n\n")) rows.pop_back();
  const std::string report = kPrefix + "Schwerer Fehler: fWriteEvent nicht m\x94glich!!\n";
  const size_t key_line = rows.find(
      "Taste dr\x81"
      "cken...\n");
  ASSERT_NE(key_line, std::string::npos) << rows;
  EXPECT_EQ(rows.substr(key_line + 17), report + "Power supply cleared\n") << rows;
}

INSTANTIATE_TEST_SUITE_P(
    Program, SafetyStopOnABadDrive,
    ::testing::Values(Case{"OverTemperatureOnAFullDrive", Drive::Full, Stop::OverTemperature},
                      Case{"OverTemperatureOnAReadOnlyDrive", Drive::ReadOnly,
                           Stop::OverTemperature},
                      Case{"NoTemperatureOnAFullDrive", Drive::Full, Stop::NoTemperature},
                      Case{"NoTemperatureOnAReadOnlyDrive", Drive::ReadOnly, Stop::NoTemperature}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
