// The platform's costs: CPU of the idle program on the real terminal
// backend, speed of virtual time in the simulation, the bytes a
// redraw of an unchanged screen sends to the terminal, and what one call
// through the platform's interface costs.
//
// VARN_BENCH_IDLE_SECONDS sets the real-time interval of the idle
// measurement (default 5; 60 for the full figure).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/screen_presenter.h"
#include "platform/process.h"
#include "platform/sim/sim_platform.h"
#include "platform/sound_and_lamps.h"

namespace {

using platform::CellScreen;
using platform::linux_host::LinuxPlatform;
using platform::linux_host::ScreenPresenter;

double CpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec) / 1e6 +
         static_cast<double>(use.ru_stime.tv_sec) + static_cast<double>(use.ru_stime.tv_usec) / 1e6;
}

std::string TempDir() {
  char pattern[] = "/tmp/varn-bench-XXXXXX";
  return mkdtemp(pattern);
}

// A status-like screen: a header, a line, the state, rows of values, and
// the clock that changes every second.
void DrawStatus(int seconds) {
  platform::SetTextColor(7);
  platform::SetBackground(0);
  platform::ClearScreen();
  platform::WriteLn(
      "Aktueller Benutzer: Messplatz Nutzer                    Systemuhrzeit: 08:00:" +
      std::to_string(10 + seconds % 50));
  platform::WriteLn(std::string(79, '\xC4'));
  platform::WriteLn("Present program state: Idle");
  for (int r = 4; r <= 24; ++r)
    platform::WriteLn("Wert " + std::to_string(r) +
                      ": 12.345 A   0.123 V   23.4 \xF8"
                      "C");
}

int idle_ticks = 0;
bool redraw = false;
void IdleTick() {
  if (++idle_ticks % 18 == 0) redraw = true;  // about once a second, like the running program
}

