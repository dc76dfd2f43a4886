// The safety watchdog. It runs from the tick service, also while the main
// flow waits in a dialog, a settling delay or a bus call, and never waits
// for the main flow: when the instruments are busy it counts a hang tick
// instead of reading.
#include "measurement/watchdog.h"

#include "console/error_screen.h"
#include "console/lights.h"
#include "core/program_end.h"
#include "core/state.h"
#include "files/event_log.h"
#include "instruments/instruments.h"
#include "instruments/transfer.h"
#include "measurement/readout.h"
#include "measurement/tick_service.h"
#include "platform/platform.h"
#include "screens/settings_dialogs.h"

namespace {

constexpr double kCallbackPeriodSeconds = 1.0;
constexpr int32_t kCallbacksPerCheck = 14;
constexpr int kOverTemperatureToneHz = 2500;
constexpr int kHangToneHz = 5000;

// The read-outs begun by the previous check.
uint32_t ReadOutsAtLastCheck = 0;

// A check that finds the instruments busy counts towards a hang, unless a
// read-out has begun since the previous check: then the main flow has gone
// on, and this check is the first to see the new read-out. Missed
// read-outs made up one after the other (after the loop stood still in a
// dialog) hold ReadBusy at every check without anything hanging.
void CountBusyCheck() {
  if (ReadOutsBegun() != ReadOutsAtLastCheck)
    State.HangCount = 1;
  else
    ++State.HangCount;
}

// The alarm sounds at once (nothing switches it off), the event is logged,
// and the fatal error screen clears the supply, however long the bus keeps
// the clear waiting, and ends the program from here.
[[noreturn]] void SafetyStop(int tone_hz, const ShortText& event, const ShortText& message) {
  platform::Sound(tone_hz);
  StopWatchdog();
  fWriteEvent(event);
  ReportError(message, true);
  // A fatal report does not return; should it ever, the program still ends.
  EndProgram(1);
}

}  // namespace

void OnTick() {
  const platform::TimeOfDay now = platform::GetTime();
  if (State.Running && now.second != State.LastSecond) {
    State.LastSecond = static_cast<uint16_t>(now.second);
    State.MeasurementTime = static_cast<Seconds>(static_cast<uint32_t>(State.MeasurementTime) + 1);
    State.Redraw = true;
  }
  ++State.WatchdogTicks;
  if (State.WatchdogTicks >= kCallbacksPerCheck) {
    WatchdogCheck();
    State.WatchdogTicks = 0;
  }
}

void StartWatchdog() {
  State.WatchdogTicks = 0;
  State.HangCount = 0;
  ReadOutsAtLastCheck = ReadOutsBegun();
  if (!(State.PresentCableTemperature < Info.MaxCableTemperature)) {
    State.PresentCableTemperature = -1.0;
    AskMaxTemperature();
  }
  InstallTickHook(kCallbackPeriodSeconds, &OnTick);
}

void StopWatchdog() { RemoveTickHook(); }

void WatchdogCheck() {
  SetLights(CapsLockLight, true);
  if (!State.ReadBusy && !GpibBusy) {
    State.HangCount = 0;
    ReadCableTemperature();
    State.Redraw = true;
  } else {
    CountBusyCheck();
  }
  ReadOutsAtLastCheck = ReadOutsBegun();
  if (State.PresentCableTemperature >= Info.MaxCableTemperature)
    SafetyStop(
        kOverTemperatureToneHz,
        "Cable Temperature exeeded MaxTemp - Program aborted. Please check measurement setup.",
        "Cable Temperature exeeded MaxTemp. Please check measurement setup.");
  if (State.HangCount > HangLimit)
    SafetyStop(kHangToneHz, "Program hangs, probably caused by GPIB BUS Error",
               "Program hangs, probably caused by GPIB BUS Error  - Program aborted for sefety "
               "reasons.Please check measurement setup.");
  SetLights(CapsLockLight, false);
}
