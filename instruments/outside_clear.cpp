#include "instruments/outside_clear.h"

#include "instruments/gpib_interface.h"
#include "instruments/instruments.h"
#include "instruments/transfer.h"
#include "platform/clock.h"

namespace {

constexpr int kRetryMs = 1000;

int16_t Find(const char* name) {
  char field[32];
  PadDeviceName(name, field);
  return GpibFind(field);
}

bool Failed() { return (GpibStatus().sta & GpibErrBit) != 0; }

// The same way onto the bus as the controller's set-up: board, controller
// in charge, then the supply alone.
bool ClearOnce() {
  const int16_t board = Find(BoardName);
  if (board >= 0) {
    GpibInitBoard(board);
    GpibBecomeController(board);
  }
  const int16_t supply = Find(PowerSupplyName);
  if (supply < 0) return false;
  GpibDeviceClear(supply);
  return !Failed();
}

}  // namespace

bool ClearSupplyFromOutside(int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) platform::Delay(kRetryMs);
    if (ClearOnce()) return true;
  }
  return false;
}
