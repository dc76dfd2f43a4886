// Stand-in until the terminal platform lands: the simulated machine.
#include "platform/linux/linux_platform.h"

#include <cstdlib>

#include "platform/sim/sim_platform.h"

namespace platform::linux_host {

std::unique_ptr<Backend> MakeLinuxPlatform(int argc, char** argv) {
  sim::Options options;
  const char* home = std::getenv("HOME");
  options.drive_c = std::string(home ? home : "/tmp") + "/varn-drive-c";
  for (int i = 1; i < argc; ++i) options.arguments.push_back(argv[i]);
  return std::make_unique<sim::SimPlatform>(options);
}

}  // namespace platform::linux_host
