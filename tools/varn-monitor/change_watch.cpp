#include "change_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace varn_monitor {

namespace {

constexpr uint32_t kDirectoryEvents = IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                      IN_MOVE_SELF;

}  // namespace

ChangeWatch::ChangeWatch(std::string log_path, bool poll_only, const sigset_t& signals)
    : poll_only_(poll_only) {
  const size_t slash = log_path.find_last_of('/');
  directory_ = slash == std::string::npos ? "." : slash == 0 ? "/" : log_path.substr(0, slash);
  name_ = slash == std::string::npos ? log_path : log_path.substr(slash + 1);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal_fd_ = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (!poll_only_) inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  TryWatch();
}

ChangeWatch::~ChangeWatch() {
  if (inotify_ >= 0) ::close(inotify_);
  if (signal_fd_ >= 0) ::close(signal_fd_);
}

void ChangeWatch::TryWatch() {
  if (inotify_ < 0 || watch_ >= 0) return;
  watch_ = ::inotify_add_watch(inotify_, directory_.c_str(), kDirectoryEvents | IN_ONLYDIR);
}

ChangeWatch::Woken ChangeWatch::Wait(int timeout_ms) {
  Woken woken;
  TryWatch();
  if (watch_ < 0 && (timeout_ms < 0 || timeout_ms > kPollMs)) timeout_ms = kPollMs;
  std::array<pollfd, 2> fds{{{signal_fd_, POLLIN, 0}, {inotify_, POLLIN, 0}}};
  const nfds_t count = watch_ >= 0 ? 2 : 1;
  const int ready = ::poll(fds.data(), count, timeout_ms);
  if (ready < 0) {
    woken.maybe_changed = errno == EINTR;
    return woken;
  }
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info{};
    if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      woken.signal = static_cast<int>(info.ssi_signo);
  }
  if (count == 2 && (fds[1].revents & POLLIN)) {
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
      const ssize_t n = ::read(inotify_, buffer.data(), buffer.size());
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        inotify_event event;
        std::memcpy(&event, buffer.data() + at, sizeof event);
        const char* name = buffer.data() + at + sizeof event;
        if (event.len == 0 || name_ == name) woken.maybe_changed = true;
        // The directory itself went away: watch again once it is back.
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          if (watch_ >= 0) ::inotify_rm_watch(inotify_, watch_);
          watch_ = -1;
          woken.maybe_changed = true;
        }
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
  }
  // A timeout while polling is a look at the file.
  if (ready == 0 && watch_ < 0) woken.maybe_changed = true;
  return woken;
}

}  // namespace varn_monitor
