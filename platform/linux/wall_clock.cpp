#include "platform/linux/wall_clock.h"

#include <time.h>

namespace platform::linux_host {
namespace {

constexpr int64_t kUsPerSecond = 1000000;

int64_t RealtimeUs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * kUsPerSecond + ts.tv_nsec / 1000;
}

tm LocalTime(int64_t us) {
  time_t seconds =
      static_cast<time_t>(us >= 0 ? us / kUsPerSecond : (us - kUsPerSecond + 1) / kUsPerSecond);
  tm local{};
  localtime_r(&seconds, &local);
  return local;
}

int64_t MicrosecondsOfSecond(int64_t us) {
  return ((us % kUsPerSecond) + kUsPerSecond) % kUsPerSecond;
}

}  // namespace

int64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * kUsPerSecond + ts.tv_nsec / 1000;
}

int64_t WallClock::NowUs() const { return RealtimeUs() + offset_us_; }

TimeOfDay WallClock::GetTime() const {
  const int64_t us = NowUs();
  const tm local = LocalTime(us);
  return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec,
                   static_cast<int>(MicrosecondsOfSecond(us) / 10000)};
}

Date WallClock::GetDate() const {
  const tm local = LocalTime(NowUs());
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void WallClock::SetTime(const TimeOfDay& t) {
  tm wanted = LocalTime(NowUs());
  wanted.tm_hour = t.hour;
  wanted.tm_min = t.minute;
  wanted.tm_sec = t.second;
  wanted.tm_isdst = -1;
  const time_t seconds = mktime(&wanted);
  if (seconds == static_cast<time_t>(-1)) return;
  const int64_t wanted_us = static_cast<int64_t>(seconds) * kUsPerSecond + t.hundredths * 10000LL;
  if (may_set_) {
    timespec ts{static_cast<time_t>(wanted_us / kUsPerSecond),
                static_cast<long>(wanted_us % kUsPerSecond * 1000)};
    if (clock_settime(CLOCK_REALTIME, &ts) == 0) {
      offset_us_ = 0;
      return;
    }
  }
  offset_us_ = wanted_us - RealtimeUs();
}

}  // namespace platform::linux_host
