// The simulated machine's clock as the other threads see it. The machine's
// own thread moves it; before it does, it waits (in real time) until no
// work handed to another thread runs outside a wait: every thread then
// waits for a descriptor that is not ready or for an instant still to
// come, and time can move to the earliest of those instants without any
// thread noticing the difference. A thread whose descriptor is ready, or
// whose connection is being made, counts as running.
#pragma once

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace platform::sim {

class SimClock : public ThreadClock {
 public:
  static constexpr int64_t kNeverUs = INT64_MAX;

  int64_t NowMs() override { return now_us_.load() / 1000; }
  void WorkBegins() override;
  void WorkEnds() override;
  int Poll(pollfd* fds, int count, int64_t deadline_ms) override;

  // ---- for the machine's own thread ----
  // Waits until every other thread waits. False when one of them began or
  // ended a wait or its work since the last look: the program looks at
  // what it waits for before time moves on.
  bool AwaitOthers();
  // The earliest instant another thread waits for (kNeverUs: none).
  int64_t NextDeadlineUs();
  void Set(int64_t now_us);
  // The machine ends: every wait ends as at its deadline, at once and from
  // now on, and work no longer counts. Returns once no thread waits here.
  void Close();

 private:
  struct Waiter {
    std::vector<pollfd> fds;  // a copy, for the machine's look
    int64_t deadline_us;
    bool on_sockets;
  };
  bool Runnable(Waiter& w);
  bool Running();

  std::atomic<int64_t> now_us_{0};
  std::mutex mutex_;
  std::condition_variable changed_;  // a thread began or ended a wait or its work
  std::condition_variable moved_;    // the clock moved, or closed
  int working_ = 0;
  std::vector<Waiter*> waiters_;
  uint64_t changes_ = 0, looked_ = 0;
  bool closed_ = false;
};

}  // namespace platform::sim
