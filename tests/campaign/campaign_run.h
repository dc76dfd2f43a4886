// One campaign run: the whole program in virtual time on the simulated
// bench, the plan's faults switched on and off at their instants (on the
// bench through its test interface, in the file system through the file
// fault hook, SIGTERM from outside), the campaign's operator at the keys;
// afterwards what the run left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/campaign/fault_plan.h"
#include "tests/support/program_harness.h"

namespace campaign {

// While current may flow the watchdog reads the cable temperature at least
// once a check period (13.85 s), read-outs or not, and a reading takes up
// to 0.5 s and its calls: two readings are never further apart.
constexpr int64_t kWorstTemperatureGapMs = 13846 + 600;
// The cable at or above the maximum temperature this long must have had
// the supply cleared: the next reading sees it within the worst gap, and
// the stop clears the supply after the fatal screen's 0.2 s.
constexpr int64_t kOverTemperatureClearMs = kWorstTemperatureGapMs + 1000;
// With the temperatures gone (a silent multimeter) the guard stops the
// program at the ninth check without a valid temperature, 125 s after the
// last one, and clears the supply within the clear's wait: whatever the
// multimeter does, the cable is never hot this long with current on.
constexpr int64_t kBlindClearMs = 150000;

// A screen as text a terminal shows: control bytes as '.', the rest of
// code page 437 above 7Fh as '#'.
std::string Printable(const std::string& screen);

struct RunRecord {
  varn_test::RunOutcome outcome;
  int64_t wall_us = 0;
  std::string log;              // C:\VARN\VARN.LOG
  std::string personal;         // the personal output file, if the plan asked for one
  std::string settings;         // C:\VARN\VARN.INF
  bool bench = false;           // the library reached the bench
  double output_current_a = 0;  // what the supply drives after the end
  bool supply_absent_at_end = false;
  bool last_clear_failed = false;  // the last device clear of the supply did not reach it
  int supply_clears = 0;
  std::vector<std::string> fatal_screens;  // the message rows of the fatal error screens
  std::vector<std::string> unknown_screens;
  int64_t hot_at_ms = -1;  // the cable first at or above the maximum temperature
  // The start of a stretch at or above the maximum that lasted
  // kOverTemperatureClearMs without a device clear of the supply; -1: none.
  int64_t hot_uncleared_since_ms = -1;
  // The same for a stretch of kBlindClearMs; -1: none.
  int64_t hot_blind_uncleared_since_ms = -1;
  int read_outs = 0;  // read-outs the program began
  // The longest time between two cable temperature readings from the first
  // current on to the first clear of the supply after it; -1: no current.
  int64_t worst_temperature_gap_ms = -1;
  int64_t cleared_after_hot_ms = -1;  // the first device clear of the supply after hot_at_ms
  int hidden_boxes = 0;
  int64_t bus_busy_until_ms = -1;  // the latest end of a bus call seen in progress at a tick
  int keys_typed = 0;
  bool started = false;     // the measurement was started
  std::string last_screen;  // the screen when the run ended
};

RunRecord RunPlan(const Plan& plan);

}  // namespace campaign
