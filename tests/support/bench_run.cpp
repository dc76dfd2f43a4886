#include "tests/support/bench_run.h"

#include <algorithm>
#include <cstdlib>

#include "core/state.h"
#include "measurement/tick_service.h"
#include "platform/clock.h"
#include "simbench/simbench.h"

namespace varn_test {

namespace {

int64_t ClockSeconds() {
  const platform::TimeOfDay t = platform::GetTime();
  return (t.hour * 60 + t.minute) * 60 + t.second;
}

void WatchTheBench() {
  gpib::simbench::Bench* bench = gpib::simbench::Active();
  if (bench == nullptr) return;
  if (TickWatch::silent_from_ms >= 0 && TickWatch::sim->NowMs() >= TickWatch::silent_from_ms)
    bench->faults().dmm.silent = true;
  if (TickWatch::heat_from_ms >= 0 && TickWatch::sim->NowMs() >= TickWatch::heat_from_ms)
    bench->faults().extra_heating_w = TickWatch::heat_w;
  if (TickWatch::crossed_max_ms < 0 && Info.MaxCableTemperature > 0 &&
      bench->CableTemperatureC() >= Info.MaxCableTemperature)
    TickWatch::crossed_max_ms = TickWatch::sim->NowMs();
}

}  // namespace

void TickWatch::Reset(platform::sim::SimPlatform& s) {
  sim = &s;
  crossed_max_ms = -1;
  max_hang_count = 0;
  first_counted_clock_s = -1;
  samples = mismatches = 0;
  first_mismatch.clear();
}

void TickWatch::OnTick() {
  WatchTheBench();
  max_hang_count = std::max<int>(max_hang_count, State.HangCount);
  if (!State.Running || !TickHookInstalled() || TickCount() != 0) return;
  const int64_t clock = ClockSeconds();
  if (State.MeasurementTime == 1 && first_counted_clock_s < 0) first_counted_clock_s = clock;
  if (first_counted_clock_s < 0) return;
  ++samples;
  // one count for every second of the clock, midnight included
  const int64_t expected = (clock - first_counted_clock_s + 86400) % 86400 + 1;
  if (State.MeasurementTime != expected && mismatches++ == 0)
    first_mismatch = "at " + std::to_string(sim->NowMs()) +
                     " ms: " + std::to_string(State.MeasurementTime) + " counted, " +
                     std::to_string(expected) + " seconds of the clock";
}

BenchRun::BenchRun(const std::string& extra_config, int32_t interval_s, int32_t amount)
    : ProgramHarness({"led"}) {
  TickWatch::silent_from_ms = TickWatch::heat_from_ms = -1;
  options().record_transcript = true;
  WriteGpibConfig(
      "GPIB.CFG 1\n"
      "backend simbench\n"
      "board GPIB0 index 0\n"
      "device power board GPIB0 pad 5 timeout_ms 3000\n"
      "device prema1 board GPIB0 pad 7 timeout_ms 3000\n"
      "sim.seed 7\n"
      "sim.psu.current_noise_a 0\n"
      "sim.dmm.temperature_noise_k 0\n"
      "sim.dmm.voltage_noise_v 0\n" +
      extra_config);
  InfoRecord record = BenchSettings();
  record.UserName = "Tester";
  record.MeasureInterval = interval_s;
  record.AmountOfValues = amount;
  WriteSettings(drive_c(), record);
}

void BenchRun::TypeStart(const std::string& range, const std::string& directions, int pages,
                         bool extra_temperatures) {
  TypeFrom(2000, "\r");
  int64_t at = 30000;
  at = TypeFrom(at, "s");
  at = TypeFrom(at, extra_temperatures ? "j" : "n");  // the five extra temperatures?
  at = TypeFrom(at, directions);                      // upwards?, downwards?
  at = TypeFrom(at, range);                           // minimum, maximum, step
  at = TypeFrom(at, std::string(static_cast<size_t>(pages), ' ') + "j");  // the preview, confirmed
  at = TypeFrom(at, "\r");                                                // no personal file
  TypeFrom(at, "\x1bj");  // the environment temperature kept
}

RunOutcome BenchRun::Run() {
  TickWatch::Reset(sim());
  platform::SetTickHandler(&TickWatch::OnTick);
  return ProgramHarness::Run();
}

int64_t CheckAfter(const std::vector<int64_t>& checks, int64_t at_ms, int k) {
  int seen = 0;
  for (int64_t c : checks)
    if (c > at_ms && ++seen == k) return c;
  ADD_FAILURE() << "no check " << k << " after " << at_ms;
  return -1;
}

std::vector<int64_t> CableTemperatureReadings(const std::vector<gpib::simbench::Received>& got) {
  std::vector<int64_t> readings;
  std::string channel;
  for (const gpib::simbench::Received& r : got) {
    if (r.device != "prema1") continue;
    if (r.op == gpib::simbench::Op::Write && r.text.size() == 2 && r.text[0] == 'm')
      channel = r.text;
    if (r.op == gpib::simbench::Op::Read && channel == "mo" && (r.result.sta & gpib::ERR) == 0 &&
        r.text.find("TC") == 12)
      readings.push_back(r.at_ms);
  }
  return readings;
}

int64_t WorstGapMs(const std::vector<int64_t>& readings, int64_t from_ms, int64_t to_ms) {
  int64_t worst = 0, last = from_ms;
  for (int64_t at : readings) {
    if (at < from_ms) continue;
    if (at > to_ms) break;
    worst = std::max(worst, at - last);
    last = at;
  }
  return worst;
}

int64_t FirstCurrentOnMs(const std::vector<gpib::simbench::Received>& got) {
  for (const gpib::simbench::Received& r : got)
    if (r.device == "power" && r.op == gpib::simbench::Op::Write &&
        r.text.rfind("Current ", 0) == 0 && std::strtod(r.text.c_str() + 8, nullptr) > 0)
      return r.at_ms;
  return -1;
}

}  // namespace varn_test
