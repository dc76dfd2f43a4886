#include "instruments/gpib_interface.h"

#include "core/module_reset.h"
#include "gpib/gpib.h"

static_assert(GpibErrBit == gpib::ERR);

GpibStatusWords GpibStatus() { return GpibStatusWords{gpib::ibsta, gpib::iberr, gpib::ibcnt}; }

int16_t GpibFind(const char field[32]) { return gpib::ibfind(field); }
void GpibInitBoard(int16_t board) { gpib::IBInit(board); }
void GpibBecomeController(int16_t board) { gpib::ibcac(board, 1); }
void GpibDeviceClear(int16_t device) { gpib::ibclr(device); }
void GpibSend(int16_t device, const char* bytes, int32_t count) {
  gpib::ibwrt(device, bytes, count);
}
void GpibReceive(int16_t device, char* bytes, int32_t maximum) {
  gpib::ibrd(device, bytes, maximum);
}
void GpibGoToLocal(int16_t device) { gpib::ibloc(device); }
void GpibGoToStandby(int16_t board) { gpib::ibgts(board, 0); }
bool GpibEmergencyClear(int16_t device, int timeout_ms) {
  return gpib::EmergencyClear(device, timeout_ms);
}
int GpibTimeoutMs(int16_t device) { return gpib::TimeoutMs(device); }
bool GpibBusFree() { return gpib::BusFree(); }
void GpibTraceNote(const std::string& text, std::string_view bytes, const std::string& why) {
  gpib::TraceNote(text, bytes, why);
}
std::vector<std::string> GpibTakeNotices() { return gpib::TakeNotices(); }

namespace {
// The library starts afresh with the program: configuration and backend
// are read again at the next ibfind.
const ModuleReset kReset(&gpib::ResetLibrary);
}  // namespace
