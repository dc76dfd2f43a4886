// Time: delays and the other wait points, the clock of the program and of
// the other threads, and the 18.2 Hz timer tick. The calls forward to the
// installed machine's Clock (platform/platform.h).
//
// Wait points: Delay, IdleWait, WaitUntil, ReadKey and KeyPressed (also
// with a key waiting, so that a flood of keys cannot hold the tick up). At
// a wait point every timer tick that has fallen due and every event from
// outside is delivered to its handler, on the caller's stack, before
// waiting goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

struct pollfd;  // <poll.h>

namespace platform {

// ---- waiting ----
void Delay(int ms);  // wait point
// Wait point: returns once a key is waiting, an event from outside came,
// or a tick ran that had to run on time.
void IdleWait();
// Wait point that returns when ready() is true or timeout_ms has passed
// (timeout_ms < 0: no limit). Returns ready().
bool WaitUntil(const std::function<bool()>& ready, int timeout_ms);

// ---- clock ----
struct TimeOfDay {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};
struct Date {
  int year = 0, month = 0, day = 0;
};
TimeOfDay GetTime();
Date GetDate();
void SetTime(const TimeOfDay& t);
// Milliseconds on a monotonic clock (virtual in the simulation); for the
// library's timeouts and the simulated bench, never for the program's clock texts.
int64_t MonotonicMs();

// ---- the clock of the other threads ----
// One clock for every thread: a thread other than the program's (a
// backend's I/O worker, a fake instrument in a test) reads the time and
// waits through the clock of the machine it serves, and the work handed to
// it counts from WorkBegins to WorkEnds. The simulated machine moves time
// on only while every such thread waits in Poll (or has no work).
class ThreadClock {
 public:
  virtual ~ThreadClock() = default;
  virtual int64_t NowMs() = 0;  // the time base of MonotonicMs
  virtual void WorkBegins() {}
  virtual void WorkEnds() {}
  // As poll(2) until the clock reaches deadline_ms (kForever: no limit):
  // the number of descriptors ready, 0 at the deadline, -1 on an error.
  // No descriptors: a plain wait until the deadline.
  virtual int Poll(::pollfd* fds, int count, int64_t deadline_ms) = 0;
  static constexpr int64_t kForever = INT64_MAX;
};
// The installed machine's clock for other threads; a thread keeps it for
// its life, so that it outlives the machine (whose end lets every wait go).
std::shared_ptr<ThreadClock> ClockForThreads();
// The real monotonic clock, the one of platform/linux.
std::shared_ptr<ThreadClock> RealClock();

// ---- timer tick, 18.2 Hz ----
// Tick k falls due k / 18.2 s after the schedule began.
constexpr int64_t TickInstantUs(int64_t k) { return k * 10000000 / 182; }
using TickHandler = void (*)();
TickHandler GetTickHandler();              // the platform's own handler is never null
void SetTickHandler(TickHandler handler);  // null: the platform's own again
// The platform's own handler: it does nothing, so it needs no tick on time.
void OwnTick();
// For the tick handler while it runs: the coming ticks before the one
// `ticks` ahead (1: the next one) do nothing that cannot wait, so the
// machine may sleep through them and deliver them, each one and in order,
// just before that tick, which runs at its instant. The last call during a
// tick counts; a handler that never calls it gets every tick on time. A
// handler that hands ticks on to another may only say so when that one is
// OwnTick.
void NextTickOnTimeIn(int32_t ticks);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void Delay(int ms) = 0;
  virtual void IdleWait() = 0;
  virtual bool WaitUntil(const std::function<bool()>& ready, int timeout_ms) = 0;
  virtual TimeOfDay GetTime() = 0;
  virtual Date GetDate() = 0;
  virtual void SetTime(const TimeOfDay& t) = 0;
  virtual int64_t MonotonicMs() = 0;
  virtual std::shared_ptr<ThreadClock> ClockForThreads() { return RealClock(); }
  virtual TickHandler GetTickHandler() = 0;
  virtual void SetTickHandler(TickHandler handler) = 0;
  virtual void NextTickOnTimeIn(int32_t ticks) = 0;
};

}  // namespace platform
