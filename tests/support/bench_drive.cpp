#include "tests/support/bench_drive.h"

#include <filesystem>
#include <fstream>

#include "files/event_log.h"
#include "files/settings_file.h"

namespace varn_test {

std::string SimBenchConfig() {
  return "GPIB.CFG 1\n"
         "backend simbench\n"
         "board GPIB0 index 0\n"
         "device power board GPIB0 pad 5 timeout_ms 3000\n"
         "device prema1 board GPIB0 pad 7 timeout_ms 3000\n"
         "sim.seed 1\n";
}

InfoRecord BenchSettings() {
  InfoRecord record;
  record.UserName = "Mustermann";
  record.MaxCableTemperature = 80;
  record.ShuntResistance = 0.01;
  record.CleanExit = true;
  record.MeasureInterval = 30;
  record.Reserved1 = 1;
  record.Reserved2 = 1;
  record.Reserved3 = -1;
  record.T0 = 20;
  record.AmountOfValues = 4;
  return record;
}

void WriteSettings(const std::string& drive_c, const InfoRecord& record) {
  const InfoRecordBytes bytes = EncodeInfoRecord(record);
  std::ofstream(drive_c + "/VARN/VARN.INF", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool PrepareBenchDrive(const std::string& drive_c) {
  const std::string install = drive_c + "/VARN";
  std::error_code error;
  std::filesystem::create_directories(install, error);
  if (error) return false;
  std::ofstream(install + "/GPIB.CFG", std::ios::binary) << SimBenchConfig();
  WriteSettings(drive_c, BenchSettings());
  std::ofstream(install + "/VARN.LOG", std::ios::binary) << TitleLine() << "\r\n\r\n"
                                                         << ColumnHeaderLine() << "\r\n";
  return std::filesystem::exists(install + "/VARN.LOG");
}

}  // namespace varn_test
