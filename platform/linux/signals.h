// Signals from outside. A handler only records what came (and wakes the
// wait point through a pipe); the next wait point acts on it with ordinary
// code. A crash signal restores the terminal, runs the crash handler (the
// supply's clear) and ends the process with the signal's own default
// action. Every signal whose default would end the process is one or the
// other; SIGPIPE and SIGXFSZ are ignored (a failed write says it instead).
#pragma once

namespace platform::linux_host {

struct PendingSignals {
  bool terminate = false;  // SIGTERM, SIGINT or another stop from outside
  bool hangup = false;     // SIGHUP
  bool resized = false;    // SIGWINCH
  bool resumed = false;    // SIGCONT
};

// Installs the handlers (the previous ones are kept for RemoveSignalHandlers).
void InstallSignalHandlers();
void RemoveSignalHandlers();
// Readable while a recorded signal waits; -1 before InstallSignalHandlers.
int SignalWakeFd();
// Empties the wake pipe (after a poll reported it readable).
void DrainSignalWake();
// What came since the last call; clears it. Reads only memory.
PendingSignals TakePendingSignals();

}  // namespace platform::linux_host
