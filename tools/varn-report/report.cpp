#include "report.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "csv_files.h"
#include "listing.h"
#include "varnlog/plots.h"
#include "varnlog/report_log.h"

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

// One measurement's data rows and plots, taken in while the log is read:
// the rows go to a file as they come (the CSV's body), the plots keep what
// they draw. A later measurement (when the last is reported) begins anew.
class Streamed {
 public:
  explicit Streamed(fs::path body) : body_path_(std::move(body)) {}
  ~Streamed() {
    body_.close();
    std::error_code ignored;
    fs::remove(body_path_, ignored);
  }
  Streamed(const Streamed&) = delete;
  Streamed& operator=(const Streamed&) = delete;

  bool Begin(int number) {
    number_ = number;
    feed_ = PlotFeed{};
    conversion_errors_ = 0;
    body_.close();
    body_.clear();
    body_.rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    body_.open(body_path_, std::ios::binary | std::ios::trunc);
    return body_.good();
  }

  void Row(const Measurement& m, const DataRow& row) {
    if (m.number != number_) Begin(m.number);
    body_ << DataCsvLine(row);
    feed_.Add(m, row);
    conversion_errors_ += ConversionErrors(row);
  }

  int number() const { return number_; }
  const PlotFeed& feed() const { return feed_; }
  size_t conversion_errors() const { return conversion_errors_; }

  // The data CSV: its header, then the body, each line completed with the
  // empty cells of the extra temperatures where the measurement has them.
  bool WriteDataCsv(const Measurement& m, const fs::path& path) {
    body_.close();
    if (!body_) return false;
    std::ifstream in(body_path_, std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << DataCsvHeader(m.extra_temperatures);
    std::string line;
    while (std::getline(in, line)) {
      if (m.extra_temperatures &&
          std::count(line.begin(), line.end(), ',') == static_cast<int64_t>(kBasicColumns))
        line += kNoExtraTemperatures;
      out << line << '\n';
    }
    out.close();
    return !in.bad() && static_cast<bool>(out);
  }

 private:
  fs::path body_path_;
  std::ofstream body_;
  std::array<char, 1 << 16> buffer_{};
  int number_ = -1;
  PlotFeed feed_;
  size_t conversion_errors_ = 0;
};

bool Written(const fs::path& path, bool ok, std::ostream& out, std::ostream& err) {
  if (!ok) {
    err << "varn-report: cannot write " << path.string() << ": " << std::strerror(errno) << "\n";
    return false;
  }
  out << "wrote " << path.string() << "\n";
  return true;
}

int WriteReport(const Measurement& m, Streamed& streamed, const Options& options, std::ostream& out,
                std::ostream& err) {
  const fs::path input(options.input);
  const std::string source = input.filename().string();
  const fs::path dir(options.output_dir);
  // A measurement without rows handed over has none (or another's, which
  // it must not show).
  if (streamed.number() != m.number && !streamed.Begin(m.number)) {
    err << "varn-report: cannot write in " << dir.string() << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  const std::string base = input.stem().string() + "-m" + std::to_string(m.number) + "-";
  const PlotFeed& feed = streamed.feed();
  if (!Written(dir / (base + "data.csv"), streamed.WriteDataCsv(m, dir / (base + "data.csv")), out,
               err))
    return 1;
  const std::pair<std::string, std::string> files[] = {
      {"events.csv", EventsCsv(m)},
      {"heating-curve.svg", SvgOf(feed.HeatingCurve(m, source))},
      {"resistance-temperature.svg", SvgOf(feed.Resistance(m, source))},
      {"power-current.svg", SvgOf(feed.Power(m, source))},
  };
  for (const auto& [name, content] : files)
    if (!WriteFile(dir / (base + name), content, out, err)) return 1;
  out << "measurement " << m.number << ": " << m.row_count << " data rows, " << m.events.size()
      << " events\n";
  if (const size_t errors = streamed.conversion_errors())
    err << "varn-report: measurement " << m.number << ": " << errors
        << (errors == 1 ? " cell holds" : " cells hold") << " no number and "
        << (errors == 1 ? "is" : "are") << " left empty\n";
  for (const std::string& note : LeftOutNotes(feed.left_out()))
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
std::optional<Log> ReadInput(const Options& options, const RowSink& sink, std::ostream& err) {
  std::ifstream in(options.input, std::ios::binary);
  std::error_code ignored;
  if (!in || fs::is_directory(options.input, ignored)) {
    err << "varn-report: cannot read " << options.input << ": "
        << (in ? "a directory" : std::strerror(errno)) << "\n";
    return std::nullopt;
  }
  Log log = ReadLog(in, KeepFor(options), sink);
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

// The topmost directory of dir that is not there yet; empty when dir is.
fs::path FirstMissing(const fs::path& dir) {
  std::error_code ignored;
  fs::path missing;
  for (fs::path p = fs::absolute(dir, ignored); !p.empty() && !fs::exists(p, ignored);
       p = p.parent_path()) {
    missing = p;
    if (p == p.parent_path()) break;
  }
  return missing;
}

// The rows go to the report as they are read, in one pass; the CSV's body
// waits beside the report until the measurement is known. A report that
// writes nothing leaves no directory behind.
int Report(const Options& options, std::ostream& out, std::ostream& err) {
  const fs::path dir(options.output_dir);
  const fs::path made = FirstMissing(dir);
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) {
    err << "varn-report: cannot make " << dir.string() << ": " << error.message() << "\n";
    return 1;
  }
  int code = 1;
  {
    const fs::path input(options.input);
    Streamed streamed(dir / ("." + input.stem().string() + "-data.csv.partial"));
    const std::optional<Log> log = ReadInput(
        options, [&](const Measurement& m, const DataRow& row) { streamed.Row(m, row); }, err);
    const Measurement* m = log ? FindMeasurement(*log, options.measurement) : nullptr;
    if (log && (!m || (!options.measurement && IsEmpty(*m))))
      err << "varn-report: " << NoSuchMeasurement(*log, options) << "\n";
    else if (m)
      code = WriteReport(*m, streamed, options, out, err);
  }
  if (code != 0 && !made.empty()) fs::remove_all(made, error);
  return code;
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
  if (!options.list) return Report(options, out, err);
  const std::optional<Log> log = ReadInput(options, nullptr, err);
  if (!log) return 1;
  out << ListingText(*log, fs::path(options.input).filename().string());
  return 0;
}

}  // namespace varn_report
