// A log split into measurements. Each measurement begins at its start
// event "User <name> startet a new Measurement! Date: <y-m-d>" and runs to
// the next one. The events of the start sequence that come just before the
// start event (directions, current range, personal output file, environment
// temperature) belong to the measurement they set up. Whatever comes before
// the first start event is measurement 0.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnlog/log_lines.h"

namespace varnlog {

enum class FileKind { EventLog, PersonalFile, Unknown };

// The settings as the start sequence logged them; texts as logged, trimmed.
struct Settings {
  bool upwards = false;
  bool downwards = false;
  std::string minimum_a;
  std::string maximum_a;
  std::string step_a;
  std::string environment_c;
  std::string personal_file;
};

// A setup event (directions, range, step, personal file, environment
// temperature) read into s; other texts leave it as it is.
void ReadSetting(std::string_view text, Settings& s);
// A line after which a start sequence begins anew: "Programmstart", a
// start event, a preview not confirmed.
bool IsSequenceBoundary(std::string_view text);

struct Measurement {
  int number = 0;
  std::string user;
  std::string date;   // as logged (y-m-d without leading zeros)
  std::string clock;  // hh:mm of the start event
  Settings settings;
  std::string end;  // how it ended; empty when the log does not say
  std::vector<Event> events;
  std::vector<DataRow> rows;  // only for the measurement whose rows are kept
  size_t row_count = 0;
  std::optional<int64_t> last_row_time_s;
  bool extra_temperatures = false;  // a row carried the five extra temperatures
};

struct SkippedLine {
  size_t line_number = 0;
  std::string problem;
};

struct Log {
  FileKind kind = FileKind::Unknown;
  std::vector<Measurement> measurements;  // [0] is measurement 0
  std::vector<SkippedLine> skipped;
};

// The log grows for ever: only one measurement keeps its data rows in
// memory, the others are counted.
struct KeepRows {
  enum class Which { Last, One, All, None } which = Which::Last;
  int number = 0;  // Which::One
};

Log ReadLog(std::istream& in, KeepRows keep = {});

// The rows of the measurements KeepRows names, handed over one at a time
// as they are read instead of kept: a measurement of a year has a million.
// The measurement is the one the row belongs to, with its events so far.
using RowSink = std::function<void(const Measurement&, const DataRow&)>;
Log ReadLog(std::istream& in, KeepRows keep, const RowSink& sink);

// The measurement to report: the one numbered, or the last one (measurement
// 0 only when the log holds no start event). Null when there is no such one.
const Measurement* FindMeasurement(const Log& log, std::optional<int> number);

// The measurements worth listing: all that began at a start event, and
// measurement 0 when it holds data rows.
std::vector<const Measurement*> ListedMeasurements(const Log& log);

}  // namespace varnlog

namespace varnlog {

// "2024-03-07 09:05" from the start event ("2024-3-7", "09:05"); the date
// as logged when it is no y-m-d.
std::string StartText(const Measurement& m);

}  // namespace varnlog
