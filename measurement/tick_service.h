// The tick service: hooks the platform's 18.2 Hz tick and calls a callback
// every TickDivisor ticks, never overlapping.
#pragma once

#include <cstdint>

#include "platform/clock.h"

using TickCallbackProc = void (*)();

// The service's state, for the clock and the checks to look at: the handler
// ticks are handed on to, ticks per callback, ticks counted since the last
// callback, and whether a callback runs.
platform::TickHandler SavedTickHandler();
int32_t TickDivisor();
int32_t TickCount();
bool InCallback();

void InstallTickHook(double PeriodSeconds, TickCallbackProc Callback);
void RemoveTickHook();
bool TickHookInstalled();
// Runs every TickDivisor ticks while a callback is still running (it waits
// on a bus call that does not return, say), so that the clock and the
// checks go on; null: nothing.
void SetOverrunCallback(TickCallbackProc Callback);
void ResetTickService();
