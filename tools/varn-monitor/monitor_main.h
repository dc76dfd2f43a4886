// The varn-monitor command: follows the controller's event log and serves
// the state of the run over HTTP, runs the --on-event command, until
// SIGTERM, SIGINT or SIGHUP.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "http_server.h"

namespace varn_monitor {

struct MonitorOptions {
  std::string log;  // empty: C:\VARN\VARN.LOG on drive C:
  HttpOptions http;
  std::vector<std::string> allowed_hosts;  // --allow-host
  std::string on_event;                    // a program, run without a shell
  std::string state_dir;  // empty: $XDG_STATE_HOME/varn-monitor or ~/.local/state/varn-monitor
  bool poll = false;
  bool help = false;
  bool version = false;
};

extern const char* const kUsage;

// False with a message on a bad command line.
bool ParseArguments(const std::vector<std::string>& args, MonitorOptions& options,
                    std::string& error);

// The directory standing for drive C:, as the controller finds it:
// $VARN_DRIVE_C, by default ~/varn-drive-c.
std::string DriveC();

// Exit codes: 0 after a stop signal, 1 when the monitor cannot start
// (the address is taken, no place for its state), 2 a bad command line.
int RunMonitor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace varn_monitor
