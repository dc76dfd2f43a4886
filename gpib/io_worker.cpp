#include "gpib/io_worker.h"

#include <chrono>

#include "platform/platform.h"

namespace gpib {

IoWorker::IoWorker() : shared_(std::make_shared<Shared>()) {
  thread_ = std::thread(&IoWorker::Loop, shared_);
  thread_id_ = thread_.get_id();
}

IoWorker::~IoWorker() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  // A driver call that never returns must not hold the process at its end.
  if (shared_->pending.load() == 0) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void IoWorker::Loop(std::shared_ptr<Shared> shared) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->wake.wait(lock, [&] { return shared->stop || !shared->jobs.empty(); });
      if (shared->jobs.empty()) return;
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
    }
    job();
    shared->pending.fetch_sub(1);
  }
}

void IoWorker::Run(std::function<void()> job) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->pending.fetch_add(1);
    shared_->jobs.push_back([job = std::move(job), done] {
      job();
      done->store(true);
    });
  }
  shared_->wake.notify_one();
  platform::WaitUntil([done] { return done->load(); }, -1);
}

// The job runs on a real wire, whatever clock the program runs on: the
// bound is real time. Measured on the program's clock it would run out
// early on the simulated machine, whose time races ahead while it waits.
bool IoWorker::AwaitIdle(int timeout_ms) {
  std::shared_ptr<Shared> shared = shared_;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto idle = [shared] { return shared->pending.load() == 0; };
  platform::WaitUntil([&] { return idle() || std::chrono::steady_clock::now() >= until; }, -1);
  return idle();
}

bool IoWorker::Busy() const { return shared_->pending.load() != 0; }

}  // namespace gpib
