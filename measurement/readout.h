// The read-out cycle: guarded instrument reads, derived quantities and the
// data row.
#pragma once

#include <cstdint>

#include "core/state.h"

// False when the answer held no number (the temperature is then 0).
bool ReadCableTemperature();
// The same reading for the holder of ReadBusy (the read-out, which gives
// the watchdog its reading between two stretches of its own bus work).
bool ReadHeldCableTemperature();
void ReadAllValues(Seconds& ReadingTime);
void ShowValError();
void ReadOutAndLog();
// The data row from column 3 on, as ReadOutAndLog hands it to fWrite.
ShortText ComposeDataRow();
// How many read-outs have taken ReadBusy so far (wraps): the watchdog tells
// a read-out that stays in progress from read-outs that follow one another.
uint32_t ReadOutsBegun();
