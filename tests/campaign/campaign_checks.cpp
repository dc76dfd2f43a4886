#include "tests/campaign/campaign_checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "files/settings_file.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/program_harness.h"

namespace campaign {
namespace {

constexpr size_t kLongestLine = 255;
const std::string kColumnHeader =
    "Measurement Time;Special Events;Measured Cable Temp;Wanted Current;"
    "Current measured by PowerSupply;calculated current;Cable Power;Shunt Voltage Drop;"
    "Cable Voltage Drop;Cable Resistance;";

const std::string kTerminalLostDuringARun = "Terminal lost - measurement goes on without a screen";

bool Damaged(const std::string& line) {
  return std::any_of(line.begin(), line.end(),
                     [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
}

// "T;" with T a decimal number: the time and where the rest begins.
bool TimeOf(const std::string& line, long* seconds, size_t* rest) {
  const size_t semicolon = line.find(';');
  if (semicolon == std::string::npos || semicolon == 0) return false;
  const std::string t = line.substr(0, semicolon);
  if (t.find_first_not_of("-0123456789") != std::string::npos) return false;
  *seconds = std::strtol(t.c_str(), nullptr, 10);
  *rest = semicolon + 1;
  return true;
}

bool EventForm(const std::string& line, size_t rest) {
  if (line.size() < rest + 8) return false;
  const std::string hhmm = line.substr(rest, 5);
  return std::isdigit(static_cast<unsigned char>(hhmm[0])) &&
         std::isdigit(static_cast<unsigned char>(hhmm[1])) && hhmm[2] == ':' &&
         std::isdigit(static_cast<unsigned char>(hhmm[3])) &&
         std::isdigit(static_cast<unsigned char>(hhmm[4])) && line.compare(rest + 5, 3, " - ") == 0;
}

std::string Quoted(const std::string& line) {
  std::string shown;
  for (char c : line) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x20 || b >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      shown += hex;
    } else {
      shown += c;
    }
  }
  return "\"" + shown.substr(0, 300) + "\"";
}

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

int Count(const std::vector<std::string>& texts, const std::string& prefix) {
  return static_cast<int>(std::count_if(
      texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
}

bool FileFaults(const Plan& plan) {
  return plan.Has(FaultKind::FileOpFails) || plan.Has(FaultKind::FullDisk);
}

void CheckSupply(const RunRecord& r, const LogSummary& log, std::vector<std::string>& problems) {
  if (!r.bench || r.output_current_a == 0) return;
  if (r.supply_absent_at_end) return;  // off the bus: nothing can reach it
  // The program said that its clear could not go out: a bus call hung
  // longer than the clear may wait, or the clear itself failed on the bus
  // (twice, at the normal exit). Having said so with the bus free again
  // and no failed clear, it gave up too early.
  const bool said_so = Contains(r.fatal_screens, "could not be cleared") ||
                       Contains(log.event_texts, "could not be cleared");
  if (said_so && (r.bus_busy_until_ms >= r.outcome.at_ms || r.last_clear_failed)) return;
  std::ostringstream out;
  out << "the supply still drives " << r.output_current_a << " A after the end (exit code "
      << r.outcome.exit_code << ", " << r.supply_clears << " device clears, the last "
      << (r.last_clear_failed ? "failed" : "went out");
  if (said_so)
    out << "; the program said it could not clear it, but the bus was free from "
        << r.bus_busy_until_ms << " ms on";
  out << ")";
  problems.push_back(out.str());
}

void CheckHangStop(const Plan& plan, const RunRecord& r, std::vector<std::string>& problems) {
  if (!Contains(r.fatal_screens, "Program hangs") || plan.CanHang()) return;
  problems.push_back("a hang stop, though no bus call hung and no instrument was lost");
}

void CheckOverTemperature(const Plan& plan, const RunRecord& r,
                          std::vector<std::string>& problems) {
  if (r.hot_uncleared_since_ms < 0 || !ClearOfInstrumentFaults(plan)) return;
  problems.push_back("the cable stood at or above the maximum from " +
                     std::to_string(r.hot_uncleared_since_ms) + " ms for " +
                     std::to_string(kOverTemperatureClearMs / 1000) +
                     " s without the supply cleared");
}

// With the instruments sound the watchdog sees the temperature every
// check period, read-outs with or without the extra temperatures or not.
void CheckTemperatureGap(const Plan& plan, const RunRecord& r, std::vector<std::string>& problems) {
  if (r.worst_temperature_gap_ms <= kWorstTemperatureGapMs || !ClearOfInstrumentFaults(plan))
    return;
  problems.push_back("two cable temperature readings " +
                     std::to_string(r.worst_temperature_gap_ms) +
                     " ms apart while the supply could drive a current");
}

// The guard never goes blind: whatever the multimeter does, a cable hot
// with current on is stopped within the blind bound, where the supply can
// be reached (no bus call keeps the bus, the supply itself is sound) and no
// answer can lie about the temperature (garbled digits may read as a lower
// one).
void CheckBlindGuard(const Plan& plan, const RunRecord& r, std::vector<std::string>& problems) {
  if (r.hot_blind_uncleared_since_ms < 0 || !plan.start_config.empty()) return;
  for (const FaultEvent& f : plan.faults)
    if (f.kind == FaultKind::BusHang || f.kind == FaultKind::Garbled ||
        f.target == Target::PowerSupply)
      return;
  problems.push_back("the cable stood at or above the maximum from " +
                     std::to_string(r.hot_blind_uncleared_since_ms) + " ms for " +
                     std::to_string(kBlindClearMs / 1000) +
                     " s without the supply cleared, though the guard could reach it");
}

// Events that tell a whole run, when no file fault can have lost them.
void CheckEvents(const Plan& plan, const RunRecord& r, const LogSummary& log,
                 std::vector<std::string>& problems) {
  if (FileFaults(plan) || r.outcome.kind != varn_test::RunOutcome::Exited) return;
  const std::vector<std::string>& events = log.event_texts;
  // Every read-out begun has its row; an abnormal end may cut the last one short.
  const int lost = r.read_outs - log.rows;
  if (lost < 0 || lost > (r.outcome.exit_code == 0 ? 0 : 1))
    problems.push_back(std::to_string(r.read_outs) + " read-outs begun, " +
                       std::to_string(log.rows) + " data rows in the log");
  if (r.outcome.exit_code == 0 && (events.empty() || events.back() != "Programm verlassen"))
    problems.push_back("a clean exit without \"Programm verlassen\" at the end of the log");
  if (Contains(events, "Stoped because: finished measurement") &&
      Count(events, "Setting new current to ") != plan.measurement.settings)
    problems.push_back("a finished measurement with " +
                       std::to_string(Count(events, "Setting new current to ")) +
                       " change events, not " + std::to_string(plan.measurement.settings));
}

// The file's name in front of a problem.
std::string InFile(const std::string& file, const std::string& problem) {
  return file + ": " + problem;
}

}  // namespace

std::vector<std::string> CheckLogLines(const std::string& bytes, int row_semicolons,
                                       LogSummary* summary) {
  std::vector<std::string> problems;
  auto problem = [&](int n, const std::string& what, const std::string& line) {
    if (problems.size() < 5)
      problems.push_back("line " + std::to_string(n) + " " + what + ": " + Quoted(line));
  };
  if (!bytes.empty() && bytes.back() != '\n') problems.push_back("the last line is not ended");
  long last_time = 0;
  std::string last_event;  // the text of the line before, when it is an event
  int n = 0;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = bytes.substr(start, end - start);
    ++n;
    if (line.empty() || line.back() != '\r') {
      problem(n, "does not end in CR LF", line);
      continue;
    }
    line.pop_back();
    const bool damaged = Damaged(line);
    if (line.size() > kLongestLine) problem(n, "is longer than 255 characters", line);
    if (!damaged && line.find('\r') != std::string::npos) problem(n, "holds a CR", line);
    if (line.empty() || line == kColumnHeader || line.rfind("Varnotherm", 0) == 0) continue;
    long seconds = 0;
    size_t rest = 0;
    if (!TimeOf(line, &seconds, &rest)) {
      problem(n, "is neither an event nor a data row", line);
      continue;
    }
    if (seconds < last_time)
      problem(n, "goes back in time from " + std::to_string(last_time), line);
    last_time = seconds;
    last_event.clear();
    if (line.compare(rest, 1, ";") == 0) {
      ++summary->rows;
      const int semicolons = static_cast<int>(std::count(line.begin(), line.end(), ';'));
      const bool cut = line.size() == kLongestLine;
      if ((semicolons < row_semicolons && !cut) || (semicolons > row_semicolons && !damaged))
        problem(n,
                "has " + std::to_string(semicolons) + " semicolons, not " +
                    std::to_string(row_semicolons),
                line);
      continue;
    }
    if (!EventForm(line, rest)) {
      problem(n, "is no event line", line);
      continue;
    }
    ++summary->events;
    summary->event_texts.push_back(line.substr(rest + 8));
    last_event = summary->event_texts.back();
  }
  return problems;
}

std::vector<std::string> CheckSettingsRecord(const std::string& bytes, bool abnormal_end,
                                             bool replacement_faults) {
  std::vector<std::string> problems;
  if (bytes.size() != static_cast<size_t>(kInfoRecordSize)) {
    problems.push_back("the settings record has " + std::to_string(bytes.size()) + " bytes");
    return problems;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  InfoRecord record;
  DecodeInfoRecord(data, kInfoRecordSize, record);
  const InfoRecordBytes again = EncodeInfoRecord(record);
  if (!std::equal(again.begin(), again.end(), data))
    problems.push_back("the settings record does not encode back to its bytes");
  InfoRecord want;
  const InfoRecordBytes bench = EncodeInfoRecord(varn_test::BenchSettings());
  DecodeInfoRecord(bench.data(), kInfoRecordSize, want);
  std::ostringstream held;
  held << "\"" << record.UserName << "\", max " << record.MaxCableTemperature << " deg C, shunt "
       << record.ShuntResistance << " ohm, " << record.MeasureInterval << " s, "
       << record.AmountOfValues << " values, T0 " << record.T0;
  if (record.UserName != want.UserName || record.MaxCableTemperature != want.MaxCableTemperature ||
      record.ShuntResistance != want.ShuntResistance ||
      record.MeasureInterval != want.MeasureInterval ||
      record.AmountOfValues != want.AmountOfValues || record.T0 != want.T0)
    problems.push_back("the settings record no longer holds the bench's settings: " + held.str());
  if (abnormal_end && record.CleanExit && !replacement_faults)
    problems.push_back("the settings record says the run ended cleanly after an abnormal end");
  return problems;
}

std::string EndOf(const RunRecord& r, const LogSummary& log) {
  if (r.outcome.kind != varn_test::RunOutcome::Exited) return "stuck";
  const std::vector<std::string>& events = log.event_texts;
  std::string end;
  if (r.outcome.exit_code == 0) {
    if (Contains(events, "Stoped because: finished measurement"))
      end = "finished";
    else if (Contains(events, "Measurement Stoped!"))
      end = "stopped by the operator";
    else
      end = r.started ? "quit during the run" : "quit";
  } else if (r.outcome.exit_code == 2) {
    end = "ended from an error screen";
  } else if (Contains(r.fatal_screens, "Cable Temperature exeeded")) {
    end = "over-temperature stop";
  } else if (Contains(r.fatal_screens, "Program hangs")) {
    end = "hang stop";
  } else if (Contains(r.fatal_screens, "No cable temperature")) {
    end = "no-temperature stop";
  } else if (Contains(r.fatal_screens, "GPIB Initialisation Failed!")) {
    end = "set-up failed";
  } else if (r.fatal_screens.empty()) {
    end = "stopped from outside";
  } else {
    end = "fatal: " + r.fatal_screens.back();
  }
  if (Contains(r.fatal_screens, "Power supply could not be cleared!"))
    end += " (supply not cleared)";
  return end;
}

bool ClearOfInstrumentFaults(const Plan& plan) {
  if (!plan.start_config.empty()) return false;
  for (const FaultEvent& f : plan.faults)
    if (f.kind <= FaultKind::BusHang) return false;
  return true;
}

std::vector<std::string> CheckRun(const Plan& plan, const RunRecord& r, LogSummary* log) {
  std::vector<std::string> problems;
  if (r.outcome.kind != varn_test::RunOutcome::Exited)
    problems.push_back("the run did not end: stuck until " + std::to_string(r.outcome.at_ms) +
                       " ms, the screen then:\n" + Printable(r.last_screen));
  if (r.outcome.kind == varn_test::RunOutcome::Exited && r.outcome.exit_code == 2)
    problems.push_back("exit code 2, though the operator never ends from an error screen");
  if (!r.unknown_screens.empty())
    problems.push_back("the operator met " + std::to_string(r.unknown_screens.size()) +
                       " screens it did not know, the first:\n" +
                       Printable(r.unknown_screens.front()));
  const int semicolons = plan.measurement.extra_temperatures ? 14 : 9;
  for (const std::string& p : CheckLogLines(r.log, semicolons, log))
    problems.push_back(InFile("VARN.LOG", p));
  LogSummary personal;
  for (const std::string& p : CheckLogLines(r.personal, semicolons, &personal))
    problems.push_back(InFile(plan.measurement.personal_file + ".log", p));
  const bool abnormal = r.outcome.kind != varn_test::RunOutcome::Exited || r.outcome.exit_code != 0;
  for (const std::string& p : CheckSettingsRecord(r.settings, abnormal, FileFaults(plan)))
    problems.push_back("VARN.INF: " + p);
  CheckSupply(r, *log, problems);
  CheckOverTemperature(plan, r, problems);
  CheckHangStop(plan, r, problems);
  CheckBlindGuard(plan, r, problems);
  CheckTemperatureGap(plan, r, problems);
  CheckEvents(plan, r, *log, problems);
  return problems;
}

}  // namespace campaign
