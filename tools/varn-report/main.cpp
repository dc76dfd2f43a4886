#include <iostream>
#include <string>
#include <vector>

#include "report.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--version") {
      std::cout << "varn-report " VARN_VERSION "\n";
      return 0;
    }
  }
  return varn_report::RunReport(args, std::cout, std::cerr);
}
