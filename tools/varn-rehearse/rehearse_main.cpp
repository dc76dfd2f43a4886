/*
 * Answers --version and --help itself and passes all other arguments on to RunRehearse, whose
 * result becomes the exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "rehearse_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Looks at every argument first, so "PLAN --help" prints the help and rehearses nothing; of the
  // two options, the earlier one wins.
  for (const std::string& arg : args) {
    if (arg == "--version") {
      std::cout << "varn-rehearse " VARN_VERSION "\n";
      return 0;
    }
    if (arg == "--help") {
      std::cout << "usage: varn-rehearse PLAN [--cfg GPIB.CFG] [--log OUT] [--svg OUT]\n"
                   "       varn-rehearse --replay LOG [--measurement N] [--cfg GPIB.CFG]\n"
                   "Runs a measurement plan through the controller in virtual time on the\n"
                   "simulated bench, or replays a logged measurement against it.\n";
      return 0;
    }
  }
  return varn_rehearse::RunRehearse(args, std::cout, std::cerr);
}
