// The safety watchdog. It runs from the tick service, also while the main
// flow waits in a dialog, a settling delay or a bus call, and never waits
// for the main flow: when the instruments are busy it counts a hang tick
// and owes the temperature reading, which the main flow gives way to
// before its next read-out. A guard that cannot see is a trip: with current
// set, no valid cable temperature for the hang bound stops the program.
#include "measurement/watchdog.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "console/error_screen.h"
#include "console/lights.h"
#include "core/program_end.h"
#include "core/state.h"
#include "files/event_log.h"
#include "instruments/transfer.h"
#include "measurement/readout.h"
#include "measurement/tick_service.h"
#include "platform/clock.h"
#include "platform/guard_link.h"
#include "platform/sound_and_lamps.h"
#include "screens/settings_dialogs.h"

namespace {

constexpr double kCallbackPeriodSeconds = 1.0;
constexpr int32_t kCallbacksPerCheck = 14;
constexpr int kOverTemperatureToneHz = 2500;
constexpr int kHangToneHz = 5000;
constexpr double kTicksPerSecond = 18.2;
constexpr int32_t kTicksPerCallback = 18;

// The alarm sounds at once (nothing switches it off), the event is logged,
// and the fatal error screen clears the supply, however long the bus keeps
// the clear waiting, and ends the program from here. Nobody need be there:
// a log line that cannot be written is told on the fatal screen after the
// clear, not on a screen that waits for a key.
[[noreturn]] void SafetyStop(int tone_hz, const ShortText& event, const ShortText& message) {
  HoldReportsForTheFatalScreen();
  platform::Sound(tone_hz);
  StopWatchdog();
  fWriteEvent(event);
  ReportError(message, true);
  // A fatal report does not return; should it ever, the program still ends.
  EndProgram(1);
}

// The time the hang bound spans, in whole seconds rounded up: the checks
// that may pass without a temperature.
int HangBoundSeconds() {
  const double ticks =
      static_cast<double>((HangLimit + 1) * kCallbacksPerCheck * kTicksPerCallback);
  return static_cast<int>(std::ceil(ticks / kTicksPerSecond));
}

void StopWhenTooHot() {
  if (State.PresentCableTemperature >= Info.MaxCableTemperature)
    SafetyStop(
        kOverTemperatureToneHz,
        "Cable Temperature exeeded MaxTemp - Program aborted. Please check measurement setup.",
        "Cable Temperature exeeded MaxTemp. Please check measurement setup.");
}

void StopWhenHung() {
  if (State.HangCount > HangLimit)
    SafetyStop(kHangToneHz, "Program hangs, probably caused by GPIB BUS Error",
               "Program hangs, probably caused by GPIB BUS Error  - Program aborted for sefety "
               "reasons.Please check measurement setup.");
}

// While current is wanted the over-temperature decision must see.
void StopWhenBlind() {
  if (State.ChecksWithoutTemperature <= HangLimit || !(State.CurrentlyWantedCurrent > 0)) return;
  const std::string seconds = std::to_string(HangBoundSeconds());
  SafetyStop(kHangToneHz,
             "No cable temperature for " + seconds +
                 " s - Program aborted. Please check measurement setup.",
             "No cable temperature for " + seconds +
                 " s - Program aborted for safety reasons. Please check measurement setup.");
}

// One reading by the watchdog, from a check or owed by one; held: the
// read-out holds ReadBusy and gives the reading inside its sequence.
void TakeTemperature(bool held = false) {
  State.TemperatureOwed = false;
  const bool valid = held ? ReadHeldCableTemperature() : ReadCableTemperature();
  State.HangCount = 0;
  if (valid) State.ChecksWithoutTemperature = 0;
  State.Redraw = true;
}

// When the coming check falls due, from the ticks the service has counted.
int64_t MsUntilCheck() {
  const int32_t divisor = std::max<int32_t>(TickDivisor(), 1);
  const int64_t callbacks = std::max<int64_t>(kCallbacksPerCheck - State.WatchdogTicks, 1);
  const int64_t ticks = (callbacks - 1) * divisor + (divisor - TickCount() % divisor);
  return static_cast<int64_t>(std::ceil(static_cast<double>(ticks) * 1000.0 / kTicksPerSecond));
}

// A check that finds the instruments busy. The watchdog's own reading in
// progress counts as busy too: a reading that does not come back is a hang.
void CountBusyCheck() {
  ++State.HangCount;
  State.TemperatureOwed = true;
}

void CountSecond() {
  const platform::TimeOfDay now = platform::GetTime();
  if (State.Running && now.second != State.LastSecond) {
    State.LastSecond = static_cast<uint16_t>(now.second);
    State.MeasurementTime = static_cast<Seconds>(static_cast<uint32_t>(State.MeasurementTime) + 1);
    State.Redraw = true;
  }
}

// Callbacks that fall due while a callback still runs (the watchdog's own
// reading waits on the bus): the seconds and the checks go on, and a check
// finds the instruments busy.
void OnTickDuringCheck() {
  CountSecond();
  ++State.WatchdogTicks;
  if (State.WatchdogTicks < kCallbacksPerCheck) return;
  State.WatchdogTicks = 0;
  platform::TellGuardHeartbeat(State.MeasurementTime);
  CountBusyCheck();
  ++State.ChecksWithoutTemperature;
  StopWhenHung();
  StopWhenBlind();
}

// within_read_out: the read-out makes the check between two stretches of
// its own bus work, and holds the instruments for it.
void Check(bool within_read_out) {
  // The guard outside the process takes over when these stop coming.
  platform::TellGuardHeartbeat(State.MeasurementTime);
  SetLights(CapsLockLight, true);
  ++State.ChecksWithoutTemperature;
  if (within_read_out)
    TakeTemperature(true);
  else if (!State.ReadBusy && !GpibBusy())
    TakeTemperature();
  else
    CountBusyCheck();
  StopWhenTooHot();
  StopWhenHung();
  StopWhenBlind();
  SetLights(CapsLockLight, false);
}

}  // namespace

