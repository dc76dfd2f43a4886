// The safety watchdog: counts the measurement's seconds and checks the
// cable temperature and hung instrument access every 14th callback.
#pragma once

#include <cstdint>

constexpr int16_t HangLimit = 8;

void OnTick();
void StartWatchdog();
void StopWatchdog();
void WatchdogCheck();
// The main flow gives way to a temperature reading that a check found the
// instruments too busy for, before it starts its next read-out.
void GiveOwedTemperature();
// For the read-out, which holds the instruments, before a stretch of its
// bus work that lasts stretch_ms: the reading a check owes, or the one the
// coming check would find the stretch in the way of, is taken now, and the
// checks count on from it. So the temperature is seen every check period,
// read-outs or not.
void TakeTemperatureWithinReadOut(int stretch_ms);
// The time from one check to the next, in milliseconds (14 callbacks of
// 18 ticks at 18.2 Hz): the guard outside the process waits two of them
// for a heartbeat.
int64_t WatchdogCheckPeriodMs();
