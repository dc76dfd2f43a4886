// The state of the run, followed line by line as the event log grows:
// what the bench does now (measuring, stopped, ended, safety stop,
// program ended, with the log's own text), the latest reading and its
// age, the last current change, the last events, counts, the series the
// plots draw (bounded: thinned as the measurement grows), and the events
// worth announcing.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sweep_follower.h"
#include "varnlog/log_events.h"
#include "varnlog/log_lines.h"
#include "varnlog/measurements.h"

namespace varn_monitor {

enum class RunPhase { NoLog, Idle, Measuring, Finished, OperatorStop, SafetyStop, ProgramEnded };
// "measuring", "safety_stop", ...: for scripts and metric labels.
const char* PhaseName(RunPhase phase);
// "measuring", "safety stop", ...: for people.
const char* PhaseLabel(RunPhase phase);
constexpr RunPhase kPhases[] = {RunPhase::NoLog,       RunPhase::Idle,         RunPhase::Measuring,
                                RunPhase::Finished,    RunPhase::OperatorStop, RunPhase::SafetyStop,
                                RunPhase::ProgramEnded};

// Something to tell someone about (--on-event).
struct Notice {
  enum class Kind { SafetyStop, FatalError, MeasurementEnd, Silence };
  Kind kind = Kind::MeasurementEnd;
  uint64_t offset = 0;  // just past the log line it is about (silence: the last row)
  double wall_s = 0;    // when it happened, as far as the monitor can tell
  int64_t time_s = 0;   // the seconds the line carries
  std::string clock;    // hh:mm of the line; empty for a silence
  std::string text;     // UTF-8
  int measurement = 0;
  std::string user;
};
const char* NoticeKindName(Notice::Kind kind);

struct LoggedEvent {
  int64_t time_s = 0;
  std::string clock;
  std::string text;  // UTF-8
};

struct Reading {
  uint64_t number = 0;  // data rows in the log up to this one
  varnlog::DataRow row;
  double wall_s = 0;    // when it was written, as far as the monitor can tell
  uint64_t offset = 0;  // just past its line
};

struct CurrentChange {
  double current_a = 0;
  int64_t time_s = 0;
  std::string clock;
  double wall_s = 0;
};

class RunState {
 public:
  // The log is another one now (or gone for good): forget all of it.
  void Reset();
  void SetLogPresent(bool present);

  // One complete line, and the offset just past its line end. Lines come
  // in batches (one read of the file); EndBatch dates them.
  void AddLine(std::string_view line, uint64_t end_offset);
  // The file was last written at modified_s: the batch's last line then,
  // each line before it as many seconds earlier as its time stamp is
  // smaller (the controller's seconds run with the measurement).
  void EndBatch(double modified_s, double now_s);

  // While measuring: the read-outs have stopped when the latest row is
  // older than three times the spacing of the last rows. Announced once
  // per latest row.
  void Check(double now_s);
  // Seconds from now_s until Check would find a silence; none when it
  // cannot (not measuring, spacing not known, already announced).
  std::optional<double> SecondsToSilence(double now_s) const;
  std::vector<Notice> TakeNotices();

  // The maximum cable temperature set on the controller, as its settings
  // file says; none when unknown.
  void SetMaxTemperature(std::optional<double> celsius) {
    if (celsius == max_temperature_c_) return;
    max_temperature_c_ = celsius;
    ++plot_version_;  // the heating plot draws it
  }
  const std::optional<double>& max_temperature_c() const { return max_temperature_c_; }

  bool log_present() const { return log_present_; }
  RunPhase phase() const { return phase_; }
  const LoggedEvent& phase_event() const { return phase_event_; }
  int measurement() const { return measurement_; }
  const std::string& user() const { return user_; }
  const std::string& start_date() const { return start_date_; }
  const std::string& start_clock() const { return start_clock_; }
  const std::optional<Reading>& latest() const { return latest_; }
  std::optional<double> RowSpacing() const;
  std::optional<double> RowAge(double now_s) const;
  bool ReadOutsStopped(double now_s) const;
  const std::optional<CurrentChange>& last_change() const { return last_change_; }
  // The sweep of the present measurement; while measuring only.
  std::optional<int> sweep_step() const;
  std::optional<int> sweep_steps() const;
  std::optional<int64_t> expected_end_s() const;
  // Newest first.
  const std::deque<LoggedEvent>& recent_events() const { return recent_; }

