// A flood of keys during a measurement (a long paste into the terminal):
// every key the program takes costs it time, and while keys keep coming
// the main loop never needs to wait. Reading a key is a wait point, so the
// seconds counter, the watchdog's checks and a stop from outside keep
// their timing whatever the keyboard does.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/lights.h"
#include "core/state.h"
#include "tests/support/program_harness.h"

namespace {

using varn_test::ProgramHarness;
using varn_test::RunOutcome;

constexpr int64_t kFloodAtMs = 60000;
constexpr int kFloodKeys = 200000;
constexpr int64_t kKeyCostUs = 200;  // the flood lasts 40 s of the program's time
constexpr int64_t kStopAtMs = 90000;

struct Measured {
  RunOutcome outcome;
  int32_t measurement_time = 0;
  std::vector<int64_t> checks_ms;  // the watchdog's checks, by their Caps Lock lamp
};

// A measurement from 1 A to 2 A, started by keys; with "led" the lamps
// show each check. SIGTERM at kStopAtMs.
Measured Measure(bool flood) {
  ProgramHarness h({"led"});
  h.options().key_cost_us = kKeyCostUs;
  varn_test::WriteSettings(h.drive_c(), varn_test::BenchSettings());
  h.WriteGpibConfig(varn_test::SimBenchConfig());
  h.sim().TypeAt(2000, "\r");  // the new event log's screen
  int64_t at = 20000;
  for (char key : std::string("snjn1\r2\r1\r j\r\x1bj")) {
    h.sim().TypeAt(at, std::string(1, key));
    at += 1000;
  }
  // Keys the main loop does not know: each one only redraws the status screen.
  if (flood) h.sim().TypeAt(kFloodAtMs, std::string(kFloodKeys, 'z'));
  h.sim().RaiseAt(kStopAtMs, platform::OutsideEvent::Terminate);
  Measured run;
  run.outcome = h.Run();
  run.measurement_time = State.MeasurementTime;
  bool caps = false;
  for (const platform::sim::LockEvent& e : h.sim().locks()) {
    const bool on = (e.bits & CapsLockLight) != 0;
    if (on && !caps) run.checks_ms.push_back(e.at_ms);
    caps = on;
  }
  return run;
}

TEST(KeyFlood, TheTickTheChecksAndAStopKeepTheirTimingWhileKeysPourIn) {
  const Measured calm = Measure(false);
  const Measured flooded = Measure(true);
  ASSERT_EQ(calm.outcome.kind, RunOutcome::Exited);
  ASSERT_EQ(flooded.outcome.kind, RunOutcome::Exited);
  EXPECT_EQ(flooded.outcome.exit_code, 1);
  // The stop acts at the key in hand, not after the flood.
  EXPECT_LE(flooded.outcome.at_ms - calm.outcome.at_ms, 1) << "stop at " << flooded.outcome.at_ms;
  EXPECT_GT(calm.measurement_time, 50);
  EXPECT_EQ(flooded.measurement_time, calm.measurement_time);
  // Checks every 252 ticks, as without the keys, within one key's cost.
  ASSERT_GE(calm.checks_ms.size(), 4u);
  ASSERT_EQ(flooded.checks_ms.size(), calm.checks_ms.size());
  for (size_t i = 0; i < calm.checks_ms.size(); ++i)
    EXPECT_LE(flooded.checks_ms[i] - calm.checks_ms[i], 1) << "check " << i;
}

}  // namespace
