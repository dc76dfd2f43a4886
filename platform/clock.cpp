#include "platform/clock.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

// CLOCK_MONOTONIC and poll(2), bounded as the deadline says.
class Real : public ThreadClock {
 public:
  int64_t NowMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
  }
  int Poll(pollfd* fds, int count, int64_t deadline_ms) override {
    for (;;) {
      const int64_t left =
          deadline_ms == kForever ? -1 : std::max<int64_t>(0, deadline_ms - NowMs());
      const int n = ::poll(fds, static_cast<nfds_t>(count),
                           static_cast<int>(std::min<int64_t>(left, 1000000)));
      if (n > 0) return n;
      if (n < 0 && errno != EINTR) return -1;
      if (n == 0 && deadline_ms != kForever && NowMs() >= deadline_ms) return 0;
    }
  }
};

}  // namespace

std::shared_ptr<ThreadClock> RealClock() {
  static const std::shared_ptr<ThreadClock> clock = std::make_shared<Real>();
  return clock;
}

}  // namespace platform
