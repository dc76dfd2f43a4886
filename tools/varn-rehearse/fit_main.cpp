/*
 * Answers --version and --help itself, wherever they stand among the arguments, the first one
 * found winning; other calls go to RunFit, whose result becomes the exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "fit_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--version") {
      std::cout << "varn-fit " VARN_VERSION "\n";
      return 0;
    }
    if (arg == "--help") {
      std::cout << "usage: varn-fit LOG [--measurement N] [--cfg]\n"
                   "Fits the cable's model (R20, alpha, Rth, C) to a logged measurement;\n"
                   "--cfg prints the sim.* lines for GPIB.CFG.\n";
      return 0;
    }
  }
  return varn_rehearse::RunFit(args, std::cout, std::cerr);
}
