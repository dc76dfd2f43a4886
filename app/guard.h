// The guard's own work once the controller it ran has ended: the supply's
// clear when current may still flow, its line in the event log, the
// terminal, and the exit with the controller's status.
#pragma once

#include "platform/linux/guard_process.h"

[[noreturn]] void FinishAsGuard(const platform::linux_host::ControllerEnd& end, int argc,
                                char** argv);
// The guard's line in the event log for such an end ("" when the end
// needs none: the controller ended by itself and the supply is safe).
std::string GuardEventText(const platform::linux_host::ControllerEnd& end, bool cleared);

// `varn --clear-supply`: the same clear from any shell, without a screen
// or the lock. Exit code 0 when the clear went out, 1 otherwise, with one
// line that says which.
int ClearSupplyCommand(int argc, char** argv);
