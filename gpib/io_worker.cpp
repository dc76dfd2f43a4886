#include "gpib/io_worker.h"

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
    shared->clock->WorkEnds();  // once done and idle both show
  }
}

void IoWorker::Run(std::function<void()> job) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  shared_->clock->WorkBegins();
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

bool IoWorker::AwaitIdle(int timeout_ms) {
  std::shared_ptr<Shared> shared = shared_;
  return platform::WaitUntil([shared] { return shared->pending.load() == 0; }, timeout_ms);
}

bool IoWorker::Busy() const { return shared_->pending.load() != 0; }

}  // namespace gpib
