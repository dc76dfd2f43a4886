#include "console/lights.h"

#include "core/module_reset.h"
#include "platform/sound_and_lamps.h"

namespace {

struct LightsState {
  // The lamps are left alone (any start word but "led").
  bool disabled = false;
};
LightsState Lights;

}  // namespace

// Read, change the mask's bits, write back: the platform brings the lamps in
// line. The update holds no wait point, so a tick (the watchdog's own
// request) can never come between the read and the write.
void SetLights(uint8_t mask, bool on) {
  if (Lights.disabled) return;
  const uint8_t bits = platform::GetLockState();
  platform::SetLockState(on ? static_cast<uint8_t>(bits | mask)
                            : static_cast<uint8_t>(bits & ~mask));
}

bool LightsDisabled() { return Lights.disabled; }
void SetLightsDisabled(bool disabled) { Lights.disabled = disabled; }

void ResetLightsModule() { Lights = LightsState{}; }

namespace {
const ModuleReset kReset(&ResetLightsModule);
}  // namespace
