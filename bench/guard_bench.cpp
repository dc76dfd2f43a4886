// The guard outside the controller, measured on the built program:
//
// - BM_GuardAtRest: the guard's resident memory and how often it wakes
//   while the controller measures on the simulated bench (goals < 2 MB,
//   well below one wakeup per second: a heartbeat every 13.8 s).
// - BM_GuardClearAfterKill: SIGKILL of the controller during a
//   measurement to the guard's device clear of the supply on the bus,
//   against the fake driver library and the fake adapter (goal <= 2 s).
// - BM_GuardClearAfterFreeze: SIGSTOP of the controller right after a
//   watchdog check (the worst moment) to the guard's clear, on the fake
//   driver library (goal <= two check periods, 27.7 s, plus the clear's
//   bound).
//
// VARN_BENCH_GUARD_SECONDS (default 30) lengthens the rest window,
// VARN_BENCH_GUARD_KILLS (default 3) the number of kills per bus.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/program_terminal.h"
#include "tests/guard/bench_behind_adapter.h"

namespace {

using varn_bench::BenchDrive;
using varn_bench::EnvNumber;
using varn_bench::NowUs;
using varn_bench::TerminalSession;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::string FakeDriver() { return std::string(VARN_BINARY_DIR) + "/fixture_lib/libfake_gpib.so"; }

constexpr const char* kDevices =
    "board GPIB0 index 0 timeout_ms 1000\n"
    "device power board GPIB0 pad 5 timeout_ms 1000\n"
    "device prema1 board GPIB0 pad 7 timeout_ms 1000\n";

// GPIB.CFG for the fake driver library, whose calls go to calls.log.
std::string UseFakeDriver(const BenchDrive& drive) {
  const std::string calls = drive.root() + "/calls.log";
  std::ofstream(drive.InstallDirectory() + "/GPIB.CFG", std::ios::trunc)
      << "GPIB.CFG 1\nbackend linux-gpib\nlinux_gpib.library " << FakeDriver() << "\n"
      << kDevices;
  ::setenv("FAKE_GPIB_BENCH", "1", 1);
  ::setenv("FAKE_GPIB_LOG", calls.c_str(), 1);
  // The driver's own configuration, which the library reads first.
  const std::string driver_config = drive.root() + "/gpib.conf";
  std::ofstream(driver_config) << "interface {\n  minor = 0\n  board_type = \"ni_pci\"\n}\n";
  ::setenv("IB_CONFIG", driver_config.c_str(), 1);
  return calls;
}

void UseAdapter(const BenchDrive& drive, int port) {
  std::ofstream(drive.InstallDirectory() + "/GPIB.CFG", std::ios::trunc)
      << "GPIB.CFG 1\nbackend prologix\nprologix.address 127.0.0.1:" << port << "\n"
      << kDevices;
}

bool Wait(const std::function<bool()>& done, int timeout_ms, int poll_us = 1000) {
  const int64_t end = NowUs() + timeout_ms * 1000LL;
  while (!done()) {
    if (NowUs() >= end) return false;
    ::usleep(static_cast<useconds_t>(poll_us));
  }
  return true;
}

void BM_GuardAtRest(benchmark::State& state) {
  const int seconds = EnvNumber("VARN_BENCH_GUARD_SECONDS", 30);
  for (auto _ : state) {
    BenchDrive drive;
    TerminalSession program;
    if (!drive.ok() || !program.Start(varn_bench::VarnBinary(), {}, drive) ||
        !varn_bench::StartShortMeasurement(program).empty()) {
      state.SkipWithError("could not start a measurement");
      return;
    }
    const pid_t guard = program.pid();
    const int64_t switches_before = varn_bench::VoluntarySwitches(guard);
    const int64_t start_us = NowUs();
    program.ReadFor(seconds * 1000);
    const double wall_s = static_cast<double>(NowUs() - start_us) / 1e6;
    state.counters["guard_wakeups_per_s"] =
        static_cast<double>(varn_bench::VoluntarySwitches(guard) - switches_before) / wall_s;
    state.counters["guard_rss_MB"] =
        static_cast<double>(varn_bench::StatusKb(guard, "VmRSS")) / 1024.0;
    state.counters["guard_peak_rss_MB"] =
        static_cast<double>(varn_bench::StatusKb(guard, "VmHWM")) / 1024.0;
    state.counters["controller_rss_MB"] =
        static_cast<double>(varn_bench::StatusKb(program.ControllerPid(), "VmRSS")) / 1024.0;
  }
}
BENCHMARK(BM_GuardAtRest)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One kill of the controller while it measures; the milliseconds from the
// signal to the supply's clear on the bus, or -1.
double KillToClearOnTheDriver() {
  BenchDrive drive;
  const std::string calls = UseFakeDriver(drive);
  TerminalSession program;
  if (!drive.ok() || !program.Start(varn_bench::VarnBinary(), {}, drive) ||
      !varn_bench::StartShortMeasurement(program).empty())
    return -1;
  const size_t before = Count(Slurp(calls), "ibclr ");
  const int64_t at = NowUs();
  ::kill(program.ControllerPid(), SIGKILL);
  const bool cleared = Wait([&] { return Count(Slurp(calls), "ibclr ") > before; }, 20000);
  const int64_t done = NowUs();
  program.WaitExit(20000);
  return cleared ? static_cast<double>(done - at) / 1000.0 : -1;
}

double KillToClearOnTheAdapter() {
  varn_guard_test::BenchBehindAdapter instruments;
  prologix_test::AdapterServer adapter(instruments, 120000);
  BenchDrive drive;
  UseAdapter(drive, adapter.port());
  TerminalSession program;
  if (!drive.ok() || !program.Start(varn_bench::VarnBinary(), {}, drive) ||
      !varn_bench::StartShortMeasurement(program).empty())
    return -1;
  const int before = instruments.Clears(5);
  const auto at = std::chrono::steady_clock::now();
  ::kill(program.ControllerPid(), SIGKILL);
  if (!Wait([&] { return instruments.Clears(5) > before; }, 20000)) return -1;
  program.WaitExit(20000);
  return std::chrono::duration<double, std::milli>(instruments.LastClear() - at).count();
}

void ReportSpread(benchmark::State& state, const std::string& name, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters[name + "_min_ms"] = ms.front();
  state.counters[name + "_median_ms"] = ms[ms.size() / 2];
  state.counters[name + "_max_ms"] = ms.back();
}

void BM_GuardClearAfterKill(benchmark::State& state) {
  if (!std::filesystem::exists(FakeDriver())) {
    state.SkipWithError(("no fake driver library at " + FakeDriver()).c_str());
    return;
  }
  const int kills = EnvNumber("VARN_BENCH_GUARD_KILLS", 3);
  for (auto _ : state) {
    std::vector<double> driver, adapter;
    for (int i = 0; i < kills; ++i) {
      const double d = KillToClearOnTheDriver();
      const double a = KillToClearOnTheAdapter();
      if (d < 0 || a < 0) {
        state.SkipWithError("a kill was not followed by the guard's clear");
        return;
      }
      driver.push_back(d);
      adapter.push_back(a);
    }
    ::unsetenv("FAKE_GPIB_BENCH");
    ::unsetenv("FAKE_GPIB_LOG");
    ::unsetenv("IB_CONFIG");
    ReportSpread(state, "driver_kill_to_clear", driver);
    ReportSpread(state, "adapter_kill_to_clear", adapter);
  }
}
BENCHMARK(BM_GuardClearAfterKill)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// While idle only the watchdog reads the multimeter: a new read in the
// driver's calls is a check, and its heartbeat has just gone out.
void BM_GuardClearAfterFreeze(benchmark::State& state) {
  if (!std::filesystem::exists(FakeDriver())) {
    state.SkipWithError(("no fake driver library at " + FakeDriver()).c_str());
    return;
  }
  for (auto _ : state) {
    BenchDrive drive;
    const std::string calls = UseFakeDriver(drive);
    TerminalSession program;
    if (!drive.ok() || !program.Start(varn_bench::VarnBinary(), {}, drive) ||
        !program.WaitFor("Present program state: Idle", 20000)) {
      state.SkipWithError("could not start the program");
      return;
    }
    const size_t reads = Count(Slurp(calls), "ibrd ");
    if (!Wait([&] { return Count(Slurp(calls), "ibrd ") > reads; }, 20000, 200)) {
      state.SkipWithError("no watchdog check came");
      return;
    }
    const size_t clears = Count(Slurp(calls), "ibclr ");
    const int64_t at = NowUs();
    ::kill(program.ControllerPid(), SIGSTOP);
    const bool cleared = Wait([&] { return Count(Slurp(calls), "ibclr ") > clears; }, 60000);
    const int64_t done = NowUs();
    program.WaitExit(20000);
    ::unsetenv("FAKE_GPIB_BENCH");
    ::unsetenv("FAKE_GPIB_LOG");
    ::unsetenv("IB_CONFIG");
    if (!cleared) {
      state.SkipWithError("the freeze was not followed by the guard's clear");
      return;
    }
    state.counters["freeze_to_clear_s"] = static_cast<double>(done - at) / 1e6;
  }
}
BENCHMARK(BM_GuardClearAfterFreeze)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
