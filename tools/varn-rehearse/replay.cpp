/*
 * Checks the simulated bench against a logged measurement by rehearsing the same plan and
 * comparing cable temperatures row by row. The log does not tell how the start lay against the
 * watchdog's checks, so Replay runs a whole rehearsal for each start delay within one check period
 * and keeps the one that agrees best. Compare limits each comparison to the time in which both
 * runs change the current alike. RunReplay selects the measurement, prints the table and gives the
 * exit code.
 */
#include "replay.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "cable_fit.h"
#include "fit_log.h"
#include "rehearsal.h"
#include "varnlog/log_events.h"

namespace varn_rehearse {
namespace {

// The watchdog checks every 252 ticks of 18.2 Hz.
constexpr double kCheckPeriodS = 252 / 18.2;

// The start that meets more of the log's rows on its schedule agrees
// better; among equals, the closer prediction. A start whose changes come a
// second off the log's leaves the comparison early, and its few rows must
// not win by their RMS alone.
bool AgreesBetter(const ReplayResult& candidate, const ReplayResult& best) {
  // A candidate with 40 rows and an RMS of 0.8 K beats one with 3 rows and 0.1 K. On a full tie
  // the result is false, which keeps the earlier delay.
  if (candidate.rows.size() != best.rows.size()) return candidate.rows.size() > best.rows.size();
  return candidate.rms_k < best.rms_k;
}

struct Change {
  int64_t time_s;
  double current_a;
};

std::vector<Change> ChangesOf(const varnlog::Measurement& m) {
  std::vector<Change> changes;
  for (const varnlog::Event& e : m.events)
    if (varnlog::MeaningOf(e.text).kind == varnlog::EventKind::CurrentChange)
      changes.push_back({e.time_s, varnlog::ChangedCurrent(e.text).value_or(0)});
  return changes;
}

// Empty when the row holds no cable temperature; Compare then leaves the row out.
std::optional<double> CableOf(const varnlog::DataRow& row) {
  return row.values[static_cast<size_t>(varnlog::kCableTemp)];
}

// The rows of both at the same second, up to where the schedules part.
ReplayResult Compare(const varnlog::Measurement& logged, const varnlog::Measurement& replayed) {
  ReplayResult result;
  const std::vector<Change> a = ChangesOf(logged), b = ChangesOf(replayed);
  for (size_t i = 0; i < a.size(); ++i) {
    // Exact comparison works because both currents are read from log text by the same function.
    // With logged changes at 0, 120 and 240 and replayed ones at 0, 120 and 241, the schedules
    // part at 240. Further changes in the replay after the log's last one do not count.
    if (i >= b.size() || a[i].time_s != b[i].time_s || a[i].current_a != b[i].current_a) {
      result.leaves_schedule_s = a[i].time_s;
      break;
    }
  }
  // One cursor moves through the replay while the loop moves through the log, so both must be in
  // time order.
  size_t j = 0;
  double sum = 0;
  for (const varnlog::DataRow& row : logged.rows) {
    if (result.leaves_schedule_s && row.time_s >= *result.leaves_schedule_s) break;
    while (j < replayed.rows.size() && replayed.rows[j].time_s < row.time_s) ++j;
    if (j >= replayed.rows.size()) break;
    const auto want = CableOf(row), got = CableOf(replayed.rows[j]);
    // A logged row without a partner at the same second is skipped. The cursor stays where it is,
    // since the replayed row may still match a later one.
    if (replayed.rows[j].time_s != row.time_s || !want || !got) continue;
    result.rows.push_back({row.time_s, *want, *got});
    const double d = *got - *want;
    sum += d * d;
    // The first row always sets the value, so the time belongs to a compared row even if all
    // differences are zero. The sign is kept: positive means the prediction is warmer.
    if (result.rows.size() == 1 || std::abs(d) > std::abs(result.largest_k)) {
      result.largest_k = d;
      result.largest_at_s = row.time_s;
    }
  }
  if (!result.rows.empty()) result.rms_k = std::sqrt(sum / static_cast<double>(result.rows.size()));
  return result;
}

}  // namespace

bool Replay(const varnlog::Log& log, const varnlog::Measurement& m, const std::string& cfg_text,
            ReplayResult* result, std::string* message) {
  RehearsalSetup setup;
  setup.cfg_text = cfg_text;
  if (!PlanOf(log, m, &setup.plan, message)) return false;
  bool any = false;
  // One period is 252 / 18.2 = 13.85 s, rounded up to 14, so delays of 0 to 13 s cover it in steps
  // of one second.
  const int seconds = static_cast<int>(std::ceil(kCheckPeriodS));
  for (int delay_s = 0; delay_s < seconds; ++delay_s) {
    setup.start_delay_ms = delay_s * 1000;
    const Rehearsal r = Rehearse(setup);
    // A run that does not end gives up the whole search and not just this delay, as the plan and
    // the bench are the same for all of them.
    if (r.outcome != Rehearsal::Outcome::Ended) {
      *message = r.outcome == Rehearsal::Outcome::Refused
                     ? "the controller refuses the logged plan: " + r.message
                     : r.message;
      return false;
    }
    std::istringstream in(r.log);
    const varnlog::Log replayed_log = varnlog::ReadLog(in);
    const varnlog::Measurement* replayed = varnlog::FindMeasurement(replayed_log, std::nullopt);
    if (replayed == nullptr) continue;
    ReplayResult candidate = Compare(m, *replayed);
    candidate.start_delay_s = delay_s;
    if (candidate.rows.empty()) continue;
    // Until a first candidate has been stored, the caller's result holds nothing to compare with,
    // hence the flag.
    if (!any || AgreesBetter(candidate, *result)) *result = std::move(candidate);
    any = true;
  }
  if (!any) return *message = "no data row of the replay meets one of the log", false;
  return true;
}

int RunReplay(const std::string& log_bytes, const std::string& log_name, std::optional<int> number,
              const std::string& cfg_text, std::ostream& out, std::ostream& err) {
  std::istringstream in(log_bytes);
  varnlog::KeepRows keep;
  // With a number, only that measurement's rows are kept; without one, the reader's default
  // applies.
  if (number) keep = {varnlog::KeepRows::Which::One, *number};
  const varnlog::Log log = varnlog::ReadLog(in, keep);
  const varnlog::Measurement* m = varnlog::FindMeasurement(log, number);
  if (m == nullptr || m->number == 0) {
    err << "varn-rehearse: " << log_name << " has no measurement"
        << (number ? " " + std::to_string(*number) : std::string()) << "\n";
    // The same value as kBadInput of the command line, which passes it on unchanged.
    return 2;
  }
  ReplayResult result;
  std::string message;
  if (!Replay(log, *m, cfg_text, &result, &message)) {
    err << "varn-rehearse: " << message << "\n";
    return 2;
  }
  out << "Replay of measurement " << m->number << " of " << log_name << " ("
      << varnlog::StartText(*m) << "), the measurement started " << result.start_delay_s
      << " s later against the watchdog's checks\n\n"
      << " second  logged/°C  predicted/°C  difference/K\n";
  for (const RowComparison& row : result.rows) {
    char line[96];
    std::snprintf(line, sizeof line, "%7lld %10.2f %13.2f %13.2f\n",
                  static_cast<long long>(row.time_s), row.logged_c, row.predicted_c,
                  row.predicted_c - row.logged_c);
    out << line;
  }
  char summary[160];
  std::snprintf(summary, sizeof summary,
                "\nLargest difference: %.2f K at second %lld (RMS %.2f K over %zu rows).\n",
                result.largest_k, static_cast<long long>(result.largest_at_s), result.rms_k,
                result.rows.size());
  out << summary;
  if (result.leaves_schedule_s)
    out << "The log leaves its plan's schedule at second " << *result.leaves_schedule_s
        << " (a postponed or stopped measurement); the rows from there on are not compared.\n";
  // The size of the differences does not affect the exit code; a replay that could be compared
  // succeeds.
  return 0;
}

}  // namespace varn_rehearse
