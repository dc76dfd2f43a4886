// The process: the real machine, then the program.
#include "core/program.h"
#include "platform/linux/linux_platform.h"

int main(int argc, char** argv) {
  auto machine = platform::linux_host::MakeLinuxPlatform(argc, argv);
  platform::Exit(RunProgram());
}
