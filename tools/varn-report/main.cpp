#include <iostream>
#include <string>
#include <vector>

#include "report.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return varn_report::RunReport(args, std::cout, std::cerr);
}
