// The tick service. The platform delivers its 18.2 Hz ticks at wait points
// on the main thread, so a callback runs as one step on top of wherever the
// main flow waited; ticks that fall due during a callback come through the
// callback's own waits and are counted, but start no callback.
#include "measurement/tick_service.h"

#include <algorithm>
#include <cmath>

#include "core/module_reset.h"

namespace {

constexpr double kTicksPerSecond = 18.2;

struct TickServiceState {
  platform::TickHandler SavedTickHandler = nullptr;
  TickCallbackProc TickCallback = nullptr;
  int32_t TickDivisor = 18;
  int32_t TickCount = 0;
  bool InCallback = false;
  bool Installed = false;
  TickCallbackProc OverrunCallback = nullptr;
  bool InOverrun = false;
};
TickServiceState Service;

// InCallback is clear again however the callback is left (a test's
// simulated exit unwinds through it).
struct CallbackScope {
  CallbackScope() { Service.InCallback = true; }
  ~CallbackScope() { Service.InCallback = false; }
};

// A callback that lasts a whole period longer is overrun: the overrun
// callback runs in its place, once per period, never nested in itself.
void RunOverrunCallback() {
  if (Service.OverrunCallback == nullptr || Service.InOverrun) return;
  Service.InOverrun = true;
  struct Scope {
    ~Scope() { Service.InOverrun = false; }
  } scope;
  Service.OverrunCallback();
}

void ServiceTick() {
  Service.TickCount = static_cast<int32_t>(static_cast<uint32_t>(Service.TickCount) + 1);
  if (!Service.InCallback && Service.TickCount % Service.TickDivisor == 0) {
    Service.TickCount = 0;
    CallbackScope scope;
    if (Service.TickCallback != nullptr) Service.TickCallback();
  } else if (Service.InCallback && Service.TickCount % Service.TickDivisor == 0) {
    RunOverrunCallback();
  }
  // The platform's own tick processing goes on at the full rate.
  if (Service.SavedTickHandler != nullptr) Service.SavedTickHandler();
  // Only a tick that may start the callback must come at its instant (the
  // callback reads the clock); the platform may sleep through the others,
  // unless the handler ticks are handed on to wants them all.
  if (Service.SavedTickHandler != &platform::OwnTick) return;
  const auto counted =
      static_cast<uint32_t>(Service.TickCount) % static_cast<uint32_t>(Service.TickDivisor);
  platform::NextTickOnTimeIn(
      static_cast<int32_t>(static_cast<uint32_t>(Service.TickDivisor) - counted));
}

}  // namespace

void InstallTickHook(double PeriodSeconds, TickCallbackProc Callback) {
  Service.InCallback = false;
  // The whole part of the period in ticks; at least one tick, since the
  // count is divided by it.
  const double ticks = std::trunc(PeriodSeconds * kTicksPerSecond);
  Service.TickDivisor = ticks >= 1 ? static_cast<int32_t>(std::min(ticks, 2147483647.0)) : 1;
  Service.TickCallback = Callback;
  // Service.Installed twice, the service must not hand ticks on to itself.
  if (platform::GetTickHandler() != &ServiceTick)
    Service.SavedTickHandler = platform::GetTickHandler();
  platform::SetTickHandler(&ServiceTick);
  Service.Installed = true;
}

void RemoveTickHook() {
  if (!Service.Installed) return;
  platform::SetTickHandler(Service.SavedTickHandler);
  Service.Installed = false;
}

bool TickHookInstalled() { return Service.Installed; }

void SetOverrunCallback(TickCallbackProc Callback) { Service.OverrunCallback = Callback; }

platform::TickHandler SavedTickHandler() { return Service.SavedTickHandler; }
int32_t TickDivisor() { return Service.TickDivisor; }
int32_t TickCount() { return Service.TickCount; }
bool InCallback() { return Service.InCallback; }

void ResetTickService() { Service = TickServiceState{}; }

namespace {
const ModuleReset kReset(&ResetTickService);
}  // namespace