// (a) The main loop of an idle program: IdleWait, a tick handler, a
// redraw each second, on a pseudo terminal. Goal: under 1 % of one core.
void BM_IdleLoopCpu(benchmark::State& state) {
  const char* env = std::getenv("VARN_BENCH_IDLE_SECONDS");
  const double seconds = env != nullptr ? std::atof(env) : 5.0;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  grantpt(master);
  unlockpt(master);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  platform::linux_host::Options options;
  options.drive_c = TempDir();
  options.terminal_fd = slave;
  options.install_signal_handlers = false;
  options.may_set_system_clock = false;
  options.use_console_devices = false;
  for (auto _ : state) {
    LinuxPlatform machine(options);
    machine.SetTickHandler(&IdleTick);
    char drain[4096];
    const double cpu_before = CpuSeconds();
    const int64_t start = machine.NowUs();
    int redraws = 0;
    while (machine.NowUs() - start < static_cast<int64_t>(seconds * 1e6)) {
      if (machine.KeyPressed()) machine.ReadKey();
      if (redraw) {
        DrawStatus(redraws++);
        redraw = false;
      }
      machine.IdleWait();
      while (read(master, drain, sizeof drain) > 0) {
      }
    }
    const double wall = static_cast<double>(machine.NowUs() - start) / 1e6;
    const double cpu = CpuSeconds() - cpu_before;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["wall_s"] = wall;
    state.counters["ticks"] = static_cast<double>(machine.TicksDelivered());
    state.counters["redraws"] = redraws;
    state.counters["bytes_per_s"] = static_cast<double>(machine.BytesSent()) / wall;
  }
  close(slave);
  close(master);
}
BENCHMARK(BM_IdleLoopCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int sim_ticks = 0;
void SimTick() { ++sim_ticks; }

// (b) Virtual time against wall time: ten virtual hours of one-second
// delays with a tick handler installed. Goal: a ratio above 10,000.
void BM_SimVirtualTimeRatio(benchmark::State& state) {
  constexpr int64_t kVirtualHours = 10;
  for (auto _ : state) {
    platform::sim::Options options;
    options.drive_c = TempDir();
    options.time_limit_ms = (kVirtualHours + 1) * 3600 * 1000;
    platform::sim::SimPlatform sim(options);
    sim.SetTickHandler(&SimTick);
    const double cpu_before = CpuSeconds();
    const auto wall_start = std::chrono::steady_clock::now();
    for (int64_t s = 0; s < kVirtualHours * 3600; ++s) sim.Delay(1000);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    state.counters["virtual_per_wall"] = (static_cast<double>(sim.NowMs()) / 1000.0) / wall;
    state.counters["ticks"] = sim_ticks;
    state.counters["cpu_s"] = CpuSeconds() - cpu_before;
  }
}
BENCHMARK(BM_SimVirtualTimeRatio)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Draws the status-like screen into a cell screen directly.
void DrawStatusInto(CellScreen& s, int seconds) {
  s.SetTextColor(7);
  s.SetBackground(0);
  s.Clear();
  s.WriteLn("Aktueller Benutzer: Messplatz Nutzer                    Systemuhrzeit: 08:00:" +
            std::to_string(10 + seconds % 50));
  s.WriteLn(std::string(79, '\xC4'));
  s.WriteLn("Present program state: Idle");
  for (int r = 4; r <= 24; ++r)
    s.WriteLn("Wert " + std::to_string(r) +
              ": 12.345 A   0.123 V   23.4 \xF8"
              "C");
}

// (c) Bytes sent for one redraw of the whole, unchanged screen (goal:
// under 20), for one with the clock's second changed, and for the first
// full picture.
void BM_RedrawBytes(benchmark::State& state) {
  CellScreen screen;
  ScreenPresenter presenter;
  DrawStatusInto(screen, 0);
  const size_t full = presenter.Render(screen, {}).size();
  size_t unchanged = 0, one_second = 0;
  int second = 0;
  for (auto _ : state) {
    DrawStatusInto(screen, second);
    unchanged = presenter.Render(screen, {}).size();
    DrawStatusInto(screen, ++second);
    one_second = presenter.Render(screen, {}).size();
    benchmark::DoNotOptimize(unchanged);
  }
  state.counters["unchanged_redraw_bytes"] = static_cast<double>(unchanged);
  state.counters["clock_tick_redraw_bytes"] = static_cast<double>(one_second);
  state.counters["first_picture_bytes"] = static_cast<double>(full);
}
BENCHMARK(BM_RedrawBytes);

// (d) One call through the platform's interface, per concern, on the
// simulated machine (nothing falls due, so no wait point waits): what a
// caller pays to reach the backend. Files: HostPath, the one call of that
// concern that makes no system call.
void BM_PlatformCall(benchmark::State& state) {
  platform::sim::Options options;
  options.drive_c = TempDir();
  platform::sim::SimPlatform sim(options);
  const int64_t concern = state.range(0);
  for (auto _ : state) {
    switch (concern) {
      case 0:  // terminal
        platform::GotoXY(1, 1);
        platform::Write("x");
        benchmark::DoNotOptimize(platform::WhereX());
        break;
      case 1:  // keys
        benchmark::DoNotOptimize(platform::KeyPressed());
        break;
      case 2:  // time
        benchmark::DoNotOptimize(platform::MonotonicMs());
        break;
      case 3:  // sound and lamps
        benchmark::DoNotOptimize(platform::GetLockState());
        break;
      case 4:  // files
        benchmark::DoNotOptimize(platform::HostPath("C:\\VARN\\VARN.LOG"));
        break;
      default:  // process
        platform::SetOutsideEventHandler(nullptr);
        break;
    }
  }
  static const char* const kConcerns[] = {"terminal",        "keys",  "time",
                                          "sound and lamps", "files", "process"};
  state.SetLabel(kConcerns[concern]);
}
BENCHMARK(BM_PlatformCall)->DenseRange(0, 5);

}  // namespace

// The one main of varn_bench: the other bench files only register.
BENCHMARK_MAIN();
