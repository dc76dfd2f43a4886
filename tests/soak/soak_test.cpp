// A day of measuring in virtual time: the whole sweep from 0 A to 4 A and
// back in steps of 0.1 A (81 settings), the five extra temperatures, a
// personal file, 6 values per setting and 40 s between read-outs, which
// makes 23.8 hours. Watched at every tick: the measurement clock against
// the clock's seconds, the process's memory every ten minutes, the
// currents the supply received. Afterwards: every read-out due has its
// row, in order and whole, every change its event, at its instant.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/number_text.h"
#include "core/state.h"
#include "files/settings_file.h"
#include "platform/sim/sim_platform.h"
#include "simbench/simbench.h"
#include "tests/support/program_harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define VARN_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARN_SOAK_ASAN 1
#endif
#endif
#ifdef VARN_SOAK_ASAN
// The sanitizer allocator's count of live heap bytes (its documented
// interface; GCC does not install the header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using varn_test::ProgramHarness;
using varn_test::RunOutcome;

constexpr int kInterval = 40;
constexpr int kValues = 6;
constexpr int kSteps = 40;  // 0.1 A each, up to 4 A
constexpr double kMaximum = 4.0;
constexpr int64_t kSampleEveryMs = 600000;
constexpr int64_t kWarmUpMs = 2 * 3600000;
// After the warm-up the live heap may move by this much (the program's
// texts come and go), the resident size by this much (pages the
// allocator keeps).
constexpr int64_t kHeapSlackBytes = 64 * 1024;
constexpr int64_t kResidentSlackBytes = 1024 * 1024;

struct MemorySample {
  int64_t at_ms;
  int64_t resident_bytes;
  int64_t heap_bytes;
};

int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

int64_t LiveHeapBytes() {
#ifdef VARN_SOAK_ASAN
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<int64_t>(mallinfo2().uordblks);
#endif
}

// What the soak watches at every tick.
struct SoakWatch {
  ProgramHarness* h = nullptr;
  int64_t start_ms = -1;                             // the first tick of the measurement
  int64_t end_ms = -1;                               // the first tick after it
  int64_t lag_min = INT64_MAX, lag_max = INT64_MIN;  // clock seconds minus MeasurementTime
  int64_t next_sample_ms = 0;
  std::vector<MemorySample> memory;
  std::vector<std::string> currents_set;  // "Current x" commands, in order
} watch;

// Whole seconds of the clock since 08:00:00, the time of day at virtual 0.
int64_t ClockSeconds(int64_t now_ms) { return now_ms / 1000; }

void TakeCommands(gpib::simbench::Bench& bench) {
  for (const gpib::simbench::Received& r : bench.received())
    if (r.op == gpib::simbench::Op::Write && r.device == "power" &&
        r.text.rfind("Current ", 0) == 0)
      watch.currents_set.push_back(r.text);
  bench.ClearReceived();  // the bench's own record would grow all day
}

void SoakTick() {
  const int64_t now = watch.h->sim().NowMs();
  if (State.Running) {
    if (watch.start_ms < 0) watch.start_ms = now;
    const int64_t lag = ClockSeconds(now) - ClockSeconds(watch.start_ms) - State.MeasurementTime;
    watch.lag_min = std::min(watch.lag_min, lag);
    watch.lag_max = std::max(watch.lag_max, lag);
  } else if (watch.start_ms >= 0 && watch.end_ms < 0) {
    watch.end_ms = now;
    // The two boxes of the end, then x on the idle status screen.
    watch.h->sim().TypeAt(now + 2000, " ");
    watch.h->sim().TypeAt(now + 12000, " ");
    watch.h->sim().TypeAt(now + 22000, "x");
  }
  if (now < watch.next_sample_ms) return;
  watch.next_sample_ms = now + kSampleEveryMs;
  if (gpib::simbench::Bench* bench = gpib::simbench::Active()) TakeCommands(*bench);
  watch.memory.push_back(MemorySample{now, ResidentBytes(), LiveHeapBytes()});
}

