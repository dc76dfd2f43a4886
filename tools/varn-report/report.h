// The varn-report command: reads an event log or a personal output file of
// the controller and writes, for one measurement, its data rows and its
// events as CSV and three plots as SVG; or lists the measurements.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace varn_report {

struct Options {
  std::string input;
  bool list = false;
  bool help = false;
  std::optional<int> measurement;  // none: the last
  std::string output_dir = ".";
};

// False with a message on a bad command line.
bool ParseArguments(const std::vector<std::string>& args, Options& options, std::string& error);

extern const char* const kUsage;

// Exit codes: 0 done, 1 the file could not be read or written or holds no
// such measurement, 2 a bad command line. Skipped lines and cells without
// a number are reported on err and never stop the report.
int RunReport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace varn_report
