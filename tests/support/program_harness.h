// Runs the real program in virtual time on the simulated machine, with
// scripted keys, and keeps what it left: exit code, screen, files, tones.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/state.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/bench_drive.h"

namespace varn_test {

// A fresh drive C: in a temporary directory, with C:\VARN made unless asked not to.
std::string MakeDriveC(bool with_install_directory = true);

struct RunOutcome {
  enum Kind { Exited, KeysExhausted, TimeLimit } kind = Exited;
  int exit_code = -1;
  int64_t at_ms = 0;
};

class ProgramHarness {
 public:
  explicit ProgramHarness(std::vector<std::string> arguments = {},
                          bool with_install_directory = true);
  ~ProgramHarness();

  // The simulated machine, made at the first call with options() as they
  // stand then: change options() before the first sim() or Run().
  platform::sim::SimPlatform& sim();
  platform::sim::Options& options() { return options_; }
  // Writes the GPIB.CFG that the library finds through $GPIBDIR.
  void WriteGpibConfig(const std::string& text);
  // Runs the program until it exits, runs out of keys or reaches the limit.
  RunOutcome Run();
  std::string File(const std::string& dos_path) { return sim().ReadHostFile(dos_path); }
  std::string drive_c() const { return options_.drive_c; }

 private:
  platform::sim::Options options_;
  std::unique_ptr<platform::sim::SimPlatform> sim_;
};

}  // namespace varn_test
