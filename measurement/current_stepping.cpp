// Stand-in until current stepping lands.
#include "measurement/current_stepping.h"

#include <cmath>

bool CalculateNewCurrent() {
  State.CurrentlyWantedCurrent = 0;
  return false;
}
MeasurementQuantity ComputeDwellTime() { return 400; }
void ScheduleNextCurrent() { State.NextChangeTime = State.MeasurementTime + RoundHalfEven(ComputeDwellTime()); }
int32_t RoundHalfEven(long double seconds) { return static_cast<int32_t>(std::nearbyint(seconds)); }
