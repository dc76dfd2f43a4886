// The command sequences of the multimeter with scanner and of the power
// supply: set-up, reads, current setting, release and emergency clear.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/state.h"

constexpr const char* BoardName = "GPIB0";
constexpr const char* PowerSupplyName = "power";
constexpr const char* DmmName = "prema1";

// The descriptors found at the set-up (0 before it), and the scanner input
// selected last.
int16_t BoardDescriptor();
int16_t PowerSupplyDescriptor();
int16_t DmmDescriptor();
const ShortText& LastScannerCommand();

bool InitInstruments();
// Why the last InitInstruments failed, in one line: the library's word on
// its configuration, else the first GPIB status box of the set-up.
ShortText InstrumentsSetUpFault();
void ReadTemperature(ShortText& text);
// before_each_input, when given, runs before each input is selected (the
// read-out gives the watchdog its reading there, between two inputs).
void ReadExtraTemperatures(std::array<ShortText, 5>& texts, void (*before_each_input)() = nullptr);
void ReadVoltageDrops(ShortText& cableText, ShortText& shuntText);
// The fixed waits of the two long reads: the voltage drops, one extra
// temperature input.
int VoltageDropsWaitMs();
int ExtraTemperatureWaitMs();
void MeasureCurrent(ShortText& text);
void SetCurrent(MeasurementQuantity current);
// The multimeter to local and the board to standby. The supply is cleared
// before, by ClearPowerSupply: after the release nothing counts it as
// carrying current.
void ReleaseInstruments();
// The supply's one device clear on every way out. When the library is
// inside a call (the stop came from a tick during a bus transfer) it waits
// for that call to return, at most EmergencyClearBoundMs, and then sends
// the clear.
void ClearPowerSupply();
// False when the last ClearPowerSupply could not go out.
bool PowerSupplyCleared();
// True while a bus call in progress keeps the bus: a clear that did not go
// out waited for it in vain.
bool BusKeptByACall();
// The bus's own news since the last look (an adapter lost, found again),
// each once, oldest first, as event texts.
std::vector<ShortText> TakeBusNotices();
// From now on the bus's news goes to log (the event log) as soon as the
// call that brought it returns, in the main flow or in the tick.
void LogBusNoticesAsTheyCome(void (*log)(const ShortText& event));
// True from InitInstruments until ReleaseInstruments.
bool InstrumentsSetUp();
// True while the supply may drive a current: it was set up or set since the
// last device clear that went out. An end of the program clears it first.
bool SupplyMayCarryCurrent();
// How long one emergency clear may wait for the bus: the longer of the two
// instruments' configured timeouts with a margin of 1 s, at least 2 s and
// at most 60 s; also the spacing of the attempts after one that failed.
int EmergencyClearBoundMs();
void ResetInstrumentsModule();
