// The process: the real machine, then the program.
#include "app/program.h"
#include "platform/linux/linux_platform.h"

int main(int argc, char** argv) {
  auto machine = platform::linux_host::MakeLinuxPlatform(argc, argv);
  RunProgram();
}
