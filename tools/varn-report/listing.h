// The --list text: one line per measurement in a log.
#pragma once

#include <string>

#include "varnlog/report_log.h"

namespace varn_report {

// "upwards, 0.50 A to 3.00 A in steps of 0.50 A, environment 20.00000 °C"
std::string SettingsText(const Measurement& m);

// A table of the measurements: number, start, user, data rows, time of the
// last row, how it ended, settings. Columns are aligned for UTF-8 text.
std::string ListingText(const Log& log, const std::string& source);

std::string KindText(FileKind kind);

}  // namespace varn_report
