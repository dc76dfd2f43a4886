// A measured run of the whole program: started with "led" (so the
// watchdog's checks show on the Caps Lock lamp), on the simulated bench
// without noise so that its answers can be written down, with the settings
// of a clean previous run, and watched at every tick.
#pragma once

#include <cstdint>
#include <string>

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
  void TypeStart(const std::string& range, const std::string& directions, int pages);
  RunOutcome Run() override;
  // The watchdog's checks: the instants the Caps Lock lamp came on.
  std::vector<int64_t> Checks() { return CapsLockOn(); }
};

// The k-th check after an instant.
int64_t CheckAfter(const std::vector<int64_t>& checks, int64_t at_ms, int k);

}  // namespace varn_test
