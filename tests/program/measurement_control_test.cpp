// The measurement control in the whole program, run in virtual time against
// the simulated bench with keys typed as an operator types them: data rows
// byte for byte, the over-temperature stop with the supply left at 0 A,
// catch-up read-outs and a slow bus that are no hang, the guard that never
// goes blind, and ten hours of measurement clock. The hangs of the bus are
// one table in hang_test.cpp.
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
#include "measurement/tick_service.h"
#include "simbench/simbench.h"
#include "tests/support/bench_run.h"

namespace {

using gpib::simbench::Bench;
using gpib::simbench::Op;
using gpib::simbench::Received;
using namespace varn_test;

std::string WithoutEndByte(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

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
  // shunt drops after it, the watchdog's last temperature before them (the
  // read-out gives the watchdog its reading before the drops when the next
  // check would fall due during them).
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
    if (got[i].text.find("TC") == 12)
      temperature = got[i].text.substr(0, 12);
    else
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

}  // namespace
