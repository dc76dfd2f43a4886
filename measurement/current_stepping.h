// Current stepping and schedule.
#pragma once

#include "core/state.h"

bool CalculateNewCurrent();
MeasurementQuantity ComputeDwellTime();
void ScheduleNextCurrent();
// To the nearest whole second, an exact half to the even neighbour.
int32_t RoundHalfEven(long double seconds);
