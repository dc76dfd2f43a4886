#include "report.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "csv_files.h"
#include "listing.h"
#include "plots.h"
#include "report_log.h"

namespace varn_report {

const char* const kUsage =
    "usage: varn-report [--list] [--measurement N] [--output-dir DIR] FILE\n"
    "  FILE               the event log VARN.LOG or a personal output file\n"
    "  --list             list the measurements in FILE and write nothing\n"
    "  --measurement N    report measurement N (default: the last one; 0 is\n"
    "                     what comes before the first start)\n"
    "  --output-dir DIR   where the CSV and SVG files go (default: .)\n";

namespace {

constexpr size_t kSkippedShown = 20;

namespace fs = std::filesystem;

bool ParseNumber(const std::string& text, int& number) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  number = std::stoi(text);
  return true;
}

void ReportSkipped(const Log& log, const std::string& source, std::ostream& err) {
  if (log.skipped.empty()) return;
  err << "varn-report: " << source << ": " << log.skipped.size()
      << (log.skipped.size() == 1 ? " line" : " lines") << " skipped:\n";
  for (size_t i = 0; i < log.skipped.size() && i < kSkippedShown; ++i)
    err << "  line " << log.skipped[i].line_number << ": " << log.skipped[i].problem << "\n";
  if (log.skipped.size() > kSkippedShown)
    err << "  ... and " << log.skipped.size() - kSkippedShown << " more\n";
}

KeepRows KeepFor(const Options& options) {
  if (options.list) return {KeepRows::Which::None, 0};
  if (options.measurement) return {KeepRows::Which::One, *options.measurement};
  return {KeepRows::Which::Last, 0};
}

bool WriteFile(const fs::path& path, const std::string& content, std::ostream& out,
               std::ostream& err) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  file.close();
  if (!file) {
    err << "varn-report: cannot write " << path.string() << ": " << std::strerror(errno) << "\n";
    return false;
  }
  out << "wrote " << path.string() << "\n";
  return true;
}

std::string NoSuchMeasurement(const Log& log, const Options& options) {
  const std::string file = fs::path(options.input).filename().string();
  if (!options.measurement) return "no measurement in " + file;
  const int last = static_cast<int>(log.measurements.size()) - 1;
  return "no measurement " + std::to_string(*options.measurement) + " in " + file +
         (last > 0 ? "; it holds measurements 1 to " + std::to_string(last)
                   : "; it holds no start event") +
         " (see --list)";
}

bool IsEmpty(const Measurement& m) { return m.number == 0 && m.row_count == 0; }

int WriteReport(const Measurement& m, const Options& options, std::ostream& out,
                std::ostream& err) {
  const fs::path input(options.input);
  const std::string source = input.filename().string();
  const fs::path dir(options.output_dir);
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) {
    err << "varn-report: cannot make " << dir.string() << ": " << error.message() << "\n";
    return 1;
  }
  const std::string base = input.stem().string() + "-m" + std::to_string(m.number) + "-";
  const std::pair<std::string, std::string> files[] = {
      {"data.csv", DataCsv(m)},
      {"events.csv", EventsCsv(m)},
      {"heating-curve.svg", SvgOf(HeatingCurvePlot(m, source))},
      {"resistance-temperature.svg", SvgOf(ResistancePlot(m, source))},
      {"power-current.svg", SvgOf(PowerPlot(m, source))},
  };
  for (const auto& [name, content] : files)
    if (!WriteFile(dir / (base + name), content, out, err)) return 1;
  out << "measurement " << m.number << ": " << m.rows.size() << " data rows, " << m.events.size()
      << " events\n";
  if (const size_t errors = ConversionErrors(m))
    err << "varn-report: measurement " << m.number << ": " << errors
        << (errors == 1 ? " cell holds" : " cells hold") << " no number and "
        << (errors == 1 ? "is" : "are") << " left empty\n";
  for (const std::string& note : LeftOutNotes(m))
    err << "varn-report: measurement " << m.number << ": " << note << "\n";
  return 0;
}

// One argument, with its value when it takes one; i moves past both.
bool TakeArgument(const std::vector<std::string>& args, size_t& i, Options& options,
                  std::string& error) {
  const std::string& arg = args[i];
  auto value = [&](std::string& into) {
    if (i + 1 >= args.size()) {
      error = arg + " needs a value";
      return false;
    }
    into = args[++i];
    return true;
  };
  if (arg == "--help" || arg == "-h") {
    options.help = true;
  } else if (arg == "--list") {
    options.list = true;
  } else if (arg == "--measurement" || arg == "-m") {
    std::string text;
    int number = 0;
    if (!value(text)) return false;
    if (!ParseNumber(text, number)) {
      error = "--measurement takes a number 0 or above, not \"" + text + "\"";
      return false;
    }
    options.measurement = number;
  } else if (arg == "--output-dir" || arg == "-o") {
    return value(options.output_dir);
  } else if (arg.size() > 1 && arg[0] == '-') {
    error = "unknown option " + arg;
    return false;
  } else if (!options.input.empty()) {
    error = "one file only, not also " + arg;
    return false;
  } else {
    options.input = arg;
  }
  return true;
}

// The log, with its skipped lines reported; none when it cannot be read.
std::optional<Log> ReadInput(const Options& options, std::ostream& err) {
  std::ifstream in(options.input, std::ios::binary);
  std::error_code ignored;
  if (!in || fs::is_directory(options.input, ignored)) {
    err << "varn-report: cannot read " << options.input << ": "
        << (in ? "a directory" : std::strerror(errno)) << "\n";
    return std::nullopt;
  }
  Log log = ReadLog(in, KeepFor(options));
  if (in.bad()) {
    err << "varn-report: reading " << options.input << " failed\n";
    return std::nullopt;
  }
  const std::string source = fs::path(options.input).filename().string();
  ReportSkipped(log, source, err);
  if (log.kind == FileKind::Unknown)
    err << "varn-report: " << source << ": " << KindText(log.kind) << "; read as an event log\n";
  return log;
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, Options& options, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i)
    if (!TakeArgument(args, i, options, error)) return false;
  if (options.input.empty() && !options.help) {
    error = "no file given";
    return false;
  }
  return true;
}

int RunReport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options options;
  std::string error;
  if (!ParseArguments(args, options, error)) {
    err << "varn-report: " << error << "\n" << kUsage;
    return 2;
  }
  if (options.help) {
    out << kUsage;
    return 0;
  }
  const std::optional<Log> log = ReadInput(options, err);
  if (!log) return 1;
  if (options.list) {
    out << ListingText(*log, fs::path(options.input).filename().string());
    return 0;
  }
  const Measurement* m = FindMeasurement(*log, options.measurement);
  if (!m || (!options.measurement && IsEmpty(*m))) {
    err << "varn-report: " << NoSuchMeasurement(*log, options) << "\n";
    return 1;
  }
  return WriteReport(*m, options, out, err);
}

}  // namespace varn_report
