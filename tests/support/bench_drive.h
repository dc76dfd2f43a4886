// Drive C: of a bench in use, for the program tests and the benchmarks:
// the simulated bench's GPIB.CFG, the settings of a clean previous run and
// an event log that is already there.
#pragma once

#include <string>

#include "core/state.h"

namespace varn_test {

// GPIB.CFG for the simulated bench with its defaults.
std::string SimBenchConfig();

// The settings record of a bench in use, as a clean exit left it:
// maximum 80 deg C, shunt 0.01 ohm, interval 30 s, 4 values, T0 20 deg C.
InfoRecord BenchSettings();
void WriteSettings(const std::string& drive_c, const InfoRecord& record);

// Makes <drive_c>/VARN with GPIB.CFG (so GPIBDIR is <drive_c>/VARN), the
// bench's settings and a new event log's opening lines, so that the
// program starts without an error screen. False when it could not.
bool PrepareBenchDrive(const std::string& drive_c);

}  // namespace varn_test
