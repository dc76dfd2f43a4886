#include "instruments/gpib_interface.h"

#include "core/module_reset.h"
#include "gpib/gpib.h"

static_assert(GpibErrBit == gpib::ERR);
static_assert(GpibNoBoard == gpib::ENEB);

namespace {

void (*notice_handler)(const std::string&) = nullptr;

// News of the bus (an adapter lost, found again) goes on the moment the
// call that found it returns, so that it is logged with its own time.
void PassOnNotices() {
  if (notice_handler == nullptr) return;
  for (const std::string& notice : gpib::TakeNotices()) notice_handler(notice);
}

}  // namespace

GpibStatusWords GpibStatus() { return GpibStatusWords{gpib::ibsta, gpib::iberr, gpib::ibcnt}; }

int16_t GpibFind(const char field[32]) {
  const int16_t found = gpib::ibfind(field);
  PassOnNotices();
  return found;
}
void GpibInitBoard(int16_t board) {
  gpib::IBInit(board);
  PassOnNotices();
}
void GpibBecomeController(int16_t board) {
  gpib::ibcac(board, 1);
  PassOnNotices();
}
void GpibDeviceClear(int16_t device) {
  gpib::ibclr(device);
  PassOnNotices();
}
void GpibSend(int16_t device, const char* bytes, int32_t count) {
  gpib::ibwrt(device, bytes, count);
  PassOnNotices();
}
void GpibReceive(int16_t device, char* bytes, int32_t maximum) {
  gpib::ibrd(device, bytes, maximum);
  PassOnNotices();
}
void GpibGoToLocal(int16_t device) {
  gpib::ibloc(device);
  PassOnNotices();
}
void GpibGoToStandby(int16_t board) {
  gpib::ibgts(board, 0);
  PassOnNotices();
}
bool GpibEmergencyClear(int16_t device, int timeout_ms) {
  // The safety stop logs its own way; news waits for the next look.
  return gpib::EmergencyClear(device, timeout_ms);
}
void GpibOnNotice(void (*handler)(const std::string& notice)) { notice_handler = handler; }
int GpibTimeoutMs(int16_t device) { return gpib::TimeoutMs(device); }
bool GpibBusFree() { return gpib::BusFree(); }
bool GpibBoardLost() { return gpib::BoardLost(); }
void GpibTraceNote(const std::string& text, std::string_view bytes, const std::string& why) {
  gpib::TraceNote(text, bytes, why);
}
std::vector<std::string> GpibTakeNotices() { return gpib::TakeNotices(); }
std::string GpibConfigurationFault() { return gpib::ConfigurationFault(); }

namespace {
// The library starts afresh with the program: configuration and backend
// are read again at the next ibfind.
const ModuleReset kReset([] {
  gpib::ResetLibrary();
  notice_handler = nullptr;
});
}  // namespace