struct Line {
  int seconds;
  bool row;
  std::string text;  // an event's text after " - ", a row after "T;;"
  std::string whole;
};

std::vector<Line> ParseLog(const std::string& log, std::vector<std::string>* torn) {
  std::vector<Line> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.back() != '\r') {
      torn->push_back(line);
      continue;
    }
    line.pop_back();
    const size_t semicolon = line.find(';');
    if (semicolon == std::string::npos || semicolon == 0 ||
        line.substr(0, semicolon).find_first_not_of("0123456789") != std::string::npos)
      continue;  // title, header, empty lines
    const bool row = line.compare(semicolon, 2, ";;") == 0;
    const size_t text = row ? semicolon + 2 : line.find(" - ") + 3;
    lines.push_back(Line{std::stoi(line.substr(0, semicolon)), row, line.substr(text), line});
  }
  return lines;
}

std::vector<double> Sweep() {
  std::vector<double> currents;
  for (int k = 0; k <= kSteps; ++k) currents.push_back(k / 10.0);
  for (int k = kSteps - 1; k >= 0; --k) currents.push_back(k / 10.0);
  return currents;
}

int HoldSeconds(double current) {
  return static_cast<int>(
      std::nearbyint(current / kMaximum * 800 + 400 + (kValues + 0.6) * kInterval));
}

std::string TwoDecimals(double current) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", current);
  return text;
}

// Drive C: in memory where the machine has a tmpfs: the program flushes
// every log line to the disk, which on a disk costs more wall time than
// the day of virtual time itself.
void DriveCInMemory(ProgramHarness& h) {
  char pattern[] = "/dev/shm/varn-soak-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  std::error_code ignored;
  std::filesystem::remove_all(h.options().drive_c, ignored);
  h.options().drive_c = pattern;
  std::filesystem::create_directories(h.options().drive_c + "/VARN");
  ::setenv("GPIBDIR", pattern, 1);
}

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    DriveCInMemory(h_);
    InfoRecord settings = varn_test::BenchSettings();
    settings.MaxCableTemperature = 300;  // 4 A heat the cable to about 80 deg C
    settings.MeasureInterval = kInterval;
    settings.AmountOfValues = kValues;
    varn_test::WriteSettings(h_.drive_c(), settings);
    h_.WriteGpibConfig(varn_test::SimBenchConfig());
    h_.sim().SetTimeLimitMs(26 * 3600000LL);
    int64_t at = 2000;
    auto keys = [&](const std::string& presses) {
      for (char key : presses) h_.sim().TypeAt(at += 1000, std::string(1, key));
    };
    keys("\r");  // the new event log's screen
    at = 20000;
    keys("s");
    keys("j");                  // the extra temperatures
    keys("jj");                 // upwards and downwards
    keys("0\r4\r0.1\r");        // minimum, maximum, step
    keys(std::string(9, ' '));  // nine pages of the preview (81 settings)
    keys("j");                  // confirmed
    keys("soak\r ");            // the personal file and its "Press any key"
    keys("\x1bj");              // the environment temperature kept
    watch = SoakWatch{};
    watch.h = &h_;
    watch.memory.reserve(200);
    watch.currents_set.reserve(200);
    platform::SetTickHandler(&SoakTick);
  }
  ProgramHarness h_;
};

