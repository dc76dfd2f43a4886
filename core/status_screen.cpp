// Stand-in until the status screen lands.
#include "core/status_screen.h"

#include "core/state.h"
#include "platform/platform.h"

void ShowStatusScreen() {
  platform::ClearScreen();
  platform::WriteLn("Present program state: " + State.ProgramState);
  State.Redraw = false;
}
