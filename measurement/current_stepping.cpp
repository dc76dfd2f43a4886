// The sweep ends at its bounds: a setting within the range tolerance of a
// bound is set to exactly that bound, so sums of steps that never meet the
// maximum exactly (0 A to 1 A in steps of 0.1 A) end there, no current
// above the maximum is ever set, and the supply's read-back of the minimum
// matches the setting. Likewise a sum of steps within the tolerance of a
// whole number of hundredths of an ampere (the steps the supply is set in)
// is that number, so the read-back of 0.70 A matches a setting that seven
// added steps of 0.1 A missed by a few picoamperes.
#include "measurement/current_stepping.h"

#include <cmath>

#include "console/dialog_kit.h"
#include "core/real6.h"

namespace {

// The range check of the start accepts ranges that are a whole number of
// steps to within this.
constexpr long double kRangeTolerance = 1e-7L;

bool NearBound(long double value, long double bound) {
  return std::fabs(value - bound) <= kRangeTolerance;
}

// Only for steps that the move cannot undo.
long double OnHundredths(long double value) {
  if (std::fabs(static_cast<long double>(State.StepSize)) <= 2 * kRangeTolerance) return value;
  const long double hundredths = std::round(value * 100) / 100;
  return std::fabs(value - hundredths) <= kRangeTolerance ? hundredths : value;
}

// An upward sweep whose minimum is its maximum is done with its first
// setting: the maximum is set once.
bool FirstSetting() {
  State.CurrentlyWantedCurrent = State.Upwards ? State.MinimumCurrent : State.MaximumCurrent;
  if (!State.Upwards && !State.Downwards) ShowMessage("Wrong call of CalculateNewCurrent");
  if (State.Upwards && NearBound(State.MinimumCurrent, State.MaximumCurrent)) State.Upwards = false;
  State.FirstValue = false;
  return true;
}

// The setting that reaches or passes the maximum is the maximum itself,
// and the last of the upward sweep.
bool StepUp() {
  long double next =
      OnHundredths(static_cast<long double>(State.CurrentlyWantedCurrent) + State.StepSize);
  if (next > State.MaximumCurrent || NearBound(next, State.MaximumCurrent)) {
    next = State.MaximumCurrent;
    State.Upwards = false;
  }
  State.CurrentlyWantedCurrent = RoundToReal6(next);
  return true;
}

// The last downward setting may lie below the minimum by up to a step;
// it is applied as it is.
bool StepDown() {
  long double next =
      OnHundredths(static_cast<long double>(State.CurrentlyWantedCurrent) - State.StepSize);
  if (NearBound(next, State.MinimumCurrent)) next = State.MinimumCurrent;
  if (next <= State.MinimumCurrent) State.Downwards = false;
  State.CurrentlyWantedCurrent = RoundToReal6(next);
  return true;
}

// Adds in 32 bits with the wrap of the seconds counter, without the
// undefined overflow of a signed addition.
Seconds AddSeconds(Seconds a, int32_t b) {
  return static_cast<Seconds>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

bool CalculateNewCurrent() {
  if (State.FirstValue) return FirstSetting();
  if (State.Upwards) return StepUp();
  if (State.Downwards) return StepDown();
  State.CurrentlyWantedCurrent = 0;
  return false;
}

MeasurementQuantity ComputeDwellTime() {
  const long double dwell =
      static_cast<long double>(State.CurrentlyWantedCurrent) / State.MaximumCurrent * 800 + 400 +
      (static_cast<long double>(Info.AmountOfValues) + 0.6L) * Info.MeasureInterval;
  return RoundToReal6(dwell);
}

void ScheduleNextCurrent() {
  State.NextChangeTime = AddSeconds(State.MeasurementTime, RoundHalfEven(ComputeDwellTime()));
}

int32_t RoundHalfEven(long double seconds) {
  if (!std::isfinite(seconds)) return 0;
  long double whole = std::floor(seconds);
  const long double rest = seconds - whole;
  if (rest > 0.5L || (rest == 0.5L && std::fmod(whole, 2.0L) != 0)) whole += 1;
  // A count beyond 32 bits keeps its low 32 bits, like the counter's wrap.
  const long double low = std::fmod(whole, 4294967296.0L);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(low)));
}