TEST_F(Soak, ADayOfTheWholeSweep) {
  const auto wall_start = std::chrono::steady_clock::now();
  const RunOutcome out = h_.Run();
  if (std::getenv("VARN_SOAK_KEEP_LOG") != nullptr)
    std::ofstream("/tmp/soak-VARN.LOG", std::ios::binary) << h_.File("C:\\VARN\\VARN.LOG");
  const auto wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - wall_start)
                           .count();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << "at " << out.at_ms << " ms\n" << h_.sim().Screen();
  EXPECT_EQ(out.exit_code, 0);
  ASSERT_GE(watch.start_ms, 0);
  ASSERT_GE(watch.end_ms, 0);
  const int64_t measured_ms = watch.end_ms - watch.start_ms;
  std::fprintf(stderr, "soak: %.2f hours of measurement in %lld ms wall time\n",
               static_cast<double>(measured_ms) / 3600000.0, static_cast<long long>(wall_ms));
  EXPECT_GT(measured_ms, 23 * 3600000LL);

  // Memory flat after the warm-up.
  int64_t heap_low = INT64_MAX, heap_high = 0, resident_low = INT64_MAX, resident_high = 0;
  for (const MemorySample& m : watch.memory) {
    if (m.at_ms < watch.start_ms + kWarmUpMs) continue;
    heap_low = std::min(heap_low, m.heap_bytes);
    heap_high = std::max(heap_high, m.heap_bytes);
    resident_low = std::min(resident_low, m.resident_bytes);
    resident_high = std::max(resident_high, m.resident_bytes);
  }
  ASSERT_GT(watch.memory.size(), 100u);
  std::fprintf(stderr,
               "soak: live heap %lld..%lld bytes, resident %lld..%lld bytes after warm-up\n",
               static_cast<long long>(heap_low), static_cast<long long>(heap_high),
               static_cast<long long>(resident_low), static_cast<long long>(resident_high));
  EXPECT_LE(heap_high - heap_low, kHeapSlackBytes);
#ifndef VARN_SOAK_ASAN
  // Under AddressSanitizer the resident size holds its quarantine of freed
  // memory, which fills for a long time; the live heap above is exact.
  EXPECT_LE(resident_high - resident_low, kResidentSlackBytes);
