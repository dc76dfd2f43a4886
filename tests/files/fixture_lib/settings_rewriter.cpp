// Rewrites the settings record "C:\VARN\VARN.INF" for ever, alternating
// between two records, through the program's own UpdateFileInfo and the
// file layer both machines share. A test kills it at random instants.
//
// Usage: settings_rewriter <directory standing for drive C:>
// Writes "r" to stdout once it is about to begin, then "." after every
// completed rewrite.
#include <unistd.h>

#include "core/module_reset.h"
#include "core/state.h"
#include "files/settings_file.h"
#include "platform/sim/sim_platform.h"
#include "tests/files/fixture_lib/rewriter_records.h"

namespace {

void Say(char c) {
  while (::write(STDOUT_FILENO, &c, 1) < 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  ResetAllModules();
  platform::sim::Options options;
  options.drive_c = argv[1];
  options.durable_files = true;  // as on the real machine
  platform::sim::SimPlatform machine(options);
  Say('r');
  for (bool second = true;; second = !second) {
    Info = rewriter::Record(second);
    UpdateFileInfo();
    Say('.');
  }
}
