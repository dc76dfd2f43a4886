// The tick service: hooks the platform's 18.2 Hz tick and calls a callback
// every TickDivisor ticks, never overlapping.
#pragma once

#include <cstdint>

#include "platform/platform.h"

using TickCallbackProc = void (*)();

extern platform::TickHandler SavedTickHandler;
extern TickCallbackProc TickCallback;
extern int32_t TickDivisor;
extern int32_t TickCount;
extern bool InCallback;

void InstallTickHook(double PeriodSeconds, TickCallbackProc Callback);
void RemoveTickHook();
bool TickHookInstalled();
// Runs every TickDivisor ticks while a callback is still running (it waits
// on a bus call that does not return, say), so that the clock and the
// checks go on; null: nothing.
void SetOverrunCallback(TickCallbackProc Callback);
void ResetTickService();
