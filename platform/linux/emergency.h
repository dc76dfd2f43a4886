// What must be put right on every way out, even from a crash signal: the
// terminal's modes and screen, and a tone that is still sounding. Kept in
// plain process-wide values so that a signal handler can use them
// (async-signal-safe: only tcsetattr, write and ioctl).
#pragma once

#include <termios.h>

namespace platform::linux_host::emergency {

// The terminal taken over, with the modes it had before; fd -1: none.
void SetTerminal(int fd, const termios& saved, const char* leave, int leave_length);
void ClearTerminal();
// The devices that may be sounding a tone; -1: none.
void SetToneDevices(int console_fd, int event_fd);

// Tone off, terminal modes back, normal screen. Safe in a signal handler;
// does its work once.
void Restore();
// True once Restore has run: nothing may draw on the terminal any more
// (the crash path's last bus call waits at wait points, which flush).
bool Restored();

}  // namespace platform::linux_host::emergency
