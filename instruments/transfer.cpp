// Stand-in until the transfer layer lands.
#include "instruments/transfer.h"

#include <cstring>

#include "gpib/gpib.h"

bool GpibBusy = false;

void ShowGpibStatus(ShortText) {}
void PadDeviceName(const ShortText& name, char field[32]) {
  for (size_t i = 0; i < 32; ++i) field[i] = i < name.size() ? name[i] : ' ';
}
void GpibWrite(int16_t device, ShortText text) {
  text.push_back(static_cast<char>(EosByte));
  GpibBusy = true;
  gpib::ibwrt(device, text.data(), static_cast<int32_t>(text.size()));
  GpibBusy = false;
}
void GpibRead(int16_t device, ShortText& answer) {
  char buffer[256];
  GpibBusy = true;
  gpib::ibrd(device, buffer, 255);
  GpibBusy = false;
  answer.assign(buffer, gpib::ibcnt > 0 ? gpib::ibcnt - 1 : 0);
}
void ResetTransferModule() { GpibBusy = false; }
