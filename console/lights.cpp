#include "console/lights.h"

#include "core/module_reset.h"
#include "platform/platform.h"

bool LightsDisabled = false;

// Read, change the mask's bits, write back: the platform brings the lamps in
// line. The update holds no wait point, so a tick (the watchdog's own
// request) can never come between the read and the write.
void SetLights(uint8_t mask, bool on) {
  if (LightsDisabled) return;
  const uint8_t bits = platform::GetLockState();
  platform::SetLockState(on ? static_cast<uint8_t>(bits | mask)
                            : static_cast<uint8_t>(bits & ~mask));
}

void ResetLightsModule() { LightsDisabled = false; }

namespace {
const ModuleReset kReset(&ResetLightsModule);
}  // namespace
