// The report's CSV files: UTF-8, comma-separated, one header line, LF line
// ends. Numbers are written as numbers; a cell the controller could not
// read as a number is left empty; the controller's -1 for a value it could
// not derive (current by DMM, resistance) stays -1, as the log says.
#pragma once

#include <string>
#include <string_view>

#include "varnlog/report_log.h"

namespace varn_report {

// One row per data row: time_s, the eight values, the extra temperatures
// when the measurement took them.
std::string DataCsv(const Measurement& m);
// The header line of the data CSV, with the extra temperatures or without.
std::string DataCsvHeader(bool extra_temperatures);
// One data row as its CSV line, with as many values as the row holds.
std::string DataCsvLine(const DataRow& row);
// A line of DataCsvLine with the extra temperatures' cells left empty, for
// a row without them in a measurement that took them elsewhere.
constexpr std::string_view kNoExtraTemperatures = ",,,,,";

// One row per event: time_s, clock, text.
std::string EventsCsv(const Measurement& m);

// A cell, quoted when it holds a comma, a double quote or a line end.
std::string CsvCell(std::string_view text);

// How many cells of the data rows held no number.
size_t ConversionErrors(const Measurement& m);
size_t ConversionErrors(const DataRow& row);

}  // namespace varn_report