  uint64_t rows() const { return rows_; }
  uint64_t lines() const { return lines_; }
  uint64_t skipped_lines() const { return skipped_; }
  uint64_t safety_stops() const { return safety_stops_; }
  uint64_t errors() const { return errors_; }
  uint64_t measurements_started() const { return measurements_started_; }
  uint64_t end_offset() const { return end_offset_; }

  // The present measurement as the plots draw it: its start event, its
  // changes and end, at most kPlotRows rows spread over it and the latest.
  varnlog::Measurement PlotMeasurement() const;
  // Goes up with every change to what the plots draw.
  uint64_t plot_version() const { return plot_version_; }

  // Where the data rows after row number n begin in the log: the offset
  // of a line at or before the first of them, and the number of rows
  // before that offset.
  std::pair<uint64_t, uint64_t> RowsFrom(uint64_t n) const;

  static constexpr size_t kPlotRows = 1024;
  static constexpr size_t kPlotEvents = 4096;
  static constexpr size_t kRecentEvents = 10;
  static constexpr uint64_t kIndexStride = 256;

 private:
  void AddEvent(const varnlog::Event& event, uint64_t end_offset);
  void FollowEvent(const varnlog::Event& event, const varnlog::EventMeaning& meaning,
                   uint64_t end_offset);
  void StartProgram(const varnlog::Event& event, uint64_t end_offset);
  void StartMeasurement(const varnlog::Event& event);
  void StartPlot(const varnlog::Event& event);
  void AnnounceEvent(const varnlog::Event& event, const varnlog::EventMeaning& meaning,
                     bool was_measuring, uint64_t end_offset);
  void AddRow(const varnlog::DataRow& row, uint64_t end_offset);
  void SetPhase(RunPhase phase, const varnlog::Event& event);
  void Announce(Notice::Kind kind, const varnlog::Event& event, uint64_t end_offset);
  void KeepForPlot(const varnlog::DataRow& row);
  double Dated(int64_t time_s, uint64_t segment, double modified_s) const;

  bool log_present_ = false;
  std::optional<double> max_temperature_c_;
  RunPhase phase_ = RunPhase::NoLog;
  LoggedEvent phase_event_;
  bool program_running_ = false;  // a start without a logged end since
  int measurement_ = 0;
  std::string user_, start_date_, start_clock_;
  std::optional<Reading> latest_;
  std::optional<int64_t> previous_row_time_s_;  // the row before the latest, same measurement
  std::optional<CurrentChange> last_change_;
  SweepFollower sweep_;
  std::deque<LoggedEvent> recent_;
  uint64_t rows_ = 0, lines_ = 0, skipped_ = 0;
  uint64_t safety_stops_ = 0, errors_ = 0, measurements_started_ = 0;
  uint64_t end_offset_ = 0;
  // The controller's seconds start again at each program and measurement start.
  uint64_t segment_ = 0;
  int64_t batch_last_time_s_ = 0;
  // Read in the present batch, dated by EndBatch: with the segment they
  // were read in.
  std::optional<uint64_t> latest_undated_, change_undated_;
  std::vector<std::pair<Notice, uint64_t>> pending_;
  std::vector<Notice> notices_;
  uint64_t silence_noticed_for_ = 0;  // the number of the row a silence was announced after

  varnlog::Measurement plot_;  // rows thinned: every plot_stride_-th of the measurement
  uint64_t plot_stride_ = 1;
  uint64_t plot_row_count_ = 0;
  uint64_t plot_version_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> row_index_;  // (rows before, line offset)
};

}  // namespace varn_monitor