#endif

  std::vector<std::string> torn;
  const std::vector<Line> lines = ParseLog(h_.File("C:\\VARN\\VARN.LOG"), &torn);
  EXPECT_TRUE(torn.empty()) << torn.size() << " lines without CR LF, the first: " << torn[0];

  // The measurement clock: the second in which the measurement started
  // counts (the first callback sees a seconds field other than the one it
  // saw last), then each second of the clock once, none lost or gained in
  // a day, trailing the clock by up to the second in progress: the clock's
  // seconds since the start minus MeasurementTime keep within one.
  std::fprintf(stderr, "soak: clock seconds minus MeasurementTime between %lld and %lld\n",
               static_cast<long long>(watch.lag_min), static_cast<long long>(watch.lag_max));
  EXPECT_LE(watch.lag_max - watch.lag_min, 1)
      << "clock seconds minus MeasurementTime from " << watch.lag_min << " to " << watch.lag_max;
  int finished_at = -1;
  for (const Line& l : lines)
    if (!l.row && l.text == "Stoped because: finished measurement") finished_at = l.seconds;
  ASSERT_GE(finished_at, 0);
  EXPECT_NEAR(finished_at, static_cast<double>(measured_ms) / 1000.0, 2.0);

  // Every read-out due has its row, 12.4 s of voltage drops after it fell
  // due (11 to 14 s in the measurement clock, which trails the clock by up
  // to a second), in order and whole: 15 columns.
  std::vector<Line> rows;
  for (const Line& l : lines)
    if (l.row) rows.push_back(l);
  const int due = (finished_at - 4) / kInterval + 1;
  EXPECT_EQ(static_cast<int>(rows.size()), due);
  for (size_t k = 0; k < rows.size(); ++k) {
    const int late = rows[k].seconds - (4 + kInterval * static_cast<int>(k));
    EXPECT_GE(late, 11) << rows[k].whole;
    EXPECT_LE(late, 14) << rows[k].whole;
    EXPECT_EQ(std::count(rows[k].whole.begin(), rows[k].whole.end(), ';'), 14) << rows[k].whole;
    if (late < 11 || late > 14) break;
  }

  // Every change has its event, the sweep in order, each setting held for
  // the hold time of the setting before it (0 A before the first); a
  // change due during a read-out waits for its end: at most 18.5 s with
  // the extra temperatures.
  const std::vector<double> sweep = Sweep();
  std::vector<int> changes;
  std::vector<std::string> change_texts;
  for (const Line& l : lines) {
    if (l.row || l.text.rfind("Setting new current to ", 0) != 0) continue;
    changes.push_back(l.seconds);
    change_texts.push_back(l.text);
  }
  ASSERT_EQ(changes.size(), sweep.size());
  auto before = [&](size_t i) { return i == 0 ? 0.0 : sweep[i - 1]; };
  for (size_t i = 0; i < sweep.size(); ++i) {
    EXPECT_EQ(change_texts[i], "Setting new current to " + FixedText(sweep[i], 6, 2) + " A");
    if (i == 0) continue;  // due at second 8
    const int hold = HoldSeconds(before(i - 1));
    EXPECT_GE(changes[i] - changes[i - 1], hold) << i;
    EXPECT_LE(changes[i] - changes[i - 1], hold + 19) << i;
  }
  EXPECT_GE(finished_at - changes.back(), HoldSeconds(before(sweep.size() - 1)));
  EXPECT_LE(finished_at - changes.back(), HoldSeconds(before(sweep.size() - 1)) + 19);

  // The supply received every setting, then 0 A at the end.
  gpib::simbench::Bench* bench = gpib::simbench::Active();
  ASSERT_NE(bench, nullptr);
  TakeCommands(*bench);
  ASSERT_EQ(watch.currents_set.size(), sweep.size() + 2);  // with the set-up's "Current 0"
  for (size_t i = 0; i < sweep.size(); ++i)
    EXPECT_EQ(watch.currents_set[i + 1], "Current " + TwoDecimals(sweep[i])) << i;
  EXPECT_EQ(watch.currents_set.back(), "Current 0.00");
  EXPECT_EQ(bench->OutputCurrentA(), 0);

  // The personal file: every event, and the rows of the read-outs that fell
  // due within 6.13 intervals before the change then scheduled. A change is
  // scheduled when the one before it is made, one hold later (the hold of
  // the current before that change; the first at second 8), and read-out k
  // falls due at second 4 + 40 k: which rows go there follows from the
  // event log alone, 6 or 7 per setting as the intervals fall.
  std::vector<std::string> expected_personal;
  {
    int next_change = 8;
    int due_seconds = 4;
    size_t made = 0;
    for (const Line& l : lines) {
      if (l.row) {
        if ((kValues + 0.13L) * kInterval > next_change - due_seconds)
          expected_personal.push_back(l.whole);
        due_seconds += kInterval;
      } else if (l.text.rfind("Setting new current to ", 0) == 0) {
        next_change = l.seconds + HoldSeconds(before(made++));
      }
    }
  }
  std::vector<std::string> torn_personal;
  const std::vector<Line> personal = ParseLog(h_.File("C:\\VARN\\soak.log"), &torn_personal);
  EXPECT_TRUE(torn_personal.empty());
  std::vector<std::string> personal_rows;
  int settings_seen = 0;
  for (const Line& l : personal) {
    if (l.row) personal_rows.push_back(l.whole);
    if (l.text.rfind("Setting new current to ", 0) == 0 ||
        l.text == "Stoped because: finished measurement")
      ++settings_seen;
  }
  EXPECT_GE(expected_personal.size(), kValues * sweep.size());
  EXPECT_EQ(personal_rows, expected_personal);
  EXPECT_EQ(settings_seen, static_cast<int>(sweep.size()) + 1);

  // The settings record after the clean end.
  const std::string record = h_.File("C:\\VARN\\VARN.INF");
  ASSERT_EQ(record.size(), static_cast<size_t>(kInfoRecordSize));
  EXPECT_EQ(record[268], 1);  // ended cleanly
}

}  // namespace
