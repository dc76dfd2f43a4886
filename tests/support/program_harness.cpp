#include "tests/support/program_harness.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/program.h"
#include "core/settings_file.h"

namespace varn_test {

std::string MakeDriveC(bool with_install_directory) {
  char pattern[] = "/tmp/varn-test-XXXXXX";
  std::string root = ::mkdtemp(pattern);
  if (with_install_directory) std::filesystem::create_directories(root + "/VARN");
  return root;
}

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

ProgramHarness::ProgramHarness(std::vector<std::string> arguments, bool with_install_directory) {
  options_.drive_c = MakeDriveC(with_install_directory);
  options_.arguments = std::move(arguments);
  ResetProgramModules();
  ::setenv("GPIBDIR", options_.drive_c.c_str(), 1);
}

platform::sim::SimPlatform& ProgramHarness::sim() {
  if (!sim_) sim_ = std::make_unique<platform::sim::SimPlatform>(options_);
  return *sim_;
}

ProgramHarness::~ProgramHarness() {
  sim_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(options_.drive_c, ignored);
}

void ProgramHarness::WriteGpibConfig(const std::string& text) {
  std::ofstream(options_.drive_c + "/GPIB.CFG", std::ios::binary) << text;
}

RunOutcome ProgramHarness::Run() {
  RunOutcome outcome;
  sim();
  try {
    outcome.exit_code = RunProgram();
    outcome.kind = RunOutcome::Exited;
  } catch (const platform::sim::ProgramExit& e) {
    outcome.kind = RunOutcome::Exited;
    outcome.exit_code = e.code;
  } catch (const platform::sim::KeysExhausted& e) {
    outcome.kind = RunOutcome::KeysExhausted;
    outcome.at_ms = e.at_ms;
  } catch (const platform::sim::TimeLimitReached& e) {
    outcome.kind = RunOutcome::TimeLimit;
    outcome.at_ms = e.at_ms;
  }
  if (outcome.at_ms == 0) outcome.at_ms = sim_->NowMs();
  // No tick hook outlives a run: the next run starts on a fresh machine.
  platform::SetTickHandler(nullptr);
  return outcome;
}

}  // namespace varn_test
