// One read of the log into the state of the run, under the state's lock,
// and the announcing of what it brought.
#pragma once

#include <functional>
#include <string>

#include "announcer.h"
#include "log_follower.h"
#include "monitor_app.h"

namespace varn_monitor {

class LogReading {
 public:
  using Clock = std::function<double()>;
  LogReading(LogFollower& follower, MonitorApp& app, Announcer& announcer, Clock now)
      : follower_(follower), app_(app), announcer_(announcer), now_(std::move(now)) {}

  // Reads what has arrived; problems gets a line for each that arose.
  void Read(std::string& problems);
  // Looks for a silence of the read-outs.
  void Check(std::string& problems);
  // Milliseconds until a silence would be due; -1 for none.
  int WaitMs();

 private:
  LogFollower& follower_;
  MonitorApp& app_;
  Announcer& announcer_;
  Clock now_;
  bool begun_ = false;
};

}  // namespace varn_monitor
