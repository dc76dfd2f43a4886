/*
 * Follows the event log and keeps the run's phase, its latest row and current change, a thinned
 * plot series and the notices to send. AddLine parses a line and hands it to AddEvent or AddRow,
 * which update the state at once but leave wall-clock times open. EndBatch has to follow each
 * batch: it fills in those times and moves the pending notices to where TakeNotices finds them.
 * Check compares the dated latest row with the present time, so it belongs after EndBatch.
 * segment_ goes up wherever the log's seconds start again, which keeps seconds from different
 * starts from being compared.
 */
#include "run_state.h"

#include <algorithm>

#include "varnlog/cp437.h"

namespace varn_monitor {

using varnlog::DataRow;
using varnlog::Event;
using varnlog::EventKind;
using varnlog::ParsedLine;

const char* PhaseName(RunPhase phase) {
  switch (phase) {
    case RunPhase::NoLog:
      return "no_log";
    case RunPhase::Idle:
      return "idle";
    case RunPhase::Measuring:
      return "measuring";
    case RunPhase::Finished:
      return "finished";
    case RunPhase::OperatorStop:
      return "stopped_by_operator";
    case RunPhase::SafetyStop:
      return "safety_stop";
    case RunPhase::ProgramEnded:
      return "program_ended";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new phase has no name here.
  return "";
}

const char* PhaseLabel(RunPhase phase) {
  switch (phase) {
    case RunPhase::NoLog:
      return "no event log yet";
    case RunPhase::Idle:
      return "idle";
    case RunPhase::Measuring:
      return "measuring";
    case RunPhase::Finished:
      return "ended";
    case RunPhase::OperatorStop:
      return "stopped by the operator";
    case RunPhase::SafetyStop:
      return "safety stop";
    case RunPhase::ProgramEnded:
      return "program ended";
  }
  return "";
}

const char* NoticeKindName(Notice::Kind kind) {
  switch (kind) {
    case Notice::Kind::SafetyStop:
      return "safety_stop";
    case Notice::Kind::FatalError:
      return "fatal_error";
    case Notice::Kind::MeasurementEnd:
      return "measurement_end";
    case Notice::Kind::Silence:
      return "silence";
  }
  return "";
}

// Only the presence of the log survives; notices not yet taken are dropped too. SetLogPresent then
// moves the phase from NoLog to Idle if there is a log.
void RunState::Reset() {
  const bool present = log_present_;
  *this = RunState();
  SetLogPresent(present);
}

void RunState::SetLogPresent(bool present) {
  log_present_ = present;
  // Only NoLog moves on, so a repeated call does not overwrite a phase read from the log.
  if (present && phase_ == RunPhase::NoLog) phase_ = RunPhase::Idle;
}

void RunState::AddLine(std::string_view line, uint64_t end_offset) {
  // A line starts where the one before it ended, so lines have to come in file order, with none
  // left out, for the row index to point at line starts.
  const uint64_t start = end_offset_;
  end_offset_ = end_offset;
  ++lines_;
  const ParsedLine parsed = varnlog::ParseLine(line, static_cast<size_t>(lines_));
  switch (parsed.kind) {
    case ParsedLine::Kind::Event:
      // Events and rows both move this mark; Dated counts back from it when the batch ends.
      batch_last_time_s_ = parsed.event.time_s;
      AddEvent(parsed.event, end_offset);
      break;
    case ParsedLine::Kind::Row:
      batch_last_time_s_ = parsed.row.time_s;
      // Comes before AddRow raises rows_, so the entry holds the number of rows before this line:
      // 0, 256, 512 and so on.
      if (rows_ % kIndexStride == 0) row_index_.emplace_back(rows_, start);
      AddRow(parsed.row, end_offset);
      break;
    case ParsedLine::Kind::Malformed:
      ++skipped_;
      break;
    default:
      break;
  }
}

void RunState::AddEvent(const Event& event, uint64_t end_offset) {
  recent_.push_front({event.time_s, event.clock, event.text});
  if (recent_.size() > kRecentEvents) recent_.pop_back();
  const varnlog::EventMeaning meaning = varnlog::MeaningOf(event.text);
  // Taken before FollowEvent changes the phase; AnnounceEvent needs it to tell whether this line
  // ended a measurement.
  const bool was_measuring = phase_ == RunPhase::Measuring;
  sweep_.Add(event, meaning.kind);
  if (meaning.supply_not_cleared) ++errors_;
  FollowEvent(event, meaning, end_offset);
  if (meaning.kind == EventKind::CurrentChange || !meaning.ending.empty()) {
    // Past kPlotEvents, further events are left out of the plot, which bounds its memory in a long
    // measurement.
    if (plot_.events.size() < kPlotEvents && meaning.kind != EventKind::ProgramStart)
      plot_.events.push_back(event);
    ++plot_version_;
  }
  AnnounceEvent(event, meaning, was_measuring, end_offset);
}

void RunState::FollowEvent(const Event& event, const varnlog::EventMeaning& meaning,
                           uint64_t end_offset) {
  switch (meaning.kind) {
    case EventKind::ProgramStart:
      StartProgram(event, end_offset);
      break;
    case EventKind::MeasurementStart:
      StartMeasurement(event);
      break;
    case EventKind::CurrentChange:
      if (const std::optional<double> to = varnlog::ChangedCurrent(event.text)) {
        // The wall time stays 0 until EndBatch, which dates the change using the segment kept
        // beside it. A text without a readable current leaves the previous change in place.
        last_change_ = CurrentChange{*to, event.time_s, event.clock, 0};
        change_undated_ = segment_;
      }
      break;
    // The end of a measurement is not the end of the program: program_running_ stays set, so a
    // program start that follows with no program end between them counts as an error.
    case EventKind::Finished:
      SetPhase(RunPhase::Finished, event);
      break;
    case EventKind::OperatorStop:
      SetPhase(RunPhase::OperatorStop, event);
      break;
    case EventKind::SafetyStop:
      ++safety_stops_;
      // The safety stop counts as the program's logged end, so the next program start is not
      // reported as following a crash.
      program_running_ = false;
      SetPhase(RunPhase::SafetyStop, event);
      Announce(Notice::Kind::SafetyStop, event, end_offset);
      break;
    case EventKind::StopFromOutside:
    case EventKind::ProgramEnd:
      program_running_ = false;
      SetPhase(RunPhase::ProgramEnded, event);
      break;
    case EventKind::Problem:
      // AddEvent has already counted a supply that was not cleared; without this test such a line
      // would count twice.
      if (!meaning.supply_not_cleared) ++errors_;
      break;
    case EventKind::Other:
      break;
  }
}

void RunState::StartProgram(const Event& event, uint64_t end_offset) {
  // Raised before the announcement, because the event's seconds belong to the new segment. The
  // notice still carries the number and user of the measurement before, which are not reset here.
  ++segment_;
  if (program_running_) {
    // The program before this one ended without a word in the log.
    ++errors_;
    // A copy gets the explanation, so phase_event_ below keeps the log's own text.
    Event unlogged = event;
    unlogged.text =
        "Programmstart with no end of the program before it in the log (a fatal error, a "
        "crash, a kill or a power cut)";
    Announce(Notice::Kind::FatalError, unlogged, end_offset);
  }
  program_running_ = true;
  SetPhase(RunPhase::Idle, event);
}

void RunState::StartMeasurement(const Event& event) {
  ++segment_;
  ++measurements_started_;
  ++measurement_;
  const std::optional<varnlog::StartEvent> start = varnlog::ParseStartEvent(event.text);
  // A start line that does not parse still starts a measurement, with user and date empty.
  user_ = start ? start->user : "";
  start_date_ = start ? start->date : "";
  start_clock_ = event.clock;
  // Rows of the measurement before must not count towards the spacing or age of this one;
  // RowSpacing gives none until two new rows have come.
  latest_.reset();
  latest_undated_.reset();
  previous_row_time_s_.reset();
  last_change_.reset();
  change_undated_.reset();
  // StartPlot copies the number, user, date and clock from the members, so they have to be set by
  // now.
  StartPlot(event);
  program_running_ = true;
  SetPhase(RunPhase::Measuring, event);
}

void RunState::StartPlot(const Event& event) {
  plot_ = varnlog::Measurement{};
  plot_.number = measurement_;
  plot_.user = user_;
  plot_.date = start_date_;
  plot_.clock = start_clock_;
  plot_.events.push_back(event);
  plot_stride_ = 1;
  plot_row_count_ = 0;
  ++plot_version_;
}

// One line, one announcement: a clear that did not go out is the worst.
void RunState::AnnounceEvent(const Event& event, const varnlog::EventMeaning& meaning,
                             bool was_measuring, uint64_t end_offset) {
  // A measurement end needs the phase to have been Measuring before the line, so a program end
  // after a logged finish brings no second notice. FollowEvent announces safety stops itself.
  if (meaning.supply_not_cleared)
    Announce(Notice::Kind::FatalError, event, end_offset);
  else if (was_measuring && meaning.kind != EventKind::SafetyStop && !meaning.ending.empty() &&
           meaning.kind != EventKind::ProgramStart)
    Announce(Notice::Kind::MeasurementEnd, event, end_offset);
}

std::optional<int> RunState::sweep_step() const {
  return phase_ == RunPhase::Measuring ? sweep_.step() : std::nullopt;
}

std::optional<int> RunState::sweep_steps() const {
  return phase_ == RunPhase::Measuring ? sweep_.steps() : std::nullopt;
}

std::optional<int64_t> RunState::expected_end_s() const {
  return phase_ == RunPhase::Measuring ? sweep_.end_time_s() : std::nullopt;
}

void RunState::SetPhase(RunPhase phase, const Event& event) {
  phase_ = phase;
  phase_event_ = {event.time_s, event.clock, event.text};
}

void RunState::Announce(Notice::Kind kind, const Event& event, uint64_t end_offset) {
  Notice notice;
  notice.kind = kind;
  notice.offset = end_offset;
  notice.time_s = event.time_s;
  notice.clock = event.clock;
  notice.text = event.text;
  notice.measurement = measurement_;
  notice.user = user_;
  // Held back with its segment until EndBatch can date it.
  pending_.emplace_back(std::move(notice), segment_);
}

void RunState::AddRow(const DataRow& row, uint64_t end_offset) {
  ++rows_;
  // Has to come before latest_ is replaced: RowSpacing is the difference of these two time stamps.
  if (latest_) previous_row_time_s_ = latest_->row.time_s;
  latest_ = Reading{rows_, row, 0, end_offset};
  latest_undated_ = segment_;
  KeepForPlot(row);
}

// Every plot_stride_-th row of the measurement; when they are too many,
// every other one goes and the stride doubles.
void RunState::KeepForPlot(const DataRow& row) {
  // The version, row count and last time follow every row, also those that thinning leaves out.
  ++plot_version_;
  ++plot_.row_count;
  plot_.last_row_time_s = row.time_s;
  if (row.columns > varnlog::kBasicColumns) plot_.extra_temperatures = true;
  const uint64_t index = plot_row_count_++;
  if (index % plot_stride_ != 0) return;
  // With 1024 rows at stride 1, the row with index 1024 triggers thinning: indexes 0, 2, ... 1022
  // stay, the stride becomes 2, and the new row makes 513. Rows thus stay evenly spread however
  // long the measurement runs.
  if (plot_.rows.size() >= kPlotRows) {
    std::vector<DataRow> kept;
    kept.reserve(kPlotRows / 2 + 1);
    for (size_t i = 0; i < plot_.rows.size(); i += 2) kept.push_back(plot_.rows[i]);
    plot_.rows = std::move(kept);
    plot_stride_ *= 2;
    if (index % plot_stride_ != 0) return;
  }
  plot_.rows.push_back(row);
}

varnlog::Measurement RunState::PlotMeasurement() const {
  varnlog::Measurement m = plot_;
  // Thinning may have left out the latest row, so it is added to the copy; the line numbers keep
  // it from appearing twice. plot_ itself stays as it is, so its stride still holds.
  if (latest_ && !m.rows.empty() && m.rows.back().line_number != latest_->row.line_number &&
      m.last_row_time_s == latest_->row.time_s)
    m.rows.push_back(latest_->row);
  return m;
}

// With the batch's last line at second 1000 and the file written at 5000, a line at second 940 is
// dated 4940. A line from an earlier segment, or with a later second than the last, cannot be
// counted back and gets modified_s itself.
double RunState::Dated(int64_t time_s, uint64_t segment, double modified_s) const {
  if (segment != segment_ || time_s > batch_last_time_s_) return modified_s;
  return modified_s - static_cast<double>(batch_last_time_s_ - time_s);
}

void RunState::EndBatch(double modified_s, double now_s) {
  // A file written "in the future" (another machine's clock) is dated now.
  if (modified_s <= 0 || modified_s > now_s) modified_s = now_s;
  // The undated marks are set only by lines of this batch; a batch without a new row or change
  // must not move the dates already given.
  if (latest_ && latest_undated_)
    latest_->wall_s = Dated(latest_->row.time_s, *latest_undated_, modified_s);
  if (last_change_ && change_undated_)
    last_change_->wall_s = Dated(last_change_->time_s, *change_undated_, modified_s);
  latest_undated_.reset();
  change_undated_.reset();
  for (auto& [notice, segment] : pending_) {
    notice.wall_s = Dated(notice.time_s, segment, modified_s);
    notices_.push_back(std::move(notice));
  }
  pending_.clear();
}

std::optional<double> RunState::RowSpacing() const {
  if (!latest_ || !previous_row_time_s_) return std::nullopt;
  const int64_t spacing = latest_->row.time_s - *previous_row_time_s_;
  // Equal or falling time stamps give no usable interval, and with none no silence is looked for.
  if (spacing <= 0) return std::nullopt;
  return static_cast<double>(spacing);
}

std::optional<double> RunState::RowAge(double now_s) const {
  if (!latest_) return std::nullopt;
  // Never negative, even when now_s lies before the row's date.
  return std::max(0.0, now_s - latest_->wall_s);
}

namespace {
// Below this a spacing is a burst of catching up, not the interval.
constexpr double kShortestSilenceS = 30;
}  // namespace

std::optional<double> RunState::SecondsToSilence(double now_s) const {
  const std::optional<double> spacing = RowSpacing();
  if (phase_ != RunPhase::Measuring || !spacing || !latest_) return std::nullopt;
  // Row numbers start at 1, so the initial 0 matches no row.
  if (silence_noticed_for_ == latest_->number) return std::nullopt;
  // Rows 60 s apart allow 180 s; rows 5 s apart would allow 15 s, so the 30 s minimum applies.
  const double silent_after = std::max(3 * *spacing, kShortestSilenceS);
  return std::max(0.0, latest_->wall_s + silent_after - now_s);
}

// Uses the same limit as SecondsToSilence but ignores whether the silence was announced, so it
// stays true until a new row is dated or the phase changes.
bool RunState::ReadOutsStopped(double now_s) const {
  const std::optional<double> spacing = RowSpacing();
  if (phase_ != RunPhase::Measuring || !spacing || !latest_) return false;
  return now_s - latest_->wall_s > std::max(3 * *spacing, kShortestSilenceS);
}

void RunState::Check(double now_s) {
  // The order matters: latest_ is known to hold a row only once ReadOutsStopped has returned true.
  // The spacing used in the text below rests on that too.
  if (!ReadOutsStopped(now_s) || silence_noticed_for_ == latest_->number) return;
  silence_noticed_for_ = latest_->number;
  Notice notice;
  notice.kind = Notice::Kind::Silence;
  notice.offset = latest_->offset;
  notice.wall_s = now_s;
  notice.time_s = latest_->row.time_s;
  const auto seconds = [](double s) { return std::to_string(static_cast<int64_t>(s)); };
  notice.text = "No read-out for " + seconds(now_s - latest_->wall_s) +
                " s (the last rows came every " + seconds(*RowSpacing()) + " s)";
  notice.measurement = measurement_;
  notice.user = user_;
  // Goes past pending_, as its wall time is already known: it is the moment of the check, not a
  // line's date.
  notices_.push_back(std::move(notice));
}

// Leaves the list empty, so each notice is handed out once; those still waiting for EndBatch are
// not among them.
std::vector<Notice> RunState::TakeNotices() { return std::exchange(notices_, {}); }

std::pair<uint64_t, uint64_t> RunState::RowsFrom(uint64_t n) const {
  // The last block that begins at or before row n + 1.
  auto block =
      std::upper_bound(row_index_.begin(), row_index_.end(), n,
                       [](uint64_t value, const auto& entry) { return value < entry.first; });
  // The first entry has 0 rows before it and so suits any n; this happens only while there are no
  // rows.
  if (block == row_index_.begin()) return {0, 0};
  --block;
  // For n = 300 with entries at 0, 256 and 512, the block at 256 is chosen, and the reader has 44
  // rows to skip. The pair is turned round: offset first, then rows.
  return {block->second, block->first};
}

}  // namespace varn_monitor
