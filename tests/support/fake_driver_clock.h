// Hands the fake linux-gpib library (tests/gpib/fixture_lib) the machine's
// clock for other threads, so that its blocking calls and held reads wait
// on the program's time: a call that blocks 400 ms costs exactly 400 ms of
// the simulated machine's time, whatever the real machine is busy with.
#pragma once

#include <dlfcn.h>
#include <poll.h>

#include <memory>

#include "platform/clock.h"

namespace varn_test {

inline std::shared_ptr<platform::ThreadClock>& FakeDriverClock() {
  static std::shared_ptr<platform::ThreadClock> clock;
  return clock;
}

inline long long FakeDriverNowMs() { return FakeDriverClock()->NowMs(); }

inline int FakeDriverPoll(pollfd* fds, int count, long long deadline_ms) {
  return FakeDriverClock()->Poll(fds, count, deadline_ms);
}

// The installed machine's clock for the fake loaded as handle.
inline void UseMachineClockIn(void* handle) {
  using Use = void (*)(long long (*)(), int (*)(pollfd*, int, long long));
  FakeDriverClock() = platform::ClockForThreads();
  auto use = reinterpret_cast<Use>(::dlsym(handle, "fake_gpib_use_clock"));
  if (use != nullptr) use(&FakeDriverNowMs, &FakeDriverPoll);
}

}  // namespace varn_test
