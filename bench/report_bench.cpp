// The report tool (tools/varn-report) on a year of readings: 1,050,000
// data rows 30 s apart, as the controller writes them, in one measurement
// after a short one.
//
// BM_ReportOfAYearOfRows: from fork and exec of the built varn-report to
// its end, with the five files written (goal 3 s); its peak resident
// memory (goal 64 MB); the largest of its three SVG plots (goal under
// 2 MB); and the rows of the data CSV, which keeps every one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/program_terminal.h"
#include "tools/varn-report/tests/long_log.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using varn_bench::NowUs;

constexpr int64_t kYearOfRows = 1050000;

std::string ReportBinary() {
  return std::string(VARN_BINARY_DIR) + "/tools/varn-report/varn-report";
}

// Runs the report; its exit status and peak resident memory in MB.
bool RunReport(const std::string& log, const std::string& out_dir, double& rss_mb) {
  std::string binary = ReportBinary();
  std::vector<std::string> args{binary, "--output-dir", out_dir, log};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int64_t Lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

void BM_ReportOfAYearOfRows(benchmark::State& state) {
  if (::access(ReportBinary().c_str(), X_OK) != 0) {
    state.SkipWithError(("no " + ReportBinary() + ": build the varn-report target").c_str());
    return;
  }
  char pattern[] = "/tmp/varn-report-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const fs::path dir = pattern;
  const std::string log = (dir / "VARN.LOG").string();
  {
    std::ofstream out(log, std::ios::binary);
    varn_report::testing::WriteLongLog(out, kYearOfRows);
  }
  double wall_s = 0, rss_mb = 0, largest_svg_mb = 0;
  int64_t csv_rows = 0;
  int runs = 0;
  for (auto _ : state) {
    const fs::path out_dir = dir / ("out" + std::to_string(runs));
    double run_rss_mb = 0;
    const int64_t started = NowUs();
    if (!RunReport(log, out_dir.string(), run_rss_mb)) {
      state.SkipWithError("varn-report failed");
      break;
    }
    wall_s += static_cast<double>(NowUs() - started) / 1e6;
    rss_mb = std::max(rss_mb, run_rss_mb);
    state.PauseTiming();
    for (const char* plot : {"heating-curve", "resistance-temperature", "power-current"})
      largest_svg_mb = std::max(
          largest_svg_mb,
          static_cast<double>(fs::file_size(out_dir / ("VARN-m2-" + std::string(plot) + ".svg"))) /
              (1024.0 * 1024.0));
    csv_rows = Lines(out_dir / "VARN-m2-data.csv") - 1;
    fs::remove_all(out_dir);
    state.ResumeTiming();
    ++runs;
  }
  fs::remove_all(dir);
  if (runs == 0) return;
  state.counters["wall_s"] = wall_s / runs;
  state.counters["peak_rss_MB"] = rss_mb;
  state.counters["largest_svg_MB"] = largest_svg_mb;
  state.counters["csv_rows"] = static_cast<double>(csv_rows);
}
BENCHMARK(BM_ReportOfAYearOfRows)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
