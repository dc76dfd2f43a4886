// The whole controller on a terminal: the built binary on a pseudo-terminal
// with the simulated bench, driven by keys as an operator types them.
//
// BM_ProgramOnTerminal: VARN_BENCH_IDLE_SECONDS (default 10) idle on the
// status screen, then a short measurement (1 A to 2 A upwards) started by
// keys and VARN_BENCH_RUN_SECONDS (default 20) of real time measuring. For
// each window: the CPU share from schedstat (goal while measuring: 0.02 %
// of one core), wakeups (voluntary context switches; goals 2/s idle, 3/s
// measuring outside the instruments' own waits), bytes to the terminal,
// and in a window of VARN_BENCH_SYSCALL_SECONDS (default 10) after it,
// with strace attached, the system calls (goal idle: 10/s). Then the peak
// resident memory (goal under 4 MB) and the time from a key to its effect
// on the terminal (goal: median under 1 ms, 99th percentile under 20 ms),
// VARN_BENCH_KEY_PRESSES times (default 30) while idle and as often while
// measuring; a key typed during a read-out waits for its end and is
// counted apart.
//
// BM_ColdStartToStatusScreen: from fork and exec to the first status screen
// on the terminal, started with "cold" (goal under 50 ms), VARN_BENCH_COLD_STARTS
// times (default 20).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/program_terminal.h"

