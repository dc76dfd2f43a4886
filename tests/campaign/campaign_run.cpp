#include "tests/campaign/campaign_run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "core/state.h"
#include "measurement/readout.h"
#include "simbench/simbench.h"
#include "tests/campaign/campaign_operator.h"
#include "tests/support/bench_run.h"

namespace campaign {
namespace {

using gpib::simbench::Bench;
using gpib::simbench::Faults;
using gpib::simbench::Instrument;
using gpib::simbench::InstrumentFaults;
using platform::sim::FileOp;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string GpibConfig(const Plan& plan) {
  return "GPIB.CFG 1\n"
         "backend simbench\n"
         "board GPIB0 index 0\n"
         "device power board GPIB0 pad 5 timeout_ms 3000\n"
         "device prema1 board GPIB0 pad 7 timeout_ms 3000\n"
         "sim.seed " +
         std::to_string(plan.seed) + "\n" + plan.start_config;
}

// The rows of a fatal error screen between its headline and "Taste
// drücken...": the message, whole again where it ran over to the next row.
std::string FatalMessage(const std::string& screen) {
  const std::string headline = "fatal error! Programm aborted!";
  const size_t at = screen.find(headline);
  if (at == std::string::npos) return "";
  std::string message;
  size_t row = screen.find('\n', at);
  while (row != std::string::npos) {
    const size_t end = screen.find('\n', row + 1);
    const std::string text = screen.substr(row + 1, end == std::string::npos ? end : end - row - 1);
    if (text.rfind("Taste dr\x81"
                   "cken...",
                   0) == 0)
      break;
    message += text;
    row = end;
  }
  while (!message.empty() && message.back() == ' ') message.pop_back();
  return message;
}

class CampaignWatch;
CampaignWatch* watching = nullptr;

// Everything a run does at its ticks and at its file operations.
class CampaignWatch {
 public:
  CampaignWatch(varn_test::ProgramHarness& h, const Plan& plan, RunRecord& record)
      : h_(h), plan_(plan), record_(record), operator_(h.sim(), plan) {
    for (const FaultEvent& f : plan.faults) {
      file_counts_.push_back(f.count);
      file_skips_.push_back(f.skip);
    }
    h.sim().SetFileFault(
        [this](FileOp op, const std::string& path) { return FileFails(op, path); });
    for (const FaultEvent& f : plan.faults)
      if (f.kind == FaultKind::StopFromOutside)
        h.sim().RaiseAt(f.on_ms, platform::OutsideEvent::Terminate);
      else if (f.kind == FaultKind::TerminalLost)
        h.sim().RaiseAt(f.on_ms, platform::OutsideEvent::TerminalLost);
    watching = this;
    platform::SetTickHandler(&Tick);
  }
  ~CampaignWatch() {
    watching = nullptr;
    h_.sim().SetFileFault(nullptr);
  }
  const CampaignOperator& campaign_operator() const { return operator_; }

 private:
  static void Tick() {
    if (watching != nullptr) watching->OnTick();
  }

  void OnTick() {
    const int64_t now = h_.sim().NowMs();
    if (Bench* bench = gpib::simbench::Active()) {
      ApplyBenchFaults(*bench, now);
      WatchTheCable(*bench, now);
      record_.bus_busy_until_ms = std::max(record_.bus_busy_until_ms, bench->CallEndsAtMs());
    }
    if (State.Running) record_.started = true;
    operator_.OnTick();
  }

  void WatchTheCable(Bench& bench, int64_t now) {
    const bool hot =
        Info.MaxCableTemperature > 0 && bench.CableTemperatureC() >= Info.MaxCableTemperature;
    if (!hot) {
      hot_since_ms_ = hot_and_driven_since_ms_ = -1;
      return;
    }
    if (record_.hot_at_ms < 0) record_.hot_at_ms = now;
    if (hot_since_ms_ < 0) hot_since_ms_ = now;
    NoteUnclearedStretch(bench, now, hot_since_ms_, kOverTemperatureClearMs,
                         record_.hot_uncleared_since_ms);
    // The guard's part: a cable that is hot while the supply drives it.
    if (bench.OutputCurrentA() <= 0) {
      hot_and_driven_since_ms_ = -1;
      return;
    }
    if (hot_and_driven_since_ms_ < 0) hot_and_driven_since_ms_ = now;
    NoteUnclearedStretch(bench, now, hot_and_driven_since_ms_, kBlindClearMs,
                         record_.hot_blind_uncleared_since_ms);
  }

