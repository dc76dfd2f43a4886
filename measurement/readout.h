// The read-out cycle: guarded instrument reads, derived quantities and the
// data row.
#pragma once

#include "core/state.h"

void ReadCableTemperature();
void ReadAllValues(Seconds& ReadingTime);
void ShowValError();
void ReadOutAndLog();
// The data row from column 3 on, as ReadOutAndLog hands it to fWrite.
ShortText ComposeDataRow();
