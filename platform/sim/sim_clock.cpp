#include "platform/sim/sim_clock.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace platform::sim {
namespace {

// How long a waiting thread sleeps, in real time, before it looks at the
// clock again; bytes on its descriptors wake it at once.
constexpr int kLookMs = 1;
// The kernel may finish a sender's work after its call returned (a
// loopback packet left to the softirq thread under load): before time
// moves past threads that wait on sockets, they are looked at again this
// many times, a pause apart. Pipes deliver within the writer's call.
constexpr int kKernelLooks = 3;
constexpr auto kKernelPause = std::chrono::microseconds(50);

// A connection being made: its answer (accepted, refused) is on its way.
bool Connecting(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
         info.tcpi_state == TCP_SYN_SENT;
}

bool AnySocket(const pollfd* fds, int count) {
  for (int i = 0; i < count; ++i) {
    struct stat st {};
    if (fds[i].fd >= 0 && ::fstat(fds[i].fd, &st) == 0 && S_ISSOCK(st.st_mode)) return true;
  }
  return false;
}

}  // namespace

void SimClock::WorkBegins() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++working_;
  ++changes_;
}

void SimClock::WorkEnds() {
  std::lock_guard<std::mutex> lock(mutex_);
  --working_;
  ++changes_;
  changed_.notify_all();
}

int SimClock::Poll(pollfd* fds, int count, int64_t deadline_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return 0;
  Waiter me{std::vector<pollfd>(fds, fds + count),
            deadline_ms == kForever ? kNeverUs : deadline_ms * 1000, AnySocket(fds, count)};
  waiters_.push_back(&me);
  --working_;
  ++changes_;
  changed_.notify_all();
  int result = 0;
  for (;;) {
    if (count > 0) {
      lock.unlock();
      const int n = ::poll(fds, static_cast<nfds_t>(count), 0);
      lock.lock();
      if (n > 0 || (n < 0 && errno != EINTR)) {
        result = n;
        break;
      }
    }
    if (closed_ || now_us_.load() >= me.deadline_us) break;
    if (count == 0) {
      moved_.wait(lock);
      continue;
    }
    lock.unlock();
    ::poll(fds, static_cast<nfds_t>(count), kLookMs);
    lock.lock();
  }
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &me));
  ++working_;
  ++changes_;
  changed_.notify_all();
  return result;
}

bool SimClock::Runnable(Waiter& w) {
  if (now_us_.load() >= w.deadline_us) return true;
  if (w.fds.empty()) return false;
  for (pollfd& p : w.fds) {
    p.revents = 0;
    if (w.on_sockets && p.fd >= 0 && Connecting(p.fd)) return true;
  }
  return ::poll(w.fds.data(), static_cast<nfds_t>(w.fds.size()), 0) != 0;
}

bool SimClock::Running() {
  bool running = working_ > 0;
  for (Waiter* w : waiters_) running = running || Runnable(*w);
  return running;
}

bool SimClock::AwaitOthers() {
  std::unique_lock<std::mutex> lock(mutex_);
  int looks = 0;
  for (;;) {
    if (changes_ != looked_) {
      looked_ = changes_;
      return false;
    }
    if (Running()) {
      looks = 0;
      changed_.wait_for(lock, std::chrono::milliseconds(kLookMs));
      continue;
    }
    const bool on_sockets = std::any_of(waiters_.begin(), waiters_.end(),
                                        [](const Waiter* w) { return w->on_sockets; });
    if (!on_sockets || looks++ == kKernelLooks) return true;
    lock.unlock();
    std::this_thread::sleep_for(kKernelPause);
    lock.lock();
  }
}

int64_t SimClock::NextDeadlineUs() {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t next = kNeverUs;
  for (const Waiter* w : waiters_) next = std::min(next, w->deadline_us);
  return next;
}

void SimClock::Set(int64_t now_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_us_.store(now_us);
  moved_.notify_all();
}

void SimClock::Close() {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  moved_.notify_all();
  changed_.wait(lock, [this] { return waiters_.empty(); });
}

}  // namespace platform::sim