  // A stretch at or above the maximum that has lasted this long without a
  // clear of the supply that went out.
  void NoteUnclearedStretch(Bench& bench, int64_t now, int64_t from_ms, int64_t length_ms,
                            int64_t& since_ms) {
    if (since_ms >= 0 || now - from_ms < length_ms) return;
    for (const gpib::simbench::Received& call : bench.received())
      if (call.op == gpib::simbench::Op::Clear && call.device == "power" && call.at_ms >= from_ms &&
          (call.result.sta & gpib::ERR) == 0)
        return;
    since_ms = from_ms;
  }

  static bool Active(const FaultEvent& f, int64_t now) { return now >= f.on_ms && now < f.off_ms; }

  static InstrumentFaults& Of(Faults& faults, Target target) {
    return target == Target::PowerSupply ? faults.psu : faults.dmm;
  }

  // The faults of the power-on (GPIB.CFG) with those of the plan that
  // stand at this instant; the bus hang is armed once, with its instant.
  void ApplyBenchFaults(Bench& bench, int64_t now) {
    Faults& faults = bench.faults();
    if (!baseline_taken_) {
      baseline_ = faults;
      baseline_taken_ = true;
      ArmHang(faults);
    }
    Faults want = faults;
    want.psu = baseline_.psu;
    want.dmm = baseline_.dmm;
    want.garble_percent = baseline_.garble_percent;
    want.overlong_bytes = baseline_.overlong_bytes;
    want.psu_rounds_to_a = baseline_.psu_rounds_to_a;
    want.psu_refuses = baseline_.psu_refuses;
    want.extra_heating_w = baseline_.extra_heating_w;
    for (const FaultEvent& f : plan_.faults) {
      if (!Active(f, now)) continue;
      switch (f.kind) {
        case FaultKind::Silent:
          Of(want, f.target).silent = true;
          break;
        case FaultKind::Absent:
          Of(want, f.target).absent = true;
          break;
        case FaultKind::Garbled:
          Of(want, f.target).garbled = true;
          want.garble_percent = static_cast<int>(f.amount);
          break;
        case FaultKind::Overlong:
          Of(want, f.target).overlong = true;
          want.overlong_bytes = static_cast<int>(f.amount);
          break;
        case FaultKind::NoEndByte:
          Of(want, f.target).no_end_byte = true;
          break;
        case FaultKind::PsuRounds:
          want.psu_rounds_to_a = 0.1;
          break;
        case FaultKind::PsuRefuses:
          want.psu_refuses = true;
          break;
        case FaultKind::Overheat:
          want.extra_heating_w += f.amount;
          break;
        default:
          break;
      }
    }
    if (!(want == faults)) faults = want;
  }

  // One hang per run, the first of the plan, unless the power-on has one.
  void ArmHang(Faults& faults) {
    if (faults.hang_ms > 0) return;
    for (const FaultEvent& f : plan_.faults) {
      if (f.kind != FaultKind::BusHang) continue;
      faults.hang_ms = static_cast<int64_t>(f.amount);
      faults.hang_at_ms = f.on_ms;
      faults.hang_on = f.target == Target::PowerSupply  ? Instrument::PowerSupply
                       : f.target == Target::Multimeter ? Instrument::Multimeter
                                                        : Instrument::None;
      faults.hang_calls = f.calls;
      return;
    }
  }

  bool FileMatches(const FaultEvent& f, const std::string& path) const {
    if (f.file == "personal")
      return !plan_.measurement.personal_file.empty() &&
             EndsWith(path, "/" + plan_.measurement.personal_file + ".log");
    return EndsWith(path, "/" + f.file);
  }

  bool FileFails(FileOp op, const std::string& path) {
    const int64_t now = h_.sim().NowMs();
    for (size_t i = 0; i < plan_.faults.size(); ++i) {
      const FaultEvent& f = plan_.faults[i];
      if (f.kind == FaultKind::FullDisk && Active(f, now) &&
          (op == FileOp::Write || op == FileOp::Replace))
        return true;
      if (f.kind == FaultKind::FileOpFails && now >= f.on_ms && file_counts_[i] > 0 &&
          static_cast<int>(op) == f.file_op && FileMatches(f, path)) {
        if (file_skips_[i] > 0) {
          --file_skips_[i];
          continue;
        }
        --file_counts_[i];
        return true;
      }
    }
    return false;
  }

