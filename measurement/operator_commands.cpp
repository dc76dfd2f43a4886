// Stand-in until the operator commands land.
#include "measurement/operator_commands.h"

#include "core/state.h"
#include "platform/platform.h"

void HandleKey() {
  uint8_t key = platform::ReadKey();
  if (key == 'x' || key == 'X') State.QuitRequested = true;
}
void AskDirectionAndRange() {}
bool PreviewMeasurement() { return false; }
void WaitKeyFooter() {}
