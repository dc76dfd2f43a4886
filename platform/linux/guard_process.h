// The guard outside the controller. `varn` starts as a small process with
// no screen and no keys that runs the controller as its child and outlives
// it: what ends a process without asking (SIGKILL, the out-of-memory
// killer, the signals the C library keeps) or freezes it cannot be handled
// inside it. The controller tells the guard over a pipe whether the supply
// may carry current and beats with every watchdog check
// (platform/guard_link.h); the guard passes on the stop requests sent to
// it, and when the controller ends while current may flow, or stops beating
// for two check periods (then it ends it with SIGKILL first, so that one
// process talks to the bus), it reports so, for the supply to be cleared.
#pragma once

#include <cstdint>
#include <string>

namespace platform::linux_host {

struct ControllerEnd {
  bool by_signal = false;
  int signal = 0;
  int exit_code = 0;
  // It ended while the supply may carry current, without a clear that went out.
  bool supply_owed = false;
  // The guard ended it: no heartbeat for silent_ms while current may flow.
  bool frozen = false;
  int64_t silent_ms = 0;
  // The measurement's seconds at its last heartbeat.
  int32_t measurement_seconds = 0;
  // The exit status for whoever started varn: 128 + n after signal n.
  int Status() const { return by_signal ? 128 + signal : exit_code; }
};

struct GuardOptions {
  int64_t check_period_ms = 0;  // the watchdog's; two of them without a beat is a freeze
  int64_t reap_bound_ms = 0;    // how long a killed controller may take to be gone
};

enum class GuardRole { Controller, Guard, NotStarted };

// Forks. In the child (the controller) returns Controller with the link to
// the guard in place: a guard that ends becomes a stop from outside (a
// SIGTERM). In the parent watches the controller until it has ended,
// fills `end` and returns Guard. NotStarted: no child could be made.
GuardRole StartUnderGuard(const GuardOptions& options, ControllerEnd* end);

// After a controller that ended by a signal: the terminal's modes as they
// were at the start, and the normal screen back.
void RestoreTerminalAfterController();

}  // namespace platform::linux_host
