// Stand-in until the keyboard lights land.
#include "console/lights.h"

#include "platform/platform.h"

bool LightsDisabled = false;

void SetLights(uint8_t mask, bool on) {
  if (LightsDisabled) return;
  uint8_t bits = platform::GetLockState();
  platform::SetLockState(on ? (bits | mask) : (bits & ~mask));
}
void ResetLightsModule() { LightsDisabled = false; }
