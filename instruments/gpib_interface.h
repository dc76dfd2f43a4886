// The adapter to the GPIB controller library: the program's only way onto
// the bus. It offers the eight calls the instruments need, with the
// system's types (descriptors, the 32-character name field, byte buffers),
// and the three status words as the last call left them. The library
// itself clears ERR, iberr and ibcnt at the start of every call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct GpibStatusWords {
  uint16_t sta = 0;  // ibsta
  uint16_t err = 0;  // iberr
  uint16_t cnt = 0;  // ibcnt
};

// ibsta bit 15: the call failed.
constexpr uint16_t GpibErrBit = 0x8000;
// iberr ENEB: there is no board (an adapter out of reach).
constexpr uint16_t GpibNoBoard = 7;

GpibStatusWords GpibStatus();

int16_t GpibFind(const char field[32]);                           // ibfind
void GpibInitBoard(int16_t board);                                // IBInit
void GpibBecomeController(int16_t board);                         // ibcac board, 1
void GpibDeviceClear(int16_t device);                             // ibclr
void GpibSend(int16_t device, const char* bytes, int32_t count);  // ibwrt
void GpibReceive(int16_t device, char* bytes, int32_t maximum);   // ibrd
void GpibGoToLocal(int16_t device);                               // ibloc
void GpibGoToStandby(int16_t board);                              // ibgts board, 0
// The safety stop's device clear: when a call is inside the library it
// goes out as soon as that call returns, waiting at most timeout_ms.
// True when the clear went out.
bool GpibEmergencyClear(int16_t device, int timeout_ms);
// What the library has told since the last look (a bus adapter lost or
// found again), oldest first.
std::vector<std::string> GpibTakeNotices();
// Why the library could not use its configuration GPIB.CFG, as its console
// line said; empty when it could (or has not tried yet).
std::string GpibConfigurationFault();
// Handed what the library tells the moment a call has brought it, from
// then on; null: kept for GpibTakeNotices.
void GpibOnNotice(void (*handler)(const std::string& notice));
// A line about the call just made, in the bus trace when one is written.
void GpibTraceNote(const std::string& text, std::string_view bytes, const std::string& why);
// True while the board is known to be out of reach (an adapter lost).
bool GpibBoardLost();
// True when no library call keeps the bus.
bool GpibBusFree();
// The configured timeout of a device; -1 when the descriptor names nothing.
int GpibTimeoutMs(int16_t device);
