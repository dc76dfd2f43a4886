// The whole program in virtual time: a measurement typed by keys whose
// sweep lasts about ten virtual hours (0 A to 2 A and back in steps of
// 0.1 A, 4 values every 30 s per setting), run on the simulated machine
// and bench to its end and the program's exit. Goal: under 1 s of wall time.
//
// Every log line is flushed to disk before its file is closed, as on the
// real machine (durable files on), so the figure depends on the disk under
// drive C:; the run is measured with drive C: on the build directory's file
// system and on /dev/shm (memory) to tell the program's own cost from the
// disk's. VARN_BENCH_NOT_DURABLE=1 leaves the flushes out, as the runs
// of the tests do.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/program.h"
#include "core/state.h"
#include "files/event_log.h"
#include "files/settings_file.h"
#include "platform/clock.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/bench_drive.h"

namespace {

using platform::sim::SimPlatform;

constexpr int64_t kSecondMs = 1000;
constexpr int64_t kHourMs = 3600 * kSecondMs;

double ProcessCpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec) / 1e6 +
         static_cast<double>(use.ru_stime.tv_sec) + static_cast<double>(use.ru_stime.tv_usec) / 1e6;
}

int64_t PeakRssKb() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_maxrss;
}

// Drive C: under the given directory, as a bench in use left it.
std::string MakeDrive(const std::string& under) {
  std::string pattern = under + "/varn-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  return varn_test::PrepareBenchDrive(pattern) ? pattern : "";
}

// The start typed at virtual instants, one key a second: up and down from
// 0 A to 2 A in steps of 0.1 A, five preview pages, no personal file, the
// environment temperature kept.
void TypeTenHourStart(SimPlatform& sim) {
  int64_t at = 20 * kSecondMs;
  for (char key : std::string("snjj0\r2\r0.1\r     j\r\x1bj")) {
    sim.TypeAt(at, std::string(1, key));
    at += kSecondMs;
  }
}

// Ticks reach this through the program's tick hook. When the measurement
// has finished, the two boxes of its end are answered and x ends the program.
struct EndWatch {
  static inline SimPlatform* sim = nullptr;
  static inline bool was_running = false;
  static inline bool answered = false;
  static inline int32_t measured_s = 0;
  static void OnTick() {
    if (State.Running) {
      was_running = true;
      measured_s = State.MeasurementTime;
      return;
    }
    if (!was_running || answered) return;
    answered = true;
    const int64_t now = sim->NowMs();
    sim->TypeAt(now + 1 * kSecondMs, " ");   // "Stoped because: last current value"
    sim->TypeAt(now + 12 * kSecondMs, " ");  // "Finished measurement"
    sim->TypeAt(now + 23 * kSecondMs, "x");
  }
};

int64_t DataRows(const std::string& log_path) {
  std::ifstream log(log_path, std::ios::binary);
  int64_t rows = 0;
  for (std::string line; std::getline(log, line);) rows += line.find(";;") != std::string::npos;
  return rows;
}

void BM_TenHourMeasurement(benchmark::State& state, const char* under) {
  struct stat info {};
  if (::stat(under, &info) != 0 || !S_ISDIR(info.st_mode)) {
    state.SkipWithError((std::string("no directory ") + under).c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const std::string drive = MakeDrive(under);
    if (drive.empty()) {
      state.SkipWithError("could not make drive C:");
      return;
    }
    ::setenv("GPIBDIR", (drive + "/VARN").c_str(), 1);
    ResetProgramModules();
    platform::sim::Options options;
    options.drive_c = drive;
    options.time_limit_ms = 14 * kHourMs;
    options.durable_files = std::getenv("VARN_BENCH_NOT_DURABLE") == nullptr;
    int exit_code = -1;
    double wall_s = 0, cpu_s = 0;
    int64_t virtual_ms = 0;
    {
      SimPlatform sim(options);
      EndWatch::sim = &sim;
      EndWatch::was_running = EndWatch::answered = false;
      EndWatch::measured_s = 0;
      TypeTenHourStart(sim);
      platform::SetTickHandler(&EndWatch::OnTick);
      state.ResumeTiming();
      const double cpu_before = ProcessCpuSeconds();
      const auto wall_start = std::chrono::steady_clock::now();
      try {
        RunProgram();
      } catch (const platform::sim::ProgramExit& e) {
        exit_code = e.code;
      } catch (const platform::sim::KeysExhausted&) {
      } catch (const platform::sim::TimeLimitReached&) {
      }
      wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
      cpu_s = ProcessCpuSeconds() - cpu_before;
      state.PauseTiming();
      virtual_ms = sim.NowMs();
      platform::SetTickHandler(nullptr);
    }
    const int64_t rows = DataRows(drive + "/VARN/VARN.LOG");
    std::error_code ignored;
    std::filesystem::remove_all(drive, ignored);
    state.ResumeTiming();
    if (exit_code != 0 || !EndWatch::answered) {
      state.SkipWithError("the measurement did not run to its end and the program's exit");
      return;
    }
    state.counters["wall_s"] = wall_s;
    state.counters["cpu_s"] = cpu_s;
    state.counters["measured_h"] = EndWatch::measured_s / 3600.0;
    state.counters["virtual_h"] = static_cast<double>(virtual_ms) / 3600000.0;
    state.counters["data_rows"] = static_cast<double>(rows);
    state.counters["wall_s_per_10h"] =
        wall_s * 36000000.0 / static_cast<double>(std::max<int64_t>(virtual_ms, 1));
    state.counters["virtual_per_wall"] =
        static_cast<double>(virtual_ms) / 1000.0 / std::max(wall_s, 1e-9);
    state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKb()) / 1024.0;
  }
}
BENCHMARK_CAPTURE(BM_TenHourMeasurement, drive_in_build_directory, VARN_BINARY_DIR)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TenHourMeasurement, drive_in_memory, "/dev/shm")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
