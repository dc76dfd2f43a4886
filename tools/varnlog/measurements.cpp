#include "varnlog/measurements.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "varnlog/log_events.h"

namespace varnlog {

namespace {

constexpr std::string_view kUserPrefix = "User ";
constexpr std::string_view kRangeMinimum = "minimum current to be set: ";
constexpr std::string_view kRangeMaximum = "maximum current to be set: ";
constexpr std::string_view kStepSize = "Step size current: ";
constexpr std::string_view kPersonalFile = "Extra file initiated as: ";
constexpr std::string_view kEnvironment = "Environment temperature: ";
constexpr std::string_view kNotConfirmed = " did not confirm Preview!";

// Events the start sequence writes before its start event.
constexpr std::array<std::string_view, 7> kSetupEvents{
    "Will measure upwards",
    "Will measure downwards",
    kRangeMinimum,
    kStepSize,
    "New MeasureIntervall!",
    kPersonalFile,
    kEnvironment,
};

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// "<number> A" or "<number> deg C": the number alone.
std::string Quantity(std::string_view text, std::string_view unit) {
  const size_t at = text.find(unit);
  return Trimmed(text.substr(0, at));
}

bool IsSetupEvent(std::string_view text) {
  return std::any_of(kSetupEvents.begin(), kSetupEvents.end(),
                     [&](std::string_view setup) { return StartsWith(text, setup); });
}

bool ParseStart(std::string_view text, Measurement& m) {
  std::optional<StartEvent> start = ParseStartEvent(text);
  if (!start) return false;
  m.user = std::move(start->user);
  m.date = std::move(start->date);
  return true;
}

class Splitter {
 public:
  Splitter(KeepRows keep, const RowSink& sink) : keep_(keep), sink_(sink) {
    log_.measurements.emplace_back();
  }

  void Add(const Event& event) {
    Measurement probe;
    if (ParseStart(event.text, probe)) return Start(event, std::move(probe));
    Measurement& m = log_.measurements.back();
    if (m.number > 0 && m.end.empty()) m.end = MeaningOf(event.text).ending;
    m.events.push_back(event);
  }

  void Add(const DataRow& row) {
    Measurement& m = log_.measurements.back();
    ++m.row_count;
    m.last_row_time_s = row.time_s;
    if (row.columns > kBasicColumns) m.extra_temperatures = true;
    if (!Keeps(m.number)) return;
    if (sink_)
      sink_(m, row);
    else
      m.rows.push_back(row);
  }

  Log& log() { return log_; }

 private:
  bool Keeps(int number) const {
    switch (keep_.which) {
      case KeepRows::Which::One:
        return keep_.number == number;
      case KeepRows::Which::None:
        return false;
      default:
        return true;
    }
  }

  void Start(const Event& event, Measurement m) {
    Measurement& previous = log_.measurements.back();
    m.number = previous.number + 1;
    m.clock = event.clock;
    TakeSetup(previous.events, m);
    m.events.push_back(event);
    if (keep_.which == KeepRows::Which::Last) previous.rows = {};
    log_.measurements.push_back(std::move(m));
  }

  // The setup events since the last start sequence ended (a start, a
  // preview not confirmed, a program start) move to the new measurement.
  static void TakeSetup(std::vector<Event>& events, Measurement& m) {
    const auto boundary = std::find_if(events.rbegin(), events.rend(), [](const Event& e) {
                            return IsSequenceBoundary(e.text);
                          }).base();
    const auto setup = std::stable_partition(boundary, events.end(),
                                             [](const Event& e) { return !IsSetupEvent(e.text); });
    for (auto e = setup; e != events.end(); ++e) ReadSetting(e->text, m.settings);
    m.events.assign(std::make_move_iterator(setup), std::make_move_iterator(events.end()));
    events.erase(setup, events.end());
  }

  KeepRows keep_;
  const RowSink& sink_;
  Log log_;
};

FileKind KindOf(std::string_view first_line) {
  if (IsTitleLine(first_line)) return FileKind::EventLog;
  if (IsColumnHeaderLine(first_line)) return FileKind::PersonalFile;
  return FileKind::Unknown;
}

void Skip(Log& log, size_t line_number, std::string problem) {
  log.skipped.push_back({line_number, std::move(problem)});
}

}  // namespace

void ReadSetting(std::string_view text, Settings& s) {
  if (text == "Will measure upwards") s.upwards = true;
  if (text == "Will measure downwards") s.downwards = true;
  if (StartsWith(text, kRangeMinimum)) {
    const std::string_view rest = text.substr(kRangeMinimum.size());
    s.minimum_a = Quantity(rest, " A");
    const size_t maximum = rest.find(kRangeMaximum);
    if (maximum != std::string_view::npos)
      s.maximum_a = Quantity(rest.substr(maximum + kRangeMaximum.size()), " A");
  }
  if (StartsWith(text, kStepSize)) s.step_a = Quantity(text.substr(kStepSize.size()), " A");
  if (StartsWith(text, kPersonalFile)) s.personal_file = Trimmed(text.substr(kPersonalFile.size()));
  if (StartsWith(text, kEnvironment))
    s.environment_c = Quantity(text.substr(kEnvironment.size()), " deg C");
}

bool IsSequenceBoundary(std::string_view text) {
  Measurement ignored;
  return text == "Programmstart" || ParseStart(text, ignored) ||
         (StartsWith(text, kUserPrefix) && text.size() >= kNotConfirmed.size() &&
          text.substr(text.size() - kNotConfirmed.size()) == kNotConfirmed);
}

Log ReadLog(std::istream& in, KeepRows keep) { return ReadLog(in, keep, nullptr); }

Log ReadLog(std::istream& in, KeepRows keep, const RowSink& sink) {
  Splitter splitter(keep, sink);
  LineReader reader(in);
  while (const std::optional<LineReader::Line> line = reader.Next()) {
    if (line->number == 1) splitter.log().kind = KindOf(line->bytes);
    if (!line->complete) {
      Skip(splitter.log(), line->number, "cut off: no line end at the end of the file");
      break;
    }
    const ParsedLine parsed = ParseLine(line->bytes, line->number);
    switch (parsed.kind) {
      case ParsedLine::Kind::Event:
        splitter.Add(parsed.event);
        break;
      case ParsedLine::Kind::Row:
        splitter.Add(parsed.row);
        break;
      case ParsedLine::Kind::Malformed:
        Skip(splitter.log(), line->number, parsed.problem);
        break;
      default:
        break;
    }
  }
  return std::move(splitter.log());
}

const Measurement* FindMeasurement(const Log& log, std::optional<int> number) {
  if (!number) return &log.measurements.back();
  if (*number < 0 || *number >= static_cast<int>(log.measurements.size())) return nullptr;
  return &log.measurements[static_cast<size_t>(*number)];
}

std::vector<const Measurement*> ListedMeasurements(const Log& log) {
  std::vector<const Measurement*> listed;
  for (const Measurement& m : log.measurements)
    if (m.number > 0 || m.row_count > 0) listed.push_back(&m);
  return listed;
}

}  // namespace varnlog

namespace varnlog {

std::string StartText(const Measurement& m) {
  if (m.number == 0) return "before the first start";
  int year = 0, month = 0, day = 0;
  char end = 0;
  std::string date = m.date;
  if (std::sscanf(m.date.c_str(), "%d-%d-%d%c", &year, &month, &day, &end) == 3 && month >= 1 &&
      month <= 12 && day >= 1 && day <= 31 && year >= 0 && year <= 9999) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    date = buffer;
  }
  return date.empty() ? m.clock : date + " " + m.clock;
}

}  // namespace varnlog
