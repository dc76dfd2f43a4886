/*
 * Turns a measurement into CSV text, one table for its data rows and one for its events, and
 * counts the values that could not be read. Header and lines are built separately, and DataCsv
 * joins them and evens out rows of different length.
 */
#include "csv_files.h"

#include <array>

#include "varnlog/report_log.h"

namespace varn_report {

namespace {

// In the order of DataRow::values, the basic columns first, because the short header takes just
// the first kBasicColumns names.
constexpr std::array<std::string_view, kColumnCount> kColumnNames{
    "cable_temp_c",   "wanted_current_a", "current_by_powersupply_a", "current_by_dmm_a",
    "power_w",        "shunt_voltage_v",  "cable_voltage_v",          "resistance_ohm",
    "extra_temp_1_c", "extra_temp_2_c",   "extra_temp_3_c",           "extra_temp_4_c",
    "extra_temp_5_c",
};

}  // namespace

std::string CsvCell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    // A quote inside a quoted cell is doubled: a "b" becomes "a ""b""".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string DataCsvHeader(bool extra_temperatures) {
  const int columns = extra_temperatures ? kColumnCount : kBasicColumns;
  std::string csv = "time_s";
  for (size_t i = 0; i < static_cast<size_t>(columns); ++i)
    csv += "," + std::string(kColumnNames[i]);
  return csv + "\n";
}

std::string DataCsvLine(const DataRow& row) {
  std::string csv = std::to_string(row.time_s);
  for (size_t i = 0; i < static_cast<size_t>(row.columns); ++i) {
    csv += ",";
    // A missing value leaves its cell empty but keeps the comma, so later values stay under their
    // names.
    if (row.values[i]) csv += CsvNumber(*row.values[i]);
  }
  return csv + "\n";
}

std::string DataCsv(const Measurement& m) {
  std::string csv = DataCsvHeader(m.extra_temperatures);
  for (const DataRow& row : m.rows) {
    std::string line = DataCsvLine(row);
    // A row without the extra temperatures is filled up ahead of its closing newline, hence size()
    // - 1.
    if (m.extra_temperatures && row.columns < kColumnCount)
      line.insert(line.size() - 1, kNoExtraTemperatures);
    csv += line;
  }
  return csv;
}

std::string EventsCsv(const Measurement& m) {
  std::string csv = "time_s,clock,text\n";
  for (const Event& e : m.events)
    csv += std::to_string(e.time_s) + "," + e.clock + "," + CsvCell(e.text) + "\n";
  return csv;
}

size_t ConversionErrors(const DataRow& row) {
  size_t errors = 0;
  // Stops at the row's own columns, so cells that DataCsv fills up do not count as errors.
  for (size_t i = 0; i < static_cast<size_t>(row.columns); ++i)
    if (!row.values[i]) ++errors;
  return errors;
}

size_t ConversionErrors(const Measurement& m) {
  size_t errors = 0;
  for (const DataRow& row : m.rows) errors += ConversionErrors(row);
  return errors;
}

}  // namespace varn_report
