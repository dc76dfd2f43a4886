#include <iostream>
#include <string>
#include <vector>

#include "monitor_main.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return varn_monitor::RunMonitor(args, std::cout, std::cerr);
}
