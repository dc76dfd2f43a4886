// Waits until the event log may have changed: inotify on the log's
// directory (the log may be created, replaced or removed there), or a
// look every second where inotify cannot watch (no such directory yet,
// no inotify, or polling asked for: a network drive whose writes from
// other machines inotify does not see). Also wakes on the signals the
// monitor handles.
#pragma once

#include <csignal>
#include <string>

namespace varn_monitor {

class ChangeWatch {
 public:
  // The signals are blocked in the calling thread (and in the threads it
  // starts afterwards) and reported by Wait instead.
  ChangeWatch(std::string log_path, bool poll_only, const sigset_t& signals);
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  struct Woken {
    bool maybe_changed = false;
    int signal = 0;  // 0: none
  };
  // Waits at most timeout_ms (-1: as long as it takes, or a second while
  // polling).
  Woken Wait(int timeout_ms);

  bool watching() const { return watch_ >= 0; }

  static constexpr int kPollMs = 1000;

 private:
  void TryWatch();

  std::string directory_;
  std::string name_;
  bool poll_only_;
  int inotify_ = -1;
  int watch_ = -1;
  int signal_fd_ = -1;
};

}  // namespace varn_monitor