void OnTick() {
  CountSecond();
  ++State.WatchdogTicks;
  if (State.WatchdogTicks >= kCallbacksPerCheck) {
    WatchdogCheck();
    State.WatchdogTicks = 0;
  }
}

void StartWatchdog() {
  State.WatchdogTicks = 0;
  State.HangCount = 0;
  State.ChecksWithoutTemperature = 0;
  State.TemperatureOwed = false;
  if (!(State.PresentCableTemperature < Info.MaxCableTemperature)) {
    State.PresentCableTemperature = -1.0;
    AskMaxTemperature();
  }
  InstallTickHook(kCallbackPeriodSeconds, &OnTick);
  SetOverrunCallback(&OnTickDuringCheck);
}

void StopWatchdog() { RemoveTickHook(); }

void WatchdogCheck() { Check(false); }

void TakeTemperatureWithinReadOut(int stretch_ms) {
  if (!TickHookInstalled()) return;
  if (State.TemperatureOwed) {
    TakeTemperature(true);
    StopWhenTooHot();
    return;
  }
  if (MsUntilCheck() > stretch_ms) return;
  // The coming check would find the stretch in the way: it is made now,
  // and the next one a whole period after it (none during this one).
  State.WatchdogTicks = 0;
  Check(true);
  State.WatchdogTicks = 0;
}

void GiveOwedTemperature() {
  if (!State.TemperatureOwed || !TickHookInstalled() || State.ReadBusy || GpibBusy()) return;
  TakeTemperature();
  StopWhenTooHot();
}

int64_t WatchdogCheckPeriodMs() {
  return static_cast<int64_t>(kCallbacksPerCheck * kTicksPerCallback * 1000 / kTicksPerSecond);
}
