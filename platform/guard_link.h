// The controller's word to the guard process that runs it (see
// platform/linux/guard_process.h): whether the supply may carry current,
// and a heartbeat with every watchdog check. One short line each on a pipe
// the guard reads; without a guard (tests, the guard itself) nothing is sent.
#pragma once

#include <cstdint>

namespace platform {

// The write end of the pipe to the guard, and the guard's process id;
// fd -1: no guard.
void SetGuardLink(int fd, int guard_pid);
// True when the program was started under a guard that has gone since.
bool GuardGone();

// "C": from now on the supply may carry current; "S": a device clear of
// the supply went out. Sent on every change, before the bus hears of it.
void TellGuardSupplyMayCarryCurrent(bool may);
// "B <seconds>": the watchdog checked, at this measurement second.
void TellGuardHeartbeat(int32_t measurement_seconds);

}  // namespace platform
