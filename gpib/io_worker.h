// A small I/O thread for blocking driver calls. The main thread hands it
// one job at a time and waits at a wait point (platform::WaitUntil), so
// timer ticks keep coming while the driver sits in the kernel. A job is
// work on the machine's clock for other threads (from the hand-over to its
// end), and its waits go through that clock too: on the simulated machine
// time stands still while the job runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace gpib {

class IoWorker {
 public:
  IoWorker();
  ~IoWorker();
  IoWorker(const IoWorker&) = delete;
  IoWorker& operator=(const IoWorker&) = delete;

  // Runs the job on the worker and waits for it at a wait point. The job
  // must own everything it touches: a caller that leaves early (the
  // program ends from a tick) does not wait for it.
  void Run(std::function<void()> job);
  // Waits, at most timeout_ms, until no job is running. True when idle.
  bool AwaitIdle(int timeout_ms);
  bool Busy() const;
  bool OnWorker() const { return std::this_thread::get_id() == thread_id_; }
  // The clock the jobs wait on.
  const std::shared_ptr<platform::ThreadClock>& clock() const { return shared_->clock; }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::atomic<int> pending{0};  // queued or running
    bool stop = false;
    std::shared_ptr<platform::ThreadClock> clock = platform::ClockForThreads();
  };
  static void Loop(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace gpib
