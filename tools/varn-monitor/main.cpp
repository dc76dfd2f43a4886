#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

#include "monitor_main.h"

int main(int argc, char** argv) {
  // Each of the server's many threads would otherwise get a heap of its
  // own, and keep what it once needed: two heaps keep the monitor small
  // with fifty answers being written at once.
  mallopt(M_ARENA_MAX, 2);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return varn_monitor::RunMonitor(args, std::cout, std::cerr);
}
