#include "tests/support/program_harness.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/program.h"

namespace varn_test {

std::string MakeDriveC(bool with_install_directory) {
  char pattern[] = "/tmp/varn-test-XXXXXX";
  std::string root = ::mkdtemp(pattern);
  if (with_install_directory) std::filesystem::create_directories(root + "/VARN");
  return root;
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
    RunProgram();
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
