// --on-event: runs a command for each safety stop, fatal error, end of a
// measurement and silence of the read-outs, directly (no shell), with the
// event in its environment:
//   VARN_EVENT_KIND         safety_stop, fatal_error, measurement_end, silence
//   VARN_EVENT_TIME         when it happened, local ISO 8601 (as far as the
//                           monitor can tell: the log's lines carry no date)
//   VARN_EVENT_TEXT         the log's text (UTF-8), or what the silence is
//   VARN_EVENT_CLOCK        hh:mm as the log line gives it (empty for a silence)
//   VARN_EVENT_SECONDS      the seconds the line carries
//   VARN_EVENT_MEASUREMENT  the measurement's number in the log, 0 before the first
//   VARN_EVENT_USER         its user
//   VARN_EVENT_LOG          the event log's path
// One command runs at a time, the events in the order they came: a burst
// of them (a hundred stop lines at once) runs one after the other, each
// once. Each event is announced once, also across restarts: a state file (not
// on drive C:, which the monitor never writes) keeps how far the log has
// been announced (an event counts once its command has started: those
// still waiting at a stop are announced after the next start). On a first start, or on a log that
// is not the one the state file speaks of, what the log already holds counts as announced.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "run_state.h"

namespace varn_monitor {

class Announcer {
 public:
  // command empty: announce nothing and keep no state.
  Announcer(std::string command, std::string state_file, std::string log_path);

  bool active() const { return !command_.empty(); }
  const std::string& state_file() const { return state_file_; }

  // After the first read of the log, up to end_offset: go on from the
  // state file if it speaks of this log, or count all that is there as
  // announced.
  void Begin(uint64_t end_offset);
  // The log was read anew: what it holds is new, unless its line where the
  // announcing stood is still the same.
  void LogReplaced();
  // Queues the command for each notice not yet announced, and starts the
  // first when none runs; problems gets a line when the state could not be
  // kept or a command not be started.
  void Handle(const std::vector<Notice>& notices, std::string& problems);
  // Collects the command that has ended, with a line when it failed, and
  // starts the next.
  void Reap(std::string& messages);
  // A command runs or waits.
  bool busy() const { return running_ > 0 || !waiting_.empty(); }

  uint64_t announced_through() const { return announced_through_; }

 private:
  bool Load();
  void Save(std::string& problems);
  uint64_t LineHash(uint64_t end_offset) const;
  pid_t Run(const Notice& notice, std::string& problems);
  void StartNext(std::string& problems);

  std::string command_;
  std::string state_file_;
  std::string log_path_;
  bool begun_ = false;
  uint64_t announced_through_ = 0;
  std::string through_hash_;     // of the line that ends there
  uint64_t silence_after_ = 0;   // the offset of the row a silence was announced after
  uint64_t queued_through_ = 0;  // the last event taken into the queue
  std::deque<Notice> waiting_;
  pid_t running_ = -1;
};

// Where the state file of a log goes: DIR/announced-<hash of the log's
// path>.state, DIR being --state-dir, $XDG_STATE_HOME/varn-monitor or
// ~/.local/state/varn-monitor. Empty with a message when the directory
// cannot be made or lies on drive C: (or is the log's own directory).
std::string StateFileFor(const std::string& log_path, const std::string& state_dir,
                         const std::string& drive_c, std::string& error);

// FNV-1a, 64 bits.
uint64_t Fnv1a(const std::string& bytes);

}  // namespace varn_monitor