namespace {

using varn_bench::BenchDrive;
using varn_bench::EnvNumber;
using varn_bench::NowUs;
using varn_bench::Percentile;
using varn_bench::TerminalSession;

constexpr const char* kStatusScreen = "Present program state";
constexpr const char* kIdle = "Present program state: Idle";
constexpr const char* kReadingOut = "Present program state: Reading Out GPIB Devices";
constexpr const char* kUserQuestion = "Ist das Ihr Benutzername?";

// The top line of a dialog's frame as the terminal draws it.
std::string DialogTop() {
  std::string top = "\u250C";
  for (int i = 0; i < 40; ++i) top += "\u2500";
  return top + "\u2510";
}

// Generous bounds: the start with the bus set-up takes under a second.
constexpr int kStartUpTimeoutMs = 60000;
constexpr int kStepTimeoutMs = 20000;

struct Press {
  double ms = 0;
  bool behind_read_out = false;  // the key came while a read-out ran, which it waits for
  bool ok = false;
};

// One press of u: the time until the terminal shows the question about the
// user name; then j closes the box again.
Press UserNameQuestion(TerminalSession& program) {
  Press press;
  press.behind_read_out = program.picture().Contains(kReadingOut);
  const int64_t sent = NowUs();
  program.Send("u");
  const int64_t end = sent + 10000000;
  while (!program.picture().Contains(kUserQuestion) && NowUs() < end) {
    program.Pump(50);
    press.behind_read_out = press.behind_read_out || program.picture().Contains(kReadingOut);
  }
  if (!program.picture().Contains(kUserQuestion)) return press;
  press.ms = static_cast<double>(NowUs() - sent) / 1000.0;
  // The box closes after its tone and a pause; only the status screen
  // drawn again shows that the program waits for the next key.
  program.Send("j");
  press.ok = program.WaitForGone(DialogTop(), 10000);
  return press;
}

struct Latencies {
  std::vector<double> ms;
  int behind_read_out = 0;
  bool ok = true;
};

// With VARN_BENCH_VERBOSE set, every press is listed on stderr.
Latencies PressesOfU(TerminalSession& program, int presses, const char* while_) {
  const bool verbose = std::getenv("VARN_BENCH_VERBOSE") != nullptr;
  Latencies result;
  for (int i = 0; i < presses; ++i) {
    // Spread over more than one watchdog cycle (14 s) and, while measuring,
    // one read-out cycle (30 s), and not in step with the tick or the redraw.
    program.ReadFor(200 + 97 * (i % 11));
    // A key typed during a read-out waits for its end (12.4 s): not a latency.
    if (!program.WaitForGone(kReadingOut, 30000)) {
      result.ok = false;
      return result;
    }
    const Press press = UserNameQuestion(program);
    if (!press.ok) {
      result.ok = false;
      return result;
    }
    if (verbose)
      std::fprintf(stderr, "u %s, press %d at %.3f s: %.2f ms%s\n", while_, i,
                   static_cast<double>(NowUs() - program.started_us()) / 1e6, press.ms,
                   press.behind_read_out ? " (behind a read-out)" : "");
    if (press.behind_read_out)
      ++result.behind_read_out;
    else
      result.ms.push_back(press.ms);
  }
  return result;
}

void ReportLatencies(benchmark::State& state, const std::string& name, const Latencies& l) {
  state.counters[name + "_median_ms"] = Percentile(l.ms, 0.5);
  state.counters[name + "_p95_ms"] = Percentile(l.ms, 0.95);
  state.counters[name + "_p99_ms"] = Percentile(l.ms, 0.99);
  state.counters[name + "_max_ms"] = Percentile(l.ms, 1.0);
  state.counters[name + "_over_20ms"] = static_cast<double>(
      std::count_if(l.ms.begin(), l.ms.end(), [](double ms) { return ms >= 20; }));
  state.counters[name + "_behind_read_out"] = l.behind_read_out;
}

// Ends a running measurement's program by its keys: x, and yes to the question.
void QuitDuringTheRun(TerminalSession& program) {
  program.Send("x");
  if (program.WaitFor("Measurement is in progress?", 15000)) program.Send("j");
  program.WaitExit(15000);
}

// The costs of the program over a window of real time in which the
// terminal is only read: CPU share (schedstat), wakeups (voluntary context
// switches), bytes to the terminal; then, in a window of its own because
// strace slows the process it watches, the system calls.
struct Window {
  double wall_s = 0;
  double cpu_percent = 0;
  double cpu_percent_schedstat = 0;
  double wakeups_per_s = 0;
  double bytes_per_s = 0;
  double syscalls_per_s = -1;
};

Window Measure(TerminalSession& program, int seconds, int syscall_seconds) {
  Window w;
  const pid_t pid = program.ControllerPid();  // the guard that runs it is measured apart
  const double cpu_before = varn_bench::ProcessCpuSeconds(pid);
  const double run_before = varn_bench::ProcessRunSeconds(pid);
  const int64_t switches_before = varn_bench::VoluntarySwitches(pid);
  const int64_t bytes_before = program.BytesReceived();
  const int64_t start_us = NowUs();
  program.ReadFor(seconds * 1000);
  w.wall_s = static_cast<double>(NowUs() - start_us) / 1e6;
  w.cpu_percent = 100.0 * (varn_bench::ProcessCpuSeconds(pid) - cpu_before) / w.wall_s;
  w.cpu_percent_schedstat = 100.0 * (varn_bench::ProcessRunSeconds(pid) - run_before) / w.wall_s;
  w.wakeups_per_s =
      static_cast<double>(varn_bench::VoluntarySwitches(pid) - switches_before) / w.wall_s;
  w.bytes_per_s = static_cast<double>(program.BytesReceived() - bytes_before) / w.wall_s;
  varn_bench::SyscallCount count;
  if (syscall_seconds > 0 && count.Start(pid)) {
    const int64_t from_us = NowUs();
    program.ReadFor(syscall_seconds * 1000);
    const double window_s = static_cast<double>(NowUs() - from_us) / 1e6;
    const int64_t calls = count.Stop();
    if (calls >= 0) w.syscalls_per_s = static_cast<double>(calls) / window_s;
  }
  return w;
}

void Report(benchmark::State& state, const std::string& name, const Window& w) {
  state.counters[name + "_s"] = w.wall_s;
  state.counters[name + "_cpu_percent"] = w.cpu_percent;
  state.counters[name + "_cpu_percent_schedstat"] = w.cpu_percent_schedstat;
  state.counters[name + "_wakeups_per_s"] = w.wakeups_per_s;
  state.counters[name + "_bytes_per_s"] = w.bytes_per_s;
  state.counters[name + "_syscalls_per_s"] = w.syscalls_per_s;
}

void BM_ProgramOnTerminal(benchmark::State& state) {
  const std::string binary = varn_bench::VarnBinary();
  if (!varn_bench::Executable(binary)) {
    state.SkipWithError(("no controller binary at " + binary).c_str());
    return;
  }
  const int run_s = EnvNumber("VARN_BENCH_RUN_SECONDS", 20);
  const int idle_s = EnvNumber("VARN_BENCH_IDLE_SECONDS", 10);
  const int syscall_s = EnvNumber("VARN_BENCH_SYSCALL_SECONDS", 10);
  const int presses = EnvNumber("VARN_BENCH_KEY_PRESSES", 30);
  for (auto _ : state) {
    BenchDrive drive;
    TerminalSession program;
    if (!drive.ok() || !program.Start(binary, {}, drive)) {
      state.SkipWithError("could not prepare drive C: or start the program");
      return;
    }
    if (!program.WaitFor(kIdle, kStartUpTimeoutMs)) {
      state.SkipWithError(
          ("no idle status screen; the terminal shows:\n" + program.picture().Text()).c_str());
      return;
    }
    program.ReadFor(2000);  // the start's own work done
    const Window idle_window = Measure(program, idle_s, syscall_s);
    const Latencies idle = PressesOfU(program, presses, "idle");
    if (!idle.ok) {
      state.SkipWithError("the user name question did not come and go while idle");
      return;
    }
    if (const std::string missing = StartShortMeasurement(program); !missing.empty()) {
      state.SkipWithError(("the start of the measurement stopped before: " + missing + "\n" +
                           program.picture().Text())
                              .c_str());
      return;
    }

    // The run, after its first full picture: nothing but the terminal read.
    const Window run = Measure(program, run_s, syscall_s);
    const bool still_running = program.picture().Contains("Measurement Time in seconds: ");

    const Latencies running = PressesOfU(program, presses, "measuring");
    const int64_t hwm_kb = varn_bench::StatusKb(program.ControllerPid(), "VmHWM");
    const int64_t rss_kb = varn_bench::StatusKb(program.ControllerPid(), "VmRSS");
    QuitDuringTheRun(program);
    if (!still_running || !running.ok) {
      state.SkipWithError("the measurement's status screen went away during the run");
      return;
    }

    Report(state, "idle", idle_window);
    Report(state, "run", run);
    state.counters["peak_rss_MB"] = static_cast<double>(hwm_kb) / 1024.0;
    state.counters["rss_MB"] = static_cast<double>(rss_kb) / 1024.0;
    ReportLatencies(state, "key_idle", idle);
    ReportLatencies(state, "key_running", running);
  }
}
BENCHMARK(BM_ProgramOnTerminal)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_ColdStartToStatusScreen(benchmark::State& state) {
  const std::string binary = varn_bench::VarnBinary();
  if (!varn_bench::Executable(binary)) {
    state.SkipWithError(("no controller binary at " + binary).c_str());
    return;
  }
  const int starts = EnvNumber("VARN_BENCH_COLD_STARTS", 20);
  BenchDrive drive;
  if (!drive.ok()) {
    state.SkipWithError("could not prepare drive C:");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < starts; ++i) {
      TerminalSession program;
      if (!program.Start(binary, {"cold"}, drive)) {
        state.SkipWithError("could not start the program");
        return;
      }
      if (!program.WaitFor(kStatusScreen, 10000)) {
        state.SkipWithError(
            ("no status screen; the terminal shows:\n" + program.picture().Text()).c_str());
        return;
      }
      ms.push_back(static_cast<double>(NowUs() - program.started_us()) / 1000.0);
      program.Send("x");  // idle: no question
      if (program.WaitExit(10000) != 0) {
        state.SkipWithError("x did not end the program with code 0");
        return;
      }
    }
  }
  state.counters["starts"] = static_cast<double>(ms.size());
  state.counters["median_ms"] = Percentile(ms, 0.5);
  state.counters["p95_ms"] = Percentile(ms, 0.95);
  state.counters["max_ms"] = Percentile(ms, 1.0);
}
BENCHMARK(BM_ColdStartToStatusScreen)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
