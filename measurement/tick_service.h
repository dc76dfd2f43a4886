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
void ResetTickService();
