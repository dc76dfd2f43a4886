// The time of day and the date from the system clock in local time. Setting
// the time sets the system clock where the process may; otherwise the
// program keeps an offset that every reading it makes then includes.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace platform::linux_host {

// Microseconds on CLOCK_MONOTONIC.
int64_t MonotonicUs();

using platform::TickInstantUs;

class WallClock {
 public:
  explicit WallClock(bool may_set_system_clock) : may_set_(may_set_system_clock) {}
  TimeOfDay GetTime() const;
  Date GetDate() const;
  // Today's date stays; the time of day becomes t.
  void SetTime(const TimeOfDay& t);
  int64_t offset_us() const { return offset_us_; }

 private:
  int64_t NowUs() const;  // system clock plus the offset, since the epoch

  bool may_set_;
  int64_t offset_us_ = 0;
};

}  // namespace platform::linux_host
