// The one way out of the process. Every ending comes here: the normal quit,
// a fatal error screen, x on a non-fatal one, a safety stop of the watchdog,
// a stop from outside (signal, lost terminal while idle) and a crash.
#pragma once

#include "core/state.h"

// Installs the safe end for the floors below (error screen, watchdog) and
// for the crash path, its state as at process start. Called at start-up and
// with every reset of the program's modules, so that no floor ever ends
// the process but through it.
void InstallSafeEnd();
// The crash path's clear waits as long as any emergency clear, from the
// instruments' configured timeouts: called again once they are set up.
void BoundTheCrashClear();
// For a stop from outside: true when the end is already under way (it then
// goes on as it is), or a clear of the fatal screen waits for the bus (the
// program then ends as soon as that clear is back).
bool EndUnderWay();
// The normal quit after the main loop: lamps, the supply cleared while the
// watchdog still guards (a clear that cannot go out is shown in a box that
// waits with it running), watchdog off, instruments released, "Programm
// verlassen", the clean-exit mark, the farewell, code 0.
[[noreturn]] void QuitProgram(bool cold);
// A stop from outside ends the program like a safety stop: the supply is
// cleared first, the event logged with what was done, exit code 1.
[[noreturn]] void StopFromOutside(const ShortText& reason);
