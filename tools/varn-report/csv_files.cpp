#include "csv_files.h"

#include <array>

#include "report_log.h"

namespace varn_report {

namespace {

constexpr std::array<std::string_view, kColumnCount> kColumnNames{
    "cable_temp_c",   "wanted_current_a", "current_by_powersupply_a", "current_by_dmm_a",
    "power_w",        "shunt_voltage_v",  "cable_voltage_v",          "resistance_ohm",
    "extra_temp_1_c", "extra_temp_2_c",   "extra_temp_3_c",           "extra_temp_4_c",
    "extra_temp_5_c",
};

int ColumnsOf(const Measurement& m) { return m.extra_temperatures ? kColumnCount : kBasicColumns; }

}  // namespace

std::string CsvCell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string DataCsv(const Measurement& m) {
  const int columns = ColumnsOf(m);
  std::string csv = "time_s";
  for (size_t i = 0; i < static_cast<size_t>(columns); ++i)
    csv += "," + std::string(kColumnNames[i]);
  csv += "\n";
  for (const DataRow& row : m.rows) {
    csv += std::to_string(row.time_s);
    for (size_t i = 0; i < static_cast<size_t>(columns); ++i) {
      csv += ",";
      if (row.values[i]) csv += CsvNumber(*row.values[i]);
    }
    csv += "\n";
  }
  return csv;
}

std::string EventsCsv(const Measurement& m) {
  std::string csv = "time_s,clock,text\n";
  for (const Event& e : m.events)
    csv += std::to_string(e.time_s) + "," + e.clock + "," + CsvCell(e.text) + "\n";
  return csv;
}

size_t ConversionErrors(const Measurement& m) {
  size_t errors = 0;
  for (const DataRow& row : m.rows)
    for (size_t i = 0; i < static_cast<size_t>(row.columns); ++i)
      if (!row.values[i]) ++errors;
  return errors;
}

}  // namespace varn_report
