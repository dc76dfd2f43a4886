// The tick service. The platform delivers its 18.2 Hz ticks at wait points
// on the main thread, so a callback runs as one step on top of wherever the
// main flow waited; ticks that fall due during a callback come through the
// callback's own waits and are counted, but start no callback.
#include "measurement/tick_service.h"

#include <algorithm>
#include <cmath>

#include "core/module_reset.h"

platform::TickHandler SavedTickHandler = nullptr;
TickCallbackProc TickCallback = nullptr;
int32_t TickDivisor = 18;
int32_t TickCount = 0;
bool InCallback = false;

namespace {

constexpr double kTicksPerSecond = 18.2;

bool Installed = false;
TickCallbackProc OverrunCallback = nullptr;
bool InOverrun = false;

// InCallback is clear again however the callback is left (a test's
// simulated exit unwinds through it).
struct CallbackScope {
  CallbackScope() { InCallback = true; }
  ~CallbackScope() { InCallback = false; }
};

// A callback that lasts a whole period longer is overrun: the overrun
// callback runs in its place, once per period, never nested in itself.
void RunOverrunCallback() {
  if (OverrunCallback == nullptr || InOverrun) return;
  InOverrun = true;
  struct Scope {
    ~Scope() { InOverrun = false; }
  } scope;
  OverrunCallback();
}

void ServiceTick() {
  TickCount = static_cast<int32_t>(static_cast<uint32_t>(TickCount) + 1);
  if (!InCallback && TickCount % TickDivisor == 0) {
    TickCount = 0;
    CallbackScope scope;
    if (TickCallback != nullptr) TickCallback();
  } else if (InCallback && TickCount % TickDivisor == 0) {
    RunOverrunCallback();
  }
  // The platform's own tick processing goes on at the full rate.
  if (SavedTickHandler != nullptr) SavedTickHandler();
  // Only a tick that may start the callback must come at its instant (the
  // callback reads the clock); the platform may sleep through the others,
  // unless the handler ticks are handed on to wants them all.
  if (SavedTickHandler != &platform::OwnTick) return;
  const auto counted = static_cast<uint32_t>(TickCount) % static_cast<uint32_t>(TickDivisor);
  platform::NextTickOnTimeIn(static_cast<int32_t>(static_cast<uint32_t>(TickDivisor) - counted));
}

}  // namespace

void InstallTickHook(double PeriodSeconds, TickCallbackProc Callback) {
  InCallback = false;
  // The whole part of the period in ticks; at least one tick, since the
  // count is divided by it.
  const double ticks = std::trunc(PeriodSeconds * kTicksPerSecond);
  TickDivisor = ticks >= 1 ? static_cast<int32_t>(std::min(ticks, 2147483647.0)) : 1;
  TickCallback = Callback;
  // Installed twice, the service must not hand ticks on to itself.
  if (platform::GetTickHandler() != &ServiceTick) SavedTickHandler = platform::GetTickHandler();
  platform::SetTickHandler(&ServiceTick);
  Installed = true;
}

void RemoveTickHook() {
  if (!Installed) return;
  platform::SetTickHandler(SavedTickHandler);
  Installed = false;
}

bool TickHookInstalled() { return Installed; }

void SetOverrunCallback(TickCallbackProc Callback) { OverrunCallback = Callback; }

void ResetTickService() {
  SavedTickHandler = nullptr;
  TickCallback = nullptr;
  TickDivisor = 18;
  TickCount = 0;
  InCallback = false;
  Installed = false;
  OverrunCallback = nullptr;
  InOverrun = false;
}

namespace {
const ModuleReset kReset(&ResetTickService);
}  // namespace
