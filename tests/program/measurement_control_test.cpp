// The measurement control in the whole program, run in virtual time against
// the simulated bench with keys typed as an operator types them: data rows
// byte for byte, the two safety stops with the supply left at 0 A, a hang
// that stays below the limit, and ten hours of measurement clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "console/lights.h"
#include "core/number_text.h"
#include "core/real6.h"
#include "core/state.h"
#include "files/settings_file.h"
#include "gpib/simbench.h"
#include "measurement/tick_service.h"
#include "platform/platform.h"
#include "tests/support/program_harness.h"

namespace {

using gpib::simbench::Bench;
using gpib::simbench::Op;
using gpib::simbench::Received;
using varn_test::ProgramHarness;
using varn_test::RunOutcome;

const std::string kLog = "C:\\VARN\\VARN.LOG";
const std::string kPrefix = "\xC4\x3E\xAF\x20";

std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Data rows: "seconds;;row".
std::vector<std::string> DataRows(const std::string& log) {
  std::vector<std::string> rows;
  for (const std::string& line : Lines(log)) {
    const size_t semicolon = line.find(';');
    if (semicolon != std::string::npos && line.compare(semicolon, 2, ";;") == 0)
      rows.push_back(line);
  }
  return rows;
}

bool HasEvent(const std::string& log, const std::string& text) {
  const std::string tail = " - " + text;
  for (const std::string& line : Lines(log))
    if (line.size() > tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  return false;
}

std::string WithoutEndByte(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// What the program's tick hook hands on to the handler it found: every
// tick, after the watchdog's callback. It keeps the largest HangCount seen
// and compares the measurement clock with the time of day at every tick
// that ran a callback.
struct TickWatch {
  static inline int max_hang_count = 0;
  static inline int64_t first_counted_clock_s = -1;
  static inline int64_t samples = 0;
  static inline int64_t mismatches = 0;
  static inline std::string first_mismatch;
  static inline platform::sim::SimPlatform* sim = nullptr;
  // The multimeter falls silent at this instant (-1: never).
  static inline int64_t silent_from_ms = -1;
  // From this instant on the cable gets heat_w beyond I^2 R (-1: never).
  static inline int64_t heat_from_ms = -1;
  static inline double heat_w = 0;
  // When the simulated cable first reached the maximum temperature (-1: not yet).
  static inline int64_t crossed_max_ms = -1;

  static void Reset(platform::sim::SimPlatform& s) {
    sim = &s;
    crossed_max_ms = -1;
    max_hang_count = 0;
    first_counted_clock_s = -1;
    samples = mismatches = 0;
    first_mismatch.clear();
  }
  static int64_t ClockSeconds() {
    const platform::TimeOfDay t = platform::GetTime();
    return (t.hour * 60 + t.minute) * 60 + t.second;
  }
  static void WatchTheBench() {
    gpib::simbench::Bench* bench = gpib::simbench::Active();
    if (bench == nullptr) return;
    if (silent_from_ms >= 0 && sim->NowMs() >= silent_from_ms) bench->faults().dmm.silent = true;
    if (heat_from_ms >= 0 && sim->NowMs() >= heat_from_ms) bench->faults().extra_heating_w = heat_w;
    if (crossed_max_ms < 0 && Info.MaxCableTemperature > 0 &&
        bench->CableTemperatureC() >= Info.MaxCableTemperature)
      crossed_max_ms = sim->NowMs();
  }
  static void OnTick() {
    WatchTheBench();
    max_hang_count = std::max<int>(max_hang_count, State.HangCount);
    if (!State.Running || !TickHookInstalled() || TickCount != 0) return;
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
};

// One run of the program, started with "led" (so the watchdog's checks show
// on the Caps Lock lamp), on the simulated bench without noise so that its
// answers can be written down, with the settings of a clean previous run.
class BenchRun {
 public:
  explicit BenchRun(const std::string& extra_config = "", int32_t interval_s = 30,
                    int32_t amount = 4)
      : h_({"led"}) {
    TickWatch::silent_from_ms = TickWatch::heat_from_ms = -1;
    h_.options().record_transcript = true;
    h_.WriteGpibConfig(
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
    InfoRecord record;
    record.UserName = "Tester";
    record.MaxCableTemperature = 80;
    record.ShuntResistance = 0.01;
    record.CleanExit = true;
    record.MeasureInterval = interval_s;
    record.Reserved1 = 1;
    record.Reserved2 = 1;
    record.Reserved3 = -1;
    record.T0 = 20;
    record.AmountOfValues = amount;
    const InfoRecordBytes bytes = EncodeInfoRecord(record);
    std::ofstream(h_.drive_c() + "/VARN/VARN.INF", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  platform::sim::Options& options() { return h_.options(); }
  platform::sim::SimPlatform& sim() { return h_.sim(); }

  // The event log's first screen at 2 s, then from 30 s on the start of a
  // measurement, one key a second.
  void TypeStart(const std::string& range, const std::string& directions, int pages) {
    int64_t at = 2000;
    auto type = [&](const std::string& keys) {
      for (char key : keys) {
        sim().TypeAt(at, std::string(1, key));
        at += 1000;
      }
    };
    type("\r");
    at = 30000;
    type("s");
    type("n");                                                 // no extra temperatures
    type(directions);                                          // upwards?, downwards?
    type(range);                                               // minimum, maximum, step
    type(std::string(static_cast<size_t>(pages), ' ') + "j");  // the preview, confirmed
    type("\r");                                                // no personal file
    type("\x1bj");                                             // the environment temperature kept
  }

  RunOutcome Run() {
    TickWatch::Reset(sim());
    platform::SetTickHandler(&TickWatch::OnTick);
    return h_.Run();
  }

  Bench& bench() {
    Bench* b = gpib::simbench::Active();
    EXPECT_NE(b, nullptr);
    return *b;
  }
  std::string Log() { return h_.File(kLog); }
  bool CleanExitInFile() {
    const std::string bytes = h_.File("C:\\VARN\\VARN.INF");
    EXPECT_EQ(bytes.size(), static_cast<size_t>(kInfoRecordSize));
    InfoRecord record;
    DecodeInfoRecord(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                     record);
    return record.CleanExit;
  }
  // The instants at which the Caps Lock lamp came on: the watchdog's checks.
  std::vector<int64_t> Checks() {
    std::vector<int64_t> on;
    bool lit = false;
    for (const auto& e : sim().locks()) {
      const bool now = (e.bits & CapsLockLight) != 0;
      if (now && !lit) on.push_back(e.at_ms);
      lit = now;
    }
    return on;
  }
  // The fatal screen as the operator saw it: rows 1 to 4, trimmed.
  std::vector<std::string> FatalScreen() {
    std::vector<std::string> screens = sim().KeyWaitScreensWith("fatal error! Programm aborted!");
    EXPECT_EQ(screens.size(), 1u);
    std::vector<std::string> rows;
    if (screens.empty()) return rows;
    for (size_t row = 0; row < 6; ++row) rows.push_back(Trimmed(screens[0].substr(row * 81, 80)));
    while (rows.size() > 4 && rows.back().empty()) rows.pop_back();
    return rows;
  }

 private:
  ProgramHarness h_;
};

// The first read-out comes before the first current change: 0 A, the cable
// at the bench's 20 deg C, every value written down in advance. The second
// is taken at 1 A and is put together from what the bench answered.
TEST(WholeProgram, DataRowsByteForByte) {
  BenchRun run;
  run.options().time_limit_ms = 150000;
  run.TypeStart("1\r2\r1\r", "jn", 1);
  const RunOutcome out = run.Run();
  ASSERT_EQ(out.kind, RunOutcome::TimeLimit) << out.at_ms << "\n" << run.sim().Screen();

  const std::vector<std::string> rows = DataRows(run.Log());
  ASSERT_GE(rows.size(), 2u);
  // Read from second 4 on; the voltage drops take 12.4 s.
  EXPECT_EQ(rows[0],
            "16;;+2.00000E+01; 0.00;0.0000; 0.00000000000000E+0000; 0.00000000000000E+0000;"
            "+0.00000E+00;+0.00000E+00;-1.00000000000000E+0000");

  // The second read-out's conversation: the supply's answer, the cable and
  // shunt drops after it, the watchdog's last temperature before it.
  const std::vector<Received>& got = run.bench().received();
  size_t ask = 0;
  int asked = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i].op == Op::Write && got[i].text == "Measure:Current?" && ++asked == 2) ask = i;
  ASSERT_GT(ask, 0u);
  std::string temperature, supply, cable, shunt;
  for (size_t i = 0; i < ask; ++i)
    if (got[i].op == Op::Read && got[i].device == "prema1" && got[i].text.find("TC") == 12)
      temperature = got[i].text.substr(0, 12);
  for (size_t i = ask + 1; i < got.size() && shunt.empty(); ++i) {
    if (got[i].op != Op::Read) continue;
    if (got[i].device == "power") supply = WithoutEndByte(got[i].text);
    if (got[i].device != "prema1") continue;
    (cable.empty() ? cable : shunt) = got[i].text.substr(0, 12);
  }
  EXPECT_EQ(supply, "1.0000");
  EXPECT_EQ(shunt, "+1.00000E-02");
  const long double cable_v = RoundToReal6(std::strtold(cable.c_str(), nullptr));
  const long double by_dmm = RoundToReal6(0.01L) / RoundToReal6(0.01L);  // 1 A, exactly
  const std::string row = rows[1].substr(rows[1].find(";;") + 2);
  EXPECT_EQ(row, temperature + "; 1.00;1.0000;" + ScientificText(by_dmm) + ";" +
                     ScientificText(RoundToReal6(by_dmm * cable_v)) + ";" + shunt + ";" + cable +
                     ";" + ScientificText(RoundToReal6(cable_v / by_dmm)));
  EXPECT_EQ(rows[1].substr(0, 4), "46;;");
}

// A cable with 20 W of heat beyond its current passes 80 deg C after some
// 200 s; the first check that sees it stops the program.
TEST(WholeProgram, AnOverheatingCableStopsTheProgram) {
  BenchRun run("sim.fault.extra_heating_w 20\n");
  run.TypeStart("1\r2\r1\r", "jn", 1);
  run.sim().TypeAt(900000, " ");  // the fatal screen's key
  const RunOutcome out = run.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_EQ(out.exit_code, 1);

  const std::string log = run.Log();
  EXPECT_TRUE(HasEvent(log, "Setting new current to   1.00 A"));
  EXPECT_TRUE(HasEvent(
      log, "Cable Temperature exeeded MaxTemp - Program aborted. Please check measurement setup."));
  EXPECT_FALSE(HasEvent(log, "Programm verlassen"));
  const std::vector<std::string> screen = run.FatalScreen();
  ASSERT_EQ(screen.size(), 4u);
  EXPECT_EQ(screen[0], "fatal error! Programm aborted!");
  EXPECT_EQ(screen[1],
            kPrefix + "Cable Temperature exeeded MaxTemp. Please check measurement setup.");
  EXPECT_EQ(screen[2],
            "Taste dr\x81"
            "cken...");
  // The stop came at the first reading at or above the maximum.
  std::vector<std::string> readings;
  for (const Received& r : run.bench().received())
    if (r.op == Op::Read && r.device == "prema1" && r.text.find("TC") == 12)
      readings.push_back(r.text.substr(0, 12));
  ASSERT_GE(readings.size(), 2u);
  EXPECT_GE(std::strtod(readings.back().c_str(), nullptr), 80.0) << readings.back();
  EXPECT_LT(std::strtod(readings[readings.size() - 2].c_str(), nullptr), 80.0);
  EXPECT_EQ(State.TemperatureText, readings.back());

  ASSERT_FALSE(run.sim().tones().empty());
  EXPECT_EQ(run.sim().tones().back().hz, 2500);
  EXPECT_EQ(run.sim().CurrentTone(), 2500) << "the alarm is left on";
  EXPECT_EQ(run.bench().SetCurrentA(), 0);
  EXPECT_EQ(run.bench().OutputCurrentA(), 0);
  EXPECT_FALSE(run.CleanExitInFile());
  EXPECT_FALSE(TickHookInstalled());
}

// The k-th check after an instant.
int64_t CheckAfter(const std::vector<int64_t>& checks, int64_t at_ms, int k) {
  int seen = 0;
  for (int64_t c : checks)
    if (c > at_ms && ++seen == k) return c;
  ADD_FAILURE() << "no check " << k << " after " << at_ms;
  return -1;
}

// The hangs come in the second read-out, at second 304, with the supply at
// 1 A since second 8 or so: the read-out's last bus call,
// the read of the shunt drop, keeps the bus. With a measuring interval of
// 300 s no read-out falls due during the hang, so none is made up for
// afterwards (read-outs made up for one after the other would hold ReadBusy
// at every check). A run without the hang tells the instants of that call
// and of the watchdog's checks, which the hang does not move (a check that
// finds the bus busy returns at once).
constexpr int32_t kLongIntervalS = 300;

struct Timeline {
  std::vector<int64_t> checks;
  int64_t readout_ms = -1;  // ReadBusy is held from here on
  int64_t shunt_read_ms = -1;
};

Timeline ProbeTimeline() {
  BenchRun run("", kLongIntervalS);
  run.options().time_limit_ms = 700000;
  run.TypeStart("1\r2\r1\r", "jn", 1);
  run.Run();
  Timeline t;
  t.checks = run.Checks();
  int asked = 0;
  const std::vector<Received>& got = run.bench().received();
  for (size_t i = 0; i < got.size() && t.shunt_read_ms < 0; ++i) {
    if (got[i].op == Op::Write && got[i].text == "Measure:Current?" && ++asked == 2)
      t.readout_ms = got[i].at_ms;
    if (asked == 2 && got[i].op == Op::Write && got[i].text == "m1")
      for (size_t j = i + 1; j < got.size(); ++j)
        if (got[j].op == Op::Read && got[j].device == "prema1") {
          t.shunt_read_ms = got[j].at_ms;
          break;
        }
  }
  EXPECT_GT(t.shunt_read_ms, 0);
  return t;
}

std::string HangConfig(int64_t at_ms, int64_t for_ms) {
  return "sim.fault.hang_on dmm\nsim.fault.hang_at_ms " + std::to_string(at_ms) +
         "\nsim.fault.hang_ms " + std::to_string(for_ms) + "\n";
}

// The main flow waits inside the shunt read until 5 s after the ninth check
// that found the read-out busy: that check stops the program, and the
// supply's clear goes out the moment the call is over, before the process
// ends.
TEST(WholeProgram, AHungBusCallStopsTheProgramAndTheSupplyIsCleared) {
  const Timeline t = ProbeTimeline();
  const int64_t ninth = CheckAfter(t.checks, t.readout_ms, 9);
  const int64_t free_at = ninth + 5000;
  BenchRun run(HangConfig(t.shunt_read_ms, free_at - t.shunt_read_ms), kLongIntervalS);
  run.TypeStart("1\r2\r1\r", "jn", 1);
  run.sim().TypeAt(1200000, " ");
  const RunOutcome out = run.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_EQ(out.exit_code, 1);

  const std::vector<int64_t> checks = run.Checks();
  int busy_checks = 0;
  for (int64_t c : checks) busy_checks += c > t.readout_ms;
  EXPECT_EQ(busy_checks, 9);
  EXPECT_EQ(checks.back(), ninth);
  EXPECT_EQ(TickWatch::max_hang_count, 9);

  // The clear after the hanging call, at the instant the bus was free.
  const std::vector<Received>& got = run.bench().received();
  bool cleared = false;
  for (const Received& r : got)
    if (r.op == Op::Clear && r.device == "power" && r.at_ms == free_at) cleared = true;
  EXPECT_TRUE(cleared);
  EXPECT_EQ(run.bench().SetCurrentA(), 0);
  EXPECT_EQ(run.bench().OutputCurrentA(), 0);
  const std::vector<std::string> to_supply = run.bench().Commands("power");
  EXPECT_NE(std::find(to_supply.begin(), to_supply.end(), "Current 1.00"), to_supply.end())
      << "1 A was flowing when the call hung";

  EXPECT_EQ(run.sim().CurrentTone(), 5000);
  EXPECT_EQ(run.sim().tones().back().hz, 5000);
  EXPECT_GE(run.sim().tones().back().at_ms, ninth) << "the alarm at the stop, before the clear";
  EXPECT_LE(run.sim().tones().back().at_ms, ninth + 10);
  const std::string log = run.Log();
  EXPECT_TRUE(HasEvent(log, "Program hangs, probably caused by GPIB BUS Error"));
  const std::vector<std::string> screen = run.FatalScreen();
  ASSERT_GE(screen.size(), 4u);
  EXPECT_EQ(screen[1] + screen[2],
            kPrefix +
                "Program hangs, probably caused by GPIB BUS Error  - Program aborted for sefety "
                "reasons.Please check measurement setup.");
  // The first clear waited its bound (4 s) for the call, which took 5 s.
  EXPECT_NE(screen.back().find("Power supply cleared"), std::string::npos) << screen.back();
  EXPECT_FALSE(run.CleanExitInFile());
}

// The call comes back 1 s after the eighth check that found the read-out
// busy; with the rest of the read-out (two 3 s status boxes) the bus is
// free again well before the ninth, which reads the temperature and starts
// the count anew.
TEST(WholeProgram, EightBusyChecksAndThenAClearOneAreNoHang) {
  const Timeline t = ProbeTimeline();
  const int64_t eighth = CheckAfter(t.checks, t.readout_ms, 8);
  const int64_t ninth = CheckAfter(t.checks, t.readout_ms, 9);
  BenchRun run(HangConfig(t.shunt_read_ms, eighth + 1000 - t.shunt_read_ms), kLongIntervalS);
  run.options().time_limit_ms = ninth + 60000;
  run.TypeStart("1\r2\r1\r", "jn", 1);
  const RunOutcome out = run.Run();
  ASSERT_EQ(out.kind, RunOutcome::TimeLimit) << out.at_ms << "\n" << run.sim().Screen();
  EXPECT_EQ(TickWatch::max_hang_count, 8);
  EXPECT_EQ(State.HangCount, 0);
  EXPECT_TRUE(TickHookInstalled());
  EXPECT_NE(run.sim().CurrentTone(), 5000);
  EXPECT_FALSE(HasEvent(run.Log(), "Program hangs, probably caused by GPIB BUS Error"));
  EXPECT_EQ(run.bench().SetCurrentA(), 1) << "the measurement goes on";
  EXPECT_NE(run.sim().Transcript().find("Could not read Shunt Voltage Drop!!"), std::string::npos);
}

// The loop stands still for 300 s in a dialog during a measurement; the
// missed read-outs are then made up one right after the other, ReadBusy at
// every check for two minutes and more. Nothing hangs: the measurement
// goes on.
TEST(WholeProgram, ReadOutsMadeUpAfterALongDialogAreNoHang) {
  BenchRun run;
  run.options().time_limit_ms = 800000;
  run.TypeStart("1\r2\r1\r", "jn", 1);
  run.sim().TypeAt(80000, "u");   // is this the user name? ...
  run.sim().TypeAt(380000, "j");  // ... yes, 300 s later
  const RunOutcome out = run.Run();
  ASSERT_EQ(out.kind, RunOutcome::TimeLimit);
  EXPECT_LE(TickWatch::max_hang_count, 1);
  EXPECT_FALSE(HasEvent(run.Log(), "Program hangs, probably caused by GPIB BUS Error"));
  EXPECT_TRUE(TickHookInstalled());
  EXPECT_TRUE(State.Running);
  // at least eight read-outs back to back, 12 or 13 s apart
  const std::vector<std::string> rows = DataRows(run.Log());
  int back_to_back = 0;
  for (size_t i = 1; i < rows.size(); ++i)
    back_to_back += std::atoi(rows[i].c_str()) - std::atoi(rows[i - 1].c_str()) < 15;
  EXPECT_GE(back_to_back, 8);
}

// Ten hours of a sweep from 0 A to 2 A and back in steps of 0.1 A (20
// values per setting), started in the evening: every tick that ran a
// callback finds as many counted seconds as the clock has shown since the
// first, across midnight; and every step's setting is what the supply
// reads back.
TEST(WholeProgram, TenHoursOfMeasurementClock) {
  BenchRun run("", 30, 20);
  run.options().record_transcript = false;  // ten hours of screens
  run.options().start_time = {20, 0, 0, 0};
  run.options().time_limit_ms = 10LL * 3600 * 1000 + 60000;
  run.TypeStart("0\r2\r0.1\r", "jj", 5);
  const RunOutcome out = run.Run();
  ASSERT_EQ(out.kind, RunOutcome::TimeLimit);
  ASSERT_TRUE(State.Running) << "the sweep lasts beyond ten hours";
  EXPECT_GT(TickWatch::samples, 30000);
  EXPECT_EQ(TickWatch::mismatches, 0) << TickWatch::first_mismatch;
  EXPECT_GE(State.MeasurementTime, 36000);
  const std::vector<std::string> rows = DataRows(run.Log());
  EXPECT_NEAR(static_cast<double>(rows.size()), 36000.0 / 30, 40);
  // The setting of every step is what the supply reads back for its two
  // decimals: no "Could not set" report (a status box with its tone) in
  // the whole sweep.
  for (const auto& tone : run.sim().tones()) EXPECT_LT(tone.at_ms, 60000) << tone.hz << " Hz";
  const std::vector<std::string> to_supply = run.bench().Commands("power");
  EXPECT_NE(std::find(to_supply.begin(), to_supply.end(), "Current 2.00"), to_supply.end());
}

// ---- the guard never goes blind ----

const char kBlindLogged[] =
    "No cable temperature for 125 s - Program aborted. Please check measurement setup.";

// The multimeter falls silent at 5 A: every read times out and read-outs
// follow one another. No temperature comes any more, so the guard stops the
// program within the hang bound, long before the cable would pass its
// maximum (about 380 s at 5 A).
TEST(BlindGuard, ASilentMultimeterAtFiveAmperesStopsTheRunWithinTheHangBound) {
  BenchRun run("", 30);
  run.TypeStart("5\r6\r1\r", "jn", 1);
  TickWatch::silent_from_ms = 120000;
  run.sim().TypeAt(1200000, " ");
  run.options().time_limit_ms = 1300000;
  const RunOutcome out = run.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << run.sim().Screen();
  EXPECT_EQ(out.exit_code, 1);
  const std::string log = run.Log();
  EXPECT_TRUE(HasEvent(log, "Setting new current to   5.00 A"));
  EXPECT_TRUE(HasEvent(log, kBlindLogged)) << log;
  ASSERT_FALSE(run.sim().tones().empty());
  const int64_t stop_ms = run.sim().tones().back().at_ms;
  EXPECT_EQ(run.sim().tones().back().hz, 5000);
  // The last valid temperature came at the last check before the silence;
  // nine check periods later (and one more for the read that timed out).
  EXPECT_LE(stop_ms, TickWatch::silent_from_ms + 125000 + 14000);
  EXPECT_EQ(run.bench().OutputCurrentA(), 0) << "the supply is cleared";
  EXPECT_LT(TickWatch::crossed_max_ms, 0) << "stopped before the cable got too hot";
}

// The cable overheats while the temperatures keep coming: the stop follows
// the crossing within one check period (and the reading's own time).
TEST(BlindGuard, AnOverheatingCableIsStoppedWithinACheckPeriodOfTheCrossing) {
  BenchRun run("sim.fault.extra_heating_w 20\n", 10);  // read-outs back to back
  run.TypeStart("5\r6\r1\r", "jn", 1);
  run.sim().TypeAt(1200000, " ");
  const RunOutcome out = run.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_TRUE(HasEvent(run.Log(),
                       "Cable Temperature exeeded MaxTemp - Program aborted. Please "
                       "check measurement setup."));
  ASSERT_GE(TickWatch::crossed_max_ms, 0);
  ASSERT_FALSE(run.sim().tones().empty());
  EXPECT_LE(run.sim().tones().back().at_ms, TickWatch::crossed_max_ms + 14000 + 1000);
}

// A settings dialog held open for 20 minutes during a 2 A run, and then a
// cable that overheats while the missed read-outs are made up one after
// another: the checks still get their temperatures, so the stop follows
// the crossing within a check period.
TEST(BlindGuard, AfterALongDialogTheCatchUpReadOutsDoNotBlindTheGuard) {
  BenchRun run("", 30);
  run.TypeStart("2\r3\r1\r", "jn", 1);
  TickWatch::heat_from_ms = 1500000;  // as the dialog closes
  TickWatch::heat_w = 60;
  run.sim().TypeAt(300000, "h");      // the shunt dialog, left open
  run.sim().TypeAt(1500000, "\x1b");  // 20 minutes later
  run.sim().TypeAt(3000000, " ");
  run.options().time_limit_ms = 3100000;
  const RunOutcome out = run.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << run.sim().Screen();
  ASSERT_GE(TickWatch::crossed_max_ms, 0);
  EXPECT_GT(TickWatch::crossed_max_ms, 1500000) << "the crossing comes during the catch-up";
  EXPECT_LT(TickWatch::crossed_max_ms, 1500000 + 40 * 30000)
      << "the crossing comes during the catch-up";
  ASSERT_FALSE(run.sim().tones().empty());
  EXPECT_LE(run.sim().tones().back().at_ms, TickWatch::crossed_max_ms + 14000 + 1000);
}

// A slow bus (1.5 s a call) that still answers: read-outs take longer than
// the interval of 30 s and follow one another for half an hour at 2 A,
// and nearly every check finds one in progress: no safety stop of any kind.
TEST(BlindGuard, ASlowButWorkingMultimeterIsNoHang) {
  BenchRun run("sim.bus.call_us 1500000\n", 30);
  run.TypeStart("2\r3\r1\r", "jn", 1);
  run.sim().TypeAt(9000000, " ");
  run.options().time_limit_ms = 1800000;
  run.Run();
  const std::string log = run.Log();
  EXPECT_TRUE(HasEvent(log, "Stoped because: finished measurement")) << run.sim().Screen();
  EXPECT_FALSE(HasEvent(log, "Program hangs, probably caused by GPIB BUS Error"));
  EXPECT_FALSE(HasEvent(log, kBlindLogged));
  EXPECT_GE(TickWatch::max_hang_count, 2) << "checks did find read-outs in progress";
  EXPECT_LE(TickWatch::max_hang_count, 4);
}

// The multimeter hangs while the program stands idle: the only calls to it
// are the watchdog's readings, and the hang stop comes from the wait inside
// that reading, within the hang bound.
TEST(BlindGuard, AHangInTheWatchdogsOwnReadingWhileIdleIsAHangStop) {
  BenchRun run("sim.fault.hang_ms 300000\nsim.fault.hang_at_ms 60000\nsim.fault.hang_on dmm\n");
  run.sim().TypeAt(2000, "\r");
  run.sim().TypeAt(900000, " ");
  const RunOutcome out = run.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << run.sim().Screen();
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_TRUE(HasEvent(run.Log(), "Program hangs, probably caused by GPIB BUS Error"));
  ASSERT_FALSE(run.sim().tones().empty());
  EXPECT_LE(run.sim().tones().back().at_ms, 60000 + 14000 + 125000);
}

}  // namespace
