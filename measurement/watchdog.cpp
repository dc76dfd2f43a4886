// Stand-in until the watchdog lands.
#include "measurement/watchdog.h"

#include "core/state.h"
#include "measurement/tick_service.h"
#include "platform/platform.h"

void OnTick() {
  platform::TimeOfDay t = platform::GetTime();
  if (State.Running && t.second != State.LastSecond) {
    State.LastSecond = static_cast<uint16_t>(t.second);
    ++State.MeasurementTime;
    State.Redraw = true;
  }
}
void StartWatchdog() { InstallTickHook(1.0, &OnTick); }
void StopWatchdog() { RemoveTickHook(); }
void WatchdogCheck() {}
