// How long a key waits before the program takes it, in virtual time, over
// ten minutes of a measurement: a key the program ignores (z) arrives every
// 97 ms, and the instant at which the program reads each one is kept. The
// program started with "led" shows its watchdog checks on the Caps Lock
// lamp, so that every long wait can be put down to what held the key: a
// read-out (keys wait for its end by design) or a watchdog check, which
// runs from the timer tick wherever the main flow waits.
//
// It tells where the real terminal's rare slow keys come from; the
// terminal's own latency is measured by BM_ProgramOnTerminal.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "console/lights.h"
#include "core/state.h"
#include "files/event_log.h"
#include "files/settings_file.h"
#include "platform/clock.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/bench_drive.h"

namespace {

constexpr int64_t kFirstKeyMs = 60000;
constexpr int64_t kLastKeyMs = 660000;
constexpr int64_t kKeyGapMs = 97;
constexpr double kGoalMs = 20;

// Keeps the virtual instant of every key the program reads.
class KeyClock : public platform::sim::SimPlatform {
 public:
  using SimPlatform::SimPlatform;
  uint8_t ReadKey() override {
    const uint8_t key = SimPlatform::ReadKey();
    if (key == 'z') taken_us_.push_back(NowUs());
    return key;
  }
  const std::vector<int64_t>& taken_us() const { return taken_us_; }

 private:
  std::vector<int64_t> taken_us_;
};

// The read-outs' spans, seen from the timer tick.
struct ReadOutWatch {
  static inline std::vector<std::pair<int64_t, int64_t>> spans;  // [begin, end] us
  static inline KeyClock* sim = nullptr;
  static void OnTick() {
    const bool reading = State.ProgramState == "Reading Out GPIB Devices";
    const int64_t now = sim->NowUs();
    if (!reading) return;
    if (!spans.empty() && now - spans.back().second < 100000)
      spans.back().second = now;
    else
      spans.push_back({now, now});
  }
};

std::string MakeDrive() {
  char pattern[] = "/dev/shm/varn-bench-XXXXXX";
  char tmp_pattern[] = "/tmp/varn-bench-XXXXXX";
  char* made = ::mkdtemp(pattern);
  if (made == nullptr) made = ::mkdtemp(tmp_pattern);
  if (made == nullptr) return "";
  return varn_test::PrepareBenchDrive(made) ? std::string(made) : "";
}

// The watchdog's checks: the spans in which the Caps Lock lamp was lit.
std::vector<std::pair<int64_t, int64_t>> WatchdogChecks(const KeyClock& sim) {
  std::vector<std::pair<int64_t, int64_t>> checks;
  bool lit = false;
  for (const platform::sim::LockEvent& e : sim.locks()) {
    const bool now = (e.bits & CapsLockLight) != 0;
    if (now && !lit) checks.push_back({e.at_ms * 1000, -1});
    if (!now && lit) checks.back().second = e.at_ms * 1000;
    lit = now;
  }
  if (!checks.empty() && checks.back().second < 0) checks.pop_back();
  return checks;
}

bool Within(int64_t at_us, const std::vector<std::pair<int64_t, int64_t>>& spans,
            int64_t margin_us) {
  return std::any_of(spans.begin(), spans.end(), [&](const auto& s) {
    return at_us >= s.first - margin_us && at_us <= s.second + margin_us;
  });
}

void BM_KeyWaitInVirtualTime(benchmark::State& state) {
  for (auto _ : state) {
    const std::string drive = MakeDrive();
    if (drive.empty()) {
      state.SkipWithError("could not make drive C:");
      return;
    }
    ::setenv("GPIBDIR", (drive + "/VARN").c_str(), 1);
    ResetProgramModules();
    platform::sim::Options options;
    options.drive_c = drive;
    options.arguments = {"led"};
    options.time_limit_ms = kLastKeyMs + 30000;  // a read-out in progress ends
    std::vector<int64_t> typed_us;
    std::vector<int64_t> taken_us;
    std::vector<std::pair<int64_t, int64_t>> checks;
    {
      KeyClock sim(options);
      // A short measurement: upwards from 1 A to 2 A in one step.
      int64_t at = 20000;
      for (char key : std::string("snjn1\r2\r1\r j\r\x1bj")) {
        sim.TypeAt(at, std::string(1, key));
        at += 1000;
      }
      for (int64_t t = kFirstKeyMs; t <= kLastKeyMs; t += kKeyGapMs) {
        sim.TypeAt(t, "z");
        typed_us.push_back(t * 1000);
      }
      ReadOutWatch::spans.clear();
      ReadOutWatch::sim = &sim;
      platform::SetTickHandler(&ReadOutWatch::OnTick);
      try {
        RunProgram();
      } catch (const platform::sim::ProgramExit&) {
      } catch (const platform::sim::KeysExhausted&) {
      } catch (const platform::sim::TimeLimitReached&) {
      }
      platform::SetTickHandler(nullptr);
      taken_us = sim.taken_us();
      checks = WatchdogChecks(sim);
    }
    std::error_code ignored;
    std::filesystem::remove_all(drive, ignored);
    // Every key is taken, in order: none was thrown away by a dialog.
    if (taken_us.size() != typed_us.size()) {
      state.SkipWithError("the program did not take every key");
      return;
    }

    // The tick's period as margin: a span is seen only at ticks.
    constexpr int64_t kTickUs = 55000;
    std::vector<double> waits_ms;
    int behind_read_out = 0, slow = 0, slow_in_check = 0;
    double longest_ms = 0;
    for (size_t i = 0; i < taken_us.size(); ++i) {
      const double wait_ms = static_cast<double>(taken_us[i] - typed_us[i]) / 1000.0;
      if (Within(typed_us[i], ReadOutWatch::spans, kTickUs)) {
        ++behind_read_out;
        continue;
      }
      waits_ms.push_back(wait_ms);
      longest_ms = std::max(longest_ms, wait_ms);
      if (wait_ms < kGoalMs) continue;
      ++slow;
      if (Within(typed_us[i], checks, 0)) ++slow_in_check;
    }
    std::vector<double> check_ms;
    for (const auto& c : checks)
      check_ms.push_back(static_cast<double>(c.second - c.first) / 1000.0);
    std::sort(waits_ms.begin(), waits_ms.end());
    std::sort(check_ms.begin(), check_ms.end());
    state.counters["keys"] = static_cast<double>(taken_us.size());
    state.counters["keys_behind_read_out"] = behind_read_out;
    state.counters["wait_median_ms"] = waits_ms.empty() ? 0 : waits_ms[waits_ms.size() / 2];
    state.counters["wait_max_ms"] = longest_ms;
    state.counters["keys_over_20ms"] = slow;
    state.counters["keys_over_20ms_in_watchdog_check"] = slow_in_check;
    state.counters["watchdog_checks"] = static_cast<double>(check_ms.size());
    state.counters["watchdog_check_median_ms"] =
        check_ms.empty() ? 0 : check_ms[check_ms.size() / 2];
    state.counters["watchdog_checks_over_20ms"] = static_cast<double>(
        std::count_if(check_ms.begin(), check_ms.end(), [](double ms) { return ms >= kGoalMs; }));
    state.counters["watchdog_check_max_ms"] = check_ms.empty() ? 0 : check_ms.back();
  }
}
BENCHMARK(BM_KeyWaitInVirtualTime)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
