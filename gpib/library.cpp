// Stand-in until the controller library lands.
#include "gpib/gpib.h"

namespace gpib {

uint16_t ibsta = 0;
uint16_t iberr = 0;
uint16_t ibcnt = 0;

namespace {
int16_t Fail() {
  ibsta = ERR;
  iberr = ENEB;
  ibcnt = 0;
  return static_cast<int16_t>(ibsta);
}
}  // namespace

int16_t ibfind(const char*) { Fail(); return -1; }
int16_t IBInit(int16_t) { return Fail(); }
int16_t ibcac(int16_t, int16_t) { return Fail(); }
int16_t ibclr(int16_t) { return Fail(); }
int16_t ibwrt(int16_t, const char*, int32_t) { return Fail(); }
int16_t ibrd(int16_t, char*, int32_t) { return Fail(); }
int16_t ibloc(int16_t) { return Fail(); }
int16_t ibgts(int16_t, int16_t) { return Fail(); }
bool InCall() { return false; }
bool EmergencyClear(int16_t device, int) { return ibclr(device) >= 0; }
void InstallForTesting(Config, std::unique_ptr<Backend>) {}
void ResetLibrary() { ibsta = iberr = ibcnt = 0; }

}  // namespace gpib
