// The command sequences of the multimeter with scanner and of the power
// supply: set-up, reads, current setting, release and emergency clear.
#pragma once

#include <array>
#include <cstdint>

#include "core/state.h"

constexpr const char* BoardName = "GPIB0";
constexpr const char* PowerSupplyName = "power";
constexpr const char* DmmName = "prema1";

extern int16_t BoardDescriptor;
extern int16_t PowerSupplyDescriptor;
extern int16_t DmmDescriptor;
extern ShortText LastScannerCommand;

bool InitInstruments();
void ReadTemperature(ShortText& text);
void ReadExtraTemperatures(std::array<ShortText, 5>& texts);
void ReadVoltageDrops(ShortText& cableText, ShortText& shuntText);
void MeasureCurrent(ShortText& text);
void SetCurrent(MeasurementQuantity current);
void ReleaseInstruments();
// The emergency device clear. When the library is inside a call (the stop
// came from a tick during a bus transfer) it waits for that call to return,
// bounded by the bus timeout, and then sends the clear.
void ClearPowerSupply();
// False when the last ClearPowerSupply could not go out.
bool PowerSupplyCleared();
// True from InitInstruments until ReleaseInstruments: an end of the program
// in between must clear the power supply first.
bool InstrumentsSetUp();
// The clear before a fatal end; false when it could not go out.
bool ClearPowerSupplyBeforeExit();
void ResetInstrumentsModule();