  varn_test::ProgramHarness& h_;
  const Plan& plan_;
  RunRecord& record_;
  CampaignOperator operator_;
  std::vector<int> file_counts_;
  std::vector<int> file_skips_;
  bool baseline_taken_ = false;
  Faults baseline_;
  int64_t hot_since_ms_ = -1;
  int64_t hot_and_driven_since_ms_ = -1;
};

// While the supply may drive a current: from its first setting above 0 A
// to the first device clear after it that went out (or the run's end).
void NoteWorstTemperatureGap(const std::vector<gpib::simbench::Received>& got, RunRecord& r) {
  const int64_t on_ms = varn_test::FirstCurrentOnMs(got);
  if (on_ms < 0) return;
  int64_t off_ms = r.outcome.at_ms;
  for (const gpib::simbench::Received& call : got)
    if (call.op == gpib::simbench::Op::Clear && call.device == "power" && call.at_ms > on_ms &&
        (call.result.sta & gpib::ERR) == 0) {
      off_ms = call.at_ms;
      break;
    }
  r.worst_temperature_gap_ms =
      varn_test::WorstGapMs(varn_test::CableTemperatureReadings(got), on_ms, off_ms);
}

void Collect(varn_test::ProgramHarness& h, const Plan& plan, RunRecord& r) {
  r.log = h.File("C:\\VARN\\VARN.LOG");
  if (!plan.measurement.personal_file.empty())
    r.personal = h.File("C:\\VARN\\" + plan.measurement.personal_file + ".log");
  r.settings = h.File("C:\\VARN\\VARN.INF");
  r.last_screen = h.sim().Screen();
  for (const std::string& screen : h.sim().KeyWaitScreens()) {
    const std::string message = FatalMessage(screen);
    if (!message.empty()) r.fatal_screens.push_back(message);
  }
  Bench* bench = gpib::simbench::Active();
  if (bench == nullptr) return;
  r.bench = true;
  r.output_current_a = bench->OutputCurrentA();
  r.supply_absent_at_end = bench->faults().psu.absent;
  NoteWorstTemperatureGap(bench->received(), r);
  for (const gpib::simbench::Received& call : bench->received()) {
    if (call.op != gpib::simbench::Op::Clear || call.device != "power") continue;
    ++r.supply_clears;
    r.last_clear_failed = (call.result.sta & gpib::ERR) != 0;
    if (r.hot_at_ms >= 0 && r.cleared_after_hot_ms < 0 && call.at_ms >= r.hot_at_ms &&
        !r.last_clear_failed)
      r.cleared_after_hot_ms = call.at_ms;
  }
}

// Drive C: in memory where the machine has a tmpfs: the program flushes
// every log line to the disk, which on a disk costs more wall time than
// the run itself.
void DriveCInMemory(varn_test::ProgramHarness& h) {
  char pattern[] = "/dev/shm/varn-campaign-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  std::error_code ignored;
  std::filesystem::remove_all(h.options().drive_c, ignored);
  h.options().drive_c = pattern;
  std::filesystem::create_directories(h.options().drive_c + "/VARN");
  ::setenv("GPIBDIR", pattern, 1);
}

}  // namespace

std::string Printable(const std::string& screen) {
  std::string text = screen;
  for (char& c : text) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b >= 0x80) c = '#';
    if ((b < 0x20 && c != '\n') || b == 0x7F) c = '.';
  }
  return text;
}

RunRecord RunPlan(const Plan& plan) {
  const auto wall_start = std::chrono::steady_clock::now();
  RunRecord record;
  varn_test::ProgramHarness h;
  DriveCInMemory(h);
  h.options().stop_when_keys_exhausted = false;
  h.options().time_limit_ms = plan.limit_ms;
  varn_test::WriteSettings(h.drive_c(), varn_test::BenchSettings());
  h.WriteGpibConfig(GpibConfig(plan));
  {
    CampaignWatch watch(h, plan, record);
    const uint32_t read_outs_before = ReadOutsBegun();
    record.outcome = h.Run();
    record.read_outs = static_cast<int>(ReadOutsBegun() - read_outs_before);
    record.unknown_screens = watch.campaign_operator().unknown_screens();
    record.keys_typed = watch.campaign_operator().keys_typed();
    record.hidden_boxes = watch.campaign_operator().hidden_boxes();
  }
  Collect(h, plan, record);
  record.wall_us = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - wall_start)
                       .count();
  return record;
}

}  // namespace campaign
