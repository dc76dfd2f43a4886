// A measured run of the whole program: started with "led" (so the
// watchdog's checks show on the Caps Lock lamp), on the simulated bench
// without noise so that its answers can be written down, with the settings
// of a clean previous run, and watched at every tick.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simbench/simbench.h"
#include "tests/support/program_harness.h"

namespace varn_test {

// What the program's tick hook hands on to the handler it found: every
// tick, after the watchdog's callback. It keeps the largest HangCount seen
// and compares the measurement clock with the time of day at every tick
// that ran a callback.
struct TickWatch {
  static inline int max_hang_count = 0;
  static inline int64_t first_counted_clock_s = -1;
  static inline int64_t samples = 0;
  static inline int64_t mismatches = 0;
  static inline std::string first_mismatch;
  static inline platform::sim::SimPlatform* sim = nullptr;
  // The multimeter falls silent at this instant (-1: never).
  static inline int64_t silent_from_ms = -1;
  // From this instant on the cable gets heat_w beyond I^2 R (-1: never).
  static inline int64_t heat_from_ms = -1;
  static inline double heat_w = 0;
  // When the simulated cable first reached the maximum temperature (-1: not yet).
  static inline int64_t crossed_max_ms = -1;

  static void Reset(platform::sim::SimPlatform& s);
  static void OnTick();
};

class BenchRun : public ProgramHarness {
 public:
  explicit BenchRun(const std::string& extra_config = "", int32_t interval_s = 30,
                    int32_t amount = 4);
  // The event log's first screen at 2 s, then from 30 s on the start of a
  // measurement, one key a second.
  void TypeStart(const std::string& range, const std::string& directions, int pages,
                 bool extra_temperatures = false);
  RunOutcome Run() override;
  // The watchdog's checks: the instants the Caps Lock lamp came on.
  std::vector<int64_t> Checks() { return CapsLockOn(); }
};

// The k-th check after an instant.
int64_t CheckAfter(const std::vector<int64_t>& checks, int64_t at_ms, int k);

// The instants of the cable temperature readings the multimeter answered:
// the reads while its scanner stood on the cable's input ("mo").
std::vector<int64_t> CableTemperatureReadings(const std::vector<gpib::simbench::Received>& got);
// The longest time between two readings from from_ms to to_ms (the time
// from from_ms to the first one counts as well).
int64_t WorstGapMs(const std::vector<int64_t>& readings, int64_t from_ms, int64_t to_ms);
// The instant the supply was first set to a current above 0 A; -1: never.
int64_t FirstCurrentOnMs(const std::vector<gpib::simbench::Received>& got);

}  // namespace varn_test
