// Stand-in until the tick service lands.
#include "measurement/tick_service.h"

platform::TickHandler SavedTickHandler = nullptr;
TickCallbackProc TickCallback = nullptr;
int32_t TickDivisor = 18;
int32_t TickCount = 0;
bool InCallback = false;

namespace {
bool installed = false;
void ServiceTick() {
  ++TickCount;
  if (!InCallback && TickDivisor > 0 && TickCount % TickDivisor == 0) {
    TickCount = 0;
    InCallback = true;
    TickCallback();
    InCallback = false;
  }
  SavedTickHandler();
}
}  // namespace

void InstallTickHook(double PeriodSeconds, TickCallbackProc Callback) {
  InCallback = false;
  TickDivisor = static_cast<int32_t>(PeriodSeconds * 18.2);
  TickCallback = Callback;
  SavedTickHandler = platform::GetTickHandler();
  platform::SetTickHandler(&ServiceTick);
  installed = true;
}
void RemoveTickHook() {
  if (!installed) return;
  platform::SetTickHandler(SavedTickHandler);
  installed = false;
}
bool TickHookInstalled() { return installed; }
void ResetTickService() {
  installed = false;
  TickCount = 0;
  InCallback = false;
}
